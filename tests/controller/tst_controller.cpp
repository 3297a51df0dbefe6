// The controller object end to end: its slots and signals, with the real link layer
// driving the virtual controller through the D2XX calls.

// The simulator's headers name a parameter "signals": they go before any QObject header.
#include "vc620simapi.h"
#include "vc620world.h"

#include "cardrecords.h"
#include "commandframe.h"
#include "commands.h"
#include "devicechangefilter.h"
#include "ftd2xxraw.h"
#include "vc620controller.h"

#include <QElapsedTimer>
#include <QPointer>
#include <QSignalSpy>
#include <QtTest>

#include <algorithm>
#include <memory>

using vc620sim::World;

namespace {

const QString kTalker = QStringLiteral("41001");
const QString kListener = QStringLiteral("41002");
constexpr int kFrameIntervalUs = 72417;
constexpr double kLatitude = -33.853908;
constexpr double kLongitude = 151.205760;

// Two controllers with two 20-pair cards each, joined by a 40-pair cable that is
// straight except for a wrong pair, an open leg and a noisy leg.
const char kScenario[] = R"({
  "controllers": [
    { "serial": "41001", "leading80": "alternate",
      "cards": [
        { "class": 4, "model": 3, "variantA": 6, "variantB": 1, "pairs": 20, "wires": 2,
          "firmware": 23, "serial": 700101 },
        { "class": 4, "model": 5, "variantA": 2, "variantB": 0, "pairs": 20, "wires": 2,
          "firmware": 24, "serial": 700102 } ],
      "gps": { "fix": true, "latitude": -33.853908, "longitude": 151.205760 } },
    { "serial": "41002",
      "cards": [
        { "class": 4, "model": 3, "variantA": 6, "variantB": 1, "pairs": 20, "wires": 2,
          "firmware": 23, "serial": 700201 },
        { "class": 4, "model": 3, "variantA": 6, "variantB": 1, "pairs": 20, "wires": 2,
          "firmware": 23, "serial": 700202 } ] }
  ],
  "cables": [
    { "talker": "41001", "listener": "41002", "pairs": 40,
      "faults": [
        { "kind": "wrongPair", "pair": 5, "to": 7 },
        { "kind": "open", "pair": 9, "leg": "A" },
        { "kind": "noisy", "pair": 12, "leg": "A" } ] }
  ]
})";

struct CardExpectation
{
    int pairCount;
    int firmwareVersion;
    int idModel;
    quint32 serialNumber;
};

const CardExpectation kTalkerCards[] = {{20, 23, 3, 700101}, {20, 24, 5, 700102}};

// An error as the main window sees it: the code with the repeat count read at once.
struct SeenError
{
    int code;
    int repeatCount;
    int packetLength;
};

} // namespace

class ControllerTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void supervisionWindow_data();
    void supervisionWindow();
    void searchFindsPluggedDevice();
    void bringUp();
    void commandWithoutReceiverArrivesAsRxPacket();
    void staleAcknowledgementChangesNothing();
    void notificationsWaitForTheirReceiver();
    void dispatch_data();
    void dispatch();
    void errors_data();
    void errors();
    void deletedByItsReceiver();
    void beaconListenAndStalledTrap();
    void gpsRouteGivesPosition();
    void sleepIsReportedOnce();
    void deselectionDischarges();

private:
    VC620Controller *controller();
    void resetController();
    void openAndSelectLineCards(const QString &serial);
    void sendAndAwaitRates(int intervalUs);
    void fastFrames();
    bool talkerStreaming();
    void collectErrors();
    QString describeErrors() const;
    // The errors seen from index from on, as "code/repeat/length" separated by spaces.
    QString errorList(int from) const;

    std::unique_ptr<VC620Controller> ctrl;
    QVector<SeenError> seenErrors;
};

VC620Controller *ControllerTest::controller()
{
    if (!ctrl) {
        ctrl = std::make_unique<VC620Controller>();
        collectErrors();
    }
    return ctrl.get();
}

void ControllerTest::resetController()
{
    ctrl.reset();
    seenErrors.clear();
}

void ControllerTest::collectErrors()
{
    VC620Controller *c = ctrl.get();
    connect(c, &VC620Controller::notifySeriousError, this, [this, c](int code) {
        seenErrors.append({code, c->errorRepeatCount(), c->lastPacketLength()});
    });
}

QString ControllerTest::describeErrors() const
{
    return QStringLiteral("errors (code/repeat/length): ") + errorList(0);
}

QString ControllerTest::errorList(int from) const
{
    QStringList parts;
    for (int i = from; i < seenErrors.size(); ++i) {
        const SeenError &e = seenErrors.at(i);
        parts << QStringLiteral("%1/%2/%3").arg(e.code).arg(e.repeatCount).arg(e.packetLength);
    }
    return parts.join(QLatin1Char(' '));
}

void ControllerTest::initTestCase()
{
    qRegisterMetaType<RawPacket>();
    qRegisterMetaType<QGeoPositionInfo>();
    static const D2xxApi api = vc620sim::simApi();
    ftd2xxRaw::setDefaultApi(&api);
    QString error;
    QVERIFY2(World::instance().loadScenario(QByteArray(kScenario), &error), qPrintable(error));
    World::instance().setDeviceChangeCallback([] { DeviceChangeFilter::raiseDeviceChange(); });
}

void ControllerTest::init()
{
    seenErrors.clear();
    World &world = World::instance();
    for (const QString &serial : {kTalker, kListener}) {
        world.setPlugged(serial, true);
        for (int slot = 0; slot < world.cardCount(serial); ++slot) {
            world.setCardAnswering(serial, slot, true);
            world.setUnimplemented(serial, slot, {});
        }
    }
}

void ControllerTest::cleanup()
{
    // A failed case may leave the link anywhere: the next one starts afresh.
    if (QTest::currentTestFailed())
        resetController();
}

// Opens the controller with the given serial and selects its line card route.
void ControllerTest::openAndSelectLineCards(const QString &serial)
{
    VC620Controller *c = controller();
    const bool open = c->probeOpenDevice() == serial.toInt();
    if (open && c->linkState() == VC620Controller::LinkLineCards)
        return;
    if (!open) {
        QSignalSpy selected(c, &VC620Controller::notifyDeviceSelected);
        c->onReqSelectDevice(serial.toInt());
        QVERIFY(selected.wait(3000));
        QCOMPARE(selected.last().at(0).toBool(), true);
        QCOMPARE(c->probeOpenDevice(), serial.toInt());
    }

    QSignalSpy ready(c, &VC620Controller::notifyLineCardsSelected);
    c->onReqSelectLineCards();
    QVERIFY(ready.wait(3000));
    QCOMPARE(ready.last().at(0).toBool(), true);
    QCOMPARE(c->lineCardsPending(), true);
}

// Sends a frame interval, or fast frames when intervalUs < 0, and waits until every
// card has answered it with the value the command carried.
void ControllerTest::sendAndAwaitRates(int intervalUs)
{
    VC620Controller *c = controller();
    QSignalSpy rates(c, &VC620Controller::notifyFrameRate);
    int expected = 0;
    if (intervalUs < 0) {
        // Fast frames are sized for the cards counted so far (10 when none yet).
        expected = ((c->cardCount() > 0 ? c->cardCount() : 10) * 1146 + 2301) / 10;
        c->onReqCmdFastFrames();
    } else {
        expected = (intervalUs + 9) / 10;
        c->onReqCmdFrameInterval(intervalUs);
    }
    QTRY_VERIFY_WITH_TIMEOUT(rates.size() >= 2, 3000);
    QSet<int> cards;
    for (const QList<QVariant> &args : rates) {
        cards.insert(args.at(0).toInt());
        QCOMPARE(args.at(1).toInt(), expected);
    }
    QCOMPARE(cards, (QSet<int>{0, 1}));
    QCOMPARE(c->cardCount(), 2);
}

// Fast frames for the two cards: a short frame interval keeps the tests quick.
// The talker opened, its line cards selected and streaming fast frame replies.
bool ControllerTest::talkerStreaming()
{
    openAndSelectLineCards(kTalker);
    if (QTest::currentTestFailed())
        return false;
    fastFrames();
    return !QTest::currentTestFailed();
}

void ControllerTest::fastFrames()
{
    if (controller()->cardCount() != 2) {
        sendAndAwaitRates(kFrameIntervalUs);
        if (QTest::currentTestFailed())
            return;
    }
    sendAndAwaitRates(-1);
}

void ControllerTest::supervisionWindow_data()
{
    QTest::addColumn<int>("frameSize");
    QTest::addColumn<int>("extraMs");
    QTest::addColumn<int>("interval"); // -1: nothing sent, no supervision

    QTest::newRow("10-byte command") << 10 << kCommandExtraReplyMs << 214;
    QTest::newRow("1 byte") << 1 << kCommandExtraReplyMs << 204;
    QTest::newRow("97 bytes, time rounded up") << 97 << kCommandExtraReplyMs << 314;
    QTest::newRow("caller's own reply time") << 10 << 1000 << 1014;
    QTest::newRow("empty frame is not sent") << 0 << kCommandExtraReplyMs << -1;
}

// The reply window is the frame's transmission time plus the reply time asked for.
void ControllerTest::supervisionWindow()
{
    QFETCH(int, frameSize);
    QFETCH(int, extraMs);
    QFETCH(int, interval);

    // An idle controller with no device: only its supervision timer can be running.
    resetController();
    VC620Controller *c = controller();
    c->txBytes(QByteArray(frameSize, '\x01'), extraMs);
    int armed = -1;
    for (QTimer *timer : c->findChildren<QTimer *>()) {
        if (timer->isActive()) {
            QCOMPARE(armed, -1);
            QVERIFY(timer->isSingleShot());
            armed = timer->interval();
        }
    }
    QCOMPARE(armed, interval);
    QCOMPARE(c->isCommsTimerActive(), interval >= 0);
    // The write goes nowhere: start the next case afresh.
    resetController();
}

void ControllerTest::searchFindsPluggedDevice()
{
    World &world = World::instance();
    world.setPlugged(kTalker, false);
    world.setPlugged(kListener, false);

    VC620Controller *c = controller();
    QSignalSpy selected(c, &VC620Controller::notifyDeviceSelected);
    QSignalSpy closed(c, &VC620Controller::notifyDeviceClosed);
    c->onReqRescan();
    QCOMPARE(c->linkState(), uint8_t(VC620Controller::LinkSearching));
    QVERIFY(closed.wait(2000));
    // One search step with nothing attached: the failure is not reported.
    c->onTimerTick();
    QTest::qWait(300);
    QCOMPARE(selected.size(), 0);

    QElapsedTimer sincePlug;
    sincePlug.start();
    world.setPlugged(kListener, true);
    QVERIFY(selected.wait(3000));
    QCOMPARE(selected.last().at(0).toBool(), true);
    // Found through the device-change notice, well before the next 5 s search tick.
    QVERIFY2(sincePlug.elapsed() < 2500, qPrintable(QString::number(sincePlug.elapsed())));
    QCOMPARE(c->probeOpenDevice(), kListener.toInt());
    QCOMPARE(selected.size(), 1);
}

void ControllerTest::bringUp()
{
    // A new controller searches: the first step runs at the search tick.
    resetController();
    VC620Controller *c = controller();
    QSignalSpy selected(c, &VC620Controller::notifyDeviceSelected);
    c->onReqRescan();
    QVERIFY(selected.wait(10000));
    QCOMPARE(selected.last().at(0).toBool(), true);
    QCOMPARE(c->probeOpenDevice(), kTalker.toInt());

    // The route is reported ready after the settling, with no frame sent.
    QSignalSpy ready(c, &VC620Controller::notifyLineCardsSelected);
    QElapsedTimer settle;
    settle.start();
    c->onReqSelectLineCards();
    QCOMPARE(c->linkState(), uint8_t(VC620Controller::LinkLineCards));
    QVERIFY(ready.wait(3000));
    QCOMPARE(ready.last().at(0).toBool(), true);
    QVERIFY(settle.elapsed() >= 900);

    sendAndAwaitRates(kFrameIntervalUs);
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(c->frameIntervalUs(), kFrameIntervalUs);
    sendAndAwaitRates(-1);
    if (QTest::currentTestFailed())
        return;

    QSignalSpy sent(c, &VC620Controller::notifyCommandSent);
    QSignalSpy info(c, &VC620Controller::notifyLineCardInfo);
    c->onReqCmdGetLineCardInfo();
    QVERIFY(sent.wait(2000));
    QTRY_VERIFY_WITH_TIMEOUT(info.size() >= 2, 3000);
    QCOMPARE(info.at(0).at(0).toInt(), 0);
    QCOMPARE(info.at(1).at(0).toInt(), 1);
    QCOMPARE(int(c->cardInfoCount()), 2);
    for (int i = 0; i < 2; ++i) {
        const CardInfo *card = c->cardInfoAt(i);
        QVERIFY(card);
        QCOMPARE(int(card->pairCount), kTalkerCards[i].pairCount);
        QCOMPARE(int(card->wireCount), 2);
        QCOMPARE(int(card->firmwareVersion), kTalkerCards[i].firmwareVersion);
        QCOMPARE(int(card->idModel), kTalkerCards[i].idModel);
        QCOMPARE(card->serialNumber, kTalkerCards[i].serialNumber);
    }
    QVERIFY(!c->cardInfoAt(2));
    QVERIFY(!c->cardInfoAt(-1));
    QVERIFY2(seenErrors.isEmpty(), qPrintable(describeErrors()));
}

void ControllerTest::commandWithoutReceiverArrivesAsRxPacket()
{
    openAndSelectLineCards(kTalker);
    if (QTest::currentTestFailed())
        return;
    VC620Controller *c = controller();
    // Nothing listens to the information notice: the reply is passed on undecoded.
    QSignalSpy packets(c, &VC620Controller::notifyRxPacket);
    const uint32_t serialBefore = c->cardInfoAt(0) ? c->cardInfoAt(0)->serialNumber : 0;
    c->onReqCmdGetLineCardInfo();
    QTRY_VERIFY_WITH_TIMEOUT(packets.size() >= 2, 3000);
    const RawPacket packet = packets.at(0).at(0).value<RawPacket>();
    QCOMPARE(packet.errorLength, 0);
    QCOMPARE(int(uchar(packet.payload.at(0)) & 0x3f), int(OPCODE_LINE_CARD_INFO));
    QCOMPARE(int(c->cardInfoCount()), 2);
    QCOMPARE(c->cardInfoAt(0)->serialNumber, serialBefore);

    // With a receiver the LED reply is announced as such instead.
    QSignalSpy leds(c, &VC620Controller::notifyLed);
    packets.clear();
    c->onReqCmdLedGreen();
    QTRY_VERIFY_WITH_TIMEOUT(leds.size() >= 2, 3000);
    QCOMPARE(leds.at(0).at(1).toInt(), int(OPCODE_LED_GREEN));
    QCOMPARE(packets.size(), 0);
    QCOMPARE(World::instance().ledOpcode(kTalker), int(OPCODE_LED_GREEN));
}

void ControllerTest::staleAcknowledgementChangesNothing()
{
    openAndSelectLineCards(kTalker);
    if (QTest::currentTestFailed())
        return;
    VC620Controller *c = controller();
    QSignalSpy gps(c, &VC620Controller::notifyGpsSelected);
    QSignalSpy positions(c, &VC620Controller::positionUpdated);
    QSignalSpy ready(c, &VC620Controller::notifyLineCardsSelected);
    // The GPS request is overtaken before its acknowledgement arrives.
    c->onReqSelectGps();
    c->onReqSelectLineCards();
    QVERIFY(ready.wait(3000));
    QCOMPARE(ready.last().at(0).toBool(), true);
    QTest::qWait(1200);
    QCOMPARE(gps.size(), 0);
    QCOMPARE(positions.size(), 0);
    QCOMPARE(ready.size(), 1);
    QCOMPARE(c->linkState(), uint8_t(VC620Controller::LinkLineCards));
}

void ControllerTest::notificationsWaitForTheirReceiver()
{
    if (!talkerStreaming())
        return;
    VC620Controller *c = controller();
    // The first receiver call waits in a nested event loop, as a modal box would.
    int calls = 0;
    int callsWhileBlocked = -1;
    int callsAfterNewCommand = -1;
    QSignalSpy sent(c, &VC620Controller::notifyCommandSent);
    connect(c, &VC620Controller::notifyFrameRate, this, [&](int, int) {
        if (++calls > 1)
            return;
        QTest::qWait(300);
        callsWhileBlocked = calls - 1;
        // A new request clears the guard: its replies reach the receiver at once.
        c->onReqCmdFastFrames();
        QElapsedTimer waited;
        waited.start();
        while (calls == 1 + callsWhileBlocked && waited.elapsed() < 3000)
            QTest::qWait(20);
        callsAfterNewCommand = calls - 1 - callsWhileBlocked;
    });
    c->onReqCmdFastFrames();
    QTRY_VERIFY_WITH_TIMEOUT(callsAfterNewCommand >= 0, 6000);
    QCOMPARE(callsWhileBlocked, 0);
    QVERIFY(callsAfterNewCommand > 0);
    QVERIFY(sent.size() >= 2);
    // Once the receiver returned, notifications flow again.
    const int before = calls;
    QTRY_VERIFY_WITH_TIMEOUT(calls > before, 2000);
    disconnect(c, &VC620Controller::notifyFrameRate, this, nullptr);
    QVERIFY2(seenErrors.isEmpty(), qPrintable(describeErrors()));
}

// Packets dispatched one after another with nothing in between, on a stream whose
// last command was a frame interval.
void ControllerTest::dispatch_data()
{
    QTest::addColumn<QVector<RawPacket>>("packets");
    QTest::addColumn<QString>("errors"); // code/repeat/length, in order
    QTest::addColumn<int>("rxPackets");  // passed on undecoded
    QTest::addColumn<int>("rates");

    auto good = [](int card, const char *hex) {
        return RawPacket(card, 0, QByteArray::fromHex(hex));
    };
    auto bad = [](int card, int length) { return RawPacket(card, length, QByteArray()); };

    QTest::newRow("frame interval reply")
        << QVector<RawPacket>{good(1, "030201")} << QString() << 0 << 1;
    QTest::newRow("sleep reply, whatever was sent")
        << QVector<RawPacket>{good(0, "01"), good(1, "c1aa")} << QString() << 2 << 0;
    QTest::newRow("reply to another command")
        << QVector<RawPacket>{good(0, "1001")} << QStringLiteral("6/0/6") << 0 << 0;
    QTest::newRow("one-byte frame interval reply")
        << QVector<RawPacket>{good(0, "03")} << QStringLiteral("6/0/5") << 0 << 0;
    QTest::newRow("one-byte op-0 reply")
        << QVector<RawPacket>{good(1, "40")} << QStringLiteral("4/0/5") << 0 << 0;
    QTest::newRow("longer or empty op-0 replies are ignored")
        << QVector<RawPacket>{good(0, "0005"), good(1, "")} << QString() << 0 << 0;
    QTest::newRow("bad packets count per card; a good one resets the count")
        << QVector<RawPacket>{bad(1, 7), bad(1, 9), bad(0, 6), good(1, "030201"), bad(1, 8)}
        << QStringLiteral("5/1/7 5/2/9 5/1/6 5/1/8") << 0 << 1;
    QTest::newRow("card outside the layout")
        << QVector<RawPacket>{good(2, "030201"), bad(5, 7), good(-1, "01")} << QString() << 0 << 0;
}

void ControllerTest::dispatch()
{
    QFETCH(QVector<RawPacket>, packets);
    QFETCH(QString, errors);
    QFETCH(int, rxPackets);
    QFETCH(int, rates);

    if (!talkerStreaming())
        return;
    VC620Controller *c = controller();
    QSignalSpy rx(c, &VC620Controller::notifyRxPacket);
    QSignalSpy rateSpy(c, &VC620Controller::notifyFrameRate);
    const int firstError = seenErrors.size();
    // No event loop runs in between: the cards' own replies cannot interleave.
    for (const RawPacket &packet : packets)
        c->processRawPacket(packet);
    QCOMPARE(errorList(firstError), errors);
    QCOMPARE(rx.size(), rxPackets);
    QCOMPARE(rateSpy.size(), rates);
    QCOMPARE(int(c->cardInfoCount()), 2);
}

enum class Fault
{
    Unplug,
    FailWrite,
    SilentCards,
    CorruptCommand,
    CorruptResponses,
    SilentSecondCard,
    CorruptBusFrames,
    DropBusFrame,
    ForeignReply,
    UnimplementedFrameInterval,
};
Q_DECLARE_METATYPE(Fault)

void ControllerTest::errors_data()
{
    QTest::addColumn<Fault>("fault");
    QTest::addColumn<int>("code");

    QTest::newRow("unplugged while streaming") << Fault::Unplug << 1;
    QTest::newRow("write fails") << Fault::FailWrite << 1;
    QTest::newRow("bus goes quiet") << Fault::SilentCards << 3;
    QTest::newRow("command corrupted") << Fault::CorruptCommand << 4;
    QTest::newRow("responses corrupted") << Fault::CorruptResponses << 5;
    QTest::newRow("card leaves the bus") << Fault::SilentSecondCard << 2;
    QTest::newRow("bus frame undecodable") << Fault::CorruptBusFrames << 2;
    QTest::newRow("bus frame dropped") << Fault::DropBusFrame << 5;
    QTest::newRow("reply to another command") << Fault::ForeignReply << 6;
    QTest::newRow("card without the frame interval") << Fault::UnimplementedFrameInterval << 6;
}

void ControllerTest::errors()
{
    QFETCH(Fault, fault);
    QFETCH(int, code);

    openAndSelectLineCards(kTalker);
    if (QTest::currentTestFailed())
        return;
    VC620Controller *c = controller();
    World &world = World::instance();
    seenErrors.clear();
    // A steady stream first, so that the slot layout is established.
    fastFrames();
    if (QTest::currentTestFailed())
        return;
    QTest::qWait(300);
    QVERIFY2(seenErrors.isEmpty(), qPrintable(describeErrors()));

    auto waitForCode = [this](int wanted, int timeoutMs) {
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < timeoutMs) {
            for (const SeenError &e : qAsConst(seenErrors))
                if (e.code == wanted)
                    return true;
            QTest::qWait(20);
        }
        return false;
    };

    switch (fault) {
    case Fault::Unplug:
        world.setPlugged(kTalker, false);
        break;
    case Fault::FailWrite:
        // A bad packet just before: its repeat count must not carry over.
        c->processRawPacket(RawPacket(1, 9, QByteArray()));
        world.failWrites(kTalker, 1);
        c->onReqCmdFastFrames();
        break;
    case Fault::SilentCards:
        world.setCardAnswering(kTalker, 0, false);
        world.setCardAnswering(kTalker, 1, false);
        break;
    case Fault::CorruptCommand: {
        QByteArray frame = fastFramesCommand(2);
        frame[frame.size() - 1] = char(frame.at(frame.size() - 1) ^ 0x11);
        c->txBytes(frame, kCommandExtraReplyMs);
        break;
    }
    case Fault::CorruptResponses:
        // The last card's byte of every bus frame for a while: several of its packets
        // in a row.
        world.corruptNextByte(kTalker, 28);
        break;
    case Fault::SilentSecondCard:
        world.setCardAnswering(kTalker, 1, false);
        break;
    case Fault::CorruptBusFrames:
        // One of these frames carries the last card's end marker, whose stuffing
        // code the corruption breaks.
        world.corruptNextByte(kTalker, 8);
        break;
    case Fault::DropBusFrame:
        // Every card loses a byte of its packet.
        world.dropNextBusFrame(kTalker, 1);
        break;
    case Fault::ForeignReply:
        // The cards still stream their frame interval replies when a line card
        // information reply is dispatched under it.
        c->processRawPacket(RawPacket(0, 0, QByteArray(1, char(OPCODE_LINE_CARD_INFO))));
        break;
    case Fault::UnimplementedFrameInterval:
        // The second card answers with the opcode alone; the first takes the interval.
        QVERIFY(world.setUnimplemented(kTalker, 1, {OPCODE_FRAME_INTERVAL}));
        c->onReqCmdFrameInterval(10000);
        break;
    }
    QVERIFY2(waitForCode(code, 3000), qPrintable(describeErrors()));

    switch (fault) {
    case Fault::CorruptCommand: {
        const SeenError e = seenErrors.first();
        QCOMPARE(e.code, 4);
        QCOMPARE(e.repeatCount, 0);
        QCOMPARE(e.packetLength, 5);
        break;
    }
    case Fault::CorruptResponses: {
        // Bad packets of one card in a row count up: 1, 2, 3, each with its raw length.
        auto countedUp = [this] {
            int next = 1;
            for (const SeenError &e : qAsConst(seenErrors)) {
                if (e.code == 5 && e.repeatCount == next && e.packetLength > 0)
                    ++next;
            }
            return next > 3;
        };
        QTRY_VERIFY_WITH_TIMEOUT(countedUp(), 3000);
        break;
    }
    case Fault::SilentSecondCard: {
        // Consecutive bad frames count up; the established layout stays.
        QTRY_VERIFY_WITH_TIMEOUT(
            std::any_of(seenErrors.begin(), seenErrors.end(),
                        [](const SeenError &e) { return e.code == 2 && e.repeatCount >= 2; }),
            3000);
        QCOMPARE(c->cardCount(), 2);
        break;
    }
    case Fault::SilentCards: {
        // Reported once: the supervision stops with it.
        QTest::qWait(600);
        QCOMPARE(std::count_if(seenErrors.begin(), seenErrors.end(),
                               [](const SeenError &e) { return e.code == 3; }),
                 1);
        break;
    }
    case Fault::FailWrite: {
        const auto failed = std::find_if(seenErrors.begin(), seenErrors.end(),
                                         [](const SeenError &e) { return e.code == 1; });
        QVERIFY2(failed->repeatCount == 0, qPrintable(describeErrors()));
        break;
    }
    case Fault::ForeignReply: {
        const SeenError e = seenErrors.first();
        QCOMPARE(e.code, 6);
        QCOMPARE(e.repeatCount, 0);
        QCOMPARE(e.packetLength, 5);
        break;
    }
    case Fault::UnimplementedFrameInterval: {
        // Every reply of that card, and nothing else: a one-byte payload is a 5-byte packet.
        QTest::qWait(200);
        QVERIFY2(seenErrors.size() >= 2, qPrintable(describeErrors()));
        for (const SeenError &e : qAsConst(seenErrors))
            QVERIFY2(e.code == 6 && e.repeatCount == 0 && e.packetLength == 5,
                     qPrintable(describeErrors()));
        // Back to a stream every card answers, for the next case to share.
        QVERIFY(world.setUnimplemented(kTalker, 1, {}));
        sendAndAwaitRates(-1);
        break;
    }
    default:
        break;
    }

    // Let the faults run out before the next case shares the stream.
    QTest::qWait(300);
    // Errors that take the link or the cards away leave nothing to share.
    if (fault == Fault::Unplug || fault == Fault::SilentCards || fault == Fault::SilentSecondCard)
        resetController();
}

// A receiver may delete the controller from inside a notification, as the main window
// does when it starts the conversation afresh.
void ControllerTest::deletedByItsReceiver()
{
    if (!talkerStreaming())
        return;
    VC620Controller *c = controller();
    // More replies are on their way when the first one is delivered.
    QPointer<VC620Controller> watched(c);
    connect(c, &VC620Controller::notifyFrameRate, this, [this] { ctrl.reset(); });
    c->onReqCmdFastFrames();
    QTRY_VERIFY_WITH_TIMEOUT(!watched, 5000);
    QVERIFY(!ctrl);
    // Whatever the worker had queued for the old controller goes nowhere.
    QTest::qWait(200);
    seenErrors.clear();
}

void ControllerTest::beaconListenAndStalledTrap()
{
    resetController();
    openAndSelectLineCards(kTalker);
    if (QTest::currentTestFailed())
        return;
    VC620Controller *c = controller();
    QSignalSpy info(c, &VC620Controller::notifyLineCardInfo);
    c->onReqCmdGetLineCardInfo();
    QTRY_VERIFY_WITH_TIMEOUT(info.size() >= 2, 3000);

    // Short bus frames first, as for a run, or a 20-pair reply takes seconds.
    fastFrames();
    if (QTest::currentTestFailed())
        return;
    QSignalSpy acks(c, &VC620Controller::notifyBeaconAck);
    c->onReqCmdBeacon(1);
    QTRY_VERIFY_WITH_TIMEOUT(acks.size() >= 2, 4000);
    // The talker's cards report the pairs they drive: 1-20 and 21-40.
    for (int cardIndex = 0; cardIndex < 2; ++cardIndex) {
        const CardInfo *card = c->cardInfoAt(cardIndex);
        QVERIFY(card);
        QCOMPARE(int(card->primaryReports.size()), 20);
        QCOMPARE(int(card->primaryReports[3]->valueA), cardIndex * 20 + 4);
        QCOMPARE(int(card->primaryReports[3]->statusB & 0x08), 0x08);
    }

    // Hold the talker beaconing while the listener is opened.
    QSignalSpy closed(c, &VC620Controller::notifyDeviceClosed);
    c->setTrapSerial(kTalker.toInt());
    c->onReqCleanSlate();
    QVERIFY(closed.wait(2000));
    QCOMPARE(c->linkState(), uint8_t(VC620Controller::LinkIdle));
    QCOMPARE(int(c->cardInfoCount()), 0);

    QSignalSpy selected(c, &VC620Controller::notifyDeviceSelected);
    c->onReqSelectDevice(0);
    QVERIFY(selected.wait(3000));
    QCOMPARE(selected.last().at(0).toBool(), true);
    QCOMPARE(c->probeOpenDevice(), kListener.toInt());
    QSignalSpy ready(c, &VC620Controller::notifyLineCardsSelected);
    c->onReqSelectLineCards();
    QVERIFY(ready.wait(3000));

    fastFrames();
    if (QTest::currentTestFailed())
        return;
    QSignalSpy results(c, &VC620Controller::notifyListenResult);
    c->onReqCmdListen(1);
    // Several replies per card, so that the counters have run.
    QTRY_VERIFY_WITH_TIMEOUT(results.size() >= 6, 8000);
    const CardInfo *first = c->cardInfoAt(0);
    QVERIFY(first);
    QCOMPARE(int(first->primaryReports.size()), 20);
    // Listener pair 3: straight.
    QCOMPARE(int(first->primaryReports[2]->valueA), 3);
    QCOMPARE(int(first->primaryReports[2]->valueB), 3);
    QCOMPARE(int(first->primaryReports[2]->statusA & 0x08), 0);
    QCOMPARE(int(first->primaryReports[2]->statusB & 0x08), 0x08);
    // Listener pair 5 hears talker pair 7.
    QCOMPARE(int(first->primaryReports[4]->valueA), 7);
    QCOMPARE(int(first->primaryReports[4]->valueB), 7);
    // Listener pair 9: leg A hears nothing.
    QCOMPARE(int(first->primaryReports[8]->statusA & 0x02), 0x02);
    QCOMPARE(int(first->primaryReports[8]->valueB), 9);
    // Listener pair 12: the noisy leg's counter runs, the quiet one does not.
    QVERIFY(first->primaryReports[11]->totalA > 0);
    QCOMPARE(first->primaryReports[11]->totalB, 0u);
    const CardInfo *second = c->cardInfoAt(1);
    QVERIFY(second);
    QCOMPARE(int(second->primaryReports[9]->valueA), 30);

    // The held talker falls silent.
    seenErrors.clear();
    World::instance().setCardAnswering(kTalker, 0, false);
    World::instance().setCardAnswering(kTalker, 1, false);
    QTRY_VERIFY_WITH_TIMEOUT(
        std::any_of(seenErrors.begin(), seenErrors.end(),
                    [](const SeenError &e) {
                        return e.code == VC620Controller::ERROR_IGNORED_CONTROLLER_STALLED;
                    }),
        3000);
    c->setTrapSerial(0);
}

void ControllerTest::gpsRouteGivesPosition()
{
    VC620Controller *c = controller();
    QSignalSpy selected(c, &VC620Controller::notifyDeviceSelected);
    c->onReqSelectDevice(kTalker.toInt());
    QVERIFY(selected.wait(3000));
    QCOMPARE(selected.last().at(0).toBool(), true);

    QSignalSpy gps(c, &VC620Controller::notifyGpsSelected);
    QSignalSpy positions(c, &VC620Controller::positionUpdated);
    c->onReqSelectGps();
    QVERIFY(gps.wait(2000));
    QCOMPARE(gps.last().at(0).toBool(), true);
    QVERIFY(positions.wait(3000));
    const QGeoPositionInfo fix = positions.last().at(0).value<QGeoPositionInfo>();
    QVERIFY(fix.isValid());
    QVERIFY(fix.timestamp().isValid());
    QVERIFY(qAbs(fix.coordinate().latitude() - kLatitude) < 1e-5);
    QVERIFY(qAbs(fix.coordinate().longitude() - kLongitude) < 1e-5);
    QVERIFY(qAbs(fix.timestamp().secsTo(QDateTime::currentDateTimeUtc())) < 5);
}

void ControllerTest::sleepIsReportedOnce()
{
    if (!talkerStreaming())
        return;
    VC620Controller *c = controller();
    QSignalSpy ready(c, &VC620Controller::notifyLineCardsSelected);
    QSignalSpy packets(c, &VC620Controller::notifyRxPacket);
    QElapsedTimer t;
    t.start();
    c->onReqCmdSleepLineCards();
    QCOMPARE(c->lineCardsPending(), true);
    // Reported when the reply time and the extra 800 ms are over.
    QVERIFY(ready.wait(4000));
    QCOMPARE(ready.last().at(0).toBool(), true);
    QVERIFY(t.elapsed() >= 950);
    // The quiet bus that follows is no time-out.
    QTest::qWait(600);
    QCOMPARE(ready.size(), 1);
    QCOMPARE(packets.size(), 0);
    QVERIFY2(seenErrors.isEmpty(), qPrintable(describeErrors()));

    // The next command gets its answers again.
    sendAndAwaitRates(kFrameIntervalUs);
}

void ControllerTest::deselectionDischarges()
{
    openAndSelectLineCards(kTalker);
    if (QTest::currentTestFailed())
        return;
    VC620Controller *c = controller();
    QSignalSpy deselected(c, &VC620Controller::notifyLineCardsDeselected);
    QElapsedTimer t;
    t.start();
    c->onReqDeselectLineCards();
    QCOMPARE(c->linkState(), uint8_t(VC620Controller::LinkDeselecting));
    QVERIFY(deselected.wait(4000));
    QCOMPARE(deselected.at(0).at(0).toBool(), false);
    // The receiver of the discharge makes a new request: its supervision must survive
    // the end of the old one.
    bool linkStateAtDischarge = false;
    bool requestedAgain = false;
    connect(c, &VC620Controller::notifyLineCardsDeselected, this, [&](bool discharged) {
        if (!discharged || requestedAgain)
            return;
        linkStateAtDischarge = c->linkState() == VC620Controller::LinkIdle;
        requestedAgain = true;
        c->onReqDeselectLineCards();
    });
    QVERIFY(deselected.wait(10000));
    QCOMPARE(deselected.at(1).at(0).toBool(), true);
    QVERIFY(t.elapsed() >= 4990);
    QVERIFY(linkStateAtDischarge);
    QVERIFY(requestedAgain);
    QCOMPARE(deselected.size(), 2);
    QVERIFY(c->isCommsTimerActive());
    QCOMPARE(c->linkState(), uint8_t(VC620Controller::LinkDeselecting));
    disconnect(c, &VC620Controller::notifyLineCardsDeselected, this, nullptr);
    QVERIFY2(seenErrors.isEmpty(), qPrintable(describeErrors()));
    // The second deselection is not waited for.
    resetController();
}

QTEST_GUILESS_MAIN(ControllerTest)
#include "tst_controller.moc"
