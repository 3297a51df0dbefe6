// The controller object end to end: its slots and signals, with the real link layer
// driving the virtual controller through the D2XX calls.

// The simulator's headers name a parameter "signals": they go before any QObject header.
#include "simdriver.h"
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

#include <chrono>
#include <thread>

#include <algorithm>
#include <functional>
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

// Something done to a talker streaming fast frame replies: a fault injected, a
// pending state started, a request made.
using Action = std::function<void(VC620Controller *, World &)>;
Q_DECLARE_METATYPE(Action)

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
    void notificationsWaitForTheirReceiver_data();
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

    void selectionOpeningNothingKeepsReceiving();
    void overtakingSelectionWakesTheCards();
    void selectionOvertakenWhileSettling_data();
    void selectionOvertakenWhileSettling();
    void fastFramesForANewControllerFitItsCards();
    void bytesDroppedWhileSelectionOrSleepPending_data();
    void bytesDroppedWhileSelectionOrSleepPending();
    void commandDuringSettlingWaitsForItsOwnReplies_data();
    void commandDuringSettlingWaitsForItsOwnReplies();
    void lineCardTimeoutReportedOnce();
    void lateTickOverAnUnwatchedQuietIsNoTimeout();
    void packetsOfAnOvertakenRequestAreNotDispatched();
    void cardInfoListFollowsTheCardCount();
    void failedSearchStepAfterADeviceChangeLooksAgainAtOnce();
    void sendFrameSealsTheCallersFrame();

private:
    VC620Controller *controller();
    void resetController();
    void openAndSelectLineCards(const QString &serial);
    // The reply supervision timer: the controller's timer that a command arms.
    QTimer *commsTimer();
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
    simtest::useSimulatorAsDriver();
    QString error;
    QVERIFY2(World::instance().loadScenario(QByteArray(kScenario), &error), qPrintable(error));
}

void ControllerTest::init()
{
    // Every case starts with a new controller on a world just loaded: both controllers
    // plugged and fresh from the port, every card answering every command.
    resetController();
    QString error;
    QVERIFY2(World::instance().loadScenario(QByteArray(kScenario), &error), qPrintable(error));
}

void ControllerTest::cleanup()
{
    resetController();
}

QTimer *ControllerTest::commsTimer()
{
    // The search tick is the other timer; it never runs outside a search.
    const QList<QTimer *> timers = controller()->findChildren<QTimer *>();
    for (QTimer *timer : timers)
        if (timer->isActive())
            return timer;
    return nullptr;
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
    // The first fast frames are sized for ten cards, until the cards are counted.
    if (controller()->cardCount() != 2) {
        sendAndAwaitRates(-1);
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
    // The frame rate replies lay out two empty records, which the information
    // replies would fill.
    if (!talkerStreaming())
        return;
    VC620Controller *c = controller();
    QCOMPARE(int(c->cardInfoCount()), 2);
    QCOMPARE(c->cardInfoAt(0)->serialNumber, 0u);
    QCOMPARE(c->cardInfoAt(1)->serialNumber, 0u);
    // Nothing listens to the information notice: the reply is passed on undecoded,
    // and no record takes it.
    QSignalSpy packets(c, &VC620Controller::notifyRxPacket);
    c->onReqCmdGetLineCardInfo();
    QTRY_VERIFY_WITH_TIMEOUT(packets.size() >= 2, 3000);
    QSet<int> cards;
    for (const QList<QVariant> &args : qAsConst(packets)) {
        const RawPacket packet = args.at(0).value<RawPacket>();
        QCOMPARE(packet.errorLength, 0);
        QCOMPARE(int(uchar(packet.payload.at(0)) & 0x3f), int(OPCODE_LINE_CARD_INFO));
        cards.insert(packet.cardIndex);
    }
    QCOMPARE(cards, (QSet<int>{0, 1}));
    QCOMPARE(int(c->cardInfoCount()), 2);
    QCOMPARE(c->cardInfoAt(0)->serialNumber, 0u);
    QCOMPARE(c->cardInfoAt(1)->serialNumber, 0u);
    QCOMPARE(int(c->cardInfoAt(0)->pairCount), 0);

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

void ControllerTest::notificationsWaitForTheirReceiver_data()
{
    QTest::addColumn<Action>("newRequest");
    QTest::newRow("command slot") << Action(
        [](VC620Controller *c, World &) { c->onReqCmdFastFrames(); });
    // The firmware updater's way: a frame of its own, sealed by the controller.
    QTest::newRow("caller's own frame") << Action([](VC620Controller *c, World &) {
        QByteArray frame = newCommandFrame();
        setOpcode(frame, OPCODE_FRAME_INTERVAL);
        setArgument(frame, (2 * 1146 + 2301) / 10);
        c->sendFrame(frame, kCommandExtraReplyMs);
    });
}

void ControllerTest::notificationsWaitForTheirReceiver()
{
    QFETCH(Action, newRequest);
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
        newRequest(c, World::instance());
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

using Fault = Action;

void ControllerTest::errors_data()
{
    QTest::addColumn<Fault>("fault");
    QTest::addColumn<int>("code");
    QTest::addColumn<int>("repeatCount"); // consecutive bad frames or packets, reached
    QTest::addColumn<int>("length");      // lastPacketLength with the error; -1 unchecked
    QTest::addColumn<int>("lacking");     // the card named as lacking the command; -1 none

    QTest::newRow("unplugged while streaming")
        << Fault([](VC620Controller *, World &w) { w.setPlugged(kTalker, false); }) << 1 << 0 << -1
        << -1;
    // A bad packet just before: its repeat count must not carry over.
    QTest::newRow("write fails") << Fault([](VC620Controller *c, World &w) {
        c->processRawPacket(RawPacket(1, 9, QByteArray()));
        w.failWrites(kTalker, 1);
        c->onReqCmdFastFrames();
    }) << 1 << 0 << 9 << -1;
    QTest::newRow("bus goes quiet") << Fault([](VC620Controller *, World &w) {
        w.setCardAnswering(kTalker, 0, false);
        w.setCardAnswering(kTalker, 1, false);
    }) << 3 << 0 << -1 << -1;
    QTest::newRow("command corrupted") << Fault([](VC620Controller *c, World &) {
        QByteArray frame = fastFramesCommand(2);
        frame[frame.size() - 1] = char(frame.at(frame.size() - 1) ^ 0x11);
        c->txBytes(frame, kCommandExtraReplyMs);
    }) << 4 << 0 << 5 << -1;
    // The last card's byte of every bus frame for a while: several of its packets in a
    // row, counted up.
    QTest::newRow("responses corrupted")
        << Fault([](VC620Controller *, World &w) { w.corruptNextByte(kTalker, 28); }) << 5 << 3
        << -1 << -1;
    QTest::newRow("card leaves the bus")
        << Fault([](VC620Controller *, World &w) { w.setCardAnswering(kTalker, 1, false); }) << 2
        << 2 << -1 << -1;
    // One of these frames carries the last card's end marker, whose stuffing code the
    // corruption breaks.
    QTest::newRow("bus frame undecodable")
        << Fault([](VC620Controller *, World &w) { w.corruptNextByte(kTalker, 8); }) << 2 << 1 << -1
        << -1;
    // Every card loses a byte of its packet.
    QTest::newRow("bus frame dropped")
        << Fault([](VC620Controller *, World &w) { w.dropNextBusFrame(kTalker, 1); }) << 5 << 1
        << -1 << -1;
    // The cards still stream their frame interval replies.
    QTest::newRow("reply to another command") << Fault([](VC620Controller *c, World &) {
        c->processRawPacket(RawPacket(0, 0, QByteArray(1, char(OPCODE_LINE_CARD_INFO))));
    }) << 6 << 0 << 5 << -1;
    // The second card answers with the opcode alone: a one-byte payload, a 5-byte packet.
    QTest::newRow("card without the frame interval") << Fault([](VC620Controller *c, World &w) {
        w.setUnimplemented(kTalker, 1, {OPCODE_FRAME_INTERVAL});
        c->onReqCmdFrameInterval(10000);
    }) << 6 << 0 << 5 << 1;
    // The same for the run's commands: not a card with no pairs at work.
    QTest::newRow("card without the beacon") << Fault([](VC620Controller *c, World &w) {
        w.setUnimplemented(kTalker, 1, {OPCODE_BEACON});
        c->onReqCmdBeacon(1);
    }) << 6 << 0 << 5 << 1;
    QTest::newRow("card without the listen command") << Fault([](VC620Controller *c, World &w) {
        w.setUnimplemented(kTalker, 0, {OPCODE_LISTEN});
        c->onReqCmdListen(1);
    }) << 6 << 0 << 5 << 0;
}

void ControllerTest::errors()
{
    QFETCH(Fault, fault);
    QFETCH(int, code);
    QFETCH(int, repeatCount);
    QFETCH(int, length);

    if (!talkerStreaming())
        return;
    // The stream runs clean before the fault.
    QTest::qWait(300);
    QVERIFY2(seenErrors.isEmpty(), qPrintable(describeErrors()));

    fault(controller(), World::instance());
    auto reached = [&] {
        return std::any_of(seenErrors.begin(), seenErrors.end(), [&](const SeenError &e) {
            return e.code == code && e.repeatCount == repeatCount;
        });
    };
    QTRY_VERIFY2_WITH_TIMEOUT(reached(), qPrintable(describeErrors()), 3000);
    if (length >= 0) {
        const SeenError e = *std::find_if(seenErrors.begin(), seenErrors.end(),
                                          [&](const SeenError &x) { return x.code == code; });
        QVERIFY2(e.packetLength == length, qPrintable(describeErrors()));
    }
    QTEST(controller()->unimplementedCard(), "lacking");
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
}

void ControllerTest::beaconListenAndStalledTrap()
{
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
}

// A selection of a serial that is not attached opens nothing; the controller that is
// open stays open and its reception goes on.
void ControllerTest::selectionOpeningNothingKeepsReceiving()
{
    VC620Controller *c = controller();
    QSignalSpy selected(c, &VC620Controller::notifyDeviceSelected);
    c->onReqSelectDevice(kTalker.toInt());
    QVERIFY(selected.wait(3000));
    QSignalSpy gps(c, &VC620Controller::notifyGpsSelected);
    QSignalSpy positions(c, &VC620Controller::positionUpdated);
    c->onReqSelectGps();
    QVERIFY(gps.wait(2000));
    QVERIFY(positions.wait(3000));

    c->onReqSelectDevice(999);
    QVERIFY(selected.wait(3000));
    QCOMPARE(selected.last().at(0).toBool(), false);
    QCOMPARE(c->probeOpenDevice(), kTalker.toInt());
    positions.clear();
    // The receiver sends a sentence every second.
    QVERIFY(positions.wait(2500));
}

// Two line card selections in a row from a route that is not the line card bus: the
// second finds the route switched already, and the cards still need waking.
void ControllerTest::overtakingSelectionWakesTheCards()
{
    VC620Controller *c = controller();
    QSignalSpy selected(c, &VC620Controller::notifyDeviceSelected);
    c->onReqSelectDevice(kTalker.toInt());
    QVERIFY(selected.wait(3000));
    QSignalSpy ready(c, &VC620Controller::notifyLineCardsSelected);
    c->onReqSelectLineCards();
    c->onReqSelectLineCards();
    QVERIFY(ready.wait(3000));
    QCOMPARE(ready.last().at(0).toBool(), true);
    QVERIFY(World::instance().cardsAwake(kTalker));
    sendAndAwaitRates(-1);
    QTest::qWait(300);
    QCOMPARE(ready.size(), 1);
}

enum class Overtaker
{
    Designation,
    CleanSlate,
    CleanSlateOfTheDesignated,
};
Q_DECLARE_METATYPE(Overtaker)

void ControllerTest::selectionOvertakenWhileSettling_data()
{
    QTest::addColumn<Overtaker>("overtaker");
    QTest::newRow("trap designation") << Overtaker::Designation;
    QTest::newRow("clean slate") << Overtaker::CleanSlate;
    QTest::newRow("clean slate of the designated controller")
        << Overtaker::CleanSlateOfTheDesignated;
}

// Something arrives during the second of settling that follows a line card selection.
// The controller never waits on an answer that cannot come: the selection is reported,
// or it ends with the controller's release.
void ControllerTest::selectionOvertakenWhileSettling()
{
    QFETCH(Overtaker, overtaker);
    VC620Controller *c = controller();
    QSignalSpy selected(c, &VC620Controller::notifyDeviceSelected);
    c->onReqSelectDevice(kTalker.toInt());
    QVERIFY(selected.wait(3000));
    QSignalSpy ready(c, &VC620Controller::notifyLineCardsSelected);
    QSignalSpy closed(c, &VC620Controller::notifyDeviceClosed);
    c->onReqSelectLineCards();
    QTest::qWait(300);
    QVERIFY(c->lineCardsPending());

    if (overtaker == Overtaker::Designation) {
        // Designated for later; the selection of this controller goes on.
        c->setTrapSerial(kListener.toInt());
        QVERIFY(ready.wait(3000));
        QCOMPARE(ready.last().at(0).toBool(), true);
        QVERIFY(!c->isRequestOutstanding());
        sendAndAwaitRates(-1);
        return;
    }
    if (overtaker == Overtaker::CleanSlateOfTheDesignated)
        c->setTrapSerial(kTalker.toInt());
    c->onReqCleanSlate();
    QVERIFY(closed.wait(3000));
    QVERIFY(!c->lineCardsPending());
    QCOMPARE(c->linkState(), uint8_t(VC620Controller::LinkIdle));
    QCOMPARE(c->probeOpenDevice(), -1);
    QVERIFY(!c->isRequestOutstanding());
    // Past the end of the settling: the selection it ended is not reported.
    QTest::qWait(1200);
    QCOMPARE(ready.size(), 0);
    c->setTrapSerial(0);
}

// A newly opened controller's fast frames are not sized for the cards of the one
// before: until its own bus frames are counted, they fit the default ten cards.
void ControllerTest::fastFramesForANewControllerFitItsCards()
{
    World &world = World::instance();
    vc620sim::CardIdentity third;
    third.serialNumber = 700203;
    QVERIFY(world.addCard(kListener, third));
    QCOMPARE(world.cardCount(kListener), 3);
    if (!talkerStreaming())
        return;
    VC620Controller *c = controller();
    QCOMPARE(c->cardCount(), 2);

    QSignalSpy closed(c, &VC620Controller::notifyDeviceClosed);
    c->onReqCleanSlate();
    QVERIFY(closed.wait(3000));
    QCOMPARE(c->cardCount(), 0);
    openAndSelectLineCards(kListener);
    if (QTest::currentTestFailed())
        return;
    QSignalSpy sent(c, &VC620Controller::notifyCommandSent);
    c->onReqCmdFastFrames();
    QVERIFY(sent.wait(3000));
    // A bus frame of three cards and its two framing bytes takes 5 x 1.146 ms.
    const int needed = (3 * 1146 + 2301) / 10;
    QCOMPARE(world.frameIntervalUnits(kListener), (10 * 1146 + 2301) / 10);
    QVERIFY(world.frameIntervalUnits(kListener) >= needed);
}

void ControllerTest::bytesDroppedWhileSelectionOrSleepPending_data()
{
    QTest::addColumn<Action>("start");
    // The route is the line card bus already: the cards go on streaming meanwhile.
    QTest::newRow("line card selection")
        << Action([](VC620Controller *c, World &) { c->onReqSelectLineCards(); });
    // Cards that do not know the sleep answer it with the opcode alone, a reply that
    // is otherwise passed on whatever was sent.
    QTest::newRow("sleep") << Action([](VC620Controller *c, World &w) {
        w.setUnimplemented(kTalker, 0, {OPCODE_SLEEP});
        w.setUnimplemented(kTalker, 1, {OPCODE_SLEEP});
        c->onReqCmdSleepLineCards();
    });
}

void ControllerTest::bytesDroppedWhileSelectionOrSleepPending()
{
    QFETCH(Action, start);
    if (!talkerStreaming())
        return;
    VC620Controller *c = controller();
    QSignalSpy ready(c, &VC620Controller::notifyLineCardsSelected);
    QSignalSpy rates(c, &VC620Controller::notifyFrameRate);
    QSignalSpy packets(c, &VC620Controller::notifyRxPacket);
    start(c, World::instance());
    QVERIFY(c->lineCardsPending());
    QVERIFY(ready.wait(4000));
    QCOMPARE(ready.last().at(0).toBool(), true);
    QCOMPARE(rates.size(), 0);
    QCOMPARE(packets.size(), 0);
    QVERIFY2(seenErrors.isEmpty(), qPrintable(describeErrors()));
}

enum class SettlingFrom
{
    StreamingCards, // the route is the line card bus already; the cards go on streaming
    GpsRoute,       // the cards are asleep until the wake pulse; the link was busy with GPS
};
Q_DECLARE_METATYPE(SettlingFrom)

void ControllerTest::commandDuringSettlingWaitsForItsOwnReplies_data()
{
    QTest::addColumn<SettlingFrom>("from");
    QTest::addColumn<int>("intoSettlingMs");
    QTest::newRow("cards streaming, 300 ms in") << SettlingFrom::StreamingCards << 300;
    QTest::newRow("cards streaming, at once") << SettlingFrom::StreamingCards << 0;
    QTest::newRow("from the GPS route, 300 ms in") << SettlingFrom::GpsRoute << 300;
    QTest::newRow("from the GPS route, 600 ms in") << SettlingFrom::GpsRoute << 600;
}

// A command sent while a line card selection settles is written only after the
// settling. Its reply supervision waits for that: no time-out is reported before the
// command has even gone out, and nothing the cards send meanwhile (replies to the
// command before) is taken for its reply.
void ControllerTest::commandDuringSettlingWaitsForItsOwnReplies()
{
    QFETCH(SettlingFrom, from);
    QFETCH(int, intoSettlingMs);
    VC620Controller *c = controller();
    if (from == SettlingFrom::StreamingCards) {
        if (!talkerStreaming())
            return;
    } else {
        QSignalSpy selected(c, &VC620Controller::notifyDeviceSelected);
        c->onReqSelectDevice(kTalker.toInt());
        QVERIFY(selected.wait(3000));
        QSignalSpy positions(c, &VC620Controller::positionUpdated);
        c->onReqSelectGps();
        QVERIFY(positions.wait(3000));
    }

    QSignalSpy ready(c, &VC620Controller::notifyLineCardsSelected);
    QSignalSpy sent(c, &VC620Controller::notifyCommandSent);
    QElapsedTimer settling;
    settling.start();
    c->onReqSelectLineCards();
    if (intoSettlingMs > 0)
        QTest::qWait(intoSettlingMs);
    QVERIFY(c->lineCardsPending());
    QTimer *supervision = commsTimer();
    bool deadlinePassedUnsent = false;
    connect(c, &VC620Controller::notifyCommandSent, this,
            [&] { deadlinePassedUnsent = !supervision->isSingleShot(); });
    QList<int> values;
    connect(c, &VC620Controller::notifyFrameRate, this,
            [&](int, int value) { values.append(value); });
    c->onReqCmdFrameInterval(10000);
    supervision = commsTimer();
    QVERIFY(supervision);

    QVERIFY(sent.wait(3000));
    // Written once the cards had settled.
    QVERIFY2(settling.elapsed() >= 950, qPrintable(QString::number(settling.elapsed())));
    QTRY_VERIFY_WITH_TIMEOUT(values.size() >= 2, 3000);
    QCOMPARE(QSet<int>(values.begin(), values.end()), QSet<int>{1000});
    QVERIFY2(seenErrors.isEmpty(), qPrintable(describeErrors()));
    QVERIFY(!deadlinePassedUnsent);
    // The selection the command overtook is not reported.
    QCOMPARE(ready.size(), 0);
    disconnect(c, nullptr, this, nullptr);
    collectErrors();
}

// A quiet bus once a reply is due is a line card time-out, reported once: the
// supervision stops with it.
void ControllerTest::lineCardTimeoutReportedOnce()
{
    if (!talkerStreaming())
        return;
    World &world = World::instance();
    world.setCardAnswering(kTalker, 0, false);
    world.setCardAnswering(kTalker, 1, false);
    auto timeouts = [this] {
        return std::count_if(seenErrors.begin(), seenErrors.end(),
                             [](const SeenError &e) { return e.code == 3; });
    };
    QTRY_VERIFY_WITH_TIMEOUT(timeouts() == 1, 3000);
    QTest::qWait(800);
    QCOMPARE(timeouts(), 1);
    QVERIFY(!controller()->isCommsTimerActive());
}

void ControllerTest::lateTickOverAnUnwatchedQuietIsNoTimeout()
{
    if (!talkerStreaming())
        return;
    World &world = World::instance();
    auto timeouts = [this] {
        return std::count_if(seenErrors.begin(), seenErrors.end(),
                             [](const SeenError &e) { return e.code == 3; });
    };
    // The window's thread is held up for 400 ms (a loaded machine) while the cards'
    // frames happen to be lost, and they come again as it wakes: the supervision tick
    // comes late over a quiet nobody watched, so that is no time-out.
    world.dropNextBusFrame(kTalker, 1000);
    QTest::qWait(30);
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    world.stopDroppingBusFrames(kTalker);
    QTest::qWait(1000);
    QCOMPARE(timeouts(), 0);
    QVERIFY(controller()->isCommsTimerActive());

    // Held up again over a quiet that goes on: reported at the next tick.
    world.setCardAnswering(kTalker, 0, false);
    world.setCardAnswering(kTalker, 1, false);
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    QTRY_VERIFY_WITH_TIMEOUT(timeouts() == 1, 3000);
    QTest::qWait(500);
    QCOMPARE(timeouts(), 1);
}

// A receiver that makes a new request from inside a notification: the packets the
// same bus frame completed belong to the request before, and are not dispatched.
void ControllerTest::packetsOfAnOvertakenRequestAreNotDispatched()
{
    if (!talkerStreaming())
        return;
    VC620Controller *c = controller();
    // Both cards' replies are the same length: they complete in the same bus frame.
    int afterRequest = 0;
    bool requested = false;
    QSignalSpy selected(c, &VC620Controller::notifyDeviceSelected);
    connect(c, &VC620Controller::notifyFrameRate, this, [&] {
        if (requested) {
            if (selected.isEmpty())
                ++afterRequest;
            return;
        }
        requested = true;
        // Opens nothing; the stream goes on.
        c->onReqSelectDevice(999);
    });
    c->onReqCmdFastFrames();
    QVERIFY(selected.wait(3000));
    QVERIFY(requested);
    QCOMPARE(afterRequest, 0);
    QCOMPARE(selected.last().at(0).toBool(), false);
    disconnect(c, &VC620Controller::notifyFrameRate, this, nullptr);
}

// When the card count changes, the records are laid out anew and empty before the
// next reply is applied.
void ControllerTest::cardInfoListFollowsTheCardCount()
{
    if (!talkerStreaming())
        return;
    VC620Controller *c = controller();
    QSignalSpy info(c, &VC620Controller::notifyLineCardInfo);
    c->onReqCmdGetLineCardInfo();
    QTRY_VERIFY_WITH_TIMEOUT(info.size() >= 2, 3000);
    QCOMPARE(c->cardInfoAt(1)->serialNumber, kTalkerCards[1].serialNumber);

    vc620sim::CardIdentity third;
    third.serialNumber = 700103;
    QVERIFY(World::instance().addCard(kTalker, third));
    // The first frame after the command lays the slots out for three cards.
    QSignalSpy rates(c, &VC620Controller::notifyFrameRate);
    c->resetPacketMatchCount();
    c->onReqCmdFrameInterval(10000);
    QTRY_VERIFY_WITH_TIMEOUT(rates.size() >= 3, 4000);
    QCOMPARE(c->cardCount(), 3);
    QCOMPARE(c->cardInfoCount(), 3);
    for (int i = 0; i < 3; ++i)
        QCOMPARE(c->cardInfoAt(i)->serialNumber, 0u);
}

// While searching, a device-change notice that arrives during a search step that then
// fails makes the controller look again at once, not at the next 5 s tick.
void ControllerTest::failedSearchStepAfterADeviceChangeLooksAgainAtOnce()
{
    World &world = World::instance();
    world.setPlugged(kTalker, false);
    // Another program holds the listener: no candidate for now.
    static const D2xxApi api = vc620sim::simApi();
    ftd2xxRaw other(&api);
    QVERIFY(other.enumerateDevices());
    int listenerIndex = -1;
    for (int i = 0; i < other.deviceCount(); ++i)
        if (other.nodeSerial(i) == kListener.toInt())
            listenerIndex = i;
    QVERIFY(other.openDevice(listenerIndex));

    VC620Controller *c = controller();
    QSignalSpy selected(c, &VC620Controller::notifyDeviceSelected);
    QSignalSpy closed(c, &VC620Controller::notifyDeviceClosed);
    c->onReqRescan();
    QVERIFY(closed.wait(2000));
    // A designation made while searching holds nothing up.
    c->setTrapSerial(12345);
    // The notice is posted before the search step is queued, so it reaches the
    // controller while the step is under way; the event loop does not run until the
    // step has failed and the listener is let go.
    DeviceChangeFilter::raiseDeviceChange();
    c->onTimerTick();
    QVERIFY(c->isRequestOutstanding());
    QThread::msleep(300);
    other.closeDevice();
    QVERIFY(selected.wait(2500));
    QCOMPARE(selected.last().at(0).toBool(), true);
    QCOMPARE(c->probeOpenDevice(), kListener.toInt());
}

// The firmware updater's way to send: its own frame, sealed here, with its own reply
// time.
void ControllerTest::sendFrameSealsTheCallersFrame()
{
    if (!talkerStreaming())
        return;
    VC620Controller *c = controller();
    QByteArray frame = newCommandFrame();
    setOpcode(frame, OPCODE_LED_GREEN);
    QSignalSpy leds(c, &VC620Controller::notifyLed);
    c->sendFrame(frame, 1000);
    QVERIFY(c->isCommsTimerActive());
    QCOMPARE(commsTimer()->interval(), 1000 + (8 * 11000 + 9599) / 9600 + 2);
    // The cards take it: the check bytes are right.
    QTRY_VERIFY_WITH_TIMEOUT(leds.size() >= 2, 3000);
    QCOMPARE(World::instance().ledOpcode(kTalker), int(OPCODE_LED_GREEN));
    QVERIFY2(seenErrors.isEmpty(), qPrintable(describeErrors()));

    // A frame that cannot be sealed is not sent.
    QSignalSpy sent(c, &VC620Controller::notifyCommandSent);
    c->sendFrame(QByteArray::fromHex("5523"), 1000);
    QTest::qWait(300);
    QCOMPARE(sent.size(), 0);
}

QTEST_GUILESS_MAIN(ControllerTest)
#include "tst_controller.moc"
