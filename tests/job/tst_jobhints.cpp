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
#include "qtesttablemodel.h"
#include "recordstore.h"
#include "teststatus.h"
#include "ui_teststatus.h"

#include <QAction>
#include <QLineEdit>
#include <QRadioButton>
#include <QSignalSpy>
#include <QStatusBar>
#include <QtTest>

using namespace windowsteps;

namespace {
const QString X = QStringLiteral("X");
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
        WINDOW_STEP(talkAndListen(window, QStringLiteral("X"), listenerStart));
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

    // A block listened to with a mistyped start pair can be taken out of the job, from
    // the hint while it holds or from the table's menu afterwards; the hint goes once
    // the start pair is corrected or its pairs are discarded, and nothing goes unasked.
    void shiftedBlockCanBeDiscarded_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("from the hint") << "hint";
        QTest::newRow("from the hint, declined") << "declined";
        QTest::newRow("from the table, after the correction") << "table";
    }
    void shiftedBlockCanBeDiscarded()
    {
        QFETCH(QString, how);
        TestStatus window;
        window.show();
        Ui::TestStatus *ui = window.form();
        const bool declined = how == QLatin1String("declined");
        ModalAnswerer answerer([declined](QWidget *w) {
            auto *box = qobject_cast<QMessageBox *>(w);
            if (box && box->windowTitle() == QLatin1String("Discard results"))
                box->button(declined ? QMessageBox::Cancel : QMessageBox::Ok)->click();
        });
        WINDOW_STEP(talkAndListen(window, QStringLiteral("X"), QStringLiteral("41")));
        QPointer<QPushButton> offer;
        QTRY_VERIFY_WITH_TIMEOUT((offer = window.statusBar()->findChild<QPushButton *>(
                                      QStringLiteral("ShiftDiscardButton"))) &&
                                     offer->isVisible(),
                                 20000);
        QCOMPARE(offer->text(), QStringLiteral("Discard pairs 41-80..."));
        QCOMPARE(window.statusBar()->currentMessage(), kShiftHint);
        QTRY_COMPARE_WITH_TIMEOUT(window.results()->errorCount(), 40, 10000);

        if (how != QLatin1String("table")) {
            offer->click();
            QCOMPARE(answerer.titles.count(QStringLiteral("Discard results")), 1);
            QCOMPARE(answerer.texts.last(),
                     QStringLiteral("Discard the listener's results of pairs 41-80 on cable X?\n"
                                    "They are taken out of this job; a file saved before keeps "
                                    "them."));
            if (declined) {
                // Nothing changed: the results, the hint and its offer stand.
                QCOMPARE(window.results()->errorCount(), 40);
                QVERIFY(offer->isVisible());
                QCOMPARE(window.statusBar()->currentMessage(), kShiftHint);
                return;
            }
            QVERIFY(!offer->isVisible());
            QCOMPARE(window.statusBar()->currentMessage(),
                     QStringLiteral("The listener's results of pairs 41-80 on cable X were "
                                    "discarded."));
            QCOMPARE(window.results()->errorCount(), 0);
            QCOMPARE(ui->ErrorButton->text(), QStringLiteral("No Errors"));
        }

        // The start pair corrected: the hint goes with its offer, the run stops.
        ui->ListenerStartPair->setFocus();
        ui->ListenerStartPair->selectAll();
        QTest::keyClicks(ui->ListenerStartPair, QStringLiteral("1"));
        QTest::keyClick(ui->ListenerStartPair, Qt::Key_Return);
        QVERIFY(!offer->isVisible());
        QVERIFY(window.statusBar()->currentMessage() != kShiftHint);
        QTRY_VERIFY_WITH_TIMEOUT(ui->ListenerStartButton->isEnabled(), 10000);
        ui->ListenerStartButton->click();
        // Every pair of the blocks from pair 1 heard.
        auto heardFromOne = [&] {
            const TestsList *list = window.store()->testsFor(1, X);
            const AddressIndex *index = window.store()->indexFor(1, X);
            int blocks = 0;
            for (const auto &entry : *index) {
                if (entry.second > 40)
                    continue;
                ++blocks;
                for (const auto &r : (*list)[size_t(entry.first)])
                    if (!r || r->status == STATUS_NONE)
                        return false;
            }
            return blocks == 2;
        };
        QTRY_VERIFY_WITH_TIMEOUT(heardFromOne(), 20000);
        const TestsList *list = window.store()->testsFor(1, X);
        if (how == QLatin1String("hint")) {
            QCOMPARE(list->size(), size_t(2));
            QCOMPARE(window.results()->errorCount(), 0);
            return;
        }
        // The wrong blocks stay, their 40 faults with them, until the person takes them
        // out one block at a time from the table's menu.
        QCOMPARE(list->size(), size_t(4));
        QTRY_COMPARE_WITH_TIMEOUT(window.results()->errorCount(), 40, 10000);
        QAction *discard =
            ui->ResultsTable->findChild<QAction *>(QStringLiteral("actionDiscard_Block"));
        if (!discard)
            discard = window.findChild<QAction *>(QStringLiteral("actionDiscard_Block"));
        QVERIFY(discard && ui->ResultsTable->actions().contains(discard));
        for (int left : {20, 0}) {
            // The block of pair 41 first, then the one of pair 61 (now the first wrong one).
            const AddressIndex *index = window.store()->indexFor(1, X);
            int wrong = -1;
            for (const auto &entry : *index)
                if (entry.second > 40 && wrong < 0)
                    wrong = entry.first;
            QVERIFY(wrong >= 0);
            ui->ResultsTable->setCurrentIndex(window.tableModel()->indexOf(wrong, 0));
            discard->trigger();
            QCOMPARE(window.results()->errorCount(), left);
        }
        QCOMPARE(answerer.titles.count(QStringLiteral("Discard results")), 2);
        QCOMPARE(window.store()->testsFor(1, X)->size(), size_t(2));
        // The blocks the cards are on were not touched: the run goes on.
        QCOMPARE(window.conversation()->commsState(), CommsState::Listening);
        QVERIFY(window.results()->unsaved());
    }

    // A guidance text goes once its condition has ended, and the listener says that it
    // has started as the talker does.
    void guidanceGoesWhenItNoLongerHolds()
    {
        TestStatus window;
        window.show();
        Ui::TestStatus *ui = window.form();
        ModalAnswerer answerer([](QWidget *) {});
        WINDOW_STEP(bringUp(window, Side::Listener, detectedText(Side::Listener, 40, 2)));
        ui->ListenerStartPair->setFocus();
        QTest::keyClicks(ui->ListenerStartPair, QStringLiteral("1"));
        QTest::keyClick(ui->ListenerStartPair, Qt::Key_Return);
        const QString cable = QStringLiteral("Choose the listener cable: X or C.");
        QTRY_COMPARE(window.statusBar()->currentMessage(), cable);
        ui->ListenerCableX->click();
        QCOMPARE(window.statusBar()->currentMessage(), QString());
        QVERIFY(ui->ListenerStartButton->isEnabled());
        ui->ListenerStartButton->click();
        QTRY_COMPARE(window.conversation()->commsState(), CommsState::Listening);
        QCOMPARE(window.statusBar()->currentMessage(), QStringLiteral("Listener is listening."));
    }

    // After Listen the talker is held and still talking: its panel says so rather than
    // looking idle, until the job lets it go.
    void heldTalkerShowsItTalks()
    {
        TestStatus window;
        window.show();
        Ui::TestStatus *ui = window.form();
        // The GPS box closes itself; New Job's question is answered Ok.
        ModalAnswerer answerer([](QWidget *w) {
            auto *box = qobject_cast<QMessageBox *>(w);
            if (box && box->windowTitle() != QLatin1String("GPS"))
                box->button(QMessageBox::Ok)->click();
        });
        WINDOW_STEP(bringUp(window, Side::Talker, detectedText(Side::Talker, 40, 2)));
        QVERIFY(!ui->Talker->property("heldTalking").toBool());
        WINDOW_STEP(startRun(window, Side::Talker));
        QVERIFY(!ui->Talker->property("heldTalking").toBool());
        WINDOW_STEP(bringUp(window, Side::Listener, detectedText(Side::Listener, 40, 2)));
        QVERIFY(window.conversation()->talkerHeldTalking());
        QVERIFY(ui->Talker->property("heldTalking").toBool());
        QVERIFY(ui->Talker->toolTip().startsWith(QStringLiteral("The talker is held and talking")));
        QVERIFY(ui->TalkerStartButton->isChecked());
        QVERIFY(!ui->TalkerStartButton->isEnabled());
        QVERIFY(ui->TalkerStartButton->toolTip().startsWith(
            QStringLiteral("The talker is held and talking")));
        // The listener's own run does not change it.
        WINDOW_STEP(startRun(window, Side::Listener));
        QVERIFY(ui->TalkerStartButton->isChecked());
        // A new job lets the talker go: the panel is idle again.
        ui->actionNew_Job->trigger();
        QTRY_VERIFY(!ui->Talker->property("heldTalking").toBool());
        QVERIFY(!ui->TalkerStartButton->isChecked());
        QCOMPARE(ui->Talker->toolTip(), QString());
    }

    // After Start nothing the person typed is in the way of a stray key: the focus
    // leaves the grey button for the table, not for a filled field with its text
    // selected.
    void aStrayKeyAfterStartReplacesNothing_data()
    {
        QTest::addColumn<bool>("talker");
        QTest::newRow("talker") << true;
        QTest::newRow("listener") << false;
    }
    void aStrayKeyAfterStartReplacesNothing()
    {
        QFETCH(bool, talker);
        const Side side = talker ? Side::Talker : Side::Listener;
        TestStatus window;
        window.show();
        QApplication::setActiveWindow(&window);
        QVERIFY(QTest::qWaitForWindowActive(&window));
        Ui::TestStatus *ui = window.form();
        ModalAnswerer answerer([](QWidget *) {});
        ui->ListenerExchangeEdit->setText(QStringLiteral("Central Exchange"));
        ui->ListenerSiteEdit->setText(QStringLiteral("Frame 4B"));
        WINDOW_STEP(bringUp(window, side, detectedText(side, 40, 2)));
        QPushButton *start = talker ? ui->TalkerStartButton : ui->ListenerStartButton;
        // Pressed with the mouse, as a person does: the button takes the focus.
        WINDOW_STEP(startRun(window, side, QStringLiteral("X"), QStringLiteral("1"), [&] {
            QApplication::setActiveWindow(&window);
            start->setFocus(Qt::MouseFocusReason);
        }));
        QWidget *focus = QApplication::focusWidget();
        QVERIFY(focus);
        QVERIFY2(!qobject_cast<QLineEdit *>(focus), qPrintable(focus->objectName()));
        QTest::keyClicks(focus, QStringLiteral("2"));
        QCOMPARE(ui->ListenerExchangeEdit->text(), QStringLiteral("Central Exchange"));
        QCOMPARE(ui->ListenerSiteEdit->text(), QStringLiteral("Frame 4B"));
    }

    // Changing only the layout counts the same cards afresh: that is no change of the
    // line card configuration, and the person is not told it is.
    void layoutChangeIsNoCardChange()
    {
        TestStatus window;
        window.show();
        Ui::TestStatus *ui = window.form();
        ModalAnswerer answerer([](QWidget *) {});
        WINDOW_STEP(bringUp(window, Side::Listener, detectedText(Side::Listener, 40, 2)));
        WINDOW_STEP(startRun(window, Side::Listener));
        // Paused: the job still runs, the cards are idle, and the layout change has
        // them counted and collected again.
        ui->ListenerPauseButton->click();
        QTRY_COMPARE(window.conversation()->commsState(), CommsState::Idle);
        QStringList said;
        connect(window.statusBar(), &QStatusBar::messageChanged, &window,
                [&said](const QString &text) { said << text; });
        ui->ListenerLayoutDropdown->setCurrentIndex(1);
        QTRY_VERIFY2_WITH_TIMEOUT(said.contains(detectedText(Side::Listener, 40, 2)),
                                  qPrintable(said.join(QLatin1Char('|'))), 20000);
        QVERIFY2(!said.contains(QStringLiteral("Line card configuration has changed...")),
                 qPrintable(said.join(QLatin1Char('|'))));
    }

    // The projection view puts the cable's letter before a leg ("?/XB3": leg A heard
    // nowhere, leg B on cable X); the cell's tooltip says what the letter is.
    void projectionExplainsItsCableLetter()
    {
        QString error;
        QVERIFY2(
            vc620sim::World::instance().loadScenario(QByteArray(simtest::kFaultyCable), &error),
            qPrintable(error));
        TestStatus window;
        window.show();
        Ui::TestStatus *ui = window.form();
        ModalAnswerer answerer([](QWidget *) {});
        WINDOW_STEP(talkAndListen(window));
        QTRY_VERIFY_WITH_TIMEOUT(allHeard(window), 20000);
        ui->ListenerPauseButton->click();
        ui->ConverseCableXPerspective->setChecked(true);
        const QString explained =
            QStringLiteral("X or C before a leg in the cell is the cable it is heard on.");
        QStringList lettered, told;
        qTestTableModel *m = window.tableModel();
        for (int r = 0; r < m->rowCount(); ++r)
            for (int c = 0; c < m->columnCount(); ++c) {
                const QModelIndex cell = m->index(r, c);
                const QString text = cell.data().toString();
                const QString tip = cell.data(Qt::ToolTipRole).toString();
                if (text.contains(QLatin1String("/X")) || text.startsWith(QLatin1Char('X')))
                    lettered << text;
                if (tip.contains(explained))
                    told << text;
            }
        QCOMPARE(lettered, QStringList{QStringLiteral("?/XB3")});
        QCOMPARE(told, lettered);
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
