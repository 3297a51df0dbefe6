// The open driver's call table (libftdi1) on the USB-level virtual controllers linked
// into this test: what the link layer relies on from a D2XX driver.

#include "commandframe.h"
#include "framesplitter.h"
#include "ftd2xxraw.h"
#include "libftdidriver.h"
#include "rawpacketgetter.h"
#include "usbstandin.h"
#include "vc620world.h"

#include <QElapsedTimer>
#include <QThread>
#include <QtTest>

#include <cstring>

using vc620sim::World;

namespace {

// The receive event as the driver expects it: a mutex, a condition variable and the flag iVar. The
// tests poll the flag through take() and never wait on the condition variable, yet it must be
// initialised because the driver signals it.
struct Event
{
    EVENT_HANDLE e;
    Event()
    {
        pthread_cond_init(&e.eCondVar, nullptr);
        pthread_mutex_init(&e.eMutex, nullptr);
        e.iVar = 0;
    }
    ~Event()
    {
        pthread_cond_destroy(&e.eCondVar);
        pthread_mutex_destroy(&e.eMutex);
    }
    // Reads and clears the flag under one lock, so a signal that comes in between cannot be lost.
    // Non-zero means signalled since the last call; a second call straight after gives 0.
    int take()
    {
        pthread_mutex_lock(&e.eMutex);
        const int v = e.iVar;
        e.iVar = 0;
        pthread_mutex_unlock(&e.eMutex);
        return v;
    }
};

} // namespace

// QtTest runs init() and cleanup() around each test function and each data row. A failed QVERIFY
// or QCOMPARE returns from the test at once, so a handle kept in the member is still closed by
// cleanup().
class TestLibftdiDriver : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void listsControllersWithTheirSerialsAndOpenFlag();
    void linkLayerReadsCardReplies();
    void eventSignalledWhenBytesArrive();
    void readWaitsUpToItsTimeOutAndPurgeEmptiesTheQueue();
    void queueIsCurrentThoughTheReaderWasHeldUp();
    void unpluggedDeviceFailsAsIoError_data();
    void unpluggedDeviceFailsAsIoError();
    void driverChoice_data();
    void driverChoice();

private:
    // Opens the controller at index 0 configured for the line card bus (route 0, RTS
    // on), so that written bytes come back as the bus's echo.
    FT_HANDLE openEchoing();
    const D2xxApi &api = LibftdiDriver::api();
    // Null means there is nothing for cleanup() to close. A test that closes the handle itself has
    // to set this back to null.
    FT_HANDLE handle = nullptr;
    // Outlive every handle they are armed on (cleanup closes it).
    Event first, second;
};

void TestLibftdiDriver::init()
{
    World::instance().loadDefault();
    // Set again for each row, because driverChoice() overwrites the variable with its own values.
    qputenv("VK620_DRIVER", "libftdi");
}

void TestLibftdiDriver::cleanup()
{
    if (handle)
        api.Close(handle);
    handle = nullptr;
}

FT_HANDLE TestLibftdiDriver::openEchoing()
{
    DWORD n = 0;
    // The list is built first because Open(0) takes its index from it.
    if (api.CreateDeviceInfoList(&n) != FT_OK || n == 0)
        return nullptr;
    FT_HANDLE h = nullptr;
    if (api.Open(0, &h) != FT_OK)
        return nullptr;
    if (api.SetBaudRate(h, 9600) != FT_OK ||
        api.SetDataCharacteristics(h, FT_BITS_8, FT_STOP_BITS_2, FT_PARITY_NONE) != FT_OK ||
        api.SetLatencyTimer(h, 2) != FT_OK || api.SetBitMode(h, 0x32, 0x20) != FT_OK ||
        api.SetBitMode(h, 0x30, 0x20) != FT_OK || api.SetRts(h) != FT_OK) {
        api.Close(h);
        return nullptr;
    }
    return h;
}

void TestLibftdiDriver::listsControllersWithTheirSerialsAndOpenFlag()
{
    QVERIFY(LibftdiDriver::available());
    DWORD version = 0;
    QCOMPARE(api.GetLibraryVersion(&version), FT_OK);
    // The major version starts at bit 16, so this asks for major version 1 or later.
    QVERIFY(version >= 0x010000);
    DWORD n = 0;
    QCOMPARE(api.CreateDeviceInfoList(&n), FT_OK);
    QCOMPARE(int(n), 2);
    FT_DEVICE_LIST_INFO_NODE nodes[2];
    // Filled with a pattern so that a field the driver leaves unwritten shows up as 0xAA bytes and
    // cannot pass for a zero flag.
    std::memset(nodes, 0xAA, sizeof nodes);
    QCOMPARE(api.GetDeviceInfoList(nodes, &n), FT_OK);
    QStringList serials;
    for (const FT_DEVICE_LIST_INFO_NODE &node : nodes) {
        QCOMPARE(node.Flags, ULONG(0));
        QCOMPARE(node.Type, ULONG(FT_DEVICE_X_SERIES));
        // USB vendor 0x0403 in the upper half, product 0x6015 in the lower.
        QCOMPARE(node.ID, ULONG(0x04036015));
        QCOMPARE(QByteArray(node.Description), QByteArray("VC620"));
        serials << QString::fromLatin1(node.SerialNumber);
    }
    QCOMPARE(serials, World::instance().serials());

    // Open here, then held by someone else (the world's own D2XX side): both flagged.
    QCOMPARE(api.Open(0, &handle), FT_OK);
    FT_HANDLE other = nullptr;
    QCOMPARE(World::instance().createDeviceInfoList(&n), FT_OK);
    QCOMPARE(World::instance().open(1, &other), FT_OK);
    // Built again after both opens, so that the flags read next reflect them.
    QCOMPARE(api.CreateDeviceInfoList(&n), FT_OK);
    QCOMPARE(api.GetDeviceInfoList(nodes, &n), FT_OK);
    QCOMPARE(nodes[0].Flags, ULONG(FT_FLAGS_OPENED));
    QCOMPARE(nodes[1].Flags, ULONG(FT_FLAGS_OPENED));
    FT_HANDLE again = nullptr;
    // A controller that is listed but held, here or elsewhere, gives a different error from index
    // 2, which lies past the end of the two-entry list.
    QCOMPARE(api.Open(0, &again), FT_DEVICE_NOT_OPENED);
    QCOMPARE(api.Open(1, &again), FT_DEVICE_NOT_OPENED);
    QCOMPARE(api.Open(2, &again), FT_DEVICE_NOT_FOUND);
    // Not kept in the member, so cleanup() would not close it.
    World::instance().close(other);
}

void TestLibftdiDriver::linkLayerReadsCardReplies()
{
    ftd2xxRaw raw(&api);
    QVERIFY(raw.enumerateDevices());
    QCOMPARE(raw.deviceCount(), 2);
    QVERIFY(raw.isController(0, QStringLiteral("VC620")));
    QVERIFY(raw.openDevice(0));
    QCOMPARE(int(raw.cbusMask()), 0x33); // fresh: starts from route 3
    QVERIFY(raw.configureForLineCards());
    // The route walk put the chip in CBUS bit-bang mode before the UART was set up.
    vc620sim::ChipState chip;
    QVERIFY(World::instance().chipState(World::instance().serials().at(0), chip));
    QCOMPARE(int(chip.baud), 9600);
    QCOMPARE(int(chip.stopBits), int(FT_STOP_BITS_2));
    QVERIFY(raw.selectLineCardRoute());
    QVERIFY(raw.wakePulse());

    QByteArray frame = newCommandFrame();
    setOpcode(frame, 4);
    QVERIFY(raw.writeFrame(sealFrame(frame)));
    QByteArray bytes;
    QElapsedTimer t;
    t.start();
    // Runs the full 300 ms instead of stopping at the first bytes, since replies from two slots
    // are expected. The splitter gets the bytes only after the loop.
    while (t.elapsed() < 300) {
        QVERIFY(raw.read(bytes));
        QThread::msleep(10);
    }
    FrameSplitter splitter;
    RawPacketGetter getter;
    QVERIFY2(splitter.appendBytes(bytes), bytes.left(80).toHex(' ').constData());
    int good = 0;
    while (splitter.hasFrame()) {
        // The getter is asked after each frame, and a frame need not complete a packet.
        getter.addFrame(splitter.nextFrame());
        for (const RawPacket &p : getter.getAllCompletePackets()) {
            QVERIFY(p.isGood());
            ++good;
        }
    }
    QVERIFY(good >= 2);
    QCOMPARE(getter.slotCount(), 2);
    QVERIFY(raw.probeOpenDevice() > 0);
    World::instance().setPlugged(World::instance().serials().at(0), false);
    // The device is still open here; the probe has to notice that it is gone.
    QCOMPARE(raw.probeOpenDevice(), -1);
}

void TestLibftdiDriver::eventSignalledWhenBytesArrive()
{
    handle = openEchoing();
    QVERIFY(handle);
    // The events live as long as the test object, so an old flag is cleared before arming.
    first.take();
    second.take();
    QCOMPARE(api.SetEventNotification(handle, FT_EVENT_RXCHAR, &first.e), FT_OK);
    // Ten latency periods of 2 ms. The chip answers each of them with status bytes alone, and
    // those must not count as received data.
    QThread::msleep(20);
    QCOMPARE(first.take(), 0); // nothing received, nothing signalled
    unsigned char bytes[3] = {1, 2, 3};
    DWORD done = 0;
    QCOMPARE(api.Write(handle, bytes, 3, &done), FT_OK);
    QCOMPARE(int(done), 3);
    QElapsedTimer t;
    t.start();
    // A successful take() also clears the flag, so the elapsed time is what tells a signal from a
    // time-out below.
    while (!first.take() && t.elapsed() < 1000)
        QThread::msleep(1);
    QVERIFY(t.elapsed() < 1000);
    DWORD queued = 0;
    QCOMPARE(api.GetQueueStatus(handle, &queued), FT_OK);
    QVERIFY(queued > 0);

    // A replaced event is never signalled again.
    QCOMPARE(api.SetEventNotification(handle, FT_EVENT_RXCHAR, &second.e), FT_OK);
    QCOMPARE(api.Write(handle, bytes, 3, &done), FT_OK);
    t.restart();
    while (!second.take() && t.elapsed() < 1000)
        QThread::msleep(1);
    QVERIFY(t.elapsed() < 1000);
    // Checked once the second event has fired, when the new bytes have already been announced.
    QCOMPARE(first.take(), 0);
}

void TestLibftdiDriver::readWaitsUpToItsTimeOutAndPurgeEmptiesTheQueue()
{
    handle = openEchoing();
    QVERIFY(handle);
    QCOMPARE(api.SetTimeouts(handle, 300, 300), FT_OK);
    unsigned char bytes[4] = {9, 8, 7, 6};
    DWORD done = 0;
    QCOMPARE(api.Write(handle, bytes, 4, &done), FT_OK);
    // Asked for more than comes: the time-out ends the wait with what there is.
    unsigned char in[16] = {0};
    // Sixteen bytes are asked for and four are echoed. Running into the time-out is no error: the
    // call returns FT_OK and the count tells how much came.
    QCOMPARE(api.Read(handle, in, 16, &done), FT_OK);
    QCOMPARE(int(done), 4);
    QCOMPARE(QByteArray(reinterpret_cast<char *>(in), 4), QByteArray("\x09\x08\x07\x06"));

    QCOMPARE(api.Write(handle, bytes, 4, &done), FT_OK);
    // At 9600 baud and 11 bits a character, four bytes take about 4.6 ms, and the latency timer
    // adds 2 ms, so the echo is queued well within this wait.
    QThread::msleep(40);
    DWORD queued = 0;
    QCOMPARE(api.GetQueueStatus(handle, &queued), FT_OK);
    // Exactly four also shows that the read above left nothing behind.
    QCOMPARE(int(queued), 4);
    QCOMPARE(api.Purge(handle, FT_PURGE_RX | FT_PURGE_TX), FT_OK);
    QCOMPARE(api.GetQueueStatus(handle, &queued), FT_OK);
    QCOMPARE(int(queued), 0);
}

void TestLibftdiDriver::queueIsCurrentThoughTheReaderWasHeldUp()
{
    handle = openEchoing(); // latency 2 ms
    QVERIFY(handle);
    QThread::msleep(20);
    // The reader's next transfer starts 60 ms late (the machine held it up) while the
    // chip has bytes: a look at the queue meanwhile waits for the reader, as the vendor
    // driver's queue, which the kernel fills, would hold them.
    vc620sim::usb::holdNextBulkIn(60);
    // Longer than the 2 ms latency, so the transfer in progress ends and the reader runs into the
    // hold before anything is written.
    QThread::msleep(5);
    unsigned char bytes[3] = {4, 5, 6};
    DWORD done = 0;
    QCOMPARE(api.Write(handle, bytes, 3, &done), FT_OK);
    // About 50 of the 60 ms have passed by now. The three echoed bytes needed some 3.4 ms on the
    // line, so the chip has them while the reader is still held, and a status call that did not
    // wait would report 0.
    QThread::msleep(45);
    DWORD queued = 0;
    QCOMPARE(api.GetQueueStatus(handle, &queued), FT_OK);
    QCOMPARE(int(queued), 3);

    // A reader that keeps up with a silent chip, which answers only every 255 ms: an
    // empty queue is told without a wait (a wait for each answer would take seconds).
    unsigned char in[3];
    // Takes the three bytes out, so the queue is empty for the loop below.
    QCOMPARE(api.Read(handle, in, 3, &done), FT_OK);
    QCOMPARE(api.SetLatencyTimer(handle, 255), FT_OK);
    QElapsedTimer t;
    t.start();
    // Waiting for an answer on each turn would cost up to 20 times 255 ms, about 5.1 s, far over
    // the 1 s bound.
    for (int i = 0; i < 20; ++i) {
        QCOMPARE(api.GetQueueStatus(handle, &queued), FT_OK);
        QCOMPARE(int(queued), 0);
    }
    QVERIFY2(t.elapsed() < 1000, qPrintable(QString::number(t.elapsed())));
}

void TestLibftdiDriver::unpluggedDeviceFailsAsIoError_data()
{
    QTest::addColumn<int>("call");
    QTest::newRow("queue status") << 0;
    QTest::newRow("read") << 1;
    QTest::newRow("write") << 2;
    QTest::newRow("rts") << 3;
    QTest::newRow("probe") << 4;
    QTest::newRow("bit mode") << 5;
}

void TestLibftdiDriver::unpluggedDeviceFailsAsIoError()
{
    QFETCH(int, call);
    handle = openEchoing();
    QVERIFY(handle);
    QCOMPARE(api.SetTimeouts(handle, 200, 200), FT_OK);
    World::instance().setPlugged(World::instance().serials().at(0), false);
    QThread::msleep(50); // the reader's transfer fails within a latency period
    DWORD n = 0;
    unsigned char b[4] = {0};
    ULONG status = 0;
    // Starts as FT_OK, so a row without a matching case fails the comparison instead of passing.
    FT_STATUS st = FT_OK;
    switch (call) {
    case 0:
        st = api.GetQueueStatus(handle, &n);
        break;
    case 1:
        st = api.Read(handle, b, 4, &n);
        break;
    case 2:
        st = api.Write(handle, b, 4, &n);
        break;
    case 3:
        st = api.SetRts(handle);
        break;
    case 4:
        st = api.GetModemStatus(handle, &status);
        break;
    case 5:
        st = api.SetBitMode(handle, 0x33, 0x20);
        break;
    }
    QCOMPARE(st, FT_STATUS(FT_IO_ERROR));
    // Close must still succeed on a device that is gone. The member is then cleared so that
    // cleanup() does not close the handle twice.
    QCOMPARE(api.Close(handle), FT_OK);
    handle = nullptr;
}

void TestLibftdiDriver::driverChoice_data()
{
    QTest::addColumn<QByteArray>("environment");
    QTest::addColumn<QString>("setting");
    QTest::addColumn<QString>("library"); // the vendor's library file
    QTest::addColumn<QString>("inUse");
    // No library has this name, so loading it fails.
    const QString none = QStringLiteral("libnothere-ftd2xx.so");
    const QString vendor = QStringLiteral(VK620_SIM_DRIVER);
    QTest::newRow("vendor's first") << QByteArray() << QString() << vendor << "D2XX";
    QTest::newRow("open one without it") << QByteArray() << QString() << none << "libftdi1";
    // This library loads but has none of the driver's functions, so loading alone must not count
    // as finding a driver.
    QTest::newRow("not a driver: open one") << QByteArray() << QString() << "libm.so.6"
                                            << "libftdi1";
    QTest::newRow("setting: libftdi") << QByteArray() << "libftdi" << vendor << "libftdi1";
    // Naming d2xx rules out the fallback: no driver is in use, although the open one is available.
    QTest::newRow("setting: d2xx, missing") << QByteArray() << "d2xx" << none << QString();
    QTest::newRow("environment over setting")
        << QByteArray("d2xx") << "libftdi" << vendor << "D2XX";
    QTest::newRow("environment: libftdi")
        << QByteArray("libftdi") << QString() << vendor << "libftdi1";
    // An unknown name counts as no choice, so the open driver still steps in for the missing
    // vendor library.
    QTest::newRow("unknown name: both") << QByteArray("usb") << QString() << none << "libftdi1";
}

void TestLibftdiDriver::driverChoice()
{
    QFETCH(QByteArray, environment);
    QFETCH(QString, setting);
    QFETCH(QString, library);
    QFETCH(QString, inUse);
    // Replaces the value from init(). An empty one counts as no choice and lets the setting
    // decide.
    qputenv("VK620_DRIVER", environment);
    ftd2xxRaw::setDriverChoice(setting);
    ftd2xxRaw::setDefaultLibraryPath(library);
    QCOMPARE(ftd2xxRaw::driverInUse(), inUse);
    // The missing-driver text is empty exactly when a driver was found.
    QCOMPARE(ftd2xxRaw::missingDriver().isEmpty(), !inUse.isEmpty());
    // A layer made now drives what the notice names: the open one lists two VC620s.
    ftd2xxRaw raw;
    const bool loaded = raw.loadLibrary();
    QCOMPARE(loaded, !inUse.isEmpty());
    if (inUse == QLatin1String("libftdi1")) {
        QVERIFY(raw.enumerateDevices());
        QCOMPARE(raw.deviceCount(), 2);
    }
    // Both setters are static and outlast this layer, so the choices are put back to empty.
    ftd2xxRaw::setDriverChoice(QString());
    ftd2xxRaw::setDefaultLibraryPath(QString());
}

QTEST_GUILESS_MAIN(TestLibftdiDriver)
#include "tst_libftdidriver.moc"
