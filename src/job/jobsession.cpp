#include "jobsession.h"

#include "controllerconversation.h"
#include "joblog.h"
#include "jobperson.h"
#include "jobresults.h"
#include "recordstore.h"

#include <QPointer>
#include <QTimer>

Q_LOGGING_CATEGORY(lcJobSlots, "vk620.job.slots", QtInfoMsg)
Q_LOGGING_CATEGORY(lcJobErrors, "vk620.job.errors", QtInfoMsg)
Q_LOGGING_CATEGORY(lcJobEvents, "vk620.job.events", QtInfoMsg)

namespace {
// A run that card faults keep stopping is started again this many times in a row (no
// reply of the run in between) before the job gives up and tells the person.
constexpr int AutoRestartLimit = 3;
} // namespace

JobSession::JobSession(ControllerConversation *conversation, JobPerson *person, RecordStore *store,
                       qTestTableModel *model, QObject *parent)
    : QObject(parent), m_conversation(conversation), m_person(person), m_store(store),
      m_results(new JobResults(store, model, this))
{
    // Said, not acted on: the map stays as heard until the person discards it.
    connect(m_results, &JobResults::startPairShifted, this, [this](const QString &text) {
        m_shiftHint = text;
        m_shiftHintCable = m_results->cable(Mode::Listener);
        m_shiftHintStartPair = m_results->startPair(Mode::Listener);
        if (m_person)
            m_person->showStatus(text, 60000);
        emit shiftHintChanged(text);
    });
    if (!conversation)
        return;
    conversation->setClient(this);
    using C = ControllerConversation;
    connect(conversation, &C::lineCardsChanged, this, &JobSession::onLineCardsChanged);
    connect(conversation, &C::cardsIdle, this, &JobSession::onCardsIdle);
    connect(conversation, &C::runStarted, this, &JobSession::onRunStarted);
    connect(conversation, &C::runInterrupted, this, &JobSession::onRunInterrupted);
    connect(conversation, &C::runStoppedByCards, this, &JobSession::onRunStoppedByCards);
    connect(conversation, &C::runRefused, this, &JobSession::onRunRefused);
    connect(conversation, &C::heldTalkerLost, this, &JobSession::onHeldTalkerLost);
    connect(conversation, &C::beaconAck, this, &JobSession::onBeaconAck);
    connect(conversation, &C::listenResult, this, &JobSession::onListenResult);
}

JobSession::~JobSession()
{
    detach();
}

void JobSession::detach()
{
    // An ended job saves nothing more.
    delete m_autoSaveTimer;
    m_autoSaveTimer = nullptr;
    if (!m_conversation)
        return;
    disconnect(m_conversation, nullptr, this, nullptr);
    if (m_conversation->client() == this)
        m_conversation->setClient(nullptr);
    m_conversation = nullptr;
}

bool JobSession::positionValid() const
{
    return m_position.coordinate().isValid() && m_position.timestamp().isValid();
}

void JobSession::setJobPosition(const QGeoPositionInfo &position)
{
    m_position = position;
    emit positionChanged();
}

QGeoCoordinate JobSession::jobPlace() const
{
    return m_position.coordinate();
}

void JobSession::fixTaken(const QGeoPositionInfo &fix)
{
    setJobPosition(fix);
    m_results->setUnsaved(true);
}

void JobSession::cardFirmwareSeen(quint32 serialNumber, int firmwareVersion)
{
    m_firmware.note(serialNumber, firmwareVersion);
}

void JobSession::controllerWaitCancelled()
{
    emit sidesIdled();
}

void JobSession::linkLost()
{
    // The cards are gone with the link: a job that was Ready checks what is left.
    if (m_state == JobState::Ready)
        validateLineCards();
}

void JobSession::collectionCompleting()
{
    // No update in the middle of a run: the cards are not on the update's route then.
    if (m_state == JobState::Running || !m_conversation || !m_person)
        return;
    offerFirmwareUpdate(*m_conversation, *m_person, m_firmware, this);
}

int JobSession::runStartPair(Mode side) const
{
    return m_results->startPair(side);
}

bool JobSession::runOnCableX(Mode side) const
{
    return m_results->cable(side) == QLatin1String("X");
}

void JobSession::processJobEvent(int eventNumber)
{
    if (eventNumber < 0 || eventNumber >= JobEventCount)
        return;
    const JobEvent event = JobEvent(eventNumber);
    emit eventRaised(eventNumber);
    noteResumeFor(event);
    qCDebug(lcJobEvents) << jobEventName(event) << "in state" << toInt(m_state);
    const JobTransition *row = findJobTransition(event, m_state, m_cardSetChanged, positionValid());
    if (!row)
        return;
    if (row->newState >= 0 && row->newState != toInt(m_state)) {
        m_state = JobState(row->newState);
        emit stateChanged(toInt(m_state));
    }
    // A nested event may change the state meanwhile; this row's actions still run.
    const JobTransition current = *row;
    QPointer<JobSession> self(this);
    for (JobAction action : jobActionOrder) {
        if (current.actions & action)
            runAction(action, event, current);
        if (!self)
            return;
    }
}

void JobSession::runAction(JobAction action, JobEvent event, const JobTransition &row)
{
    const bool talkerSide = event == JobEvent::TalkerConfig || event == JobEvent::TalkerStart ||
                            event == JobEvent::TalkerStop;
    switch (action) {
    case ActStartClock:
        startJobClock();
        break;
    case ActSettleListener:
        if (m_store)
            m_store->settleResults(PERSPECTIVE_LISTENER);
        break;
    case ActSettleTalker:
        if (m_store)
            m_store->settleResults(PERSPECTIVE_TALKER);
        break;
    case ActSettleSide:
        if (m_store)
            m_store->settleResults(talkerSide ? PERSPECTIVE_TALKER : PERSPECTIVE_LISTENER);
        break;
    case ActEmptyTable:
        m_scrollPending = false;
        emit tableEmptied();
        break;
    case ActApplyMode:
        if (event == JobEvent::TalkerMode)
            applyMode(toInt(Mode::Talker));
        else if (event == JobEvent::ListenerMode)
            applyMode(toInt(Mode::Listener));
        else
            applyMode(toInt(m_mode));
        break;
    case ActMarkConfigChanged:
        m_configChanged = true;
        break;
    case ActRequest: {
        if (!m_conversation)
            break;
        const RequestContext context{event,
                                     m_state,
                                     m_conversation->commsState(),
                                     m_conversation->controllerRole(),
                                     m_mode,
                                     m_person->stopButtonChecked(toInt(m_mode))};
        if (const std::optional<Request> request = jobRequest(row, context))
            m_conversation->requestComms(*request);
        break;
    }
    case ActValidate:
        validateLineCards();
        break;
    case ActRecompute:
        if (m_store)
            m_store->rebuildConverse(m_person->talkerLayout(), m_person->listenerLayout());
        break;
    case ActReloadTable:
        emit tableReloadNeeded();
        break;
    case ActRunButtons:
        emit runButtonsNeedUpdate();
        break;
    case ActSave:
        saveJob();
        break;
    }
}

void JobSession::applyMode(int mode)
{
    const bool active = m_state == JobState::Ready || m_state == JobState::Running;
    if (m_state == JobState::Idle || m_state == JobState::Offline || m_state == JobState::Loaded) {
        m_mode = Mode(mode);
        emit sidesIdled();
        return;
    }
    const bool changed = mode != toInt(m_mode);
    m_mode = Mode(mode);
    if (mode == toInt(Mode::Talker) || mode == toInt(Mode::Listener))
        emit modeApplied(mode, active, changed && active);
}

void JobSession::onLineCardsChanged(bool stable)
{
    qCDebug(lcJobSlots).nospace() << "onLineCardsChanged(" << stable << ")";
    if (!stable) {
        // Cards counted afresh after a layout or start pair change are the same cards:
        // told here only when the count itself changed, else once the collection shows
        // a set other than the one accepted.
        if (m_conversation && m_conversation->cardCountReallyChanged()) {
            m_person->showStatus(tr("Line card configuration has changed..."), StatusTimeoutMs);
            m_cardChangeTold = true;
        }
        processJobEvent(JobEvent::LineCardsInvalidate);
        return;
    }
    if (!m_conversation)
        return;
    const CardSet seen{m_mode, m_conversation->cardSizes(), m_conversation->cardFlagsAll(),
                       m_conversation->cardFlagsMissing()};
    const bool same = seen == m_accepted;
    if (!same && !m_cardChangeTold)
        m_person->showStatus(tr("Line card configuration has changed..."), StatusTimeoutMs);
    m_cardChangeTold = false;
    if (!same) {
        m_cardSetChanged = true;
        m_accepted = seen;
    }
    int pairs = 0;
    for (int size : m_accepted.sizes)
        pairs += size;
    const QString text = m_accepted.mode == Mode::Talker
                             ? tr("Talker line cards detected: %1 pairs spread over %2 cards.")
                             : tr("Listener line cards detected: %1 pairs spread over %2 cards.");
    m_person->showStatus(text.arg(pairs).arg(m_accepted.sizes.size()), StatusTimeoutMs);
    processJobEvent(JobEvent::LineCardsValidate);
}

void JobSession::saveJob()
{
    // Only a save that was written moves the job on; a failed or cancelled one was
    // reported by the person and leaves the job as it is.
    QPointer<JobSession> self(this);
    m_saving = true;
    const bool saved = m_person->saveResults();
    if (!self)
        return;
    m_saving = false;
    if (saved)
        processJobEvent(JobEvent::CsvSaved);
    // The save dialog may have held back a run to take up.
    if (self && (m_resumeTalker || m_resumeListener))
        onCardsIdle();
}

// ---------------------------------------------------------------------------------
// Runs taken up again

void JobSession::noteResumeFor(JobEvent event)
{
    switch (event) {
    case JobEvent::TalkerStop:
    case JobEvent::ListenerStop:
    case JobEvent::WorkOffline:
    case JobEvent::CsvLoaded:
        // The person stopped, gave up the controller or loaded a file: nothing to resume.
        forgetResume();
        break;
    case JobEvent::ListenerSave:
        // A save settles the results and stops the cards; the talker the far end listens
        // to must not stay silent because of it.
        if (m_mode == Mode::Talker && m_conversation &&
            m_conversation->controllerRole() == Mode::Talker && m_conversation->talkerRunning())
            m_resumeTalker = true;
        break;
    default:
        break;
    }
}

void JobSession::forgetResume()
{
    m_resumeTalker = false;
    m_backToListener = false;
    m_resumeListener = false;
    m_interruptions = 0;
    m_resumeCards.reset();
}

void JobSession::onHeldTalkerLost(bool listening)
{
    m_resumeTalker = true;
    m_backToListener = true;
    m_resumeListener = listening;
    m_interruptions = 0;
}

void JobSession::onRunInterrupted(int mode)
{
    if (m_state != JobState::Running || m_person->stopButtonChecked(mode))
        return;
    if (++m_interruptions > AutoRestartLimit) {
        forgetResume();
        m_person->showStatus(mode == toInt(Mode::Talker)
                                 ? tr("Talker run stopped: the line cards keep failing it. "
                                      "Press Start to try again.")
                                 : tr("Listener run stopped: the line cards keep failing it. "
                                      "Press Start to try again."),
                             StatusTimeoutMs);
        showRunStopped(mode);
        return;
    }
    if (mode == toInt(Mode::Talker))
        m_resumeTalker = true;
    else
        m_resumeListener = true;
    m_person->showStatus(tr("The line cards stopped the run: starting it again..."),
                         StatusTimeoutMs);
}

void JobSession::onRunStoppedByCards(int mode)
{
    if (m_state != JobState::Running ||
        (mode != toInt(Mode::Talker) && mode != toInt(Mode::Listener)))
        return;
    // Paused by the person: nothing to take up.
    if (m_person->stopButtonChecked(mode))
        return;
    const bool talker = mode == toInt(Mode::Talker);
    (talker ? m_resumeTalker : m_resumeListener) = true;
    m_resumeCards = m_accepted;
    m_person->showStatus(talker ? tr("Talker run stopped: its line cards changed (a card taken "
                                     "off or loose). It starts again when the same cards are "
                                     "back.")
                                : tr("Listener run stopped: its line cards changed (a card "
                                     "taken off or loose). It starts again when the same cards "
                                     "are back."),
                         StatusTimeoutMs);
}

void JobSession::onRunRefused(int mode, int card)
{
    if (mode != toInt(Mode::Talker) && mode != toInt(Mode::Listener))
        return;
    const bool talker = mode == toInt(Mode::Talker);
    // Starting it again would fail the same way.
    (talker ? m_resumeTalker : m_resumeListener) = false;
    m_interruptions = 0;
    m_person->showStatus(
        (talker ? tr("Line card in slot %1 does not carry out the talk command: its pairs are "
                     "not driven. Take the card off or replace it, then press Start.")
                : tr("Line card in slot %1 does not carry out the listen command: its pairs are "
                     "not heard. Take the card off or replace it, then press Start."))
            .arg(card + 1),
        StatusTimeoutMs);
    showRunStopped(mode);
}

void JobSession::showRunStopped(int mode)
{
    // After the slot that gave it up has returned: the button's own handler runs the
    // job's rules again.
    QPointer<JobSession> self(this);
    QTimer::singleShot(0, this, [this, self, mode] {
        if (self && m_state == JobState::Running && m_mode == Mode(mode))
            m_person->pressRunButton(mode, false);
    });
}

void JobSession::onRunReply()
{
    m_interruptions = 0;
}

void JobSession::onCardsIdle()
{
    if (m_takeUpQueued || m_saving || !(m_resumeTalker || m_resumeListener))
        return;
    // Out of the controller's notification first: the press runs the window's slots.
    m_takeUpQueued = true;
    QTimer::singleShot(0, this, &JobSession::takeUpRun);
}

void JobSession::takeUpRun()
{
    m_takeUpQueued = false;
    if (!m_conversation || m_saving ||
        (m_state != JobState::Ready && m_state != JobState::Running) || m_cardsRejected ||
        m_conversation->commsState() != CommsState::Idle)
        return;
    const Mode role = m_conversation->controllerRole();
    if (role != m_mode)
        return;
    const bool wanted = role == Mode::Talker ? m_resumeTalker : m_resumeListener;
    if (!wanted || m_person->stopButtonChecked(toInt(role)))
        return;
    // Cards that changed under the run: it waits for the same ones.
    if (m_resumeCards && *m_resumeCards != m_accepted)
        return;
    if (!m_person->pressRunButton(toInt(role), true)) {
        // The form does not let the run start (the start pair or cable went); the
        // person has to.
        if (role == Mode::Talker)
            m_resumeTalker = false;
        else
            m_resumeListener = false;
        m_person->showStatus(tr("The run could not be started again: check the start pair "
                                "and cable, then press Start."),
                             StatusTimeoutMs);
    }
}

void JobSession::onRunStarted(int mode)
{
    m_resumeCards.reset();
    if (mode == toInt(Mode::Talker)) {
        const bool resumed = m_resumeTalker;
        m_resumeTalker = false;
        if (!resumed || !m_backToListener)
            return;
        // The talker talks again: back to the listener, which was left waiting.
        m_backToListener = false;
        m_person->showStatus(tr("Talker is talking again."), StatusTimeoutMs);
        QPointer<JobSession> self(this);
        QTimer::singleShot(0, this, [this, self] {
            if (self && m_mode == Mode::Talker &&
                (m_state == JobState::Ready || m_state == JobState::Running))
                processJobEvent(JobEvent::ListenerMode);
        });
        return;
    }
    if (m_resumeListener) {
        m_resumeListener = false;
        m_person->showStatus(tr("Listener is listening again."), StatusTimeoutMs);
    }
}
