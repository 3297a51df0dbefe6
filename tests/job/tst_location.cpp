// Where the job was tested, on a virtual controller: every outcome of the GPS wait for a
// new job, a save without a position and a resumed job, with the messages each gives
// and no others.

#include "jobtestworld.h"

#include "gpsgetter.h"
#include "simtestutil.h"
#include "vc620simapi.h"

#include <QtTest>

#include <cmath>
#include <memory>

using namespace jobtest;
using vc620sim::World;

namespace {

constexpr int BringUpMs = 20000;
constexpr int TimeLimitMs = 1500;
const QString kDetected =
    QStringLiteral("Listener line cards detected: 40 pairs spread over 2 cards.");
const QString kWaitText =
    QStringLiteral("Trying to obtain GPS Coordinates...\nEnsure the VC620 controller is facing up");
const QString kFailure = QStringLiteral("GPS Failure");
const QString kConflict = QStringLiteral("GPS Conflict");

// One controller whose receiver sits just north of the equator: there a job position
// a few ulps apart moves by far less than one ulp of the distance, so a position
// exactly 200.0 m from the fix can be found.
const char kGpsScenario[] = R"({
  "controllers": [
    { "serial": "51001", "plugged": false,
      "cards": [
        { "type": "rm-vs-compact-20", "serial": 810001, "firmware": 23 },
        { "type": "rm-vs-compact-20", "serial": 810002, "firmware": 23 } ],
      "gps": { "fix": true, "latitude": 0.0018, "longitude": 151.2 } }
  ]
})";
constexpr double kLatitude = 0.0018;
constexpr double kLongitude = 151.2;

// The person, who also notes the job's state whenever asked something or asked to save.
struct LocationPerson : ScriptedPerson
{
    QList<JobState> statesWhenAsked;
    QList<JobState> statesWhenSaving;

    Button ask(Kind kind, const QString &title, const QString &text, int buttons,
               Button defaultButton) override
    {
        statesWhenAsked << session->state();
        return ScriptedPerson::ask(kind, title, text, buttons, defaultButton);
    }
    bool saveResults() override
    {
        statesWhenSaving << session->state();
        return false;
    }
};

struct LocationWorld
{
    LocationPerson person;
    RecordStore store;
    ControllerConversation conversation{&person};
    JobSession session{&conversation, &person, &store};

    LocationWorld() { person.session = &session; }
    ~LocationWorld() { conversation.newJob(); }
};

// The fix exactly as the program reads it from the receiver's sentences.
QGeoCoordinate receiverFix()
{
    World::instance().setPlugged(kFirst, true);
    const D2xxApi api = vc620sim::simApi();
    FT_HANDLE h = nullptr;
    QGeoCoordinate fix;
    if (api.Open(0, &h) != FT_OK)
        return fix;
    int route = 3;
    GpsGetter parser;
    if (vc620sim::testutil::configurePort(api, h, 10, 16) &&
        vc620sim::testutil::walkRoute(api, h, route, 1)) {
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < 3000 && !fix.isValid()) {
            if (parser.addBytes(vc620sim::testutil::readFor(api, h, 100)))
                fix = parser.position().coordinate();
        }
    }
    api.Close(h);
    World::instance().setPlugged(kFirst, false);
    return fix;
}

// A job position due south of the fix, as close to metres from it as the job's
// measure allows: the nearest on the short side, or with over the nearest at metres or
// beyond. (That measure never gives exactly 200.0: its last multiplication steps over
// it; the threshold itself is checked on the distance below.)
QGeoCoordinate positionAway(const QGeoCoordinate &fix, double metres, bool over = false)
{
    auto distance = [&](double latitude) {
        return QGeoCoordinate(latitude, fix.longitude()).distanceTo(fix);
    };
    double near = fix.latitude();
    double far = fix.latitude() - 2 * metres / 111000.0;
    for (int i = 0; i < 200; ++i) {
        const double mid = near + (far - near) / 2;
        if (mid == near || mid == far)
            break;
        (distance(mid) < metres ? near : far) = mid;
    }
    return QGeoCoordinate(over ? far : near, fix.longitude());
}

QGeoPositionInfo loadedPosition(const QGeoCoordinate &coordinate)
{
    return QGeoPositionInfo(coordinate, QDateTime(QDate(2026, 3, 2), QTime(9, 15, 0), Qt::UTC));
}

} // namespace

Q_DECLARE_METATYPE(JobState)

class TstLocation : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void outcome_data();
    void outcome();
    void threshold_data();
    void threshold();
    void conflictIsRefusedAgainFromTheSamePlace();
    void fixOutsideAWaitChangesNothing();
    void replayedReceiverLogGivesThePlace();
    void secondRouteNoticeDuringAWaitIsIgnored();
    void refusedRouteRestartsWithoutAWait();

private:
    // A listener job Ready without a position: the first wait cancelled.
    bool readyWithoutPosition();
    // A job loaded with position, the listener chosen on it.
    void resume(const QGeoPositionInfo &position);

    QGeoCoordinate fix;
    std::unique_ptr<LocationWorld> job;
};

void TstLocation::initTestCase()
{
    qRegisterMetaType<QGeoPositionInfo>();
    QString error;
    QVERIFY2(loadWorld(QByteArray(kGpsScenario), &error), qPrintable(error));
    fix = receiverFix();
    QVERIFY(fix.isValid());
    QVERIFY(std::abs(fix.latitude() - kLatitude) < 1e-6);
    QVERIFY(std::abs(fix.longitude() - kLongitude) < 1e-6);
    // The two positions around the threshold are one step of the measure apart.
    const double under = positionAway(fix, 200.0).distanceTo(fix);
    const double over = positionAway(fix, 200.0, true).distanceTo(fix);
    QVERIFY2(under < 200.0 && over > 200.0 && over - under < 1e-12,
             qPrintable(QStringLiteral("%1 %2").arg(under, 0, 'g', 20).arg(over, 0, 'g', 20)));
}

void TstLocation::init()
{
    QString error;
    QVERIFY2(loadWorld(QByteArray(kGpsScenario), &error), qPrintable(error));
    World::instance().setPlugged(kFirst, true);
    job = std::make_unique<LocationWorld>();
}

void TstLocation::cleanup()
{
    job.reset();
}

bool TstLocation::readyWithoutPosition()
{
    job->person.onWait[int(JobPerson::Wait::GpsFix)] = [this] {
        job->person.cancel(JobPerson::Wait::GpsFix);
    };
    job->session.processJobEvent(JobEvent::ListenerMode);
    const bool idle = QTest::qWaitFor(
        [this] {
            return job->conversation.commsState() == CommsState::Idle &&
                   job->person.statusTexts.contains(kDetected);
        },
        BringUpMs);
    job->person.onWait.clear();
    if (!idle)
        return false;
    job->person.statusTexts.clear();
    return job->session.state() == JobState::Ready && !job->session.positionValid();
}

void TstLocation::resume(const QGeoPositionInfo &position)
{
    job->session.setJobPosition(position);
    job->session.processJobEvent(JobEvent::CsvLoaded);
    QCOMPARE(job->session.state(), JobState::Loaded);
    job->session.processJobEvent(JobEvent::ListenerMode);
}

void TstLocation::outcome_data()
{
    QTest::addColumn<QString>("start");  // new, save, resume
    QTest::addColumn<QString>("action"); // fix, timeout, cancel
    // Resume: metres from the fix (negative: the nearest position at or beyond); -1: none.
    QTest::addColumn<double>("loadedAway");
    QTest::addColumn<int>("waitEnd");
    QTest::addColumn<JobState>("state");
    QTest::addColumn<bool>("lineCardsNext"); // else the controller is restarted and closed
    QTest::addColumn<QString>("position");   // fix, loaded, none
    QTest::addColumn<QString>("message");    // the one warning, after the outcome

    const JobState ready = JobState::Ready;
    const JobState loaded = JobState::Loaded;
    QTest::newRow("new job, fix") << "new"
                                  << "fix" << 0.0 << int(JobPerson::GpsFixNear) << ready << true
                                  << "fix" << QString();
    QTest::newRow("new job, no fix in time")
        << "new"
        << "timeout" << 0.0 << int(JobPerson::WaitAccepted) << ready << true << "none" << kFailure;
    QTest::newRow("new job, cancelled")
        << "new"
        << "cancel" << 0.0 << int(JobPerson::WaitCancelled) << ready << true << "none" << QString();
    QTest::newRow("save pending, fix")
        << "save"
        << "fix" << 0.0 << int(JobPerson::GpsFixNear) << ready << true << "fix" << QString();
    QTest::newRow("save pending, cancelled")
        << "save"
        << "cancel" << 0.0 << int(JobPerson::WaitCancelled) << ready << true << "none" << QString();
    QTest::newRow("resumed, fix 150 m away")
        << "resume"
        << "fix" << 150.0 << int(JobPerson::GpsFixNear) << ready << true << "fix" << QString();
    // The nearest distances to 200 m the measure gives, on either side.
    QTest::newRow("resumed, fix a hair under 200 m away")
        << "resume"
        << "fix" << 200.0 << int(JobPerson::GpsFixNear) << ready << true << "fix" << QString();
    QTest::newRow("resumed, fix a hair over 200 m away")
        << "resume"
        << "fix" << -200.0 << int(JobPerson::GpsFixFar) << loaded << false << "loaded" << kConflict;
    QTest::newRow("resumed, fix 200.1 m away")
        << "resume"
        << "fix" << 200.1 << int(JobPerson::GpsFixFar) << loaded << false << "loaded" << kConflict;
    QTest::newRow("resumed, fix 300 m away")
        << "resume"
        << "fix" << 300.0 << int(JobPerson::GpsFixFar) << loaded << false << "loaded" << kConflict;
    QTest::newRow("resumed with a position, cancelled")
        << "resume"
        << "cancel" << 300.0 << int(JobPerson::WaitCancelled) << loaded << false << "loaded"
        << QString();
    // A coordinate without the time of its fix is still a place (300 m away).
    QTest::newRow("resumed with a coordinate but no time, fix 300 m away")
        << "resume"
        << "fix" << -1.0 << int(JobPerson::GpsFixFar) << loaded << false << "loaded" << kConflict;
    QTest::newRow("resumed without a position, cancelled")
        << "resume"
        << "cancel" << -1.0 << int(JobPerson::WaitCancelled) << ready << true << "none"
        << QString();
}

void TstLocation::outcome()
{
    QFETCH(QString, start);
    QFETCH(QString, action);
    QFETCH(double, loadedAway);
    QFETCH(int, waitEnd);
    QFETCH(JobState, state);
    QFETCH(bool, lineCardsNext);
    QFETCH(QString, position);
    QFETCH(QString, message);

    LocationPerson &person = job->person;
    JobSession &session = job->session;
    ControllerConversation &comms = job->conversation;
    if (start == QLatin1String("save"))
        QVERIFY(readyWithoutPosition());
    const int waitsBefore = person.waits.size();

    if (action == QLatin1String("timeout")) {
        vc620sim::GpsSettings noFix;
        noFix.fix = false;
        QVERIFY(World::instance().setGps(kFirst, noFix));
        comms.setGpsWaitMsForTest(TimeLimitMs);
    }
    if (action == QLatin1String("cancel")) {
        person.onWait[int(JobPerson::Wait::GpsFix)] = [&person] {
            person.cancel(JobPerson::Wait::GpsFix);
        };
    }
    QGeoPositionInfo loaded;
    if (start == QLatin1String("resume")) {
        if (loadedAway != -1) {
            loaded = loadedPosition(positionAway(fix, std::abs(loadedAway), loadedAway < 0));
            QCOMPARE(loaded.coordinate().distanceTo(fix) > 200.0,
                     std::abs(loadedAway) > 200.0 || loadedAway == -200.0);
        } else {
            // A file that kept a coordinate but not the time of its fix.
            loaded = QGeoPositionInfo(positionAway(fix, 300), QDateTime());
        }
        resume(loaded);
    } else if (start == QLatin1String("save")) {
        session.processJobEvent(JobEvent::ListenerSave);
        QCOMPARE(session.state(), JobState::SavePending);
    } else {
        session.processJobEvent(JobEvent::ListenerMode);
    }

    // One wait, as the Part's outcome table has it, then where the job went.
    QVERIFY(QTest::qWaitFor([&] { return person.waits.size() > waitsBefore; }, BringUpMs));
    QVERIFY(QTest::qWaitFor(
        [&] {
            return lineCardsNext ? comms.commsState() == CommsState::Idle &&
                                       person.statusTexts.contains(kDetected)
                                 : comms.commsState() == CommsState::NoController;
        },
        BringUpMs));
    QCOMPARE(person.waits.size(), waitsBefore + 1);
    const ScriptedPerson::Waited &wait = person.waits.last();
    QCOMPARE(wait.wait, JobPerson::Wait::GpsFix);
    QCOMPARE(wait.title, QStringLiteral("GPS"));
    // Only a new job gives up, after two minutes unless a test shortened the wait.
    const int limit =
        action == QLatin1String("timeout") ? TimeLimitMs : ControllerConversation::GpsWaitMs;
    // What is awaited, then how long is left (or that there is no limit).
    const int limitS = (limit + 999) / 1000;
    QCOMPARE(wait.text,
             kWaitText + QStringLiteral("\n\n") +
                 (start == QLatin1String("new")
                      ? QStringLiteral("Waiting for a GPS fix from the controller: %1:%2 left, "
                                       "then the job goes on without a position.")
                            .arg(limitS / 60)
                            .arg(limitS % 60, 2, 10, QLatin1Char('0'))
                      : QStringLiteral("Waiting for a GPS fix from the controller, with no time "
                                       "limit (waited 0:00).")));
    QCOMPARE(wait.timeLimitMs, start == QLatin1String("new") ? limit : 0);
    QCOMPARE(wait.end, waitEnd);
    QCOMPARE(session.state(), state);
    QCOMPARE(comms.controller() != nullptr, lineCardsNext);

    if (position == QLatin1String("fix")) {
        QVERIFY(session.positionValid());
        QCOMPARE(session.jobPosition().coordinate(), fix);
    } else if (position == QLatin1String("loaded")) {
        QCOMPARE(session.jobPosition().coordinate(), loaded.coordinate());
        QCOMPARE(session.jobPosition().timestamp(), loaded.timestamp());
    } else {
        QVERIFY(!session.positionValid());
    }

    QStringList titles;
    for (const ScriptedPerson::Asked &a : person.asked) {
        QCOMPARE(a.kind, JobPerson::Kind::Warning);
        titles << a.title;
    }
    QCOMPARE(titles, message.isEmpty() ? QStringList() : QStringList{message});
    if (message == kFailure) {
        QCOMPARE(person.asked[0].text,
                 QStringLiteral("No GPS Coordinates found, Press OK to continue without GPS."));
    } else if (message == kConflict) {
        QCOMPARE(person.asked[0].text,
                 QStringLiteral("GPS Coordinates differ from previous test location!, Start a "
                                "new Test."));
    }
    // The message comes once the job has moved on.
    for (JobState s : person.statesWhenAsked)
        QCOMPARE(s, state);
    // A save waits for its position and is then made, with or without one.
    QCOMPARE(person.statesWhenSaving,
             start == QLatin1String("save") ? QList<JobState>{JobState::Ready} : QList<JobState>{});
}

void TstLocation::threshold_data()
{
    QTest::addColumn<double>("metres");
    QTest::addColumn<bool>("far");
    QTest::newRow("same place") << 0.0 << false;
    QTest::newRow("199.9 m") << 199.9 << false;
    QTest::newRow("exactly 200.0 m") << 200.0 << false;
    QTest::newRow("one step over 200 m") << std::nextafter(200.0, 201.0) << true;
    QTest::newRow("200.1 m") << 200.1 << true;
}

void TstLocation::threshold()
{
    QFETCH(double, metres);
    QTEST(ControllerConversation::fixIsFar(metres), "far");
}

void TstLocation::conflictIsRefusedAgainFromTheSamePlace()
{
    const QGeoPositionInfo loaded = loadedPosition(positionAway(fix, 300));
    resume(loaded);
    QVERIFY(QTest::qWaitFor(
        [&] {
            return job->person.asked.size() == 1 &&
                   job->conversation.commsState() == CommsState::NoController;
        },
        BringUpMs));
    QCOMPARE(job->session.state(), JobState::Loaded);

    // Trying again from where the conflict was found: the place of the test still counts.
    job->session.processJobEvent(JobEvent::ListenerMode);
    QVERIFY(QTest::qWaitFor(
        [&] {
            return job->person.asked.size() == 2 &&
                   job->conversation.commsState() == CommsState::NoController;
        },
        BringUpMs));
    QCOMPARE(job->person.asked[1].title, kConflict);
    QCOMPARE(job->session.state(), JobState::Loaded);
    QCOMPARE(job->session.jobPosition().coordinate(), loaded.coordinate());

    // Back at the place of the test, the job carries on.
    QVERIFY(World::instance().moveGps(kFirst, loaded.coordinate().latitude(),
                                      loaded.coordinate().longitude()));
    job->session.processJobEvent(JobEvent::ListenerMode);
    QVERIFY(QTest::qWaitFor([&] { return job->conversation.commsState() == CommsState::Idle; },
                            BringUpMs));
    QCOMPARE(job->session.state(), JobState::Ready);
    QCOMPARE(job->person.asked.size(), 2);
}

void TstLocation::fixOutsideAWaitChangesNothing()
{
    QVERIFY(readyWithoutPosition());
    QSignalSpy positions(&job->session, &JobSession::positionChanged);
    QSignalSpy events(&job->session, &JobSession::eventRaised);
    const QGeoPositionInfo elsewhere(QGeoCoordinate(-33.85, 151.2),
                                     QDateTime::currentDateTimeUtc());
    job->conversation.updatePosition(elsewhere);
    QVERIFY(!job->session.positionValid());
    QCOMPARE(positions.size(), 0);
    QVERIFY(!job->session.results()->unsaved());
    QCOMPARE(events.size(), 0);
}

// A receiver replaying a real receiver's log (no fix for two seconds, then a fix) gives
// the new job its place through the program's own sentence reading.
void TstLocation::replayedReceiverLogGivesThePlace()
{
    job.reset();
    QString error;
    QVERIFY2(World::instance().loadScenarioFile(
                 QStringLiteral(VC620SIM_SCENARIO_DIR "/gps-log.json"), &error),
             qPrintable(error));
    job = std::make_unique<LocationWorld>();
    job->session.processJobEvent(JobEvent::ListenerMode);
    QVERIFY(QTest::qWaitFor([this] { return job->conversation.commsState() == CommsState::Idle; },
                            BringUpMs));
    QCOMPARE(job->person.waits.size(), 1);
    QCOMPARE(job->person.waits[0].end, int(JobPerson::GpsFixNear));
    QVERIFY(job->session.positionValid());
    // 33 deg 50.8432 min S, 151 deg 12.3450 min E, the log's first fix; the others lie
    // within a metre of it.
    const QGeoCoordinate logged(-(33 + 50.8432 / 60), 151 + 12.3450 / 60);
    QVERIFY(job->session.jobPosition().coordinate().distanceTo(logged) < 1.0);
    // The log's own date and time, not the computer's.
    QCOMPARE(job->session.jobPosition().timestamp().date(), QDate(2026, 3, 14));
    QVERIFY(job->person.asked.isEmpty());
}

void TstLocation::secondRouteNoticeDuringAWaitIsIgnored()
{
    bool waitingAfter = false;
    job->person.onWait[int(JobPerson::Wait::GpsFix)] = [this, &waitingAfter] {
        job->conversation.updateGps(true);
        // Returned at once, and the first wait still runs.
        waitingAfter =
            job->person.isWaiting(JobPerson::Wait::GpsFix) && job->person.waits.isEmpty();
    };
    job->session.processJobEvent(JobEvent::ListenerMode);
    QVERIFY(QTest::qWaitFor([this] { return job->conversation.commsState() == CommsState::Idle; },
                            BringUpMs));
    job->person.onWait.clear();
    QVERIFY(waitingAfter);
    QCOMPARE(job->person.waits.size(), 1);
    QCOMPARE(job->person.waits[0].end, int(JobPerson::GpsFixNear));
    QCOMPARE(job->session.state(), JobState::Ready);
}

// The controller could not switch to its receiver: it is restarted, with no box, no
// message and no GPS event.
void TstLocation::refusedRouteRestartsWithoutAWait()
{
    QVERIFY(readyWithoutPosition());
    const int waits = job->person.waits.size();
    QSignalSpy events(&job->session, &JobSession::eventRaised);
    job->conversation.updateGps(false);
    QCOMPARE(job->conversation.commsState(), CommsState::Restarting);
    QCOMPARE(job->person.waits.size(), waits);
    QVERIFY(job->person.asked.isEmpty());
    QCOMPARE(events.size(), 0);
}

QTEST_GUILESS_MAIN(TstLocation)
#include "tst_location.moc"
