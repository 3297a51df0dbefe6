// A whole job through the real window on two virtual controllers, saved with its GPS
// fix, then loaded back and resumed: at the same place it carries on, from 300 m away
// it is refused and keeps the place where it was tested.

// The simulator's headers name a parameter "signals": they go before any QObject header.
#include "simdriver.h"
#include "windowsteps.h"

#include "buildconfig.h"
#include "controllerconversation.h"
#include "exportcsv.h"
#include "jobresults.h"
#include "jobsession.h"
#include "modalanswerer.h"
#include "pairevaluation.h"
#include "recordstore.h"
#include "settings.h"
#include "teststatus.h"
#include "ui_teststatus.h"

#include <QFileDialog>
#include <QGeoCoordinate>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QUrl>
#include <QtTest>

#include <memory>

namespace {

const QString kTalker = QStringLiteral("620101");
const QString kListener = QStringLiteral("620102");
const QGeoCoordinate kPlace(-33.853908, 151.20576);
constexpr int BringUpMs = 20000;
const QString kTalkerDetected =
    QStringLiteral("Talker line cards detected: 40 pairs spread over 2 cards.");
const QString kListenerDetected =
    QStringLiteral("Listener line cards detected: 40 pairs spread over 2 cards.");

const char kScenario[] = R"({
  "controllers": [
    {"serial": "620101", "cards": [
      {"type": "rm-vs-compact-20", "serial": 40001, "firmware": 23},
      {"type": "rm-vs-compact-20", "serial": 40002, "firmware": 23}],
     "gps": {"fix": true, "latitude": -33.853908, "longitude": 151.20576}},
    {"serial": "620102", "cards": [
      {"type": "rm-vs-compact-20", "serial": 40003, "firmware": 23},
      {"type": "rm-vs-compact-20", "serial": 40004, "firmware": 23}],
     "gps": {"fix": true, "latitude": -33.853908, "longitude": 151.20576}}],
  "cables": [{"talker": "620101", "listener": "620102", "pairs": 40,
    "faults": [{"kind": "open", "pair": 3, "leg": "A"}, {"kind": "reversed", "pair": 5}]}]
})";

// The file dialogs get path; the GPS box is left to the fix; every other box gets Ok.
ModalAnswerer::Handler answer(const QString &path)
{
    return [path](QWidget *widget) {
        if (auto *dialog = qobject_cast<QFileDialog *>(widget)) {
            dialog->selectFile(path);
            QMetaObject::invokeMethod(dialog, "accept");
            return;
        }
        if (widget->windowTitle() == QLatin1String("GPS"))
            return;
        ModalAnswerer::press(QMessageBox::Ok)(widget);
    };
}

// The listener records of cable X as text, for comparing a job before and after a file.
QStringList listenerCells(RecordStore *store)
{
    QStringList out;
    const TestsList *list = store->testsFor(1, QStringLiteral("X"));
    if (!list)
        return out;
    for (const Block &block : *list)
        for (const auto &r : block)
            out << (r ? QStringLiteral("%1:%2").arg(r->text).arg(r->status) : QStringLiteral("-"));
    return out;
}

} // namespace

class TstResumeWindow : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { simtest::useSimulatorAsDriver(); }
    void init();
    void cleanup() { tmp.reset(); }

    void savedJobResumesOnlyWhereItWasTested();
    void headerShowsThePlace_data();
    void headerShowsThePlace();

private:
    // A whole job: Talk, Listen, Start on both, every pair heard, saved. Returns the file.
    QString recordAndSave(TestStatus &window);
    // New Job and Open In App of path; the job is Loaded.
    void openInApp(TestStatus &window, const QString &path);

    std::unique_ptr<QTemporaryDir> tmp;
};

void TstResumeWindow::init()
{
    useEmptyTestStore();
    QString error;
    QVERIFY2(vc620sim::World::instance().loadScenario(QByteArray(kScenario), &error),
             qPrintable(error));
    tmp = std::make_unique<QTemporaryDir>();
    QVERIFY(tmp->isValid());
}

QString TstResumeWindow::recordAndSave(TestStatus &window)
{
    const QString path = tmp->filePath(QStringLiteral("job.csv"));
    Ui::TestStatus *ui = window.form();
    ModalAnswerer answerer(answer(path));
    ui->actionNew_Job->trigger();

    [&] {
        WINDOW_STEP(
            windowsteps::bringUp(window, windowsteps::Side::Talker, kTalkerDetected, BringUpMs));
        WINDOW_STEP(windowsteps::startRun(window, windowsteps::Side::Talker));
        WINDOW_STEP(windowsteps::bringUp(window, windowsteps::Side::Listener, kListenerDetected,
                                         BringUpMs));
        WINDOW_STEP(windowsteps::startRun(window, windowsteps::Side::Listener));
    }();
    [&] { QTRY_VERIFY_WITH_TIMEOUT(windowsteps::allHeard(window), 20000); }();
    if (QTest::currentTestFailed())
        return QString();

    // The job has its place from the first controller's receiver.
    [&] { QVERIFY(window.job()->positionValid()); }();
    ui->ListenerExchangeEdit->setText(QStringLiteral("PARRAMATTA"));
    ui->ListenerSiteEdit->setText(QStringLiteral("MDF 3"));
    // Pause, then Save.
    ui->ListenerPauseButton->click();
    [&] { QTRY_VERIFY_WITH_TIMEOUT(ui->ListenerSaveButton->isEnabled(), 5000); }();
    ui->ListenerSaveButton->click();
    [&] {
        QVERIFY(answerer.titles.contains(QStringLiteral("Save File Successful")));
        QVERIFY(QFile::exists(path));
        QCOMPARE(window.job()->state(), JobState::Ready);
        // The new job's GPS box (the listener came to a job that had its place) and the
        // save's outcome, nothing else.
        QCOMPARE(answerer.titles,
                 (QStringList{QStringLiteral("GPS"), QStringLiteral("Save File Successful")}));
    }();
    return path;
}

void TstResumeWindow::openInApp(TestStatus &window, const QString &path)
{
    ModalAnswerer answerer(answer(path));
    window.results()->setUnsaved(false);
    window.form()->actionNew_Job->trigger();
    QCOMPARE(window.job()->state(), JobState::Idle);
    QVERIFY(!window.conversation()->controller());
    window.form()->actionOpen_In_App->trigger();
    QCOMPARE(answerer.titles, QStringList());
    QCOMPARE(window.job()->state(), JobState::Loaded);
}

void TstResumeWindow::savedJobResumesOnlyWhereItWasTested()
{
    TestStatus window;
    window.show();
    window.settingsObject()->setFileSaveLocation(tmp->path());
    Ui::TestStatus *ui = window.form();
    const QString path = recordAndSave(window);
    if (QTest::currentTestFailed())
        return;
    const QStringList cells = listenerCells(window.store());
    QCOMPARE(cells.size(), 40);
    const QGeoPositionInfo tested = window.job()->jobPosition();
    QVERIFY(tested.coordinate().distanceTo(kPlace) < 1);
    const QString latitudeLabel = ui->LatText->text();
    QVERIFY(latitudeLabel.contains(QStringLiteral("/maps/search/?api=1&query=")));

    // Loaded back: the results and the place of the test.
    openInApp(window, path);
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(listenerCells(window.store()), cells);
    QVERIFY(window.job()->jobPosition().coordinate().distanceTo(tested.coordinate()) < 0.5);
    QCOMPARE(ui->LatText->text(), latitudeLabel);

    // Resumed at the same place: the job is Ready again on the listener's cards.
    {
        ModalAnswerer answerer(answer(path));
        ui->Listener->click();
        QCOMPARE(window.job()->state(), JobState::Resuming);
        QTRY_COMPARE_WITH_TIMEOUT(window.job()->state(), JobState::Ready, BringUpMs);
        QTRY_COMPARE_WITH_TIMEOUT(window.statusBar()->currentMessage(), kListenerDetected,
                                  BringUpMs);
        QCOMPARE(answerer.titles, QStringList{QStringLiteral("GPS")});
        QCOMPARE(listenerCells(window.store()), cells);
        // The new fix is the job's place now: something to save.
        QVERIFY(window.results()->unsaved());
    }

    // From 300 m away the same file cannot be continued.
    const QGeoCoordinate away = kPlace.atDistanceAndAzimuth(300, 45);
    for (const QString &serial : {kTalker, kListener})
        QVERIFY(vc620sim::World::instance().moveGps(serial, away.latitude(), away.longitude()));
    openInApp(window, path);
    if (QTest::currentTestFailed())
        return;
    const QGeoPositionInfo loaded = window.job()->jobPosition();
    {
        ModalAnswerer answerer(answer(path));
        ui->Listener->click();
        QTRY_VERIFY_WITH_TIMEOUT(answerer.titles.contains(QStringLiteral("GPS Conflict")),
                                 BringUpMs);
        QTRY_VERIFY_WITH_TIMEOUT(!window.conversation()->controller(), 5000);
        QCOMPARE(answerer.titles,
                 (QStringList{QStringLiteral("GPS"), QStringLiteral("GPS Conflict")}));
        QCOMPARE(answerer.texts.last(),
                 QStringLiteral("GPS Coordinates differ from previous test location!, Start a "
                                "new Test."));
    }
    QCOMPARE(window.job()->state(), JobState::Loaded);
    // The job still says where it was tested, and so does the header; nothing changed.
    QVERIFY(!window.results()->unsaved());
    QCOMPARE(window.job()->jobPosition().coordinate(), loaded.coordinate());
    QCOMPARE(ui->LatText->text(), latitudeLabel);
    QCOMPARE(listenerCells(window.store()), cells);
    QCOMPARE(window.conversation()->commsState(), CommsState::NoController);
}

void TstResumeWindow::headerShowsThePlace_data()
{
    // The test runs with TZ=Australia/Sydney (its CMake entry): local time is the fix's
    // UTC time plus 11 hours in March and 10 in July.
    QTest::addColumn<QGeoPositionInfo>("position");
    QTest::addColumn<QString>("latitude");
    QTest::addColumn<QString>("longitude");
    QTest::addColumn<QString>("date");
    QTest::addColumn<QString>("time");
    const QDateTime march(QDate(2026, 3, 14), QTime(23, 30), Qt::UTC);
    const QDateTime july(QDate(2026, 7, 1), QTime(2, 5), Qt::UTC);
    QTest::newRow("south and east, the next local day")
        << QGeoPositionInfo(QGeoCoordinate(-33.853908, 151.20576), march)
        << QStringLiteral("33.85391\u00b0 S") << QStringLiteral(" 151.20576\u00b0 E")
        << QStringLiteral("15 Mar 2026") << QStringLiteral("10:30 am");
    QTest::newRow("north and west")
        << QGeoPositionInfo(QGeoCoordinate(51.477928, -0.001545), july)
        << QStringLiteral("51.47793\u00b0 N") << QStringLiteral(" 0.00154\u00b0 W")
        << QStringLiteral("01 Jul 2026") << QStringLiteral("12:05 pm");
    QTest::newRow("no time of the fix")
        << QGeoPositionInfo(QGeoCoordinate(-33.853908, 151.20576), QDateTime()) << QString()
        << QString() << QString() << QString();
    QTest::newRow("no coordinate") << QGeoPositionInfo(QGeoCoordinate(), march) << QString()
                                   << QString() << QString() << QString();
}

// The header's four labels: latitude and longitude, each a link to a map search for the
// whole coordinate, and the local date and time of the fix; all empty without a place.
void TstResumeWindow::headerShowsThePlace()
{
    QFETCH(QGeoPositionInfo, position);
    QFETCH(QString, latitude);
    QFETCH(QString, longitude);
    QFETCH(QString, date);
    QFETCH(QString, time);
    TestStatus window;
    Ui::TestStatus *ui = window.form();
    // A place shown before, so that emptying the labels is seen.
    window.job()->setJobPosition(
        QGeoPositionInfo(QGeoCoordinate(1, 2), QDateTime::currentDateTimeUtc()));
    QVERIFY(!ui->DateText->text().isEmpty());
    window.job()->setJobPosition(position);
    // The place in the address percent-encoded (its blanks and degree signs).
    auto link = [&](const QString &text) {
        if (text.isEmpty())
            return QString();
        return QStringLiteral("<a href='" VK620_MAP_SCHEME "://" VK620_MAP_HOST
                              "/maps/search/?api=1&query=") +
               QString::fromLatin1(
                   QUrl::toPercentEncoding(latitude + QLatin1Char(',') + longitude)) +
               QStringLiteral("'>") + text + QStringLiteral("</a>");
    };
    QCOMPARE(ui->LatText->text(), link(latitude));
    QCOMPARE(ui->LongText->text(), link(longitude));
    QCOMPARE(ui->DateText->text(), date);
    QCOMPARE(ui->TimeText->text(), time);
}

QTEST_MAIN(TstResumeWindow)
#include "tst_resumewindow.moc"
