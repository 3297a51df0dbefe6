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

    switch (errorCode) {
    case VC620Controller::ERROR_BAD_FRAME:
        qCDebug(lcJobErrors) << "bad frame";
        if (repeats <= ToleratedRepeats && m_client && m_client->state() == JobState::Running)
            break;
        raise(clientMode() == Mode::Listener ? JobEvent::ListenerConfig : JobEvent::TalkerConfig);
        // While the cards are being counted or collected no run is on for the
        // configuration event to stop, and the controller keeps the slot layout it
        // established until the next frame interval command: a card added or removed
        // meanwhile would give bad frames for ever. Counting afresh takes the new layout.
        if (self && m_controller && isCollecting(m_comms))
            requestComms(Request::Discover);
        break;
    case VC620Controller::ERROR_CORRUPTED_RESPONSE:
        if (repeats <= ToleratedRepeats)
            break;
        [[fallthrough]];
    case VC620Controller::ERROR_LINE_CARD_TIMEOUT:
    case VC620Controller::ERROR_CORRUPTED_COMMAND:
    case VC620Controller::ERROR_UNIMPLEMENTED_COMMAND:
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
