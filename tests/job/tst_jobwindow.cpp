// The job through the real window: Talk brings a virtual controller up.

// The simulator's headers name a parameter "signals": they go before any QObject header.
#include "faultycable.h"
#include "simdriver.h"
#include "windowsteps.h"

#include "commands.h"
#include "controllerconversation.h"
#include "devicechangefilter.h"
#include "ftd2xxraw.h"
#include "jobresults.h"
#include "jobsession.h"
#include "modalanswerer.h"
#include "pairevaluation.h"
#include "qtesttablemodel.h"
#include "recordstore.h"
#include "teststatus.h"
#include "ui_teststatus.h"

#include <QScreen>
#include <QSignalSpy>
#include <QStatusBar>
#include <QtTest>

using namespace windowsteps;

// A table cell as the window last painted it on screen.
static QImage paintedCell(TestStatus &window, const QModelIndex &cell)
{
    QWidget *viewport = window.form()->ResultsTable->viewport();
    const QRect rect = window.form()->ResultsTable->visualRect(cell);
    const QPoint at = viewport->mapTo(&window, rect.topLeft());
    return window.windowHandle()
        ->screen()
        ->grabWindow(window.winId(), at.x(), at.y(), rect.width(), rect.height())
        .toImage();
}

// The same cell rendered afresh from the model.
static QImage renderedCell(TestStatus &window, const QModelIndex &cell)
{
    QWidget *viewport = window.form()->ResultsTable->viewport();
    return viewport->grab(window.form()->ResultsTable->visualRect(cell)).toImage();
}

class TstJobWindow : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { simtest::useSimulatorAsDriver(); }
    void init()
    {
        useEmptyTestStore();
        vc620sim::World::instance().loadDefault();
    }

    void talkBringsTheControllerUp()
    {
        TestStatus window;
        window.show();
        Ui::TestStatus *ui = window.form();
        ui->actionNew_Job->trigger();
        // Only the GPS box comes up, and the fix closes it.
        ModalAnswerer answerer([](QWidget *) {});
        ui->Talker->click();
        QCOMPARE(window.job()->state(), JobState::Acquiring);
        QTRY_COMPARE_WITH_TIMEOUT(
            window.statusBar()->currentMessage(),
            QStringLiteral("Talker line cards detected: 40 pairs spread over 2 cards."), 20000);
        QCOMPARE(window.conversation()->commsState(), CommsState::Idle);
        QCOMPARE(window.job()->state(), JobState::Ready);
        QCOMPARE(answerer.titles, QStringList{QStringLiteral("GPS")});
        // The talker side is in use, its fields open; the job clock runs.
        QVERIFY(ui->Talker->isChecked());
        QVERIFY(!ui->Talker->isEnabled());
        QVERIFY(ui->TalkerStartPair->isEnabled());
        QVERIFY(!ui->Listener->isChecked());
        QCOMPARE(ui->TalkerGroupBox->styleSheet(), TestStatus::activeSideStyle);
        QVERIFY(window.job()->jobClockRunning());
        QVERIFY(!ui->StartTime->text().isEmpty());
        QVERIFY(ui->LatText->text().contains(QStringLiteral("/maps/search/?api=1&query=")));
        QVERIFY(window.results()->unsaved());
        QVERIFY(!QApplication::overrideCursor());

        // A start pair and a cable make a run possible; Start makes the cards talk.
        QVERIFY(!ui->TalkerStartButton->isEnabled());
        ui->TalkerStartPair->setFocus();
        QTest::keyClicks(ui->TalkerStartPair, QStringLiteral("21"));
        QTest::keyClick(ui->TalkerStartPair, Qt::Key_Return);
        QCOMPARE(window.results()->startPairs(Mode::Talker).value(QStringLiteral("X")), 21);
        QCOMPARE(ui->TalkerStartPair->styleSheet(), TestStatus::acceptedStartFieldStyle);
        ui->TalkerCableX->click();
        QCOMPARE(window.results()->cable(Mode::Talker), QStringLiteral("X"));
        QVERIFY(ui->TalkerCableXPerspective->isChecked());
        QTRY_VERIFY_WITH_TIMEOUT(ui->TalkerStartButton->isEnabled(), 5000);
        ui->TalkerStartButton->click();
        QCOMPARE(window.job()->state(), JobState::Running);
        QVERIFY(ui->TalkerStartButton->isChecked());
        QVERIFY(!ui->TalkerStartButton->isEnabled());
        QVERIFY(ui->TalkerStopButton->isEnabled());
        QCOMPARE(window.statusBar()->currentMessage(),
                 QStringLiteral("Line cards have started talking."));
        QTRY_COMPARE_WITH_TIMEOUT(window.conversation()->commsState(), CommsState::Talking, 5000);
        QVERIFY(window.conversation()->talkerRunning());
        // Stop: still Running, the cards back at idle, Start available again.
        ui->TalkerStopButton->click();
        QCOMPARE(window.job()->state(), JobState::Running);
        QCOMPARE(window.conversation()->commsState(), CommsState::Idle);
        QVERIFY(!ui->TalkerStartButton->isChecked());
        QVERIFY(ui->TalkerStartButton->isEnabled());

        // New Job closes the controller; the conversation stays.
        ControllerConversation *conversation = window.conversation();
        window.results()->setUnsaved(false);
        ui->actionNew_Job->trigger();
        QCOMPARE(window.conversation(), conversation);
        QVERIFY(!conversation->controller());
        QCOMPARE(conversation->commsState(), CommsState::NoController);
        QCOMPARE(window.job()->state(), JobState::Idle);
        QVERIFY(!ui->Talker->isChecked());
    }

    // Talk on one controller, listen on the other: the listener table fills with what
    // the cable's wiring implies, pair by pair.
    void listenerHearsTheCable()
    {
        // Straight 40-pair cable but: pair 3 leg A open, pair 5 legs reversed, pair 7
        // wired to talker pair 9, pairs 11 and 12 split (B legs crossed), pair 13 on the
        // other cable.
        QString error;
        QVERIFY2(
            vc620sim::World::instance().loadScenario(QByteArray(simtest::kFaultyCable), &error),
            qPrintable(error));
        // What each listener pair's legs reach (talker pair, leg B), 0 for nothing.
        struct Reach
        {
            int pairA;
            bool bOnA;
            int pairB;
            bool bOnB;
            bool cableC = false;
        };
        auto wiring = [](int pair) -> Reach {
            if (pair == 3)
                return {0, false, 3, true};
            if (pair == 5)
                return {5, true, 5, false};
            if (pair == 7)
                return {9, false, 9, true};
            if (pair == 11 || pair == 12)
                return {pair, false, 23 - pair, true};
            if (pair == 13)
                return {13, false, 13, true, true};
            return {pair, false, pair, true};
        };

        TestStatus window;
        window.show();
        Ui::TestStatus *ui = window.form();
        ui->actionNew_Job->trigger();
        ModalAnswerer answerer([](QWidget *) {});
        WINDOW_STEP(bringUp(window, Side::Talker, detectedText(Side::Talker, 40, 2)));
        WINDOW_STEP(startRun(window, Side::Talker));
        const int talker = window.conversation()->talkerSerial();
        // The talker's cards acknowledge every pair they drive.
        auto talkerAcked = [&] {
            const TestsList *list = window.store()->testsFor(0, QStringLiteral("X"));
            if (!list || list->size() != 2)
                return false;
            for (const Block &block : *list)
                for (const auto &r : block)
                    if (!r || r->status != STATUS_GOOD)
                        return false;
            return true;
        };
        QTRY_VERIFY_WITH_TIMEOUT(talkerAcked(), 10000);

        WINDOW_STEP(bringUp(window, Side::Listener, detectedText(Side::Listener, 40, 2)));
        QVERIFY(window.conversation()->listenerSerial() != talker);
        // What the screen shows of pair 1 before anything is heard.
        QImage before;
        WINDOW_STEP(startRun(window, Side::Listener, QStringLiteral("X"), QStringLiteral("1"), [&] {
            window.results()->setUnsaved(false);
            QTest::qWait(100); // lets the placeholders' paint reach the screen
            before = paintedCell(window, window.tableModel()->indexOf(0, 0));
        }));

        RecordStore *results = window.store();
        auto record = [&](int pair) -> const TestRecord * {
            const TestsList *list = results->testsFor(1, QStringLiteral("X"));
            if (!list || list->size() != 2)
                return nullptr;
            const Block &block = (*list)[(pair - 1) / 20];
            const int i = (pair - 1) % 20;
            return i < int(block.size()) ? block[i].get() : nullptr;
        };
        auto allHeard = [&] {
            for (int pair = 1; pair <= 40; ++pair) {
                const TestRecord *r = record(pair);
                if (!r || r->status == STATUS_NONE)
                    return false;
            }
            return true;
        };
        QTRY_VERIFY_WITH_TIMEOUT(allHeard(), 20000);
        QVERIFY(window.results()->unsaved());
        // The screen follows the results: pair 1's cell is painted anew in its result's
        // colour, as a fresh rendering of the table shows it.
        const QModelIndex firstCell = window.tableModel()->indexOf(0, 0);
        QVERIFY(firstCell.isValid());
        QTRY_COMPARE_WITH_TIMEOUT(paintedCell(window, firstCell).pixelColor(3, 3),
                                  renderedCell(window, firstCell).pixelColor(3, 3), 3000);
        QVERIFY(paintedCell(window, firstCell).pixelColor(3, 3) != before.pixelColor(3, 3));

        int faults = 0;
        for (int pair = 1; pair <= 40; ++pair) {
            const Reach reach = wiring(pair);
            const TestRecord *r = record(pair);
            const QByteArray where = QByteArray::number(pair);
            QVERIFY2(r, where.constData());
            if (reach.pairA)
                QVERIFY2(r->farEnd.pairA == reach.pairA, where.constData());
            QVERIFY2(legReached(r->farEnd.flagsA) == (reach.pairA != 0), where.constData());
            QVERIFY2(r->farEnd.pairB == reach.pairB, where.constData());
            QVERIFY2(bool(r->farEnd.flagsA & FLAG_LEG_B) == reach.bOnA, where.constData());
            QVERIFY2(bool(r->farEnd.flagsB & FLAG_LEG_B) == reach.bOnB, where.constData());
            QVERIFY2(bool(r->farEnd.flagsB & FLAG_CABLE_C) == reach.cableC, where.constData());
            const bool straight = reach.pairA == pair && !reach.bOnA && reach.pairB == pair &&
                                  reach.bOnB && !reach.cableC;
            if (straight) {
                QVERIFY2(r->status == STATUS_GOOD || r->status == STATUS_GOOD_SETTLED,
                         where.constData());
            } else {
                QVERIFY2(isErrorStatus(r->status), where.constData());
                ++faults;
            }
            // The cell shows the record.
            const QModelIndex cell = window.tableModel()->indexOf((pair - 1) / 20, (pair - 1) % 20);
            QVERIFY2(cell.isValid(), where.constData());
            QCOMPARE(cell.data(Qt::DisplayRole).toString(), r->text);
        }
        QCOMPARE(faults, 6);
        QCOMPARE(window.results()->errorCount(), faults);
        QCOMPARE(ui->ErrorButton->text(), QStringLiteral("6 Errors"));
        // Each row counts its own faults, and the error filter shows exactly those rows.
        QVector<int> rowFaults(window.tableModel()->rowCount(), 0);
        for (int pair = 1; pair <= 40; ++pair) {
            if (isErrorStatus(record(pair)->status))
                ++rowFaults[window.tableModel()->indexOf((pair - 1) / 20, (pair - 1) % 20).row()];
        }
        QCOMPARE(window.results()->rowErrorCounts(), rowFaults);
        ui->ErrorButton->click();
        QVERIFY(ui->ErrorButton->isChecked());
        for (int row = 0; row < rowFaults.size(); ++row)
            QVERIFY2(ui->ResultsTable->isRowHidden(row) == (rowFaults[row] == 0),
                     QByteArray::number(row).constData());
        ui->ErrorButton->click();

        QCOMPARE(answerer.titles.count(QStringLiteral("GPS")), answerer.count);

        // Pause stops the listening and offers Start again; Start again unchecks Pause.
        ui->ListenerPauseButton->click();
        QCOMPARE(window.job()->state(), JobState::Running);
        QTRY_COMPARE_WITH_TIMEOUT(window.conversation()->commsState(), CommsState::Idle, 5000);
        QVERIFY(ui->ListenerPauseButton->isChecked());
        QVERIFY(!ui->ListenerStartButton->isChecked());
        QTRY_VERIFY_WITH_TIMEOUT(ui->ListenerStartButton->isEnabled(), 5000);
        QVERIFY(ui->ListenerSaveButton->isEnabled());
        ui->ListenerStartButton->click();
        QVERIFY(ui->ListenerStartButton->isChecked());
        QVERIFY(!ui->ListenerStartButton->isEnabled());
        QVERIFY(!ui->ListenerPauseButton->isChecked());
        QVERIFY(ui->ListenerPauseButton->isEnabled());
        QVERIFY(!ui->ListenerSaveButton->isEnabled());
        QTRY_COMPARE_WITH_TIMEOUT(window.conversation()->commsState(), CommsState::Listening, 5000);
    }

    // The listener on cable C while the talker drives X: what it hears is kept on C,
    // the listener's cable, and nothing lands on X.
    void listenerOnTheOtherCableRecordsThere()
    {
        TestStatus window;
        window.show();
        Ui::TestStatus *ui = window.form();
        ui->actionNew_Job->trigger();
        ModalAnswerer answerer([](QWidget *) {});
        WINDOW_STEP(talkAndListen(window, QStringLiteral("C")));
        QCOMPARE(window.results()->cable(Mode::Talker), QStringLiteral("X"));
        QCOMPARE(window.results()->cable(Mode::Listener), QStringLiteral("C"));

        RecordStore *results = window.store();
        QTRY_VERIFY_WITH_TIMEOUT(windowsteps::allHeard(window, QStringLiteral("C")), 20000);
        QVERIFY(!results->testsFor(1, QStringLiteral("X")));
        QVERIFY(ui->ListenerCableCPerspective->isChecked());
        const TestRecord *first = (*results->testsFor(1, QStringLiteral("C")))[0][0].get();
        QCOMPARE(window.tableModel()->indexOf(0, 0).data(Qt::DisplayRole).toString(), first->text);
    }

    // The held talker is unplugged while the listener listens: the window warns, asks
    // for that very controller, and once it is back sets it talking and the listener
    // listening again, with the buttons showing it and no button pressed by the person.
    void heldTalkerUnpluggedIsBroughtBack()
    {
        QString error;
        QVERIFY2(
            vc620sim::World::instance().loadScenario(QByteArray(simtest::kFaultyCable), &error),
            qPrintable(error));
        TestStatus window;
        window.show();
        Ui::TestStatus *ui = window.form();
        ui->actionNew_Job->trigger();
        ControllerConversation *c = window.conversation();
        QStringList said;
        connect(window.statusBar(), &QStatusBar::messageChanged, &window,
                [&said](const QString &text) { said << text; });
        // The controller box is left to the plugging below; GPS boxes close on their own.
        QString pluggedBack;
        ModalAnswerer answerer([&pluggedBack](QWidget *widget) {
            auto *box = qobject_cast<QMessageBox *>(widget);
            if (box && box->windowTitle() == QStringLiteral("Waiting for VC620 Controller") &&
                !pluggedBack.isEmpty())
                QTimer::singleShot(300, [serial = pluggedBack] {
                    vc620sim::World::instance().setPlugged(serial, true);
                });
        });
        WINDOW_STEP(talkAndListen(window));
        const QString talker = QString::number(c->talkerSerial());

        said.clear();
        pluggedBack = talker;
        const int asked = answerer.count;
        vc620sim::World::instance().setPlugged(talker, false);
        QTRY_VERIFY_WITH_TIMEOUT(
            said.contains(QStringLiteral("WARNING: Talker has stopped talking!")), 5000);
        QTRY_VERIFY_WITH_TIMEOUT(answerer.count > asked, 10000);
        QCOMPARE(answerer.titles.value(asked), QStringLiteral("Waiting for VC620 Controller"));
        QCOMPARE(answerer.texts.value(asked),
                 QStringLiteral("Connect controller with serial Number:") + talker);

        QTRY_VERIFY_WITH_TIMEOUT(c->controllerRole() == Mode::Listener && c->talkerRunning() &&
                                     c->commsState() == CommsState::Listening,
                                 30000);
        QVERIFY(said.contains(QStringLiteral("Line cards have started talking.")));
        QVERIFY(said.contains(QStringLiteral("Talker is talking again.")));
        QCOMPARE(QString::number(c->talkerSerial()), talker);
        QCOMPARE(window.job()->state(), JobState::Running);
        QVERIFY(ui->Listener->isChecked());
        QVERIFY(!ui->Talker->isChecked());
        QVERIFY(ui->ListenerStartButton->isChecked());
        QVERIFY(!ui->ListenerStartButton->isEnabled());
        QVERIFY(ui->ListenerPauseButton->isEnabled());
        QSignalSpy heard(c, &ControllerConversation::listenResult);
        QVERIFY(heard.wait(5000));
        QCOMPARE(answerer.count, asked + 1);
        QVERIFY(!QApplication::overrideCursor());
    }

    // Cards shifted by one pair against the listener blocks tested before: the window
    // asks, and Cancel empties the start pair field and forgets the cable's start pair.
    void conflictCancelledForgetsTheStartPair()
    {
        TestStatus window;
        window.show();
        Ui::TestStatus *ui = window.form();
        RecordStore *results = window.store();
        const QString x = QStringLiteral("X");
        QCOMPARE(results->addBlocks(1, x, 1, {20, 20}, 0x10, 0x10 | FLAG_PLACEHOLDER, 1), 0);
        for (Block &block : *results->testsFor(1, x))
            for (auto &record : block)
                record->farEnd.flagsA = 0x10; // a real result
        ModalAnswerer answerer([](QWidget *widget) {
            auto *box = qobject_cast<QMessageBox *>(widget);
            if (box && box->windowTitle() == QStringLiteral("Line card alignment conflict"))
                box->button(QMessageBox::Cancel)->click();
        });
        WINDOW_STEP(bringUp(window, Side::Listener, detectedText(Side::Listener, 40, 2)));
        ui->ListenerStartPair->setFocus();
        QTest::keyClicks(ui->ListenerStartPair, QStringLiteral("2"));
        QTest::keyClick(ui->ListenerStartPair, Qt::Key_Return);
        QVERIFY(!answerer.titles.contains(QStringLiteral("Line card alignment conflict")));
        ui->ListenerCableX->click();
        QTRY_VERIFY_WITH_TIMEOUT(
            answerer.titles.contains(QStringLiteral("Line card alignment conflict")), 5000);
        const int asked = answerer.titles.indexOf(QStringLiteral("Line card alignment conflict"));
        QCOMPARE(answerer.texts.value(asked),
                 QStringLiteral("Some line cards are misaligned with previous blocks tested\n"
                                "continuing will delete the 2 conflicting blocks"));
        QCOMPARE(answerer.defaults.value(asked), QMessageBox::Cancel);
        QTRY_VERIFY_WITH_TIMEOUT(ui->ListenerStartPair->text().isEmpty(), 5000);
        QCOMPARE(ui->ListenerStartPair->styleSheet(), TestStatus::normalStartFieldStyle);
        QVERIFY(!window.results()->startPairs(Mode::Listener).contains(x));
        // The tested blocks stay; the cards have none, so Start stays disabled.
        QCOMPARE(results->testsFor(1, x)->size(), std::size_t(2));
        QVERIFY(results->cardBlocks[1][x].empty());
        QVERIFY(!ui->ListenerStartButton->isEnabled());
    }

    void cancelledWaitLeavesTheJobIdle()
    {
        for (const QString &serial : vc620sim::World::instance().serials())
            vc620sim::World::instance().setPlugged(serial, false);
        TestStatus window;
        window.show();
        Ui::TestStatus *ui = window.form();
        ModalAnswerer answerer(ModalAnswerer::press(QMessageBox::Cancel));
        ui->Listener->click();
        QTRY_COMPARE_WITH_TIMEOUT(answerer.count, 1, 10000);
        QCOMPARE(answerer.titles.value(0), QStringLiteral("Waiting for VC620 Controller"));
        QCOMPARE(answerer.texts.value(0), QStringLiteral("Connect a controller now."));
        QTRY_COMPARE_WITH_TIMEOUT(window.conversation()->commsState(), CommsState::NoController,
                                  5000);
        QCOMPARE(window.job()->state(), JobState::Idle);
        QVERIFY(!ui->Listener->isChecked());
        QVERIFY(ui->Listener->isEnabled());
        QVERIFY(!window.isWaiting(JobPerson::Wait::Controller));
        QVERIFY(!QApplication::overrideCursor());
    }

    // The run's first command reaches the cards corrupted: the run stops under a Start
    // still shown pressed, and the window takes it up again by pressing that Start in
    // effect, with no press of the person's.
    void runStoppedUnderAPressedStartGoesOn_data()
    {
        QTest::addColumn<bool>("talker");
        QTest::newRow("talker") << true;
        QTest::newRow("listener") << false;
    }

    void runStoppedUnderAPressedStartGoesOn()
    {
        QFETCH(bool, talker);
        TestStatus window;
        window.show();
        Ui::TestStatus *ui = window.form();
        ui->actionNew_Job->trigger();
        ModalAnswerer answerer([](QWidget *) {});
        ControllerConversation *c = window.conversation();
        WINDOW_STEP(bringUp(window, Side::Talker, detectedText(Side::Talker, 40, 2)));
        if (!talker) {
            WINDOW_STEP(startRun(window, Side::Talker));
            WINDOW_STEP(bringUp(window, Side::Listener, detectedText(Side::Listener, 40, 2)));
        }
        QStringList said;
        connect(window.statusBar(), &QStatusBar::messageChanged, &window,
                [&said](const QString &text) { said << text; });
        QPushButton *start = talker ? ui->TalkerStartButton : ui->ListenerStartButton;
        int presses = 0;
        connect(start, &QPushButton::clicked, &window, [&presses] { ++presses; });
        const QString serial = QString::number(talker ? c->talkerSerial() : c->listenerSerial());
        QVERIFY(vc620sim::World::instance().corruptNextCommand(
            serial, 1, talker ? OPCODE_BEACON : OPCODE_LISTEN));

        WINDOW_STEP(startRun(window, talker ? Side::Talker : Side::Listener));
        QTRY_VERIFY_WITH_TIMEOUT(
            said.contains(QStringLiteral("The line cards stopped the run: starting it again...")),
            5000);
        // Started again: its replies come and are recorded.
        QSignalSpy replies(c, talker ? &ControllerConversation::beaconAck
                                     : &ControllerConversation::listenResult);
        QTRY_VERIFY_WITH_TIMEOUT(replies.count() >= 4, 10000);
        const CommsState running = talker ? CommsState::Talking : CommsState::Listening;
        QCOMPARE(c->commsState(), running);
        QCOMPARE(window.job()->state(), JobState::Running);
        QVERIFY(start->isChecked());
        QVERIFY(!start->isEnabled());
        QCOMPARE(presses, 1);
        if (!talker)
            QTRY_VERIFY_WITH_TIMEOUT(allHeard(window), 10000);
        QCOMPARE(answerer.titles.count(QStringLiteral("GPS")), answerer.count);
    }

    // A paused listener placed elsewhere (another start pair, or the other cable): the
    // next run's results land in blocks at the new place, and the blocks of the run
    // before keep what they heard.
    void placeChangedUnderAPausedRun_data()
    {
        QTest::addColumn<QString>("startPair"); // empty: left as it was
        QTest::addColumn<QString>("cable");
        QTest::newRow("start pair 41") << "41"
                                       << "X";
        QTest::newRow("cable C") << ""
                                 << "C";
    }

    void placeChangedUnderAPausedRun()
    {
        QFETCH(QString, startPair);
        QFETCH(QString, cable);
        TestStatus window;
        window.show();
        Ui::TestStatus *ui = window.form();
        ui->actionNew_Job->trigger();
        ModalAnswerer answerer([](QWidget *widget) {
            auto *box = qobject_cast<QMessageBox *>(widget);
            if (box && box->windowTitle() == QStringLiteral("Cable already set"))
                box->button(QMessageBox::Ok)->click();
        });
        WINDOW_STEP(talkAndListen(window));
        const QString x = QStringLiteral("X");
        QTRY_VERIFY_WITH_TIMEOUT(allHeard(window, x), 20000);
        ui->ListenerPauseButton->click();
        QTRY_COMPARE_WITH_TIMEOUT(window.conversation()->commsState(), CommsState::Idle, 5000);

        // The other place: the new start pair typed over the old one, or the other cable
        // alone (a single change of the configuration under the run).
        if (!startPair.isEmpty()) {
            ui->ListenerStartPair->setFocus();
            ui->ListenerStartPair->selectAll();
            QTest::keyClicks(ui->ListenerStartPair, startPair);
            QTest::keyClick(ui->ListenerStartPair, Qt::Key_Return);
        }
        if (cable != x)
            ui->ListenerCableC->click();
        QTRY_VERIFY_WITH_TIMEOUT(ui->ListenerStartButton->isEnabled(), 5000);
        ui->ListenerStartButton->click();
        QTRY_COMPARE_WITH_TIMEOUT(window.conversation()->commsState(), CommsState::Listening, 5000);

        // Every pair of the new place heard, on blocks of their own.
        RecordStore *results = window.store();
        const int first = startPair.isEmpty() ? 1 : startPair.toInt();
        auto heardAt = [&](const QString &on, int from) {
            const TestsList *list = results->testsFor(1, on);
            const AddressIndex *index = results->indexFor(1, on);
            if (!list || !index)
                return false;
            int found = 0;
            for (const auto &entry : *index) {
                if (entry.second < from || entry.second >= from + 40)
                    continue;
                for (const auto &r : (*list)[size_t(entry.first)])
                    if (!r || r->status == STATUS_NONE || !legReached(r->farEnd.flagsA))
                        return false;
                    else
                        ++found;
            }
            return found == 40;
        };
        QTRY_VERIFY_WITH_TIMEOUT(heardAt(cable, first), 20000);
        // Blocks of the run before keep their results: talker pair p heard at address p,
        // good and settled.
        const TestsList *before = results->testsFor(1, x);
        const AddressIndex *beforeIndex = results->indexFor(1, x);
        QVERIFY(before && beforeIndex);
        int kept = 0;
        for (const auto &entry : *beforeIndex) {
            if (entry.second >= 41 && cable == x)
                continue;
            const Block &block = (*before)[size_t(entry.first)];
            for (size_t i = 0; i < block.size(); ++i) {
                const int address = entry.second + int(i);
                QVERIFY2(block[i] && block[i]->status == STATUS_GOOD_SETTLED &&
                             block[i]->text == QString::number(address),
                         qPrintable(QString::number(address)));
                ++kept;
            }
        }
        QCOMPARE(kept, 40);
    }

    void listenerCableChangeAfterResults_data()
    {
        QTest::addColumn<int>("answer");
        QTest::addColumn<QString>("cable");
        QTest::addColumn<int>("blocksLeft");
        QTest::addColumn<int>("firstStatus");
        QTest::addColumn<bool>("placeholdersKept");
        QTest::newRow("Ok moves to the other cable")
            << int(QMessageBox::Ok) << "C" << 1 << int(STATUS_GOOD_SETTLED) << false;
        QTest::newRow("Cancel stays")
            << int(QMessageBox::Cancel) << "X" << 2 << int(STATUS_GOOD) << true;
    }

    void listenerCableChangeAfterResults()
    {
        QFETCH(int, answer);
        QFETCH(int, firstStatus);
        QFETCH(bool, placeholdersKept);
        TestStatus window;
        Ui::TestStatus *ui = window.form();
        RecordStore *results = window.store();
        // Cable X: two cards' blocks, the first holding one fresh result (far-end flags
        // without the placeholder bit), the second never heard.
        const int placeholder = int(0x80000000u);
        QCOMPARE(
            results->addBlocks(1, QStringLiteral("X"), 1, {20, 20}, 0x10, 0x10 | placeholder, 1),
            0);
        TestsList *list = results->testsFor(1, QStringLiteral("X"));
        QVERIFY(list && list->size() == 2 && (*list)[0][0]);
        QVERIFY(!results->hasResultsMatching(QStringLiteral("X"), 0, placeholder));
        (*list)[0][0]->farEnd.flagsA = 0x10;
        ui->ListenerCableX->setChecked(true);
        QCOMPARE(window.results()->cable(Mode::Listener), QStringLiteral("X"));
        // The first card's result is fresh, heard since the last settle.
        (*list)[0][0]->status = STATUS_GOOD;
        results->cardBlocks[1][QStringLiteral("X")] = {{0, 0}, {1, 1}};
        results->pendingSettle[1] = true;

        ModalAnswerer answerer(ModalAnswerer::press(QMessageBox::StandardButton(answer)));
        ui->ListenerCableC->setChecked(true);
        QCOMPARE(answerer.count, 1);
        QCOMPARE(answerer.titles.value(0), QStringLiteral("Cable already set"));
        QCOMPARE(answerer.texts.value(0),
                 QStringLiteral(
                     "Are you sure? Results have already been collected for the other cable."));
        QCOMPARE(answerer.defaults.value(0), QMessageBox::Cancel);
        QTEST(window.results()->cable(Mode::Listener), "cable");
        const bool moved = window.results()->cable(Mode::Listener) == QStringLiteral("C");
        QCOMPARE(ui->ListenerCableC->isChecked(), moved);
        QCOMPARE(ui->ListenerCableX->isChecked(), !moved);
        // Leaving X settles its result and drops the block and cells never heard.
        list = results->testsFor(1, QStringLiteral("X"));
        QVERIFY(list);
        QTEST(int(list->size()), "blocksLeft");
        QCOMPARE(int((*list)[0][0]->status), firstStatus);
        QCOMPARE(bool((*list)[0][1]), placeholdersKept);

        // Back to the cable that holds the results: no question.
        if (moved) {
            ui->ListenerCableX->setChecked(true);
            QCOMPARE(answerer.count, 1);
            QCOMPARE(window.results()->cable(Mode::Listener), QStringLiteral("X"));
            QVERIFY(!ui->ListenerCableC->isChecked());
        }
    }
};

QTEST_MAIN(TstJobWindow)
#include "tst_jobwindow.moc"
