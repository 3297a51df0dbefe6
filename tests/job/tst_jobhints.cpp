// What the window tells the person when the job refuses or waits, on the virtual
// controllers: why Start stays grey, a start pair that shifts the whole map, no driver
// to find a controller with, and the time left of the GPS wait.

// The simulator's headers name a parameter "signals": they go before any QObject header.
#include "faultycable.h"
#include "simdriver.h"
#include "windowsteps.h"

#include "controllerconversation.h"
#include "ftd2xxraw.h"
#include "jobresults.h"
#include "jobsession.h"
#include "modalanswerer.h"
#include "teststatus.h"
#include "ui_teststatus.h"

#include <QSignalSpy>
#include <QStatusBar>
#include <QtTest>

using namespace windowsteps;

namespace {
const QString kShiftHint =
    QStringLiteral("The listener hears talker pairs 1-40 at 41-80: is the start pair right?");

// A 40-pair straight cable between two controllers, as the default world has it, with
// the receivers' fix as given.
QByteArray twoControllers(bool fix)
{
    const QByteArray gps =
        fix ? R"("gps": {"fix": true, "latitude": -33.853908, "longitude": 151.20576})"
            : R"("gps": {"fix": false})";
    return R"({"controllers": [
    {"serial": "620101", "cards": [
      {"type": "rm-vs-compact-20", "serial": 40001, "firmware": 23},
      {"type": "rm-vs-compact-20", "serial": 40002, "firmware": 23}], )" +
           gps + R"(},
    {"serial": "620102", "cards": [
      {"type": "rm-vs-compact-20", "serial": 40003, "firmware": 23},
      {"type": "rm-vs-compact-20", "serial": 40004, "firmware": 23}], )" +
           gps + R"(}],
  "cables": [{"talker": "620101", "listener": "620102", "pairs": 40}]})";
}
} // namespace

class TstJobHints : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { simtest::useSimulatorAsDriver(); }
    void init()
    {
        useEmptyTestStore();
        simtest::useSimulatorAsDriver();
        QString error;
        QVERIFY2(vc620sim::World::instance().loadScenario(twoControllers(true), &error),
                 qPrintable(error));
    }

    // The listener's Start tells, in its tooltip and when the person reaches for it, what
    // keeps it grey, one thing after the other, until it can be pressed.
    void greyStartSaysWhy()
    {
        TestStatus window;
        window.show();
        Ui::TestStatus *ui = window.form();
        ModalAnswerer answerer([](QWidget *) {});
        QPushButton *start = ui->ListenerStartButton;
        QCOMPARE(start->toolTip(), QStringLiteral("Choose Talker or Listener to start a job."));
        WINDOW_STEP(bringUp(window, Side::Listener, detectedText(Side::Listener, 40, 2)));
        QVERIFY(!start->isEnabled());
        QCOMPARE(start->toolTip(),
                 QStringLiteral("Type the listener start pair (1-9999) and press Enter."));
        QCOMPARE(ui->TalkerStartButton->toolTip(),
                 QStringLiteral("This controller works as the listener: choose Talker to talk."));

        // Typed, not entered: Start stays grey, and a press on it says why.
        ui->ListenerStartPair->setFocus();
        QTest::keyClicks(ui->ListenerStartPair, QStringLiteral("41"));
        const QString enter =
            QStringLiteral("Press Enter in the listener start pair field to use \"41\".");
        QCOMPARE(start->toolTip(), enter);
        QTest::mouseClick(start, Qt::LeftButton);
        QCOMPARE(window.statusBar()->currentMessage(), enter);
        QVERIFY(!start->isEnabled());

        // Out of range: Enter does nothing in the field, the status bar says why.
        ui->ListenerStartPair->selectAll();
        QTest::keyClicks(ui->ListenerStartPair, QStringLiteral("0"));
        QTest::keyClick(ui->ListenerStartPair, Qt::Key_Return);
        const QString range =
            QStringLiteral("\"0\" is not a listener start pair: it must be 1-9999.");
        QCOMPARE(start->toolTip(), range);
        QTRY_COMPARE(window.statusBar()->currentMessage(), range);

        // Entered: the cable is what is left, told at once.
        ui->ListenerStartPair->selectAll();
        QTest::keyClicks(ui->ListenerStartPair, QStringLiteral("41"));
        QTest::keyClick(ui->ListenerStartPair, Qt::Key_Return);
        const QString cable = QStringLiteral("Choose the listener cable: X or C.");
        QCOMPARE(start->toolTip(), cable);
        QTRY_COMPARE(window.statusBar()->currentMessage(), cable);
        QVERIFY(!start->isEnabled());

        ui->ListenerCableX->click();
        QTRY_VERIFY(start->isEnabled());
        QCOMPARE(start->toolTip(), QString());
        start->click();
        QCOMPARE(start->toolTip(),
                 QStringLiteral("The listener is listening: press Pause to stop."));
        QCOMPARE(answerer.titles.count(QStringLiteral("GPS")), answerer.count);
    }

    // Most pairs heard one constant offset away from their own number is said once, and
    // the map stays as heard; a good cable and one with a few faults say nothing.
    void shiftedStartPairIsTold_data()
    {
        QTest::addColumn<QByteArray>("scenario");
        QTest::addColumn<QString>("listenerStart");
        QTest::addColumn<int>("errors");
        QTest::addColumn<bool>("told");
        QTest::newRow("listener on 41, talker on 1")
            << twoControllers(true) << QStringLiteral("41") << 40 << true;
        QTest::newRow("good cable") << twoControllers(true) << QStringLiteral("1") << 0 << false;
        QTest::newRow("cable with a few faults")
            << QByteArray(simtest::kFaultyCable) << QStringLiteral("1") << 6 << false;
    }
    void shiftedStartPairIsTold()
    {
        QFETCH(QByteArray, scenario);
        QFETCH(QString, listenerStart);
        QFETCH(int, errors);
        QFETCH(bool, told);
        QString error;
        QVERIFY2(vc620sim::World::instance().loadScenario(scenario, &error), qPrintable(error));

        TestStatus window;
        window.show();
        ModalAnswerer answerer([](QWidget *) {});
        QStringList said;
        connect(window.statusBar(), &QStatusBar::messageChanged, &window,
                [&said](const QString &text) { said << text; });
        // Once: the job tells it at most once for the run, whatever the status bar shows.
        QSignalSpy tellings(window.results(), &JobResults::startPairShifted);
        WINDOW_STEP(bringUp(window, Side::Talker, detectedText(Side::Talker, 40, 2)));
        WINDOW_STEP(startRun(window, Side::Talker));
        WINDOW_STEP(bringUp(window, Side::Listener, detectedText(Side::Listener, 40, 2)));
        WINDOW_STEP(startRun(window, Side::Listener, QStringLiteral("X"), listenerStart));
        QTRY_VERIFY_WITH_TIMEOUT(allHeard(window), 20000);
        // A few more replies of the same run say nothing again.
        QSignalSpy replies(window.results(), &JobResults::replyRecorded);
        QVERIFY(replies.wait(5000));
        QVERIFY(replies.wait(5000));

        QVERIFY2(said.count(kShiftHint) == (told ? 1 : 0), qPrintable(said.join(QLatin1Char('|'))));
        QCOMPARE(tellings.count(), told ? 1 : 0);
        for (const QString &text : said)
            QVERIFY2(!text.contains(QStringLiteral("is the start pair right?")) ||
                         text == kShiftHint,
                     qPrintable(text));
        if (told)
            QCOMPARE(window.statusBar()->currentMessage(), kShiftHint);
        // Told, not corrected: every pair stands as heard.
        QCOMPARE(window.results()->errorCount(), errors);
        QCOMPARE(window.form()->ErrorButton->text(),
                 errors ? QStringLiteral("%1 Errors").arg(errors) : QStringLiteral("No Errors"));
    }

    // Without any driver Talk says so, names where to get one and gives the side up at
    // once instead of waiting for a controller that cannot appear.
    void noDriverIsToldInsteadOfWaiting()
    {
        const QByteArray before = qgetenv("VK620_DRIVER");
        qputenv("VK620_DRIVER", "d2xx");
        ftd2xxRaw::setDefaultApi(nullptr);
        const QString missing = QStringLiteral("/nonexistent/libftd2xx.so");
        ftd2xxRaw::setDefaultLibraryPath(missing);
        const auto restore = qScopeGuard([&] {
            qputenv("VK620_DRIVER", before);
            ftd2xxRaw::setDefaultLibraryPath(QString());
            simtest::useSimulatorAsDriver();
        });
        TestStatus window;
        window.show();
        Ui::TestStatus *ui = window.form();
        ModalAnswerer answerer(ModalAnswerer::press(QMessageBox::Ok));
        ui->Talker->click();
        QTRY_COMPARE_WITH_TIMEOUT(answerer.count, 1, 10000);
        QCOMPARE(answerer.titles.value(0), QStringLiteral("No controller driver"));
        const QString text = answerer.texts.value(0);
        QVERIFY2(text.startsWith(QStringLiteral("No controller driver is loaded (") +
                                 QDir::toNativeSeparators(missing) +
                                 QStringLiteral(" could not be loaded)")),
                 qPrintable(text));
        QVERIFY2(text.contains(QStringLiteral("https://ftdichip.com/drivers/d2xx-drivers/")),
                 qPrintable(text));
        QTRY_COMPARE_WITH_TIMEOUT(window.conversation()->commsState(), CommsState::NoController,
                                  5000);
        QCOMPARE(window.job()->state(), JobState::Idle);
        QVERIFY(!ui->Talker->isChecked());
        QVERIFY(ui->Talker->isEnabled());
        QVERIFY(!window.isWaiting(JobPerson::Wait::Controller));
        // Nothing else comes up: no wait for a controller behind the message.
        QTest::qWait(300);
        QCOMPARE(answerer.count, 1);
        QVERIFY(!QApplication::overrideCursor());
    }

    // The GPS wait of a new job shows what it waits for and counts the time left down
    // each second.
    void gpsWaitCountsDown()
    {
        QString error;
        QVERIFY2(vc620sim::World::instance().loadScenario(twoControllers(false), &error),
                 qPrintable(error));
        TestStatus window;
        window.show();
        window.conversation()->setGpsWaitMsForTest(4000);
        // The box runs its own loop until the time is out: it is read from there, every
        // tenth of a second, keeping each text it shows.
        QStringList read;
        ModalAnswerer answerer([&read](QWidget *w) {
            auto *shown = qobject_cast<QMessageBox *>(w);
            if (shown && shown->windowTitle() == QLatin1String("GPS")) {
                read << shown->text();
                auto *look = new QTimer(shown);
                QObject::connect(look, &QTimer::timeout, shown, [shown, &read] {
                    if (shown->text() != read.last())
                        read << shown->text();
                });
                look->start(100);
            } else if (shown) {
                shown->accept(); // the failure told afterwards
            }
        });
        window.form()->Listener->click();
        QTRY_VERIFY_WITH_TIMEOUT(answerer.titles.contains(QStringLiteral("GPS Failure")), 15000);
        const QString what = QStringLiteral(
            "Trying to obtain GPS Coordinates...\nEnsure the VC620 controller is facing up\n\n"
            "Waiting for a GPS fix from the controller: %1 left, then the job goes on without "
            "a position.");
        // From the whole limit down, a second at a time (a busy machine may skip one).
        QVERIFY2(read.size() >= 3, qPrintable(read.join(QLatin1Char('|'))));
        QCOMPARE(read[0], what.arg(QStringLiteral("0:04")));
        for (int i = 1; i < read.size(); ++i) {
            const QString left = read[i].section(QStringLiteral(": "), 1, 1).left(4);
            QVERIFY2(read[i] == what.arg(left), qPrintable(read[i]));
            QVERIFY2(left < read[i - 1].section(QStringLiteral(": "), 1, 1).left(4),
                     qPrintable(read[i]));
        }
    }
};

QTEST_MAIN(TstJobHints)
#include "tst_jobhints.moc"
