#pragma once

#include "exportcsv.h"
#include "jobperson.h"
#include "resultsheader.h"

#include <QHash>
#include <QList>
#include <QMainWindow>
#include <QModelIndexList>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QVector>

class QAbstractButton;
class QCloseEvent;
class QGeoCoordinate;
class QLabel;
class QPushButton;
class QMessageBox;
class QTimer;
class ControllerConversation;
class RecentFiles;
class ExportCSV;
class JobResults;
class JobSession;
struct JobReport;
class RecordStore;
class RepairPanel;
struct RepairList;
struct ResultsComparison;
class QTabWidget;
class Settings;
class qTestTableModel;

namespace Ui {
class TestStatus;
}

// The one main window. It owns the form, the settings, the record store and the
// table model, the controller conversation and the job session (job/); this file
// holds the construction, the reset, the menu actions and the results view. The job
// reaches the person through the JobPerson side of this window.
class TestStatus : public QMainWindow, public JobPerson
{
    Q_OBJECT

public:
    explicit TestStatus(QWidget *parent = nullptr);
    ~TestStatus() override;

    void resetJob(bool first);
    void resetEntireApplication();
    void resetForm();
    int selectListenerLayout(int layoutId);
    int selectTalkerLayout(int layoutId);
    void updateTalkerStartField();

    // The two panels back to idle, and the run buttons for the current state.
    void idleTalkerSide();
    void idleListenerSide();
    void updateRunButtons(QAbstractButton *toggled);

    // Results table: perspective choice and error filter.
    void showPerspective(bool load);
    void selectPerspective(QAbstractButton *button);
    // Counts the errors of the table shown afresh; checkButton shows only faulty rows.
    void countErrors(bool checkButton);
    // The error button's text and the rows the error filter hides, from the job's counts.
    void showErrorCount();
    // The perspective (0 talker, 1 listener, 2 converse) and cable of the checked
    // radio button; listener "X" when none is checked.
    void checkedPerspective(int &perspective, QString &cable) const;

    // Layout ids of the current drop-down items.
    int currentListenerLayout() const;
    int currentTalkerLayout() const;

    Ui::TestStatus *form() const { return ui; }
    JobSession *job() const { return session; }
    ControllerConversation *conversation() const { return comms; }
    Settings *settingsObject() const { return settings; }
    RecordStore *store() const { return recordStore; }
    qTestTableModel *tableModel() const { return model; }

    // Texts the form and the job workflow share.
    static const QString normalStartFieldStyle;
    static const QString acceptedStartFieldStyle;
    static const QString activeSideStyle;

    // JobPerson: message boxes, the status bar, the busy cursor, the waiting boxes
    // and the form facts the job reads.
    Button ask(Kind kind, const QString &title, const QString &text, int buttons,
               Button defaultButton) override;
    void showStatus(const QString &text, int timeoutMs) override;
    void withdrawStatus(const QString &text) override;
    void setBusy(bool busy) override;
    int runWait(Wait wait, const QString &title, const QString &text, int timeLimitMs) override;
    void updateWaitText(Wait wait, const QString &text) override;
    bool isWaiting(Wait wait) const override;
    void endWait(Wait wait, int code) override;
    bool stopButtonChecked(int mode) const override;
    int talkerLayout() const override { return currentTalkerLayout(); }
    int listenerLayout() const override { return currentListenerLayout(); }
    bool saveResults() override;
    void showUpdateProgress(VN620Updater &updater, const QString &label) override;

    // Results files. The header values of the job as it stands; the save with its
    // dialog and outcome box (true when written); the load of a saved file as a new
    // job, the one at path or else one asked for (true when loaded); the restore of a
    // file's header values.
    ResultsHeader collectHeaderValues() const;
    bool exportTests();
    bool importTests(const QString &path = QString());
    void applyHeaderValues(const ResultsHeader &values);
    // A results file named from outside the file dialog (the command line, a drop,
    // Open Recent), taken as Open In App takes the file chosen: the question when
    // there is unsaved work, the key and seal checks, the same boxes. True when loaded.
    bool openResultsFile(const QString &path);
    // Replaces the job by the values and tests of a file that verified.
    void loadResults(const ResultsHeader &values, CableTests &tests);
    RecentFiles *recentFiles() const { return recent; }
    // The results file the job was last saved to or loaded from; empty for none.
    QString resultsFile() const { return m_resultsFile; }
    // The report of a results file names it (the command line's report has no window
    // file of its own).
    void setResultsFile(const QString &path);
    // Gives csv the organisation key of the store. False when that key cannot be read
    // as written: the reason is shown (in a box, or in the status bar when quiet) and
    // csv must then seal and check nothing.
    bool keyResultsFile(ExportCSV &csv, bool quiet = false);

    // The report of the job as the window shows it, and its export to a PDF file.
    JobReport jobReport() const;
    bool exportReport(const QString &path);
    // The repair list of the job at the end the view stands for (the listener's, the
    // talker's in the listener projection), and the panel that shows it.
    RepairList repairList() const;
    RepairPanel *repairPanel() const { return m_repairPanel; }
    void refreshRepairs();
    // File > Compare with...: the file at path (asked for when empty) before, the
    // results shown after; shows the outcome and returns it.
    ResultsComparison compareWith(const QString &path = QString());
    // Tells the person, in the status bar, when the controller driver is missing.
    void showDriverNotice();
    // The status bar's notice of a failed auto-save; an empty text takes it away.
    void showAutoSaveFailure(const QString &text);
    bool startPairFieldReady(int mode) const override;
    void clearStartPairField(int mode) override;
    void chooseTalkerLayout(int layoutId) override { selectTalkerLayout(layoutId); }
    bool pressRunButton(int mode, bool start) override;

protected:
    void closeEvent(QCloseEvent *event) override;
    // Says in the status bar why a side's Start is grey when the person reaches for it.
    bool eventFilter(QObject *watched, QEvent *event) override;

private slots:
    void on_TalkerCableXPerspective_toggled(bool checked);
    void on_TalkerCableCPerspective_toggled(bool checked);
    void on_ListenerCableXPerspective_toggled(bool checked);
    void on_ListenerCableCPerspective_toggled(bool checked);
    void on_ConverseCableXPerspective_toggled(bool checked);
    void on_ConverseCableCPerspective_toggled(bool checked);
    void on_ErrorButton_toggled(bool checked);
    void on_Talker_toggled(bool checked);
    void on_Listener_toggled(bool checked);
    void on_TalkerCableX_toggled(bool checked);
    void on_TalkerCableC_toggled(bool checked);
    void on_ListenerCableX_toggled(bool checked);
    void on_ListenerCableC_toggled(bool checked);
    void on_TalkerStartPair_editingStarted();
    void on_ListenerStartPair_editingStarted();
    void on_TalkerStartPair_editingFinished();
    void on_ListenerStartPair_editingFinished();
    void on_TalkerStartPair_textEdited(const QString &text);
    void on_ListenerStartPair_textEdited(const QString &text);
    void on_TalkerLayoutDropdown_currentTextChanged(const QString &text);
    void on_ListenerLayoutDropdown_currentTextChanged(const QString &text);
    void on_TalkerStartButton_toggled(bool checked);
    void on_TalkerStopButton_toggled(bool checked);
    void on_ListenerStartButton_toggled(bool checked);
    void on_ListenerPauseButton_toggled(bool checked);
    void on_ListenerSaveButton_toggled(bool checked);
    void on_ListenerExchangeEdit_editingFinished();
    void on_ListenerSiteEdit_editingFinished();
    void on_DataInputButton_toggled(bool checked);

    void on_actionExit_triggered();
    void on_actionNew_Job_triggered();
    void on_actionProperties_triggered();
    void on_actionWebsite_triggered();
    void on_actionAbout_VK620_triggered();
    void on_actionContent_triggered();
    void on_actionOpen_triggered();
    void on_actionOpen_In_App_triggered();
    void on_actionExport_Report_triggered();
    // The results table's menu: the listener's results of the block under the cell, or
    // of the whole cable shown, discarded after asking.
    void discardBlockResults();
    void discardCableResults();

public slots:
    void handleNewSettings();
    // What the job session asks of the form.
    void applyModeToForm(int mode, bool active, bool focusSide);
    void idleBothSides();
    void showJobClockStarted();
    void updateElapsedTimeWidget();
    void updateGpsDisplay();
    // The map service's address for a place, as the location labels and the report link it.
    static QString mapAddress(const QGeoCoordinate &place);
    // Writes the results under their default name, without asking.
    void autoSaveHandler();
    void scrollToBlock(int perspective, const QString &cable, int block);
    // The cells the job recorded into, repainted.
    void repaintCells(const QModelIndexList &cells);

public:
    // The table's font size from the settings.
    int tableFontSize() const { return m_tableFontSize; }
    // The job's cable and start pairs, unsaved flag, error counts and live flag.
    JobResults *results() const;
    // Ticks the elapsed time display while a job clock runs.
    QTimer *elapsedTimeTimer() const { return m_elapsedTimeTimer; }

private:
    // A new job session, wired to the form.
    void newSession();
    // The repair panel as a tab beside the map, File > Compare with..., and the
    // panel following each session's recorded replies.
    void installRepairPanel();
    void followRepairResults();
    void fillRepairSection(JobReport &report) const;
    QTabWidget *m_resultTabs = nullptr;
    RepairPanel *m_repairPanel = nullptr;
    QTimer *m_repairTimer = nullptr;
    // The cable choice of a side; cableC tells which of its two buttons was toggled.
    void talkerCableToggled(bool cableC, bool checked);
    void listenerCableToggled(bool cableC, bool checked);
    // The start pair the talker field gives under the current layout, -1 for none.
    int talkerStartPairValue() const;
    QPointer<QMessageBox> &waitBox(Wait wait);
    const QPointer<QMessageBox> &waitBox(Wait wait) const;
    void loadLayoutsFromSettings();
    // Shows in the status bar why the side's Start button is grey, if it is.
    void explainStart(bool talker);
    bool confirm(const QString &title, const QString &text);
    // A warning box that does not block the window.
    void warnWithoutWaiting(const QString &title, const QString &text);
    // Hands url to the desktop; when nothing takes it, says so with where it is, in a
    // box whose text can be copied.
    void openOrTell(const QUrl &url, const QString &title, const QString &failure);
    // The folder the file dialogs start in: the save folder, or home when it is missing.
    QString dialogFolder() const;
    // Tooltips for the one-letter cable choices and the fold button; the text fields
    // tell in the status bar what they refuse.
    void explainChoices();
    // The header's place labels in two rows beside the title.
    void arrangeHeader();
    // A location label's map link.
    void openMapLink(const QString &address);
    // "<file> - VK620" with the unsaved mark, or the version alone without a file.
    void showTitle();
    // The offer to discard the results a shifted start pair filled, beside its hint.
    void showShiftOffer(const QString &hint);
    // Keyboard shortcuts, text sizes and the table's menu that the form does not carry.
    void finishForm();
    // The Save dialog's answer: a path, or empty when the person cancelled.
    QString askSavePath();

    Ui::TestStatus *ui = nullptr;
    Settings *settings = nullptr;
    RecordStore *recordStore = nullptr;
    qTestTableModel *model = nullptr;
    ControllerConversation *comms = nullptr;
    JobSession *session = nullptr;
    // The waiting boxes: a controller, a GPS fix.
    QPointer<QMessageBox> waitBoxes[2];
    QPointer<QLabel> autoSaveNotice;
    RecentFiles *recent = nullptr;
    int m_tableFontSize = 15;
    // The default layouts last taken from the settings (talker, listener): Apply
    // changes the job's layout only for a default that differs from these.
    int m_defaultLayouts[2] = {0, 0};
    // Typed into the side's start pair field and not yet entered (talker, listener).
    bool m_startEditPending[2] = {false, false};
    QTimer *m_elapsedTimeTimer = nullptr;
    // Why each side's Start is grey, as last told in the status bar (talker, listener).
    QString m_startExplained[2];
    // The talker Start is shown pressed for a held talker, not by the rules.
    bool m_heldTalkerShown = false;
    QString m_resultsFile;
    // Where the Save under way writes, chosen before the job settles anything.
    QString m_savePath;
    // "DateTime Test Done" of the results file loaded.
    QString m_loadedTestDone;
    QPointer<QPushButton> shiftOffer;
};
