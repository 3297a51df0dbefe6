// CPU the program uses while nothing happens: the window at rest, and the window
// waiting for a controller that is not plugged in (the device search ticks on the
// virtual controller's driver). Each case is measured over the number of seconds given
// as the benchmark's argument (60: a minute); the counters give the share of one core.
// The simulator's headers name a parameter "signals": they go before any QObject header.
#include "vc620simapi.h"
#include "vc620world.h"

#include "devicechangefilter.h"
#include "ftd2xxraw.h"
#include "jobperson.h"
#include "teststatus.h"
#include "ui_teststatus.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QMessageBox>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <sys/resource.h>

namespace {

double processCpuSeconds()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

void useUnpluggedController()
{
    static const D2xxApi api = vc620sim::simApi();
    ftd2xxRaw::setDefaultApi(&api);
    vc620sim::World::instance().setDeviceChangeCallback(
        [] { DeviceChangeFilter::raiseDeviceChange(); });
    vc620sim::World::instance().loadDefault();
    for (const QString &serial : vc620sim::World::instance().serials())
        vc620sim::World::instance().setPlugged(serial, false);
}

// Runs the event loop for the given seconds after start() and reports the CPU share;
// stop() ends whatever start() began.
void measure(benchmark::State &state, const std::function<void()> &start,
             const std::function<void()> &stop)
{
    const int seconds = int(state.range(0));
    for (auto _ : state) {
        QEventLoop loop;
        double cpu = 0;
        double wall = 0;
        QTimer::singleShot(0, [&] { start(); });
        // Measured after a second, once the start-up work is done.
        QTimer::singleShot(1000, [&] {
            const double cpu0 = processCpuSeconds();
            auto *clock = new QElapsedTimer;
            clock->start();
            QTimer::singleShot(seconds * 1000, [&, cpu0, clock] {
                cpu = processCpuSeconds() - cpu0;
                wall = clock->elapsed() / 1000.0;
                delete clock;
                stop();
                QTimer::singleShot(0, &loop, &QEventLoop::quit);
            });
        });
        loop.exec();
        state.counters["cpu_s"] = cpu;
        state.counters["core_%"] = wall > 0 ? 100.0 * cpu / wall : 0;
    }
}

void BM_IdleWindow(benchmark::State &state)
{
    useUnpluggedController();
    TestStatus window;
    window.show();
    measure(
        state, [] {}, [] {});
}
BENCHMARK(BM_IdleWindow)->Arg(60)->Iterations(1)->Unit(benchmark::kSecond);

void BM_WaitingForController(benchmark::State &state)
{
    useUnpluggedController();
    TestStatus window;
    window.show();
    Ui::TestStatus *ui = window.form();
    // Listen opens the waiting box (a nested event loop); Cancel ends it.
    bool waited = false;
    measure(
        state, [ui] { ui->Listener->click(); },
        [&] {
            waited = window.isWaiting(JobPerson::Wait::Controller);
            window.endWait(JobPerson::Wait::Controller, QMessageBox::Cancel);
        });
    if (!waited)
        state.SkipWithError("the window was not waiting for a controller");
}
BENCHMARK(BM_WaitingForController)->Arg(60)->Iterations(1)->Unit(benchmark::kSecond);

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
