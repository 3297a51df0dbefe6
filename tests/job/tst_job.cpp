// The job without a window on the virtual controllers: the requests, the bring-up of
// one and of two controllers, the waiting box, card changes during a collection and
// the order of a transition's actions.

#include "jobtestworld.h"

#include "vc620controller.h"

#include <QSignalSpy>
#include <QtTest>

#include <memory>

Q_DECLARE_METATYPE(CommsState)
Q_DECLARE_METATYPE(Mode)

using namespace jobtest;
using vc620sim::World;

namespace {
constexpr int BringUpMs = 20000;
enum CardChange
{
    CardAdded,
    CardRemoved,
    CardResized
};
const QString kTalkerDetected =
    QStringLiteral("Talker line cards detected: 40 pairs spread over 2 cards.");
const QString kListenerDetected =
    QStringLiteral("Listener line cards detected: 40 pairs spread over 2 cards.");
} // namespace

class TstJob : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void talkerBringUp();
    void cancelledGpsWaitContinuesWithoutPosition();
    void modeEventRunsItsActionsInOrder();
    void waitingForAController_data();
    void waitingForAController();
    void twoControllersTakeTheirRolesBySerial_data();
    void twoControllersTakeTheirRolesBySerial();
    void cardChangeDuringCollectionRestarts_data();
    void cardChangeDuringCollectionRestarts();
    void reclippedCardsResumeUnlessPaused_data();
    void reclippedCardsResumeUnlessPaused();
    void runRequestSendsTheStartPair_data();
    void runRequestSendsTheStartPair();
    void requestsAtIdle();
    void repeatedDeviceSelectionOnlyRescans();
    void closedDevice_data();
    void closedDevice();
    void handedOverControllerIgnoresRequests();
    void errorRecovery_data();
    void errorRecovery();

private:
    // Plugs the first controller and brings it up as talker.
    void bringUpTalker();

    std::unique_ptr<JobWorld> job;
};

void TstJob::initTestCase()
{
    qRegisterMetaType<QGeoPositionInfo>();
}

void TstJob::init()
{
    QString error;
    QVERIFY2(loadWorld(&error), qPrintable(error));
    job = std::make_unique<JobWorld>();
}

void TstJob::cleanup()
{
    job.reset();
}

void TstJob::bringUpTalker()
{
    World::instance().setPlugged(kFirst, true);
    job->session.processJobEvent(JobEvent::TalkerMode);
    QTRY_VERIFY_WITH_TIMEOUT(job->statusSaid(kTalkerDetected), BringUpMs);
    QTRY_COMPARE_WITH_TIMEOUT(job->conversation.commsState(), CommsState::Idle, 2000);
}

void TstJob::talkerBringUp()
{
    bringUpTalker();
    if (QTest::currentTestFailed())
        return;
    ControllerConversation &c = job->conversation;
    JobSession &s = job->session;
    QCOMPARE(s.state(), JobState::Ready);
    QCOMPARE(s.currentMode(), Mode::Talker);
    QCOMPARE(c.controllerRole(), Mode::Talker);
    QCOMPARE(c.talkerSerial(), kFirst.toInt());
    QCOMPARE(c.listenerSerial(), -1);
    QVERIFY(c.controller());
    QCOMPARE(c.controller()->objectName(), QStringLiteral("vc620Controller"));

    // A new job has no position: the fix came during the two-minute GPS wait.
    QCOMPARE(job->person.waits.size(), 1);
    QCOMPARE(job->person.waits[0].wait, JobPerson::Wait::GpsFix);
    QCOMPARE(job->person.waits[0].timeLimitMs, 120000);
    QCOMPARE(job->person.waits[0].end, int(JobPerson::GpsFixNear));
    QVERIFY(s.positionValid());
    QVERIFY(job->person.asked.isEmpty());

    // The accepted card set and the firmware lists.
    QCOMPARE(s.acceptedMode(), Mode::Talker);
    QCOMPARE(s.acceptedCardSizes(), (QVector<int>{20, 20}));
    // The validation took the change (no start pair entered: nothing else happened).
    QVERIFY(!s.cardSetChanged());
    QVERIFY(!s.cardsRejected());
    QCOMPARE(s.acceptedFlagsAll(), 0x3F);
    QCOMPARE(s.acceptedFlagsMissing(), CardFirmwareCurrentOrNewer | CardFirmwareCurrentOrOlder);
    QCOMPARE(s.oldFirmwareCards(), (QList<quint32>{810001}));
    QCOMPARE(s.newFirmwareCards(), (QList<quint32>{810002}));
    // The count was announced as a change before the cards were known.
    const int changed =
        job->person.statusTexts.indexOf(QStringLiteral("Line card configuration has changed..."));
    QVERIFY(changed >= 0);
    QVERIFY(changed < job->person.statusTexts.indexOf(kTalkerDetected));

    // Busy while selecting, and from the fast frames through the collection: set and
    // restored twice, not once per status.
    QCOMPARE(job->person.busyOn, 2);
    QCOMPARE(job->person.busyOff, 2);
    QVERIFY(!job->person.busy);
}

void TstJob::cancelledGpsWaitContinuesWithoutPosition()
{
    job->person.onWait[int(JobPerson::Wait::GpsFix)] = [this] {
        job->person.cancel(JobPerson::Wait::GpsFix);
    };
    bringUpTalker();
    if (QTest::currentTestFailed())
        return;
    // GPS failure: Ready without a position, the line cards next, no message.
    QCOMPARE(job->person.waits.size(), 1);
    QCOMPARE(job->person.waits[0].end, int(JobPerson::WaitCancelled));
    QCOMPARE(job->session.state(), JobState::Ready);
    QVERIFY(!job->session.positionValid());
    QVERIFY(job->person.asked.isEmpty());

    // A fix outside a wait changes nothing.
    QGeoPositionInfo fix(QGeoCoordinate(-33.85, 151.2), QDateTime::currentDateTimeUtc());
    QSignalSpy positions(&job->session, &JobSession::positionChanged);
    job->conversation.updatePosition(fix);
    QVERIFY(!job->session.positionValid());
    QCOMPARE(positions.size(), 0);
}

void TstJob::modeEventRunsItsActionsInOrder()
{
    World::instance().setPlugged(kFirst, true);
    JobSession &s = job->session;
    ControllerConversation &c = job->conversation;
    QStringList order;
    auto note = [&](const char *what) {
        order << QStringLiteral("%1@%2").arg(QLatin1String(what)).arg(toInt(c.commsState()));
    };
    connect(&s, &JobSession::stateChanged, this,
            [&](int state) { order << QStringLiteral("state %1").arg(state); });
    connect(&s, &JobSession::jobClockStarted, this, [&] { note("clock"); });
    connect(&s, &JobSession::tableEmptied, this, [&] { note("empty"); });
    connect(&s, &JobSession::modeApplied, this, [&](int mode, bool active, bool focus) {
        order << QStringLiteral("mode %1 %2 %3").arg(mode).arg(active).arg(focus);
    });
    connect(&s, &JobSession::sidesIdled, this, [&] { note("idle"); });
    connect(&s, &JobSession::tableReloadNeeded, this, [&] { note("reload"); });
    connect(&s, &JobSession::runButtonsNeedUpdate, this, [&] { note("buttons"); });

    // Loaded results (no controller yet), then a mode: Resuming, the request comes
    // after the mode is applied and before the table is reloaded.
    s.processJobEvent(JobEvent::CsvLoaded);
    s.processJobEvent(JobEvent::ListenerMode);
    QCOMPARE(order, (QStringList{"state 6", "empty@0", "reload@0", "state 7", "clock@0", "empty@0",
                                 "mode 1 0 0", "reload@1"}));
    QCOMPARE(s.state(), JobState::Resuming);
    QCOMPARE(c.commsState(), CommsState::Restarting);

    // Events outside the table change nothing.
    order.clear();
    s.processJobEvent(18);
    s.processJobEvent(-1);
    QVERIFY(order.isEmpty());
    QCOMPARE(s.state(), JobState::Resuming);
}

void TstJob::waitingForAController_data()
{
    QTest::addColumn<bool>("plug");
    QTest::newRow("a controller is plugged in") << true;
    QTest::newRow("the person cancels") << false;
}

void TstJob::waitingForAController()
{
    QFETCH(bool, plug);
    ScriptedPerson &person = job->person;
    person.onWait[int(JobPerson::Wait::Controller)] = [this, plug] {
        if (plug)
            World::instance().setPlugged(kFirst, true);
        else
            job->person.cancel(JobPerson::Wait::Controller);
    };
    QSignalSpy idled(&job->session, &JobSession::sidesIdled);
    job->session.processJobEvent(JobEvent::TalkerMode);
    QTRY_VERIFY_WITH_TIMEOUT(!person.waits.isEmpty(), BringUpMs);
    const ScriptedPerson::Waited first = person.waits.first();
    QCOMPARE(first.wait, JobPerson::Wait::Controller);
    QCOMPARE(first.title, QStringLiteral("Waiting for VC620 Controller"));
    QCOMPARE(first.text, QStringLiteral("Connect a controller now."));
    QCOMPARE(first.timeLimitMs, 0);
    if (plug) {
        QCOMPARE(first.end, int(JobPerson::WaitAccepted));
        QTRY_VERIFY_WITH_TIMEOUT(job->statusSaid(kTalkerDetected), BringUpMs);
        QCOMPARE(job->conversation.talkerSerial(), kFirst.toInt());
        QCOMPARE(job->session.state(), JobState::Ready);
        QCOMPARE(idled.size(), 0);
    } else {
        QCOMPARE(first.end, int(JobPerson::WaitCancelled));
        // Offline from Acquiring is the idle job; the controller is closed for good.
        QCOMPARE(job->session.state(), JobState::Idle);
        QVERIFY(idled.size() >= 1);
        QTRY_COMPARE_WITH_TIMEOUT(job->conversation.commsState(), CommsState::NoController, 5000);
        QVERIFY(!job->conversation.controller());
        QCOMPARE(person.waits.size(), 1);
    }
}

void TstJob::twoControllersTakeTheirRolesBySerial_data()
{
    QTest::addColumn<Mode>("first"); // the mode the first controller is brought up in
    QTest::newRow("first as talker") << Mode::Talker;
    QTest::newRow("first as listener") << Mode::Listener;
}

void TstJob::twoControllersTakeTheirRolesBySerial()
{
    QFETCH(Mode, first);
    const Mode other = first == Mode::Talker ? Mode::Listener : Mode::Talker;
    auto modeEvent = [](Mode mode) {
        return mode == Mode::Talker ? JobEvent::TalkerMode : JobEvent::ListenerMode;
    };
    auto detected = [](Mode mode) {
        return mode == Mode::Talker ? kTalkerDetected : kListenerDetected;
    };
    World &world = World::instance();
    ScriptedPerson &person = job->person;
    ControllerConversation &c = job->conversation;
    auto serialOf = [&c](Mode mode) {
        return mode == Mode::Talker ? c.talkerSerial() : c.listenerSerial();
    };
    world.setPlugged(kFirst, true);
    job->session.processJobEvent(modeEvent(first));
    QTRY_VERIFY_WITH_TIMEOUT(job->statusSaid(detected(first)), BringUpMs);
    QTRY_COMPARE_WITH_TIMEOUT(c.commsState(), CommsState::Idle, 2000);
    QCOMPARE(c.controllerRole(), first);
    QCOMPARE(serialOf(first), kFirst.toInt());
    QCOMPARE(serialOf(other), -1);

    // It goes away with nothing else attached: the box asks for it by serial, and a
    // controller not seen before takes the other role by itself.
    person.onWait[int(JobPerson::Wait::Controller)] = [&world] { world.setPlugged(kSecond, true); };
    world.setPlugged(kFirst, false);
    QTRY_VERIFY_WITH_TIMEOUT(job->statusSaid(detected(other)), BringUpMs);
    QCOMPARE(person.waits.last().wait, JobPerson::Wait::Controller);
    QCOMPARE(person.waits.last().text,
             QStringLiteral("Connect controller with serial Number:51001"));
    QCOMPARE(serialOf(other), kSecond.toInt());
    QCOMPARE(serialOf(first), kFirst.toInt());
    QCOMPARE(c.controllerRole(), other);
    QCOMPARE(job->session.currentMode(), other);
    QCOMPARE(job->session.state(), JobState::Ready);
    QCOMPARE(job->session.acceptedMode(), other);
    QTRY_COMPARE_WITH_TIMEOUT(c.commsState(), CommsState::Idle, 2000);

    // The first one comes back in the other mode: it takes its old role again.
    person.statusTexts.clear();
    person.onWait.clear();
    world.setPlugged(kFirst, true);
    world.setPlugged(kSecond, false);
    QTRY_VERIFY_WITH_TIMEOUT(job->statusSaid(detected(first)), BringUpMs);
    QCOMPARE(c.controllerRole(), first);
    QCOMPARE(job->session.currentMode(), first);
    QCOMPARE(serialOf(first), kFirst.toInt());
    QCOMPARE(serialOf(other), kSecond.toInt());

    // A third one not seen before, while both serials are known, replaces the one of
    // the mode asked for.
    person.statusTexts.clear();
    person.onWait[int(JobPerson::Wait::Controller)] = [&world] { world.setPlugged(kThird, true); };
    job->session.processJobEvent(modeEvent(other));
    QTRY_VERIFY_WITH_TIMEOUT(
        job->statusSaid(
            (other == Mode::Talker ? QStringLiteral("Talker") : QStringLiteral("Listener")) +
            QStringLiteral(" line cards detected: 10 pairs spread over 1 cards.")),
        BringUpMs);
    QCOMPARE(serialOf(other), kThird.toInt());
    QCOMPARE(serialOf(first), kFirst.toInt());
    QCOMPARE(c.controllerRole(), other);
    QVERIFY(person.asked.isEmpty());
}

void TstJob::cardChangeDuringCollectionRestarts_data()
{
    QTest::addColumn<int>("change");
    QTest::addColumn<QString>("detected");
    QTest::addColumn<QVector<int>>("sizes");
    QTest::newRow("card added") << int(CardAdded)
                                << "Talker line cards detected: 60 pairs spread over 3 cards."
                                << QVector<int>{20, 20, 20};
    QTest::newRow("card removed") << int(CardRemoved)
                                  << "Talker line cards detected: 20 pairs spread over 1 cards."
                                  << QVector<int>{20};
    QTest::newRow("reported card replaced by a 10-pair card")
        << int(CardResized) << "Talker line cards detected: 30 pairs spread over 2 cards."
        << QVector<int>{10, 20};
}

void TstJob::cardChangeDuringCollectionRestarts()
{
    QFETCH(int, change);
    QFETCH(QString, detected);
    World &world = World::instance();
    world.setPlugged(kFirst, true);
    ControllerConversation &c = job->conversation;
    QSignalSpy changes(&c, &ControllerConversation::lineCardsChanged);
    // For the replacement the second card keeps its information back until then, so
    // that the first one reports again before the collection is complete.
    if (change == CardResized)
        QVERIFY(world.setUnimplemented(kFirst, 1, {4}));
    job->session.processJobEvent(JobEvent::TalkerMode);
    QVERIFY(c.controller());
    bool changed = false;
    // A card joins or leaves the bus once the information command is out, while the
    // cards stream their replies.
    connect(c.controller(), &VC620Controller::notifyCommandSent, this, [&] {
        if (change == CardResized || changed || c.commsState() != CommsState::CollectingInfo)
            return;
        changed = true;
        QCOMPARE(c.reportedCardCount(), 0);
        vc620sim::CardIdentity card;
        card.serialNumber = 810003;
        QVERIFY(change == CardAdded ? world.addCard(kFirst, card) : world.removeCard(kFirst, 1));
        // The person sees the collection as busy.
        QVERIFY(job->person.busy);
    });
    // The first card is swapped for one of another size once it has been counted.
    connect(c.controller(), &VC620Controller::notifyLineCardInfo, this, [&](int card) {
        if (change != CardResized || changed || card != 0 || c.reportedCardCount() != 1)
            return;
        changed = true;
        QCOMPARE(c.cardSizes(), (QVector<int>{20, 0}));
        vc620sim::CardIdentity smaller;
        smaller.pairCount = 10;
        smaller.serialNumber = 810003;
        QVERIFY(world.replaceCard(kFirst, 0, smaller));
        QVERIFY(world.setUnimplemented(kFirst, 1, {}));
        QVERIFY(job->person.busy);
    });
    QTRY_VERIFY_WITH_TIMEOUT(job->statusSaid(detected), BringUpMs);
    QVERIFY(changed);
    QVERIFY(!job->statusSaid(kTalkerDetected));
    QTEST(job->session.acceptedCardSizes(), "sizes");
    QCOMPARE(c.reportedCardCount(), job->session.acceptedCardSizes().size());
    // Announced as changed (false) at the start and again at the restart, then stable.
    QList<bool> announced;
    for (const QList<QVariant> &args : changes)
        announced << args.at(0).toBool();
    QCOMPARE(announced.count(false), 2);
    QCOMPARE(announced.last(), true);
    QCOMPARE(announced.count(true), 1);
}

void TstJob::reclippedCardsResumeUnlessPaused_data()
{
    QTest::addColumn<int>("side");
    QTest::addColumn<bool>("paused");
    QTest::addColumn<bool>("otherSidePaused");
    QTest::newRow("listener paused, talker's stop not checked") << 1 << true << false;
    QTest::newRow("listener listening, talker's stop checked") << 1 << false << true;
    QTest::newRow("talker stopped, listener's pause not checked") << 0 << true << false;
    QTest::newRow("talker talking, listener's pause checked") << 0 << false << true;
}

// The cards of a run come back as they were: the run goes on by itself unless the
// person had stopped it with the side's own stop button.
void TstJob::reclippedCardsResumeUnlessPaused()
{
    QFETCH(int, side);
    QFETCH(bool, paused);
    QFETCH(bool, otherSidePaused);
    World &world = World::instance();
    ControllerConversation &c = job->conversation;
    ScriptedPerson &person = job->person;
    const bool talker = side == 0;
    job->typeStartPair(side, 1);
    person.startFieldReady[side] = true;
    world.setPlugged(kFirst, true);
    job->session.processJobEvent(talker ? JobEvent::TalkerMode : JobEvent::ListenerMode);
    QTRY_VERIFY_WITH_TIMEOUT(job->statusSaid(talker ? kTalkerDetected : kListenerDetected),
                             BringUpMs);
    QTRY_COMPARE_WITH_TIMEOUT(c.commsState(), CommsState::Idle, 2000);
    const CommsState running = talker ? CommsState::Talking : CommsState::Listening;
    QVERIFY(person.pressRunButton(side, true));
    QTRY_COMPARE_WITH_TIMEOUT(c.commsState(), running, 5000);
    if (paused) {
        QVERIFY(person.pressRunButton(side, false));
        QTRY_COMPARE_WITH_TIMEOUT(c.commsState(), CommsState::Idle, 5000);
    }
    person.stopChecked[1 - side] = otherSidePaused;
    QCOMPARE(job->session.state(), JobState::Running);

    // The cards come back as they were (the set accepted before): the job hears it as
    // the validated cards of a run.
    QVERIFY(!job->session.cardSetChanged());
    job->session.processJobEvent(JobEvent::LineCardsValidate);
    QTRY_COMPARE_WITH_TIMEOUT(c.commsState(), paused ? CommsState::Idle : running, 5000);
    QCOMPARE(job->session.state(), JobState::Running);
    QCOMPARE(person.stopChecked[side], paused);
}

void TstJob::runRequestSendsTheStartPair_data()
{
    QTest::addColumn<QString>("cable");
    QTest::addColumn<int>("startPair"); // 0: none entered
    QTest::addColumn<int>("firstPair");
    QTest::addColumn<bool>("cableX");
    QTest::newRow("none entered on X: pair 1") << "X" << 0 << 1 << true;
    QTest::newRow("21 on C") << "C" << 21 << 21 << false;
    QTest::newRow("101 on X") << "X" << 101 << 101 << true;
}

void TstJob::runRequestSendsTheStartPair()
{
    QFETCH(QString, cable);
    QFETCH(int, startPair);
    bringUpTalker();
    if (QTest::currentTestFailed())
        return;
    ControllerConversation &c = job->conversation;
    job->session.results()->setCable(Mode::Talker, cable);
    if (startPair > 0)
        job->typeStartPair(0, startPair, cable);
    QSignalSpy acks(&c, &ControllerConversation::beaconAck);
    QSignalSpy buttons(&c, &ControllerConversation::runButtonsNeedUpdate);

    // Fast frames first; the beacon follows at the next frame-rate reply.
    c.requestComms(Request::Run);
    QCOMPARE(c.commsState(), CommsState::FastFramesForRun);
    QCOMPARE(buttons.size(), 1);
    QVERIFY(!c.talkerRunning());
    QVERIFY(acks.wait(5000));
    QCOMPARE(c.commsState(), CommsState::Talking);
    QVERIFY(c.talkerRunning());
    const CardInfo *card = c.controller()->cardInfoAt(0);
    QVERIFY(card && !card->primaryReports.empty());
    // The first card drives the start pair; the cable bit (14) comes back in the status.
    QTEST(int(card->primaryReports[0]->valueA), "firstPair");
    QTEST(bool(card->primaryReports[0]->statusA & 0x10), "cableX");

    // Stopping returns to idle at once.
    buttons.clear();
    c.requestComms(Request::StopRun);
    QCOMPARE(c.commsState(), CommsState::Idle);
    QVERIFY(!c.talkerRunning());
    QCOMPARE(buttons.size(), 1);
}

void TstJob::requestsAtIdle()
{
    bringUpTalker();
    if (QTest::currentTestFailed())
        return;
    ControllerConversation &c = job->conversation;
    QSignalSpy changes(&c, &ControllerConversation::lineCardsChanged);
    QSignalSpy buttons(&c, &ControllerConversation::runButtonsNeedUpdate);

    // 12 and 13 alike: idle, and nothing to re-evaluate since idle was not left.
    for (Request r : {Request::Idle, Request::StopRun}) {
        c.requestComms(r);
        QCOMPARE(c.commsState(), CommsState::Idle);
    }
    QCOMPARE(buttons.size(), 0);

    // An unchanged card count: counting, nothing announced.
    c.requestComms(Request::CheckCardCount);
    QCOMPARE(c.commsState(), CommsState::CountingCards);
    QCOMPARE(changes.size(), 0);
    QCOMPARE(c.expectedCardCount(), 2);
    QCOMPARE(buttons.size(), 1);

    // After a fresh discovery the count is unknown: announced as a change.
    c.requestComms(Request::Discover);
    QCOMPARE(c.expectedCardCount(), 0);
    c.requestComms(Request::CheckCardCount);
    QCOMPARE(changes.size(), 1);
    QCOMPARE(changes.at(0).at(0).toBool(), false);

    // Request numbers outside the set do nothing.
    const CommsState before = c.commsState();
    c.requestComms(18);
    c.requestComms(-1);
    QCOMPARE(c.commsState(), before);
}

void TstJob::repeatedDeviceSelectionOnlyRescans()
{
    ControllerConversation &c = job->conversation;
    c.requestComms(Request::Restart);
    QVERIFY(c.controller());
    QCOMPARE(c.controllerRole(), Mode::None);
    job->session.setCurrentMode(Mode::Talker);
    c.requestComms(Request::SelectDevice);
    QCOMPARE(c.controllerRole(), Mode::Talker);
    QCOMPARE(c.commsState(), CommsState::LookingForDevice);
    job->session.setCurrentMode(Mode::Listener);
    c.requestComms(Request::SelectDevice);
    QCOMPARE(c.controllerRole(), Mode::Talker);
    QCOMPARE(int(c.controller()->linkState()), int(VC620Controller::LinkSearching));
}

void TstJob::closedDevice_data()
{
    QTest::addColumn<bool>("ready");
    QTest::newRow("Ready: looks for the device again") << true;
    QTest::newRow("Idle: closes the controller") << false;
}

void TstJob::closedDevice()
{
    QFETCH(bool, ready);
    ControllerConversation &c = job->conversation;
    if (ready) {
        bringUpTalker();
        if (QTest::currentTestFailed())
            return;
    } else {
        c.requestComms(Request::Restart);
    }
    QVERIFY(c.controller());
    emit c.controller()->notifyDeviceClosed();
    if (ready) {
        QCOMPARE(c.commsState(), CommsState::LookingForDevice);
        QCOMPARE(c.controllerRole(), Mode::Talker);
        QVERIFY(c.controller());
    } else {
        QCOMPARE(c.commsState(), CommsState::NoController);
        QVERIFY(!c.controller());
    }
}

void TstJob::handedOverControllerIgnoresRequests()
{
    bringUpTalker();
    if (QTest::currentTestFailed())
        return;
    ControllerConversation &c = job->conversation;
    VC620Controller *controller = c.controller();
    c.requestComms(Request::HandOver);
    QCOMPARE(c.commsState(), CommsState::HandedOver);
    for (Request r : {Request::Close, Request::Restart, Request::Idle, Request::Discover}) {
        c.requestComms(r);
        QCOMPARE(c.commsState(), CommsState::HandedOver);
        QCOMPARE(c.controller(), controller);
    }
    // Its notifications no longer reach the conversation.
    emit controller->notifyDeviceClosed();
    QCOMPARE(c.controller(), controller);

    // Taken back: wired again, once (also when taken back twice), and collecting the
    // same cards afresh.
    c.requestComms(Request::TakeBack);
    c.requestComms(Request::TakeBack);
    QCOMPARE(c.commsState(), CommsState::CollectingInfo);
    QCOMPARE(c.cardSizes(), (QVector<int>{0, 0}));
    emit controller->notifyLineCardInfo(0);
    QCOMPARE(c.reportedCardCount(), 1);
    QCOMPARE(c.commsState(), CommsState::CollectingInfo);
    // The same card again completes the collection at once.
    emit controller->notifyLineCardInfo(0);
    QCOMPARE(c.commsState(), CommsState::Idle);
}

void TstJob::errorRecovery_data()
{
    QTest::addColumn<bool>("talking");
    QTest::addColumn<int>("code");
    QTest::addColumn<CommsState>("comms");
    QTest::addColumn<bool>("configEvent"); // the side's configuration event raised

    using C = CommsState;
    QTest::newRow("time-out at idle: counted again") << false << 3 << C::CountingCards << false;
    QTest::newRow("time-out while talking: idle, the run stops") << true << 3 << C::Idle << false;
    QTest::newRow("unimplemented command while talking") << true << 6 << C::Idle << false;
    QTest::newRow("corrupted response, not repeated: nothing") << true << 5 << C::Talking << false;
    QTest::newRow("stalled held controller in talker mode: nothing")
        << true << 7 << C::Talking << false;
    QTest::newRow("bad frame while Ready: configuration event") << false << 2 << C::Idle << true;
    QTest::newRow("USB failure: restart") << false << 1 << C::Restarting << false;
    QTest::newRow("unknown code: nothing") << false << 9 << C::Idle << false;
}

void TstJob::errorRecovery()
{
    QFETCH(bool, talking);
    QFETCH(int, code);
    bringUpTalker();
    if (QTest::currentTestFailed())
        return;
    ControllerConversation &c = job->conversation;
    if (talking) {
        c.requestComms(Request::Run);
        QTRY_COMPARE_WITH_TIMEOUT(c.commsState(), CommsState::Talking, 5000);
        QVERIFY(c.talkerRunning());
    }
    QCOMPARE(c.controller()->errorRepeatCount(), 0);
    // Only a job event's actions ask the window for its run buttons.
    QSignalSpy jobActions(&job->session, &JobSession::runButtonsNeedUpdate);
    c.captureError(code);
    QTEST(c.commsState(), "comms");
    QCOMPARE(c.talkerRunning(), c.commsState() == CommsState::Talking);
    QTEST(jobActions.size() > 0, "configEvent");
    // The job state is left alone.
    QCOMPARE(job->session.state(), JobState::Ready);
    if (c.commsState() == CommsState::CountingCards || c.commsState() == CommsState::Restarting)
        QCOMPARE(c.expectedCardCount(), 0);
}

QTEST_GUILESS_MAIN(TstJob)
#include "tst_job.moc"
