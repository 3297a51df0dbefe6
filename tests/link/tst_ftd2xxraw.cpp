// The D2XX layer against the virtual controller, with every call recorded.

#include "d2xxrecorder.h"
#include "ftd2xxraw.h"
#include "linktestworld.h"
#include "vc620simapi.h"

#include <QElapsedTimer>
#include <QTest>

#include <memory>

using Rec = D2xxRecorder;

// Drives ftd2xxRaw against the virtual controller through a recorder that stands between the two
// and notes each D2XX call with its arguments, data and time. Tests typically open controller
// 620101 with openA(), clear the recorder so that the set-up calls drop out, run one operation and
// compare the recorded calls with an expected list. Failures are injected through the same
// recorder, and gaps between calls are measured from its nanosecond stamps. A fresh world,
// recorder and driver layer are built before each test, since the simulated device keeps its
// latency and route even after it is closed.
class TestFtd2xxRaw : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void recognisesControllers();
    void freshDeviceStartsFromRoute3();
    void configuredDeviceKeepsItsRoute();
    void openWhenTheStateQueriesFail_data();
    void openWhenTheStateQueriesFail();
    void routeWalk_data();
    void routeWalk();
    void routeSelections_data();
    void routeSelections();
    void configurePort_data();
    void configurePort();
    void writeFrameTiming_data();
    void writeFrameTiming();
    void echoTail_data();
    void echoTail();
    void echoTailSplitAcrossTwoReads();
    void readMoreThanTheBufferHolds();
    void wakePulseTiming();
    void oversizedFrameRefused();
    void failedCallStopsTheOperation();
    void missingLibrary();
    void failedVersionQueryStillLoads();
    void probe();

private:
    bool openA();
    // Line card route with a short latency, cards woken and streaming beacon replies.
    bool streamA();
    QVector<int> bitModeMasks() const;

    // Declared before raw, which works through the call table in here: members are destroyed in
    // reverse order, so the table outlives its user.
    std::unique_ptr<D2xxRecorder> rec;
    std::unique_ptr<ftd2xxRaw> raw;
};

void TestFtd2xxRaw::init()
{
    QVERIFY(linktest::load(linktest::twoControllers()));
    // The recorder must exist first, because raw is handed the address of its table.
    rec = std::make_unique<D2xxRecorder>(vc620sim::simApi());
    raw = std::make_unique<ftd2xxRaw>(&rec->api());
}

void TestFtd2xxRaw::cleanup()
{
    // raw goes while the table it calls through is still there; anything it does on destruction
    // can still reach the recorder.
    raw.reset();
    rec.reset();
}

// Finds the controller by serial number, since openDevice() takes a list index and the list also
// holds a foreign device. It enumerates anew on every call, so a test can close the device and use
// this again to reopen it.
bool TestFtd2xxRaw::openA()
{
    if (!raw->enumerateDevices())
        return false;
    for (int i = 0; i < raw->deviceCount(); ++i)
        if (raw->nodeSerial(i) == linktest::SerialA.toInt())
            return raw->openDevice(i);
    return false;
}

bool TestFtd2xxRaw::streamA()
{
    // The order matters: the wake pulse reaches the cards only once the route leads to them, and
    // sleeping cards would not answer the beacon command. The chain stops at the first step that
    // fails.
    return openA() && raw->configurePort(0x00, 2) &&
           raw->walkCbusTo(ftd2xxRaw::RouteLineCards) == FT_OK && raw->wakePulse() &&
           raw->writeFrame(linktest::beaconCommand());
}

// Collects the mask argument of the SetBitMode calls recorded since the last clear(), in call
// order. In a mask the high nibble makes CBUS pins outputs and the low nibble sets their levels:
// 0x32 drives two pins, the upper one high, which is route 2.
QVector<int> TestFtd2xxRaw::bitModeMasks() const
{
    QVector<int> masks;
    for (const Rec::Call &c : rec->calls(Rec::SetBitMode)) {
        // Another bit mode yields a list that matches no expected one, so the caller's comparison
        // fails.
        if (c.args[2] != FT_BITMODE_CBUS_BITBANG)
            return {-1};
        masks.append(int(c.args[1]));
    }
    return masks;
}

void TestFtd2xxRaw::recognisesControllers()
{
    QVERIFY(raw->enumerateDevices());
    // The two controllers and one foreign device, which is listed but must not be taken for a
    // controller.
    QCOMPARE(raw->deviceCount(), 3);
    QVERIFY(raw->version() != 0);
    QStringList seen;
    for (int i = 0; i < raw->deviceCount(); ++i)
        seen << QStringLiteral("%1:%2:%3")
                    .arg(raw->nodeSerial(i))
                    .arg(raw->nodeDescription(i))
                    .arg(raw->isController(i, "VC620"));
    QCOMPARE(seen, QStringList({"620101:VC620:1", "77:OTHER:0", "620102:VC620:1"}));

    // A controller another program holds is no candidate.
    ftd2xxRaw other(&rec->api());
    QVERIFY(other.enumerateDevices());
    // Index 0 is 620101. raw then enumerates again, so that its list is made while the other
    // object holds that controller.
    QVERIFY(other.openDevice(0));
    QVERIFY(raw->enumerateDevices());
    QVERIFY(!raw->isController(0, "VC620"));
    QVERIFY(raw->isController(2, "VC620"));
    QVERIFY(!raw->isController(2, "VC621"));
    // With three devices the valid indexes are 0 to 2; one past either end must give false.
    QVERIFY(!raw->isController(3, "VC620"));
    QVERIFY(!raw->isController(-1, "VC620"));
}

void TestFtd2xxRaw::freshDeviceStartsFromRoute3()
{
    QVERIFY(openA());
    QVERIFY(raw->isDeviceOpen());
    QCOMPARE(raw->openedSerialNumber(), 620101);
    // Latency 16 ms: never configured since plugged; the pins are not read.
    QCOMPARE(rec->calls(Rec::GetLatencyTimer).size(), 1);
    QCOMPARE(rec->calls(Rec::GetBitMode).size(), 0);
    // Both pins are driven high at once: 0x30 for the outputs plus 3 for the levels gives 0x33, a
    // defined point from which later walks start.
    QCOMPARE(bitModeMasks(), QVector<int>({0x33}));
    QCOMPARE(raw->currentRoute(), 3);
}

// Configuring changes the latency from 16 ms, and that setting survives closing. On reopening it
// tells openDevice() that the pins already carry a route, which is then read back and kept instead
// of being reset to route 3.
void TestFtd2xxRaw::configuredDeviceKeepsItsRoute()
{
    QVERIFY(openA());
    QVERIFY(raw->configureForLineCards());
    QCOMPARE(raw->walkCbusTo(ftd2xxRaw::RouteLineCards), FT_STATUS(FT_OK));
    raw->closeDevice();
    QVERIFY(!raw->isDeviceOpen());
    QCOMPARE(int(raw->cbusMask()), 0);
    rec->clear();

    QVERIFY(openA());
    QCOMPARE(rec->calls(Rec::GetBitMode).size(), 1);
    // The route read back is written once more: 0x30 plus route 0. A reset would show up here as
    // 0x33.
    QCOMPARE(bitModeMasks(), QVector<int>({0x30}));
    QCOMPARE(raw->currentRoute(), 0);
}

// The latency is asked first, and only a controller configured before gets as far as the pin
// query. The second row therefore needs a configured device to reach the call that fails.
void TestFtd2xxRaw::openWhenTheStateQueriesFail_data()
{
    QTest::addColumn<bool>("configuredBefore");
    QTest::addColumn<int>("failing");
    QTest::newRow("latency query fails") << false << int(Rec::GetLatencyTimer);
    QTest::newRow("pin query fails") << true << int(Rec::GetBitMode);
}

// The device is open, but its CBUS state is unknown: the pins are left as they are.
void TestFtd2xxRaw::openWhenTheStateQueriesFail()
{
    QFETCH(bool, configuredBefore);
    QFETCH(int, failing);
    if (configuredBefore) {
        QVERIFY(openA());
        QVERIFY(raw->configureForLineCards());
        raw->closeDevice();
    }
    rec->clear();
    rec->failNext(Rec::CallId(failing), FT_IO_ERROR);
    QVERIFY(openA());
    QVERIFY(raw->isDeviceOpen());
    QCOMPARE(raw->openedSerialNumber(), 620101);
    QCOMPARE(rec->calls(Rec::CallId(failing)).size(), 1);
    QCOMPARE(rec->calls(Rec::GetBitMode).size(), configuredBefore ? 1 : 0);
    QCOMPARE(rec->calls(Rec::SetBitMode).size(), 0);
    // A driven route has at least 0x30 in its mask, so 0 cannot be mistaken for route 0; it means
    // that no state is known.
    QCOMPARE(int(raw->cbusMask()), 0);
}

// The walk follows the fixed order 0, 2, 3, 1 in either direction and changes one pin per step.
// Routes 0 and 1 differ in one pin only, yet going from 1 to 0 takes the long way: 0x33, 0x32,
// 0x30. Asking for the current route still writes its mask once.
void TestFtd2xxRaw::routeWalk_data()
{
    QTest::addColumn<int>("from");
    QTest::addColumn<int>("to");
    QTest::addColumn<QVector<int>>("masks");
    QTest::newRow("1 to 0") << 1 << 0 << QVector<int>{0x33, 0x32, 0x30};
    QTest::newRow("0 to 1") << 0 << 1 << QVector<int>{0x32, 0x33, 0x31};
    QTest::newRow("0 to 2") << 0 << 2 << QVector<int>{0x32};
    QTest::newRow("2 to 1") << 2 << 1 << QVector<int>{0x33, 0x31};
    QTest::newRow("3 to 0") << 3 << 0 << QVector<int>{0x32, 0x30};
    QTest::newRow("current again") << 1 << 1 << QVector<int>{0x31};
}

void TestFtd2xxRaw::routeWalk()
{
    QFETCH(int, from);
    QFETCH(int, to);
    QFETCH(QVector<int>, masks);
    QVERIFY(openA());
    // A fresh controller stands on route 3; this walk brings it to the row's starting point and is
    // then cleared from the record.
    QCOMPARE(raw->walkCbusTo(from), FT_STATUS(FT_OK));
    rec->clear();
    QCOMPARE(raw->walkCbusTo(to), FT_STATUS(FT_OK));
    QCOMPARE(bitModeMasks(), masks);
    QCOMPARE(int(raw->cbusMask()), 0x30 | to);
    // One pin at a time, each given 10 ms before the next moves.
    const QVector<Rec::Call> steps = rec->calls(Rec::SetBitMode);
    // Rows with a single step have no gap to measure and pass through here unchecked.
    for (int i = 1; i < steps.size(); ++i)
        QVERIFY2(steps[i].ns - steps[i - 1].ns >= 10000000,
                 qPrintable(QString::number(steps[i].ns - steps[i - 1].ns)));
}

// On the way to GPS, transmit enable (RTS) goes on only after the route has left the line cards,
// and off once route 1 is reached. Coming from route 0 it is set after the masks 0x32 and 0x33;
// from the parked route 2 it can be set at once. On the way to the line cards it is switched off
// before the first step. Parking, or choosing GPS again, touches the pins alone.
void TestFtd2xxRaw::routeSelections_data()
{
    QTest::addColumn<int>("from");
    QTest::addColumn<QString>("select");
    QTest::addColumn<QStringList>("calls");
    QTest::addColumn<QVector<int>>("masks");
    QTest::newRow("GPS from line cards")
        << 0 << "gps" << QStringList{"SetBitMode",  "SetBitMode", "SetRts", "Purge",
                                     "SetBreakOff", "SetBitMode", "ClrRts"}
        << QVector<int>{0x32, 0x33, 0x31};
    QTest::newRow("GPS from parked")
        << 2 << "gps"
        << QStringList{"SetRts", "Purge", "SetBreakOff", "SetBitMode", "SetBitMode", "ClrRts"}
        << QVector<int>{0x33, 0x31};
    QTest::newRow("GPS again") << 1 << "gps" << QStringList{"SetBitMode"} << QVector<int>{0x31};
    QTest::newRow("line cards from GPS")
        << 1 << "cards"
        << QStringList{"ClrRts", "Purge", "SetBreakOff", "SetBitMode", "SetBitMode", "SetBitMode"}
        << QVector<int>{0x33, 0x32, 0x30};
    QTest::newRow("park from line cards")
        << 0 << "park" << QStringList{"SetBitMode"} << QVector<int>{0x32};
}

void TestFtd2xxRaw::routeSelections()
{
    QFETCH(int, from);
    QFETCH(QString, select);
    QFETCH(QStringList, calls);
    QFETCH(QVector<int>, masks);
    QVERIFY(openA());
    QCOMPARE(raw->walkCbusTo(from), FT_STATUS(FT_OK));
    rec->clear();
    if (select == "gps")
        QVERIFY(raw->selectGpsRoute());
    else if (select == "cards")
        QVERIFY(raw->selectLineCardRoute());
    else
        QVERIFY(raw->parkRoute());
    QStringList names;
    for (const Rec::Call &c : rec->calls())
        names << Rec::name(c.id);
    // Names are compared before masks: the list shows where the pin steps fall among the RTS,
    // purge and break calls, which the masks alone cannot.
    QCOMPARE(names, calls);
    QCOMPARE(bitModeMasks(), masks);
    for (const Rec::Call &c : rec->calls(Rec::Purge))
        QCOMPARE(c.args[1], quint64(FT_PURGE_RX | FT_PURGE_TX));
}

// The event character makes the chip pass on what it has received without waiting for the latency
// timer. It is therefore the byte that ends a unit of data: line feed for a GPS sentence, zero for
// a bus frame.
void TestFtd2xxRaw::configurePort_data()
{
    QTest::addColumn<bool>("gps");
    QTest::addColumn<int>("eventChar");
    QTest::newRow("GPS: line feed") << true << 10;
    QTest::newRow("line cards: frame delimiter") << false << 0;
}

void TestFtd2xxRaw::configurePort()
{
    QFETCH(bool, gps);
    QFETCH(int, eventChar);
    QVERIFY(openA());
    rec->clear();
    QVERIFY(gps ? raw->configureForGps() : raw->configureForLineCards());
    QStringList names;
    for (const Rec::Call &c : rec->calls())
        names << Rec::name(c.id);
    QCOMPARE(names,
             QStringList({"SetLatencyTimer", "SetBaudRate", "SetDataCharacteristics", "SetBreakOff",
                          "ClrRts", "SetFlowControl", "SetChars", "Purge", "SetTimeouts"}));
    // The indexes below follow the name list just compared, from c[0] for SetLatencyTimer to c[8]
    // for SetTimeouts. In each call args[0] is the device handle, so the parameters start at
    // args[1].
    const QVector<Rec::Call> c = rec->calls();
    QCOMPARE(c[0].args[1], quint64(80));
    QCOMPARE(c[1].args[1], quint64(9600));
    QCOMPARE(c[2].args[1], quint64(FT_BITS_8));
    QCOMPARE(c[2].args[2], quint64(FT_STOP_BITS_2));
    QCOMPARE(c[2].args[3], quint64(FT_PARITY_NONE));
    QCOMPARE(c[5].args[1], quint64(FT_FLOW_NONE));
    QCOMPARE(c[5].args[2], quint64(0x11));
    QCOMPARE(c[5].args[3], quint64(0x13));
    QCOMPARE(c[6].args[1], quint64(eventChar));
    // The event character is enabled, while error character replacement, args[4], is off: a
    // replacement byte would be indistinguishable from received data.
    QCOMPARE(c[6].args[2], quint64(1));
    QCOMPARE(c[6].args[4], quint64(0));
    QCOMPARE(c[8].args[1], quint64(0));
    QCOMPARE(c[8].args[2], quint64(0));
}

// The waits must outlast the frame on the wire. With 8 data bits, 2 stop bits and a start bit, a
// byte takes 11 bits at 9600 baud: 10 bytes need about 11.5 ms, below the 14 ms expected, and 2
// bytes about 2.3 ms, below 5 ms.
void TestFtd2xxRaw::writeFrameTiming_data()
{
    QTest::addColumn<int>("size");
    QTest::addColumn<int>("waitMs");
    QTest::newRow("10 bytes") << 10 << 14;
    QTest::newRow("8 bytes") << 8 << 12;
    QTest::newRow("2 bytes") << 2 << 5;
}

void TestFtd2xxRaw::writeFrameTiming()
{
    QFETCH(int, size);
    QFETCH(int, waitMs);
    QVERIFY(openA());
    QVERIFY(raw->configureForLineCards());
    QCOMPARE(raw->walkCbusTo(ftd2xxRaw::RouteLineCards), FT_STATUS(FT_OK));
    rec->clear();
    QByteArray frame(size, '\x11');
    QVERIFY(raw->writeFrame(frame));

    QVector<Rec::Call> calls = rec->calls();
    QStringList names;
    for (const Rec::Call &c : calls)
        names << Rec::name(c.id);
    QStringList expected = {"SetRts",      "SetBreakOn", "Purge",  "ClrRts",     "SetRts",
                            "SetBreakOff", "Write",      "ClrRts", "SetTimeouts"};
    // writeFrame() reads back its own echo except for the last two bytes, which are left for
    // read() to strip. A two-byte frame has nothing else to read back, so no Read is made.
    if (size > 2)
        expected << "Read";
    expected << "SetTimeouts";
    QCOMPARE(names, expected);
    QCOMPARE(calls[2].args[1], quint64(FT_PURGE_RX | FT_PURGE_TX));
    QCOMPARE(calls[6].data, frame);
    // The echo is read with a 10 ms timeout, so missing bytes cannot block the write for long; the
    // last call sets the timeout back to 0.
    QCOMPARE(calls[8].args[1], quint64(10));
    if (size > 2)
        QCOMPARE(calls[9].args[2], quint64(size - 2));
    QCOMPARE(calls.last().args[1], quint64(0));
    // The break lasts 2.1 ms; transmit enable stays on for the whole transmission.
    QVERIFY(calls[3].ns - calls[2].ns >= 2100000);
    // From the Write to the ClrRts after it. Dropping transmit enable sooner would cut off the end
    // of the frame.
    const qint64 held = calls[7].ns - calls[6].ns;
    // The upper bound only catches a wait of the wrong order; a busy machine oversleeps.
    QVERIFY2(held >= qint64(waitMs) * 1000000 && held < qint64(waitMs + 250) * 1000000,
             qPrintable(QString::number(held)));
}

// The last two echo bytes are removed by read() only if they arrive soon after the write and both
// match. In the row that does not match, the first byte is turned into 0x24 and the second, 0x1c,
// is still right, yet both are kept. The two-byte frame is all tail, so read() must strip the
// whole of it.
void TestFtd2xxRaw::echoTail_data()
{
    QTest::addColumn<QByteArray>("frame");
    QTest::addColumn<int>("delayMs");
    QTest::addColumn<bool>("spoilFirst");
    QTest::addColumn<QByteArray>("expected");
    const QByteArray info = linktest::infoCommand();
    QTest::newRow("in time: stripped") << info << 0 << false << QByteArray();
    QTest::newRow("after 100 ms: kept") << info << 150 << false << info.right(2);
    QTest::newRow("not matching: kept") << info << 0 << true << QByteArray("\x24\x1c", 2);
    QTest::newRow("two-byte frame: all in read")
        << QByteArray("\x55\x66", 2) << 0 << false << QByteArray();
}

void TestFtd2xxRaw::echoTail()
{
    QFETCH(QByteArray, frame);
    QFETCH(int, delayMs);
    QFETCH(bool, spoilFirst);
    QFETCH(QByteArray, expected);
    QVERIFY(openA());
    // Short latency so that the echo's last bytes come over quickly; without the wake
    // pulse the cards stay silent and only the echo comes back.
    QVERIFY(raw->configurePort(0x00, 2));
    QCOMPARE(raw->walkCbusTo(ftd2xxRaw::RouteLineCards), FT_STATUS(FT_OK));
    if (spoilFirst)
        rec->setReadFilter([](unsigned char *b, DWORD n) {
            if (n > 0)
                b[0] = 0x24;
        });
    // A read meant to come within 100 ms of the write can miss that window on a busy
    // machine; such an attempt proves nothing, so the frame is sent again.
    for (int attempt = 0;; ++attempt) {
        QVERIFY(raw->writeFrame(frame));
        QElapsedTimer clock;
        clock.start();
        // Waits until both echo bytes are in the driver. Asking for the queue count takes nothing
        // out, so the read below finds them together.
        QTRY_VERIFY_WITH_TIMEOUT(raw->rxQueueCount() >= 2, 1000);
        QTest::qWait(delayMs);
        QByteArray out;
        QVERIFY(raw->read(out));
        // Applies only to rows that need the window; the delayed row is meant to miss it. Five
        // late attempts are repeated and a sixth fails the test.
        if (delayMs == 0 && clock.elapsed() >= 100) {
            QVERIFY2(attempt < 5, "never read within 100 ms of the write");
            continue;
        }
        QCOMPARE(out.toHex(), expected.toHex());
        break;
    }
}

// Only the first of the two echo bytes had come when the driver was read: the second
// is still stripped from the next read, and what follows it is kept whatever it is.
void TestFtd2xxRaw::echoTailSplitAcrossTwoReads()
{
    const QByteArray frame = linktest::beaconCommand();
    QVERIFY(openA());
    QVERIFY(raw->configurePort(0x00, 2));
    QCOMPARE(raw->walkCbusTo(ftd2xxRaw::RouteLineCards), FT_STATUS(FT_OK));
    // Here the cards must answer, since the test needs reply bytes directly behind the echo.
    QVERIFY(raw->wakePulse());
    for (int attempt = 0;; ++attempt) {
        QVERIFY(raw->writeFrame(frame));
        QElapsedTimer clock;
        clock.start();
        // The echo's two bytes and the start of the replies.
        QTRY_VERIFY_WITH_TIMEOUT(raw->rxQueueCount() >= 4, 1000);
        // The first driver read returns one byte, the first half of the echo tail, which forces
        // read() to go back for the rest.
        rec->capNextRead(1);
        // The byte after the echo made a frame delimiter, the byte the split tail's
        // empty high half would match.
        int reads = 0;
        // In the second read b[0] is the other echo byte and b[1] the first reply byte. Once b[0]
        // is stripped, the 0x00 put into b[1] must come out first; code that still compared two
        // bytes would swallow it.
        rec->setReadFilter([&reads](unsigned char *b, DWORD n) {
            if (++reads == 2 && n > 1)
                b[1] = 0x00;
        });
        const int readsBefore = rec->calls(Rec::Read).size();
        QByteArray out;
        QVERIFY(raw->read(out));
        // The filter refers to the counter of this pass, so it is taken off before the next pass
        // begins.
        rec->setReadFilter({});
        if (clock.elapsed() >= 100) {
            QVERIFY2(attempt < 5, "never read within 100 ms of the write");
            continue;
        }
        const QVector<Rec::Call> calls = rec->calls(Rec::Read).mid(readsBefore);
        // Shows that the split really took place; with a single read the check below would prove
        // nothing.
        QVERIFY(calls.size() >= 2);
        QVERIFY(!out.isEmpty());
        QCOMPARE(int(uchar(out.at(0))), 0x00);
        break;
    }
}

// More bytes wait than the read buffer holds: read in chunks of at most 512, nothing
// lost.
void TestFtd2xxRaw::readMoreThanTheBufferHolds()
{
    QVERIFY(streamA());
    // Nothing is read meanwhile, so the replies pile up. More than 700 bytes cannot fit one
    // 512-byte read: 701 would need 512 and then 189.
    QTRY_VERIFY_WITH_TIMEOUT(raw->rxQueueCount() > 700, 5000);
    const int waiting = raw->rxQueueCount();
    rec->clear();
    QByteArray out;
    QVERIFY(raw->read(out));
    const QVector<Rec::Call> reads = rec->calls(Rec::Read);
    QVERIFY(reads.size() >= 2);
    for (const Rec::Call &c : reads)
        QVERIFY2(c.args[2] <= quint64(ftd2xxRaw::RxBufferSize),
                 qPrintable(QString::number(c.args[2])));
    // At least, not exactly: the cards go on streaming, and what arrives during the read may be
    // returned too.
    QVERIFY2(out.size() >= waiting,
             qPrintable(QStringLiteral("%1 of %2").arg(out.size()).arg(waiting)));
}

// Transmit enable on for 2.1 ms, then 5 ms before anything else is done.
void TestFtd2xxRaw::wakePulseTiming()
{
    QVERIFY(openA());
    QVERIFY(raw->configureForLineCards());
    QCOMPARE(raw->walkCbusTo(ftd2xxRaw::RouteLineCards), FT_STATUS(FT_OK));
    rec->clear();
    QVERIFY(raw->wakePulse());
    // Called only for its GetQueueStatus, whose time stamp marks the moment wakePulse() has
    // returned.
    raw->rxQueueCount();
    const QVector<Rec::Call> calls = rec->calls();
    QStringList names;
    for (const Rec::Call &c : calls)
        names << Rec::name(c.id);
    QCOMPARE(names, QStringList({"SetRts", "Purge", "SetBreakOff", "ClrRts", "GetQueueStatus"}));
    QCOMPARE(calls[1].args[1], quint64(FT_PURGE_RX | FT_PURGE_TX));
    // Measured from the SetBreakOff, the last call before the wait, to the ClrRts that ends the
    // pulse.
    const qint64 on = calls[3].ns - calls[2].ns;
    const qint64 after = calls[4].ns - calls[3].ns;
    // The upper bounds only catch a wait of the wrong order; a busy machine oversleeps.
    QVERIFY2(on >= 2100000 && on < 250000000, qPrintable(QString::number(on)));
    QVERIFY2(after >= 5000000 && after < 250000000, qPrintable(QString::number(after)));
    // The right calls alone do not prove the effect; the simulated cards must also have woken.
    QVERIFY(linktest::cardsAwake(linktest::SerialA));
}

// The length is checked before the driver is touched, so a refused frame leaves the line, the
// queues and transmit enable as they were. One byte over the limit is the shortest frame that is
// too long; an empty frame is refused as well.
void TestFtd2xxRaw::oversizedFrameRefused()
{
    QVERIFY(openA());
    QVERIFY(raw->configureForLineCards());
    rec->clear();
    QVERIFY(!raw->writeFrame(QByteArray(ftd2xxRaw::MaxFrameSize + 1, '\x11')));
    QVERIFY(!raw->writeFrame(QByteArray()));
    QVERIFY(rec->calls().isEmpty());
}

void TestFtd2xxRaw::failedCallStopsTheOperation()
{
    QVERIFY(openA());
    rec->clear();
    // The baud rate is the second call of the configuration, so the third, SetDataCharacteristics,
    // must not be reached.
    rec->failNext(Rec::SetBaudRate, FT_IO_ERROR);
    QVERIFY(!raw->configureForLineCards());
    QCOMPARE(raw->status(), FT_STATUS(FT_IO_ERROR));
    QCOMPARE(rec->calls(Rec::SetDataCharacteristics).size(), 0);

    // A route step that fails ends the walk there.
    rec->clear();
    rec->failNext(Rec::SetBitMode, FT_IO_ERROR);
    QCOMPARE(raw->walkCbusTo(1), FT_STATUS(FT_IO_ERROR));
    QCOMPARE(rec->calls(Rec::SetBitMode).size(), 1);

    // A failing read reports failure; a failing queue query too.
    rec->failNext(Rec::GetQueueStatus, FT_IO_ERROR);
    QByteArray out;
    QVERIFY(!raw->read(out));
    // The injected failure is used up by one call, so this query works again: 0 means nothing
    // waiting, while the -1 below means the query failed.
    QCOMPARE(raw->rxQueueCount(), 0);
    rec->failNext(Rec::GetQueueStatus, FT_IO_ERROR);
    QCOMPARE(raw->rxQueueCount(), -1);

    // The echo read-back failing fails the write.
    QVERIFY(raw->configureForLineCards());
    QCOMPARE(raw->walkCbusTo(0), FT_STATUS(FT_OK));
    rec->failNext(Rec::Read, FT_IO_ERROR);
    QVERIFY(!raw->writeFrame(linktest::infoCommand()));
}

// Built without a call table, this object has to load a library from its path. When that fails,
// each operation reports failure through its normal return value, and the probe gives the same -1
// as with no device open.
void TestFtd2xxRaw::missingLibrary()
{
    ftd2xxRaw none;
    none.setLibraryPath(QStringLiteral("/nonexistent/libftd2xx.so"));
    QVERIFY(!none.loadLibrary());
    QVERIFY(!none.enumerateDevices());
    QVERIFY(!none.openDevice(0));
    QCOMPARE(none.probeOpenDevice(), -1);
    QVERIFY(!none.writeFrame(linktest::infoCommand()));
    QByteArray out;
    QVERIFY(!none.read(out));
}

// The version is only informative, so failing to get it must not keep the devices from being
// listed. Version 0 stands for unknown, and loadLibrary() asks again as long as it is.
void TestFtd2xxRaw::failedVersionQueryStillLoads()
{
    rec->failNext(Rec::GetLibraryVersion, FT_IO_ERROR);
    QVERIFY(raw->enumerateDevices());
    QCOMPARE(raw->deviceCount(), 3);
    QCOMPARE(raw->version(), DWORD(0));
    // Asked again while unknown.
    QVERIFY(raw->loadLibrary());
    QVERIFY(raw->version() != 0);
    // One query that failed during enumeration and one that succeeded in loadLibrary().
    QCOMPARE(rec->calls(Rec::GetLibraryVersion).size(), 2);
}

void TestFtd2xxRaw::probe()
{
    QCOMPARE(raw->probeOpenDevice(), -1);
    QVERIFY(openA());
    QCOMPARE(raw->probeOpenDevice(), 620101);
    // One call for two probes: with nothing open, the first probe answered -1 without asking the
    // driver.
    QCOMPARE(rec->calls(Rec::GetModemStatus).size(), 1);
    QVERIFY(linktest::setPlugged(linktest::SerialA, false));
    QCOMPARE(raw->probeOpenDevice(), -1);
    // The unplugged device's handle is still held even though the probe gives -1. Detaching hands
    // it over to the caller, and raw forgets it, so a second detach returns null.
    FT_HANDLE h = raw->detachHandle();
    QVERIFY(h);
    QVERIFY(!raw->isDeviceOpen());
    QCOMPARE(raw->detachHandle(), FT_HANDLE(nullptr));
    QCOMPARE(raw->probeOpenDevice(), -1);
    // After the detach raw no longer closes this handle, so it has to be closed here.
    raw->handleClose(h);
}

QTEST_MAIN(TestFtd2xxRaw)
#include "tst_ftd2xxraw.moc"
