// The driver's receive event as the worker's event loop sees it, and the device-change
// notices. No driver needed: the test signals the event the way the driver does.

#include "commsworker.h"
#include "d2xxevent.h"
#include "d2xxeventnotifier.h"
#include "devicechangefilter.h"
#include "workerthread.h"

#include <QElapsedTimer>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>
#include <QThread>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

class TestLinkEvents : public QObject
{
    Q_OBJECT
private slots:
    void notifierFiresOnSignalFromAnotherThread();
    void notifierRepeatsWhileSignalledAndStopsWhenDisabled();
    void notifierDestroyedWhileWaiting();
    void deviceChangeRaisedFromAnyThread();
    void deviceChangeFromNativeBroadcast_data();
    void deviceChangeFromNativeBroadcast();
    void shutDownOfAThreadThatNeverRan();
};

void TestLinkEvents::notifierFiresOnSignalFromAnotherThread()
{
    D2xxEvent event;
    QVERIFY(event.isValid());
    QVERIFY(event.nativeHandle());
    D2xxEventNotifier notifier(&event);
    int fired = 0;
    connect(&notifier, &D2xxEventNotifier::activated, this, [&] {
        ++fired;
        QVERIFY(event.isSignalled());
        event.reset();
    });
    QSignalSpy spy(&notifier, &D2xxEventNotifier::activated);

    QElapsedTimer clock;
    clock.start();
    std::thread driver([&] { event.set(); });
    driver.join();
    QVERIFY(spy.wait(1000));
    // Event-driven, with no poll behind it; the bound leaves room for a busy machine.
    QVERIFY2(clock.elapsed() < 500, qPrintable(QString::number(clock.elapsed())));
    QVERIFY(!event.isSignalled());

    // Reset, it stays quiet; a second signal fires again.
    QVERIFY(!spy.wait(100));
    std::thread again([&] { event.set(); });
    again.join();
    QVERIFY(spy.wait(1000));
    QCOMPARE(fired, 2);
}

void TestLinkEvents::notifierRepeatsWhileSignalledAndStopsWhenDisabled()
{
    D2xxEvent event;
    D2xxEventNotifier notifier(&event);
    QSignalSpy spy(&notifier, &D2xxEventNotifier::activated);
    event.set();
    // Not reset: a manual-reset event keeps firing.
    QTRY_VERIFY_WITH_TIMEOUT(spy.count() >= 3, 1000);

    notifier.setEnabled(false);
    QVERIFY(!notifier.isEnabled());
    QCoreApplication::processEvents();
    spy.clear();
    QVERIFY(!spy.wait(150));

    notifier.setEnabled(true);
    event.reset();
    QCoreApplication::processEvents();
    spy.clear();
    event.set();
    QVERIFY(spy.wait(1000));
}

namespace {

// A destructor that cannot stop its waiter blocks for good; this turns that into a
// failure with a name instead of the whole run's time-out.
class Watchdog
{
public:
    explicit Watchdog(const char *what)
        : thread([this, what] {
              std::unique_lock<std::mutex> lock(mutex);
              if (!done.wait_for(lock, std::chrono::seconds(10), [this] { return finished; }))
                  qFatal("%s did not return", what);
          })
    {
    }
    ~Watchdog()
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            finished = true;
        }
        done.notify_all();
        thread.join();
    }

private:
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    std::thread thread;
};

} // namespace

void TestLinkEvents::notifierDestroyedWhileWaiting()
{
    D2xxEvent event;
    int fired = 0;
    {
        // Its waiter sleeps on the quiet event.
        Watchdog watchdog("destroying a notifier whose waiter sleeps");
        D2xxEventNotifier notifier(&event);
        connect(&notifier, &D2xxEventNotifier::activated, this, [&] { ++fired; });
        QTest::qWait(20);
    }
    {
        // A wake-up is on its way to the loop when the notifier goes.
        Watchdog watchdog("destroying a notifier with a wake-up pending");
        D2xxEventNotifier notifier(&event);
        connect(&notifier, &D2xxEventNotifier::activated, this, [&] { ++fired; });
        event.set();
        QThread::msleep(20);
    }
    QCoreApplication::processEvents();
    QCOMPARE(fired, 0);
    // The event is the driver's: a notifier going away leaves it signalled, and free
    // for the next notifier, which fires for it at once.
    QVERIFY(event.isSignalled());
    Watchdog watchdog("a new notifier on the same event");
    D2xxEventNotifier next(&event);
    QSignalSpy spy(&next, &D2xxEventNotifier::activated);
    QVERIFY(spy.wait(1000));
}

void TestLinkEvents::deviceChangeRaisedFromAnyThread()
{
    DeviceChangeFilter filter;
    filter.install();
    DeviceChangeFilter second;
    QSignalSpy spy(&filter, &DeviceChangeFilter::deviceNodesChanged);
    QSignalSpy secondSpy(&second, &DeviceChangeFilter::deviceNodesChanged);
    QVERIFY(!filter.isChanged());

    std::thread plug([] { DeviceChangeFilter::raiseDeviceChange(); });
    plug.join();
    QVERIFY(spy.wait(1000));
    QCOMPARE(spy.count(), 1);
    QTRY_COMPARE(secondSpy.count(), 1);
    QVERIFY(filter.isChanged());
    filter.setChanged(false);

    // A filter that is gone is no longer reached: raising a notice after it was deleted
    // posts nothing to it, and one posted before its deletion goes with it.
    spy.clear();
    auto *gone = new DeviceChangeFilter;
    delete gone;
    auto *goneLater = new DeviceChangeFilter;
    std::thread([] { DeviceChangeFilter::raiseDeviceChange(); }).join();
    delete goneLater;
    QVERIFY(spy.wait(1000));
    QCOMPARE(spy.count(), 1);
}

void TestLinkEvents::deviceChangeFromNativeBroadcast_data()
{
    QTest::addColumn<QByteArray>("type");
    QTest::addColumn<uint>("message");
    QTest::addColumn<quintptr>("wParam");
    QTest::addColumn<bool>("changed");
    QTest::newRow("device nodes changed")
        << QByteArray("windows_generic_MSG") << 0x219u << quintptr(7) << true;
    QTest::newRow("device arrival")
        << QByteArray("windows_generic_MSG") << 0x219u << quintptr(0x8000) << false;
    QTest::newRow("other message")
        << QByteArray("windows_generic_MSG") << 0x10u << quintptr(7) << false;
    QTest::newRow("other event type")
        << QByteArray("xcb_generic_event_t") << 0x219u << quintptr(7) << false;
}

void TestLinkEvents::deviceChangeFromNativeBroadcast()
{
    QFETCH(QByteArray, type);
    QFETCH(uint, message);
    QFETCH(quintptr, wParam);
    QFETCH(bool, changed);
    // The leading fields of the Windows MSG record.
    struct
    {
        void *hwnd;
        unsigned int message;
        quintptr wParam;
        qintptr lParam;
    } msg{nullptr, message, wParam, 0};
    DeviceChangeFilter filter;
    QSignalSpy spy(&filter, &DeviceChangeFilter::deviceNodesChanged);
    long result = 0;
    // Never consumed: others may want the broadcast too.
    QVERIFY(!filter.nativeEventFilter(type, &msg, &result));
    QCOMPARE(filter.isChanged(), changed);
    QCOMPARE(spy.count(), changed ? 1 : 0);
}

void TestLinkEvents::shutDownOfAThreadThatNeverRan()
{
    WorkerThread thread;
    const QPointer<CommsWorker> worker = new CommsWorker(QStringLiteral("VC620"));
    worker->moveToThread(&thread);
    thread.shutDown(worker);
    QVERIFY(worker.isNull());
    QVERIFY(!thread.isRunning());
}

QTEST_MAIN(TestLinkEvents)
#include "tst_linkevents.moc"
