// How long the bring-up of a controller takes on the virtual controllers, from the
// mode event to the line cards detected, against the least the wire allows for the
// same conversation.
//
// The job first brings the talker up (with its GPS wait); each iteration then presses
// the other mode, so the present controller is held and the other one is found,
// selected, counted and read: no GPS wait, as in a Ready job.
//
// The wire's minimum for one bring-up:
//   line card settling after the route switch   100 ms + 900 ms (the worker's waits)
//   wake pulse                                   2 ms
//   each command: break (2 ms) and its bytes at 9600 baud, 11 bits a byte
//   frame interval reply: one card packet, one byte per card per bus frame, at the
//     commanded 72.417 ms interval: the first frame at once, the rest an interval apart
//   fast frames reply and information reply: one byte per card per bus frame at the
//     fast interval (or back to back when a bus frame takes longer)
// Opening the USB device and the clean slate cost no wire time and count as 0.

#include "jobtestworld.h"

#include "buscodec.h"
#include "commands.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>

using namespace jobtest;

namespace {

constexpr double ByteMs = 11.0 * 1000.0 / 9600.0;
constexpr int Cards = 2;

// Bytes of one bus frame carrying one byte per card: code, data, delimiter.
double busFrameMs()
{
    return (Cards + 2) * ByteMs;
}

int packetBytes(std::vector<uint8_t> payload)
{
    return int(vc620sim::sealCardPacket(payload).size());
}

// Base-255 digits of a frame-interval value, as the cards report it.
std::vector<uint8_t> rateReply(int units)
{
    std::vector<uint8_t> payload{3};
    std::vector<uint8_t> digits;
    do {
        digits.insert(digits.begin(), uint8_t(units % 255));
        units /= 255;
    } while (units > 0);
    payload.insert(payload.end(), digits.begin(), digits.end());
    return payload;
}

double commandMs(const QByteArray &frame)
{
    return 2.0 + frame.size() * ByteMs;
}

double wireMinimumMs()
{
    const int slowUnits = (ControllerConversation::FrameIntervalUs + 9) / 10;
    const int fastUnits = (Cards * 1146 + 2301) / 10;
    const double slowMs = slowUnits / 100.0;
    const double fastMs = std::max(fastUnits / 100.0, busFrameMs());
    const int rateFrames = packetBytes(rateReply(slowUnits));
    const int fastFrames = packetBytes(rateReply(fastUnits));
    const int infoFrames = packetBytes(std::vector<uint8_t>(20, 4));

    double ms = 100.0 + 900.0 + 2.0;
    ms += commandMs(frameIntervalCommand(ControllerConversation::FrameIntervalUs));
    ms += busFrameMs() + (rateFrames - 1) * slowMs;
    ms += commandMs(fastFramesCommand(Cards));
    ms += fastFrames * fastMs;
    ms += commandMs(lineCardInfoCommand());
    ms += infoFrames * fastMs;
    return ms;
}

// Runs the event loop until the conversation announces a completed collection.
double untilDetected(JobWorld &job, JobEvent modeEvent)
{
    QEventLoop loop;
    QElapsedTimer clock;
    double ms = -1;
    const QMetaObject::Connection done = QObject::connect(
        &job.conversation, &ControllerConversation::lineCardsChanged, &loop, [&](bool stable) {
            if (!stable)
                return;
            ms = clock.nsecsElapsed() / 1e6;
            loop.quit();
        });
    QTimer::singleShot(30000, &loop, &QEventLoop::quit);
    clock.start();
    job.session.processJobEvent(modeEvent);
    if (ms < 0)
        loop.exec();
    QObject::disconnect(done);
    return ms;
}

void BM_BringUp(benchmark::State &state)
{
    QString error;
    if (!loadWorld(&error)) {
        state.SkipWithError(qPrintable(error));
        return;
    }
    // Two controllers of two 20-pair cards each.
    vc620sim::World::instance().setPlugged(kFirst, true);
    vc620sim::World::instance().setPlugged(kSecond, true);
    auto job = std::make_unique<JobWorld>();
    if (untilDetected(*job, JobEvent::TalkerMode) < 0) {
        state.SkipWithError("the first bring-up did not complete");
        return;
    }
    bool listener = true;
    double total = 0;
    for (auto _ : state) {
        const double ms =
            untilDetected(*job, listener ? JobEvent::ListenerMode : JobEvent::TalkerMode);
        if (ms < 0) {
            state.SkipWithError("a bring-up did not complete");
            break;
        }
        // Let the idle polling settle before the next mode event.
        QEventLoop pause;
        QTimer::singleShot(200, &pause, &QEventLoop::quit);
        pause.exec();
        state.SetIterationTime(ms / 1000.0);
        total += ms;
        listener = !listener;
    }
    const double minimum = wireMinimumMs();
    const double mean = total / std::max<double>(1, double(state.iterations()));
    state.counters["measured_ms"] = mean;
    state.counters["wire_minimum_ms"] = minimum;
    state.counters["ratio"] = mean / minimum;
    // The parts of the minimum, for the record.
    state.counters["rate_reply_frames"] =
        packetBytes(rateReply((ControllerConversation::FrameIntervalUs + 9) / 10));
    state.counters["fast_reply_frames"] = packetBytes(rateReply((Cards * 1146 + 2301) / 10));
    state.counters["info_reply_frames"] = packetBytes(std::vector<uint8_t>(20, 4));
    job.reset();
}
BENCHMARK(BM_BringUp)->UseManualTime()->Iterations(6)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
