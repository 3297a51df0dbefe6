// What the job does when the controller reports a failure. The controller never
// retries by itself; the recovery is graded by the error and goes through the same
// requests as everything else.
#include "controllerconversation.h"

#include "conversationclient.h"
#include "joblog.h"
#include "jobperson.h"
#include "vc620controller.h"

namespace {
// Bad frames and corrupted replies are tolerated this many times in a row.
constexpr int ToleratedRepeats = 5;
} // namespace

void ControllerConversation::captureError(int errorCode)
{
    qCDebug(lcJobSlots).noquote() << "captureError" << VC620Controller::errorText(errorCode);
    qCDebug(lcJobErrors) << "errorCode:" << errorCode;
    if (!m_controller)
        return;
    // A GPS wait ends without an outcome; the recovery below takes over.
    m_person->endWait(JobPerson::Wait::GpsFix, JobPerson::WaitAbandoned);

    const bool linkLost =
        errorCode == VC620Controller::ERROR_USB_FAILED || m_controller->probeOpenDevice() == -1;
    if (linkLost) {
        if (errorCode != VC620Controller::ERROR_USB_FAILED)
            qCDebug(lcJobErrors) << "elevated to USB failure" << 1;
        QPointer<ControllerConversation> guard(this);
        // The listener's link failed while the talker is held and talking: the talker
        // stays held, so that its falling silent is still seen. Let go, it would talk on
        // unwatched while the job counts on it.
        const int held = heldSerial();
        const bool keepTalker =
            m_role == Mode::Listener && m_talkerRunning && held > 0 && held == m_talkerSerial;
        if (m_comms != CommsState::HandedOver) {
            if (keepTalker) {
                resetCollection();
                requestComms(Request::Restart);
            } else {
                requestComms(Request::RestartHoldingNone);
            }
        }
        if (guard && m_client)
            m_client->linkLost();
        return;
    }

    const int repeats = m_controller->errorRepeatCount();
    QPointer<ControllerConversation> self(this);
    auto restartStep = [this, &self] {
        if (isBringingUp(m_comms)) {
            requestComms(Request::Restart);
        } else if (m_comms == CommsState::SelectingLineCards || isCollectingOrIdle(m_comms)) {
            requestComms(Request::Discover);
        } else if (isRunning(m_comms)) {
            // The run stops under a job that is still Running: the job must hear of it,
            // or the cards sit idle while the window shows a run.
            const Mode side = m_role == Mode::Listener ? Mode::Listener : Mode::Talker;
            requestComms(Request::Idle);
            if (self)
                emit runInterrupted(toInt(side));
        }
    };

    const Mode side = clientMode() == Mode::Listener ? Mode::Listener : Mode::Talker;
    // The side whose run the cards carry out now.
    auto runSide = [this] {
        return m_comms == CommsState::Listening ? Mode::Listener : Mode::Talker;
    };
    switch (errorCode) {
    case VC620Controller::ERROR_BAD_FRAME: {
        qCDebug(lcJobErrors) << "bad frame";
        const bool jobRunning = m_client && m_client->state() == JobState::Running;
        if (repeats <= ToleratedRepeats && jobRunning)
            break;
        // Frames that keep failing the layout during a run mean a card was pulled off
        // or sits loose: the run stops and the cards are counted afresh, so that the
        // job sees them come back.
        const bool runStopped = jobRunning && isRunning(m_comms);
        // Told while the job still runs: the job remembers the run and its cards.
        if (runStopped)
            emit runStoppedByCards(toInt(runSide()));
        // Outside a run one configuration event per row of bad frames: each would only
        // validate the same cards again, many times a second.
        if (self && (jobRunning || repeats <= 1))
            raise(side == Mode::Listener ? JobEvent::ListenerConfig : JobEvent::TalkerConfig);
        // While the cards are being counted or collected, or polled at idle, the
        // controller keeps the slot layout it established until the next frame interval
        // command: a card added or removed meanwhile gives bad frames for ever and the
        // polling, which waits for a decoded reply, never moves on. Counting afresh
        // takes the new layout. At idle a row of them is waited for, so that one stray
        // frame costs no recount.
        const bool idleRow = m_comms == CommsState::Idle && repeats > ToleratedRepeats;
        if (self && m_controller && (runStopped || idleRow || isCollecting(m_comms)))
            requestComms(Request::Discover);
        break;
    }
    case VC620Controller::ERROR_UNIMPLEMENTED_COMMAND:
        // A card of the run that does not know the run's command drives or hears
        // nothing, and starting the run again cannot change that: the run stops and
        // the person is told which card it is.
        if ((m_comms == CommsState::Talking || m_comms == CommsState::Listening) &&
            m_controller->unimplementedCard() >= 0) {
            const int card = m_controller->unimplementedCard();
            const Mode refused = runSide();
            requestComms(Request::Idle);
            if (self)
                emit runRefused(toInt(refused), card);
            break;
        }
        [[fallthrough]];
    case VC620Controller::ERROR_LINE_CARD_TIMEOUT:
    case VC620Controller::ERROR_CORRUPTED_COMMAND:
        qCDebug(lcJobErrors) << "timeout line card or command interpretation error";
        restartStep();
        break;
    case VC620Controller::ERROR_CORRUPTED_RESPONSE:
        if (repeats <= ToleratedRepeats)
            break;
        qCDebug(lcJobErrors) << "timeout line card or command interpretation error";
        restartStep();
        break;
    case VC620Controller::ERROR_IGNORED_CONTROLLER_STALLED:
        if (clientMode() != Mode::Listener || !m_talkerRunning)
            break;
        {
            m_talkerRunning = false;
            m_person->showStatus(tr("WARNING: Talker has stopped talking!"), StatusTimeoutMs);
            // The job brings the talker back and sets it talking once it can be found.
            const bool listening = m_comms == CommsState::Listening;
            emit heldTalkerLost(listening);
            if (self && m_comms != CommsState::HandedOver)
                requestComms(Request::RestartHoldingThis);
            break;
        }
    default:
        break;
    }
}
