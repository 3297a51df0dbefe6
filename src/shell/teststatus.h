#pragma once

#include <QGeoPositionInfo>
#include <QHash>
#include <QList>
#include <QMainWindow>
#include <QPointer>
#include <QString>
#include <QVector>

class QAbstractButton;
class QCloseEvent;
class QElapsedTimer;
class QMessageBox;
class QTimer;
class RecordStore;
class Settings;
class VC620Controller;
class qTestTableModel;

namespace Ui {
class TestStatus;
}

// The one main window. It owns the form, the settings, the record store and the
// table model, and at most one controller; this file holds the construction, the
// reset, the menu actions and the results view. The job workflow adds its members
// in job/.
class TestStatus : public QMainWindow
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
    void countErrors(bool checkButton);
    void setErrorCount(int n);
    // The perspective (0 talker, 1 listener, 2 converse) and cable of the checked
    // radio button; listener "X" when none is checked.
    void checkedPerspective(int &perspective, QString &cable) const;

    // Layout ids of the current drop-down items.
    int currentListenerLayout() const;
    int currentTalkerLayout() const;

    Ui::TestStatus *form() const { return ui; }
    Settings *settingsObject() const { return settings; }
    RecordStore *store() const { return recordStore; }
    qTestTableModel *tableModel() const { return model; }

    // Texts the form and the job workflow share.
    static const QString normalStartFieldStyle;
    static const QString acceptedStartFieldStyle;
    static const QString activeSideStyle;

signals:
    void lineCardsChanged(bool stable);

protected:
    void closeEvent(QCloseEvent *event) override;

private slots:
    void on_TalkerCableXPerspective_toggled(bool checked);
    void on_TalkerCableCPerspective_toggled(bool checked);
    void on_ListenerCableXPerspective_toggled(bool checked);
    void on_ListenerCableCPerspective_toggled(bool checked);
    void on_ConverseCableXPerspective_toggled(bool checked);
    void on_ConverseCableCPerspective_toggled(bool checked);
    void on_ErrorButton_toggled(bool checked);

    void on_actionExit_triggered();
    void on_actionNew_Job_triggered();
    void on_actionProperties_triggered();
    void on_actionWebsite_triggered();
    void on_actionAbout_VK620_triggered();
    void on_actionContent_triggered();

public slots:
    void handleNewSettings();

public:
    // Job and result state, shared with the job workflow.
    const QString organisationName = QStringLiteral("Brimwell");
    const QString applicationName = QStringLiteral("VK620");
    const int frameInterval = 72417;      // microseconds
    const int gpsDistanceThreshold = 200; // metres
    int tableFontSize = 15;
    int autoSaveTime = 5; // minutes, 0 = never

    bool unsavedChanges = false;
    bool talkerRunning = false;
    int currentMode = 1; // 0 talker, 1 listener
    int jobState = 0;
    int commsState = 0;
    QString talkerCable = QStringLiteral("X");
    QString listenerCable = QStringLiteral("X");
    QHash<QString, int> listenerStartPairs;
    QHash<QString, int> talkerStartPairs;

    int expectedCardCount = 0;
    int reportedCardCount = 0;
    QVector<int> cardSizes;
    int cardFlagsAll = 0;
    int cardFlagsMissing = 0;
    int acceptedCardSetMode = 2; // 0 talker, 1 listener, 2 none
    QList<quint32> oldFirmwareCards;
    int offeredFirmwareCount = 0;
    QList<quint32> newFirmwareCards;
    int listenerSerial = -1;
    int talkerSerial = -1;
    int controllerRole = 2; // 0 talker, 1 listener, 2 none
    bool cardsRejected = false;

    // Results table state.
    QVector<int> rowErrorCounts;
    int errorCount = 0;
    bool liveTable = false;

    QGeoPositionInfo jobPosition;

    VC620Controller *controller = nullptr;
    QElapsedTimer *jobClock = nullptr;
    QTimer *elapsedTimeTimer = nullptr;
    QTimer *gpsWaitTimer = nullptr;
    QPointer<QMessageBox> gpsBox;
    QTimer *autoSaveTimer = nullptr;
    QPointer<QMessageBox> waitingForControllerBox;

private:
    void deleteController();
    // Connects lineCardsChanged to the job workflow's onLineCardsChanged, once.
    void bindLineCardsChanged();
    void loadLayoutsFromSettings();
    bool confirm(const QString &title, const QString &text);

    Ui::TestStatus *ui = nullptr;
    Settings *settings = nullptr;
    RecordStore *recordStore = nullptr;
    qTestTableModel *model = nullptr;
};
