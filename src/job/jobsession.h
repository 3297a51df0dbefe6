#pragma once

#include "conversationclient.h"
#include "firmwareoffer.h"
#include "jobtransitions.h"
#include "jobtypes.h"

#include <QElapsedTimer>
#include <QGeoPositionInfo>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QVector>

#include <functional>
#include <optional>

class ControllerConversation;
class JobPerson;
class JobResults;
class QTimer;
class RecordStore;
class qTestTableModel;

// A line card set as the job accepted it: for whom, the cards' pair counts and what
// their flags say.
struct CardSet
{
    Mode mode = Mode::None;
    QVector<int> sizes;
    int flagsAll = 0;
    int flagsMissing = 0;

    bool operator==(const CardSet &o) const
    {
        return mode == o.mode && sizes == o.sizes && flagsAll == o.flagsAll &&
               flagsMissing == o.flagsMissing;
    }
    bool operator!=(const CardSet &o) const { return !(*this == o); }
};

// One job: its state, the side in use, the accepted line card set, the firmware
// lists and where it was tested. processJobEvent moves it through the transition
// table (jobtransitions.h) and runs the row's actions in their fixed order; an action
// may raise a further event, which runs to completion inside it, after which the
// outer row carries on with its remaining actions. A New Job replaces the session.
//
// The session is the job's one place for the person's actions that are job rules (the
// cable and start pair entered, a layout or perspective chosen, Save): the window
// forwards them here and shows what the session tells it. It serves the controller
// conversation as its client and records the replies of a run (JobResults).
class JobSession : public QObject, public ConversationClient
{
    Q_OBJECT

public:
    JobSession(ControllerConversation *conversation, JobPerson *person, RecordStore *store,
               qTestTableModel *model = nullptr, QObject *parent = nullptr);
    ~JobSession() override;

    // Lets go of the conversation: a replaced session hears nothing more from it.
    void detach();

    void processJobEvent(int event);
    void processJobEvent(JobEvent event) { processJobEvent(toInt(event)); }

    JobState state() const override { return m_state; }
    Mode currentMode() const override { return m_mode; }
    // The job is now on this side (a loaded file is the listener's).
    void setCurrentMode(Mode mode) { m_mode = mode; }

    JobResults *results() const { return m_results; }

    // The person's actions that the job decides on.
    // A cable chosen for the side, with the start pair its field gives; moving the
    // listener from one cable to the other settles and purges the results first.
    void chooseCable(Mode side, const QString &cable, int startPair, bool moving = false);
    // Asks the person before the listener moves to a cable without results from one
    // with results; false when the person declines.
    bool confirmListenerCableMove(const QString &cable);
    // A start pair entered for the side's cable.
    void enterStartPair(Mode side, int startPair);
    // A layout of the side chosen: the results are judged again under both layouts.
    void changeLayout(Mode side);
    // A perspective chosen for the table: the listener's results are settled first.
    void choosePerspective();
    // Save pressed, with the header fields as they are.
    void save(const QString &exchange, const QString &site);
    // The header (exchange, site) was edited.
    void headerEdited();
    // Discards, once the person agrees, the listener's results of every block holding
    // a pair of firstPair..lastPair on cable: a block listened to with a mistyped start
    // pair would otherwise stay in the job as faults. True when something was discarded.
    bool discardListenerResults(const QString &cable, int firstPair, int lastPair);
    // The same for the pairs the start pair hint named.
    bool discardShiftedResults();
    // The hint of a shifted start pair, while it holds; empty once withdrawn.
    const QString &shiftHint() const { return m_shiftHint; }
    // The start pair the side's cards are placed from, or -1 unless its field was edited
    // and holds acceptable input, a cable is chosen and a start pair is stored for it.
    int validatedStartPair(Mode side) const;
    // Forgets the start pair of the side's cable and empties its field.
    void forgetStartPair(Mode side);
    // The record store now holds a file's results: the job becomes the listener's, on the
    // file's cable. Returns the first pair of that cable's results (1 when none).
    int takeLoadedResults();

    // The job clock: started by the first mode event (once), read for the elapsed time.
    void startJobClock();
    bool jobClockRunning() const { return m_clock.isValid(); }
    qint64 jobElapsedMs() const;
    // Replaces the clock's reading (milliseconds): lets a test run the minutes of a job
    // in an instant.
    void setJobClockSource(std::function<qint64()> source) { m_clockSource = std::move(source); }
    // Minutes between auto-saves once the clock runs; 0 never.
    void setAutoSaveMinutes(int minutes);
    int autoSaveMinutes() const { return m_autoSaveMinutes; }
    QTimer *autoSaveTimer() const { return m_autoSaveTimer; }

    bool cardSetChanged() const { return m_cardSetChanged; }
    bool configChanged() const { return m_configChanged; }
    bool scrollPending() const { return m_scrollPending; }
    void setScrollPending(bool pending) { m_scrollPending = pending; }
    // The last validation refused the cards: the start buttons stay disabled.
    bool cardsRejected() const { return m_cardsRejected; }
    void setCardsRejected(bool rejected) { m_cardsRejected = rejected; }

    // The accepted card set: the last completed collection.
    Mode acceptedMode() const { return m_accepted.mode; }
    const QVector<int> &acceptedCardSizes() const { return m_accepted.sizes; }
    int acceptedFlagsAll() const { return m_accepted.flagsAll; }
    int acceptedFlagsMissing() const { return m_accepted.flagsMissing; }

    // Serial numbers of cards with old and with newer firmware, each once.
    const QList<quint32> &oldFirmwareCards() const { return m_firmware.oldCards; }
    const QList<quint32> &newFirmwareCards() const { return m_firmware.newCards; }
    // Entries of the lists already shown to the person.
    int offeredFirmwareCount() const { return m_firmware.offeredCount; }
    int reportedNewFirmwareCount() const { return m_firmware.reportedNewCount; }

    const QGeoPositionInfo &jobPosition() const { return m_position; }
    bool positionValid() const override;
    void setJobPosition(const QGeoPositionInfo &position);

    // Checks the accepted card set against the job before a run.
    void validateLineCards();

    // The listener is still to be taken up again by the job itself.
    bool listenerResumePending() const { return m_resumeListener || m_backToListener; }

    // ConversationClient
    QGeoCoordinate jobPlace() const override;
    int runStartPair(Mode side) const override;
    bool runOnCableX(Mode side) const override;
    void raise(JobEvent event) override { processJobEvent(event); }
    void controllerTaken(Mode role) override { m_mode = role; }
    void cardFirmwareSeen(quint32 serialNumber, int firmwareVersion) override;
    void controllerWaitCancelled() override;
    // A fix from the controller becomes the job position: an unsaved change.
    void fixTaken(const QGeoPositionInfo &fix) override;
    void linkLost() override;
    void collectionCompleting() override;

public slots:
    void onLineCardsChanged(bool stable);
    void onCardsIdle();
    void onRunStarted(int mode);
    void onRunInterrupted(int mode);
    void onRunStoppedByCards(int mode);
    void onRunRefused(int mode, int card);
    // Releases the run button of a run the job gave up, so that Start can be pressed again.
    void showRunStopped(int mode);
    void onHeldTalkerLost(bool listening);
    void onRunReply();
    // A talker card's acknowledgements and a listener card's results of a run.
    void onBeaconAck(int card);
    void onListenResult(int card);

signals:
    // Every event the job receives, before it is handled.
    void eventRaised(int event);
    void stateChanged(int state);
    // The window's panels: the side in use and whether its fields are open for editing;
    // focusSide when the side changed while active.
    void modeApplied(int mode, bool active, bool focusSide);
    void sidesIdled();
    // The job clock started; the auto-save is due.
    void jobClockStarted();
    void autoSaveDue();
    // A cable was chosen for the side: the table shows it.
    void cableChosen(int side, const QString &cable);
    void tableEmptied();
    void tableReloadNeeded();
    void runButtonsNeedUpdate();
    void positionChanged();
    // The results view should show the row of this block.
    void scrollNeeded(int perspective, const QString &cable, int block);
    // The hint of a shifted start pair came up (its text) or was withdrawn (empty).
    void shiftHintChanged(const QString &text);

private:
    void runAction(JobAction action, JobEvent event, const JobTransition &row);
    void applyMode(int mode);
    void saveJob();
    // What an event means for the runs to take up again (before the event is handled).
    void noteResumeFor(JobEvent event);
    void forgetResume();
    void takeUpRun();
    // The hint of a shifted start pair is taken back once the listener's cable or start
    // pair is no longer the one it was heard with (or its results are gone).
    void withdrawShiftHint(bool always);

    QPointer<ControllerConversation> m_conversation;
    JobPerson *m_person;
    RecordStore *m_store;
    JobResults *m_results;

    JobState m_state = JobState::Idle;
    Mode m_mode = Mode::Listener;
    bool m_cardSetChanged = false;
    bool m_configChanged = false;
    bool m_scrollPending = false;
    bool m_cardsRejected = false;

    // Runs stopped by a fault, or by a save, that the job starts again itself: the
    // talker's, then (after a lost held talker) a return to the listener and its run.
    bool m_resumeTalker = false;
    bool m_backToListener = false;
    bool m_resumeListener = false;
    // Runs stopped by card faults and started again with no reply of theirs since.
    int m_interruptions = 0;
    // A run stopped because its cards changed is taken up only with the same cards:
    // the card set it ran with.
    std::optional<CardSet> m_resumeCards;
    bool m_takeUpQueued = false;
    bool m_saving = false;

    CardSet m_accepted;

    FirmwareCards m_firmware;

    QGeoPositionInfo m_position;

    QElapsedTimer m_clock;
    std::function<qint64()> m_clockSource;
    int m_autoSaveMinutes = 0;
    QTimer *m_autoSaveTimer = nullptr;

    // "Line card configuration has changed..." was said since the last collection.
    bool m_cardChangeTold = false;

    QString m_shiftHint;
    QString m_shiftHintCable;
    int m_shiftHintStartPair = 0;
};
