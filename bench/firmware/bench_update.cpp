// How long a whole line card update takes on the virtual controller (one card, boot
// loader receive size 244, so 35 chunks of 240 bytes), against the least the wire
// allows for the same conversation.
//
// The job brings the controller up once (the offer declined); each iteration then
// lends the controller to an updater, as the offer does, and times it from its start
// to its end.
//
// The wire's minimum for one update, at 9600 baud 8N2 (11 bits a byte):
//   each request: a break (2 ms), then its sealed frame's bytes
//   each reply: the card's sealed packet, one byte per bus frame, each bus frame code +
//     byte + delimiter (3 bytes) at the fast interval the first request sets (3.44 ms,
//     not below the frame's own 3 bytes)
//   the sleep request (step 16) has no reply: the card's silence is what passes it, so
//     the reply time the updater allows for it (1250 ms) is part of the minimum
// Requests with their replies: frame interval (step 1), class and model, identity,
// three erases, receive size, signature, unlock, frame interval (step 12), first
// block, 35 chunk writes, commit, sleep, run check (7-byte reply), information.

#include "jobtestworld.h"

#include "buscodec.h"
#include "commandframe.h"
#include "firmwarerecords.h"
#include "vc620controller.h"
#include "vn620updater.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <memory>

using namespace jobtest;

namespace {

constexpr double ByteMs = 11.0 * 1000.0 / 9600.0;

const char kScenario[] = R"({"controllers": [{"serial": "51001",
  "cards": [{"type": "quante-sid-c-20", "serial": 7001, "firmware": 22,
             "bootLoader": {"receiveSize": 244}}],
  "gps": {"fix": true, "latitude": -33.853908, "longitude": 151.20576}}]})";

double requestMs(int payloadBytes)
{
    return 2.0 + (payloadBytes + 8) * ByteMs;
}

double replyMs(const std::vector<uint8_t> &payload)
{
    const double frameMs = std::max(3.44, 3 * ByteMs);
    return double(vc620sim::sealCardPacket(payload).size()) * frameMs;
}

std::vector<uint8_t> bootReply(const std::vector<uint8_t> &answer)
{
    std::vector<uint8_t> p(3 + answer.size());
    p[0] = 2;
    p[1] = uint8_t(answer.size());
    std::copy(answer.begin(), answer.end(), p.begin() + 3);
    return p;
}

struct Minimum
{
    double requestsMs = 0;
    double repliesMs = 0;
    double sleepMs = 1250;
    double total() const { return requestsMs + repliesMs + sleepMs; }
};

Minimum wireMinimum()
{
    const FirmwareRecord &record = firmwareTable().at(4);
    const std::vector<uint8_t> ack = bootReply({';', 0});
    Minimum m;
    auto step = [&m](int payloadBytes, const std::vector<uint8_t> &reply) {
        m.requestsMs += requestMs(payloadBytes);
        m.repliesMs += replyMs(reply);
    };
    const std::vector<uint8_t> rate{3, 0x59, 0x01};    // 344 in base-255 digits
    step(0, rate);                                     // 1
    step(1, bootReply({':', 4, 3}));                   // 2
    step(1, bootReply(std::vector<uint8_t>(17, ':'))); // 3
    for (int i = 0; i < 3; ++i)
        step(4, ack);                            // 4, 5, 6
    step(1, bootReply({':', 244, 0}));           // 7
    step(1, bootReply({':', 0xE1, 1, 1, 0xE1})); // 8
    step(1, ack);                                // 9
    step(0, rate);                               // 12
    step(20, ack);                               // 13
    const int blocks = record.imageLength() / 16;
    const int chunks = UpdateProcedure::chunkCount(blocks, 15);
    for (int c = 0; c < chunks; ++c) {
        int first = 0;
        int end = 0;
        UpdateProcedure::chunkBlocks(blocks, chunks, c, first, end);
        step(4 + 16 * (end - first), ack); // 14
    }
    step(1, ack);                            // 15
    m.requestsMs += requestMs(0);            // 16, silence
    step(0, {6, 0, 0, 0x17, 0, 0x5A, 0xA5}); // 17
    vc620sim::LineCard card;
    step(0, card.infoPayload()); // 19
    return m;
}

void BM_Update(benchmark::State &state)
{
    simtest::useSimulatorAsDriver();
    QString error;
    if (!vc620sim::World::instance().loadScenario(kScenario, &error)) {
        state.SkipWithError(qPrintable(error));
        return;
    }
    JobWorld job;
    job.person.answers = {JobPerson::Cancel, JobPerson::Cancel};
    job.session.processJobEvent(JobEvent::TalkerMode);
    QElapsedTimer wait;
    wait.start();
    while (job.session.state() != JobState::Ready && wait.elapsed() < 30000)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    if (job.session.state() != JobState::Ready) {
        state.SkipWithError("the controller did not come up");
        return;
    }
    // Ready comes with the collection; the cards settle into idle polling after it.
    while (job.conversation.commsState() != CommsState::Idle && wait.elapsed() < 30000)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    double total = 0;
    int failures = 0;
    for (auto _ : state) {
        ControllerConversation &conv = job.conversation;
        conv.requestComms(Request::HandOver);
        QElapsedTimer clock;
        int result = -1;
        {
            VN620Updater updater(nullptr, conv.controller(), 0x05, 0x01);
            QEventLoop loop;
            QObject::connect(&updater, &VN620Updater::finished, &loop, &QEventLoop::quit);
            QTimer::singleShot(120000, &loop, &QEventLoop::quit);
            clock.start();
            loop.exec();
            result = updater.result();
        }
        const double ms = clock.nsecsElapsed() / 1e6;
        conv.requestComms(Request::TakeBack);
        failures += result != 0;
        state.SetIterationTime(ms / 1000.0);
        total += ms;
        // Let the information collection that follows settle.
        QEventLoop pause;
        QTimer::singleShot(500, &pause, &QEventLoop::quit);
        pause.exec();
    }
    const Minimum minimum = wireMinimum();
    const double mean = total / std::max<double>(1, double(state.iterations()));
    state.counters["measured_ms"] = mean;
    state.counters["wire_minimum_ms"] = minimum.total();
    state.counters["ratio"] = mean / minimum.total();
    state.counters["min_requests_ms"] = minimum.requestsMs;
    state.counters["min_replies_ms"] = minimum.repliesMs;
    state.counters["min_sleep_ms"] = minimum.sleepMs;
    state.counters["failed_updates"] = failures;
}

} // namespace

BENCHMARK(BM_Update)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
