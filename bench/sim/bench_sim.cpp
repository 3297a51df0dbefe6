// What the virtual controller costs: CPU time per simulated second while two
// controllers stream at the fastest frame interval and the program side reads them as
// the link layer does (receive event, queue status, read).

#include "commandframe.h"
#include "commands.h"
#include "simtestutil.h"
#include "vc620simapi.h"
#include "vc620world.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <ctime>
#include <pthread.h>
#include <thread>

using namespace vc620sim;
using namespace vc620sim::testutil;

namespace {

// Measures the CPU time the process spends while two simulated controllers stream. Each Reader
// opens a controller, sends its start frames and runs a thread that empties the receive queue
// whenever the event fires or the wait times out. The benchmark thread only sleeps between clock
// samples, so the load comes from the other threads. Readers must be started and settled before
// sampling, and finished after the last byte count is taken.
double cpuSeconds()
{
    timespec ts;
    // This clock sums all threads of the process, so reader and timer threads are included.
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + ts.tv_nsec * 1e-9;
}

double wallSeconds()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) + ts.tv_nsec * 1e-9;
}

// One controller streaming, read on its receive event with a 90 ms fallback.
struct Reader
{
    D2xxApi api = simApi();
    FT_HANDLE h = nullptr;
    EVENT_HANDLE event;
    std::atomic<bool> stop{false};
    std::atomic<long> bytes{0};
    std::thread thread;

    bool start(int index, int opcode)
    {
        if (api.Open(index, &h) != FT_OK)
            return false;
        int route = 3;
        api.SetBitMode(h, 0x33, FT_BITMODE_CBUS_BITBANG);
        if (!selectLineCards(api, h, route))
            return false;
        // Integer division: (2292 + 2301) / 10 gives 459.
        writeFrameWithStart(api, h, commandFrame(3, (2 * 1146 + 2301) / 10));
        writeFrameWithStart(api, h, commandFrame(opcode, 0x4000 | 1, kCommandFlagStartPair));
        pthread_mutex_init(&event.eMutex, nullptr);
        pthread_cond_init(&event.eCondVar, nullptr);
        event.iVar = 0;
        // The mutex, condition and flag must be ready before the driver gets the event, and before
        // the thread starts to wait on it.
        api.SetEventNotification(h, FT_EVENT_RXCHAR, &event);
        thread = std::thread([this] { run(); });
        return true;
    }

    void run()
    {
        char buffer[512];
        while (!stop) {
            pthread_mutex_lock(&event.eMutex);
            // An event posted during the previous drain leaves the flag set, so the wait is
            // skipped and the wakeup is not lost.
            if (event.iVar == 0) {
                timespec deadline;
                clock_gettime(CLOCK_REALTIME, &deadline);
                deadline.tv_nsec += 90 * 1000000L;
                // The timed wait takes an absolute time with nanoseconds below one second: 950 ms
                // + 90 ms becomes one more second and 40 ms.
                if (deadline.tv_nsec >= 1000000000L) {
                    deadline.tv_sec += 1;
                    deadline.tv_nsec -= 1000000000L;
                }
                pthread_cond_timedwait(&event.eCondVar, &event.eMutex, &deadline);
            }
            // Cleared before the queue is read, so an event that arrives during the drain is seen
            // on the next round.
            event.iVar = 0;
            pthread_mutex_unlock(&event.eMutex);
            DWORD waiting = 0;
            while (api.GetQueueStatus(h, &waiting) == FT_OK && waiting > 0) {
                DWORD got = 0;
                // Asks for no more than is already queued or fits the buffer, so a longer backlog
                // takes several reads.
                const DWORD n = waiting < sizeof buffer ? waiting : DWORD(sizeof buffer);
                if (api.Read(h, buffer, n, &got) != FT_OK)
                    break;
                bytes += long(got);
            }
        }
    }

    void finish()
    {
        // Nothing here signals the condition, so a waiting thread notices the flag when its wait
        // ends, after 90 ms at most.
        stop = true;
        if (thread.joinable())
            thread.join();
        if (h) {
            // The event is detached before the close and before its mutex and condition are
            // destroyed, so the driver no longer holds it.
            api.SetEventNotification(h, 0, nullptr);
            api.Close(h);
        }
        pthread_cond_destroy(&event.eCondVar);
        pthread_mutex_destroy(&event.eMutex);
    }
};

void BM_TwoControllersStreaming(benchmark::State &state)
{
    World::instance().loadDefault();
    Reader talker;
    Reader listener;
    if (!talker.start(0, 16) || !listener.start(1, 17)) {
        state.SkipWithError("cannot start the controllers");
        return;
    }
    QThread::msleep(200); // let both streams settle
    double cpuTotal = 0;
    double timerTotal = 0;
    double wallTotal = 0;
    // Taken after the settling pause, so start-up bytes stay out of the rate.
    long bytesBefore = talker.bytes + listener.bytes;
    for (auto _ : state) {
        const double cpu0 = cpuSeconds();
        const double timer0 = World::instance().timerCpuSeconds();
        const double wall0 = wallSeconds();
        QThread::msleep(2000);
        const double wall = wallSeconds() - wall0;
        const double cpu = cpuSeconds() - cpu0;
        state.SetIterationTime(wall);
        cpuTotal += cpu;
        timerTotal += World::instance().timerCpuSeconds() - timer0;
        wallTotal += wall;
    }
    const long bytes = talker.bytes + listener.bytes - bytesBefore;
    talker.finish();
    listener.finish();
    // Everything: the simulator's timer thread and the two reader threads (the program
    // side, whose D2XX calls are where the simulator computes the bytes).
    state.counters["cpu_ms_per_sim_s"] = 1000 * cpuTotal / wallTotal;
    // For example, 0.3 s of CPU over 6 s of wall time is 50 ms per second, or 5 %; several busy
    // threads can exceed 100.
    state.counters["cpu_percent_of_core"] = 100 * cpuTotal / wallTotal;
    state.counters["timer_thread_percent"] = 100 * timerTotal / wallTotal;
    state.counters["bytes_per_s"] = bytes / wallTotal;
}

} // namespace

BENCHMARK(BM_TwoControllersStreaming)
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
