// The comms worker in its thread on the virtual controller: numbered requests and
// acknowledgements, line card settling with the held write, reception, the trap, and
// a controller unplugged while it streams.

#include "devicechangefilter.h"
#include "linktestworld.h"
#include "silencewatch.h"
#include "vc620world.h"
#include "workerharness.h"

#include <QDir>
#include <QFile>
#include <QPointer>
#include <QSet>
#include <QSignalSpy>
#include <QTest>

#include <chrono>
#include <thread>

using Rec = D2xxRecorder;
using linktest::SerialA;
using linktest::SerialB;

class TestCommsWorker : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void selectDevice_data();
    void selectDevice();
    void selectionOpeningNothingKeepsReceiving();
    void overtakingSelectionStillWakesTheCards();
    void writeHeldDuringSettling();
    void settlingEndsWithItsController_data();
    void settlingEndsWithItsController();
    void staleBytesEmptiedAtWrite();
    void writeReplacedByNewerRequest();
    void receptionAndIdleLink();
    void nothingOpen();
    void trapDrainsAndReportsStallOnce();
    void trapReleasedWhenItsControllerGoes();
    void trapWatchHeldUpIsNoStall();
    void silenceWatchLetsALateSilencePassOnce();
    void unplugWhileStreaming();
    void shutDownReleasesEverything();

private:
    bool openLineCards(int seqBase, const QString &serial);
    std::unique_ptr<WorkerHarness> h;
};

void TestCommsWorker::init()
{
    QVERIFY(linktest::load(linktest::twoControllers()));
    h = std::make_unique<WorkerHarness>();
}

void TestCommsWorker::cleanup()
{
    // Every D2XX call but the probe runs in the worker thread.
    for (const Rec::Call &c : h->recorder.calls()) {
        if (c.thread == QThread::currentThread())
            QCOMPARE(QByteArray(Rec::name(c.id)), QByteArray("GetModemStatus"));
        else
            QCOMPARE(c.thread, &h->thread);
    }
    for (QThread *t : h->ackThreads)
        QCOMPARE(t, QThread::currentThread());
    h.reset();
    linktest::setDeviceChangeCallback({});
}

bool TestCommsWorker::openLineCards(int seqBase, const QString &serial)
{
    h->selectDevice(seqBase, serial.toInt());
    std::optional<WorkerHarness::Ack> a = h->waitFor("DeviceSelected", seqBase);
    if (!a || !a->ok)
        return false;
    h->selectLineCards(seqBase + 1);
    a = h->waitFor("LineCardsSelected", seqBase + 1);
    return a && a->ok;
}

void TestCommsWorker::selectDevice_data()
{
    QTest::addColumn<int>("first");
    QTest::addColumn<int>("designate"); // trap serial designated once first is closed
    QTest::addColumn<QString>("unplug");
    QTest::addColumn<int>("ask");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<int>("opened");
    QTest::newRow("any, first time: the first") << 0 << 0 << "" << 0 << true << 620101;
    QTest::newRow("any: the last one again") << 620102 << 0 << "" << 0 << true << 620102;
    QTest::newRow("any, last one gone: another") << 620102 << 0 << "620102" << 0 << true << 620101;
    QTest::newRow("given serial") << 0 << 0 << "" << 620102 << true << 620102;
    QTest::newRow("given serial, not attached") << 0 << 0 << "" << 123 << false << -1;
    // Designated but not held: free on the bus, and still never chosen.
    QTest::newRow("any, never the designated one") << 620101 << 620101 << "" << 0 << true << 620102;
    QTest::newRow("designated one asked for") << 620101 << 620101 << "" << 620101 << false << -1;
}

void TestCommsWorker::selectDevice()
{
    QFETCH(int, first);
    QFETCH(int, designate);
    QFETCH(QString, unplug);
    QFETCH(int, ask);
    QFETCH(bool, ok);
    QFETCH(int, opened);
    if (first) {
        h->selectDevice(2, first);
        std::optional<WorkerHarness::Ack> a = h->waitFor("DeviceSelected", 2);
        QVERIFY(a && a->ok);
        h->cleanSlate(3);
        QVERIFY(h->waitFor("DeviceClosed", 3));
        QCOMPARE(h->worker->probeOpenDevice(), -1);
        if (designate)
            h->trap(3, designate);
    }
    if (!unplug.isEmpty())
        QVERIFY(linktest::setPlugged(unplug, false));
    h->selectDevice(4, ask);
    std::optional<WorkerHarness::Ack> a = h->waitFor("DeviceSelected", 4);
    QVERIFY(a);
    QCOMPARE(a->ok, ok);
    QCOMPARE(h->worker->probeOpenDevice(), opened);
}

void TestCommsWorker::selectionOpeningNothingKeepsReceiving()
{
    h->selectDevice(1, SerialB.toInt());
    QVERIFY(h->waitFor("DeviceSelected", 1));
    h->selectGps(2);
    QVERIFY(h->waitFor("RxData", 2, 2500));

    // A serial that is not attached: nothing is opened, the open controller stays
    // open and goes on delivering its sentences.
    h->selectDevice(3, 999);
    std::optional<WorkerHarness::Ack> a = h->waitFor("DeviceSelected", 3);
    QVERIFY(a && !a->ok);
    QCOMPARE(h->worker->probeOpenDevice(), SerialB.toInt());
    QVERIFY(h->waitFor("RxData", 3, 2500));
    QByteArray bytes;
    QTRY_VERIFY_WITH_TIMEOUT((bytes += h->worker->takeRxBytes(3)).contains("RMC,"), 2500);
}

void TestCommsWorker::overtakingSelectionStillWakesTheCards()
{
    // Fresh from the port (route 3): the cards need the wake pulse.
    h->selectDevice(1, SerialA.toInt());
    QVERIFY(h->waitFor("DeviceSelected", 1));
    QVERIFY(!linktest::cardsAwake(SerialA));
    // The second selection arrives before the first one's pulse was due.
    h->stall(50);
    h->selectLineCards(2);
    h->selectLineCards(3);
    std::optional<WorkerHarness::Ack> sel = h->waitFor("LineCardsSelected", 3);
    QVERIFY(sel && sel->ok);
    QCOMPARE(h->count("LineCardsSelected"), 1);
    QVERIFY(linktest::cardsAwake(SerialA));
    h->write(4, linktest::infoCommand());
    QVERIFY(h->waitFor("RxData", 4));
}

void TestCommsWorker::writeHeldDuringSettling()
{
    h->selectDevice(1, 0);
    QVERIFY(h->waitFor("DeviceSelected", 1));
    const qint64 start = h->elapsed();
    h->selectLineCards(2);
    QTest::qWait(300);
    h->write(3, linktest::infoCommand());

    // Written after the 100 ms + 900 ms of settling, acknowledged with its own number.
    std::optional<WorkerHarness::Ack> tx = h->waitFor("TxData", 3);
    QVERIFY(tx);
    QVERIFY(tx->ok);
    QVERIFY2(tx->ms - start >= 1000, qPrintable(QString::number(tx->ms - start)));
    const QVector<Rec::Call> writes = h->recorder.calls(Rec::Write);
    QCOMPARE(writes.size(), 1);
    QCOMPARE(writes[0].data, linktest::infoCommand());
    // The route changed, so the cards were woken: they answer.
    QVERIFY(h->waitFor("RxData", 3));
    QVERIFY(!h->worker->takeRxBytes(3).isEmpty());
    QVERIFY(h->worker->takeRxBytes(2).isEmpty());
    // The selection itself is not acknowledged.
    QTest::qWait(200);
    QCOMPARE(h->count("LineCardsSelected"), 0);

    // Selecting again with the route already there: no wake pulse, still about 1 s.
    const qint64 again = h->elapsed();
    const int setRtsBefore = h->recorder.calls(Rec::SetRts).size();
    h->selectLineCards(4);
    std::optional<WorkerHarness::Ack> sel = h->waitFor("LineCardsSelected", 4);
    QVERIFY(sel && sel->ok);
    QVERIFY2(sel->ms - again >= 1000, qPrintable(QString::number(sel->ms - again)));
    QCOMPARE(h->recorder.calls(Rec::SetRts).size(), setRtsBefore);
}

void TestCommsWorker::settlingEndsWithItsController_data()
{
    QTest::addColumn<bool>("held");
    QTest::newRow("held by the trap") << true;
    QTest::newRow("closed by the next selection") << false;
}

// The controller being selected is let go before its settling ran: the settling's
// steps, the wake pulse among them, never reach the controller opened next.
void TestCommsWorker::settlingEndsWithItsController()
{
    QFETCH(bool, held);
    h->selectDevice(1, SerialA.toInt());
    QVERIFY(h->waitFor("DeviceSelected", 1));
    // Fresh from the port: a wake pulse is due 100 ms into the settling.
    h->stall(50);
    h->selectLineCards(2);
    if (held) {
        h->trap(2, SerialA.toInt());
        h->cleanSlate(3);
    }
    h->selectDevice(4, SerialB.toInt());
    std::optional<WorkerHarness::Ack> b = h->waitFor("DeviceSelected", 4);
    QVERIFY(b && b->ok);
    const FT_HANDLE other = h->lastOpenedHandle();
    QTest::qWait(1300);
    for (const Rec::Call &c : h->recorder.calls(Rec::SetRts))
        QVERIFY(reinterpret_cast<FT_HANDLE>(c.args[0]) != other);
    QCOMPARE(h->count("LineCardsSelected"), 0);
    h->trap(5, 0);
}

void TestCommsWorker::staleBytesEmptiedAtWrite()
{
    QVERIFY(openLineCards(1, SerialA));
    h->write(3, linktest::beaconCommand());
    QVERIFY(h->waitFor("RxData", 3));
    // The beacon replies pile up untaken; the next write is lined up behind a stall
    // and followed by another, so that no read runs between the write and the look.
    h->stall(100);
    h->write(4, linktest::infoCommand());
    h->stall(400);
    QVERIFY(h->waitFor("TxData", 4));
    QCOMPARE(h->worker->takeRxBytes(3), QByteArray());
}

void TestCommsWorker::writeReplacedByNewerRequest()
{
    QVERIFY(openLineCards(1, SerialA));
    h->stall(100);
    h->write(10, linktest::infoCommand());
    h->write(11, linktest::sleepCommand());
    std::optional<WorkerHarness::Ack> first = h->waitFor("TxData", 10);
    std::optional<WorkerHarness::Ack> second = h->waitFor("TxData", 11);
    QVERIFY(first && second);
    QVERIFY(!first->ok);
    QVERIFY(second->ok);
    const QVector<Rec::Call> writes = h->recorder.calls(Rec::Write);
    QCOMPARE(writes.size(), 1);
    QCOMPARE(writes[0].data, linktest::sleepCommand());
}

void TestCommsWorker::receptionAndIdleLink()
{
    QVERIFY(openLineCards(1, SerialA));
    // Nothing written yet: no activity to judge by.
    QVERIFY(!h->worker->isLinkIdle());
    h->write(3, linktest::beaconCommand());
    QVERIFY(h->waitFor("RxData", 3));
    QVERIFY(!h->worker->isLinkIdle());
    QByteArray bytes = h->worker->takeRxBytes(3);
    QVERIFY(!bytes.isEmpty());
    // Bus frames end with the delimiter that flushes them to the host.
    QVERIFY(bytes.contains('\0'));

    // Quiet bus: idle once 100 ms passed and everything was taken.
    h->write(4, linktest::sleepCommand());
    QVERIFY(h->waitFor("TxData", 4));
    // Frames still in flight when the cards went to sleep may land after a take.
    QTRY_VERIFY_WITH_TIMEOUT((h->worker->takeRxBytes(4), h->worker->isLinkIdle()), 3000);

    // Deselecting stops reception and parks the route.
    h->deselectLineCards(5);
    QVERIFY(h->waitFor("LineCardsDeselected", 5));
    QVERIFY(!h->worker->isLinkIdle());
    const QVector<Rec::Call> steps = h->recorder.calls(Rec::SetBitMode);
    QCOMPARE(int(steps.last().args[1]), 0x32);

    // The GPS route of the other controller delivers its sentences.
    h->cleanSlate(6);
    QVERIFY(h->waitFor("DeviceClosed", 6));
    h->selectDevice(7, SerialB.toInt());
    QVERIFY(h->waitFor("DeviceSelected", 7));
    h->selectGps(8);
    std::optional<WorkerHarness::Ack> gps = h->waitFor("GpsSelected", 8);
    QVERIFY(gps && gps->ok);
    QVERIFY(h->waitFor("RxData", 8, 2500));
    QTRY_VERIFY_WITH_TIMEOUT((bytes += h->worker->takeRxBytes(8)).contains("RMC,"), 2500);
}

void TestCommsWorker::nothingOpen()
{
    h->selectLineCards(1);
    h->selectGps(2);
    h->write(3, linktest::infoCommand());
    std::optional<WorkerHarness::Ack> lc = h->waitFor("LineCardsSelected", 1);
    std::optional<WorkerHarness::Ack> gps = h->waitFor("GpsSelected", 2);
    std::optional<WorkerHarness::Ack> tx = h->waitFor("TxData", 3);
    QVERIFY(lc && gps && tx);
    QVERIFY(!lc->ok);
    QVERIFY(!gps->ok);
    QVERIFY(!tx->ok);
    QCOMPARE(h->recorder.calls(Rec::Write).size(), 0);
}

void TestCommsWorker::trapDrainsAndReportsStallOnce()
{
    QVERIFY(openLineCards(2, SerialA));
    h->trap(1, SerialA.toInt());
    const FT_HANDLE held = h->lastOpenedHandle();
    QVERIFY(held);
    h->write(4, linktest::beaconCommand());
    QVERIFY(h->waitFor("RxData", 4));

    // Released for the other role: the handle stays open and is drained.
    h->cleanSlate(5);
    QVERIFY(h->waitFor("DeviceClosed", 5));
    QCOMPARE(h->worker->probeOpenDevice(), -1);
    const int readsBefore = h->recorder.calls(Rec::Read).size();
    QTest::qWait(400);
    int drained = 0;
    for (const Rec::Call &c : h->recorder.calls(Rec::Read).mid(readsBefore))
        drained += reinterpret_cast<FT_HANDLE>(c.args[0]) == held;
    QVERIFY(drained > 0);
    QCOMPARE(h->count("TrapStalled"), 0);
    for (const Rec::Call &c : h->recorder.calls(Rec::Close))
        QVERIFY(reinterpret_cast<FT_HANDLE>(c.args[0]) != held);
    // No reception is handed on for it.
    QCOMPARE(h->worker->takeRxBytes(4), QByteArray());

    // Meanwhile the other controller is the one selected.
    h->selectDevice(6, 0);
    std::optional<WorkerHarness::Ack> other = h->waitFor("DeviceSelected", 6);
    QVERIFY(other && other->ok);
    QCOMPARE(h->worker->probeOpenDevice(), 620102);

    // The held controller falls silent: reported once.
    QVERIFY(linktest::setCardsAnswering(SerialA, false));
    QVERIFY(h->waitFor("TrapStalled", 0, 3000));
    QTest::qWait(400);
    QCOMPARE(h->count("TrapStalled"), 1);

    // A new designation lets the old one go: notification off, handle closed.
    h->trap(7, SerialB.toInt());
    QTRY_VERIFY_WITH_TIMEOUT(!h->recorder.calls(Rec::Close).isEmpty(), 3000);
    const QVector<Rec::Call> closes = h->recorder.calls(Rec::Close);
    QCOMPARE(reinterpret_cast<FT_HANDLE>(closes.last().args[0]), held);
    bool notificationOff = false;
    for (const Rec::Call &c : h->recorder.calls(Rec::SetEventNotification))
        notificationOff |= reinterpret_cast<FT_HANDLE>(c.args[0]) == held && c.args[1] == 0 &&
                           c.ns < closes.last().ns;
    QVERIFY(notificationOff);
}

void TestCommsWorker::trapReleasedWhenItsControllerGoes()
{
    QVERIFY(openLineCards(2, SerialA));
    h->trap(3, SerialA.toInt());
    const FT_HANDLE held = h->lastOpenedHandle();
    QVERIFY(held);
    h->write(4, linktest::beaconCommand());
    QVERIFY(h->waitFor("RxData", 4));
    h->cleanSlate(5);
    QVERIFY(h->waitFor("DeviceClosed", 5));

    // The held controller is unplugged: the next call on its handle fails and the trap
    // lets it go, closing the handle, and reports it once as stalled: the job relies on
    // it sending.
    QCOMPARE(h->count("TrapStalled"), 0);
    QVERIFY(linktest::setPlugged(SerialA, false));
    auto closedHeld = [this, held] {
        for (const Rec::Call &c : h->recorder.calls(Rec::Close))
            if (reinterpret_cast<FT_HANDLE>(c.args[0]) == held)
                return true;
        return false;
    };
    QTRY_VERIFY_WITH_TIMEOUT(closedHeld(), 3000);
    QVERIFY(h->waitFor("TrapStalled", 0, 3000));
    QTest::qWait(300);
    QCOMPARE(h->count("TrapStalled"), 1);

    // Nothing is designated any more: plugged back, it can be selected again.
    QVERIFY(linktest::setPlugged(SerialA, true));
    h->selectDevice(6, SerialA.toInt());
    std::optional<WorkerHarness::Ack> a = h->waitFor("DeviceSelected", 6);
    QVERIFY(a && a->ok);
}

void TestCommsWorker::trapWatchHeldUpIsNoStall()
{
    QVERIFY(openLineCards(2, SerialA));
    h->trap(3, SerialA.toInt());
    h->write(4, linktest::beaconCommand());
    QVERIFY(h->waitFor("RxData", 4));
    h->cleanSlate(5);
    QVERIFY(h->waitFor("DeviceClosed", 5));
    QTest::qWait(300);
    QCOMPARE(h->count("TrapStalled"), 0);

    // The worker is held up for 400 ms (a loaded machine) while the held controller's
    // frames happen to be lost, and they come again as the worker wakes: its watch fired
    // late over a silence nobody watched, so that is no stall.
    vc620sim::World::instance().dropNextBusFrame(SerialA, 1000);
    QTest::qWait(30); // the frame on the wire arrives and is drained
    h->request([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        vc620sim::World::instance().stopDroppingBusFrames(SerialA);
    });
    QTest::qWait(1200);
    QCOMPARE(h->count("TrapStalled"), 0);

    // Held up again over a silence that goes on: reported once, an interval later.
    QVERIFY(linktest::setCardsAnswering(SerialA, false));
    h->stall(400);
    QVERIFY(h->waitFor("TrapStalled", 0, 3000));
    QTest::qWait(400);
    QCOMPARE(h->count("TrapStalled"), 1);
}

void TestCommsWorker::silenceWatchLetsALateSilencePassOnce()
{
    SilenceWatch watch;
    QVERIFY(!watch.late(100)); // never armed
    watch.armed();
    QElapsedTimer sinceArmed;
    sinceArmed.start();
    QVERIFY(!watch.late(100));
    std::this_thread::sleep_for(std::chrono::milliseconds(160));
    const int e = int(sinceArmed.elapsed());
    QVERIFY(watch.late(e - 70));  // 70 ms past due: late
    QVERIFY(!watch.late(e - 30)); // 30 ms past due: on time still

    // Once per silence: a program held up over and over still hears of the silence.
    QVERIFY(!watch.letPass(false));
    QVERIFY(watch.letPass(true));
    QVERIFY(!watch.letPass(true));
    QVERIFY(!watch.letPass(true));
    watch.heard();
    QVERIFY(watch.letPass(true));
}

void TestCommsWorker::unplugWhileStreaming()
{
    DeviceChangeFilter filter;
    QSignalSpy changes(&filter, &DeviceChangeFilter::deviceNodesChanged);
    linktest::setDeviceChangeCallback(&DeviceChangeFilter::raiseDeviceChange);

    QVERIFY(openLineCards(1, SerialA));
    h->write(3, linktest::beaconCommand());
    QVERIFY(h->waitFor("RxData", 3));
    QVERIFY(linktest::setPlugged(SerialA, false));
    QVERIFY(h->waitFor("IOError", 3, 3000));
    QTRY_VERIFY(filter.isChanged());
    QVERIFY(changes.count() >= 1);
    h->write(4, linktest::sleepCommand());
    std::optional<WorkerHarness::Ack> tx = h->waitFor("TxData", 4);
    QVERIFY(tx && !tx->ok);
    QCOMPARE(h->worker->probeOpenDevice(), -1);

    h->cleanSlate(5);
    QVERIFY(h->waitFor("DeviceClosed", 5));
    h->selectDevice(6, 0);
    std::optional<WorkerHarness::Ack> next = h->waitFor("DeviceSelected", 6);
    QVERIFY(next && next->ok);
    QCOMPARE(h->worker->probeOpenDevice(), 620102);
}

#ifdef Q_OS_LINUX
// Threads of this process that carry the worker thread's name: the thread itself and
// the event waiters it started, which inherit its name (Linux only). Other threads of
// the process come and go on their own and are not counted.
static int workerThreadCount()
{
    int n = 0;
    const QDir tasks(QStringLiteral("/proc/self/task"));
    for (const QString &task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(tasks.filePath(task + QStringLiteral("/comm")));
        if (comm.open(QIODevice::ReadOnly) && comm.readAll().trimmed() == "WorkerThread")
            ++n;
    }
    return n;
}
#endif

void TestCommsWorker::shutDownReleasesEverything()
{
    // Worker thread busy with reception on one controller and a trap on the other.
    QVERIFY(openLineCards(2, SerialA));
    h->trap(1, SerialA.toInt());
    const FT_HANDLE held = h->lastOpenedHandle();
    h->write(4, linktest::beaconCommand());
    QVERIFY(h->waitFor("RxData", 4));
    h->cleanSlate(5);
    QVERIFY(h->waitFor("DeviceClosed", 5));
    h->selectDevice(6, SerialB.toInt());
    QVERIFY(h->waitFor("DeviceSelected", 6));
    h->selectGps(7);
    QVERIFY(h->waitFor("RxData", 7, 3000));
    const FT_HANDLE open = h->lastOpenedHandle();
    QVERIFY(held && open && held != open);
#ifdef Q_OS_LINUX
    // The thread and a waiter for each of the two events (reception and trap).
    QCOMPARE(workerThreadCount(), 3);
#endif

    // The worker goes in its own thread; the thread and every waiter end with it.
    const QPointer<CommsWorker> worker(h->worker);
    h->thread.shutDown(h->worker);
    h->worker = nullptr;
    QVERIFY(worker.isNull());
    QVERIFY(h->thread.isFinished());
#ifdef Q_OS_LINUX
    QTRY_COMPARE_WITH_TIMEOUT(workerThreadCount(), 0, 2000);
#endif
    QSet<FT_HANDLE> closed;
    for (const Rec::Call &c : h->recorder.calls(Rec::Close))
        closed.insert(reinterpret_cast<FT_HANDLE>(c.args[0]));
    QVERIFY(closed.contains(held));
    QVERIFY(closed.contains(open));
}

QTEST_MAIN(TestCommsWorker)
#include "tst_commsworker.moc"
