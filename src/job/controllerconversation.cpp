/*
 * Drives the VC620 controller through a state machine held in m_comms: a request sets a state,
 * advanceComms sends the command that state calls for, and the controller's notifications bring
 * the next step. Bring-up goes from finding a device, with a GPS stage if a position is wanted, to
 * selecting the line cards, counting them, collecting their info and resting in Idle, where a run
 * can be requested. Signals and client calls on the way can lead to further requests, so
 * m_requestMarker tells an outer call that a nested one has already finished the work.
 */
#include "controllerconversation.h"

#include "ftd2xxraw.h"

#include "conversationclient.h"
#include "joblog.h"
#include "jobperson.h"
#include "vc620controller.h"

namespace {

// finish applies this to the state before and after a request, so a move between two of these
// states, such as FastFramesForInfo to CollectingInfo, does not switch the busy display off and
// on.
bool isBusy(CommsState s)
{
    return s == CommsState::Deselecting || s == CommsState::SelectingLineCards ||
           s == CommsState::CollectingInfo || s == CommsState::FastFramesForInfo;
}

// Added to the start pair of a beacon or listen command for a run on cable X: pair 5 is sent as
// 0x4005. Pair numbers must stay below 0x4000, or the sum could not be told apart.
constexpr int CableXFlag = 0x4000;

} // namespace

ControllerConversation::ControllerConversation(JobPerson *person, QObject *parent)
    : QObject(parent), m_person(person)
{
}

ControllerConversation::~ControllerConversation()
{
    // Stops and joins the controller's worker thread before anything else goes.
    deleteController();
}

void ControllerConversation::setClient(ConversationClient *client)
{
    m_client = client;
}

// Ends the pending waits first, then closes the controller and forgets both serials. A serial of
// -1 marks a role as free, so the next controller found takes the role of the current mode.
void ControllerConversation::newJob()
{
    // The controller belongs to the old job's bring-up; the next mode event starts
    // afresh. Closing it through the request keeps the status honest (no controller).
    m_person->endWait(JobPerson::Wait::Controller, JobPerson::WaitAbandoned);
    m_person->endWait(JobPerson::Wait::GpsFix, JobPerson::WaitAbandoned);
    requestComms(Request::Close);
    m_role = Mode::None;
    m_talkerSerial = -1;
    m_listenerSerial = -1;
    m_talkerRunning = false;
}

Mode ControllerConversation::clientMode() const
{
    return m_client ? m_client->currentMode() : Mode::Listener;
}

int ControllerConversation::heldSerial() const
{
    return m_controller ? m_controller->heldSerial() : 0;
}

// Gives the serial the person should be asked to connect, or -1 if none is known for that role.
// With listener 1001 held and talker 1002 known, the answer is 1002 even in Listener mode.
int ControllerConversation::wantedSerial() const
{
    // With the listener held, the one missing is the talker, whatever the side shown.
    const int held = heldSerial();
    if (held > 0 && held == m_listenerSerial)
        return m_talkerSerial;
    return clientMode() == Mode::Talker ? m_talkerSerial : m_listenerSerial;
}

void ControllerConversation::raise(JobEvent event)
{
    if (m_client)
        m_client->raise(event);
}

// Turns one card's data into property bits that can be combined over all cards. A firmware equal
// to CurrentFirmwareVersion sets both firmware bits, an older one only CardFirmwareCurrentOrOlder
// and a newer one only CardFirmwareCurrentOrNewer.
int ControllerConversation::cardProperties(int pairCount, int wireCount, int idModel,
                                           int firmwareVersion, int idClass)
{
    int bits = 0;
    if (pairCount == 10 || pairCount == 20)
        bits |= CardTenOrTwentyPairs;
    if (wireCount == 2)
        bits |= CardTwoWires;
    if (idModel < 32)
        bits |= CardModelBelow32;
    if (firmwareVersion >= CurrentFirmwareVersion)
        bits |= CardFirmwareCurrentOrNewer;
    if (firmwareVersion <= CurrentFirmwareVersion)
        bits |= CardFirmwareCurrentOrOlder;
    if (idClass == 4)
        bits |= CardClass4;
    return bits;
}

// ---------------------------------------------------------------------------------
// Requests

void ControllerConversation::requestComms(int request)
{
    if (request < 0 || request >= RequestCount)
        return;
    requestComms(Request(request));
}

void ControllerConversation::requestComms(Request request)
{
    // Lent to the firmware update: only taking it back is allowed.
    if (m_comms == CommsState::HandedOver && request != Request::TakeBack)
        return;
    // Set before the work and cleared in finish. If a signal or client call made by carryOut leads
    // back here, the nested request runs to its own finish, and the outer one finds the marker
    // false and must not set a state over the nested result.
    m_requestMarker = true;
    const CommsState old = m_comms;
    bool stopped = false;
    carryOut(request, stopped);
    // A nested request has finished the work already.
    if (stopped)
        return;
    advanceComms();
    finish(old);
}

namespace {
// Requests that work on the controller object do nothing while there is none.
bool needsController(Request request)
{
    // Close must reach NoController even if nothing is open, and the three restarts create the
    // controller themselves.
    return request != Request::Close && request != Request::Restart &&
           request != Request::RestartHoldingNone && request != Request::RestartHoldingThis;
}
} // namespace

void ControllerConversation::carryOut(Request request, bool &stopped)
{
    if (!m_controller && needsController(request))
        return;
    switch (request) {
    case Request::Close:
        resetCollection();
        deleteController();
        setComms(CommsState::NoController);
        break;
    case Request::Restart:
        restart();
        break;
    case Request::SelectDevice:
        selectDevice();
        break;
    case Request::SelectGps:
        m_controller->onReqSelectGps();
        setComms(CommsState::SelectingGps);
        break;
    case Request::AwaitPosition:
        // Position updates must keep coming while a modal wait runs inside the
        // notification that caused this request.
        m_controller->clearNotifyGuard();
        setComms(CommsState::AwaitingPosition);
        break;
    case Request::DeselectLineCards:
        m_controller->onReqDeselectLineCards();
        setComms(CommsState::Deselecting);
        break;
    case Request::SelectLineCards:
        m_controller->onReqSelectLineCards();
        setComms(CommsState::SelectingLineCards);
        break;
    case Request::HandOver:
        // With its connections cut, the conversation does not react to notifications that now
        // concern the borrower.
        unwireController();
        setComms(CommsState::HandedOver);
        break;
    case Request::TakeBack:
        takeBack();
        break;
    case Request::Discover:
        // The expected count of zero left by the reset is what makes the CountingCards step accept
        // the controller's present count as the new one.
        resetCollection();
        setComms(CommsState::DiscoveryRequested);
        break;
    case Request::CheckCardCount: {
        bool changed = false;
        stopped = !checkCardCount(changed);
        if (!stopped)
            setComms(CommsState::CountingCards);
        break;
    }
    case Request::CollectionComplete:
        stopped = !reportCollection();
        if (!stopped)
            setComms(CommsState::Idle);
        break;
    case Request::Idle:
    // Stopping a run needs no command of its own: the Idle step of advanceComms follows in the
    // same request and sends the frame interval command.
    case Request::StopRun:
        setComms(CommsState::Idle);
        break;
    case Request::Run:
        setComms(CommsState::RunRequested);
        break;
    case Request::Sleep:
        m_controller->onReqCmdSleepLineCards();
        setComms(CommsState::SelectingLineCards);
        break;
    case Request::RestartHoldingNone:
        restartHolding(0);
        break;
    case Request::RestartHoldingThis: {
        // Probed before the restart, while the device is still the one in use. A missing
        // controller or a serial not above zero becomes -1, which stays distinct from the 0 that
        // RestartHoldingNone passes.
        const int serial = m_controller ? m_controller->probeOpenDevice() : -1;
        restartHolding(serial > 0 ? serial : -1);
        break;
    }
    }
}

// Serves for a first start and for starting over, since createController keeps an existing object.
// With the known count at zero, the first count afterwards cannot pass for a real change of cards.
void ControllerConversation::restart()
{
    // Another controller, or the same one taken afresh: its count is not known yet.
    m_knownCardCount = 0;
    m_countReallyChanged = false;
    createController();
    m_role = Mode::None;
    m_controller->onReqCleanSlate();
    setComms(CommsState::Restarting);
}

void ControllerConversation::restartHolding(int serial)
{
    resetCollection();
    if (m_controller)
        m_controller->setTrapSerial(serial);
    restart();
}

void ControllerConversation::selectDevice()
{
    // A repeated request during the search only asks for a rescan and leaves m_role alone. The
    // first one takes the role from the client's mode, until checkDevicePresent settles it by
    // serial number.
    if (m_comms == CommsState::LookingForDevice) {
        m_controller->onReqRescan();
    } else {
        m_role = clientMode();
        m_controller->onReqSelectDevice(0);
    }
    setComms(CommsState::LookingForDevice);
}

// Resumes in CollectingInfo with the expected count kept but each slot emptied, so the cards have
// to report again: with 3 cards expected, m_cardSizes becomes 0, 0, 0 and the reported count
// starts from 0. advanceComms has no step for this state, so progress comes from the next
// notifications.
void ControllerConversation::takeBack()
{
    // Back from the firmware update, which adopted and renamed it.
    m_controller->setParent(this);
    m_controller->setObjectName(QStringLiteral("vc620Controller"));
    wireController();
    m_reportedCardCount = 0;
    m_cardSizes = QVector<int>(m_expectedCardCount, 0);
    m_cardFlagsAll = 0;
    m_cardFlagsMissing = 0;
    setComms(CommsState::CollectingInfo);
}

// Returns false if a slot of lineCardsChanged has completed a request of its own; the caller must
// then leave the state as it is. A first count also sets changed, but m_countReallyChanged needs
// an earlier count: known 0 and count 3 leave it false, known 3 and count 2 make it true.
bool ControllerConversation::checkCardCount(bool &changed)
{
    const int count = m_controller->cardCount();
    changed = m_expectedCardCount == 0 || m_expectedCardCount != count;
    if (!changed)
        return true;
    m_countReallyChanged = m_knownCardCount > 0 && m_knownCardCount != count;
    m_knownCardCount = count;
    resetCollection();
    emit lineCardsChanged(false);
    return m_requestMarker;
}

// Both the client call and the signal can lead to a nested request, so the marker is tested after
// each. A false result keeps the caller from replacing the state that request has set with Idle.
bool ControllerConversation::reportCollection()
{
    if (m_client)
        m_client->collectionCompleting();
    if (!m_requestMarker)
        return false;
    emit lineCardsChanged(true);
    return m_requestMarker;
}

// Takes at most one step per call, so that a command is answered before the next goes out:
// CountingCards sends fast frames, and the next frame rate notification finds FastFramesForInfo
// and asks for the card info. States without a case here, such as CollectingInfo or Talking, wait
// for an event.
void ControllerConversation::advanceComms()
{
    if (!m_controller)
        return;
    switch (m_comms) {
    case CommsState::DiscoveryRequested:
        sendFrameInterval();
        setComms(CommsState::CountingCards);
        break;
    case CommsState::CountingCards:
        if (m_expectedCardCount == 0) {
            m_expectedCardCount = m_controller->cardCount();
            m_cardSizes = QVector<int>(m_expectedCardCount, 0);
            m_controller->onReqCmdFastFrames();
            setComms(CommsState::FastFramesForInfo);
        } else {
            sendFrameInterval();
        }
        break;
    case CommsState::FastFramesForInfo:
        m_controller->onReqCmdGetLineCardInfo();
        setComms(CommsState::CollectingInfo);
        break;
    case CommsState::Idle:
        // Runs on entering Idle and again on frame rate notifications that find it there, so the
        // card count goes on being checked between runs.
        sendFrameInterval();
        break;
    case CommsState::RunRequested:
        m_controller->onReqCmdFastFrames();
        setComms(CommsState::FastFramesForRun);
        break;
    case CommsState::FastFramesForRun: {
        const Mode mode = clientMode();
        if (!m_client || (mode != Mode::Talker && mode != Mode::Listener))
            break;
        int value = m_client->runStartPair(mode);
        if (m_client->runOnCableX(mode))
            value += CableXFlag;
        if (mode == Mode::Talker) {
            m_controller->onReqCmdBeacon(value);
            setComms(CommsState::Talking);
        } else {
            m_controller->onReqCmdListen(value);
            setComms(CommsState::Listening);
        }
        break;
    }
    default:
        break;
    }
}

void ControllerConversation::finish(CommsState old)
{
    // Left alone in any other role, so a talker that was left running is still remembered while
    // the listener is brought up. restart clears m_role before this point, which preserves the
    // flag as well.
    if (m_role == Mode::Talker)
        m_talkerRunning = m_comms == CommsState::Talking;
    const bool wasBusy = isBusy(old);
    const bool busy = isBusy(m_comms);
    if (wasBusy && !busy)
        m_person->setBusy(false);
    else if (busy && !wasBusy)
        m_person->setBusy(true);
    if ((old == CommsState::Idle) != (m_comms == CommsState::Idle))
        emit runButtonsNeedUpdate();
    // Cleared before runStarted is emitted, so a request made by one of its slots begins from a
    // settled state.
    m_requestMarker = false;
    const bool runOn = m_comms == CommsState::Talking || m_comms == CommsState::Listening;
    if (runOn && m_comms != old)
        emit runStarted(toInt(m_comms == CommsState::Talking ? Mode::Talker : Mode::Listener));
}

void ControllerConversation::resetCollection()
{
    m_expectedCardCount = 0;
    m_reportedCardCount = 0;
    m_cardSizes.clear();
    m_cardFlagsAll = 0;
    m_cardFlagsMissing = 0;
}

void ControllerConversation::sendFrameInterval()
{
    // The replies to the new command may lay out the card slots anew.
    m_controller->resetPacketMatchCount();
    m_controller->onReqCmdFrameInterval(FrameIntervalUs);
}

// ---------------------------------------------------------------------------------
// The controller object

void ControllerConversation::createController()
{
    if (m_controller)
        return;
    m_controller = new VC620Controller(this);
    m_controller->setObjectName(QStringLiteral("vc620Controller"));
    wireController();
}

void ControllerConversation::wireController()
{
    VC620Controller *c = m_controller;
    // Unique: taking the controller back wires it again, and nothing may arrive twice.
    const auto unique = Qt::UniqueConnection;
    connect(c, &VC620Controller::notifyDeviceSelected, this,
            &ControllerConversation::checkDevicePresent, unique);
    connect(c, &VC620Controller::notifyDeviceClosed, this, &ControllerConversation::openFieldUnit,
            unique);
    connect(c, &VC620Controller::notifyGpsSelected, this, &ControllerConversation::updateGps,
            unique);
    connect(c, &VC620Controller::positionUpdated, this, &ControllerConversation::updatePosition,
            unique);
    connect(c, &VC620Controller::notifyLineCardsSelected, this,
            &ControllerConversation::probeLineCards, unique);
    connect(c, &VC620Controller::notifyLineCardsDeselected, this,
            &ControllerConversation::onLineCardsDeselected, unique);
    connect(c, &VC620Controller::notifyLineCardInfo, this,
            &ControllerConversation::collectLineCardInfo, unique);
    connect(c, &VC620Controller::notifyBeaconAck, this, &ControllerConversation::onBeaconAck,
            unique);
    connect(c, &VC620Controller::notifyListenResult, this, &ControllerConversation::onListenResult,
            unique);
    connect(c, &VC620Controller::notifySeriousError, this, &ControllerConversation::captureError,
            unique);
    connect(c, &VC620Controller::notifyFrameRate, this, &ControllerConversation::onNotifyFrameRate,
            unique);
    connect(c, &VC620Controller::notifyCommandSent, this,
            &ControllerConversation::onNotifyCommandSent, unique);
}

void ControllerConversation::unwireController()
{
    // Removes only the connections from the controller to this object; other receivers keep
    // theirs.
    disconnect(m_controller, nullptr, this, nullptr);
}

void ControllerConversation::tellNoDriver()
{
    const QString missing = ftd2xxRaw::missingDriver();
    qCDebug(lcJobErrors) << "no controller driver:" << missing;
    // This object may be deleted while the person reads the message. The guarded pointer turns
    // null then, and no member may be touched after that.
    QPointer<ControllerConversation> self(this);
    const QString openDriver =
        ftd2xxRaw::hasOpenDriver()
            ? tr(", or allow the open libftdi1 driver (the setting \"driver\" or VK620_DRIVER "
                 "set to libftdi or left empty)")
            : QString();
    m_person->ask(JobPerson::Kind::Warning, tr("No controller driver"),
                  tr("No controller driver is loaded (%1 could not be loaded), so no "
                     "controller can be found.\n\nInstall %2%3, and start the program again. "
                     "Results files can be opened without it.")
                      .arg(missing, ftd2xxRaw::driverSource(), openDriver),
                  JobPerson::Ok, JobPerson::Ok);
    if (!self)
        return;
    // As if the person had given up the wait for a controller: both sides idle again.
    if (m_client)
        m_client->controllerWaitCancelled();
    raise(JobEvent::WorkOffline);
}

void ControllerConversation::deleteController()
{
    // Stops and joins the controller's worker thread.
    delete m_controller;
    // Lets later requests see that there is no controller and createController build a new one.
    // Close and the destructor can both come here, as deleting null does nothing.
    m_controller = nullptr;
}

// ---------------------------------------------------------------------------------
// Bring-up

void ControllerConversation::checkDevicePresent(bool selectResult)
{
    qCDebug(lcJobSlots) << "checkDevicePresent";
    if (!m_controller)
        return;
    if (!selectResult) {
        // Still searching: the search reports again.
        if (m_controller->linkState() == VC620Controller::LinkSearching)
            return;
        // Without a driver no controller can ever appear: waiting for one would leave
        // the person plugging controllers in for nothing.
        if (m_comms != CommsState::HandedOver && ftd2xxRaw::driverInUse().isEmpty()) {
            tellNoDriver();
            return;
        }
        // Requested before the wait, so that the search is already under way when the wait below
        // begins to block this call.
        if (m_comms != CommsState::HandedOver)
            requestComms(Request::SelectDevice);
        const int expected = wantedSerial();
        const QString text = expected == -1 ? tr("Connect a controller now.")
                                            : tr("Connect controller with serial Number:") +
                                                  QString::number(expected);
        QPointer<ControllerConversation> self(this);
        // Blocks in a modal loop during which this slot can be entered again. The inner call that
        // finds a controller ends the wait with WaitAccepted and goes on with the bring-up, so
        // only a cancelled wait needs handling here.
        const int end = m_person->runWait(JobPerson::Wait::Controller,
                                          tr("Waiting for VC620 Controller"), text, 0);
        if (!self)
            return;
        if (end == JobPerson::WaitCancelled) {
            if (m_client)
                m_client->controllerWaitCancelled();
            raise(JobEvent::WorkOffline);
        }
        return;
    }

    const int serial = m_controller->probeOpenDevice();
    if (m_person->isWaiting(JobPerson::Wait::Controller)) {
        // Its modal loop ends once this slot has returned.
        m_person->endWait(JobPerson::Wait::Controller, JobPerson::WaitAccepted);
    } else if (serial == -1) {
        if (m_comms != CommsState::HandedOver)
            requestComms(Request::Restart);
        return;
    }

    // A controller seen before keeps its role; a new one takes the role still free,
    // the current mode's first.
    Mode role;
    const Mode mode = clientMode();
    // With listener 1001 known and no talker yet, serial 1002 becomes the talker even in Listener
    // mode. With both roles taken, a third serial replaces the one of the current mode.
    if (serial == m_listenerSerial)
        role = Mode::Listener;
    else if (serial == m_talkerSerial)
        role = Mode::Talker;
    else if (mode == Mode::Listener)
        role = m_listenerSerial == -1 ? Mode::Listener
               : m_talkerSerial == -1 ? Mode::Talker
                                      : Mode::Listener;
    else
        role = m_talkerSerial == -1     ? Mode::Talker
               : m_listenerSerial == -1 ? Mode::Listener
                                        : Mode::Talker;

    QPointer<ControllerConversation> self(this);
    if (m_client)
        m_client->controllerTaken(role);
    m_role = role;
    if (role == Mode::Listener) {
        m_listenerSerial = serial;
        raise(JobEvent::ListenerMode);
    } else {
        m_talkerSerial = serial;
        raise(JobEvent::TalkerMode);
    }
    if (!self || !m_client)
        return;

    // Read after the mode event, since raising it may have moved the job to another state.
    const JobState state = m_client->state();
    const bool positionWanted = state == JobState::Acquiring || state == JobState::SavePending ||
                                state == JobState::Resuming;
    // Resuming asks for GPS even if a position is already valid; the other two states do so only
    // without one.
    if (positionWanted && (!m_client->positionValid() || state == JobState::Resuming))
        requestComms(Request::SelectGps);
    else
        requestComms(Request::SelectLineCards);
}

// Decides what a closed device means for the job. In Idle, Offline or Loaded nothing depends on
// it, so a running search starts over and anything else closes the controller. In the other states
// a device is needed, so one is selected again unless the search is already running.
void ControllerConversation::openFieldUnit()
{
    qCDebug(lcJobSlots) << "openFieldUnit";
    if (!m_controller)
        return;
    const bool searching = m_controller->linkState() == VC620Controller::LinkSearching;
    const JobState state = m_client ? m_client->state() : JobState::Idle;
    if (state == JobState::Idle || state == JobState::Offline || state == JobState::Loaded)
        requestComms(searching ? Request::Restart : Request::Close);
    else if (!searching)
        requestComms(Request::SelectDevice);
}

void ControllerConversation::probeLineCards(bool successfullySelected)
{
    qCDebug(lcJobSlots) << "probeLineCards";
    requestComms(successfullySelected ? Request::Discover : Request::Restart);
}

void ControllerConversation::onLineCardsDeselected(bool discharged)
{
    qCDebug(lcJobSlots) << "onLineCardsDeselected" << discharged;
    if (discharged && m_comms != CommsState::HandedOver)
        requestComms(Request::SelectLineCards);
}

void ControllerConversation::onNotifyFrameRate(int card, int framerate)
{
    Q_UNUSED(framerate)
    if (!m_controller)
        return;
    qCDebug(lcJobSlots).nospace() << "onNotifyFrameRate(" << card << "/"
                                  << m_controller->cardCount() << ")- commsState(" << toInt(m_comms)
                                  << ")";
    if (m_comms == CommsState::HandedOver)
        return;
    // The same sequence as in requestComms, but with no request to carry out: the present state
    // alone decides the next step.
    m_requestMarker = true;
    const CommsState old = m_comms;
    // A changed count is counted afresh; an unchanged one goes on where it stands.
    bool changed = false;
    // False means that a nested request has already advanced the state and called finish.
    if (!checkCardCount(changed))
        return;
    // Applies in whatever state the change was noticed, so it also breaks off a run: Talking
    // becomes CountingCards, and advanceComms starts collecting the cards anew.
    if (changed)
        setComms(CommsState::CountingCards);
    advanceComms();
    finish(old);
    // Comes after finish, so a slot that requests a run at this point finds the state settled.
    if (m_comms == CommsState::Idle)
        emit cardsIdle();
}

void ControllerConversation::collectLineCardInfo(int card)
{
    qCDebug(lcJobSlots) << "collectLineCardInfo";
    if (m_comms != CommsState::CollectingInfo || !m_controller)
        return;
    // The slots were laid out for the expected count; if the controller now counts differently,
    // the card indexes can no longer be matched to them.
    if (m_expectedCardCount != m_controller->cardCount()) {
        requestComms(Request::Discover);
        return;
    }
    const CardInfo *info = m_controller->cardInfoAt(card);
    if (!info || info->pairCount == 0 || card >= m_cardSizes.size())
        return;
    int &size = m_cardSizes[card];
    // Zero marks a slot that has not reported, so a card adds to the count and the flags just
    // once.
    if (size == 0) {
        size = info->pairCount;
        const int bits = cardProperties(info->pairCount, info->wireCount, info->idModel,
                                        info->firmwareVersion, info->idClass);
        if (m_client)
            m_client->cardFirmwareSeen(info->serialNumber, info->firmwareVersion);
        // The first mask gathers properties that at least one card has, the second those that at
        // least one card lacks. Cards with 20 and 25 pairs set CardTenOrTwentyPairs in both, which
        // shows a mixed set; a bit clear in the second mask holds for all cards reported so far.
        m_cardFlagsAll |= bits;
        m_cardFlagsMissing |= bits ^ CardAllProperties;
        ++m_reportedCardCount;
        // With three cards expected, the first two end here and the third goes on to complete the
        // collection.
        if (m_reportedCardCount < m_expectedCardCount)
            return;
    } else if (size != info->pairCount) {
        // A second reply with another pair count means the slot no longer matches what was
        // recorded, so the whole set is collected again.
        requestComms(Request::Discover);
        return;
    }
    requestComms(Request::CollectionComplete);
}

void ControllerConversation::onNotifyCommandSent()
{
    // Nothing to do in any status the conversation reaches.
}
