// Recovery from controller faults during real work on the virtual controllers: a
// controller unplugged and plugged back, noise bursts on the bus, corrupted replies,
// line cards that stop answering in each phase of the conversation, a held talker that
// falls silent or is unplugged, a run the cards refuse, a save while the talker talks
// without a position, a failure while the job waits for a GPS fix, and an error of any
// kind on a link that has just died.

#include "recoveryworld.h"

#include "commands.h"

#include <QSignalSpy>

Q_DECLARE_METATYPE(CommsState)
Q_DECLARE_METATYPE(JobState)

using namespace jobtest;
using vc620sim::World;

namespace {
constexpr int BringUpMs = 20000;
const QString kTalkerDetected = QStringLiteral("Talker line cards detected");
const QString kListenerDetected = QStringLiteral("Listener line cards detected");
const QString kStallWarning = QStringLiteral("WARNING: Talker has stopped talking!");

// What an error left behind, seen right after the job handled it.
struct SeenError
{
    int code;
    int repeats;
    CommsState after;
    JobState state;
    bool talkerRunning;
    int expectedCards;
    int configEvents; // configuration events the job had raised by then
};
} // namespace

class TstRecovery : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void unplugAndReplugDuringARun_data();
    void unplugAndReplugDuringARun();
    void noiseBurst_data();
    void noiseBurst();
    void corruptedRepliesRestartTheRunOnlyAtTheSixth();
    void cardsSilent_data();
    void cardsSilent();
    void heldTalkerLost_data();
    void heldTalkerLost();
    void runStoppedByACardFault_data();
    void runStoppedByACardFault();
    void saveWhileTalkingWithoutAPosition();
    void readFailureDuringTheGpsWait();
    void anyErrorOnADeadLinkRestarts();
    void cardClippedOnAtIdle_data();
    void cardClippedOnAtIdle();
    void cardPulledAndPutBack_data();
    void cardPulledAndPutBack();
    void cardLackingTheRunCommand_data();
    void cardLackingTheRunCommand();

private:
    bool bringUp(Mode side, const QString &serial);
    bool startRun(Mode side);
    // Talker running on the first controller, all 40 pairs acknowledged.
    bool talk();
    // And the listener on the second, all 40 pairs heard.
    bool talkAndListen();
    // Records every error the job handled (connected after the job's own slot).
    void watchErrors();
    void silenceCards(const QString &serial, bool silent);
    QList<SeenError> errorsWith(int code) const;
    // Counts the configuration events the job raises from now on.
    void countConfigEvents();

    std::unique_ptr<CableJob> job;
    QList<SeenError> errors;
    int configEvents = 0;
};

void TstRecovery::initTestCase()
{
    qRegisterMetaType<QGeoPositionInfo>();
}

void TstRecovery::init()
{
    QString error;
    QVERIFY2(loadWorld(QByteArray(kCableScenario), &error), qPrintable(error));
    errors.clear();
    configEvents = 0;
    job = std::make_unique<CableJob>();
}

void TstRecovery::cleanup()
{
    job.reset();
}

bool TstRecovery::bringUp(Mode side, const QString &serial)
{
    const QString detected = side == Mode::Talker ? kTalkerDetected : kListenerDetected;
    job->person.statusTexts.clear();
    World::instance().setPlugged(serial, true);
    job->session.processJobEvent(side == Mode::Talker ? JobEvent::TalkerMode
                                                      : JobEvent::ListenerMode);
    return QTest::qWaitFor([&] { return job->saidStartingWith(detected); }, BringUpMs) &&
           QTest::qWaitFor([&] { return job->conversation.commsState() == CommsState::Idle; },
                           5000);
}

bool TstRecovery::startRun(Mode side)
{
    const CommsState running = side == Mode::Talker ? CommsState::Talking : CommsState::Listening;
    job->session.processJobEvent(side == Mode::Talker ? JobEvent::TalkerStart
                                                      : JobEvent::ListenerStart);
    return job->session.state() == JobState::Running &&
           QTest::qWaitFor([&] { return job->conversation.commsState() == running; }, 5000);
}

bool TstRecovery::talk()
{
    return bringUp(Mode::Talker, kFirst) && startRun(Mode::Talker) &&
           QTest::qWaitFor([&] { return job->resultCount(0) == 40; }, 10000);
}

bool TstRecovery::talkAndListen()
{
    if (!talk())
        return false;
    if (!bringUp(Mode::Listener, kSecond) || !startRun(Mode::Listener))
        return false;
    return QTest::qWaitFor([&] { return job->resultCount(1) == 40; }, 20000);
}

void TstRecovery::watchErrors()
{
    VC620Controller *c = job->conversation.controller();
    QVERIFY(c);
    connect(c, &VC620Controller::notifySeriousError, c, [this, c](int code) {
        const ControllerConversation &comms = job->conversation;
        errors.append({code, c->errorRepeatCount(), comms.commsState(), job->session.state(),
                       comms.talkerRunning(), comms.expectedCardCount(), configEvents});
    });
    countConfigEvents();
}

void TstRecovery::countConfigEvents()
{
    connect(&job->session, &JobSession::eventRaised, &job->session, [this](int event) {
        configEvents +=
            event == toInt(JobEvent::TalkerConfig) || event == toInt(JobEvent::ListenerConfig);
    });
}

void TstRecovery::silenceCards(const QString &serial, bool silent)
{
    World &world = World::instance();
    for (int slot = 0; slot < world.cardCount(serial); ++slot)
        QVERIFY(world.setCardAnswering(serial, slot, !silent));
}

QList<SeenError> TstRecovery::errorsWith(int code) const
{
    QList<SeenError> found;
    for (const SeenError &e : errors)
        if (e.code == code)
            found << e;
    return found;
}

void TstRecovery::unplugAndReplugDuringARun_data()
{
    QTest::addColumn<bool>("listening");
    QTest::newRow("talker unplugged while talking") << false;
    QTest::newRow("listener unplugged while listening, talker held") << true;
}

void TstRecovery::unplugAndReplugDuringARun()
{
    QFETCH(bool, listening);
    World &world = World::instance();
    ControllerConversation &c = job->conversation;
    QVERIFY(listening ? talkAndListen() : talk());
    const ResultSnapshot before = job->results();
    const QString unplugged = listening ? kSecond : kFirst;
    // Whoever is asked for a controller plugs the missing one back a moment later.
    job->person.onWait[int(JobPerson::Wait::Controller)] = [&world, unplugged] {
        QTimer::singleShot(300, [&world, unplugged] { world.setPlugged(unplugged, true); });
    };
    job->person.statusTexts.clear();
    const int waitsBefore = job->person.waits.size();
    world.setPlugged(unplugged, false);

    // The search starts afresh and the controller found plays the role it had. A lost
    // talker comes back as the talker; a lost listener is asked for while the talker
    // stays held and talking, so that its falling silent would still be seen.
    const QString detected = listening ? kListenerDetected : kTalkerDetected;
    QTRY_VERIFY_WITH_TIMEOUT(job->saidStartingWith(detected), BringUpMs);
    QTRY_COMPARE_WITH_TIMEOUT(c.commsState(), CommsState::Idle, 5000);
    QCOMPARE(c.controllerRole(), listening ? Mode::Listener : Mode::Talker);
    QCOMPARE(c.talkerSerial(), kFirst.toInt());
    QCOMPARE(job->session.state(), JobState::Ready);
    QCOMPARE(job->lostSince(before), 0);
    QVERIFY(job->person.asked.isEmpty());
    QCOMPARE(job->person.waits.size(), waitsBefore + 1);
    QCOMPARE(job->person.waits.last().text,
             QStringLiteral("Connect controller with serial Number:") + unplugged);
    QCOMPARE(c.talkerRunning(), listening);

    // The technician carries on where the job stood.
    if (listening) {
        QCOMPARE(c.listenerSerial(), kSecond.toInt());
        QVERIFY(startRun(Mode::Listener));
        const int replies = job->listenReplies;
        QTRY_VERIFY_WITH_TIMEOUT(job->listenReplies > replies + 4, 10000);
        QCOMPARE(job->resultCount(1), 40);
    } else {
        QVERIFY(startRun(Mode::Talker));
        const int acks = job->acks;
        QTRY_VERIFY_WITH_TIMEOUT(job->acks > acks + 4, 10000);
    }
    QCOMPARE(c.talkerSerial(), kFirst.toInt());
    QCOMPARE(c.listenerSerial(), listening ? kSecond.toInt() : -1);
    QCOMPARE(job->lostSince(before), 0);
}

void TstRecovery::noiseBurst_data()
{
    QTest::addColumn<bool>("running");
    QTest::addColumn<int>("burst");
    QTest::addColumn<bool>("configEvent");
    QTest::newRow("five bad frames during a run: tolerated") << true << 5 << false;
    QTest::newRow("six bad frames during a run: stopped, told, taken up") << true << 6 << true;
    QTest::newRow("one bad frame while Ready: reconfigured at once") << false << 1 << true;
}

void TstRecovery::noiseBurst()
{
    QFETCH(bool, running);
    QFETCH(int, burst);
    QFETCH(bool, configEvent);
    ControllerConversation &c = job->conversation;
    QVERIFY(bringUp(Mode::Talker, kFirst));
    if (running) {
        QVERIFY(startRun(Mode::Talker));
        QTRY_VERIFY_WITH_TIMEOUT(job->acks >= 10, 10000);
    } else {
        // The frame layout is established after a few frames of the idle polling.
        QTest::qWait(1500);
    }
    watchErrors();
    QVERIFY(World::instance().injectNoiseFrames(kFirst, burst));
    QTRY_VERIFY_WITH_TIMEOUT(errorsWith(VC620Controller::ERROR_BAD_FRAME).size() >= burst, 5000);
    // Let the cards' own frames come through again.
    const int acks = job->acks;
    if (running && !configEvent)
        QTRY_VERIFY_WITH_TIMEOUT(job->acks > acks + 4, 5000);
    else
        QTest::qWait(500);

    // One bad frame per stray frame, counted in a row, and the configuration event
    // raised by the last of them or not at all.
    const QList<SeenError> bad = errorsWith(VC620Controller::ERROR_BAD_FRAME);
    for (int n = 0; n < burst; ++n) {
        QCOMPARE(bad[n].repeats, n + 1);
        QCOMPARE(bad[n].configEvents, n + 1 == burst && configEvent ? 1 : 0);
    }
    if (running) {
        QCOMPARE(bad.size(), burst);
        QCOMPARE(configEvents, configEvent ? 1 : 0);
    } else {
        // Outside a run the row of bad frames reconfigures once (a layout not yet
        // established takes one more frame to settle).
        QCOMPARE(configEvents, 1);
    }
    if (running && !configEvent) {
        QCOMPARE(job->session.state(), JobState::Running);
        QCOMPARE(c.commsState(), CommsState::Talking);
        QVERIFY(c.talkerRunning());
    } else if (running) {
        // The run stopped with the job Ready and the person told; the cards, counted
        // afresh, are the same, so the run is taken up again.
        QCOMPARE(bad.last().state, JobState::Ready);
        QVERIFY(!bad.last().talkerRunning);
        QVERIFY(
            job->saidStartingWith(QStringLiteral("Talker run stopped: its line cards changed")));
        QTRY_COMPARE_WITH_TIMEOUT(c.commsState(), CommsState::Talking, BringUpMs);
        QCOMPARE(job->session.state(), JobState::Running);
        QCOMPARE(job->person.presses, (QList<QPair<int, bool>>{{kTalkerSide, true}}));
    } else {
        QCOMPARE(job->session.state(), JobState::Ready);
        QTRY_COMPARE_WITH_TIMEOUT(c.commsState(), CommsState::Idle, 5000);
        QVERIFY(!c.talkerRunning());
    }
    QVERIFY(job->person.asked.isEmpty());
}

void TstRecovery::corruptedRepliesRestartTheRunOnlyAtTheSixth()
{
    ControllerConversation &c = job->conversation;
    QVERIFY(bringUp(Mode::Talker, kFirst));
    QVERIFY(startRun(Mode::Talker));
    QTRY_VERIFY_WITH_TIMEOUT(job->acks >= 10, 10000);
    watchErrors();
    // One corrupted byte in each of the card's replies until the sixth in a row.
    bool sixth = false;
    QObject scope; // the connection ends with this function
    VC620Controller *controller = c.controller();
    connect(controller, &VC620Controller::notifySeriousError, &scope, [&](int code) {
        if (code != VC620Controller::ERROR_CORRUPTED_RESPONSE || sixth)
            return;
        sixth = controller->errorRepeatCount() >= 6;
        if (!sixth)
            World::instance().corruptNextByte(kFirst);
    });
    World::instance().corruptNextByte(kFirst);
    QTRY_VERIFY_WITH_TIMEOUT(sixth, 20000);

    const QList<SeenError> corrupted = errorsWith(VC620Controller::ERROR_CORRUPTED_RESPONSE);
    int fifths = 0;
    for (const SeenError &e : corrupted) {
        if (e.repeats == 6) {
            // The current step restarts: the run stops, the job stays Running.
            QCOMPARE(e.after, CommsState::Idle);
            QCOMPARE(e.state, JobState::Running);
            QVERIFY(!e.talkerRunning);
            break;
        }
        // Up to the fifth nothing happens at all.
        QCOMPARE(e.after, CommsState::Talking);
        QVERIFY(e.talkerRunning);
        fifths += e.repeats == 5;
    }
    QVERIFY(fifths >= 1);
    QCOMPARE(job->session.state(), JobState::Running);
}

void TstRecovery::cardsSilent_data()
{
    QTest::addColumn<QString>("phase");
    QTest::addColumn<CommsState>("after");
    QTest::addColumn<JobState>("stateAtError");
    QTest::addColumn<CommsState>("recovered");
    QTest::addColumn<JobState>("state");
    using C = CommsState;
    using J = JobState;
    QTest::newRow("awaiting the position (4): the controller restarts")
        << "gps" << C::Restarting << J::Acquiring << C::Idle << J::Ready;
    QTest::newRow("collecting the information (8): counted again")
        << "collecting" << C::CountingCards << J::Ready << C::Idle << J::Ready;
    QTest::newRow("idle (12): counted again")
        << "idle" << C::CountingCards << J::Ready << C::Idle << J::Ready;
    QTest::newRow("talking (15): the run stops, then resumes")
        << "talking" << C::Idle << J::Running << C::Talking << J::Running;
}

void TstRecovery::cardsSilent()
{
    QFETCH(QString, phase);
    bool silenced = false;
    // Connections made here end with this function.
    QObject scope;
    World &world = World::instance();
    ControllerConversation &c = job->conversation;
    JobSession &s = job->session;
    world.setPlugged(kFirst, true);

    if (phase == QLatin1String("gps")) {
        // The line card supervision is not armed on the GPS route, so the time-out is
        // reported by hand while the job waits for a fix that does not come yet.
        vc620sim::GpsSettings noFix;
        noFix.fix = false;
        noFix.latitude = -33.853908;
        noFix.longitude = 151.205760;
        QVERIFY(world.setGps(kFirst, noFix));
        CommsState during = CommsState::NoController;
        job->person.onWait[int(JobPerson::Wait::GpsFix)] = [&] {
            job->person.onWait.clear();
            vc620sim::GpsSettings fix = noFix;
            fix.fix = true;
            world.setGps(kFirst, fix);
            watchErrors();
            during = c.commsState();
            emit c.controller()->notifySeriousError(VC620Controller::ERROR_LINE_CARD_TIMEOUT);
        };
        s.processJobEvent(JobEvent::TalkerMode);
        QTRY_VERIFY_WITH_TIMEOUT(!errors.isEmpty(), BringUpMs);
        QCOMPARE(during, CommsState::AwaitingPosition);
        // The box closed without an outcome; the bring-up starts over and waits again.
        QCOMPARE(job->person.waits.first().end, int(JobPerson::WaitAbandoned));
    } else if (phase == QLatin1String("collecting")) {
        s.processJobEvent(JobEvent::TalkerMode);
        watchErrors();
        connect(c.controller(), &VC620Controller::notifyCommandSent, &scope, [&] {
            if (silenced || c.commsState() != CommsState::CollectingInfo)
                return;
            silenced = true;
            silenceCards(kFirst, true);
        });
        QTRY_VERIFY_WITH_TIMEOUT(!errorsWith(VC620Controller::ERROR_LINE_CARD_TIMEOUT).isEmpty(),
                                 BringUpMs);
        QVERIFY(silenced);
    } else {
        QVERIFY(bringUp(Mode::Talker, kFirst));
        if (phase == QLatin1String("talking")) {
            QVERIFY(startRun(Mode::Talker));
            QTRY_VERIFY_WITH_TIMEOUT(job->acks >= 10, 10000);
        }
        watchErrors();
        silenceCards(kFirst, true);
        QTRY_VERIFY_WITH_TIMEOUT(!errorsWith(VC620Controller::ERROR_LINE_CARD_TIMEOUT).isEmpty(),
                                 5000);
    }

    const SeenError first = errorsWith(VC620Controller::ERROR_LINE_CARD_TIMEOUT).first();
    QTEST(first.after, "after");
    QTEST(first.state, "stateAtError");
    QVERIFY(!first.talkerRunning);
    if (first.after == CommsState::CountingCards)
        QCOMPARE(first.expectedCards, 0);

    // The cards answer again: counted, collected, and (a run) resumed.
    job->person.statusTexts.clear();
    silenceCards(kFirst, false);
    QTRY_VERIFY_WITH_TIMEOUT(job->saidStartingWith(kTalkerDetected), BringUpMs);
    QFETCH(CommsState, recovered);
    QTRY_COMPARE_WITH_TIMEOUT(c.commsState(), recovered, 5000);
    QTEST(s.state(), "state");
    QCOMPARE(s.acceptedCardSizes(), (QVector<int>{20, 20}));
    QVERIFY(job->person.asked.isEmpty());
}

void TstRecovery::heldTalkerLost_data()
{
    QTest::addColumn<bool>("unplugged"); // else its cards fall silent
    QTest::addColumn<bool>("listening"); // the listener's run was on
    QTest::newRow("cards silent, listener listening") << false << true;
    QTest::newRow("unplugged, listener listening") << true << true;
    QTest::newRow("unplugged, listener not started") << true << false;
}

void TstRecovery::heldTalkerLost()
{
    QFETCH(bool, unplugged);
    QFETCH(bool, listening);
    World &world = World::instance();
    ControllerConversation &c = job->conversation;
    JobSession &s = job->session;
    QVERIFY(listening ? talkAndListen() : talk() && bringUp(Mode::Listener, kSecond));
    QVERIFY(c.talkerRunning());
    const ResultSnapshot before = job->results();
    watchErrors();
    job->person.statusTexts.clear();
    // Whoever is asked for a controller plugs the talker back a moment later.
    job->person.onWait[int(JobPerson::Wait::Controller)] = [&world] {
        QTimer::singleShot(300, [&world] { world.setPlugged(kFirst, true); });
    };
    const int waitsBefore = job->person.waits.size();
    QSignalSpy talkerLosses(&c, &ControllerConversation::heldTalkerLost);
    if (unplugged)
        world.setPlugged(kFirst, false);
    else
        silenceCards(kFirst, true);

    // Reported once, however it fell silent, and the talker is looked for again.
    QTRY_VERIFY_WITH_TIMEOUT(
        !errorsWith(VC620Controller::ERROR_IGNORED_CONTROLLER_STALLED).isEmpty(), 5000);
    const SeenError stalled = errorsWith(VC620Controller::ERROR_IGNORED_CONTROLLER_STALLED).first();
    QVERIFY(!stalled.talkerRunning);
    QCOMPARE(stalled.after, CommsState::Restarting);
    QCOMPARE(job->person.statusTexts.count(kStallWarning), 1);
    if (!unplugged) {
        QTest::qWait(500);
        silenceCards(kFirst, false);
    }
    if (!listening) {
        // The listener, held while the talker is looked for, falls silent too: that is
        // reported as well, and must not be taken for a second loss of the talker.
        silenceCards(kSecond, true);
        QTRY_VERIFY_WITH_TIMEOUT(
            errorsWith(VC620Controller::ERROR_IGNORED_CONTROLLER_STALLED).size() > 1, 5000);
        silenceCards(kSecond, false);
    }

    // Back by itself: the talker talks again, then the listener is worked with again
    // and (if it was) listens, with no button pressed by the person.
    QTRY_VERIFY_WITH_TIMEOUT(c.talkerRunning() && c.controllerRole() == Mode::Listener &&
                                 c.commsState() ==
                                     (listening ? CommsState::Listening : CommsState::Idle),
                             BringUpMs);
    QCOMPARE(s.currentMode(), Mode::Listener);
    QCOMPARE(s.state(), listening ? JobState::Running : JobState::Ready);
    QCOMPARE(c.talkerSerial(), kFirst.toInt());
    QCOMPARE(c.listenerSerial(), kSecond.toInt());
    // Taken up once. The controller held meanwhile may report its own silence as well
    // (a listener that was not started sends only its idle frames, 72 ms apart, and a
    // loaded machine delays one past the 100 ms watch): nobody relies on it sending,
    // so that report is not a loss of the talker.
    QCOMPARE(talkerLosses.count(), 1);
    QCOMPARE(job->person.statusTexts.count(kStallWarning), 1);
    QVERIFY(job->person.statusTexts.contains(QStringLiteral("Talker is talking again.")));
    using Press = QPair<int, bool>;
    QList<Press> presses{{kTalkerSide, true}};
    if (listening)
        presses << Press{kListenerSide, true};
    QCOMPARE(job->person.presses, presses);
    if (unplugged) {
        // The box names the controller that is missing: the talker, not the held listener.
        QCOMPARE(job->person.waits.size(), waitsBefore + 1);
        QCOMPARE(job->person.waits.last().text,
                 QStringLiteral("Connect controller with serial Number:51001"));
    } else {
        QCOMPARE(job->person.waits.size(), waitsBefore);
    }
    if (listening) {
        // The listener hears the cable again.
        const int replies = job->listenReplies;
        QTRY_VERIFY_WITH_TIMEOUT(job->listenReplies > replies + 4, 10000);
        QCOMPARE(job->resultCount(1), 40);
    }
    QCOMPARE(job->lostSince(before), 0);
    QVERIFY(job->person.asked.isEmpty());
}

void TstRecovery::runStoppedByACardFault_data()
{
    QTest::addColumn<int>("side");
    QTest::addColumn<QString>("fault");
    QTest::addColumn<bool>("resumes");
    QTest::newRow("talker: a corrupted command, once") << kTalkerSide << "once" << true;
    QTest::newRow("listener: a corrupted command, once") << kListenerSide << "once" << true;
    QTest::newRow("talker: every beacon corrupted: given up")
        << kTalkerSide << "every beacon" << false;
}

void TstRecovery::runStoppedByACardFault()
{
    QFETCH(int, side);
    QFETCH(QString, fault);
    QFETCH(bool, resumes);
    World &world = World::instance();
    ControllerConversation &c = job->conversation;
    JobSession &s = job->session;
    const bool talker = side == kTalkerSide;
    const QString serial = talker ? kFirst : kSecond;
    const CommsState running = talker ? CommsState::Talking : CommsState::Listening;
    QVERIFY(bringUp(Mode::Talker, kFirst));
    if (!talker) {
        QVERIFY(startRun(Mode::Talker));
        QTRY_VERIFY_WITH_TIMEOUT(job->acks >= 10, 10000);
        QVERIFY(bringUp(Mode::Listener, kSecond));
    }
    watchErrors();
    job->person.statusTexts.clear();
    const int code = VC620Controller::ERROR_CORRUPTED_COMMAND;
    // The run's first command reaches the cards with a bit flipped, or every beacon.
    if (fault == QLatin1String("once"))
        QVERIFY(world.corruptNextCommand(serial));
    else
        QVERIFY(world.corruptNextCommand(serial, 1000, OPCODE_BEACON));
    const int replies = talker ? job->acks : job->listenReplies;
    s.processJobEvent(talker ? JobEvent::TalkerStart : JobEvent::ListenerStart);
    QCOMPARE(s.state(), JobState::Running);
    QTRY_VERIFY_WITH_TIMEOUT(!errorsWith(code).isEmpty(), 5000);
    // The run stops under a Running job, as the recovery has it.
    QCOMPARE(errorsWith(code).first().after, CommsState::Idle);
    QCOMPARE(errorsWith(code).first().state, JobState::Running);

    if (resumes) {
        // Started again by itself: the run's replies come again.
        QTRY_COMPARE_WITH_TIMEOUT(c.commsState(), running, 5000);
        QTRY_VERIFY_WITH_TIMEOUT((talker ? job->acks : job->listenReplies) > replies + 4, 10000);
        QCOMPARE(job->person.presses, (QList<QPair<int, bool>>{{side, true}}));
        QVERIFY(job->person.statusTexts.contains(
            QStringLiteral("The line cards stopped the run: starting it again...")));
        QCOMPARE(s.state(), JobState::Running);
    } else {
        // Three times again, then the run is shown stopped and the person told why.
        const QString gaveUp = QStringLiteral(
            "Talker run stopped: the line cards keep failing it. Press Start to try again.");
        QTRY_VERIFY_WITH_TIMEOUT(job->person.statusTexts.contains(gaveUp), 20000);
        QTRY_COMPARE_WITH_TIMEOUT(job->person.presses.size(), 4, 5000);
        QCOMPARE(job->person.presses.last(), qMakePair(side, false));
        QCOMPARE(errorsWith(code).size(), 4);
        QVERIFY(job->person.stopChecked[side]);
        QTest::qWait(1000);
        QCOMPARE(c.commsState(), CommsState::Idle);
        QCOMPARE(errorsWith(code).size(), 4);
        // The card takes the beacon again: the person's Start works.
        QVERIFY(world.corruptNextCommand(serial, 0));
        QVERIFY(job->person.pressRunButton(side, true));
        QTRY_COMPARE_WITH_TIMEOUT(c.commsState(), running, 5000);
    }
    QVERIFY(job->person.asked.isEmpty());
}

void TstRecovery::saveWhileTalkingWithoutAPosition()
{
    World &world = World::instance();
    ControllerConversation &c = job->conversation;
    JobSession &s = job->session;
    // No fix at first: the person gives up waiting for one and works without a place.
    vc620sim::GpsSettings noFix;
    noFix.fix = false;
    noFix.latitude = -33.853908;
    noFix.longitude = 151.205760;
    QVERIFY(world.setGps(kFirst, noFix));
    job->person.onWait[int(JobPerson::Wait::GpsFix)] = [this] {
        job->person.cancel(JobPerson::Wait::GpsFix);
    };
    QVERIFY(bringUp(Mode::Talker, kFirst));
    QVERIFY(!s.positionValid());
    QVERIFY(startRun(Mode::Talker));
    QTRY_VERIFY_WITH_TIMEOUT(job->acks >= 10, 10000);

    // Save while the cards talk: the job waits for a position, which now comes.
    vc620sim::GpsSettings fix = noFix;
    fix.fix = true;
    QVERIFY(world.setGps(kFirst, fix));
    job->person.onWait.clear();
    job->person.saveWrites = true;
    const int waitsBefore = job->person.waits.size();
    s.processJobEvent(JobEvent::ListenerSave);
    QCOMPARE(s.state(), JobState::SavePending);

    // The save happens, with the place, and the talker talks again afterwards.
    QTRY_COMPARE_WITH_TIMEOUT(job->person.saves, 1, BringUpMs);
    QVERIFY(s.positionValid());
    QCOMPARE(job->person.waits.size(), waitsBefore + 1);
    QCOMPARE(job->person.waits.last().end, int(JobPerson::GpsFixNear));
    QTRY_COMPARE_WITH_TIMEOUT(c.commsState(), CommsState::Talking, BringUpMs);
    QVERIFY(c.talkerRunning());
    QCOMPARE(s.state(), JobState::Running);
    QCOMPARE(job->person.presses, (QList<QPair<int, bool>>{{kTalkerSide, true}}));
    const int acks = job->acks;
    QTRY_VERIFY_WITH_TIMEOUT(job->acks > acks + 4, 10000);
    QCOMPARE(job->person.saves, 1);
    QVERIFY(job->person.asked.isEmpty());
}

void TstRecovery::readFailureDuringTheGpsWait()
{
    World &world = World::instance();
    vc620sim::GpsSettings noFix;
    noFix.fix = false;
    noFix.latitude = -33.853908;
    noFix.longitude = 151.205760;
    QVERIFY(world.setGps(kFirst, noFix));
    world.setPlugged(kFirst, true);
    QSignalSpy events(&job->session, &JobSession::eventRaised);
    // The first wait meets a read failure; at the second the fix comes. What happened
    // in between is taken when the second wait starts.
    int waitsStarted = 0;
    QList<int> eventsBetween;
    int askedBetween = -1;
    job->person.onWait[int(JobPerson::Wait::GpsFix)] = [&] {
        if (++waitsStarted == 1) {
            watchErrors();
            world.failReads(kFirst, 1);
            return;
        }
        for (const QList<QVariant> &args : events)
            eventsBetween << args.at(0).toInt();
        askedBetween = job->person.asked.size();
        vc620sim::GpsSettings fix = noFix;
        fix.fix = true;
        world.setGps(kFirst, fix);
    };
    job->session.processJobEvent(JobEvent::TalkerMode);
    QTRY_VERIFY_WITH_TIMEOUT(job->saidStartingWith(kTalkerDetected), BringUpMs);
    QCOMPARE(job->person.waits.size(), 2);
    QCOMPARE(job->person.waits.first().end, int(JobPerson::WaitAbandoned));
    QCOMPARE(job->person.waits.last().end, int(JobPerson::GpsFixNear));
    QCOMPARE(errors.first().code, int(VC620Controller::ERROR_USB_FAILED));
    QCOMPARE(errors.first().after, CommsState::Restarting);
    // No GPS outcome and nothing said about it before the second wait.
    QVERIFY(!eventsBetween.contains(toInt(JobEvent::GpsSuccess)));
    QVERIFY(!eventsBetween.contains(toInt(JobEvent::GpsFailure)));
    QVERIFY(eventsBetween.contains(toInt(JobEvent::TalkerMode)));
    QCOMPARE(askedBetween, 0);
    QCOMPARE(job->session.state(), JobState::Ready);
    QVERIFY(job->person.asked.isEmpty());
}

void TstRecovery::anyErrorOnADeadLinkRestarts()
{
    World &world = World::instance();
    ControllerConversation &c = job->conversation;
    QVERIFY(bringUp(Mode::Talker, kFirst));
    watchErrors();
    QSignalSpy reloads(&job->session, &JobSession::tableReloadNeeded);
    job->person.onWait[int(JobPerson::Wait::Controller)] = [&world] {
        QTimer::singleShot(300, [&world] { world.setPlugged(kFirst, true); });
    };
    // A card time-out reported just as the cable is pulled, before the link layer has
    // noticed: the probe of the link finds it dead.
    world.setPlugged(kFirst, false);
    emit c.controller()->notifySeriousError(VC620Controller::ERROR_LINE_CARD_TIMEOUT);
    QCOMPARE(errors.size(), 1);
    QCOMPARE(errors.first().after, CommsState::Restarting);
    QCOMPARE(errors.first().expectedCards, 0);
    // Ready: the now empty collection is validated at once.
    QVERIFY(reloads.size() >= 1);
    QCOMPARE(job->session.state(), JobState::Ready);

    job->person.statusTexts.clear();
    QTRY_VERIFY_WITH_TIMEOUT(job->saidStartingWith(kTalkerDetected), BringUpMs);
    QTRY_COMPARE_WITH_TIMEOUT(c.commsState(), CommsState::Idle, 5000);
    QCOMPARE(c.talkerSerial(), kFirst.toInt());
    QVERIFY(job->person.asked.isEmpty());
}

// A card clipped on while the cards are polled at idle is counted and shown whenever it
// joins the bus within the reply cycle, with one configuration event at most for it.
void TstRecovery::cardClippedOnAtIdle_data()
{
    QTest::addColumn<int>("delayMs"); // after the idle poll's command went out
    // One reply cycle at idle is about 504 ms.
    for (int delay = 0; delay < 504; delay += 63)
        QTest::newRow(qPrintable(QStringLiteral("%1 ms into the cycle").arg(delay))) << delay;
}

void TstRecovery::cardClippedOnAtIdle()
{
    QFETCH(int, delayMs);
    World &world = World::instance();
    ControllerConversation &c = job->conversation;
    QVERIFY(bringUp(Mode::Talker, kFirst));
    // Some polls, so that the frame layout is established.
    QTest::qWait(1500);
    countConfigEvents();
    job->person.statusTexts.clear();
    QObject scope; // the connection ends with this function
    bool added = false;
    connect(c.controller(), &VC620Controller::notifyCommandSent, &scope, [&] {
        if (added || c.commsState() != CommsState::Idle)
            return;
        added = true;
        QTimer::singleShot(delayMs, &scope, [&world] {
            vc620sim::CardIdentity card;
            card.serialNumber = 810003;
            QVERIFY(world.addCard(kFirst, card));
        });
    });
    QTRY_VERIFY_WITH_TIMEOUT(added, 2000);
    QTRY_VERIFY_WITH_TIMEOUT(job->saidStartingWith(QStringLiteral(
                                 "Talker line cards detected: 60 pairs spread over 3 cards.")),
                             delayMs + 6000);
    QCOMPARE(job->session.acceptedCardSizes(), (QVector<int>{20, 20, 20}));
    QTRY_COMPARE_WITH_TIMEOUT(c.commsState(), CommsState::Idle, 2000);
    QTest::qWait(500);
    QVERIFY2(configEvents <= 1, qPrintable(QString::number(configEvents)));
    QCOMPARE(job->session.state(), JobState::Ready);
    QVERIFY(job->person.asked.isEmpty());
}

// A card of a run taken off (or loose) and clipped back on: the person is told the run
// stopped, and the run goes on with the same cards, unless the person had paused it.
void TstRecovery::cardPulledAndPutBack_data()
{
    QTest::addColumn<int>("side");
    QTest::addColumn<bool>("paused");
    QTest::addColumn<bool>("afterTheCount"); // put back once the one card left is counted
    QTest::newRow("talker, put back at once") << kTalkerSide << false << false;
    QTest::newRow("talker, put back after the count") << kTalkerSide << false << true;
    QTest::newRow("listener, put back after the count") << kListenerSide << false << true;
    QTest::newRow("talker stopped by the person") << kTalkerSide << true << true;
    QTest::newRow("listener paused by the person") << kListenerSide << true << true;
}

void TstRecovery::cardPulledAndPutBack()
{
    QFETCH(int, side);
    QFETCH(bool, paused);
    QFETCH(bool, afterTheCount);
    World &world = World::instance();
    ControllerConversation &c = job->conversation;
    JobSession &s = job->session;
    const bool talker = side == kTalkerSide;
    const QString serial = talker ? kFirst : kSecond;
    const CommsState running = talker ? CommsState::Talking : CommsState::Listening;
    const QString detected = talker ? kTalkerDetected : kListenerDetected;
    QVERIFY(talker ? talk() : talkAndListen());
    if (paused) {
        QVERIFY(job->person.pressRunButton(side, false));
        QTRY_COMPARE_WITH_TIMEOUT(c.commsState(), CommsState::Idle, 5000);
    }
    job->person.presses.clear();
    job->person.statusTexts.clear();
    vc620sim::CardIdentity card;
    QVERIFY(world.cardIdentity(serial, 1, card));
    QVERIFY(world.removeCard(serial, 1));

    const QString stopped = talker ? QStringLiteral("Talker run stopped: its line cards changed")
                                   : QStringLiteral("Listener run stopped: its line cards changed");
    if (!paused)
        QTRY_VERIFY_WITH_TIMEOUT(job->saidStartingWith(stopped), 5000);
    if (afterTheCount) {
        QTRY_VERIFY_WITH_TIMEOUT(job->saidStartingWith(detected + QStringLiteral(": 20 pairs")),
                                 BringUpMs);
        // The one card left is another set: the run waits for the cards it ran with.
        QTest::qWait(1500);
        QVERIFY(c.commsState() != running);
        QVERIFY(job->person.presses.isEmpty());
    }
    QVERIFY(world.addCard(serial, card, 1));
    QTRY_VERIFY_WITH_TIMEOUT(job->saidStartingWith(detected + QStringLiteral(": 40 pairs")),
                             BringUpMs);
    QCOMPARE(s.acceptedCardSizes(), (QVector<int>{20, 20}));
    if (paused) {
        QTest::qWait(2000);
        QCOMPARE(c.commsState(), CommsState::Idle);
        QVERIFY(job->person.presses.isEmpty());
        QVERIFY(!job->saidStartingWith(stopped));
        QVERIFY(job->person.stopChecked[side]);
    } else {
        QTRY_COMPARE_WITH_TIMEOUT(c.commsState(), running, 5000);
        QCOMPARE(s.state(), JobState::Running);
        QCOMPARE(job->person.presses, (QList<QPair<int, bool>>{{side, true}}));
        const int replies = talker ? job->acks : job->listenReplies;
        QTRY_VERIFY_WITH_TIMEOUT((talker ? job->acks : job->listenReplies) > replies + 4, 10000);
    }
    if (!talker)
        QVERIFY(c.talkerRunning());
    QVERIFY(job->person.asked.isEmpty());
}

// A card that lacks the run's command answers it with the bare opcode: the run stops,
// the card is named, and the run is not started again behind the person's back.
void TstRecovery::cardLackingTheRunCommand_data()
{
    QTest::addColumn<int>("side");
    QTest::newRow("talker card without the beacon") << kTalkerSide;
    QTest::newRow("listener card without the listen command") << kListenerSide;
}

void TstRecovery::cardLackingTheRunCommand()
{
    QFETCH(int, side);
    World &world = World::instance();
    ControllerConversation &c = job->conversation;
    JobSession &s = job->session;
    const bool talker = side == kTalkerSide;
    QVERIFY(bringUp(Mode::Talker, kFirst));
    if (!talker) {
        QVERIFY(startRun(Mode::Talker));
        QTRY_VERIFY_WITH_TIMEOUT(job->acks >= 10, 10000);
        QVERIFY(bringUp(Mode::Listener, kSecond));
    }
    QVERIFY(world.setUnimplemented(talker ? kFirst : kSecond, 1,
                                   {talker ? OPCODE_BEACON : OPCODE_LISTEN}));
    job->person.statusTexts.clear();
    s.processJobEvent(talker ? JobEvent::TalkerStart : JobEvent::ListenerStart);
    QCOMPARE(s.state(), JobState::Running);
    const QString told =
        talker ? QStringLiteral("Line card in slot 2 does not carry out the talk command")
               : QStringLiteral("Line card in slot 2 does not carry out the listen command");
    QTRY_VERIFY_WITH_TIMEOUT(job->saidStartingWith(told), 6000);
    // Shown stopped and left so.
    QTRY_COMPARE_WITH_TIMEOUT(job->person.presses, (QList<QPair<int, bool>>{{side, false}}), 2000);
    QTest::qWait(2000);
    QCOMPARE(c.commsState(), CommsState::Idle);
    if (talker)
        QVERIFY(!c.talkerRunning());
    else
        QVERIFY(c.talkerRunning());
    QVERIFY(!job->saidStartingWith(QStringLiteral("The line cards stopped the run")));
    QCOMPARE(job->person.presses.size(), 1);
    QVERIFY(job->person.asked.isEmpty());
}

QTEST_GUILESS_MAIN(TstRecovery)
#include "tst_recovery.moc"
