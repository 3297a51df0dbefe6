#include "jobsession.h"

#include "controllerconversation.h"
#include "joblog.h"
#include "jobperson.h"
#include "recordstore.h"

#include <QPointer>

Q_LOGGING_CATEGORY(lcJobSlots, "vk620.job.slots", QtInfoMsg)
Q_LOGGING_CATEGORY(lcJobErrors, "vk620.job.errors", QtInfoMsg)
Q_LOGGING_CATEGORY(lcJobEvents, "vk620.job.events", QtInfoMsg)

namespace {
constexpr int TalkerPerspective = 0;
constexpr int ListenerPerspective = 1;
constexpr int StatusTimeoutMs = 30000;
} // namespace

JobSession::JobSession(ControllerConversation *conversation, JobPerson *person, RecordStore *store,
                       QObject *parent)
    : QObject(parent), m_conversation(conversation), m_person(person), m_store(store)
{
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

void JobSession::takeFix(const QGeoPositionInfo &fix)
{
    setJobPosition(fix);
    emit unsavedChange();
}

void JobSession::noteCardFirmware(quint32 serialNumber, int firmwareVersion)
{
    if (firmwareVersion < CurrentFirmwareVersion && !m_oldFirmwareCards.contains(serialNumber))
        m_oldFirmwareCards.append(serialNumber);
    if (firmwareVersion > CurrentFirmwareVersion && !m_newFirmwareCards.contains(serialNumber))
        m_newFirmwareCards.append(serialNumber);
}

void JobSession::idleBothSides()
{
    emit sidesIdled();
}

void JobSession::processJobEvent(int eventNumber)
{
    if (eventNumber < 0 || eventNumber >= JobEventCount)
        return;
    const JobEvent event = JobEvent(eventNumber);
    emit eventRaised(eventNumber);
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
        emit jobClockNeeded();
        break;
    case ActSettleListener:
        if (m_store)
            m_store->settleResults(ListenerPerspective);
        break;
    case ActSettleTalker:
        if (m_store)
            m_store->settleResults(TalkerPerspective);
        break;
    case ActSettleSide:
        if (m_store)
            m_store->settleResults(talkerSide ? TalkerPerspective : ListenerPerspective);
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
        m_person->showStatus(tr("Line card configuration has changed..."), StatusTimeoutMs);
        processJobEvent(JobEvent::LineCardsInvalidate);
        return;
    }
    const QVector<int> &sizes = m_conversation->cardSizes();
    const bool same = m_acceptedMode == m_mode && m_acceptedSizes == sizes &&
                      m_acceptedFlagsAll == m_conversation->cardFlagsAll() &&
                      m_acceptedFlagsMissing == m_conversation->cardFlagsMissing();
    if (!same) {
        m_cardSetChanged = true;
        m_acceptedMode = m_mode;
        m_acceptedSizes = sizes;
        m_acceptedFlagsAll = m_conversation->cardFlagsAll();
        m_acceptedFlagsMissing = m_conversation->cardFlagsMissing();
    }
    int pairs = 0;
    for (int size : m_acceptedSizes)
        pairs += size;
    const QString text = m_acceptedMode == Mode::Talker
                             ? tr("Talker line cards detected: %1 pairs spread over %2 cards.")
                             : tr("Listener line cards detected: %1 pairs spread over %2 cards.");
    m_person->showStatus(text.arg(pairs).arg(m_acceptedSizes.size()), StatusTimeoutMs);
    processJobEvent(JobEvent::LineCardsValidate);
}

void JobSession::saveJob()
{
    // Only a save that was written moves the job on; a failed or cancelled one was
    // reported by the person and leaves the job as it is.
    if (m_person->saveResults())
        processJobEvent(JobEvent::CsvSaved);
}
