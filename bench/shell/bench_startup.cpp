// Start-up cost of the program: the first window (application object, form, settings,
// first paint) measured once as a cold start, then building and showing further
// windows in the benchmark loop.
#include "teststatus.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QStandardPaths>
#include <QTest>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <ctime>

namespace {

void showAndWait(TestStatus &window)
{
    window.show();
    if (!QTest::qWaitForWindowExposed(&window))
        std::fprintf(stderr, "the window was not exposed\n");
    QCoreApplication::processEvents();
}

void BM_WindowBuildAndShow(benchmark::State &state)
{
    for (auto _ : state) {
        TestStatus window;
        showAndWait(window);
        benchmark::DoNotOptimize(window.isVisible());
    }
}
BENCHMARK(BM_WindowBuildAndShow)->Unit(benchmark::kMillisecond);

void BM_NewJobReset(benchmark::State &state)
{
    TestStatus window;
    showAndWait(window);
    for (auto _ : state)
        window.resetEntireApplication();
}
BENCHMARK(BM_NewJobReset)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char **argv)
{
    QElapsedTimer clock;
    clock.start();
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Keep the user's real settings out of the measurement.
    QStandardPaths::setTestModeEnabled(true);
    QCoreApplication::setAttribute(Qt::AA_EnableHighDpiScaling);
    const std::clock_t cpuStart = std::clock();
    QApplication app(argc, argv);
    // The offscreen platform's notice about size hints would drown the figures.
    qInstallMessageHandler([](QtMsgType type, const QMessageLogContext &, const QString &text) {
        if (type != QtWarningMsg || !text.contains(QLatin1String("propagateSizeHints")))
            std::fprintf(stderr, "%s\n", qPrintable(text));
    });
    const double appMs = clock.nsecsElapsed() / 1e6;
    double builtMs = 0;
    double coldMs = 0;
    {
        TestStatus window;
        builtMs = clock.nsecsElapsed() / 1e6;
        showAndWait(window);
        coldMs = clock.nsecsElapsed() / 1e6;
    }
    const double cpuMs = 1000.0 * double(std::clock() - cpuStart) / CLOCKS_PER_SEC;
    std::printf("cold start, main to first window shown: %.1f ms wall, %.1f ms CPU "
                "(application object %.1f ms, window built %.1f ms)\n",
                coldMs, cpuMs, appMs, builtMs);
    benchmark::AddCustomContext("cold_start_ms", std::to_string(coldMs));
    benchmark::AddCustomContext("cold_start_cpu_ms", std::to_string(cpuMs));
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
