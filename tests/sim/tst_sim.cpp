// The virtual controller, driven only through its D2XX calls; what it sends is decoded
// by the program's own codecs.

#include "cardrecords.h"
#include "commandframe.h"
#include "commands.h"
#include "framesplitter.h"
#include "gpsgetter.h"
#include "nmealog.h"
#include "rawpacketgetter.h"
#include "simtestutil.h"
#include "vc620simapi.h"
#include "vc620world.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QLibrary>
#include <QProcess>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QtTest>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <pthread.h>
#include <unistd.h>

using namespace vc620sim;
using namespace vc620sim::testutil;

using FaultInjection = std::function<bool(World &)>;
// Lets the table of faultsOnDemand hold functions as column values, since QtTest stores and
// fetches columns as meta types.
Q_DECLARE_METATYPE(FaultInjection)

namespace {

// The two controllers of the default world, in the order they are listed: the talker has index 0
// and the listener index 1.
const QString kTalker = QStringLiteral("620101");
const QString kListener = QStringLiteral("620102");

QString scenario(const char *name)
{
    return QStringLiteral(VC620SIM_SCENARIO_DIR "/") + QLatin1String(name);
}

// Returns false if the file cannot be opened and also if fewer bytes than wanted were accepted, so
// a test cannot go on with half a scenario. The file is closed when the QFile goes out of scope,
// before the caller reads it.
bool writeFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

// What this process writes to stderr while it lives.
class StderrCapture
{
public:
    // Redirects file descriptor 2 itself rather than a C++ stream, so text from the driver's
    // shared library is caught as well. If no temporary file can be opened, saved stays -1 and
    // stderr is left as it was.
    StderrCapture()
    {
        if (!file.open())
            return;
        // Pushes out what was buffered before the capture, which would otherwise end up in the
        // captured text.
        std::fflush(stderr);
        saved = ::dup(2);
        ::dup2(file.handle(), 2);
    }
    ~StderrCapture() { restore(); }
    QString text()
    {
        // Ends the capture first: restoring flushes the last buffered text into the file. Anything
        // written to stderr after this call goes to the real one and is not collected.
        restore();
        // The redirected descriptor shares its position with the file, so the position stands
        // behind what was written and must go back to the start before reading.
        file.seek(0);
        return QString::fromUtf8(file.readAll());
    }

private:
    void restore()
    {
        // Makes a second call harmless. text() restores and then the destructor does so again,
        // when the saved descriptor has already been closed.
        if (saved < 0)
            return;
        // Must come before the switch back, while descriptor 2 still leads to the file; later the
        // buffered text would go to the real stderr and be missing from text().
        std::fflush(stderr);
        ::dup2(saved, 2);
        ::close(saved);
        saved = -1;
    }
    QTemporaryFile file;
    int saved = -1;
};

// One controller opened by serial number, as the program would find and open it.
struct Device
{
    D2xxApi api = simApi();
    FT_HANDLE h = nullptr;
    // The two route pins as last known; 3 is the state of a controller fresh from the USB port.
    int route = 3;

    // Looks the controller up by serial number because the index in the list shifts when another
    // one is unplugged. Any failure leaves h null without a message, so a test has to check
    // isOpen() or the result of its first call.
    explicit Device(const QString &serial)
    {
        DWORD n = 0;
        if (api.CreateDeviceInfoList(&n) != FT_OK || n == 0)
            return;
        std::vector<FT_DEVICE_LIST_INFO_NODE> nodes(n);
        if (api.GetDeviceInfoList(nodes.data(), &n) != FT_OK)
            return;
        for (DWORD i = 0; i < n; ++i) {
            if (serial == QLatin1String(nodes[i].SerialNumber)) {
                if (api.Open(int(i), &h) != FT_OK) {
                    h = nullptr;
                    return;
                }
                // A latency of 16 marks a controller that was not configured since it was plugged
                // in, and its route is taken to be 3. Any other value means an earlier opening set
                // it up, so the route is read back from the pins. If that read fails, pins keeps
                // its 3.
                UCHAR latency = 0;
                UCHAR pins = 3;
                if (api.GetLatencyTimer(h, &latency) == FT_OK && latency != 16)
                    api.GetBitMode(h, &pins);
                route = pins & 3;
                // In CBUS bit-bang mode the high four bits choose the output pins and the low four
                // give their levels. 0x30 makes pins 0 and 1 outputs, and adding the route just
                // found, 0x33 for route 3, takes them over without moving them.
                api.SetBitMode(h, UCHAR(0x30 | route), FT_BITMODE_CBUS_BITBANG);
                return;
            }
        }
    }
    // A test that closes the handle itself has to set h to null afterwards, as unplugFailsCalls
    // does, or it would be closed twice.
    ~Device()
    {
        if (h)
            api.Close(h);
    }
    bool isOpen() const { return h != nullptr; }
    bool lineCards() { return selectLineCards(api, h, route); }
    bool send(const QByteArray &frame) { return writeFrameWithStart(api, h, frame); }
    QByteArray readMs(int ms) { return readFor(api, h, ms); }
};

// The receive side of the program: bus frames to card packets.
struct Packets
{
    FrameSplitter splitter;
    RawPacketGetter getter;
    std::vector<RawPacket> packets;
    int badFrames = 0;

    // Takes a stream in consecutive pieces of any length: the splitter and the getter are members
    // and keep their state between calls. Every frame goes on to the getter, whether or not ok was
    // set, and those it refuses are counted in badFrames.
    void feed(const QByteArray &bytes)
    {
        if (!splitter.appendBytes(bytes))
            return;
        while (splitter.hasFrame()) {
            bool ok = false;
            const QByteArray frame = splitter.nextFrame(&ok);
            if (!getter.addFrame(frame))
                ++badFrames;
            // Collected after each bus frame, so packets holds them in the order in which they
            // were completed, with cards mixed and bad packets included.
            for (RawPacket &p : getter.getAllCompletePackets())
                packets.push_back(p);
        }
    }
    // Selects the intact packets of one card that answer one opcode. The opcode is the low six
    // bits of the first payload byte, so 0x22 and 0xA2 both count as opcode 34; the two high bits
    // are left out of the comparison. Empty payloads are skipped before their first byte is read.
    std::vector<RawPacket> good(int card, int opcode) const
    {
        std::vector<RawPacket> out;
        for (const RawPacket &p : packets) {
            if (p.isGood() && p.cardIndex == card && !p.payload.isEmpty() &&
                (uint8_t(p.payload[0]) & 0x3f) == opcode)
                out.push_back(p);
        }
        return out;
    }
    // Counts damaged packets over all cards. Bus frames that never became part of a packet are not
    // in here but in badFrames.
    int bad() const
    {
        int n = 0;
        for (const RawPacket &p : packets)
            n += p.isGood() ? 0 : 1;
        return n;
    }
};

// Sends a command with the start condition and decodes what comes back within ms,
// checking that the bus first echoes the frame.
Packets exchange(Device &d, const QByteArray &frame, int ms)
{
    // Stays empty when sending fails or the echo is missing. Callers thus see no replies and fail
    // on their own check, without a separate error to handle.
    Packets p;
    if (!d.send(frame))
        return p;
    const QByteArray bytes = d.readMs(ms);
    if (!bytes.startsWith(frame))
        return p;
    // The echo is cut off first, because the decoder expects card traffic and would take the
    // command's own bytes for bus frames.
    p.feed(bytes.mid(frame.size()));
    return p;
}

// The serials in the information packets of each card slot, 0 for a slot without one.
QList<uint> infoSerials(const Packets &p)
{
    QList<uint> serials;
    for (int card = 0; card < p.getter.slotCount(); ++card) {
        const auto replies = p.good(card, 4);
        // Opcode 4 asks for the card information. The first intact reply is enough, and a slot
        // without one gets 0 so that the serials after it keep their positions in the list.
        serials << (replies.empty()
                        ? 0u
                        : decodeLineCardInfo(replies.front().payload, card).serialNumber);
    }
    return serials;
}

// Builds the status a leg should report. 0x10 stands for cable X and 0x20 for C, 0x08 is set when
// the far end's leg B is heard, and 0x04 when the leg heard is not the leg listening. On cable X,
// leg A hearing A gives 0x10 and hearing B 0x1C; leg B hearing B gives 0x18 and hearing A 0x14.
uint8_t legStatus(bool legA, bool heardB, bool cableX)
{
    uint8_t s = cableX ? 0x10 : 0x20;
    if (heardB)
        s |= 0x08 | (legA ? 0x04 : 0);
    else if (!legA)
        s |= 0x04;
    return s;
}

} // namespace

class TestSim : public QObject
{
    Q_OBJECT

private slots:
    // The world is one object for the whole process, so it is loaded afresh before each test and
    // each data row. Scenarios, faults and latencies left by one test would otherwise change the
    // next.
    void init() { World::instance().loadDefault(); }

    void enumeration();
    void routesAndLatency_data();
    void routesAndLatency();
    void infoReplyNeedsStartAndWake();
    void startCondition_data();
    void startCondition();
    void corruptedCommand_data();
    void corruptedCommand();
    void ledAndSleep();
    void fourWireCardsReportEachPairTwice();
    void frameIntervalSetsByteRate_data();
    void frameIntervalSetsByteRate();
    void unimplementedOpcode_data();
    void unimplementedOpcode();
    void receiveEvent();
    void talkerAndListenerThroughDemoCable();
    void splitterCardsDriveEverySecondPair();
    void gps_data();
    void gps();
    void gpsChangesReachTheNextSentence();
    void nmeaLog_data();
    void nmeaLog();
    void receiverReplaysItsLog();
    void receiverMovesWhileRunning();
    void unplugFailsCalls();
    void faultsOnDemand_data();
    void faultsOnDemand();
    void refusedScenarios_data();
    void refusedScenarios();
    void shippedScenarios_data();
    void shippedScenarios();
    void refusedStartFailsEveryCall();
    void driverRefusesBadScenario();
    void checkerStopsOnRefusal_data();
    void checkerStopsOnRefusal();
};

void TestSim::enumeration()
{
    D2xxApi api = simApi();
    DWORD n = 0;
    QCOMPARE(api.CreateDeviceInfoList(&n), FT_OK);
    QCOMPARE(n, DWORD(2));
    FT_DEVICE_LIST_INFO_NODE nodes[2];
    QCOMPARE(api.GetDeviceInfoList(nodes, &n), FT_OK);
    const QStringList serials{kTalker, kListener};
    for (int i = 0; i < 2; ++i) {
        QCOMPARE(nodes[i].Flags, ULONG(0));
        QCOMPARE(nodes[i].Type, ULONG(FT_DEVICE_X_SERIES));
        // The ID carries the USB vendor number in its high 16 bits and the product number in the
        // low 16.
        QCOMPARE(nodes[i].ID, ULONG(0x04036015));
        QCOMPARE(QString::fromLatin1(nodes[i].SerialNumber), serials[i]);
        QCOMPARE(QString::fromLatin1(nodes[i].Description), QStringLiteral("VC620"));
    }

    FT_HANDLE h = nullptr;
    QCOMPARE(api.Open(1, &h), FT_OK);
    FT_HANDLE second = nullptr;
    QVERIFY(api.Open(1, &second) != FT_OK); // already open
    // The list is created again before it is fetched, because the flags and handles belong to the
    // moment the list was made. The controller now open must show its flag and the very handle
    // that Open returned.
    QCOMPARE(api.CreateDeviceInfoList(&n), FT_OK);
    QCOMPARE(api.GetDeviceInfoList(nodes, &n), FT_OK);
    QCOMPARE(nodes[0].Flags & FT_FLAGS_OPENED, ULONG(0));
    QCOMPARE(nodes[1].Flags & FT_FLAGS_OPENED, ULONG(FT_FLAGS_OPENED));
    QCOMPARE(nodes[1].ftHandle, h);
    QCOMPARE(api.Close(h), FT_OK);
    // A handle that is already closed must be refused, not accepted a second time.
    QCOMPARE(api.Close(h), FT_INVALID_HANDLE);
    // Two controllers have the indices 0 and 1, so 2 is the first index past the end.
    QCOMPARE(api.Open(2, &h), FT_DEVICE_NOT_FOUND);

    // An unplugged controller is not listed.
    QVERIFY(World::instance().setPlugged(kTalker, false));
    QCOMPARE(api.CreateDeviceInfoList(&n), FT_OK);
    QCOMPARE(n, DWORD(1));
    QCOMPARE(api.GetDeviceInfoList(nodes, &n), FT_OK);
    // The listener has moved from index 1 to index 0, which is why Device searches by serial
    // number.
    QCOMPARE(QString::fromLatin1(nodes[0].SerialNumber), kListener);
}

void TestSim::routesAndLatency_data()
{
    QTest::addColumn<int>("target");
    // Each byte is 0x30 with a route in its two low bits. Going from 3 to 0 takes 0x32 and then
    // 0x30, that is binary 11, 10, 00, so that one pin changes at a time; routes 1 and 2 are one
    // change away.
    QTest::addColumn<QByteArray>("masks");
    // From the fresh route 3, one pin at a time.
    QTest::newRow("line cards") << 0 << QByteArray("\x32\x30", 2);
    QTest::newRow("gps") << 1 << QByteArray("\x31", 1);
    QTest::newRow("parked") << 2 << QByteArray("\x32", 1);
}

void TestSim::routesAndLatency()
{
    QFETCH(int, target);
    QFETCH(QByteArray, masks);
    {
        // The inner blocks close the controller between the stages, so each stage meets it as a
        // newly started program would.
        Device d(kTalker);
        QVERIFY(d.isOpen());
        UCHAR latency = 0;
        QCOMPARE(d.api.GetLatencyTimer(d.h, &latency), FT_OK);
        QCOMPARE(latency, UCHAR(16)); // fresh from the USB port
        QCOMPARE(d.route, 3);
        UCHAR pins = 0;
        for (char mask : masks) {
            QCOMPARE(d.api.SetBitMode(d.h, UCHAR(mask), FT_BITMODE_CBUS_BITBANG), FT_OK);
            QCOMPARE(d.api.GetBitMode(d.h, &pins), FT_OK);
            QCOMPARE(int(pins & 3), mask & 3);
        }
        // Any value other than 16 would do here. It is what makes the next Device read its route
        // from the pins; with the latency still at 16 it would assume 3 and the route check below
        // would fail.
        QCOMPARE(d.api.SetLatencyTimer(d.h, 80), FT_OK);
    }
    {
        // Configured before: the latency and the route stay while it is plugged.
        Device d(kTalker);
        UCHAR latency = 0;
        QCOMPARE(d.api.GetLatencyTimer(d.h, &latency), FT_OK);
        QCOMPARE(latency, UCHAR(80));
        QCOMPARE(d.route, target);
    }
    // Plugging in again is a fresh start for the controller: the latency set above must be
    // forgotten, unlike after a mere close and open.
    World::instance().setPlugged(kTalker, false);
    World::instance().setPlugged(kTalker, true);
    {
        Device d(kTalker);
        UCHAR latency = 0;
        QCOMPARE(d.api.GetLatencyTimer(d.h, &latency), FT_OK);
        QCOMPARE(latency, UCHAR(16));
        UCHAR pins = 0;
        QCOMPARE(d.api.GetBitMode(d.h, &pins), FT_OK);
        QCOMPARE(int(pins & 3), 3);
    }
}

void TestSim::infoReplyNeedsStartAndWake()
{
    Device d(kTalker);
    QVERIFY(d.lineCards());
    // Opcode 4 is the request for card information, used throughout as the command that every card
    // answers.
    const QByteArray info = commandFrame(4);

    // Without the start condition only the echo comes back.
    QCOMPARE(d.api.SetRts(d.h), FT_OK);
    DWORD written = 0;
    // Write takes a pointer to non-const data, so a copy is handed over and info stays intact for
    // the comparison with the echo.
    QByteArray copy = info;
    QCOMPARE(d.api.Write(d.h, copy.data(), DWORD(copy.size()), &written), FT_OK);
    // Compares everything read, not just the beginning, so a single byte from a card would make
    // this fail.
    QCOMPARE(d.readMs(120), info);
    QCOMPARE(d.api.ClrRts(d.h), FT_OK);

    // With it, one good reply per card, as the scenario describes the cards.
    Packets p = exchange(d, info, 180);
    // Two slots for two cards: the getter must find neither a missing card nor an extra one.
    QCOMPARE(p.getter.slotCount(), 2);
    const uint32_t serials[] = {40001, 40002};
    for (int card = 0; card < 2; ++card) {
        const auto replies = p.good(card, 4);
        // Checked before front() is used below, since front() of an empty vector is undefined.
        QVERIFY2(!replies.empty(), qPrintable(QString::number(card)));
        const LineCardIdentity id = decodeLineCardInfo(replies.front().payload, card);
        QCOMPARE(replies.front().payload.size(), 20);
        QCOMPARE(int(id.idClass), 4);
        QCOMPARE(int(id.idModel), 3);
        QCOMPARE(int(id.idVariantA), 6);
        QCOMPARE(int(id.idVariantB), 1);
        QCOMPARE(int(id.pairCount), 20);
        QCOMPARE(int(id.wireCount), 2);
        QCOMPARE(int(id.firmwareVersion), 23);
        QCOMPARE(id.serialNumber, serials[card]);
    }
    QCOMPARE(p.bad(), 0);

    // Off the bus and back: the cards stay quiet until the wake pulse.
    QVERIFY(walkRoute(d.api, d.h, d.route, 2));
    QVERIFY(walkRoute(d.api, d.h, d.route, 0));
    // This command is sent with a proper start condition, so it is the missing wake pulse alone
    // that keeps the cards quiet. The same command is answered right after wakePulse().
    QVERIFY(d.send(info));
    QCOMPARE(d.readMs(120), info);
    QVERIFY(wakePulse(d.api, d.h));
    p = exchange(d, info, 180);
    QVERIFY(!p.good(0, 4).empty());
    QVERIFY(!p.good(1, 4).empty());

    // A UART set to one stop bit garbles the bus.
    QCOMPARE(d.api.SetDataCharacteristics(d.h, FT_BITS_8, FT_STOP_BITS_1, FT_PARITY_NONE), FT_OK);
    // With the wrong number of stop bits not even the echo comes back as sent, and no intact
    // information packet may be decoded from the noise.
    QVERIFY(d.send(info));
    const QByteArray garbled = d.readMs(120);
    QVERIFY(!garbled.startsWith(info));
    Packets g;
    g.feed(garbled);
    QVERIFY(g.good(0, 4).empty());
}

void TestSim::startCondition_data()
{
    QTest::addColumn<bool>("shortBreak");
    QTest::addColumn<bool>("enabledDuringBreak");
    QTest::addColumn<bool>("enabledAtRelease");
    QTest::addColumn<bool>("taken");
    QTest::addColumn<int>("streamGoesOn"); // -1: not checked
    // The command is taken only if the break is long enough and transmit is enabled both during it
    // and at its release. The reply stream already running follows a different rule: an enabled
    // break ends it even when the command is then lost, as in the last row, while a break without
    // transmit enable leaves it going.
    QTest::newRow("start condition") << false << true << true << true << 0;
    QTest::newRow("break too short") << true << true << true << false << -1;
    QTest::newRow("break without transmit enable") << false << false << true << false << 1;
    QTest::newRow("released without transmit enable") << false << true << false << false << 0;
}

void TestSim::startCondition()
{
    QFETCH(bool, shortBreak);
    QFETCH(bool, enabledDuringBreak);
    QFETCH(bool, enabledAtRelease);
    QFETCH(bool, taken);
    QFETCH(int, streamGoesOn);
    Device d(kTalker);
    QVERIFY(d.lineCards());
    QVERIFY(!exchange(d, commandFrame(34), 60).good(0, 34).empty()); // an LED reply stream runs

    // Runs once for a full-length break. A short one is repeated until it was short enough, up to
    // the limit of 50 tries at the end of the loop.
    for (int attempt = 0;; ++attempt) {
        QCOMPARE(enabledDuringBreak ? d.api.SetRts(d.h) : d.api.ClrRts(d.h), FT_OK);
        QElapsedTimer t;
        // Started before the break begins and read after it ends, so the measured time can only be
        // longer than the break itself. A measurement below 1.9 ms therefore proves a break
        // shorter than the 2 ms that count.
        t.start();
        QCOMPARE(d.api.SetBreakOn(d.h), FT_OK);
        // The value 3 is the receive and the transmit purge flag together. It drops what the
        // running LED stream has delivered so far, so that later bytes belong to the time after
        // the break.
        QCOMPARE(d.api.Purge(d.h, 3), FT_OK);
        waitUs(shortBreak ? 500 : 2100);
        // Switched off before it may be switched on again, which makes the state at the release
        // independent of the state during the break.
        QCOMPARE(d.api.ClrRts(d.h), FT_OK);
        if (enabledAtRelease)
            QCOMPARE(d.api.SetRts(d.h), FT_OK);
        QCOMPARE(d.api.SetBreakOff(d.h), FT_OK);
        // A busy machine may stretch the short break; only a surely short one counts.
        if (!shortBreak || t.nsecsElapsed() < 1900000)
            break;
        QVERIFY2(attempt < 50, "no break shorter than 2 ms could be made");
    }
    const QByteArray info = commandFrame(4);
    // The command is written by hand here, because exchange() would produce a correct start
    // condition of its own and hide the one under test.
    QByteArray copy = info;
    DWORD written = 0;
    QCOMPARE(d.api.SetRts(d.h), FT_OK);
    QCOMPARE(d.api.Write(d.h, copy.data(), DWORD(copy.size()), &written), FT_OK);
    // Keeps transmit enabled until the bytes are out. At 9600 baud and 11 bits a byte takes about
    // 1.15 ms, so 12 ms is enough for ten of them.
    waitUs(12000);
    QCOMPARE(d.api.ClrRts(d.h), FT_OK);

    QByteArray bytes = d.readMs(300);
    // The echo is removed only if it comes first. In the row where the LED stream goes on, card
    // bytes may precede it, so a missing echo at the front is no failure here.
    if (bytes.startsWith(info))
        bytes.remove(0, info.size());
    Packets p;
    p.feed(bytes);
    QCOMPARE(!p.good(0, 4).empty(), taken);
    QCOMPARE(!p.good(1, 4).empty(), taken);
    if (streamGoesOn >= 0)
        QCOMPARE(!p.good(0, 34).empty(), bool(streamGoesOn));
}

void TestSim::corruptedCommand_data()
{
    QTest::addColumn<int>("index");
    // Any damaged byte must be noticed, wherever it stands in the command: the rows hit the check
    // byte itself and two of the bytes before it.
    QTest::newRow("check byte") << 7;
    QTest::newRow("argument") << 2;
    QTest::newRow("chain code") << 4;
}

void TestSim::corruptedCommand()
{
    QFETCH(int, index);
    Device d(kTalker);
    QVERIFY(d.lineCards());
    QByteArray frame = commandFrame(4);
    // Flipping bits with 0x11 changes the byte whatever its value was; 0x04, for example, becomes
    // 0x15.
    frame[index] = char(uint8_t(frame[index]) ^ 0x11);
    const Packets p = exchange(d, frame, 60);
    // A damaged command is not ignored: each card sends a single packet holding just the byte 0.
    // This differs from a valid command, whose reply is repeated as a stream until something ends
    // it.
    for (int card = 0; card < 2; ++card) {
        const auto replies = p.good(card, 0);
        QCOMPARE(int(replies.size()), 1); // answered once
        QCOMPARE(replies.front().payload, QByteArray(1, '\0'));
    }
}

void TestSim::ledAndSleep()
{
    Device d(kTalker);
    QVERIFY(d.lineCards());
    // Opcode 34 switches an LED. The reply is the opcode alone, which shows that the command was
    // taken but carries no data.
    const Packets led = exchange(d, commandFrame(34), 40);
    for (int card = 0; card < 2; ++card) {
        const auto replies = led.good(card, 34);
        QVERIFY(!replies.empty());
        QCOMPARE(replies.front().payload, QByteArray(1, char(34)));
    }
    QCOMPARE(World::instance().ledOpcode(kTalker), 34);

    // Sleep silences the bus; the next command wakes the cards again.
    const QByteArray sleep = commandFrame(1);
    // Opcode 1 puts the cards to sleep. Reading back exactly the command, and nothing behind it,
    // shows that no card replied and that the earlier LED stream has ended too.
    QVERIFY(d.send(sleep));
    QCOMPARE(d.readMs(80), sleep);
    // No wake pulse is sent here. Cards put to sleep by command wake at the next start condition,
    // whereas cards that were taken off the bus need the pulse, as infoReplyNeedsStartAndWake
    // shows.
    const Packets rate = exchange(d, commandFrame(3, 500), 80);
    QVERIFY(!rate.good(0, 3).empty());
}

void TestSim::fourWireCardsReportEachPairTwice()
{
    QVERIFY(World::instance().loadScenario(R"({"controllers":[{"serial":"620101",
        "cards":[{"type":"krone-lsaplus-s2-10","wires":4,"serial":5}]}]})"));
    Device d(kTalker);
    QVERIFY(d.lineCards());
    const Packets info = exchange(d, commandFrame(4), 120);
    QVERIFY(!info.good(0, 4).empty());
    const LineCardIdentity id = decodeLineCardInfo(info.good(0, 4).front().payload, 0);
    // The card has ten pairs but reports every wire pair of a four-wire circuit, hence the twenty
    // reports below.
    QCOMPARE(int(id.wireCount), 4);
    QCOMPARE(int(id.pairCount), 10);

    // Opcode 3 sets the time between bus frames in units of 10 µs. (1146 + 2301) / 10 gives 344,
    // or 3.44 ms, so that the long reply with twenty reports fits into the reading time below.
    QVERIFY(d.send(commandFrame(3, (1146 + 2301) / 10)));
    const Packets acks = exchange(d, commandFrame(16, 101, kCommandFlagStartPair), 500);
    QVERIFY(!acks.good(0, 16).empty());
    const auto reports = decodePairReports(acks.good(0, 16).front().payload, 0);
    QCOMPARE(int(reports.size()), 20);
    // Two neighbouring reports share one pair number: reports 0 and 1 carry 101, reports 18 and 19
    // carry 110.
    for (int i = 0; i < 20; ++i)
        QCOMPARE(int(reports[size_t(i)].valueA), 101 + i / 2);
}

void TestSim::frameIntervalSetsByteRate_data()
{
    QTest::addColumn<int>("units"); // 10 µs
    // 2000 units of 10 µs are 20 ms. The last row comes to 4593 / 10 = 459 units, or 4.59 ms,
    // barely above the time that four bytes need on the wire.
    QTest::newRow("20 ms") << 2000;
    QTest::newRow("8 ms") << 800;
    QTest::newRow("fast frames, 2 cards") << (2 * 1146 + 2301) / 10;
}

void TestSim::frameIntervalSetsByteRate()
{
    QFETCH(int, units);
    Device d(kTalker);
    QVERIFY(d.lineCards());
    // The 3-byte reply is a 7-byte packet: seven bus frames.
    const double frameSeconds = std::max(units * 10e-6, 4 * 11.0 / 9600);
    // A frame cannot be shorter than its own four bytes: 4 * 11 / 9600 is about 4.58 ms, which is
    // the lower limit of frameSeconds. The reading time covers the seven frames of one reply with
    // 40 ms to spare, so about 180 ms at 20 ms per frame.
    const Packets p = exchange(d, commandFrame(3, units), int(7 * frameSeconds * 1000) + 40);
    const auto replies = p.good(0, 3);
    QVERIFY(!replies.empty());
    // The cards confirm the interval they were given, so a rounded or limited value would show
    // here.
    QCOMPARE(int(decodeFrameRate(replies.front().payload, 0).value), units);

    // Two cards: a bus frame is 4 bytes (code, two card bytes, delimiter).
    // The purge and the count each happen somewhere inside their call; bracketing both
    // calls keeps a busy machine's delays out of the rate being checked.
    QElapsedTimer t;
    t.start();
    // Empties the receive queue, so that the count below holds nothing from before the
    // measurement.
    QCOMPARE(d.api.Purge(d.h, FT_PURGE_RX), FT_OK);
    const qint64 purged = t.nsecsElapsed();
    QThread::msleep(400);
    const qint64 asking = t.nsecsElapsed();
    DWORD waiting = 0;
    QCOMPARE(d.api.GetQueueStatus(d.h, &waiting), FT_OK);
    const qint64 answered = t.nsecsElapsed();
    // Computes the fewest bytes that can have arrived; the longest possible time gives the most.
    // With 20 ms frames and 400 ms of waiting, 20 frames of 4 bytes make 80, and the allowance of
    // two frames and 5 percent accepts 68 to 92 if the calls themselves take no time.
    const double fewest = (asking - purged) * 1e-9 / frameSeconds * 4;
    const double most = answered * 1e-9 / frameSeconds * 4;
    QVERIFY2(double(waiting) >= fewest - 8 - fewest * 0.05 &&
                 double(waiting) <= most + 8 + most * 0.05,
             qPrintable(
                 QStringLiteral("%1 bytes, expected %2 to %3").arg(waiting).arg(fewest).arg(most)));
}

void TestSim::unimplementedOpcode_data()
{
    QTest::addColumn<bool>("fromScenario");
    QTest::newRow("scenario key") << true;
    QTest::newRow("control API") << false;
}

void TestSim::unimplementedOpcode()
{
    QFETCH(bool, fromScenario);
    World &w = World::instance();
    // Both ways of setting it must lead to the same behaviour, so everything after this block is
    // shared by the two rows.
    if (fromScenario) {
        QString error;
        QVERIFY2(w.loadScenario(R"({"controllers":[{"serial":"620101","cards":[
            {"type":"rm-vs-compact-20","serial":1,"unimplemented":[3, 40]},
            {"type":"rm-vs-compact-20","serial":2}]}]})",
                                &error),
                 qPrintable(error));
    } else {
        QVERIFY(w.setUnimplemented(kTalker, 0, {3, 40}));
        // Opcodes have six bits, so 64 is the first value refused. The controller has the cards 0
        // and 1, so card 2 in the next line is refused as well.
        QVERIFY(!w.setUnimplemented(kTalker, 0, {3, 64}));
        QVERIFY(!w.setUnimplemented(kTalker, 2, {3}));
    }
    Device d(kTalker);
    QVERIFY(d.lineCards());
    // 8 ms frames; the longer reply is a 7-byte packet.
    const Packets p = exchange(d, commandFrame(3, 800), 7 * 8 + 60);
    // A card that does not know an opcode returns the bare opcode byte. The caller can tell it
    // from a real answer by the length: one byte here against the three bytes of the frame rate
    // reply.
    const auto unknown = p.good(0, 3);
    QVERIFY(!unknown.empty());
    QCOMPARE(unknown.front().payload, QByteArray(1, char(3)));
    QVERIFY(p.good(1, 3).size() >= 1);
    QCOMPARE(int(decodeFrameRate(p.good(1, 3).front().payload, 1).value), 800);
    QCOMPARE(w.frameIntervalUnits(kTalker), 800); // the other card took it

    // Other opcodes are answered as before (a 24-byte packet at 8 ms frames).
    const Packets info = exchange(d, commandFrame(4), 24 * 8 + 80);
    QVERIFY(!info.good(0, 4).empty());
    // Opcode 4 is not on the list, so the same card still gives its full 20-byte answer.
    QCOMPARE(info.good(0, 4).front().payload.size(), 20);

    // Taken back, the card answers the command in full again.
    QVERIFY(w.setUnimplemented(kTalker, 0, {}));
    const Packets again = exchange(d, commandFrame(3, 800), 7 * 8 + 60);
    QVERIFY(!again.good(0, 3).empty());
    // An empty list makes every opcode known again, without loading the scenario anew.
    QCOMPARE(int(decodeFrameRate(again.good(0, 3).front().payload, 0).value), 800);
}

void TestSim::receiveEvent()
{
    Device d(kTalker);
    QVERIFY(d.lineCards());
    EVENT_HANDLE event;
    // The caller provides the mutex and the condition and must set them up before the event is
    // registered, because the driver may signal from then on.
    pthread_mutex_init(&event.eMutex, nullptr);
    pthread_cond_init(&event.eCondVar, nullptr);
    event.iVar = 0;
    QCOMPARE(d.api.SetEventNotification(d.h, FT_EVENT_RXCHAR, &event), FT_OK);
    QVERIFY(d.send(commandFrame(4)));
    QCOMPARE(d.api.Purge(d.h, FT_PURGE_RX), FT_OK);

    // The driver hands over each bus frame at its delimiter and signals the event.
    pthread_mutex_lock(&event.eMutex);
    // Set to zero with the mutex held and after the purge, so a signal for bytes that were just
    // thrown away does not end the wait below.
    event.iVar = 0;
    timespec deadline;
    // The timed wait takes a point in time on the real-time clock, not a duration, so the limit is
    // added to the current time.
    clock_gettime(CLOCK_REALTIME, &deadline);
    deadline.tv_sec += 2; // a generous limit: the event comes within milliseconds
    // A condition wait may return without a signal, hence the loop on iVar. A result other than 0,
    // such as a timeout, ends it, and the check below then finds iVar still at 0.
    while (event.iVar == 0) {
        if (pthread_cond_timedwait(&event.eCondVar, &event.eMutex, &deadline) != 0)
            break;
    }
    // Copied while the mutex is held, because the driver can write to iVar at any moment. The
    // comparison comes after unlocking, since a failing QCOMPARE returns at once and would leave
    // the mutex locked.
    const int signalled = event.iVar;
    pthread_mutex_unlock(&event.eMutex);
    QCOMPARE(signalled, 1);
    DWORD waiting = 0;
    QCOMPARE(d.api.GetQueueStatus(d.h, &waiting), FT_OK);
    // The signal has to come with bytes that can be read now, otherwise a reader woken by it would
    // find nothing.
    QVERIFY(waiting > 0);
    QByteArray chunk(int(waiting), '\0');
    DWORD got = 0;
    QCOMPARE(d.api.Read(d.h, chunk.data(), waiting, &got), FT_OK);
    QCOMPARE(chunk.at(int(got) - 1), '\0'); // ends on a delimiter

    // Disarmed, the event is left alone while the bus goes on.
    QCOMPARE(d.api.SetEventNotification(d.h, 0, nullptr), FT_OK);
    // Cleared after disarming, since the many frames signalled so far have left it set. If it is
    // still 0 after 60 ms although bytes are waiting in the queue, the event was really let go.
    pthread_mutex_lock(&event.eMutex);
    event.iVar = 0;
    pthread_mutex_unlock(&event.eMutex);
    QThread::msleep(60);
    pthread_mutex_lock(&event.eMutex);
    const int afterDisarm = event.iVar;
    pthread_mutex_unlock(&event.eMutex);
    QCOMPARE(afterDisarm, 0);
    QCOMPARE(d.api.GetQueueStatus(d.h, &waiting), FT_OK);
    QVERIFY(waiting > 0);
    // Possible only once the driver is disarmed; before that it could still lock or signal an
    // object that is gone.
    pthread_cond_destroy(&event.eCondVar);
    pthread_mutex_destroy(&event.eMutex);
}

void TestSim::talkerAndListenerThroughDemoCable()
{
    QString error;
    QVERIFY2(World::instance().loadScenarioFile(scenario("demo.json"), &error), qPrintable(error));
    // 459 units, or 4.59 ms, as fast as two cards allow; the long pair reports need many bus
    // frames.
    const int fast = (2 * 1146 + 2301) / 10;
    Device talker(kTalker);
    Device listener(kListener);
    QVERIFY(talker.lineCards());
    QVERIFY(listener.lineCards());

    // Talker on cable X from pair 1; the program reads its acknowledgements.
    QVERIFY(talker.send(commandFrame(3, fast)));
    // The bit 0x4000 selects cable X and the rest of the argument is the first pair. Without the
    // bit the same command works on cable C, as the splitter test shows.
    Packets acks = exchange(talker, commandFrame(16, 0x4000 | 1, kCommandFlagStartPair), 700);
    for (int card = 0; card < 2; ++card) {
        const auto replies = acks.good(card, 16);
        QVERIFY(!replies.empty());
        const auto reports = decodePairReports(replies.front().payload, card);
        QCOMPARE(int(reports.size()), 20);
        for (int i = 0; i < 20; ++i) {
            // Pairs are numbered on across the cards: card 0 has 1 to 20, and card 1 starts with 1
            // * 20 + 0 + 1 = 21.
            QCOMPARE(int(reports[size_t(i)].valueA), card * 20 + i + 1);
            QCOMPARE(int(reports[size_t(i)].valueB), card * 20 + i + 1);
            QCOMPARE(int(reports[size_t(i)].statusA), 0x10);
            QCOMPARE(int(reports[size_t(i)].statusB), 0x18);
        }
    }

    // The listener, on cable X from pair 1, hears what the wiring says.
    QVERIFY(listener.send(commandFrame(3, fast)));
    // Long enough for at least two replies from each card. The second one is compared with the
    // wiring, and the counters are compared between the two.
    const Packets heard =
        exchange(listener, commandFrame(17, 0x4000 | 1, kCommandFlagStartPair), 1300);
    // Indexed by card, then by reply in order of arrival, then by the pair's place on the card.
    std::vector<std::vector<PairReport>> byCard[2];
    for (int card = 0; card < 2; ++card) {
        for (const RawPacket &p : heard.good(card, 17))
            byCard[card].push_back(decodePairReports(p.payload, card));
        QVERIFY2(byCard[card].size() >= 2, "two listen replies per card");
    }
    // Turns a listener position from 1 to 40 into a card and a place on it: 20 is card 0, place
    // 19, and 21 is card 1, place 0. packet chooses the reply, and both that are used, 0 and 1,
    // were checked to exist above.
    auto report = [&](int position, int packet) {
        const int card = (position - 1) / 20;
        return byCard[card][size_t(packet)][size_t((position - 1) % 20)];
    };
    // What one leg should hear. A pair of 0 expects status 0x02 and a negative pair 0x01, both
    // with the value 0, and the other members are not looked at then. For a real pair the status
    // comes from legStatus() with the extra bits added.
    struct Leg
    {
        int pair; // 0: nothing heard
        bool heardB;
        bool cableX;
        uint8_t extra;
    };
    // Listener position -> legs A and B; every position not listed is straight.
    std::map<int, std::pair<Leg, Leg>> faults = {
        {3, {{0, false, false, 0}, {3, true, true, 0}}}, // open leg A
        {5, {{5, true, true, 0}, {5, false, true, 0}}},  // reversed
        {7, {{7, false, true, 0}, {8, true, true, 0}}},  // split with 8
        {8, {{8, false, true, 0}, {7, true, true, 0}}},
        {12, {{14, false, true, 0}, {14, true, true, 0}}},    // wrong pair
        {16, {{16, false, false, 0}, {16, true, false, 0}}},  // other cable
        {21, {{21, false, true, 0}, {-1, false, false, 0}}},  // leg B shorted: D
        {30, {{30, false, true, 0}, {30, true, true, 0x40}}}, // leg B marked
        {38, {{0, false, false, 0}, {0, false, false, 0}}},   // open pair
    };
    for (int position = 1; position <= 40; ++position) {
        const PairReport r = report(position, 1);
        // The straight case: leg A hears leg A and leg B hears leg B of the pair with the
        // listener's own number, both on cable X.
        std::pair<Leg, Leg> legs{{position, false, true, 0}, {position, true, true, 0}};
        const auto it = faults.find(position);
        if (it != faults.end())
            legs = it->second;
        const Leg *both[2] = {&legs.first, &legs.second};
        for (int leg = 0; leg < 2; ++leg) {
            const Leg &e = *both[leg];
            const int value = leg == 0 ? r.valueA : r.valueB;
            const int status = leg == 0 ? r.statusA : r.statusB;
            // Put into each message because all forty positions run in one test; without it a
            // failure would not say where it happened.
            const QByteArray where = QStringLiteral("position %1 leg %2 status %3 value %4")
                                         .arg(position)
                                         .arg(leg ? 'B' : 'A')
                                         .arg(status, 0, 16)
                                         .arg(value)
                                         .toLatin1();
            if (e.pair == 0) {
                QVERIFY2(status == 0x02 && value == 0, where.constData());
            } else if (e.pair < 0) {
                QVERIFY2(status == 0x01 && value == 0, where.constData());
            } else {
                // For the reversed position 5, leg A expects 0x1C and leg B 0x14. At position 16,
                // on the other cable, they are 0x20 and 0x28. The marked leg B of position 30
                // expects 0x18 | 0x40 = 0x58.
                QVERIFY2(value == e.pair, where.constData());
                QVERIFY2(status == (legStatus(leg == 0, e.heardB, e.cableX) | e.extra),
                         where.constData());
            }
        }
    }
    // The noisy leg's counter runs between two replies; a quiet one stands still.
    QCOMPARE((report(25, 1).counterA - report(25, 0).counterA) & 0x7f, 23);
    // A neighbour without noise for comparison: its counter must be the same in both replies, so
    // the counting belongs to the one leg.
    QCOMPARE(report(24, 1).counterA, report(24, 0).counterA);

    // Once the talker leaves the bus its cards no longer drive the pairs.
    QVERIFY(walkRoute(talker.api, talker.h, talker.route, 2));
    // Decoded by a new object, so that replies from the time before the talker left are not mixed
    // in.
    Packets silent;
    silent.feed(listener.readMs(1300));
    const auto quiet = silent.good(0, 17);
    QVERIFY(!quiet.empty());
    // Takes the last reply, because the first ones may still describe a moment when the talker was
    // driving. Status 0x02 on both legs is the same as for an open pair.
    for (const PairReport &r : decodePairReports(quiet.back().payload, 0)) {
        QCOMPARE(int(r.statusA), 0x02);
        QCOMPARE(int(r.statusB), 0x02);
    }
}

void TestSim::splitterCardsDriveEverySecondPair()
{
    QString error;
    QVERIFY2(World::instance().loadScenarioFile(scenario("splitter.json"), &error),
             qPrintable(error));
    Device talker(kTalker);
    QVERIFY(talker.lineCards());
    Packets info = exchange(talker, commandFrame(4), 200);
    const auto replies = info.good(0, 4);
    QVERIFY(!replies.empty());
    const LineCardIdentity id = decodeLineCardInfo(replies.front().payload, 0);
    // The scenario's splitter cards name 16 pairs, of which half count as half pairs.
    QCOMPARE(int(id.idModel), 0x20);
    QCOMPARE(int(id.pairCount), 16);
    QCOMPARE(int(id.halfPairCount), 8);

    QVERIFY(talker.send(commandFrame(3, (2 * 1146 + 2301) / 10)));
    // The argument 1 lacks the bit 0x4000, so the cards drive cable C from pair 1.
    const Packets acks = exchange(talker, commandFrame(16, 1, kCommandFlagStartPair), 600);
    // Card 1 is used because its pair numbers also show the offset of 16 pairs that card 0 takes
    // up.
    const auto beacon = acks.good(1, 16);
    QVERIFY(!beacon.empty());
    const auto reports = decodePairReports(beacon.front().payload, 1);
    QCOMPARE(int(reports.size()), 16);
    for (int i = 0; i < 16; ++i) {
        // Every second place stays undriven and reports 0x02. The driven ones keep the number of
        // their place: i = 1 gives pair 18 and i = 15 gives pair 32, so the gaps are counted too.
        if (i % 2 == 0) {
            QCOMPARE(int(reports[size_t(i)].statusA), 0x02);
        } else {
            QCOMPARE(int(reports[size_t(i)].valueA), 16 + i + 1);
            QCOMPARE(int(reports[size_t(i)].statusA), 0x20); // cable C
        }
    }
}

void TestSim::gps_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<bool>("fix");
    QTest::addColumn<double>("latitude");
    QTest::addColumn<double>("longitude");
    QTest::newRow("fix") << QString() << true << -33.853908 << 151.20576;
    QTest::newRow("no fix") << scenario("gps-nofix.json") << false << 0.0 << 0.0;
    // GPS counts weeks in ten bits and starts again after 1024 of them, almost twenty years, so a
    // receiver may report a date that far back. The test requires the parsed time to be the
    // present one all the same.
    QTest::newRow("1024-week date fault")
        << scenario("gps-rollover.json") << true << 51.477928 << -0.001545;
}

void TestSim::gps()
{
    QFETCH(QString, file);
    QFETCH(bool, fix);
    QFETCH(double, latitude);
    QFETCH(double, longitude);
    // An empty name keeps the default world that init() has loaded.
    if (!file.isEmpty())
        QVERIFY(World::instance().loadScenarioFile(file));
    Device d(kTalker);
    QVERIFY(configurePort(d.api, d.h, 10, 80));
    // Route 1 connects the serial port to the receiver instead of the line cards.
    QVERIFY(walkRoute(d.api, d.h, d.route, 1));

    GpsGetter parser;
    bool gotFix = false;
    QByteArray all;
    QElapsedTimer t;
    t.start();
    // Ends early once a fix is decoded and a GPGGA sentence has been seen. Without a fix it runs
    // the full 2.3 seconds, which is enough for sentences of two different seconds.
    while (t.elapsed() < 2300 && !(gotFix && all.contains("GPGGA"))) {
        const QByteArray chunk = d.readMs(100);
        all += chunk;
        // addBytes() has to stand on the left: with gotFix first, the parser would get no more
        // bytes after the first fix.
        gotFix = parser.addBytes(chunk) || gotFix;
    }
    QVERIFY(all.contains("GPGGA")); // other sentences come too
    QCOMPARE(gotFix, fix);
    if (!fix) {
        // Shows that the receiver was sending and merely had no position; a silent line would also
        // give no fix.
        QVERIFY(all.contains("RMC,"));
        return;
    }
    const QGeoPositionInfo pos = parser.position();
    // 1e-5 degrees of latitude are about one metre, which leaves room for the rounding in the
    // sentences.
    QVERIFY(std::abs(pos.coordinate().latitude() - latitude) < 1e-5);
    QVERIFY(std::abs(pos.coordinate().longitude() - longitude) < 1e-5);
    // Repaired or not, the time is now.
    QVERIFY(std::abs(pos.timestamp().secsTo(QDateTime::currentDateTimeUtc())) < 5);
}

void TestSim::gpsChangesReachTheNextSentence()
{
    Device d(kTalker);
    QVERIFY(configurePort(d.api, d.h, 10, 80));
    QVERIFY(walkRoute(d.api, d.h, d.route, 1));
    // Armed as the program arms it, so that the driver looks ahead for its next hand-over.
    EVENT_HANDLE event;
    pthread_mutex_init(&event.eMutex, nullptr);
    pthread_cond_init(&event.eCondVar, nullptr);
    event.iVar = 0;
    QCOMPARE(d.api.SetEventNotification(d.h, FT_EVENT_RXCHAR, &event), FT_OK);

    // Reads on until a whole line that contains key has arrived; returns that line and
    // keeps what follows it for the next look.
    QByteArray pending;
    // The returned line begins at the key, not at the start of the sentence. Lines before it are
    // dropped, so successive calls move forward through the stream and cannot return an older
    // sentence.
    auto lineWith = [&](const char *key, int ms) {
        QElapsedTimer t;
        t.start();
        for (;;) {
            const int at = pending.indexOf(key);
            const int end = at < 0 ? -1 : pending.indexOf('\n', at);
            if (end >= 0) {
                const QByteArray line = pending.mid(at, end - at);
                pending.remove(0, end + 1);
                return line;
            }
            // Tested after the search, so bytes already waiting are looked at even when the time
            // is up. An empty result then fails the caller's contains() or isEmpty() check.
            if (t.elapsed() >= ms)
                return QByteArray();
            pending += d.readMs(50);
        }
    };
    // The status field of an RMC sentence is A for a valid position and V for none, so this
    // establishes the starting state.
    QVERIFY(lineWith("RMC,", 2500).contains(",A,"));
    QVERIFY(!lineWith("GPGSV", 1000).isEmpty()); // the second's sentences are through
    // Places the change in the quiet part of the second, when the driver has already worked out
    // when the next bytes are due. The very next RMC sentence must still show the change.
    QThread::msleep(50);

    GpsSettings lost;
    lost.fix = false;
    QVERIFY(World::instance().setGps(kTalker, lost));
    QVERIFY(lineWith("RMC,", 2500).contains(",V,"));

    // A receiver taken away falls silent once its current sentences are out.
    lost.present = false;
    QVERIFY(World::instance().setGps(kTalker, lost));
    // The sentences of the running second are still sent to the end. They are read here, so that
    // the next search begins after them.
    QVERIFY(!lineWith("GPGSV", 1000).isEmpty());
    // The receiver sends once a second, so one and a half seconds without an RMC sentence cannot
    // be a mere gap.
    QVERIFY(lineWith("RMC,", 1500).isEmpty());

    QCOMPARE(d.api.SetEventNotification(d.h, 0, nullptr), FT_OK);
    pthread_cond_destroy(&event.eCondVar);
    pthread_mutex_destroy(&event.eMutex);
}

void TestSim::nmeaLog_data()
{
    QTest::addColumn<QByteArray>("log");
    QTest::addColumn<QString>("refusal"); // empty: the log is taken
    QTest::addColumn<QList<qint64>>("offsets");
    QTest::addColumn<QList<int>>("linesPerBurst");
    // The four RMC sentences are timed 23:59:58, 23:59:59, 00:00:00 on the next day and 00:01:00.
    // The GSV sentence has no time field, so the parser has to place it by its neighbours.
    const QByteArray rmc0 = "$GNRMC,235958.00,A,3350.8432,S,15112.3450,E,0.05,,140326,,,A*4D";
    const QByteArray rmc1 = "$GNRMC,235959.00,A,3350.8432,S,15112.3450,E,0.05,,140326,,,A*4C";
    const QByteArray rmc2 = "$GNRMC,000000.00,A,3350.8432,S,15112.3450,E,0.05,,150326,,,A*4A";
    const QByteArray rmc9 = "$GNRMC,000100.00,A,3350.8432,S,15112.3450,E,0.05,,150326,,,A*4B";
    const QByteArray gsv = "$GPGSV,1,1,02,07,12,040,,21,33,287,18*7C";
    const QByteArray gga1 = "$GNGGA,235959.00,,,,,0,00,99.99,,,,,,*71";
    // Makes three bursts: the first RMC with the GSV behind it, then the GGA, which has the same
    // time as the second RMC, with that RMC and another GSV, then the last RMC alone. This gives
    // 2, 3 and 1 lines, and midnight must count as one more second, not as a jump backwards.
    QTest::newRow("bursts by time, across midnight, untimed lines join")
        << (rmc0 + "\r\n" + gsv + "\r\n" + gga1 + "\r\n" + rmc1 + "\r\n" + gsv + "\n\n" + rmc2 +
            "\n")
        << QString() << QList<qint64>{0, 1, 2} << QList<int>{2, 3, 1};
    // With no earlier burst to join, the two untimed lines go to the first timed one, which
    // therefore has three lines.
    QTest::newRow("untimed lines before the first time")
        << (gsv + "\n" + gsv + "\n" + rmc0 + "\n" + rmc1 + "\n") << QString() << QList<qint64>{0, 1}
        << QList<int>{3, 1};
    // The times are a minute apart, but the offset is limited to 10 so that a replay does not stay
    // silent for long.
    QTest::newRow("a long silence is kept short")
        << (rmc2 + "\n" + rmc9 + "\n") << QString() << QList<qint64>{0, 10} << QList<int>{1, 1};
    QTest::newRow("a line that is not a sentence is replayed too")
        << (rmc0 + "\n\xb5\x62 garbage\n") << QString() << QList<qint64>{0} << QList<int>{2};
    QTest::newRow("empty") << QByteArray() << QStringLiteral("got none") << QList<qint64>{}
                           << QList<int>{};
    QTest::newRow("no sentences") << QByteArray("hello\nworld\n") << QStringLiteral("got none")
                                  << QList<qint64>{} << QList<int>{};
    // 201 characters are one more than allowed, and the message has to name the line where that
    // happens.
    QTest::newRow("line too long") << (rmc0 + "\n" + QByteArray(201, 'x') + "\n")
                                   << QStringLiteral("line 2: expected a sentence of at most 200")
                                   << QList<qint64>{} << QList<int>{};
    QByteArray flood;
    for (int i = 0; i < 20; ++i)
        flood += gsv + "\n";
    QTest::newRow("more in one second than the line carries")
        << flood << QStringLiteral("line 20: expected at most 800 bytes") << QList<qint64>{}
        << QList<int>{};
    // One byte above the limit, which is checked against the size of the whole log.
    QTest::newRow("too large") << QByteArray(NmeaLog::maxBytes + 1, '$')
                               << QStringLiteral("at most 1048576 bytes") << QList<qint64>{}
                               << QList<int>{};
}

void TestSim::nmeaLog()
{
    QFETCH(QByteArray, log);
    QFETCH(QString, refusal);
    QFETCH(QList<qint64>, offsets);
    QFETCH(QList<int>, linesPerBurst);
    NmeaLog parsed;
    QString error;
    const bool ok = NmeaLog::parse(log, parsed, &error);
    QCOMPARE(ok, refusal.isEmpty());
    if (!ok) {
        // Only a part of the message is compared, so its wording around the essential words may
        // change.
        QVERIFY2(error.contains(refusal), qPrintable(error));
        return;
    }
    QCOMPARE(int(parsed.epochs.size()), offsets.size());
    QByteArray replayed;
    for (int i = 0; i < offsets.size(); ++i) {
        const NmeaLog::Epoch &e = parsed.epochs[size_t(i)];
        QCOMPARE(e.offsetSeconds, offsets[i]);
        // Copied with its length given, so the comparison does not depend on a terminating zero.
        const QByteArray bytes(reinterpret_cast<const char *>(e.bytes.data()), int(e.bytes.size()));
        QCOMPARE(bytes.count("\r\n"), linesPerBurst[i]);
        QVERIFY(bytes.endsWith("\r\n"));
        replayed += bytes;
        // Looping: the burst comes again a cycle later; seconds between bursts bring none.
        QCOMPARE(parsed.epochAt(e.offsetSeconds), &e);
        // Pointers are compared, so the same stored burst must be found. With the offsets 0, 1, 2
        // the cycle is 3 seconds, and second 1 + 3 * 3 = 10 leads back to the burst at 1.
        QCOMPARE(parsed.epochAt(e.offsetSeconds + 3 * parsed.cycleSeconds), &e);
    }
    // The last burst gets a second of its own before the log starts again, so the offsets 0 and 10
    // make a cycle of 11.
    QCOMPARE(parsed.cycleSeconds, offsets.last() + 1);
    // Applies only where the last two bursts are more than a second apart: for 0 and 10, second 9
    // has to be silent. In the other rows the second before the last burst has one of its own.
    if (offsets.size() >= 2 && offsets[offsets.size() - 2] < offsets.last() - 1)
        QCOMPARE(parsed.epochAt(offsets.last() - 1), nullptr);
    // Every line as it was, blank lines left out, each ending in CR LF.
    QByteArray expected;
    // The expected text is rebuilt from the input without the parser's help. Splitting at LF and
    // taking off one CR accepts either kind of line ending, as the first row mixes both.
    for (QByteArray line : log.split('\n')) {
        if (line.endsWith('\r'))
            line.chop(1);
        if (!line.isEmpty())
            expected += line + "\r\n";
    }
    QCOMPARE(replayed, expected);
}

void TestSim::receiverReplaysItsLog()
{
    // The shipped scenario names its log relative to itself.
    QString error;
    QVERIFY2(World::instance().loadScenarioFile(scenario("gps-log.json"), &error),
             qPrintable(error));
    QFile file(scenario("logs/receiver-sample.nmea"));
    QVERIFY(file.open(QIODevice::ReadOnly));
    // The log and the received text are both split at LF alone, so a CR stays at the end of a line
    // on either side and takes part in the comparison.
    const QList<QByteArray> logLines = file.readAll().split('\n');

    Device d(kTalker);
    QVERIFY(configurePort(d.api, d.h, 10, 80));
    QVERIFY(walkRoute(d.api, d.h, d.route, 1));
    QElapsedTimer t;
    t.start();
    QByteArray all;
    // Read for longer than two seconds, so that more than one burst can arrive and the pace can be
    // judged.
    while (t.elapsed() < 2700)
        all += d.readMs(100);
    const qint64 elapsedMs = t.elapsed();
    // Whole lines only: the reading may have stopped inside a burst.
    QList<QByteArray> got = all.left(all.lastIndexOf('\n')).split('\n');
    QVERIFY(!all.isEmpty() && !got.isEmpty());
    // Only the log's lines, in the log's order (wrapping round at its end), and at its
    // pace: a burst a second with the one missing second kept silent, not all at once.
    int at = logLines.indexOf(got.first());
    // The replay may be at any point of the log when reading begins, so the first line received
    // decides where the comparison starts.
    QVERIFY2(at >= 0, got.first().constData());
    int bursts = 0;
    for (const QByteArray &line : got) {
        // Splitting leaves an empty element behind the last LF. It is not counted, since wrapping
        // round would otherwise expect an empty line.
        const int n = int(logLines.size()) - 1; // the text ends in a line feed
        // The index keeps growing and is reduced here, so a replay that passes the end of the log
        // continues with its first line.
        QCOMPARE(line, logLines[at % n]);
        bursts += line.contains("RMC,") ? 1 : 0;
        ++at;
    }
    QVERIFY(!all.contains("GPRMC") && !all.contains("GPGGA")); // nothing made up
    // An RMC sentence marks a burst. In 2.7 seconds at most 2 + 1 = 3 can begin, so a log sent all
    // in one go would exceed the limit.
    QVERIFY2(bursts >= 1 && bursts <= elapsedMs / 1000 + 1, qPrintable(QString::number(bursts)));
}

void TestSim::receiverMovesWhileRunning()
{
    World &w = World::instance();
    Device d(kTalker);
    QVERIFY(configurePort(d.api, d.h, 10, 80));
    QVERIFY(walkRoute(d.api, d.h, d.route, 1));
    GpsGetter parser;
    // Fixes from the old position may still be on their way, so they are passed over until one
    // agrees within about a metre. The parser lives outside the lambda and keeps its state from
    // one call to the next.
    auto fixNear = [&](double latitude, double longitude) {
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < 3500) {
            if (parser.addBytes(d.readMs(100))) {
                const QGeoCoordinate c = parser.position().coordinate();
                if (std::abs(c.latitude() - latitude) < 1e-5 &&
                    std::abs(c.longitude() - longitude) < 1e-5)
                    return true;
            }
        }
        return false;
    };
    QVERIFY(fixNear(-33.853908, 151.20576));
    // About 300 m north, as a technician walks to the other end of the building.
    QVERIFY(w.moveGps(kTalker, -33.851210, 151.20576));
    QVERIFY(fixNear(-33.851210, 151.20576));
    // The latitude changes by 0.002698 degrees. At about 111.2 km per degree this is 300 m, so the
    // program's distance calculation can be checked against a known value.
    const double moved =
        parser.position().coordinate().distanceTo(QGeoCoordinate(-33.853908, 151.20576));
    QVERIFY2(std::abs(moved - 300) < 2, qPrintable(QString::number(moved)));

    // An unknown serial is refused, and so is a latitude above 90 in the next line. The caller
    // learns of it from the return value alone.
    QVERIFY(!w.moveGps(QStringLiteral("999999"), 0, 0));
    QVERIFY(!w.moveGps(kTalker, 91, 0));
    QVERIFY(w.loadScenarioFile(scenario("gps-log.json")));
    QVERIFY(!w.moveGps(kTalker, 0, 0)); // a log says where it was recorded
}

void TestSim::unplugFailsCalls()
{
    // Atomic because the callback also runs for the unplugging done on the second thread below.
    std::atomic<int> changes{0};
    World::instance().setDeviceChangeCallback([&] { ++changes; });
    Device d(kTalker);
    QVERIFY(d.lineCards());
    QVERIFY(World::instance().setPlugged(kTalker, false));
    // The count is read straight after the call, so the callback has to be finished before
    // setPlugged() returns.
    QCOMPARE(changes.load(), 1);

    DWORD n = 0;
    // The handle stays known after the controller is gone: reading, writing and asking give an I/O
    // error, and it can still be closed properly. A handle that was never opened gives
    // FT_INVALID_HANDLE instead, as the check after the close shows.
    QCOMPARE(d.api.GetQueueStatus(d.h, &n), FT_IO_ERROR);
    char buffer[8];
    QCOMPARE(d.api.Read(d.h, buffer, 8, &n), FT_IO_ERROR);
    QCOMPARE(d.api.Write(d.h, buffer, 8, &n), FT_IO_ERROR);
    ULONG modem = 0;
    QCOMPARE(d.api.GetModemStatus(d.h, &modem), FT_IO_ERROR);
    QCOMPARE(d.api.Close(d.h), FT_OK);
    // Already closed by hand, so the destructor of Device must not close it again.
    d.h = nullptr;
    QCOMPARE(d.api.GetModemStatus(reinterpret_cast<FT_HANDLE>(0x1234), &modem), FT_INVALID_HANDLE);

    // A read blocked waiting for bytes ends when the device goes.
    QVERIFY(World::instance().setPlugged(kTalker, true));
    QCOMPARE(changes.load(), 2);
    Device again(kTalker);
    QVERIFY(again.isOpen());
    // Zero timeouts let a read wait without limit, so the unplugging is the one thing that can end
    // the read below.
    QCOMPARE(again.api.SetTimeouts(again.h, 0, 0), FT_OK);
    // The delay gives the main thread time to be inside Read. If the controller went first, the
    // call would fail at once and the blocked case would not be tested.
    std::thread unplug([] {
        QThread::msleep(50);
        World::instance().setPlugged(kTalker, false);
    });
    QCOMPARE(again.api.Read(again.h, buffer, 8, &n), FT_IO_ERROR);
    unplug.join();
    // The callback refers to the local counter, so it has to be removed before the function ends.
    World::instance().setDeviceChangeCallback(nullptr);
}

void TestSim::faultsOnDemand_data()
{
    QTest::addColumn<FaultInjection>("inject");
    // The status of Read, Read, Write, Write (no bytes) right after the injection.
    QTest::addColumn<QList<int>>("calls");
    // Bad packets or dropped bus frames in the stream that was running.
    QTest::addColumn<bool>("disturbed");
    // The cards a receiver started afterwards decodes from that stream, and the cards that
    // answer a new information command (serials in slot order).
    QTest::addColumn<QList<uint>>("streamAfter");
    QTest::addColumn<QList<uint>>("cardsAfter");
    // Injecting a fault on the bus does not affect the driver calls: in those rows all four
    // succeed, and only the decoded data shows the fault.
    const QList<int> ok{FT_OK, FT_OK, FT_OK, FT_OK};
    const QList<uint> both{40001, 40002};
    QTest::newRow("corrupt byte") << FaultInjection([](World &w) {
        return w.corruptNextByte(kTalker);
    }) << ok << true << both << both;
    QTest::newRow("dropped bus frame")
        << FaultInjection([](World &w) { return w.dropNextBusFrame(kTalker); }) << ok << true
        << both << both;
    // The remaining card keeps slot 0, so the list simply gets shorter.
    QTest::newRow("card removed") << FaultInjection(
                                         [](World &w) { return w.removeCard(kTalker, 1); })
                                  << ok << true << QList<uint>{40001} << QList<uint>{40001};
    // The silent card leaves no empty slot. The second card moves up to slot 0, and the list is
    // 40002 alone and not 0, 40002.
    QTest::newRow("card stops answering")
        << FaultInjection([](World &w) { return w.setCardAnswering(kTalker, 0, false); }) << ok
        << true << QList<uint>{40002} << QList<uint>{40002};
    // The new card takes the slot after the other two and joins the running stream without a new
    // command. If its type were not in the catalogue, the function would return false and the test
    // would stop at the injection.
    QTest::newRow("card added") << FaultInjection([](World &w) {
        CardIdentity card;
        if (!CardIdentity::fromCatalogue(QStringLiteral("quante-sid-c-10"), card))
            return false;
        card.serialNumber = 777;
        return w.addCard(kTalker, card);
    }) << ok << true << QList<uint>{40001, 40002, 777}
                                << QList<uint>{40001, 40002, 777};
    // The count of 1 is used up by the first read: the second one succeeds, and the stream goes on
    // undisturbed.
    QTest::newRow("failing read") << FaultInjection([](World &w) {
        return w.failReads(kTalker, 1);
    }) << QList<int>{FT_IO_ERROR, FT_OK, FT_OK, FT_OK}
                                  << false << both << both;
    QTest::newRow("failing write")
        << FaultInjection([](World &w) { return w.failWrites(kTalker, 1); })
        << QList<int>{FT_OK, FT_OK, FT_IO_ERROR, FT_OK} << false << both << both;
}

void TestSim::faultsOnDemand()
{
    QFETCH(FaultInjection, inject);
    QFETCH(QList<int>, calls);
    QFETCH(bool, disturbed);
    QFETCH(QList<uint>, streamAfter);
    QFETCH(QList<uint>, cardsAfter);
    World &w = World::instance();
    Device d(kTalker);
    QVERIFY(d.lineCards());
    const QByteArray info = commandFrame(4);
    // Kept alive over the injection, so that the same decoder sees the stream before and after the
    // fault.
    Packets running = exchange(d, info, 60); // the information stream runs
    QCOMPARE(running.getter.slotCount(), 2);

    QVERIFY(inject(w));
    QList<int> statuses;
    char byte = 0;
    DWORD n = 0;
    // Calls with a length of 0 move no bytes. They show the status that the driver returns without
    // taking anything from the stream or sending anything to the cards.
    for (int i = 0; i < 2; ++i)
        statuses << int(d.api.Read(d.h, &byte, 0, &n));
    for (int i = 0; i < 2; ++i)
        statuses << int(d.api.Write(d.h, &byte, 0, &n));
    QCOMPARE(statuses, calls);

    // Only the tallies are cleared. The splitter and the getter keep their state, because the
    // fault may hit a packet whose beginning has already been read.
    running.packets.clear();
    running.badFrames = 0;
    running.feed(d.readMs(300));
    QCOMPARE(running.bad() + running.badFrames > 0, disturbed);
    // A decoder without any history, like a receiver started after the fault; it has to find the
    // right number of slots by itself.
    Packets fresh;
    fresh.feed(d.readMs(400)); // a partial packet, then whole ones
    QCOMPARE(infoSerials(fresh), streamAfter);
    // The new command shows which cards still answer, as opposed to which ones are part of the old
    // stream.
    QCOMPARE(infoSerials(exchange(d, info, 200)), cardsAfter);
}

void TestSim::refusedScenarios_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QStringList>("parts"); // in the message, besides the file's path
    // Each part has to occur somewhere in the message; their order is not checked. The first part
    // usually is the path to the faulty value, such as controllers[0].plugged, so that a user can
    // find it in the file.
    auto row = [](const char *name, const char *json, const QStringList &parts) {
        QTest::newRow(name) << QByteArray(json) << parts;
    };
    // Wrong types and unknown keys.
    row("plugged not true or false", R"({"controllers":[{"serial":"1","plugged":"maybe"}]})",
        {"controllers[0].plugged", "expected true or false", R"(got "maybe")"});
    row("fix not true or false", R"({"controllers":[{"serial":"1","gps":{"fix":"yes"}}]})",
        {"controllers[0].gps.fix", "expected true or false", R"(got "yes")"});
    // A misspelt key must not be passed over, or the scenario would run without the setting its
    // author believes is there. The message lists the keys that are known at this level.
    row("misspelt top-level key", R"({"controlers":[{"serial":"1"}]})",
        {"controlers: unknown key", "controllers, cables"});
    row("unknown controller key", R"({"controllers":[{"serial":"1","plugd":true}]})",
        {"controllers[0].plugd: unknown key", "plugged"});
    row("unknown card key", R"({"controllers":[{"serial":"1","cards":[{"colour":"red"}]}]})",
        {"controllers[0].cards[0].colour: unknown key", "firmware"});
    row("unknown gps key", R"({"controllers":[{"serial":"1","gps":{"fixed":true}}]})",
        {"controllers[0].gps.fixed: unknown key", "fix"});
    row("key the fault kind does not take", R"({"controllers":[{"serial":"1"}],
        "cables":[{"talker":"1","listener":"1","faults":[{"kind":"reversed","pair":3,"leg":"A"}]}]})",
        {"cables[0].faults[0].leg: unknown key", "kind, pair"});
    // An empty list of cables is fine by itself, so the missing controllers are what is reported.
    row("no controllers", R"({"cables":[]})", {"controllers: missing", "a list of controllers"});
    row("controllers not a list", R"({"controllers":{"serial":"1"}})",
        {"controllers: expected a list", "got an object"});
    row("controller not an object", R"({"controllers":[5]})",
        {"controllers[0]: expected an object", "got 5"});
    row("serial a number", R"({"controllers":[{"serial":620101}]})",
        {"controllers[0].serial", "1..15 characters", "got 620101"});
    row("serial missing", R"({"controllers":[{"plugged":true}]})",
        {"controllers[0].serial: missing"});
    // The serial has 16 characters. The D2XX device list holds a serial in 16 bytes including the
    // terminating zero, which leaves 15.
    row("serial too long", R"({"controllers":[{"serial":"1234567890123456"}]})",
        {"controllers[0].serial", "1..15 characters"});
    row("repeated serial", R"({"controllers":[{"serial":"1"},{"serial":"1"}]})",
        {"controllers[1].serial", "no other controller", R"(got "1")"});
    row("leading80", R"({"controllers":[{"serial":"1","leading80":"sometimes"}]})",
        {"controllers[0].leading80", "never, always, alternate", R"(got "sometimes")"});
    row("receiver log missing",
        R"({"controllers":[{"serial":"1","gps":{"log":"logs/no-such.nmea"}}]})",
        {"controllers[0].gps.log", "an NMEA log file that can be read", "no-such.nmea: missing"});
    row("receiver log with made-up sentences' keys",
        R"({"controllers":[{"serial":"1","gps":{"log":"a.nmea","fix":true}}]})",
        {"controllers[0].gps.fix: unknown key", "present, log"});
    row("receiver log not a path", R"({"controllers":[{"serial":"1","gps":{"log":5}}]})",
        {"controllers[0].gps.log", "the path of an NMEA log file", "got 5"});
    row("gps not an object", R"({"controllers":[{"serial":"1","gps":true}]})",
        {"controllers[0].gps: expected an object", "got true"});
    row("latitude", R"({"controllers":[{"serial":"1","gps":{"latitude":95}}]})",
        {"controllers[0].gps.latitude", "-90..90", "got 95"});
    row("gps talker", R"({"controllers":[{"serial":"1","gps":{"talker":"gp"}}]})",
        {"controllers[0].gps.talker", "two capital letters", R"(got "gp")"});
    // Cards.
    row("unknown card type", R"({"controllers":[{"serial":"1","cards":[{"type":"nonesuch"}]}]})",
        {"controllers[0].cards[0].type", "rm-vs-compact-20", R"(got "nonesuch")"});
    // The empty object in front is accepted as a card with default values, so the message has to
    // name index 1.
    row("pairs out of range", R"({"controllers":[{"serial":"1","cards":[{},{"pairs":200}]}]})",
        {"controllers[0].cards[1].pairs", "whole number 1..128", "got 200"});
    // 20.5 lies inside the range, so this is refused only because it is not whole; cutting it to
    // 20 without a word would hide the mistake.
    row("pairs not whole", R"({"controllers":[{"serial":"1","cards":[{"pairs":20.5}]}]})",
        {"controllers[0].cards[0].pairs", "1..128", "got 20.5"});
    row("three wires", R"({"controllers":[{"serial":"1","cards":[{"wires":3}]}]})",
        {"controllers[0].cards[0].wires", "2 or 4", "got 3"});
    row("card serial text", R"({"controllers":[{"serial":"1","cards":[{"serial":"40001"}]}]})",
        {"controllers[0].cards[0].serial", "0..4294967295", R"(got "40001")"});
    row("card serial beyond 32 bits",
        R"({"controllers":[{"serial":"1","cards":[{"serial":1e300}]}]})",
        {"controllers[0].cards[0].serial", "0..4294967295"});
    // Would turn into a large positive number if it were converted to an unsigned word before the
    // range check.
    row("negative info word", R"({"controllers":[{"serial":"1","cards":[{"infoWord":-1}]}]})",
        {"controllers[0].cards[0].infoWord", "0..4294967295", "got -1"});
    row("info word beyond 32 bits",
        R"({"controllers":[{"serial":"1","cards":[{"infoWord":4294967296}]}]})",
        {"controllers[0].cards[0].infoWord", "got 4294967296"});
    row("unimplemented opcode beyond 63",
        R"({"controllers":[{"serial":"1","cards":[{"unimplemented":[3,64]}]}]})",
        {"controllers[0].cards[0].unimplemented[1]", "0..63", "got 64"});
    row("unimplemented opcode negative",
        R"({"controllers":[{"serial":"1","cards":[{"unimplemented":[-1]}]}]})",
        {"controllers[0].cards[0].unimplemented[0]", "got -1"});
    row("unimplemented opcode not whole",
        R"({"controllers":[{"serial":"1","cards":[{"unimplemented":[3.5]}]}]})",
        {"controllers[0].cards[0].unimplemented[0]", "got 3.5"});
    row("unimplemented not a list",
        R"({"controllers":[{"serial":"1","cards":[{"unimplemented":3}]}]})",
        {"controllers[0].cards[0].unimplemented: expected a list", "got 3"});
    // Cables.
    row("cable to nowhere",
        R"({"controllers":[{"serial":"1"}],"cables":[{"talker":"1","listener":"2"}]})",
        {"cables[0].listener", "serial of a controller", R"(got "2")"});
    // The keys of a cable are required, so leaving one out is reported as missing and not filled
    // with a default.
    row("cable without talker", R"({"controllers":[{"serial":"1"}],"cables":[{"listener":"1"}]})",
        {"cables[0].talker: missing"});
    row("unknown fault kind", R"({"controllers":[{"serial":"1"}],
        "cables":[{"talker":"1","listener":"1","faults":[{"kind":"x","pair":1}]}]})",
        {"cables[0].faults[0].kind", "open, shorted", R"(got "x")"});
    row("fault without pair", R"({"controllers":[{"serial":"1"}],
        "cables":[{"talker":"1","listener":"1","faults":[{"kind":"open"}]}]})",
        {"cables[0].faults[0].pair: missing"});
    // The pair is inside the valid range but equals the pair it is split with. The number in
    // "other than 3" is taken from the fault's own pair.
    row("split with itself", R"({"controllers":[{"serial":"1"}],
        "cables":[{"talker":"1","listener":"1","faults":[{"kind":"split","pair":3,"with":3}]}]})",
        {"cables[0].faults[0].with", "other than 3", "got 3"});
    row("wrong pair without its target", R"({"controllers":[{"serial":"1"}],
        "cables":[{"talker":"1","listener":"1","faults":[{"kind":"wrongPair","pair":3}]}]})",
        {"cables[0].faults[0].to: missing"});
    row("wiring leg without its pair", R"({"controllers":[{"serial":"1"}],
        "cables":[{"talker":"1","listener":"1","wiring":[{"pair":1,"A":{"leg":"B"}}]}]})",
        {"cables[0].wiring[0].A.pair: missing"});
    // The boot loader's settings and faults.
    row("boot loader signature", R"({"controllers":[{"serial":"1","cards":[
        {"bootLoader":{"signature":"E10101E4"}}]}]})",
        {"controllers[0].cards[0].bootLoader.signature", "one of E10101E1, E10101E2"});
    // The steps that can be silent begin with 2, so 1 is the nearest value outside the range.
    row("boot loader fault at step 1", R"({"controllers":[{"serial":"1","cards":[
        {"bootLoader":{"silentAtStep":1}}]}]})",
        {"bootLoader.silentAtStep", "a whole number 2..19", "got 1"});
    row("chunk fault without its chunk", R"({"controllers":[{"serial":"1","cards":[
        {"bootLoader":{"refuseChunk":{"times":2}}}]}]})",
        {"bootLoader.refuseChunk.chunk: missing"});
    row("boot loader key misspelt", R"({"controllers":[{"serial":"1","cards":[
        {"bootLoader":{"recieveSize":36}}]}]})",
        {"bootLoader.recieveSize: unknown key"});
    // Not a scenario at all.
    row("not JSON", "{\n  \"controllers\": [\n    {\"serial\": \"1\",}\n  ]\n}",
        {"line 3, column", "not valid JSON"});
    // Valid JSON, but the outermost value has to be an object; there is no key to name, so the
    // message starts with what was expected.
    row("a list", "[]", {"expected an object", "got a list"});
}

void TestSim::refusedScenarios()
{
    QFETCH(QByteArray, json);
    QFETCH(QStringList, parts);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("scenario.json"));
    QVERIFY(writeFile(path, json));
    QString error;
    QVERIFY(!World::instance().loadScenarioFile(path, &error));
    // The message begins with the file's path, so that a user with several scenarios knows which
    // one to open.
    QVERIFY2(error.startsWith(path + QStringLiteral(": ")), qPrintable(error));
    for (const QString &part : parts)
        QVERIFY2(error.contains(part), qPrintable(error + QStringLiteral(" lacks ") + part));
    // The world is left as it was.
    QCOMPARE(World::instance().serials(), (QStringList{kTalker, kListener}));
    // Together with the serials this shows that a refused file leaves the default world in place,
    // not a half-loaded one.
    QCOMPARE(int(World::instance().cables().size()), 1);
}

void TestSim::shippedScenarios_data()
{
    // Every scenario file and every fuzz seed; a seed named refused-... is there to be
    // refused, every other one must load.
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("loads");
    // The rows come from the folders themselves, so a new file is covered without a change here.
    for (const char *folder : {VC620SIM_SCENARIO_DIR, VC620SIM_SEED_DIR}) {
        const QDir dir{QString::fromUtf8(folder)};
        const QStringList names = dir.entryList(QDir::Files);
        // An empty folder or a wrong path would otherwise add no rows and go unnoticed.
        QVERIFY(!names.isEmpty());
        for (const QString &name : names) {
            // The folder is part of the row's name, so files of the same name in both folders stay
            // apart.
            QTest::newRow(qPrintable(dir.dirName() + QLatin1Char('/') + name))
                << dir.filePath(name) << !name.startsWith(QLatin1String("refused-"));
        }
    }
}

void TestSim::shippedScenarios()
{
    QFETCH(QString, path);
    QFETCH(bool, loads);
    QString error;
    QCOMPARE(World::instance().loadScenarioFile(path, &error), loads);
    // Ties the message to the result in both directions: a file that loads leaves no message, and
    // a refusal has to give one.
    QCOMPARE(error.isEmpty(), loads);
    if (!loads)
        QVERIFY2(error.startsWith(path + QStringLiteral(": ")), qPrintable(error));
}

void TestSim::refusedStartFailsEveryCall()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("typo.json"));
    QVERIFY(writeFile(path, R"({"controlers":[{"serial":"620101"}]})"));
    World &w = World::instance();
    Device before(kTalker); // a handle from the world that was there
    QVERIFY(before.isOpen());
    QString said;
    {
        StderrCapture stderrText;
        // start() treats a bad file more strictly than loadScenarioFile(), which keeps the world
        // it had: no controllers remain, and the driver refuses every call until a scenario loads.
        w.start(path);
        said = stderrText.text();
    }
    QVERIFY2(said.contains(path + QStringLiteral(": controlers: unknown key")), qPrintable(said));
    QVERIFY(w.refusing());
    QVERIFY2(w.refusal().startsWith(path + QStringLiteral(": controlers")),
             qPrintable(w.refusal()));
    QVERIFY(w.serials().isEmpty()); // no stand-in world

    D2xxApi api = simApi();
    // A handle that was valid until the refusal. The calls must give the refusal's own error for
    // it and not complain about the handle.
    const FT_HANDLE h = before.h;
    DWORD n = 0;
    UCHAR u = 0;
    ULONG status = 0;
    char bytes[4] = {};
    FT_DEVICE_LIST_INFO_NODE node{};
    FT_HANDLE opened = nullptr;
    const std::vector<std::pair<const char *, std::function<FT_STATUS()>>> calls = {
        {"GetLibraryVersion", [&] { return api.GetLibraryVersion(&n); }},
        {"CreateDeviceInfoList", [&] { return api.CreateDeviceInfoList(&n); }},
        {"GetDeviceInfoList",
         [&] {
             // The count says how many nodes there is room for, and the calls before this one have
             // written to n, so it is set again.
             n = 1;
             return api.GetDeviceInfoList(&node, &n);
         }},
        {"Open", [&] { return api.Open(0, &opened); }},
        {"SetLatencyTimer", [&] { return api.SetLatencyTimer(h, 10); }},
        {"GetLatencyTimer", [&] { return api.GetLatencyTimer(h, &u); }},
        {"SetBaudRate", [&] { return api.SetBaudRate(h, 9600); }},
        {"SetDataCharacteristics",
         [&] { return api.SetDataCharacteristics(h, FT_BITS_8, FT_STOP_BITS_2, FT_PARITY_NONE); }},
        {"SetFlowControl", [&] { return api.SetFlowControl(h, 0, 0, 0); }},
        {"SetChars", [&] { return api.SetChars(h, 0, 0, 0, 0); }},
        {"Purge", [&] { return api.Purge(h, 3); }},
        {"SetTimeouts", [&] { return api.SetTimeouts(h, 10, 10); }},
        {"GetQueueStatus", [&] { return api.GetQueueStatus(h, &n); }},
        {"Read", [&] { return api.Read(h, bytes, 1, &n); }},
        {"Write", [&] { return api.Write(h, bytes, 1, &n); }},
        {"SetEventNotification", [&] { return api.SetEventNotification(h, 0, nullptr); }},
        {"SetBitMode", [&] { return api.SetBitMode(h, 0x30, FT_BITMODE_CBUS_BITBANG); }},
        {"GetBitMode", [&] { return api.GetBitMode(h, &u); }},
        {"SetRts", [&] { return api.SetRts(h); }},
        {"ClrRts", [&] { return api.ClrRts(h); }},
        {"SetBreakOn", [&] { return api.SetBreakOn(h); }},
        {"SetBreakOff", [&] { return api.SetBreakOff(h); }},
        {"GetModemStatus", [&] { return api.GetModemStatus(h, &status); }},
        {"Close", [&] { return api.Close(h); }},
    };
    // Goes through the table in order, with Close last. The name is the failure message, because
    // the loop would otherwise not tell which call gave another status.
    for (const auto &call : calls)
        QVERIFY2(call.second() == FT_OTHER_ERROR, call.first);

    // A scenario that loads ends the refusal.
    QVERIFY(w.loadScenarioFile(scenario("gps-nofix.json")));
    QVERIFY(!w.refusing());
    QVERIFY(w.refusal().isEmpty());
    // The same D2XX table works again without being fetched anew, and the count is that of the
    // scenario just loaded.
    QCOMPARE(api.CreateDeviceInfoList(&n), FT_OK);
    QCOMPARE(n, DWORD(1));
    // Without a file the driver starts on the built-in world.
    w.start(QString());
    QCOMPARE(w.serials(), (QStringList{kTalker, kListener}));
}

void TestSim::driverRefusesBadScenario()
{
    // The shared library as the program loads it, given a scenario with a wrong type.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("maybe.json"));
    QVERIFY(writeFile(path, R"({"controllers":[{"serial":"620101","plugged":"maybe"}]})"));
    // Has to be set before the library's first call, because that is when the scenario is read.
    // encodeName() gives the path in the bytes that the file system uses.
    qputenv("VC620SIM_SCENARIO", QFile::encodeName(path));
    QLibrary driver(QStringLiteral(VC620SIM_DRIVER));
    QVERIFY2(driver.load(), qPrintable(driver.errorString()));
    using CreateList = FT_STATUS(VK620_D2XX_CALL *)(LPDWORD);
    using Open = FT_STATUS(VK620_D2XX_CALL *)(int, FT_HANDLE *);
    // The functions are looked up by their exported names. The types must agree with the library
    // in arguments and calling convention, since the cast removes any check by the compiler.
    const auto createList = reinterpret_cast<CreateList>(driver.resolve("FT_CreateDeviceInfoList"));
    const auto open = reinterpret_cast<Open>(driver.resolve("FT_Open"));
    QVERIFY(createList && open);
    DWORD n = 7;
    QString said;
    {
        StderrCapture stderrText;
        QCOMPARE(createList(&n), FT_OTHER_ERROR); // the world is loaded at the first call
        said = stderrText.text();
    }
    // Removed as soon as the library has read it, so that later tests and the processes they start
    // do not inherit the path of a bad scenario.
    qunsetenv("VC620SIM_SCENARIO");
    QVERIFY2(
        said.contains(path + QStringLiteral(": controllers[0].plugged: expected true or false")),
        qPrintable(said));
    FT_HANDLE h = nullptr;
    // The refusal lasts beyond the first call, even though the environment variable is gone by
    // now.
    QCOMPARE(open(0, &h), FT_OTHER_ERROR);
}

void TestSim::checkerStopsOnRefusal_data()
{
    QTest::addColumn<QByteArray>("json");
    // 0 for a file that loads and 1 for one that is refused, so a script can stop on the exit code
    // without reading the text.
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("said"); // on stdout for a file that loads, else on stderr
    QTest::newRow("loads") << QByteArray(R"({"controllers":[{"serial":"620101"}]})") << 0
                           << "1 controller(s) 620101, 0 cable(s)";
    QTest::newRow("refused") << QByteArray(
                                    R"({"controllers":[{"serial":"620101","gps":{"fix":"yes"}}]})")
                             << 1 << "controllers[0].gps.fix: expected true or false, got \"yes\"";
}

void TestSim::checkerStopsOnRefusal()
{
    // What the demo runs before it starts the program.
    QFETCH(QByteArray, json);
    QFETCH(int, exitCode);
    QFETCH(QString, said);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("scenario.json"));
    QVERIFY(writeFile(path, json));
    QProcess check;
    check.start(QStringLiteral(VC620SIM_CHECK), {path});
    // Also false if the program could not be started, so a wrong path to it fails here and not at
    // the exit code.
    QVERIFY(check.waitForFinished(30000));
    // Checked first, because the exit code means nothing after a crash.
    QCOMPARE(check.exitStatus(), QProcess::NormalExit);
    QCOMPARE(check.exitCode(), exitCode);
    // Picks the stream by the expected exit code, so a message written to the wrong one is not
    // found.
    const QString out = QString::fromUtf8(exitCode == 0 ? check.readAllStandardOutput()
                                                        : check.readAllStandardError());
    QVERIFY2(out.contains(path + QStringLiteral(": ") + said), qPrintable(out));
}

// Runs with a QCoreApplication and no window system, since nothing here uses widgets.
QTEST_GUILESS_MAIN(TestSim)
#include "tst_sim.moc"
