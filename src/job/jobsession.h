#pragma once

#include "jobtransitions.h"
#include "jobtypes.h"

#include <QGeoPositionInfo>
#include <QList>
#include <QObject>
#include <QVector>

class ControllerConversation;
class JobPerson;
class RecordStore;

// One job: its state, the side in use, the accepted line card set, the firmware
// lists and where it was tested. processJobEvent moves it through the transition
// table (jobtransitions.h) and runs the row's actions in their fixed order; an action
// may raise a further event, which runs to completion inside it, after which the
// outer row carries on with its remaining actions. A New Job replaces the session.
class JobSession : public QObject
{
    Q_OBJECT

public:
    JobSession(ControllerConversation *conversation, JobPerson *person, RecordStore *store,
               QObject *parent = nullptr);

    void processJobEvent(int event);
    void processJobEvent(JobEvent event) { processJobEvent(toInt(event)); }

    JobState state() const { return m_state; }
    Mode currentMode() const { return m_mode; }
    // The controller was taken for a side (bring-up).
    void setCurrentMode(Mode mode) { m_mode = mode; }

    bool cardSetChanged() const { return m_cardSetChanged; }
    bool configChanged() const { return m_configChanged; }
    bool scrollPending() const { return m_scrollPending; }
    void setScrollPending(bool pending) { m_scrollPending = pending; }
    // The last validation refused the cards: the start buttons stay disabled.
    bool cardsRejected() const { return m_cardsRejected; }
    void setCardsRejected(bool rejected) { m_cardsRejected = rejected; }

    // The accepted card set: the last completed collection.
    Mode acceptedMode() const { return m_acceptedMode; }
    const QVector<int> &acceptedCardSizes() const { return m_acceptedSizes; }
    int acceptedFlagsAll() const { return m_acceptedFlagsAll; }
    int acceptedFlagsMissing() const { return m_acceptedFlagsMissing; }

    // Serial numbers of cards with old and with newer firmware, each once.
    const QList<quint32> &oldFirmwareCards() const { return m_oldFirmwareCards; }
    const QList<quint32> &newFirmwareCards() const { return m_newFirmwareCards; }
    void noteCardFirmware(quint32 serialNumber, int firmwareVersion);
    // Forgets the old firmware entry at index (the card was taken for an update).
    void removeOldFirmwareCard(int index)
    {
        if (index >= 0 && index < m_oldFirmwareCards.size())
            m_oldFirmwareCards.removeAt(index);
    }
    // Entries of the lists already shown to the person.
    int offeredFirmwareCount() const { return m_offeredFirmwareCount; }
    void setOfferedFirmwareCount(int count) { m_offeredFirmwareCount = count; }
    int reportedNewFirmwareCount() const { return m_reportedNewFirmwareCount; }

    const QGeoPositionInfo &jobPosition() const { return m_position; }
    bool positionValid() const;
    void setJobPosition(const QGeoPositionInfo &position);
    // A fix from the controller becomes the job position: an unsaved change.
    void takeFix(const QGeoPositionInfo &fix);

    // Checks the accepted card set against the job before a run.
    void validateLineCards();

    // Both panels back to idle (the person gave up waiting for a controller).
    void idleBothSides();

    // The listener is still to be taken up again by the job itself.
    bool listenerResumePending() const { return m_resumeListener || m_backToListener; }

public slots:
    void onLineCardsChanged(bool stable);
    void onCardsIdle();
    void onRunStarted(int mode);
    void onRunInterrupted(int mode);
    void onHeldTalkerLost(bool listening);
    void onRunReply();

signals:
    // Every event the job receives, before it is handled.
    void eventRaised(int event);
    void stateChanged(int state);
    // The window's panels: the side in use and whether its fields are open for editing;
    // focusSide when the side changed while active.
    void modeApplied(int mode, bool active, bool focusSide);
    void sidesIdled();
    void jobClockNeeded();
    void tableEmptied();
    void tableReloadNeeded();
    void runButtonsNeedUpdate();
    void positionChanged();
    void unsavedChange();
    // The results view should show the row of this block.
    void scrollNeeded(int perspective, const QString &cable, int block);

private:
    void runAction(JobAction action, JobEvent event, const JobTransition &row);
    void applyMode(int mode);
    void saveJob();
    // What an event means for the runs to take up again (before the event is handled).
    void noteResumeFor(JobEvent event);
    void forgetResume();
    void takeUpRun();

    ControllerConversation *m_conversation;
    JobPerson *m_person;
    RecordStore *m_store;

    JobState m_state = JobState::Idle;
    Mode m_mode = Mode::Listener;
    bool m_cardSetChanged = false;
    bool m_configChanged = false;
    bool m_scrollPending = false;
    bool m_cardsRejected = false;
    int m_offeredFirmwareCount = 0;
    int m_reportedNewFirmwareCount = 0;

    // Runs stopped by a fault, or by a save, that the job starts again itself: the
    // talker's, then (after a lost held talker) a return to the listener and its run.
    bool m_resumeTalker = false;
    bool m_backToListener = false;
    bool m_resumeListener = false;
    // Runs stopped by card faults and started again with no reply of theirs since.
    int m_interruptions = 0;
    bool m_takeUpQueued = false;
    bool m_saving = false;

    Mode m_acceptedMode = Mode::None;
    QVector<int> m_acceptedSizes;
    int m_acceptedFlagsAll = 0;
    int m_acceptedFlagsMissing = 0;

    QList<quint32> m_oldFirmwareCards;
    QList<quint32> m_newFirmwareCards;

    QGeoPositionInfo m_position;
};
