/*
 * Drives the main window through Qt Test: the tests trigger actions, toggle buttons or type, then
 * read back widget texts, job state, the record store and the table model. init() empties the
 * settings store first, so a test that needs stored settings writes them with store() before it
 * builds its window or calls handleNewSettings(). Helpers in the unnamed namespace find dialogs
 * and boxes, count signals and log lines, and fill the store with evaluated pairs. A ModalAnswerer
 * has to exist before the action that opens a modal box, because that action returns only after
 * the box is closed.
 */
#include "buildconfig.h"
#include "configdialog.h"
#include "configpage.h"
#include "controllerconversation.h"
#include "fittingcelldelegate.h"
#include "jobresults.h"
#include "jobsession.h"
#include "pairevaluation.h"
#include "pairlayout.h"
#include "qtesttablemodel.h"
#include "recordstore.h"
#include "settings.h"
#include "specialqlineedit.h"
#include "teststatus.h"
#include "ui_teststatus.h"
#include "userguide.h"
#include "vc620controller.h"

#include "modalanswerer.h"

#include <QClipboard>
#include <QComboBox>
#include <QDesktopServices>
#include <QElapsedTimer>
#include <QGeoPositionInfo>
#include <QHeaderView>
#include <QLabel>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QStatusBar>
#include <QtTest>
#include <optional>

namespace {

// Writes through a short-lived QSettings, separate from whatever the window holds. Format, scope
// and both names have to be those the program reads with, or the value lands in another file and
// the window keeps its defaults. A window already built takes up the new value after
// handleNewSettings() or New Job.
void store(const QString &key, const QVariant &value)
{
    QSettings settings(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("Brimwell"),
                       QStringLiteral("VK620"));
    settings.setValue(key, value);
    // Writes the value out before returning, so that a window built on the next line already reads
    // it.
    settings.sync();
}

// The status bar keeps a timer only while its message has a time-out.
int statusTimeout(QStatusBar *bar)
{
    // The search covers the whole subtree of the bar and takes the first running timer as that of
    // the message. The result is in milliseconds: showMessage("Busy", 5000) gives 5000 until it
    // runs out, and a message without a time-out gives 0, the same as no message.
    for (QTimer *timer : bar->findChildren<QTimer *>())
        if (timer->isActive())
            return timer->interval();
    return 0;
}

// Looks among the top-level widgets of the application, so it finds the dialogs of any window. The
// visibility test matters: a dialog that was closed stays in the list until its deferred deletion
// has run. The order of the result means nothing, so tests take whichever comes first.
QList<ConfigDialog *> openDialogs()
{
    QList<ConfigDialog *> dialogs;
    for (QWidget *widget : QApplication::topLevelWidgets())
        if (auto *dialog = qobject_cast<ConfigDialog *>(widget))
            if (dialog->isVisible())
                dialogs << dialog;
    return dialogs;
}

void closeDialogs()
{
    // The loop runs over a list made beforehand, so closing a dialog can't disturb the walk
    // through the application's widgets.
    for (ConfigDialog *dialog : openDialogs())
        dialog->close();
    // Closing a dialog with WA_DeleteOnClose only posts its deletion, which would normally wait
    // for an event loop. Sending the posted deletions here makes the dialogs go before the next
    // test counts them.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// Catches what the window hands to the desktop.
class UrlCatcher : public QObject
{
    Q_OBJECT
public:
    // Addresses in the order they were handed over; helpActions() relies on it when it expects the
    // guide at 0 and the web site at 1.
    QList<QUrl> urls;
public slots:
    // QDesktopServices calls this slot by its name, given as the string "open", with the address
    // as a QUrl. Renaming it or changing its parameter would still compile, but no address would
    // arrive.
    void open(const QUrl &url) { urls << url; }
};

// A user guide beside the test program while it lives.
struct GuideBeside
{
    // The path has to be the one the window builds for the guide, the directory of the running
    // executable plus the file name, because the test program plays the part of the installed
    // program.
    QString path = QCoreApplication::applicationDirPath() + QStringLiteral("/VK620.pdf");
    GuideBeside()
    {
        // The file holds nothing but a PDF header line. The tests check which address is handed
        // on, not what a viewer makes of the contents.
        QFile file(path);
        if (file.open(QIODevice::WriteOnly))
            file.write("%PDF-1.4\n");
    }
    // Removing the file at the end of the scope keeps the "guide missing" case true whatever ran
    // before it, and does so too when a failed check leaves the test early.
    ~GuideBeside() { QFile::remove(path); }
};

// Qt takes a plain function pointer as message handler, so the lambda in nothingToOpenWithIsTold()
// can't capture a local counter and counts here instead. The result is a reference so that the
// test can also set it back to 0 before it begins.
int &refusals()
{
    static int count = 0;
    return count;
}

// Collects the texts of message boxes that are children of the window and on screen now. Hidden
// boxes are passed over because a dismissed box may live on as a child for a while. An empty list
// therefore means that the person is being told nothing.
QStringList shownBoxTexts(QWidget *window)
{
    QStringList out;
    for (QMessageBox *box : window->findChildren<QMessageBox *>())
        if (box->isVisible())
            out << box->text();
    return out;
}

// Counts the change signals of the combo boxes of every window built while it lives,
// once their current item carries item data (the layout ids; the form's own set-up
// fills the drop-downs without any). A drop-down is hooked at its first event after
// it is constructed, so even what a constructor does is seen.
class ComboChangeCounter : public QObject
{
public:
    // A filter on the application object sees the events of every object in the main thread before
    // the object itself does, so drop-downs need not be known in advance. The counter has to be
    // constructed before the window, or changes made during its construction would be missed.
    ComboChangeCounter() { qApp->installEventFilter(this); }
    ~ComboChangeCounter() override { qApp->removeEventFilter(this); }
    int count = 0;

protected:
    bool eventFilter(QObject *watched, QEvent *) override
    {
        // The property marks a drop-down as hooked, so it is connected once however many events
        // follow. It is set before the connection is made because setProperty() itself sends an
        // event to the drop-down, which comes back through this filter and has to find the mark in
        // place.
        auto *combo = qobject_cast<QComboBox *>(watched);
        if (combo && !combo->property("vk620CountedByTest").toBool()) {
            combo->setProperty("vk620CountedByTest", true);
            // The counter is the context object, so the connection ends with it and a drop-down
            // that outlives the counter can't call into it.
            connect(combo, &QComboBox::currentTextChanged, this, [this, combo] {
                if (combo->currentData(Qt::UserRole).isValid())
                    ++count;
            });
        }
        // False lets the event go on to its receiver; the filter only watches.
        return false;
    }
};

// A window with a slot for controller signals, counting their calls.
class CountingWindow : public TestStatus
{
    Q_OBJECT
public:
    // Calls received from the controller. newJobWithResultsOnScreen() expects 0 after the reset,
    // including the destroyed() signal sent while the controller is being deleted.
    int controllerSignals = 0;
public slots:
    void onControllerSignal() { ++controllerSignals; }
};

// The job session logs every line card change it handles.
int handledLineCardChanges = 0;
// Works as a Qt message handler, which has to be a plain function, hence the counter outside it.
// While installed it swallows every message, so it stays in place just for the one signal being
// measured. Both the category and the start of the text have to match, which keeps other log lines
// of the same category out of the count.
void countLineCardChanges(QtMsgType, const QMessageLogContext &context, const QString &text)
{
    if (qstrcmp(context.category, "vk620.job.slots") == 0 &&
        text.startsWith(QLatin1String("onLineCardsChanged(")))
        ++handledLineCardChanges;
}

// Card 0 of perspective p on cable, `pairs` pairs from `first`, as the validation
// places it; every pair heard straight as talker pair step x its address, fresh.
void placeHeardCard(RecordStore *store, int p, const QString &cable, int first, int pairs,
                    int step = 1, int talkerCode = 0)
{
    // Any cable name other than "X" is treated as cable C. The bit goes into the blocks twice:
    // alone, and together with the placeholder flag.
    const int cableBit = cable == QLatin1String("X") ? FLAG_CABLE_X : FLAG_CABLE_C;
    // The card's pair count, first address and cable flags are entered by hand before its block is
    // added, as no line card is there to report them. With these flags a card of 20 pairs fills
    // two table rows, which newJobWithResultsOnScreen() checks.
    store->cardPairCounts[p][cable][0] = pairs;
    store->cardFirstAddresses[p][cable][0] = first;
    store->cableCardFlagsAll[p][cable] = 0x3D;
    store->addBlocks(p, cable, first, {pairs}, cableBit, FLAG_PLACEHOLDER | cableBit,
                     talkerCode | (p == PERSPECTIVE_LISTENER ? 1 : 0));
    store->rebuildAddressIndexes();
    // Card 0 need not be block 0 of the list, so its block is looked up through cardBlocks. That
    // entry isn't written here; it comes from the two calls above, which therefore have to run
    // before this loop.
    for (auto &r : (*store->testsFor(p, cable))[size_t(store->cardBlocks[p][cable].at(0))]) {
        // With step 1 pair 5 hears talker pair 5, a straight cable. With step 2 it hears talker
        // pair 10, so ten listener pairs cover the even talker pairs 2 to 20.
        const int talkerPair = r->ownEnd.pairA * step;
        r->farEnd =
            PairEnd(talkerPair, QStringLiteral("A"), talkerPair, QStringLiteral("B"), cable, cable);
        // The order of these steps counts. The layout is applied to the far end before it is
        // compared with the own end, the verdict is taken after the comparison, the status comes
        // from the verdict, and the cell text is made last from the finished record.
        applyLayout(r->farEnd, talkerCode, 0, 0, p == PERSPECTIVE_LISTENER ? 1 : 0);
        compareEnds(r->farEnd, r->ownEnd);
        r->status = statusForVerdict(verdictOf(r->farEnd));
        makeCellText(*r);
    }
    // Marks the results as fresh but not settled. converseChosenFromTheWindow() depends on it:
    // choosing a converse view while listening has to clear this mark and turn STATUS_GOOD into
    // STATUS_GOOD_SETTLED.
    store->pendingSettle[p] = true;
}

} // namespace

// Qt Test runs the private slots in the order they are declared. A slot named like a test with
// "_data" added fills the table of rows for it, and the test then runs once for each row, with
// init() before it and cleanup() after it.
class TstTestStatus : public QObject
{
    Q_OBJECT

private slots:
    // Runs before each data row as well as each plain test, so a layout or font size stored by one
    // case can't reach the next one.
    void init() { useEmptyTestStore(); }
    // Runs after a failed test too, so a Properties dialog left open by an early return isn't
    // counted by the next test that calls openDialogs().
    void cleanup() { closeDialogs(); }

    // Fixes the start values with nothing stored: table font 15, auto-save after 5 minutes, Normal
    // layouts, an idle job in listener mode and no controller. A change of any default in the
    // program has to be repeated here.
    void firstStartShowsTheEmptyForm()
    {
        TestStatus window;
        Ui::TestStatus *ui = window.form();
        // No results file yet: the version, with the place of the unsaved mark.
        QCOMPARE(window.windowTitle(), QStringLiteral("VK620 v1.6.5[*]"));
        QVERIFY(!window.isWindowModified());
        QVERIFY(!window.windowIcon().isNull());
        QVERIFY(!ui->BrimwellLogoLabel->pixmap(Qt::ReturnByValue).isNull());
        QCOMPARE(window.size(), QSize(1054, 622));
        QCOMPARE(ui->ResultsTable->font().pointSize(), 15);
        QCOMPARE(window.tableFontSize(), 15);
        QCOMPARE(window.job()->autoSaveMinutes(), 5);
        QCOMPARE(ui->ListenerLayoutDropdown->currentText(), QStringLiteral("Normal"));
        QCOMPARE(ui->TalkerLayoutDropdown->currentText(), QStringLiteral("Normal"));
        QCOMPARE(window.statusBar()->currentMessage(), QStringLiteral("Ready"));
        // At program start "Ready" goes away after 30 seconds. After New Job the same text has no
        // time-out, which newJobReturnsToTheEmptyForm() expects as 0.
        QCOMPARE(statusTimeout(window.statusBar()), 30000);
        QVERIFY(!window.results()->unsaved());
        QCOMPARE(window.job()->state(), JobState::Idle);
        QCOMPARE(window.job()->currentMode(), Mode::Listener);
        QCOMPARE(window.conversation()->controllerRole(), Mode::None);
        QCOMPARE(window.conversation()->listenerSerial(), -1);
        QCOMPARE(window.conversation()->commsState(), CommsState::NoController);
        QCOMPARE(window.results()->cable(Mode::Talker), QStringLiteral("X"));
        QCOMPARE(window.tableModel()->rowCount(), 0);
        QCOMPARE(ui->ResultsTable->model(), window.tableModel());
        QVERIFY(!window.job()->jobPosition().coordinate().isValid());

        for (int i = 0; i < 4; ++i) {
            // The item data are the layout ids: 0, 16, 32 and 48 for the listener, 0, 2, 4 and 6
            // for the talker. They use different bits, so one number can carry both: 0x34 is
            // listener 48 plus talker 4. selectLayoutMasksTheOtherSide() takes such numbers apart.
            QCOMPARE(ui->ListenerLayoutDropdown->itemData(i).toInt(), i * 16);
            QCOMPARE(ui->TalkerLayoutDropdown->itemData(i).toInt(), i * 2);
        }
    }

    // Rows find their widget by object name, so renaming one in the form breaks its row at run
    // time and not in the compiler.
    void controlsStartInTheirInitialState_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<QString>("text");
        QTest::newRow("Talker") << "Talker" << true << "&Talk";
        QTest::newRow("Listener") << "Listener" << true << "&Listen";
        QTest::newRow("ErrorButton") << "ErrorButton" << true << "No Errors";
        QTest::newRow("DataInputButton") << "DataInputButton" << true << "-";
        QTest::newRow("TalkerStartButton") << "TalkerStartButton" << false << "Start";
        QTest::newRow("TalkerStopButton") << "TalkerStopButton" << false << "Pause";
        QTest::newRow("ListenerStartButton") << "ListenerStartButton" << false << "Start";
        QTest::newRow("ListenerPauseButton") << "ListenerPauseButton" << false << "Pause";
        QTest::newRow("ListenerSaveButton") << "ListenerSaveButton" << false << "Save";
        QTest::newRow("TalkerCableX") << "TalkerCableX" << false << "X";
        QTest::newRow("TalkerCableC") << "TalkerCableC" << false << "C";
        QTest::newRow("ListenerCableX") << "ListenerCableX" << false << "X";
        QTest::newRow("ListenerCableC") << "ListenerCableC" << false << "C";
        QTest::newRow("TalkerStartPair") << "TalkerStartPair" << false << "";
        QTest::newRow("ListenerStartPair") << "ListenerStartPair" << false << "";
        QTest::newRow("ListenerExchangeEdit") << "ListenerExchangeEdit" << true << "";
        QTest::newRow("ListenerSiteEdit") << "ListenerSiteEdit" << true << "";
        QTest::newRow("TalkerCableXPerspective") << "TalkerCableXPerspective" << true << "X";
        QTest::newRow("ConverseCableCPerspective") << "ConverseCableCPerspective" << true << "C";
        QTest::newRow("TalkerStartPairField") << "TalkerStartPairField" << true << "Start Pair";
        QTest::newRow("VK620Label") << "VK620Label" << true << "VK620  Cable Mapper";
        QTest::newRow("LatText") << "LatText" << true << "";
    }

    void controlsStartInTheirInitialState()
    {
        QFETCH(QString, name);
        TestStatus window;
        auto *widget = window.findChild<QWidget *>(name);
        QVERIFY2(widget, qPrintable(name));
        // isEnabled() is also false when a parent is disabled, so a row can fail because of the
        // group box around the control.
        QTEST(widget->isEnabled(), "enabled");
        QString text;
        // Buttons, line edits and labels have no common text() to call, so the type is tried in
        // turn. A button has to start unchecked as well, which no column says. For any other type
        // the text stays empty and is compared like that.
        if (auto *button = qobject_cast<QAbstractButton *>(widget)) {
            QVERIFY(!button->isChecked());
            text = button->text();
        } else if (auto *edit = qobject_cast<QLineEdit *>(widget)) {
            text = edit->text();
        } else if (auto *label = qobject_cast<QLabel *>(widget)) {
            text = label->text();
        }
        QTEST(text, "text");
    }

    // Policies travel as int and are cast the same way on both sides of the comparison. Names are
    // object names in the form.
    void formSizesAndPolicies_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("horizontal"); // QSizePolicy::Policy
        QTest::addColumn<int>("vertical");
        QTest::addColumn<QSize>("minimum");
        QTest::addColumn<QSize>("maximum");
        // QWIDGETSIZE_MAX is the maximum Qt gives a widget that has no limit set. It is used for
        // both directions in "none", or for the height alone, as with the two cable group boxes
        // that are limited to 200 pixels in width.
        const int unlimited = QWIDGETSIZE_MAX;
        const QSize none(unlimited, unlimited);
        using P = QSizePolicy;
        QTest::newRow("BrimwellWidget")
            << "BrimwellWidget" << int(P::Preferred) << int(P::Fixed) << QSize(0, 0) << none;
        QTest::newRow("ListenerGroupBox") << "ListenerGroupBox" << int(P::MinimumExpanding)
                                          << int(P::Fixed) << QSize(335, 90) << none;
        QTest::newRow("Listener") << "Listener" << int(P::Ignored) << int(P::Fixed) << QSize(14, 14)
                                  << QSize(84, 68);
        QTest::newRow("ListenerStartPair") << "ListenerStartPair" << int(P::Ignored)
                                           << int(P::Fixed) << QSize(100, 0) << QSize(200, 25);
        QTest::newRow("ListenerCableGroupBox")
            << "ListenerCableGroupBox" << int(P::Preferred) << int(P::Fixed) << QSize(0, 30)
            << QSize(200, unlimited);
        QTest::newRow("TalkerCableGroupBox")
            << "TalkerCableGroupBox" << int(P::Preferred) << int(P::Preferred) << QSize(0, 0)
            << QSize(200, unlimited);
        QTest::newRow("TalkerCableC") << "TalkerCableC" << int(P::Preferred) << int(P::Fixed)
                                      << QSize(14, 14) << QSize(45, 25);
        QTest::newRow("ListenerExchangeEdit") << "ListenerExchangeEdit" << int(P::MinimumExpanding)
                                              << int(P::Fixed) << QSize(100, 25) << QSize(200, 25);
        QTest::newRow("ErrorButton") << "ErrorButton" << int(P::MinimumExpanding)
                                     << int(P::MinimumExpanding) << QSize(14, 14) << QSize(75, 25);
        QTest::newRow("TalkerStopButton")
            << "TalkerStopButton" << int(P::MinimumExpanding) << int(P::MinimumExpanding)
            << QSize(74, 25) << QSize(75, 25);
        QTest::newRow("DataInputButton") << "DataInputButton" << int(P::Fixed) << int(P::Fixed)
                                         << QSize(24, 24) << QSize(25, 25);
        QTest::newRow("TalkerToggleGroupBox") << "TalkerToggleGroupBox" << int(P::MinimumExpanding)
                                              << int(P::Fixed) << QSize(335, 40) << none;
        QTest::newRow("ResultsTable")
            << "ResultsTable" << int(P::Expanding) << int(P::Expanding) << QSize(0, 0) << none;
    }

    void formSizesAndPolicies()
    {
        QFETCH(QString, name);
        TestStatus window;
        auto *widget = window.findChild<QWidget *>(name);
        QVERIFY2(widget, qPrintable(name));
        QTEST(int(widget->sizePolicy().horizontalPolicy()), "horizontal");
        QTEST(int(widget->sizePolicy().verticalPolicy()), "vertical");
        QTEST(widget->minimumSize(), "minimum");
        QTEST(widget->maximumSize(), "maximum");
    }

    // Length and range are separate limits: maxLength() cuts the text, the validator judges what
    // is left. The test covers both, since four digits alone would still let "0" through.
    void formLimitsInput()
    {
        TestStatus window;
        Ui::TestStatus *ui = window.form();
        QCOMPARE(ui->TalkerStartPair->maxLength(), 4);
        QCOMPARE(ui->ListenerStartPair->maxLength(), 4);
        QCOMPARE(ui->ListenerExchangeEdit->maxLength(), 16);
        QCOMPARE(ui->ListenerSiteEdit->maxLength(), 16);
        // setText() also obeys the maximum length: the first 16 characters end with the comma
        // after "all", and the rest is dropped.
        ui->ListenerSiteEdit->setText(QStringLiteral("any text at all, longer than 16"));
        QCOMPARE(ui->ListenerSiteEdit->text(), QStringLiteral("any text at all,"));
        QVERIFY(ui->ListenerSiteEdit->hasAcceptableInput());
        // setText() doesn't ask the validator, so the refused "0" really gets into the field, and
        // hasAcceptableInput() has to report it.
        ui->ListenerStartPair->setText(QStringLiteral("0"));
        QVERIFY(!ui->ListenerStartPair->hasAcceptableInput());
        ui->ListenerStartPair->setText(QStringLiteral("9999"));
        QVERIFY(ui->ListenerStartPair->hasAcceptableInput());
    }

    void tabChainFollowsTheRunButtonsThenTheSiteFields()
    {
        TestStatus window;
        Ui::TestStatus *ui = window.form();
        const QList<QWidget *> chain = {ui->TalkerStartButton,   ui->TalkerStopButton,
                                        ui->ListenerStartButton, ui->ListenerPauseButton,
                                        ui->ListenerSaveButton,  ui->ListenerExchangeEdit,
                                        ui->ListenerSiteEdit};
        // The run buttons start disabled and Tab passes over disabled widgets, so they are enabled
        // by hand to see the whole chain.
        for (QWidget *widget : chain)
            widget->setEnabled(true);
        window.show();
        // Keyboard focus belongs to the active window. Without activation focusWidget() would be
        // null and the key clicks below would have no receiver.
        QApplication::setActiveWindow(&window);
        QVERIFY(QTest::qWaitForWindowActive(&window));
        ui->TalkerStartButton->setFocus(Qt::TabFocusReason);
        for (int i = 1; i < chain.size(); ++i) {
            // The key goes to whichever widget has the focus now, so every Tab moves one place on
            // from the last. The check after each step names the first place where the chain
            // differs.
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            QCOMPARE(QApplication::focusWidget(), chain[i]);
        }
        // Disabled widgets drop out of the chain.
        ui->TalkerStopButton->setEnabled(false);
        ui->TalkerStartButton->setFocus(Qt::TabFocusReason);
        QTest::keyClick(ui->TalkerStartButton, Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), ui->ListenerStartButton);
    }

    void storedLayoutsAreSelectedQuietly()
    {
        // The store keeps the names shown in the drop-downs, not their ids. Both names stand at
        // index 2, which is id 2 x 16 = 32 for the listener and 2 x 2 = 4 for the talker.
        store("listenerLayout", "96/100-Terminations");
        store("talkerLayout", "NBN-Splitter (Row+Pair)");
        store("fontSize", 11);
        ComboChangeCounter changes;
        TestStatus window;
        Ui::TestStatus *ui = window.form();
        QCOMPARE(ui->ListenerLayoutDropdown->currentIndex(), 2);
        QCOMPARE(ui->TalkerLayoutDropdown->currentIndex(), 2);
        QCOMPARE(window.currentListenerLayout(), 32);
        QCOMPARE(window.currentTalkerLayout(), 4);
        QCOMPARE(ui->ResultsTable->font().pointSize(), 11);
        // The start field already followed the stored talker layout.
        QCOMPARE(ui->TalkerStartPairField->text(), QStringLiteral("Start Block"));
        // No layout change reached a slot while the window was built ...
        QCOMPARE(changes.count, 0);
        QVERIFY(!window.results()->unsaved());
        // ... and the drop-downs speak again afterwards.
        QVERIFY(!ui->ListenerLayoutDropdown->signalsBlocked());
        QVERIFY(!ui->TalkerLayoutDropdown->signalsBlocked());
        // This one change also proves that the counter was hooked to the drop-down, without which
        // the count of 0 above would say nothing.
        ui->TalkerLayoutDropdown->setCurrentIndex(0);
        QCOMPARE(changes.count, 1);
    }

    void unknownStoredLayoutKeepsNormal()
    {
        // No drop-down entry has this name, so the lookup finds nothing and the window has to stay
        // on index 0, not on an empty selection of -1.
        store("listenerLayout", "1000/1100-Terminations");
        TestStatus window;
        QCOMPARE(window.form()->ListenerLayoutDropdown->currentIndex(), 0);
    }

    void selectLayoutMasksTheOtherSide()
    {
        TestStatus window;
        Ui::TestStatus *ui = window.form();
        // 0x34 holds both sides: 0x30 = 48 for the listener and 0x04 for the talker. Each call
        // takes its own part, so the talker gets index 2 and the listener, from the same number,
        // index 3.
        QCOMPARE(window.selectTalkerLayout(0x34), 2);
        QCOMPARE(ui->TalkerLayoutDropdown->currentData().toInt(), 4);
        QCOMPARE(window.selectListenerLayout(0x34), 3);
        QCOMPARE(ui->ListenerLayoutDropdown->currentData().toInt(), 48);
        // Already current: nothing changes, the index comes back.
        QSignalSpy changed(ui->ListenerLayoutDropdown, &QComboBox::currentTextChanged);
        QCOMPARE(window.selectListenerLayout(48), 3);
        QCOMPARE(changed.count(), 0);
        // No item carries the id: -1, selection kept.
        QCOMPARE(window.selectTalkerLayout(0x0A), -1);
        QCOMPARE(ui->TalkerLayoutDropdown->currentIndex(), 2);
        QCOMPARE(window.selectListenerLayout(0x40), -1);
        // Of 0x9F just 0x10 counts for the listener: the low bits belong to the other side and
        // 0x80 is dropped too. 0x40 above isn't dropped, and so matches no entry and gives -1.
        QCOMPARE(window.selectListenerLayout(0x9F), 1); // 0x10 and the other bits
        QCOMPARE(window.selectListenerLayout(0), 0);
    }

    // Each row gives a talker layout id and a stored first pair, then the text and caption the
    // start field should show, one input its validator accepts and one it refuses.
    void talkerStartFieldFollowsTheLayout_data()
    {
        QTest::addColumn<int>("layout");
        QTest::addColumn<int>("startPair"); // -1: none stored
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("caption");
        QTest::addColumn<QString>("accepted");
        QTest::addColumn<QString>("refused");
        const QString pair = QStringLiteral("Start Pair");
        const QString block = QStringLiteral("Start Block");
        // In this layout LTn stands for the first pair of the nth group of 96, pair 1 + 96 x (n -
        // 1): 1 is LT1, 97 is LT2 and 673 = 1 + 96 x 7 is LT8. The letters are taken in either
        // case, as "lt8" shows.
        QTest::newRow("decimal 1") << 2 << 1 << "LT1" << pair << "lt8"
                                   << "LT9";
        QTest::newRow("decimal 97") << 2 << 97 << "LT2" << pair << "123"
                                    << "LT0";
        QTest::newRow("decimal 673") << 2 << 673 << "LT8" << pair << "Lt3"
                                     << "L1";
        // Pair 98 isn't the first of a group of 96, so it stays a plain number. So does 769 = 1 +
        // 96 x 8 below: it begins a ninth group, and the names end at LT8.
        QTest::newRow("decimal 98") << 2 << 98 << "98" << pair << "0"
                                    << "x";
        QTest::newRow("decimal 769") << 2 << 769 << "769" << pair << "9999"
                                     << "LT10";
        QTest::newRow("decimal none") << 2 << -1 << "" << pair << "LT5"
                                      << "-1";
        // This layout counts in blocks of 16 pairs, and the field shows (pair - 1) / 16 + 1 with
        // the fraction dropped: pair 1 is block 1, pair 17 is block 2 and pair 48 is block 3.
        // Blocks 1 to 48 are accepted.
        QTest::newRow("row+pair 1") << 4 << 1 << "1" << block << "48"
                                    << "49";
        QTest::newRow("row+pair 17") << 4 << 17 << "2" << block << "1"
                                     << "0";
        QTest::newRow("row+pair 48") << 4 << 48 << "3" << block << "30"
                                     << "LT1";
        QTest::newRow("row+pair 0") << 4 << 0 << "" << block << "2"
                                    << "100";
        QTest::newRow("normal 250") << 0 << 250 << "250" << pair << "9999"
                                    << "LT1";
        QTest::newRow("loopback 7") << 6 << 7 << "7" << pair << "1"
                                    << "0";
    }

    void talkerStartFieldFollowsTheLayout()
    {
        QFETCH(int, layout);
        QFETCH(int, startPair);
        TestStatus window;
        Ui::TestStatus *ui = window.form();
        // A row with -1 leaves the cable without any stored start pair, which is a different case
        // from the row that stores 0.
        if (startPair >= 0)
            window.results()->chooseCable(Mode::Talker, QStringLiteral("X"), startPair);
        QVERIFY(window.selectTalkerLayout(layout) >= 0);
        // Called directly because a row may ask for the layout that is already current, and
        // selecting that gives no change signal which could update the field.
        window.updateTalkerStartField();
        QTEST(ui->TalkerStartPair->text(), "text");
        QTEST(ui->TalkerStartPairField->text(), "caption");
        // QLineEdit clears its modified flag in setText(), so the window has to set it again after
        // filling the field. New Job does the opposite and leaves the field unmodified.
        QVERIFY(ui->TalkerStartPair->isModified());
        QFETCH(QString, accepted);
        QFETCH(QString, refused);
        const QValidator *validator = ui->TalkerStartPair->validator();
        QVERIFY(validator);
        int pos = 0;
        QCOMPARE(validator->validate(accepted, pos), QValidator::Acceptable);
        // The test is for "not Acceptable" and not for Invalid, because a validator may call a
        // text Intermediate: unfinished, but still allowed while typing.
        QVERIFY(validator->validate(refused, pos) != QValidator::Acceptable);
        // The other cable's start pair is not used.
        window.results()->setCable(Mode::Talker, QStringLiteral("C"));
        window.updateTalkerStartField();
        QCOMPARE(ui->TalkerStartPair->text(), QString());
    }

    // First everything the form can hold is moved away from its start value, then New Job is
    // cancelled once and confirmed once. A field added to the form or the job should be changed in
    // the first part and checked in the last, or a reset that forgets it goes unnoticed.
    void newJobReturnsToTheEmptyForm()
    {
        TestStatus window;
        Ui::TestStatus *ui = window.form();
        window.results()->setUnsaved(true);
        // A loaded job (no controller) with a card of old firmware noted.
        window.job()->processJobEvent(JobEvent::CsvLoaded);
        QCOMPARE(window.job()->state(), JobState::Loaded);
        window.job()->cardFirmwareSeen(1234, 20);
        window.results()->setCable(Mode::Talker, QStringLiteral("C"));
        window.results()->setStartPair(Mode::Talker, 5);
        ui->ListenerExchangeEdit->setText(QStringLiteral("Central"));
        ui->ListenerSiteEdit->setText(QStringLiteral("Frame 2"));
        {
            // A talker side in use, without starting the bring-up.
            const QSignalBlocker blocker(ui->Talker);
            // The blocker above keeps toggled() from reaching the job, so the button just looks
            // pressed and no controller is started.
            ui->Talker->setChecked(true);
        }
        ui->TalkerStartPair->setEnabled(true);
        ui->TalkerStartPair->setText(QStringLiteral("5"));
        ui->TalkerStartPair->setStyleSheet(TestStatus::acceptedStartFieldStyle);
        ui->TalkerCableC->setEnabled(true);
        ui->TalkerCableC->setChecked(true);
        ui->TalkerGroupBox->setStyleSheet(TestStatus::activeSideStyle);
        ui->ListenerCableX->setEnabled(true);
        ui->TalkerCableCPerspective->setChecked(true);
        ui->TalkerLayoutDropdown->setCurrentIndex(3);
        ui->LatText->setText(QStringLiteral("-33.8"));
        ui->ElapsedTime->setText(QStringLiteral("00:10"));
        ui->ErrorButton->setText(QStringLiteral("3 Errors"));
        ui->ErrorButton->setChecked(true);
        ui->DataInputButton->setChecked(true);
        // Override cursors form a stack. With two on it, a single restore would leave the wait
        // cursor showing, so the reset has to take off as many as there are; the check for no
        // override cursor at the end proves it.
        QApplication::setOverrideCursor(Qt::WaitCursor);
        QApplication::setOverrideCursor(Qt::WaitCursor);
        window.statusBar()->showMessage(QStringLiteral("Busy"), 5000);
        // Stored after the window was built, so it shows whether New Job reads the settings again:
        // the listener drop-down has to end on index 1 and not on the value from construction.
        store("listenerLayout", "48/50-Terminations");

        {
            // Cancel comes first, while the form is still full: the site text and the unsaved mark
            // have to survive the question untouched.
            ModalAnswerer answer(ModalAnswerer::press(QMessageBox::Cancel));
            ui->actionNew_Job->trigger();
            QCOMPARE(answer.count, 1);
        }
        QCOMPARE(ui->ListenerExchangeEdit->text(), QStringLiteral("Central"));
        QVERIFY(window.results()->unsaved());

        {
            ModalAnswerer answer(ModalAnswerer::press(QMessageBox::Ok));
            ui->actionNew_Job->trigger();
            QCOMPARE(answer.count, 1);
            QCOMPARE(answer.titles.value(0), QStringLiteral("Start New Job"));
            QCOMPARE(answer.texts.value(0),
                     QStringLiteral("Are you sure you want to discard the current job?\nAny "
                                    "unsaved changes will be lost!"));
            // Cancel is the default button, so pressing Enter without reading doesn't throw the
            // job away.
            QCOMPARE(answer.defaults.value(0), QMessageBox::Cancel);
        }

        QVERIFY(!window.results()->unsaved());
        QCOMPARE(window.job()->state(), JobState::Idle);
        QCOMPARE(window.job()->currentMode(), Mode::Listener);
        QCOMPARE(window.conversation()->commsState(), CommsState::NoController);
        QCOMPARE(window.results()->cable(Mode::Talker), QStringLiteral("X"));
        QVERIFY(window.results()->startPairs(Mode::Talker).isEmpty());
        QVERIFY(window.job()->oldFirmwareCards().isEmpty());
        QCOMPARE(window.statusBar()->currentMessage(), QStringLiteral("Ready"));
        QCOMPARE(statusTimeout(window.statusBar()), 0);
        QCOMPARE(ui->ListenerExchangeEdit->text(), QString());
        QCOMPARE(ui->ListenerSiteEdit->text(), QString());
        QVERIFY(!ui->Talker->isChecked());
        QVERIFY(ui->Talker->isEnabled());
        QCOMPARE(ui->TalkerStartPair->text(), QString());
        QVERIFY(!ui->TalkerStartPair->isModified());
        QVERIFY(!ui->TalkerStartPair->isEnabled());
        QCOMPARE(ui->TalkerStartPair->styleSheet(), TestStatus::normalStartFieldStyle);
        QVERIFY(!ui->TalkerCableC->isChecked());
        QVERIFY(!ui->TalkerCableC->isEnabled());
        QVERIFY(!ui->ListenerCableX->isEnabled());
        QCOMPARE(ui->TalkerGroupBox->styleSheet(), QString());
        QVERIFY(!ui->TalkerCableCPerspective->isChecked());
        QCOMPARE(ui->TalkerLayoutDropdown->currentIndex(), 0);
        QCOMPARE(ui->ListenerLayoutDropdown->currentIndex(), 1); // from the store
        QCOMPARE(ui->LatText->text(), QString());
        QCOMPARE(ui->ElapsedTime->text(), QString());
        QCOMPARE(ui->ErrorButton->text(), QStringLiteral("No Errors"));
        QVERIFY(!ui->ErrorButton->isChecked());
        QVERIFY(!ui->DataInputButton->isChecked());
        QVERIFY(!ui->ListenerSaveButton->isEnabled());
        QVERIFY(!ui->ResultsTable->showGrid());
        QVERIFY(ui->ResultsTable->horizontalHeader()->isHidden());
        // A null override cursor means that the stack is empty, so both wait cursors set above are
        // gone.
        QVERIFY(!QApplication::overrideCursor());

        // The automatic slots are bound again, each exactly once: a slot bound twice
        // would ask the cancelled question twice, or open two dialogs.
        ModalAnswerer cancel(ModalAnswerer::press(QMessageBox::Cancel));
        window.results()->setUnsaved(true);
        ui->actionNew_Job->trigger();
        QCOMPARE(cancel.count, 1);
        ui->actionProperties->trigger();
        QCOMPARE(openDialogs().size(), 1);
        window.results()->setUnsaved(false);
        ui->actionNew_Job->trigger(); // no question without unsaved changes
        QCOMPARE(cancel.count, 1);
    }

    void lineCardChangeIsHandledOnceAfterNewJobs()
    {
        // The sessions of the ended jobs are still alive (deleted later), so a
        // connection left behind by any of them would be counted here.
        TestStatus window;
        // Each New Job replaces the job session. No event loop runs between the rounds, so the old
        // sessions' pending deletions don't happen before the signal below.
        for (int i = 0; i < 3; ++i)
            window.form()->actionNew_Job->trigger();
        handledLineCardChanges = 0;
        // The handler counts a debug line, and Qt drops debug output of a category that isn't
        // enabled before any handler sees it. Without this rule the count would be 0 even if the
        // slot ran.
        QLoggingCategory::setFilterRules(QStringLiteral("vk620.job.slots.debug=true"));
        const QtMessageHandler previous = qInstallMessageHandler(countLineCardChanges);
        emit window.conversation()->lineCardsChanged(true);
        // The previous handler is put back before the comparison, which may leave the function at
        // once and would otherwise keep the rest of the run's messages hidden.
        qInstallMessageHandler(previous);
        QLoggingCategory::setFilterRules(QString());
        QCOMPARE(handledLineCardChanges, 1);
    }

    // The reset is tested with a filled store, a table that shows one of its lists and a living
    // controller. The dangers are a model that still points at a deleted list and signals that
    // reach the window while its job is being taken down.
    void newJobWithResultsOnScreen()
    {
        CountingWindow window;
        Ui::TestStatus *ui = window.form();
        RecordStore *results = window.store();
        placeHeardCard(results, PERSPECTIVE_LISTENER, QStringLiteral("X"), 1, 20);
        placeHeardCard(results, PERSPECTIVE_TALKER, QStringLiteral("C"), 1, 10);
        window.job()->setCurrentMode(Mode(1));
        ui->ListenerCableXPerspective->setChecked(true);
        // Twenty pairs in rows of ten. This shows that the table really points into the store
        // before the reset empties it.
        QCOMPARE(window.tableModel()->rowCount(), 2);
        QVERIFY(window.results()->live());
        QVERIFY(results->testsFor(PERSPECTIVE_CONVERSE, QStringLiteral("X")));

        // The controller as the job makes it; no connection of it to the window may run
        // once the reset has begun, not even while the controller is being deleted.
        window.conversation()->requestComms(Request::Restart);
        // A QPointer turns null when its object is deleted. After New Job returns it has to be
        // null already, so the controller can't be left to a later deletion by the event loop.
        QPointer<VC620Controller> controller = window.conversation()->controller();
        QVERIFY(controller);
        // QObject sends destroyed() from its destructor, so this connection would count a call if
        // the window were still connected at that point. The old string form of connect() is used,
        // which finds the slot by name and needs Q_OBJECT in CountingWindow.
        connect(controller, SIGNAL(destroyed()), &window, SLOT(onControllerSignal()));
        connect(controller, SIGNAL(notifyListenResult(int)), &window, SLOT(onControllerSignal()));

        ui->actionNew_Job->trigger();
        QVERIFY(controller.isNull());
        QCOMPARE(window.controllerSignals, 0);
        for (int p = 0; p < PERSPECTIVE_COUNT; ++p) {
            QVERIFY(results->tests[p].empty());
            QVERIFY(results->addressIndexes[p].empty());
            QVERIFY(results->cableCardFlagsAll[p].empty());
            QVERIFY(results->cardPairCounts[p].empty());
            QVERIFY(results->cardBlocks[p].empty());
            QVERIFY(!results->pendingSettle[p]);
        }
        QCOMPARE(window.tableModel()->rowCount(), 0);
        // It isn't enough that the table has no rows: its source has to be the shared empty list,
        // as the list shown before no longer exists in the store.
        QVERIFY(window.tableModel()->hasSource(&qTestTableModel::emptyTests()));
        QVERIFY(!window.results()->live());
        QVERIFY(!ui->ListenerCableXPerspective->isChecked());
        QVERIFY(!ui->ResultsTable->showGrid());
        QVERIFY(ui->ResultsTable->horizontalHeader()->isHidden());
    }

    // An error count is kept apart from the records it was made from. Toggling the error button
    // after New Job would show a leftover count again, so the test checks both the button text and
    // the number itself.
    void newJobForgetsTheOldErrorCount()
    {
        TestStatus window;
        Ui::TestStatus *ui = window.form();
        window.job()->setCardsRejected(true);
        // Three faulty pairs counted on the table shown.
        RecordStore *results = window.store();
        QCOMPARE(results->addBlocks(1, QStringLiteral("X"), 1, {20}, 0, 0, 0), 0);
        results->rebuildAddressIndexes();
        TestsList *list = results->testsFor(1, QStringLiteral("X"));
        // Three different pairs of the single 20-pair block get a fault status, which gives "3
        // Errors". The other pairs keep the status they were created with, and that doesn't count.
        for (int pair : {0, 5, 19})
            (*list)[0][pair]->status = 5;
        window.selectPerspective(ui->ListenerCableXPerspective);
        QCOMPARE(ui->ErrorButton->text(), QStringLiteral("3 Errors"));
        ui->actionNew_Job->trigger();
        QVERIFY(!window.job()->cardsRejected());
        ui->ErrorButton->setChecked(true);
        QCOMPARE(ui->ErrorButton->text(), QStringLiteral("No Errors"));
        QCOMPARE(window.results()->errorCount(), 0);
    }

    void newJobFitsTheStartFieldToTheStoredLayout()
    {
        store("talkerLayout", "NBN-Splitter (Row+Pair)");
        TestStatus window;
        Ui::TestStatus *ui = window.form();
        // The window starts with the stored block layout and is moved to Normal by hand, so the
        // stored and the current layout differ. Just then can the test tell whether New Job fits
        // the caption and validator to the layout it has read back.
        ui->TalkerLayoutDropdown->setCurrentIndex(0);
        window.updateTalkerStartField();
        QCOMPARE(ui->TalkerStartPairField->text(), QStringLiteral("Start Pair"));
        // A layout change is an unsaved change; New Job would ask first.
        QVERIFY(window.results()->unsaved());
        window.results()->setUnsaved(false);

        ui->actionNew_Job->trigger();
        QCOMPARE(window.currentTalkerLayout(), 4);
        QCOMPARE(ui->TalkerStartPairField->text(), QStringLiteral("Start Block"));
        QString block = QStringLiteral("49");
        int pos = 0;
        // 49 is one above the last block, but would be a good pair number. That it is refused
        // shows that the validator was changed along with the caption.
        QVERIFY(ui->TalkerStartPair->validator()->validate(block, pos) != QValidator::Acceptable);
        QCOMPARE(ui->TalkerStartPair->text(), QString());
        QVERIFY(!ui->TalkerStartPair->isModified());
    }

    void propertiesReachTheWindow()
    {
        TestStatus window;
        Ui::TestStatus *ui = window.form();
        // Neither call blocks, so both dialogs are open together. The second one is kept for the
        // end of the test, where it holds values older than those applied by the first.
        ui->actionProperties->trigger();
        ui->actionProperties->trigger();
        QList<ConfigDialog *> dialogs = openDialogs();
        QCOMPARE(dialogs.size(), 2); // a new dialog on every use
        ConfigDialog *dialog = dialogs.first();
        QVERIFY(dialog->testAttribute(Qt::WA_DeleteOnClose));
        ConfigPage *page = dialog->page();
        page->fontSizeCombo()->setCurrentText(QStringLiteral("20"));
        page->talkerLayoutCombo()->setCurrentIndex(3);
        page->listenerLayoutCombo()->setCurrentIndex(2);
        page->autoSaveCombo()->setCurrentText(QStringLiteral("Never"));
        QTest::mouseClick(dialog->applyButton(), Qt::LeftButton);
        QCOMPARE(ui->ResultsTable->font().pointSize(), 20);
        QCOMPARE(window.tableFontSize(), 20);
        // "Never" is kept as 0 minutes, the value that means no auto-save in handleNewSettings().
        QCOMPARE(window.job()->autoSaveMinutes(), 0);
        QCOMPARE(ui->TalkerLayoutDropdown->currentText(), QStringLiteral("Loopback"));
        QCOMPARE(ui->ListenerLayoutDropdown->currentText(), QStringLiteral("96/100-Terminations"));
        QVERIFY(!window.job()->autoSaveTimer()); // no job clock yet: no auto-save
        QPointer<ConfigDialog> closed = dialog;
        QTest::mouseClick(dialog->closeButton(), Qt::LeftButton);
        // The dialog deletes itself on closing, but through a posted event. It is sent here so
        // that the QPointer can be checked without an event loop.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(closed.isNull());
        // The other dialog was opened before that Apply, and its person chose nothing:
        // its Apply keeps what is stored, and the job keeps its layouts (before, it put
        // back the values it showed then and reset the job's layouts to Normal).
        QCOMPARE(openDialogs().size(), 1);
        QTest::mouseClick(openDialogs().first()->applyButton(), Qt::LeftButton);
        QCOMPARE(ui->TalkerLayoutDropdown->currentText(), QStringLiteral("Loopback"));
        QCOMPARE(ui->ListenerLayoutDropdown->currentText(), QStringLiteral("96/100-Terminations"));
        QCOMPARE(window.tableFontSize(), 20);
        QCOMPARE(window.job()->autoSaveMinutes(), 0);
    }

    void autoSaveFollowsTheSettingsOnceTheJobRuns()
    {
        TestStatus window;
        // The job clock is what permits auto-save: without it a new period is stored but makes no
        // timer, as propertiesReachTheWindow() checks.
        window.job()->startJobClock();
        store("autoSaveTime", 10);
        // The handler comes with the results file code; until then the timer has
        // nothing to call.
        if (window.metaObject()->indexOfSlot("autoSaveHandler()") < 0)
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression("No such slot"));
        window.handleNewSettings();
        QVERIFY(window.job()->autoSaveTimer());
        QVERIFY(window.job()->autoSaveTimer()->isActive());
        // The setting is in minutes and the timer in milliseconds: 10 x 60000 = 600000. A later
        // change to 15 has to keep the same timer object and set it to 900000, while 0 removes the
        // timer.
        QCOMPARE(window.job()->autoSaveTimer()->interval(), 600000);
        QTimer *timer = window.job()->autoSaveTimer();
        store("autoSaveTime", 15);
        window.handleNewSettings();
        QCOMPARE(window.job()->autoSaveTimer(), timer);
        QCOMPARE(window.job()->autoSaveTimer()->interval(), 900000);
        store("autoSaveTime", 0);
        window.handleNewSettings();
        QVERIFY(!window.job()->autoSaveTimer());

        // A period edited into the store beyond what a timer takes runs at the longest.
        store("autoSaveTime", 40000);
        if (window.metaObject()->indexOfSlot("autoSaveHandler()") < 0)
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression("No such slot"));
        window.handleNewSettings();
        QVERIFY(window.job()->autoSaveTimer());
        QVERIFY(window.job()->autoSaveTimer()->isActive());
        // 40000 minutes would be 2,400,000,000 ms, more than the 2,147,483,647 an int interval can
        // hold. The period is therefore held at the longest one allowed before it is multiplied.
        QCOMPARE(window.job()->autoSaveTimer()->interval(), Settings::maxAutoSaveTime * 60000);
    }

    // Checks both sides of the ownership: the QPointers show that timers and controller are really
    // deleted, and the getters show that window, job and conversation don't keep a pointer to
    // them.
    void resetDeletesTheJobObjects()
    {
        TestStatus window;
        window.job()->startJobClock();
        QPointer<QTimer> elapsed = window.elapsedTimeTimer();
        QPointer<QTimer> autoSave = window.job()->autoSaveTimer();
        QVERIFY(elapsed && autoSave);
        window.conversation()->requestComms(Request::Restart);
        QPointer<VC620Controller> controller = window.conversation()->controller();
        QVERIFY(controller);
        QCOMPARE(controller->objectName(), QStringLiteral("vc620Controller"));
        // The reset comes while a waiting box is up: the box ends without an outcome.
        QTimer::singleShot(0, &window, [&window] { window.resetEntireApplication(); });
        // runWait() doesn't return until the wait ends, so the reset is queued beforehand and runs
        // inside it. The last argument is not what ends the wait here: the result has to be
        // WaitAbandoned, which the reset causes.
        const int end = window.runWait(JobPerson::Wait::GpsFix, QStringLiteral("GPS"),
                                       QStringLiteral("waiting"), 0);
        QCOMPARE(end, int(JobPerson::WaitAbandoned));
        QVERIFY(!window.isWaiting(JobPerson::Wait::GpsFix));
        QVERIFY(!window.job()->jobClockRunning());
        QVERIFY(controller.isNull() && !window.conversation()->controller());
        QCOMPARE(window.conversation()->commsState(), CommsState::NoController);
        QVERIFY(elapsed.isNull() && autoSave.isNull());
        QVERIFY(!window.elapsedTimeTimer() && !window.job()->autoSaveTimer());
    }

    void closeAsksOnlyWithUnsavedChanges()
    {
        TestStatus window;
        window.show();
        ModalAnswerer cancel(ModalAnswerer::press(QMessageBox::Cancel));
        // close() returns true when the window accepted. It also hides the window, which is why it
        // is shown again before the second part.
        QVERIFY(window.close());
        QCOMPARE(cancel.count, 0);

        window.show();
        window.results()->setUnsaved(true);
        // False means that the window refused the close event after Cancel. Window, unsaved mark
        // and job all stay as they were.
        QVERIFY(!window.close());
        QVERIFY(window.isVisible());
        QCOMPARE(cancel.count, 1);
        QCOMPARE(cancel.titles.value(0), QStringLiteral("Exit"));
        QCOMPARE(cancel.texts.value(0),
                 QStringLiteral("The job has unsaved changes.\nSave them before you exit?"));
        // Save is the default here, so Enter keeps the work; in the New Job question, where saving
        // isn't offered, Cancel has that place.
        QCOMPARE(cancel.defaults.value(0), QMessageBox::Save);
        // Exit goes through the same question.
        window.form()->actionExit->trigger();
        QCOMPARE(cancel.count, 2);
        QVERIFY(window.isVisible());
        QVERIFY(window.results()->unsaved());
    }

    // The counterpart to Cancel: Discard lets the window close although the changes are still
    // unsaved, and the question comes once, not again for the close that Exit starts.
    void closeWithDiscardCloses()
    {
        TestStatus window;
        window.show();
        window.results()->setUnsaved(true);
        ModalAnswerer discard(ModalAnswerer::press(QMessageBox::Discard));
        window.form()->actionExit->trigger();
        QCOMPARE(discard.count, 1);
        QVERIFY(!window.isVisible());
    }

    // The File menu answers the keys of every desktop program; Ctrl+S presses Save when
    // Save can be pressed.
    void fileMenuKeys()
    {
        TestStatus window;
        Ui::TestStatus *ui = window.form();
        // The expected keys come from Qt's standard keys for the platform, not from fixed text. A
        // platform without a binding gives an empty sequence, and two empty ones are equal, so the
        // loop below also demands that a key is there. Exit has its key spelled out.
        QCOMPARE(ui->actionOpen_In_App->shortcut(), QKeySequence(QKeySequence::Open));
        QCOMPARE(ui->actionNew_Job->shortcut(), QKeySequence(QKeySequence::New));
        QCOMPARE(ui->actionExport_Report->shortcut(), QKeySequence(QKeySequence::Print));
        QCOMPARE(ui->actionExit->shortcut().toString(), QStringLiteral("Ctrl+Q"));
        for (QAction *a : {ui->actionOpen_In_App, ui->actionNew_Job, ui->actionExport_Report})
            QVERIFY2(!a->shortcut().isEmpty(), qPrintable(a->text()));
        window.show();
        QApplication::setActiveWindow(&window);
        QVERIFY(QTest::qWaitForWindowActive(&window));
        QSignalSpy saves(ui->ListenerSaveButton, &QPushButton::toggled);
        // Grey Save: the key does nothing.
        QVERIFY(!ui->ListenerSaveButton->isEnabled());
        QTest::keySequence(&window, QKeySequence::Save);
        QCOMPARE(saves.count(), 0);
        // With something to save, the key presses it (and the job asks for the fields).
        window.results()->setUnsaved(true);
        ui->ListenerSaveButton->setEnabled(true);
        ModalAnswerer ok(ModalAnswerer::press(QMessageBox::Ok));
        QTest::keySequence(&window, QKeySequence::Save);
        // At least one, not exactly one: the button may spring back when the job finds the fields
        // missing, and that is a second toggle.
        QVERIFY(saves.count() >= 1);
        QCOMPARE(ok.titles, QStringList{QStringLiteral("Required Fields Missing...")});
        // Ctrl+N is New Job (nothing to lose once the unsaved flag is down).
        QApplication::setActiveWindow(&window);
        // The message box took the activation away from the window. Shortcuts work in the active
        // window, so it has to be active again before the next key.
        QVERIFY(QTest::qWaitForWindowActive(&window));
        window.results()->setUnsaved(false);
        // The text is a marker: it is gone after Ctrl+N just when New Job really ran.
        ui->ListenerExchangeEdit->setText(QStringLiteral("old"));
        QTest::keySequence(&window, QKeySequence::New);
        QCOMPARE(ui->ListenerExchangeEdit->text(), QString());
    }

    // The error button and the layout lists are written in the text size of the view
    // strips they sit in, not in a smaller one. (The closed drop-downs keep theirs: the
    // longest layout names fit the window's fixed width only so, as tst_screenshot
    // checks.)
    void dropDownsAndErrorsUseTheFormsTextSize()
    {
        TestStatus window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        Ui::TestStatus *ui = window.form();
        // QFontInfo tells the size of the font really used, in pixels, even where the form gives
        // it in points. Fonts set in different units can so be compared.
        const int formText = QFontInfo(ui->ListenerCableXPerspective->font()).pixelSize();
        QCOMPARE(QFontInfo(ui->ConverseCableXPerspective->font()).pixelSize(), formText);
        for (QWidget *w : {static_cast<QWidget *>(ui->ListenerLayoutDropdown->view()),
                           static_cast<QWidget *>(ui->TalkerLayoutDropdown->view()),
                           static_cast<QWidget *>(ui->ErrorButton)})
            QVERIFY2(QFontInfo(w->font()).pixelSize() == formText,
                     qPrintable(QStringLiteral("%1: %2 px, the form %3 px")
                                    .arg(w->parent() ? w->parent()->objectName() : QString())
                                    .arg(QFontInfo(w->font()).pixelSize())
                                    .arg(formText)));
    }

    void helpActions()
    {
        // Declared before the action is triggered and alive to the end, so the window finds a
        // guide and takes the path that hands it to the desktop.
        GuideBeside guide;
        TestStatus window;
        UrlCatcher catcher;
        QDesktopServices::setUrlHandler(QStringLiteral("file"), &catcher, "open");
        QDesktopServices::setUrlHandler(QStringLiteral("https"), &catcher, "open");
        QDesktopServices::setUrlHandler(QStringLiteral("http"), &catcher, "open");
        window.form()->actionContent->trigger();
        window.form()->actionWebsite->trigger();
        // The handlers belong to the whole program, and a failed QCOMPARE leaves the function at
        // once. They are therefore taken off before the first check.
        QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
        QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
        QDesktopServices::unsetUrlHandler(QStringLiteral("http"));
        QCOMPARE(catcher.urls.size(), 2);
        QCOMPARE(catcher.urls[0],
                 QUrl::fromLocalFile(QCoreApplication::applicationDirPath() + "/VK620.pdf"));
        QCOMPARE(catcher.urls[1], QUrl(QStringLiteral(VK620_WEBSITE_URL)));
        QCOMPARE(shownBoxTexts(&window), QStringList()); // opened: nothing to tell

        ModalAnswerer ok(ModalAnswerer::press(QMessageBox::Ok));
        window.form()->actionAbout_VK620->trigger();
        QCOMPARE(ok.count, 1);
        QCOMPARE(ok.titles.value(0), QStringLiteral("About this program"));
        QCOMPARE(ok.texts.value(0),
                 QStringLiteral("VK620 Tie Cable Verification Application\nBuild: VK620 v1.6.5"));
        QCOMPARE(ok.defaults.value(0), QMessageBox::Ok);
    }

    // The last column tells "tried and refused" from "not tried": a missing guide has to be
    // noticed before the desktop is asked, so it gives 0, the other cases 1.
    void nothingToOpenWithIsTold_data()
    {
        QTest::addColumn<QString>("action");
        QTest::addColumn<bool>("guideThere");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("text"); // %1: the guide's path
        QTest::addColumn<int>("handed");   // addresses handed to the desktop
        QTest::newRow("guide, no PDF viewer")
            << "content" << true << "User guide"
            << "No program to show the user guide (a PDF file) was found on this computer. "
               "The guide is at:\n%1"
            << 1;
        QTest::newRow("guide missing") << "content" << false << "User guide"
                                       << "The user guide was not found. It belongs at:\n%1" << 0;
        QTest::newRow("website, no browser")
            << "website" << false << "Website"
            << "No web browser was found on this computer. The web site's address is:\n" +
                   QStringLiteral(VK620_WEBSITE_URL)
            << 1;
        QTest::newRow("map link, no browser")
            << "map" << false << "Map"
            << "No web browser was found on this computer. The map's address is:\n" +
                   TestStatus::mapAddress(QGeoCoordinate(-33.85, 151.2))
            << 1;
    }
    // A desktop without a viewer or browser: the person is told, with the place to
    // open by hand, in a box that does not block and whose text can be copied.
    void nothingToOpenWithIsTold()
    {
        QFETCH(QString, action);
        QFETCH(bool, guideThere);
        QFETCH(QString, title);
        QFETCH(QString, text);
        QFETCH(int, handed);
        // The guide file exists in just one of the rows. The optional keeps it alive until the
        // test ends, beyond the block that creates it, and then removes it.
        std::optional<GuideBeside> guide;
        if (guideThere)
            guide.emplace();
        TestStatus window;
        window.show();
        // The handler has no slot of that name, so every address is refused, as on a
        // desktop with nothing to open it with.
        UrlCatcher refuser;
        for (const char *scheme : {"file", "https", "http"})
            QDesktopServices::setUrlHandler(QString::fromLatin1(scheme), &refuser, "refuse");
        // Qt warns when it can't find the slot and names it in the message, so counting messages
        // with "refuse" in them counts the addresses that were offered. Other messages are
        // swallowed while this handler is in place.
        QtMessageHandler previous = qInstallMessageHandler(
            [](QtMsgType, const QMessageLogContext &, const QString &message) {
                if (message.contains(QLatin1String("refuse")))
                    ++refusals();
            });
        refusals() = 0;
        if (action == "content") {
            window.form()->actionContent->trigger();
        } else if (action == "website") {
            window.form()->actionWebsite->trigger();
        } else {
            window.job()->setJobPosition(
                QGeoPositionInfo(QGeoCoordinate(-33.85, 151.2), QDateTime::currentDateTime()));
            window.updateGpsDisplay();
            QLabel *label = window.form()->LatText;
            // If the label opened links by itself, Qt would pass the address to the desktop
            // directly and the window couldn't tell the person about a failure. It has to come
            // through linkActivated() instead.
            QVERIFY(!label->openExternalLinks());
            const QRegularExpressionMatch link =
                QRegularExpression(QStringLiteral("href='([^']*)'")).match(label->text());
            QVERIFY(link.hasMatch());
            emit label->linkActivated(link.captured(1)); // what a click on the link does
        }
        const int offered = refusals();
        qInstallMessageHandler(previous);
        for (const char *scheme : {"file", "https", "http"})
            QDesktopServices::unsetUrlHandler(QString::fromLatin1(scheme));

        QCOMPARE(offered, handed);
        const QString guidePath =
            QDir::toNativeSeparators(userGuidePath(QCoreApplication::applicationDirPath()));
        QList<QMessageBox *> boxes;
        for (QMessageBox *box : window.findChildren<QMessageBox *>())
            if (box->isVisible())
                boxes << box;
        QCOMPARE(boxes.size(), 1);
        QCOMPARE(boxes.first()->windowTitle(), title);
        // Just the guide texts have a place for the path. arg() on a text without one would leave
        // it as it is but print a warning.
        QCOMPARE(boxes.first()->text(), text.contains("%1") ? text.arg(guidePath) : text);
        QVERIFY(!boxes.first()->isModal());
        QVERIFY(boxes.first()->textInteractionFlags() & Qt::TextSelectableByMouse);
        QVERIFY(!QApplication::activeModalWidget());
    }

    // The one-sign and one-letter buttons say what they do.
    void choicesExplainThemselves()
    {
        TestStatus window;
        window.show();
        Ui::TestStatus *ui = window.form();
        QCOMPARE(ui->DataInputButton->text(), QStringLiteral("-"));
        QCOMPARE(ui->DataInputButton->toolTip(),
                 QStringLiteral(
                     "Fold the talker, site and listener panels away to give the table more room"));
        // One button folds and unfolds, so its sign and its tip both have to change: "-" offers to
        // fold, "+" offers to show the panels again.
        ui->DataInputButton->click();
        QCOMPARE(ui->DataInputButton->text(), QStringLiteral("+"));
        QCOMPARE(ui->DataInputButton->toolTip(),
                 QStringLiteral("Show the talker, site and listener panels again"));
        // Each cable choice names its side, its cable and what it does; no two say the same.
        const QList<QAbstractButton *> choices = {ui->TalkerCableX,
                                                  ui->TalkerCableC,
                                                  ui->ListenerCableX,
                                                  ui->ListenerCableC,
                                                  ui->TalkerCableXPerspective,
                                                  ui->TalkerCableCPerspective,
                                                  ui->ListenerCableXPerspective,
                                                  ui->ListenerCableCPerspective,
                                                  ui->ConverseCableXPerspective,
                                                  ui->ConverseCableCPerspective};
        QSet<QString> tips;
        for (QAbstractButton *b : choices) {
            // The tip has to name the same cable letter that stands on the button, either at its
            // very end or before a comma. That catches a tip copied from the button of the other
            // cable.
            const QString tip = b->toolTip();
            QVERIFY2(tip.endsWith(QStringLiteral("cable ") + b->text()) ||
                         tip.contains(QStringLiteral("cable ") + b->text() + ","),
                     qPrintable(b->objectName() + ": " + tip));
            // A converse view lists talker pairs, so its tip has to speak of the talker like those
            // of the talker buttons.
            const bool talker = b->objectName().startsWith(QStringLiteral("Talker")) ||
                                b->objectName().startsWith(QStringLiteral("Converse"));
            QVERIFY2(tip.contains(talker ? "talker" : "listener"), qPrintable(tip));
            tips.insert(tip);
        }
        // A set keeps equal texts once, so a smaller size than the list of buttons means that two
        // of them have the same tip.
        QCOMPARE(tips.size(), choices.size());
        QCOMPARE(ui->TalkerCableX->toolTip(),
                 QStringLiteral("The talker's line cards are on cable X"));
        QCOMPARE(ui->ConverseCableCPerspective->toolTip(),
                 QStringLiteral("Show, for each talker pair on cable C, the listener pairs that "
                                "reached it"));
    }

    void perspectiveLoadsTheCheckedList()
    {
        TestStatus window;
        Ui::TestStatus *ui = window.form();
        RecordStore *results = window.store();
        // Two listener cards of 20 pairs from address 1; no card flags yet, so half
        // pairs: 16 columns of which the even indexes are hidden.
        QCOMPARE(results->addBlocks(1, QStringLiteral("X"), 1, {20, 20}, 0, 0, 0), 0);
        results->rebuildAddressIndexes();
        TestsList *list = results->testsFor(1, QStringLiteral("X"));
        QVERIFY(list && list->size() == 2);
        QVERIFY((*list)[0][0] && (*list)[1][19]);
        (*list)[0][0]->status = 5;  // fault, address 1
        (*list)[0][1]->status = 3;  // nothing, address 2
        (*list)[1][19]->status = 2; // address 40
        (*list)[1][0]->status = 7;  // good

        QCOMPARE(window.job()->currentMode(), Mode::Listener);
        window.selectPerspective(ui->ListenerCableXPerspective);
        QVERIFY(ui->ListenerCableXPerspective->isChecked());
        qTestTableModel *model = window.tableModel();
        QCOMPARE(model->columnCount(), 16);
        // 40 pairs in rows of 16 need three rows, the last of them partly filled.
        QCOMPARE(model->rowCount(), 3);
        QVERIFY(ui->ResultsTable->isColumnHidden(0));
        QVERIFY(!ui->ResultsTable->isColumnHidden(1));
        QVERIFY(ui->ResultsTable->showGrid());
        QVERIFY(!ui->ResultsTable->horizontalHeader()->isHidden());
        QVERIFY(window.results()->live());
        QCOMPARE(window.results()->errorCount(), 3);
        QCOMPARE(ui->ErrorButton->text(), QStringLiteral("3 Errors"));
        // Low addresses are at the bottom. Row 0 holds address 40 with status 2, so 1 error; row 1
        // has none; row 2 holds addresses 1 and 2 with statuses 5 and 3, so 2 errors. Status 7
        // isn't counted.
        QCOMPARE(window.results()->rowErrorCounts(), (QVector<int>{1, 0, 2}));

        // Checking the error button shows only rows with errors.
        ui->ErrorButton->setChecked(true);
        // Row 0 has an error and stays; row 1 has none and is hidden. Unchecking has to bring it
        // back.
        QVERIFY(!ui->ResultsTable->isRowHidden(0));
        QVERIFY(ui->ResultsTable->isRowHidden(1));
        ui->ErrorButton->setChecked(false);
        QVERIFY(!ui->ResultsTable->isRowHidden(1));

        // Cards of 10 or 20 pairs give rows of 10 when the flags say so.
        results->cableCardFlagsAll[1][QStringLiteral("X")] = 0x05;
        window.countErrors(true);
        QVERIFY(ui->ErrorButton->isChecked());
        // The new flags don't touch a table already loaded. It has to be loaded again to get from
        // 16 columns to 10, which turns the 40 pairs into four rows.
        window.showPerspective(true);
        QCOMPARE(model->columnCount(), 10);
        QCOMPARE(model->rowCount(), 4);
        QVERIFY(!ui->ResultsTable->isColumnHidden(0));

        // Another perspective with nothing in it: the table empties.
        ui->TalkerCableCPerspective->setChecked(true);
        QVERIFY(!ui->ListenerCableXPerspective->isChecked());
        QCOMPARE(model->rowCount(), 0);
        QVERIFY(!window.results()->live());
        QCOMPARE(ui->ErrorButton->text(), QStringLiteral("No Errors"));
        QVERIFY(!ui->ResultsTable->showGrid());
        QVERIFY(ui->ResultsTable->verticalHeader()->isHidden());

        window.showPerspective(false);
        QCOMPARE(model->rowCount(), 0);
    }

    void converseChosenFromTheWindow_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<int>("talkerLayout");
        QTest::addColumn<int>("step"); // listener pair n hears talker pair step x n
        QTest::addColumn<int>("columns");
        QTest::addColumn<bool>("oddHidden");
        QTest::addColumn<int>("block"); // the cell of talker pair 2
        QTest::addColumn<int>("pair");
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("rows");
        QTest::addColumn<int>("errors");

        // The cell of talker pair 2 is block 0, pair index 1. On a straight cable listener pair 2
        // hears it, so it reads "2". In the next row listener pair n hears talker pair 2 x n, so
        // the same cell reads "1".
        QTest::newRow("listening, rows of 10")
            << 1 << 0 << 1 << 10 << false << 0 << 1 << "2" << 1 << 0;
        // NBN with only even talker pairs heard: 16 columns, the odd pairs hidden;
        // the even pairs 22..32 of the second row are not heard.
        QTest::newRow("listening, NBN even pairs")
            << 1 << 2 << 2 << 16 << true << 0 << 1 << "1" << 2 << 6;
        // While talking, choosing the view neither settles nor projects.
        QTest::newRow("talking") << 0 << 0 << 1 << 0 << false << 0 << 0 << "" << 0 << 0;
    }

    void converseChosenFromTheWindow()
    {
        QFETCH(int, mode);
        QFETCH(int, talkerLayout);
        QFETCH(int, step);
        QFETCH(int, columns);
        QFETCH(bool, oddHidden);
        TestStatus window;
        Ui::TestStatus *ui = window.form();
        RecordStore *results = window.store();
        QVERIFY(window.selectTalkerLayout(talkerLayout) >= 0);
        placeHeardCard(results, PERSPECTIVE_LISTENER, QStringLiteral("X"), 1, 10, step,
                       talkerLayout);
        // A reference into the store, taken before the view is chosen. The settling has to change
        // this very record in place, as the checks after the choice read it through the reference.
        const TestRecord &listened = *(*results->testsFor(1, QStringLiteral("X")))[0][0];
        QCOMPARE(listened.status, STATUS_GOOD);
        window.job()->setCurrentMode(Mode(mode));

        ui->ConverseCableXPerspective->setChecked(true);
        qTestTableModel *model = window.tableModel();
        QVERIFY(!window.results()->live());
        QCOMPARE(model->columnCount(), columns);
        // The listener results must stay unsettled while talking: no projection is made, the
        // converse lists stay empty and the table has nothing to show.
        if (mode == 0) {
            QCOMPARE(listened.status, STATUS_GOOD);
            QVERIFY(results->tests[PERSPECTIVE_CONVERSE].empty());
            QCOMPARE(model->rowCount(), 0);
            return;
        }
        // Settled, and projected before the table loaded.
        QCOMPARE(listened.status, STATUS_GOOD_SETTLED);
        QVERIFY(!results->pendingSettle[PERSPECTIVE_LISTENER]);
        QVERIFY(model->hasSource(results->testsFor(PERSPECTIVE_CONVERSE, QStringLiteral("X"))));
        // Column 0 holds pair 1, so hiding the odd pairs means hiding the columns with an even
        // index.
        for (int column = 0; column < columns; ++column)
            QCOMPARE(ui->ResultsTable->isColumnHidden(column), oddHidden && column % 2 == 0);
        QFETCH(int, block);
        QFETCH(int, pair);
        QTEST(model->data(model->indexOf(block, pair)).toString(), "text");
        QTEST(model->rowCount(), "rows");
        QTEST(window.results()->errorCount(), "errors"); // talker pairs that no listener pair hears
    }

    // A table is live when it shows the side that the job is running and the cable chosen for that
    // side. The other side's cable makes no difference, and a converse view isn't live even while
    // listening on its cable.
    void liveTableRule_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("listenerCable");
        QTest::addColumn<QString>("talkerCable");
        QTest::addColumn<bool>("live");

        QTest::newRow("listening on X, listener X") << 1 << "ListenerCableXPerspective"
                                                    << "X"
                                                    << "X" << true;
        QTest::newRow("listening on X, listener C") << 1 << "ListenerCableCPerspective"
                                                    << "X"
                                                    << "X" << false;
        QTest::newRow("listening on C, listener C") << 1 << "ListenerCableCPerspective"
                                                    << "C"
                                                    << "X" << true;
        QTest::newRow("listening, talker X") << 1 << "TalkerCableXPerspective"
                                             << "X"
                                             << "X" << false;
        QTest::newRow("listening, converse X") << 1 << "ConverseCableXPerspective"
                                               << "X"
                                               << "X" << false;
        QTest::newRow("talking on X, talker X") << 0 << "TalkerCableXPerspective"
                                                << "X"
                                                << "X" << true;
        QTest::newRow("talking on C, talker X") << 0 << "TalkerCableXPerspective"
                                                << "X"
                                                << "C" << false;
        QTest::newRow("talking on C, talker C") << 0 << "TalkerCableCPerspective"
                                                << "X"
                                                << "C" << true;
        QTest::newRow("talking, listener X") << 0 << "ListenerCableXPerspective"
                                             << "X"
                                             << "X" << false;
    }

    void liveTableRule()
    {
        QFETCH(int, mode);
        QFETCH(QString, button);
        TestStatus window;
        RecordStore *results = window.store();
        // Both sides get results on both cables, and the converse lists are built as well. A table
        // that isn't live is then so because of the rule and not because it is empty.
        for (int p : {PERSPECTIVE_TALKER, PERSPECTIVE_LISTENER})
            for (const QString &cable : {QStringLiteral("X"), QStringLiteral("C")})
                placeHeardCard(results, p, cable, 1, 10);
        results->rebuildConverse(0, 0);
        window.job()->setCurrentMode(Mode(mode));
        QFETCH(QString, listenerCable);
        QFETCH(QString, talkerCable);
        window.results()->setCable(Mode::Listener, listenerCable);
        window.results()->setCable(Mode::Talker, talkerCable);
        auto *radio = window.findChild<QRadioButton *>(button);
        QVERIFY(radio);
        radio->setChecked(true);
        QVERIFY(window.tableModel()->rowCount() > 0); // a list is shown in every case
        QTEST(window.results()->live(), "live");
    }

    void unchangedSettingsReloadTheTable()
    {
        TestStatus window;
        Ui::TestStatus *ui = window.form();
        RecordStore *results = window.store();
        placeHeardCard(results, PERSPECTIVE_LISTENER, QStringLiteral("X"), 1, 20);
        // Flags of 0 undo what placeHeardCard() entered and give the half-pair table with 16
        // columns. Setting 0x05 later makes a difference that shows in the column count.
        results->cableCardFlagsAll[1][QStringLiteral("X")] = 0; // half pairs: 16 columns
        window.job()->setCurrentMode(Mode(1));
        ui->ListenerCableXPerspective->setChecked(true);
        QCOMPARE(window.tableModel()->columnCount(), 16);
        QCOMPARE(window.results()->errorCount(), 0);

        // Changed behind the table's back; applying unchanged settings shows it.
        results->cableCardFlagsAll[1][QStringLiteral("X")] = 0x05;
        (*results->testsFor(1, QStringLiteral("X")))[0][13]->status = STATUS_FAULT;
        // Watches for a full reset of the model: with settings equal to those in use, a window
        // that compared them first could skip the reload and leave the old table standing.
        QSignalSpy reloaded(window.tableModel(), &QAbstractItemModel::modelReset);
        window.handleNewSettings();
        QVERIFY(reloaded.count() > 0);
        QCOMPARE(window.tableModel()->columnCount(), 10);
        QVERIFY(!ui->ResultsTable->isColumnHidden(0));
        QCOMPARE(window.results()->errorCount(), 1);
        QCOMPARE(ui->ErrorButton->text(), QStringLiteral("1 Errors"));
    }

    // A fault text is drawn whole in its cell at every table font offered, the largest
    // included, at the window's first size.
    void faultTextFitsItsCell_data()
    {
        QTest::addColumn<int>("size");
        for (int size : {8, 15, 20})
            QTest::addRow("%d pt", size) << size;
    }
    void faultTextFitsItsCell()
    {
        // Stored before the window is built, so the table starts with this font, and the check on
        // the view's font proves that it was taken up.
        QFETCH(int, size);
        store("fontSize", size);
        TestStatus window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        Ui::TestStatus *ui = window.form();
        placeHeardCard(window.store(), PERSPECTIVE_LISTENER, QStringLiteral("X"), 1, 20);
        (*window.store()->testsFor(1, QStringLiteral("X")))[0][15]->text =
            QStringLiteral("CA16/CB16");
        window.job()->setCurrentMode(Mode(1));
        ui->ListenerCableXPerspective->setChecked(true);
        QTableView *view = ui->ResultsTable;
        QCOMPARE(view->font().pointSize(), size);
        const QModelIndex index = window.tableModel()->indexOf(0, 15);
        // Prepared as the view would do it before painting: the cell's own rectangle and the table
        // font. The delegate may then make the font smaller, and the test measures that result
        // instead of looking at pixels.
        QStyleOptionViewItem option;
        option.initFrom(view->viewport());
        option.widget = view;
        option.font = view->font();
        option.rect = view->visualRect(index);
        QVERIFY(option.rect.width() > 0);
        // initStyleOption() is protected in the delegate. The using declaration makes it callable
        // in this local type without changing what it does.
        struct Probe : FittingCellDelegate
        {
            using FittingCellDelegate::FittingCellDelegate;
            using FittingCellDelegate::initStyleOption;
        } probe;
        probe.initStyleOption(&option, index);
        QCOMPARE(option.text, QStringLiteral("CA16/CB16"));
        // Qt's styles leave this margin on both sides of an item's text, so the room for the text
        // is the cell width less twice the margin.
        const int margin = view->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, view) + 1;
        const qreal needed = QFontMetricsF(option.font).horizontalAdvance(option.text);
        QVERIFY2(needed <= option.rect.width() - 2 * margin,
                 qPrintable(QStringLiteral("%1 px at %2 pt in %3 px")
                                .arg(needed)
                                .arg(option.font.pointSizeF())
                                .arg(option.rect.width())));
    }

    // Input beyond a field's limit is refused as before, and the person is told at once.
    void refusedInputIsTold_data()
    {
        // The rows give the field, the layout, the input and how it arrives, then what the field
        // keeps and what the status bar says. "Ready" as the last value means that nothing was
        // refused.
        QTest::addColumn<QString>("field");
        QTest::addColumn<int>("talkerLayout");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("pasted");
        QTest::addColumn<QString>("kept");
        QTest::addColumn<QString>("told");
        const QString exchange = QStringLiteral("Listener Exchange takes at most 16 characters.");
        const QString pair = QStringLiteral("Start Pair takes a number from 1 to 9999.");
        const QString north = QStringLiteral("Central Exchange North");
        const QString central = QStringLiteral("Central Exchange");
        QTest::newRow("exchange typed")
            << "ListenerExchangeEdit" << 0 << north << false << central << exchange;
        QTest::newRow("exchange pasted")
            << "ListenerExchangeEdit" << 0 << north << true << central << exchange;
        QTest::newRow("exchange that fits")
            << "ListenerExchangeEdit" << 0 << central << false << central << "Ready";
        QTest::newRow("site pasted")
            << "ListenerSiteEdit" << 0 << "Frame 12, Row 3 Shelf 4" << true << "Frame 12, Row 3 "
            << "Listener Site takes at most 16 characters.";
        QTest::newRow("listener start pair 99999")
            << "ListenerStartPair" << 0 << "99999" << false << "9999" << pair;
        QTest::newRow("listener start pair with a letter")
            << "ListenerStartPair" << 0 << "1a" << false << "1" << pair;
        QTest::newRow("talker start pair 99999")
            << "TalkerStartPair" << 0 << "99999" << false << "9999" << pair;
        QTest::newRow("talker splitter start pair")
            << "TalkerStartPair" << 2 << "LT9" << false << "LT"
            << "Start Pair takes a number from 1 to 9999, or LT1 to LT8.";
        // "49" can be typed although blocks end at 48, because the validator sees it as
        // unfinished. The third digit can't lead to a valid number any more, so it is refused and
        // the person is told.
        QTest::newRow("talker start block 499")
            << "TalkerStartPair" << 4 << "499" << false << "49"
            << "Start Block takes a number from 1 to 48.";
    }
    void refusedInputIsTold()
    {
        QFETCH(QString, field);
        QFETCH(int, talkerLayout);
        QFETCH(QString, typed);
        QFETCH(bool, pasted);
        TestStatus window;
        window.show();
        QApplication::setActiveWindow(&window);
        QVERIFY(QTest::qWaitForWindowActive(&window));
        window.selectTalkerLayout(talkerLayout);
        // Put in after the layout is chosen, so that a message from that choice can't pass for the
        // one the input should cause.
        window.statusBar()->showMessage(QStringLiteral("Ready"));
        auto *edit = window.findChild<QLineEdit *>(field);
        QVERIFY(edit);
        // The start pair fields are disabled until a side is in use, and a disabled field takes
        // neither focus nor keys.
        edit->setEnabled(true);
        edit->setFocus();
        if (pasted) {
            QApplication::clipboard()->setText(typed);
            // A paste arrives as one piece and typing arrives key by key, so the limit is met in
            // two different ways. Both have to keep the same beginning and give the same message.
            edit->paste();
        } else {
            QTest::keyClicks(edit, typed);
        }
        QTEST(edit->text(), "kept");
        QTEST(window.statusBar()->currentMessage(), "told");
    }

    // Tests the field alone in a plain host window. Code connected to editingStarted() sees the
    // field before Qt's own focus handling has touched it, and this order is what the test holds
    // fast.
    void startFieldAnnouncesEditingBeforeFocus()
    {
        QWidget host;
        auto *field = new SpecialQLineEdit(&host);
        auto *other = new QLineEdit(&host);
        other->move(0, 40);
        host.show();
        QApplication::setActiveWindow(&host);
        QVERIFY(QTest::qWaitForWindowActive(&host));
        other->setFocus();
        field->setText(QStringLiteral("12"));
        // The line edit's own focus handling selects the text on a tab entry; the
        // signal comes before it.
        QList<bool> selectedAtSignal;
        // Notes the state at the moment of the signal. Looking after the key click would be too
        // late, since the text is selected by then, as the check on hasSelectedText() shows.
        connect(field, &SpecialQLineEdit::editingStarted,
                [&] { selectedAtSignal << field->hasSelectedText(); });
        QTest::keyClick(other, Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), field);
        QVERIFY(field->hasSelectedText());
        QCOMPARE(selectedAtSignal, (QList<bool>{false}));
        // A mouse entry announces itself too, once.
        other->setFocus();
        QTest::mouseClick(field, Qt::LeftButton);
        QCOMPARE(QApplication::focusWidget(), field);
        // One entry from the Tab key and one from the mouse. A field that announced both the press
        // and the focus it brings would give three.
        QCOMPARE(selectedAtSignal.size(), 2);
    }

    // Last: it runs the application's own event loop.
    void closingTheWindowEndsTheProgramWithPropertiesOpen()
    {
        QPointer<ConfigDialog> dialog;
        {
            TestStatus window;
            window.form()->actionProperties->trigger();
            dialog = openDialogs().value(0);
            QVERIFY(dialog);
        }
        // The window is gone at the closing brace above, without any event loop having run, so the
        // dialog has to be destroyed along with it and not later.
        QVERIFY(dialog.isNull()); // gone with the window

        {
            TestStatus window;
            window.show();
            window.form()->actionProperties->trigger();
            QCOMPARE(openDialogs().size(), 1);
            dialog = openDialogs().first();
            // Queued now, it runs once exec() has started. Closing before that would send the
            // signal to quit while no loop is there to end.
            QTimer::singleShot(0, &window, &QWidget::close);
            QTimer guard;
            guard.setSingleShot(true);
            // If an open Properties dialog kept the program alive, exec() would not return. The
            // guard then ends it after three seconds with code 1, so the test fails instead of
            // hanging.
            QObject::connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(1); });
            guard.start(3000);
            QCOMPARE(QApplication::exec(), 0);
            QVERIFY(!window.isVisible());
        }
        QVERIFY(dialog.isNull());
    }
};

// Supplies main() with a QApplication, which the widgets need. The moc output is included below it
// because classes with Q_OBJECT are defined in this source file and not in a header.
QTEST_MAIN(TstTestStatus)
#include "tst_teststatus.moc"
