// Reception latency of the comms worker on the virtual controller: from the moment the
// driver hands a bus frame's last byte (the delimiter) to the host side and signals the
// receive event, to notifyCWRxData arriving in the receiving (controller's) thread.
//
// The driver's event is relayed: the worker's event is swapped for one of ours at
// FT_SetEventNotification; a relay thread wakes on it, takes the time and sets the
// worker's event. The relay's own wake-up is counted in the latency. The cards stream
// one bus frame every 20 ms, so each frame gives one sample.

#include "commsworker.h"
#include "linktestworld.h"
#include "vc620simapi.h"
#include "workerthread.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLoggingCategory>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <pthread.h>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

int64_t nowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
        .count();
}

// One frame every 20 ms (2000 units of 10 µs), then the beacon stream.
const QByteArray FrameInterval20ms = QByteArray::fromHex("5503d70704008e8b");

struct Relay
{
    D2xxApi inner;
    EVENT_HANDLE ours;
    // Guards theirs: the worker's event goes with the worker.
    std::mutex theirsLock;
    EVENT_HANDLE *theirs = nullptr;
    // Times the driver signalled, not yet matched with a notification.
    std::mutex timesLock;
    std::vector<int64_t> hostTimes;
    std::atomic<bool> forward{true};
    bool stop = false; // guarded by ours.eMutex
    std::thread thread;

    Relay()
    {
        pthread_mutex_init(&ours.eMutex, nullptr);
        pthread_cond_init(&ours.eCondVar, nullptr);
        ours.iVar = 0;
        thread = std::thread([this] { run(); });
    }
    ~Relay()
    {
        pthread_mutex_lock(&ours.eMutex);
        stop = true;
        pthread_cond_broadcast(&ours.eCondVar);
        pthread_mutex_unlock(&ours.eMutex);
        thread.join();
        pthread_cond_destroy(&ours.eCondVar);
        pthread_mutex_destroy(&ours.eMutex);
    }
    void run()
    {
        pthread_mutex_lock(&ours.eMutex);
        for (;;) {
            while (!stop && ours.iVar == 0)
                pthread_cond_wait(&ours.eCondVar, &ours.eMutex);
            if (stop)
                break;
            ours.iVar = 0;
            pthread_mutex_unlock(&ours.eMutex);
            {
                std::lock_guard<std::mutex> lock(timesLock);
                hostTimes.push_back(nowNs());
            }
            {
                std::lock_guard<std::mutex> lock(theirsLock);
                if (theirs && forward) {
                    pthread_mutex_lock(&theirs->eMutex);
                    theirs->iVar = 1;
                    pthread_cond_broadcast(&theirs->eCondVar);
                    pthread_mutex_unlock(&theirs->eMutex);
                }
            }
            pthread_mutex_lock(&ours.eMutex);
        }
        pthread_mutex_unlock(&ours.eMutex);
    }
};

Relay *relay = nullptr;

FT_STATUS relaySetEventNotification(FT_HANDLE h, DWORD mask, LPVOID param)
{
    {
        std::lock_guard<std::mutex> lock(relay->theirsLock);
        relay->theirs = static_cast<EVENT_HANDLE *>(param);
    }
    return relay->inner.SetEventNotification(h, mask, param ? &relay->ours : nullptr);
}

// Runs the worker on controller A streaming bus frames and collects the latencies of
// samples frames in ms. eventDriven false leaves the worker to its poll.
std::vector<double> measure(int samples, bool eventDriven)
{
    linktest::load(linktest::twoControllers());
    Relay r;
    r.inner = vc620sim::simApi();
    r.forward = eventDriven;
    relay = &r;
    D2xxApi api = r.inner;
    api.SetEventNotification = &relaySetEventNotification;

    WorkerThread thread;
    auto *worker = new CommsWorker(QStringLiteral("VC620"), &api);
    thread.start(QThread::TimeCriticalPriority);
    worker->moveToThread(&thread);

    std::vector<double> latencies;
    QEventLoop loop;
    int seq = 0;
    bool streaming = false;
    auto fail = [&] { loop.exit(1); };
    QObject receiver;
    QObject::connect(
        worker, &CommsWorker::notifyCWDeviceSelected, &receiver,
        [&](int, bool ok) {
            if (!ok)
                return fail();
            QMetaObject::invokeMethod(worker, [worker] { worker->onCWReqSelectLineCards(2); });
        },
        Qt::QueuedConnection);
    QObject::connect(
        worker, &CommsWorker::notifyCWLineCardsSelected, &receiver,
        [&](int, bool ok) {
            if (!ok)
                return fail();
            worker->onCWReqWrite(seq = 3, FrameInterval20ms);
        },
        Qt::QueuedConnection);
    QObject::connect(
        worker, &CommsWorker::notifyCWTxData, &receiver,
        [&](int s, bool ok) {
            if (!ok)
                return fail();
            if (s == 3) {
                worker->onCWReqWrite(seq = 4, linktest::beaconCommand());
            } else {
                streaming = true;
            }
        },
        Qt::QueuedConnection);
    QObject::connect(
        worker, &CommsWorker::notifyCWRxData, &receiver,
        [&](int s) {
            const int64_t arrived = nowNs();
            worker->takeRxBytes(s);
            // Every frame signalled so far came with this notification (a poll may take
            // several at once); frames before the stream began are not counted.
            std::vector<int64_t> hosts;
            {
                std::lock_guard<std::mutex> lock(r.timesLock);
                hosts.swap(r.hostTimes);
            }
            if (!streaming || s != 4)
                return;
            for (int64_t host : hosts)
                if (host <= arrived)
                    latencies.push_back(double(arrived - host) / 1e6);
            if (int(latencies.size()) >= samples)
                loop.exit(0);
        },
        Qt::QueuedConnection);
    QTimer::singleShot(samples * 20 * 3 + 10000, &loop, [&] { loop.exit(2); });

    QMetaObject::invokeMethod(worker, [worker] { worker->onCWReqSelectDevice(1, 620101); });
    loop.exec();
    {
        // The worker's event must not be signalled while it is destroyed.
        std::lock_guard<std::mutex> lock(r.theirsLock);
        r.theirs = nullptr;
    }
    thread.shutDown(worker);
    relay = nullptr;
    return latencies;
}

void report(benchmark::State &state, std::vector<double> v)
{
    if (v.empty()) {
        state.SkipWithError("no samples");
        return;
    }
    std::sort(v.begin(), v.end());
    const auto at = [&](double q) { return v[std::min(v.size() - 1, size_t(q * v.size()))]; };
    state.counters["median_ms"] = at(0.5);
    state.counters["p99_ms"] = at(0.99);
    state.counters["max_ms"] = v.back();
    state.counters["samples"] = double(v.size());
}

void BM_RxLatencyEventDriven(benchmark::State &state)
{
    for (auto _ : state) {
        const std::vector<double> v = measure(int(state.range(0)), true);
        state.SetIterationTime(0.001);
        report(state, v);
    }
}
BENCHMARK(BM_RxLatencyEventDriven)
    ->Arg(300)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// The same stream with the event left unsignalled: only the 90 ms poll fetches it.
void BM_RxLatencyPollOnly(benchmark::State &state)
{
    for (auto _ : state) {
        const std::vector<double> v = measure(int(state.range(0)), false);
        state.SetIterationTime(0.001);
        report(state, v);
    }
}
BENCHMARK(BM_RxLatencyPollOnly)
    ->Arg(40)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // The worker's diagnostics would swamp the figures.
    QLoggingCategory::setFilterRules(QStringLiteral("vk620.*=false"));
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
