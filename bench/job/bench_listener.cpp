// What a listening run costs the GUI thread, through the real window (offscreen) on the
// virtual controllers: ten 20-pair line cards on each side, a 200-pair cable, the talker
// held and drained while the listener streams its replies at fast frames.
//
// Two phases of listening:
//   steady   the cable stays as it is and the replies repeat (each still repaints the
//            20 cells of its card: a fresh result replaces the stored one);
//   changing the cable's wiring flips after every round of replies, so every reply
//            changes the verdict of all 20 cells of its card.
// Figures:
//   gui_cpu_pct  CPU time of the GUI thread (CLOCK_THREAD_CPUTIME_ID) per second of
//                listening, in percent of one core;
//   latency_ms   from the driver read that brought a reply's last byte (timed in a
//                wrapper around the driver's read call) to the end of the results
//                table's next paint (mean, p95, max over the changing phase);
//   decode_lag   from that read to the reply's decoding on the GUI thread (p95): while
//                it stays well under a bus frame (13.8 ms) the newest read before the
//                decoding is the one that carried the reply's end.
// The waits run a plain event loop: QTest's waits sleep 10 ms between their rounds of
// events, which showed up here as 10 ms of latency the program does not have.
// VK620_BENCH_TRACE=1 prints the listener's reads, the decoded replies and the paints.

#include "simdriver.h"
#include "windowsteps.h"

#include "controllerconversation.h"
#include "modalanswerer.h"
#include "teststatus.h"
#include "ui_teststatus.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QStandardPaths>
#include <QStatusBar>
#include <QTest>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <map>
#include <mutex>
#include <vector>

namespace {

constexpr int Cards = 10;
constexpr int Pairs = Cards * 20;
const QString TalkerSerial = QStringLiteral("630101");
const QString ListenerSerial = QStringLiteral("630102");

int64_t nowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

double threadCpuSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

// The driver's read, timed: the last read that returned bytes, per handle; and which
// controller each handle belongs to, from the device list the program fetched.
struct ReadLog
{
    std::mutex mutex;
    std::map<FT_HANDLE, int64_t> lastRead; // time of return
    std::vector<QString> listed;           // serials of the program's last device list
    std::map<QString, FT_HANDLE> handles;  // serial -> the handle it was last opened as

    void noteRead(FT_HANDLE handle, int64_t t)
    {
        const std::lock_guard<std::mutex> lock(mutex);
        lastRead[handle] = t;
    }
    int64_t lastReadOf(FT_HANDLE handle)
    {
        const std::lock_guard<std::mutex> lock(mutex);
        const auto it = lastRead.find(handle);
        return it == lastRead.end() ? 0 : it->second;
    }
    FT_HANDLE handleOf(const QString &serial)
    {
        const std::lock_guard<std::mutex> lock(mutex);
        const auto it = handles.find(serial);
        return it == handles.end() ? nullptr : it->second;
    }
};
ReadLog readLog;
D2xxApi realApi;

FT_STATUS VK620_D2XX_CALL timedRead(FT_HANDLE handle, LPVOID buffer, DWORD toRead, LPDWORD returned)
{
    const FT_STATUS status = realApi.Read(handle, buffer, toRead, returned);
    if (status == FT_OK && returned && *returned > 0) {
        readLog.noteRead(handle, nowNs());
        static const bool trace = qEnvironmentVariableIsSet("VK620_BENCH_TRACE");
        if (trace && handle == readLog.handleOf(ListenerSerial))
            std::fprintf(stderr, "read %.1f n=%u last=%02x\n", double(nowNs()) / 1e6,
                         unsigned(*returned),
                         unsigned(static_cast<const uint8_t *>(buffer)[*returned - 1]));
    }
    return status;
}

FT_STATUS VK620_D2XX_CALL listedDevices(FT_DEVICE_LIST_INFO_NODE *nodes, LPDWORD count)
{
    const FT_STATUS status = realApi.GetDeviceInfoList(nodes, count);
    if (status == FT_OK && nodes && count) {
        const std::lock_guard<std::mutex> lock(readLog.mutex);
        readLog.listed.clear();
        for (DWORD i = 0; i < *count; ++i)
            readLog.listed.push_back(QString::fromLatin1(nodes[i].SerialNumber,
                                                         int(qstrnlen(nodes[i].SerialNumber, 16))));
    }
    return status;
}

FT_STATUS VK620_D2XX_CALL trackedOpen(int deviceNumber, FT_HANDLE *handle)
{
    const FT_STATUS status = realApi.Open(deviceNumber, handle);
    if (status == FT_OK && handle) {
        const std::lock_guard<std::mutex> lock(readLog.mutex);
        if (deviceNumber >= 0 && size_t(deviceNumber) < readLog.listed.size())
            readLog.handles[readLog.listed[size_t(deviceNumber)]] = *handle;
    }
    return status;
}

void useTimedSimulator()
{
    static D2xxApi api;
    realApi = vc620sim::simApi();
    api = realApi;
    api.Read = timedRead;
    api.Open = trackedOpen;
    api.GetDeviceInfoList = listedDevices;
    ftd2xxRaw::setDefaultApi(&api);
    vc620sim::World::instance().setDeviceChangeCallback(
        [] { DeviceChangeFilter::raiseDeviceChange(); });
}

QByteArray scenario()
{
    QByteArray cards;
    for (int i = 0; i < Cards; ++i) {
        if (i)
            cards += ',';
        cards += R"({"type": "rm-vs-compact-20", "serial": )" + QByteArray::number(70000 + i) +
                 R"(, "firmware": 23})";
    }
    const QByteArray gps = R"("gps": {"fix": true, "latitude": -33.85, "longitude": 151.2})";
    return R"({"controllers": [{"serial": ")" + TalkerSerial.toLatin1() + R"(", "cards": [)" +
           cards + "], " + gps + R"(}, {"serial": ")" + ListenerSerial.toLatin1() +
           R"(", "cards": [)" + cards + "], " + gps + R"(}], "cables": [{"talker": ")" +
           TalkerSerial.toLatin1() + R"(", "listener": ")" + ListenerSerial.toLatin1() +
           R"(", "pairs": )" + QByteArray::number(Pairs) + "}]}";
}

// The cable straight, or with the legs of every pair reversed.
vc620sim::Cable cable(bool reversed)
{
    vc620sim::Cable c;
    c.talkerSerial = TalkerSerial;
    c.listenerSerial = ListenerSerial;
    c.pairs = Pairs;
    if (reversed) {
        for (int p = 1; p <= Pairs; ++p) {
            std::array<vc620sim::LegLink, 2> legs;
            legs[0].talkerPosition = legs[1].talkerPosition = p;
            legs[0].talkerLeg = 1;
            legs[1].talkerLeg = 0;
            c.wiring[p] = legs;
        }
    }
    return c;
}

// Times the end of every paint of the results table's viewport.
class TimedApplication : public QApplication
{
public:
    using QApplication::QApplication;
    QWidget *viewport = nullptr;
    std::function<void(int64_t)> painted;
    bool trace = qEnvironmentVariableIsSet("VK620_BENCH_TRACE");

    bool notify(QObject *receiver, QEvent *event) override
    {
        const bool paint = viewport && receiver == viewport && event->type() == QEvent::Paint;
        if (paint && trace)
            std::fprintf(stderr, "paint %.1f\n", double(nowNs()) / 1e6);
        const bool result = QApplication::notify(receiver, event);
        if (paint && trace)
            std::fprintf(stderr, "painted %.1f\n", double(nowNs()) / 1e6);
        if (paint && painted)
            painted(nowNs());
        return result;
    }
};

double percentile(std::vector<double> values, double p)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const size_t i = std::min(values.size() - 1, size_t(p * double(values.size() - 1) + 0.5));
    return values[i];
}

// Runs the event loop as the program does.
void runEventLoop(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

bool waitFor(const std::function<bool()> &condition, int ms)
{
    QElapsedTimer clock;
    clock.start();
    while (!condition()) {
        if (clock.hasExpired(ms))
            return false;
        runEventLoop(5);
    }
    return true;
}

void BM_ListenerThroughWindow(benchmark::State &state)
{
    auto *app = static_cast<TimedApplication *>(QCoreApplication::instance());
    useTimedSimulator();
    QString error;
    if (!vc620sim::World::instance().loadScenario(scenario(), &error)) {
        state.SkipWithError(qPrintable(error));
        return;
    }
    for (auto _ : state) {
        TestStatus window;
        window.show();
        if (!QTest::qWaitForWindowExposed(&window)) {
            state.SkipWithError("the window was not exposed");
            return;
        }
        Ui::TestStatus *ui = window.form();
        ModalAnswerer answerer([](QWidget *) {});
        using windowsteps::Side;
        QString failed = windowsteps::bringUp(
            window, Side::Talker, windowsteps::detectedText(Side::Talker, Pairs, Cards), 30000);
        if (failed.isEmpty())
            failed = windowsteps::startRun(window, Side::Talker);
        if (failed.isEmpty())
            failed = windowsteps::bringUp(window, Side::Listener,
                                          windowsteps::detectedText(Side::Listener, Pairs, Cards),
                                          30000);
        FT_HANDLE listenerHandle = failed.isEmpty() ? readLog.handleOf(ListenerSerial) : nullptr;
        if (failed.isEmpty() && !listenerHandle)
            failed = QStringLiteral("the listener's handle is unknown");
        if (failed.isEmpty())
            failed = windowsteps::startRun(window, Side::Listener);
        if (!failed.isEmpty()) {
            state.SkipWithError(failed.toUtf8().constData());
            return;
        }

        // Samples: a reply decoded waits for the table's next paint.
        struct Pending
        {
            int64_t read;
            int64_t decoded;
        };
        std::vector<Pending> pending;
        std::vector<double> latencies;
        std::vector<double> decodeLags;
        bool measuring = false;
        bool flipping = false;
        bool reversed = false;
        int results = 0;
        app->viewport = ui->ResultsTable->viewport();
        app->painted = [&](int64_t t) {
            for (const Pending &p : pending)
                latencies.push_back(double(t - p.read) / 1e6);
            pending.clear();
        };
        const QMetaObject::Connection heard = QObject::connect(
            window.conversation(), &ControllerConversation::listenResult, &window, [&](int card) {
                ++results;
                if (app->trace)
                    std::fprintf(stderr, "heard %d %.1f\n", card, double(nowNs()) / 1e6);
                if (!measuring)
                    return;
                const int64_t decoded = nowNs();
                const int64_t read = readLog.lastReadOf(listenerHandle);
                decodeLags.push_back(double(decoded - read) / 1e6);
                pending.push_back({read, decoded});
                // One flip a round: the next round hears the other wiring.
                if (flipping && card == 0) {
                    reversed = !reversed;
                    vc620sim::World::instance().setCables({cable(reversed)});
                }
            });

        // Let the first round fill the table before anything is measured.
        if (!waitFor([&] { return results >= 2 * Cards; }, 20000)) {
            state.SkipWithError("no listen results");
            return;
        }

        auto listen = [&](int seconds, double &cpuPct) {
            const double cpu0 = threadCpuSeconds();
            const int64_t wall0 = nowNs();
            runEventLoop(seconds * 1000);
            const double wall = double(nowNs() - wall0) / 1e9;
            cpuPct = 100.0 * (threadCpuSeconds() - cpu0) / wall;
        };
        double steadyCpu = 0;
        double changingCpu = 0;
        const int steadyStart = results;
        listen(10, steadyCpu);
        const int steadyResults = results - steadyStart;

        measuring = true;
        flipping = true;
        const int changingStart = results;
        listen(20, changingCpu);
        const int changingResults = results - changingStart;
        measuring = false;
        QObject::disconnect(heard);
        app->painted = nullptr;
        app->viewport = nullptr;

        double mean = 0;
        for (double l : latencies)
            mean += l;
        mean = latencies.empty() ? 0 : mean / double(latencies.size());
        state.SetIterationTime(30.0);
        state.counters["gui_cpu_pct_steady"] = steadyCpu;
        state.counters["gui_cpu_pct_changing"] = changingCpu;
        state.counters["replies_steady"] = steadyResults;
        state.counters["replies_changing"] = changingResults;
        state.counters["latency_ms_mean"] = mean;
        state.counters["latency_ms_p95"] = percentile(latencies, 0.95);
        state.counters["latency_ms_max"] = percentile(latencies, 1.0);
        state.counters["latency_samples"] = double(latencies.size());
        state.counters["decode_lag_ms_p95"] = percentile(decodeLags, 0.95);
        state.counters["decode_lag_ms_max"] = percentile(decodeLags, 1.0);
        std::printf("steady: %.2f %% of a core, %d replies in 10 s; changing: %.2f %% of a "
                    "core, %d replies in 20 s\nlatency read->painted: mean %.2f ms, p95 %.2f ms, "
                    "max %.2f ms over %zu replies; read->decoded p95 %.2f ms, max %.2f ms\n",
                    steadyCpu, steadyResults, changingCpu, changingResults, mean,
                    percentile(latencies, 0.95), percentile(latencies, 1.0), latencies.size(),
                    percentile(decodeLags, 0.95), percentile(decodeLags, 1.0));
    }
}
BENCHMARK(BM_ListenerThroughWindow)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Keep the user's real settings out of the measurement.
    QStandardPaths::setTestModeEnabled(true);
    qRegisterMetaType<QGeoPositionInfo>();
    TimedApplication app(argc, argv);
    qInstallMessageHandler(
        [](QtMsgType type, const QMessageLogContext &context, const QString &text) {
            // The offscreen platform's size hint notices and the worker's own log would
            // drown the figures.
            if (type == QtWarningMsg && text.contains(QLatin1String("propagateSizeHints")))
                return;
            if (type == QtDebugMsg)
                return;
            std::fprintf(stderr, "%s: %s\n", context.category ? context.category : "",
                         qPrintable(text));
        });
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
