// The controls of the two sides through the window: start pair entry, cable choice,
// layout drop-downs, the save button's required fields, the data input button and the
// job clock's display.

#include "jobresults.h"
#include "jobsession.h"
#include "pairend.h"
#include "pairlayout.h"
#include "recordstore.h"
#include "teststatus.h"
#include "ui_teststatus.h"

#include "modalanswerer.h"

#include <QElapsedTimer>
#include <QFileDialog>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

namespace {
// Collects the first argument of each captured emission, in the order raised, so that a test can
// compare a whole sequence of events at once. A spy that caught nothing gives an empty list, which
// is what the talker rows of startPairEntry expect.
QList<int> raisedEvents(const QSignalSpy &spy)
{
    QList<int> events;
    for (const QList<QVariant> &arguments : spy)
        events << arguments.at(0).toInt();
    return events;
}
} // namespace

class TstTestStatusSides : public QObject
{
    Q_OBJECT

private slots:
    // QtTest runs init() before each test function and before each data row, so results that one
    // row puts in the store cannot reach the next.
    void init() { useEmptyTestStore(); }

    void startPairEntry_data()
    {
        QTest::addColumn<bool>("talker");
        QTest::addColumn<int>("layout");
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("stored");
        QTest::addColumn<bool>("kept"); // the field keeps the text, in the accepted style

        // A refused entry stores 1, whatever the reason for the refusal. Accepted texts depend on
        // the layout: block 5 in blocks of 16 starts after four whole blocks, so 4 * 16 + 1 = 65
        // is stored, while the same layout leaves the listener's 40 as it is.
        QTest::newRow("talker pair") << true << TALKER_LAYOUT_NORMAL << "21" << 21 << true;
        QTest::newRow("talker line terminal, any case")
            << true << TALKER_LAYOUT_NBN_DECIMAL << "lt3" << 193 << true;
        QTest::newRow("talker block of 16")
            << true << TALKER_LAYOUT_NBN_ROW_PAIR << "5" << 65 << true;
        QTest::newRow("talker line terminal out of range")
            << true << TALKER_LAYOUT_NBN_DECIMAL << "LT9" << 1 << false;
        QTest::newRow("talker line terminal under a pair layout")
            << true << TALKER_LAYOUT_NORMAL << "LT3" << 1 << false;
        // The NBN-Splitter (Decimal) field accepts an empty text.
        QTest::newRow("talker empty") << true << TALKER_LAYOUT_NBN_DECIMAL << "" << 1 << false;
        QTest::newRow("listener pair") << false << TALKER_LAYOUT_NBN_ROW_PAIR << "40" << 40 << true;
        QTest::newRow("listener not a number")
            << false << TALKER_LAYOUT_NORMAL << "LT1" << 1 << false;
    }

    void startPairEntry()
    {
        QFETCH(bool, talker);
        QFETCH(int, layout);
        QFETCH(QString, text);
        QFETCH(bool, kept);
        TestStatus window;
        Ui::TestStatus *ui = window.form();
        // The layout goes first because it decides how the text is read: LT3 is taken under the
        // decimal layout and refused under the normal one. A negative result would mean that the
        // row's layout could not be selected, and the rest would then test the wrong thing.
        QVERIFY(window.selectTalkerLayout(layout) >= 0);
        SpecialQLineEdit *field = talker ? ui->TalkerStartPair : ui->ListenerStartPair;
        // Starts in the style it must leave, so that a kept style shows as a failure.
        field->setStyleSheet(kept ? TestStatus::normalStartFieldStyle
                                  : TestStatus::acceptedStartFieldStyle);
        field->setText(text);
        // Attached only now, because choosing a layout raises a configuration event of its own and
        // would be counted as the entry's.
        QSignalSpy events(window.job(), &JobSession::eventRaised);
        // Setting the text from code does not make a line edit emit editingFinished, so the test
        // emits it in place of the user leaving the field.
        emit field->editingFinished();

        const QHash<QString, int> &pairs =
            window.results()->startPairs(talker ? Mode::Talker : Mode::Listener);
        // The default of -1 tells a missing entry for cable X from the 1 that a refused text
        // stores. QTEST fetches the expected value from the "stored" column itself, which is why
        // that column has no QFETCH above.
        QTEST(pairs.value(QStringLiteral("X"), -1), "stored");
        QCOMPARE(field->text(), kept ? text : QString());
        QCOMPARE(field->styleSheet(),
                 kept ? TestStatus::acceptedStartFieldStyle : TestStatus::normalStartFieldStyle);
        // The job starts in listener mode: only the listener's entry is a configuration
        // event.
        QCOMPARE(raisedEvents(events),
                 talker ? QList<int>{} : QList<int>{toInt(JobEvent::ListenerConfig)});
    }

    // The talker's two cable buttons are exclusive; a change keeps only the new cable's
    // start pair, taken from the field, and shows that cable's talker results.
    void talkerCableChoice()
    {
        TestStatus window;
        Ui::TestStatus *ui = window.form();
        // The stored pair 7 and the field's 30 differ on purpose: when cable C ends up with 30,
        // the number can only have come from the field.
        window.results()->chooseCable(Mode::Talker, QStringLiteral("X"), 7);
        ui->TalkerStartPair->setText(QStringLiteral("30"));
        ui->TalkerCableX->setChecked(true);
        // Starts on a listener perspective, so that the talker perspective checked further down
        // must have been switched on by the cable change.
        ui->ListenerCableXPerspective->setChecked(true);

        QSignalSpy events(window.job(), &JobSession::eventRaised);
        ui->TalkerCableC->setChecked(true);
        QVERIFY(!ui->TalkerCableX->isChecked());
        QCOMPARE(window.results()->cable(Mode::Talker), QStringLiteral("C"));
        // Comparing the whole hash also shows that the entry for X is gone, which a lookup of C
        // alone would miss.
        QCOMPARE(window.results()->startPairs(Mode::Talker),
                 (QHash<QString, int>{{QStringLiteral("C"), 30}}));
        QVERIFY(ui->TalkerCableCPerspective->isChecked());
        // Looks at the first event only; others may follow it.
        QCOMPARE(raisedEvents(events).value(0), toInt(JobEvent::TalkerConfig));

        // Unchecking C falls back to X without checking it.
        ui->TalkerStartPair->setText(QStringLiteral("12"));
        ui->TalkerCableC->setChecked(false);
        QVERIFY(!ui->TalkerCableX->isChecked());
        QCOMPARE(window.results()->cable(Mode::Talker), QStringLiteral("X"));
        QCOMPARE(window.results()->startPairs(Mode::Talker),
                 (QHash<QString, int>{{QStringLiteral("X"), 12}}));
        QVERIFY(ui->TalkerCableXPerspective->isChecked());
    }

    // With the other cable button already off the choice is exclusive as it stands: no
    // question and no purge of the placeholders, even with results on the other cable
    // only.
    void listenerCableAloneSkipsTheQuestion()
    {
        TestStatus window;
        window.show();
        Ui::TestStatus *ui = window.form();
        RecordStore *results = window.store();
        // Fills cable X with placeholder results on the listener's side. One of them then gets a
        // far end on cable X, so that the cable being left holds more than untouched placeholders.
        QCOMPARE(results->addBlocks(PERSPECTIVE_LISTENER, QStringLiteral("X"), 1, {20},
                                    FLAG_CABLE_X, FLAG_CABLE_X | FLAG_PLACEHOLDER, 1),
                 0);
        (*results->testsFor(PERSPECTIVE_LISTENER, QStringLiteral("X")))[0][0]->farEnd.flagsA =
            FLAG_CABLE_X;
        // Checks the setup before the switch: X does hold matching results, so a question that
        // stays away is due to the cable rule and not to an empty store.
        QVERIFY(results->hasResultsMatching(QStringLiteral("X"), 0, FLAG_PLACEHOLDER));
        ui->ListenerStartPair->setText(QStringLiteral("21"));

        // Should a question appear after all, it is cancelled instead of blocking the test, and it
        // shows in count.
        ModalAnswerer answerer(ModalAnswerer::press(QMessageBox::Cancel));
        ui->ListenerCableC->setChecked(true);
        // Lets the event loop run for a moment, so that a box opened with a delay is still
        // counted.
        QTest::qWait(50);
        QCOMPARE(answerer.count, 0);
        QCOMPARE(window.results()->cable(Mode::Listener), QStringLiteral("C"));
        QVERIFY(ui->ListenerCableC->isChecked());
        QCOMPARE(window.results()->startPairs(Mode::Listener),
                 (QHash<QString, int>{{QStringLiteral("C"), 21}}));
        QVERIFY(ui->ListenerCableCPerspective->isChecked());
        // A purge would have taken placeholders out, so each slot of the first block must still
        // hold its record.
        for (const auto &record :
             (*results->testsFor(PERSPECTIVE_LISTENER, QStringLiteral("X")))[0])
            QVERIFY(record);
    }

    // Either drop-down lays the results out again under both current layouts.
    void layoutChangeRelaysTheResults()
    {
        TestStatus window;
        Ui::TestStatus *ui = window.form();
        RecordStore *results = window.store();
        QCOMPARE(results->addBlocks(PERSPECTIVE_LISTENER, QStringLiteral("X"), 1, {20},
                                    FLAG_CABLE_X, FLAG_CABLE_X | FLAG_PLACEHOLDER, 1),
                 0);
        // A borrowed pointer: the store keeps the record, and the test reads it again after both
        // layout changes. It therefore relies on the records being updated in place and not
        // replaced.
        const TestRecord *record =
            (*results->testsFor(PERSPECTIVE_LISTENER, QStringLiteral("X")))[0][5].get();
        QVERIFY(record);
        // Cleared after the setup, and again before the second change, so that a set flag can only
        // come from the layout change under test.
        window.results()->setUnsaved(false);

        QSignalSpy events(window.job(), &JobSession::eventRaised);
        QVERIFY(window.selectListenerLayout(LISTENER_LAYOUT_48_50) >= 0);
        QVERIFY(window.results()->unsaved());
        QCOMPARE(record->ownEnd.layoutCode,
                 uint32_t(LAYOUT_LISTENER_SIDE | LISTENER_LAYOUT_48_50 | LAYOUT_MAPPED));
        QCOMPARE(raisedEvents(events), QList<int>{toInt(JobEvent::ListenerConfig)});

        events.clear();
        window.results()->setUnsaved(false);
        QVERIFY(window.selectTalkerLayout(TALKER_LAYOUT_NBN_ROW_PAIR) >= 0);
        QVERIFY(window.results()->unsaved());
        // The talker layout joins the code while the listener's 48/50 layout from the first change
        // stays in it, so the second change must not start again from a default listener layout.
        QCOMPARE(record->ownEnd.layoutCode, uint32_t(LAYOUT_LISTENER_SIDE | LISTENER_LAYOUT_48_50 |
                                                     TALKER_LAYOUT_NBN_ROW_PAIR | LAYOUT_MAPPED));
        // Under this layout the field counts blocks of 16 pairs, as in startPairEntry, and its
        // label has to say so.
        QCOMPARE(ui->TalkerStartPairField->text(), QStringLiteral("Start Block"));
        QCOMPARE(raisedEvents(events), QList<int>{toInt(JobEvent::TalkerConfig)});
    }

    void saveNeedsExchangeAndSite_data()
    {
        QTest::addColumn<QString>("exchange");
        QTest::addColumn<QString>("site");
        QTest::newRow("no exchange") << ""
                                     << "Frame 2";
        QTest::newRow("no site") << "Central"
                                 << "";
        QTest::newRow("both") << "Central"
                              << "Frame 2";
    }

    void saveNeedsExchangeAndSite()
    {
        QFETCH(QString, exchange);
        QFETCH(QString, site);
        TestStatus window;
        window.show();
        Ui::TestStatus *ui = window.form();
        ui->ListenerExchangeEdit->setText(exchange);
        ui->ListenerSiteEdit->setText(site);
        // Unsaved results are what enable the save button here, and updateRunButtons() applies
        // that. The order matters, because click() on a disabled button does nothing and the test
        // would then see no reaction at all.
        window.results()->setUnsaved(true);
        window.updateRunButtons(nullptr);
        QVERIFY(ui->ListenerSaveButton->isEnabled());

        const bool complete = !exchange.isEmpty() && !site.isEmpty();
        // With both fields the file is chosen first, then the job hears of the save.
        QTemporaryDir tmp;
        // One answerer serves both outcomes: a file dialog gets a path in the temporary folder,
        // and any other box is closed with Ok. The lambda holds a reference to tmp, so tmp must be
        // declared before the answerer and outlive it.
        ModalAnswerer answerer([&tmp](QWidget *w) {
            if (auto *dialog = qobject_cast<QFileDialog *>(w)) {
                dialog->selectFile(QDir(tmp.path()).filePath(QStringLiteral("job.csv")));
                // QFileDialog declares accept() as protected, so it is called by name through the
                // meta-object.
                QMetaObject::invokeMethod(dialog, "accept");
                return;
            }
            ModalAnswerer::press(QMessageBox::Ok)(w);
        });
        QSignalSpy events(window.job(), &JobSession::eventRaised);
        ui->ListenerSaveButton->click();
        // A momentary button either way.
        QVERIFY(!ui->ListenerSaveButton->isChecked());
        // Checked in both directions: with a field missing the job must not hear of a save, and
        // with both filled in the warning must not appear.
        QCOMPARE(raisedEvents(events).contains(toInt(JobEvent::ListenerSave)), complete);
        QCOMPARE(answerer.titles.contains(QStringLiteral("Required Fields Missing...")), !complete);
        if (!complete)
            QCOMPARE(
                answerer.texts.value(0),
                QStringLiteral(
                    "Please fill the Listener Exchange and Site details to save the results!"));
    }

    void dataInputButtonFoldsTheForm()
    {
        TestStatus window;
        Ui::TestStatus *ui = window.form();
        QWidget *boxes[] = {ui->ListenerGroupBox, ui->SiteInputGroupBox, ui->TalkerGroupBox};
        ui->DataInputButton->setChecked(true);
        // The window is not shown in this test, so isVisible() would be false for every box in
        // either state. isHidden() reports whether a box itself was hidden, which is the effect
        // wanted.
        for (QWidget *box : boxes)
            QVERIFY(box->isHidden());
        QCOMPARE(ui->DataInputButton->text(), QStringLiteral("+"));
        ui->DataInputButton->setChecked(false);
        for (QWidget *box : boxes)
            QVERIFY(!box->isHidden());
        QCOMPARE(ui->DataInputButton->text(), QStringLiteral("-"));
    }

    // The display shows whole minutes, refreshed by the window's own timer.
    void jobClockShowsWholeMinutes()
    {
        TestStatus window;
        Ui::TestStatus *ui = window.form();
        qint64 elapsedMs = 0;
        // The clock reads this variable, so the test moves time by assigning to it and need not
        // wait for real minutes.
        window.job()->setJobClockSource([&elapsedMs] { return elapsedMs; });
        window.job()->startJobClock();
        // Accepts times such as 9:05 am: one or two digits for the hour, two for the minutes, and
        // a lower-case suffix.
        QVERIFY(QRegularExpression(QStringLiteral("^\\d{1,2}:\\d\\d [ap]m$"))
                    .match(ui->StartTime->text())
                    .hasMatch());
        QTRY_COMPARE(ui->ElapsedTime->text(), QStringLiteral("0min"));

        // The first minute, its last millisecond, then twelve minutes and a bit.
        elapsedMs = 59999;
        // The text already is 0min, so QTRY_COMPARE would pass at once and prove nothing. Waiting
        // gives the refresh timer time to show a wrong 1min, since 59999 / 60000 must still come
        // out as 0.
        QTest::qWait(600);
        QCOMPARE(ui->ElapsedTime->text(), QStringLiteral("0min"));
        elapsedMs = 60000;
        QTRY_COMPARE(ui->ElapsedTime->text(), QStringLiteral("1min"));
        // 779999 ms is one millisecond short of thirteen minutes; rounding to the nearest minute
        // would show 13min here.
        elapsedMs = 12 * 60000 + 59999;
        QTRY_COMPARE(ui->ElapsedTime->text(), QStringLiteral("12min"));

        // A second start keeps the clock of the job.
        QTimer *timer = window.elapsedTimeTimer();
        // A marker that no clock would write: if the second start set the start time again, the
        // text would be replaced.
        ui->StartTime->setText(QStringLiteral("kept"));
        window.job()->startJobClock();
        QVERIFY(window.job()->jobClockRunning());
        QCOMPARE(ui->ElapsedTime->text(), QStringLiteral("12min"));
        QCOMPARE(window.elapsedTimeTimer(), timer);
        QCOMPARE(ui->StartTime->text(), QStringLiteral("kept"));
    }
};

// QTEST_MAIN creates a QApplication, which the widgets of these tests need.
QTEST_MAIN(TstTestStatusSides)
#include "tst_teststatus_sides.moc"
