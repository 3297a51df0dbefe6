/*
 * Runs a USB controller and the line cards or GPS behind it, with the device access left to a
 * worker object on a thread of its own. Requests carry a sequence number to the worker, its
 * answers come back through queued signals with that number, and an answer that is no longer
 * current is dropped. m_linkState decides what received bytes and timer expiries mean. A command
 * passes through txBytes(), which opens the reply window and hands over the write; the reply comes
 * back through onRxData() and processRawPacket(), which update the card list and notify the
 * receiver. Line cards have to be selected before a command can bring decoded replies.
 */
#include "vc620controller.h"

#include "cardrecords.h"
#include "commandframe.h"
#include "commands.h"
#include "framesplitter.h"
#include "gpsgetter.h"
#include "rawpacket.h"
#include "rawpacketgetter.h"

#include "commsworker.h"
#include "devicechangefilter.h"
#include "workerthread.h"

#include <QLoggingCategory>
#include <QMetaMethod>
#include <QPointer>
#include <QTime>
#include <QTimer>

// Three switches: data dumps, call traces and the busier second trace. All off
// unless their category is enabled, read at every message so a rule
// changed at run time takes effect (e.g. "vk620.controller.vc620controller.trace.debug=true").
Q_LOGGING_CATEGORY(lcControllerData, "vk620.controller.vc620controller.data", QtInfoMsg)
Q_LOGGING_CATEGORY(lcControllerTrace, "vk620.controller.vc620controller.trace", QtInfoMsg)
Q_LOGGING_CATEGORY(lcControllerTrace2, "vk620.controller.vc620controller.trace2", QtInfoMsg)

namespace {

bool traceOn()
{
    return lcControllerTrace().isDebugEnabled() || lcControllerTrace2().isDebugEnabled();
}

// Messages shown under either trace switch.
const QLoggingCategory &lcControllerAnyTrace()
{
    // With both switches on, a message goes to the first category and so appears once. With both
    // off, the second category is returned and its disabled state suppresses the message.
    return lcControllerTrace().isDebugEnabled() ? lcControllerTrace() : lcControllerTrace2();
}

// Period of the quiet-bus check that onCommsTimeout() repeats once the reply window of a command
// has run out.
constexpr int PollIntervalMs = 200;
constexpr int DeselectDischargeMs = 5000;
constexpr int SearchTickMs = 5000;
// Added to the ordinary reply window of the sleep command before its first expiry is taken as the
// cards being asleep.
constexpr int SleepExtraMs = 800;

QString timeText()
{
    return QTime::currentTime().toString(QStringLiteral("hh:mm:ss.zzz"));
}

QString hexText(const QByteArray &bytes)
{
    return QString::fromLatin1(bytes.toHex());
}

// Transmission time of n bytes at 9600 baud with 11 bits a byte, rounded up, plus
// the 2 ms the link waits after writing.
int transmitMs(int n)
{
    // Adding 9599 before the integer division rounds up: 8 bytes give (88000 + 9599) / 9600 = 10
    // for an exact 9.17 ms, and the 2 ms wait makes 12.
    return (n * 11000 + 9599) / 9600 + 2;
}

} // namespace

// The order matters: the worker and both timers must exist before setupSignalsAndSlots() connects
// them, and the device change filter comes last because its signal leads to a slot that uses the
// tick timer. Neither timer is started here; a search begins with onReqRescan().
VC620Controller::VC620Controller(QObject *parent) : QObject(parent)
{
    if (traceOn())
        qCDebug(lcControllerAnyTrace) << "Trace: VC620Controller::VC620Controller";

    // Qt must know the type at run time before a position can travel through a queued connection.
    qRegisterMetaType<QGeoPositionInfo>();

    workerThread = std::make_unique<WorkerThread>();
    // Not made a child of this object, because Qt refuses to move an object with a parent to
    // another thread. Its deletion therefore goes through shutDown() in the destructor.
    worker = new CommsWorker(deviceDescription);
    workerThread->start(QThread::TimeCriticalPriority);
    worker->moveToThread(workerThread.get());

    frameSplitter = std::make_unique<FrameSplitter>();
    gpsGetter = std::make_unique<GpsGetter>();
    packetGetter = std::make_unique<RawPacketGetter>();

    tickTimer = new QTimer(this);
    tickTimer->setInterval(SearchTickMs);
    commsTimer = new QTimer(this);
    // Reply windows are a few hundred ms and the discharge after deselection must last
    // its full 5 s: a coarse timer may fire 5 % early.
    commsTimer->setTimerType(Qt::PreciseTimer);
    commsTimer->setSingleShot(true);
    commsTimer->setInterval(PollIntervalMs);

    setupSignalsAndSlots();

    deviceChangeFilter = std::make_unique<DeviceChangeFilter>();
    connect(deviceChangeFilter.get(), &DeviceChangeFilter::deviceNodesChanged, this,
            &VC620Controller::deviceChangeTick);
    deviceChangeFilter->install();
}

// Tears down in the order of use: the filter goes first so that no device change can reach
// deviceChangeTick() once the tick timer is deleted, and the parsers go after the worker that
// supplies their bytes.
VC620Controller::~VC620Controller()
{
    if (traceOn())
        qCDebug(lcControllerAnyTrace) << "Trace: VC620Controller::~VC620Controller";
    deviceChangeFilter.reset();
    delete tickTimer;
    tickTimer = nullptr;
    delete commsTimer;
    commsTimer = nullptr;
    // The worker's timers and notifiers belong to its thread: it is deleted there.
    workerThread->shutDown(worker);
    worker = nullptr;
    workerThread.reset();
    packetGetter.reset();
    gpsGetter.reset();
    frameSplitter.reset();
    clearCardInfoList();
}

// The worker's signals are queued, so their slots run in this object's thread and can change its
// members without a lock. They wait for the event loop, which is why a slot may find that a newer
// request has been made since the signal was sent.
void VC620Controller::setupSignalsAndSlots()
{
    if (traceOn())
        qCDebug(lcControllerAnyTrace) << "VC620Controller::setupSignalsAndSlots()";
    connect(tickTimer, &QTimer::timeout, this, &VC620Controller::onTimerTick);
    connect(commsTimer, &QTimer::timeout, this, &VC620Controller::onCommsTimeout);

    connect(worker, &CommsWorker::notifyCWIOError, this, &VC620Controller::onCommsError,
            Qt::QueuedConnection);
    connect(worker, &CommsWorker::notifyCWTrapStalled, this, &VC620Controller::onTrapStalled,
            Qt::QueuedConnection);
    connect(worker, &CommsWorker::notifyCWDeviceSelected, this,
            &VC620Controller::onAckCWDeviceSelected, Qt::QueuedConnection);
    connect(worker, &CommsWorker::notifyCWRxData, this, &VC620Controller::onRxData,
            Qt::QueuedConnection);
    connect(worker, &CommsWorker::notifyCWTxData, this, &VC620Controller::onTxDataAckNak,
            Qt::QueuedConnection);
    connect(worker, &CommsWorker::notifyCWLineCardsSelected, this,
            &VC620Controller::onAckLineCardsSelected, Qt::QueuedConnection);
    connect(worker, &CommsWorker::notifyCWLineCardsDeselected, this,
            &VC620Controller::onAckLineCardsDeselected, Qt::QueuedConnection);
    connect(worker, &CommsWorker::notifyCWGpsSelected, this, &VC620Controller::onAckGpsSelected,
            Qt::QueuedConnection);
    connect(worker, &CommsWorker::notifyCWDeviceClosed, this, &VC620Controller::onAckDeviceClosed,
            Qt::QueuedConnection);

    connect(this, &VC620Controller::reqSelectLineCards, worker,
            &CommsWorker::onCWReqSelectLineCards, Qt::QueuedConnection);
    connect(this, &VC620Controller::reqDeselectLineCards, worker,
            &CommsWorker::onCWReqDeselectLineCards, Qt::QueuedConnection);
    connect(this, &VC620Controller::reqSelectGps, worker, &CommsWorker::onCWReqSelectGps,
            Qt::QueuedConnection);
    // Direct: the frame is stored under the worker's lock before its write is queued.
    connect(this, &VC620Controller::reqWrite, worker, &CommsWorker::onCWReqWrite,
            Qt::DirectConnection);
}

// Emits a signal unless another one is still being delivered, for example while a receiver runs an
// event loop of its own; the nested signal is then dropped, not kept for later, and true is
// returned. False means that a receiver deleted this object, after which the caller must not touch
// any member.
template <typename Signal, typename... Args>
bool VC620Controller::notify(Signal signal, Args &&...args)
{
    if (m_notifyGuard)
        return true;
    QPointer<VC620Controller> self(this);
    m_notifyGuard = true;
    (this->*signal)(std::forward<Args>(args)...);
    // The guard is a member, so it can be reset only if the object outlived its receivers.
    if (!self)
        return false;
    m_notifyGuard = false;
    return true;
}

// The code is the index into the table, so the texts must stay in the order of the error values.
// Code 3 gives the line card time-out, while -1 or 8 falls through to the text for values out of
// range.
QString VC620Controller::errorText(int code)
{
    static const char *const texts[] = {
        "ERROR_NONE( 0 )",
        "ERROR_USB_FAILED( 1 )",
        "ERROR_BAD_FRAME( 2 )",
        "ERROR_LINE_CARD_TIMEOUT( 3 )",
        "ERROR_CORRUPTED_COMMAND( 4 )",
        "ERROR_CORRUPTED_RESPONSE( 5 )",
        "ERROR_UNIMPLEMENTED_COMMAND( 6 )",
        "ERROR_IGNORED_CONTROLLER_STALLED( 7 )",
    };
    if (code >= 0 && code <= ERROR_IGNORED_CONTROLLER_STALLED)
        return QString::fromLatin1(texts[code]);
    return QStringLiteral("ERROR NOT SANE( >7 )");
}

// Returns null for an index outside the list. The list keeps ownership, and the pointer dangles as
// soon as clearCardInfoList() or rebuildCardInfoList() runs, so it should not be held across a
// change of the card count.
CardInfo *VC620Controller::cardInfoAt(int index) const
{
    if (index < 0 || index >= static_cast<int>(m_cardInfoList.size()))
        return nullptr;
    return m_cardInfoList[static_cast<size_t>(index)].get();
}

void VC620Controller::clearCardInfoList()
{
    if (lcControllerTrace().isDebugEnabled())
        qCDebug(lcControllerTrace) << "Trace: VC620Controller::clearCardInfoList";
    m_cardInfoList.clear();
}

// Called directly on the worker from the caller's thread, not through its queue, so it takes no
// sequence number and leaves the request in progress current.
int VC620Controller::probeOpenDevice() const
{
    return worker->probeOpenDevice();
}

bool VC620Controller::isCommsTimerActive() const
{
    return commsTimer->isActive();
}

void VC620Controller::resetPacketMatchCount()
{
    packetGetter->matchCount = 0;
}

void VC620Controller::stopCommsTimer()
{
    if (commsTimer->isActive())
        commsTimer->stop();
}

// Tells how much of the settling after a line card selection is still to come; an invalid clock
// means that nothing is settling. If the two delays added up to 700 ms and 450 had passed, the
// result would be 250; past the end it is 0, not negative.
int VC620Controller::settlingLeftMs() const
{
    if (!selectionClock.isValid())
        return 0;
    const qint64 left =
        CommsWorker::SelectSettleMs + CommsWorker::LineCardSettleMs - selectionClock.elapsed();
    return left > 0 ? int(left) : 0;
}

// Ends in notify(), so a receiver may have deleted this object or sent a new request by the time
// it returns. A caller that goes on afterwards has to check for both, as onRxData() does.
void VC620Controller::raiseError(int code, const char *name, int repeatCount)
{
    // The receiver reads the count with the code: one left by an earlier error must
    // not carry over.
    m_errorRepeatCount = repeatCount;
    if (lcControllerTrace().isDebugEnabled())
        qCDebug(lcControllerTrace).noquote() << name;
    notify(&VC620Controller::notifySeriousError, code);
}

// ---------------------------------------------------------------------------------
// Requests to the worker

void VC620Controller::setTrapSerial(int serial)
{
    trapSerial = serial;
    // No acknowledgement answers a designation, so it takes no number of its own: a new
    // number would make the request in progress (a line card selection still settling,
    // a write, a search step) stale, and its answer would be dropped for good.
    const int seq = requestCounter;
    // The lambda runs on the worker's thread, so it captures a copy of the pointer instead of
    // reading members of this object there.
    CommsWorker *w = worker;
    QMetaObject::invokeMethod(
        worker, [w, seq, serial] { w->trapControllerSerialNumber(seq, serial); },
        Qt::QueuedConnection);
}

// The number is taken here, before the call is queued, so answers to earlier requests are stale
// from this moment and not just when the worker gets round to the call.
void VC620Controller::queueSelectDevice(int serial)
{
    const int seq = nextRequest();
    CommsWorker *w = worker;
    QMetaObject::invokeMethod(
        worker, [w, seq, serial] { w->onCWReqSelectDevice(seq, serial); }, Qt::QueuedConnection);
}

void VC620Controller::queueCleanSlate()
{
    const int seq = nextRequest();
    CommsWorker *w = worker;
    QMetaObject::invokeMethod(
        worker, [w, seq] { w->onCWReqCleanSlate(seq); }, Qt::QueuedConnection);
}

// Like the other request slots it clears the notify guard first: a receiver may make a request
// from inside a notification, and what that request brings must not be swallowed as nested.
void VC620Controller::onReqSelectDevice(int serial)
{
    m_notifyGuard = false;
    if (lcControllerTrace().isDebugEnabled())
        qCDebug(lcControllerTrace) << "Trace: onSelectDevice()" << deviceDescription;
    stopCommsTimer();
    // Cleared before the search starts, so a flag found set when the answer arrives stands for a
    // change during the search.
    deviceChangeFilter->setChanged(false);
    queueSelectDevice(serial);
}

void VC620Controller::onReqCleanSlate()
{
    m_notifyGuard = false;
    if (lcControllerTrace().isDebugEnabled())
        qCDebug(lcControllerTrace) << "Trace: VC620Controller::onReqCleanSlate";
    stopCommsTimer();
    // A line card selection or sleep still waiting ends with the controller's release.
    m_lineCardsPending = false;
    selectionClock.invalidate();
    // Set before the release is acknowledged: onAckDeviceClosed() reads the state and, finding it
    // not searching, stops the tick timer.
    m_linkState = LinkIdle;
    queueCleanSlate();
}

void VC620Controller::onReqRescan()
{
    m_notifyGuard = false;
    if (lcControllerTrace().isDebugEnabled())
        qCDebug(lcControllerTrace) << "Trace: VC620Controller::onReqRescan";
    stopCommsTimer();
    m_lineCardsPending = false;
    selectionClock.invalidate();
    // The one difference from onReqCleanSlate(): with this state onAckDeviceClosed() goes on to
    // search for a device instead of going idle.
    m_linkState = LinkSearching;
    queueCleanSlate();
}

void VC620Controller::onReqSelectGps()
{
    m_notifyGuard = false;
    if (lcControllerTrace().isDebugEnabled())
        qCDebug(lcControllerTrace) << "Trace: VC620Controller::onReqSelectGps";
    stopCommsTimer();
    // Both receive paths are emptied so that leftover line card bytes cannot be joined to the GPS
    // data that follows.
    frameSplitter->reset();
    packetGetter->clearAll();
    gpsGetter->reset();
    m_lineCardsPending = false;
    selectionClock.invalidate();
    m_linkState = LinkGps;
    emit reqSelectGps(nextRequest());
}

void VC620Controller::onReqSelectLineCards()
{
    m_notifyGuard = false;
    if (lcControllerTrace().isDebugEnabled())
        qCDebug(lcControllerTrace) << "Trace: VC620Controller::onReqSelectLineCards";
    stopCommsTimer();
    gpsGetter->reset();
    packetGetter->clearAll();
    frameSplitter->reset();
    // Makes onRxData() discard what arrives until txBytes() clears the flag with the first
    // command. The acknowledgement of the selection does not clear it.
    m_lineCardsPending = true;
    m_linkState = LinkLineCards;
    // Runs from the request, not from its answer, so a command sent before the answer can have the
    // rest of the settling added to its reply window.
    selectionClock.start();
    currentSeq = nextRequest();
    commsTimer->setInterval(PollIntervalMs);
    emit reqSelectLineCards(currentSeq);
}

// The receiver can hear twice: the worker's answer gives notifyLineCardsDeselected(false), and the
// end of the 5 s discharge gives it with true from onCommsTimeout().
void VC620Controller::onReqDeselectLineCards()
{
    m_notifyGuard = false;
    if (lcControllerTrace().isDebugEnabled())
        qCDebug(lcControllerTrace) << "Trace: VC620Controller::onReqDeselectLineCards";
    commsTimer->stop();
    commsTimer->setSingleShot(true);
    commsTimer->setInterval(DeselectDischargeMs);
    startCommsTimer();
    m_lineCardsPending = false;
    selectionClock.invalidate();
    m_linkState = LinkDeselecting;
    // The timer's expiry counts only while currentSeq equals the latest number, so both are moved
    // on together.
    currentSeq = nextRequest();
    emit reqDeselectLineCards(currentSeq);
}

// ---------------------------------------------------------------------------------
// Command frames

void VC620Controller::txBytes(const QByteArray &frame, int extraMs)
{
    if (lcControllerTrace2().isDebugEnabled())
        qCDebug(lcControllerTrace2).noquote()
            << "VC620Controller::txBytes():" << timeText() << " hex:" << hexText(frame);
    if (lcControllerData().isDebugEnabled())
        qCDebug(lcControllerData) << "have " << packetGetter->slotCount() << "line cards and "
                                  << frame.size() << " bytes in tx buffer";
    // An empty frame leaves the earlier command, its timer and its sequence number untouched.
    if (frame.isEmpty())
        return;

    // From here until onTxDataAckNak() or the first expiry clears the flag, onRxData() discards
    // incoming bytes: they cannot be a reply to a frame not yet written.
    awaitingTxAck = true;
    m_lineCardsPending = false;
    firstFrameAfterTx = true;
    // A half-received frame or packet of the previous reply must not be completed with bytes of
    // the next one.
    frameSplitter->reset();
    packetGetter->restartPackets();
    // Kept because processRawPacket() compares the opcode of a reply with the one in this frame.
    lastTxFrame = frame;
    m_unimplementedCard = -1;

    // A frame sent while a line card selection settles is held by the worker until the
    // settling is over: its reply time starts only then, and until then what the cards
    // send still answers the command before.
    const int interval = extraMs + transmitMs(frame.size()) + settlingLeftMs();
    if (lcControllerData().isDebugEnabled())
        qCDebug(lcControllerData).noquote()
            << "VC620Controller::txBytes(): starting timeout counter with interval" << interval
            << " at " << timeText();

    const int seq = nextRequest();
    currentSeq = seq;
    commsTimer->stop();
    commsTimer->setSingleShot(true);
    // An 8-byte frame with extraMs at 100 and nothing settling gets 100 + 12 + 0 = 112 ms; with
    // 250 ms of settling left it gets 362.
    commsTimer->setInterval(interval);
    // Started before the write is requested, so even a write that is not acknowledged comes to an
    // end at the first expiry.
    startCommsTimer();
    emit reqWrite(seq, frame);
}

// Takes a frame that is not sealed yet and lets the caller choose the reply time, unlike
// sendCommand(). A sealed result of fewer than 8 bytes is dropped without an error: nothing is
// written and no timer starts.
void VC620Controller::sendFrame(const QByteArray &frame, int extraMs)
{
    m_notifyGuard = false;
    const QByteArray sealed = sealFrame(frame);
    if (sealed.size() >= 8)
        txBytes(sealed, extraMs);
}

// The frame must be sealed already, since it is passed on unchanged; one shorter than 8 bytes is
// ignored without a notification.
void VC620Controller::sendCommand(const QByteArray &sealedFrame)
{
    m_notifyGuard = false;
    if (sealedFrame.size() >= 8)
        txBytes(sealedFrame, kCommandExtraReplyMs);
}

void VC620Controller::sendReportCommand(const QByteArray &sealedFrame)
{
    // Counter totals run from the command that asks for them.
    for (const auto &card : m_cardInfoList)
        resetReportTotals(*card);
    sendCommand(sealedFrame);
}

void VC620Controller::onReqCmdSleepLineCards()
{
    if (lcControllerTrace().isDebugEnabled())
        qCDebug(lcControllerTrace) << "Trace: VC620Controller::onReqCmdSleepLineCards";
    if (lcControllerData().isDebugEnabled())
        qCDebug(lcControllerData) << "OPCODE_SLEEP";
    packetGetter->clearAll();
    sendCommand(sleepCommand());
    // The cards go quiet: the sleep is reported by the supervision's first expiry.
    commsTimer->stop();
    // sendCommand() has just set the interval for an ordinary reply, so this extends that value:
    // 112 ms would become 912. The timer is still single-shot, which is how onCommsTimeout()
    // recognises the first expiry.
    commsTimer->setInterval(commsTimer->interval() + SleepExtraMs);
    startCommsTimer();
    // Has to follow sendCommand(), because txBytes() clears the flag. Set now, it makes onRxData()
    // ignore the bus and tells onCommsTimeout() that silence is the expected outcome.
    m_lineCardsPending = true;
}

void VC620Controller::onReqCmdFastFrames()
{
    if (lcControllerTrace().isDebugEnabled())
        qCDebug(lcControllerTrace) << "Trace: VC620Controller::onReqCmdFastFrames()"
                                   << (m_cardCount > 0 ? m_cardCount : 10);
    // The count is learnt from bus frames in onRxData() and is 0 until then, which the trace above
    // shows as 10.
    sendCommand(fastFramesCommand(m_cardCount));
}

void VC620Controller::onReqCmdFrameInterval(int intervalUs)
{
    if (lcControllerTrace().isDebugEnabled())
        qCDebug(lcControllerTrace)
            << "Trace: VC620Controller::onReqCmdFrameInterval()" << intervalUs;
    m_frameIntervalUs = intervalUs;
    sendCommand(frameIntervalCommand(intervalUs));
}

void VC620Controller::onReqCmdGetLineCardInfo()
{
    if (lcControllerTrace().isDebugEnabled())
        qCDebug(lcControllerTrace) << "Trace: VC620Controller::onReqCmdGetLineCardInfo";
    sendCommand(lineCardInfoCommand());
}

void VC620Controller::onReqCmdBeacon(int startPair)
{
    if (lcControllerTrace().isDebugEnabled())
        qCDebug(lcControllerTrace) << "Trace: VC620Controller::onReqCmdBeacon" << startPair;
    sendReportCommand(beaconCommand(startPair));
}

// For signals without an argument; -1 is handed to beaconCommand() as the start pair.
void VC620Controller::onReqCmdBeacon()
{
    onReqCmdBeacon(-1);
}

void VC620Controller::onReqCmdListen(int startPair)
{
    if (lcControllerTrace().isDebugEnabled())
        qCDebug(lcControllerTrace).noquote()
            << "Trace: VC620Controller::onReqCmdListen" << timeText() << startPair;
    sendReportCommand(listenCommand(startPair));
}

void VC620Controller::onReqCmdListen()
{
    onReqCmdListen(-1);
}

// The LED commands differ in the frame they send. Their replies share one branch of
// processRawPacket(), which tells them apart for the receiver by passing the opcode to
// notifyLed().
void VC620Controller::onReqCmdLedGreen()
{
    if (lcControllerTrace().isDebugEnabled())
        qCDebug(lcControllerTrace) << "Trace: VC620Controller::onReqCmdLedGreen";
    if (lcControllerData().isDebugEnabled())
        qCDebug(lcControllerData) << "OPCODE_LED_GREEN";
    sendCommand(ledGreenCommand());
}

void VC620Controller::onReqCmdLedOn()
{
    if (lcControllerTrace().isDebugEnabled())
        qCDebug(lcControllerTrace) << "Trace: VC620Controller::onReqCmdLedOn";
    if (lcControllerData().isDebugEnabled())
        qCDebug(lcControllerData) << "OPCODE_LED_ON";
    sendCommand(ledOnCommand());
}

void VC620Controller::onReqCmdLedOff()
{
    if (lcControllerTrace().isDebugEnabled())
        qCDebug(lcControllerTrace) << "Trace: VC620Controller::onReqCmdLedOff";
    if (lcControllerData().isDebugEnabled())
        qCDebug(lcControllerData) << "OPCODE_LED_BLACK";
    sendCommand(ledOffCommand());
}

void VC620Controller::onReqCmdLedRed()
{
    if (lcControllerTrace().isDebugEnabled())
        qCDebug(lcControllerTrace) << "Trace: VC620Controller::onReqCmdLedRed";
    if (lcControllerData().isDebugEnabled())
        qCDebug(lcControllerData) << "OPCODE_LED_RED";
    sendCommand(ledRedCommand());
}

void VC620Controller::onReqCmdLedYellow()
{
    if (lcControllerTrace().isDebugEnabled())
        qCDebug(lcControllerTrace) << "Trace: VC620Controller::onReqCmdLedYellow";
    if (lcControllerData().isDebugEnabled())
        qCDebug(lcControllerData) << "OPCODE_LED_YELLOW";
    sendCommand(ledYellowCommand());
}

// ---------------------------------------------------------------------------------
// Device search

void VC620Controller::onTimerTick()
{
    // The timer is not stopped by the requests that end a search; the next tick notices the
    // changed state and stops it here.
    if (m_linkState != LinkSearching) {
        tickTimer->stop();
        return;
    }
    // Direct callers stop the timer first, so it restarts here and the next tick comes a full 5 s
    // after this search step.
    if (!tickTimer->isActive())
        tickTimer->start();
    // A second search step would take a new number and turn the answer to the one under way stale,
    // so on a slow device the search could go on without a result.
    if (isRequestOutstanding())
        return;
    deviceChangeFilter->setChanged(false);
    queueSelectDevice(0);
}

// With a request outstanding nothing is done here. The acknowledgement slots look at the filter's
// changed flag when the answer comes and search again then.
void VC620Controller::deviceChangeTick()
{
    // A device node appeared or went away: look at once instead of at the next tick.
    if (m_linkState == LinkSearching && !isRequestOutstanding()) {
        tickTimer->stop();
        onTimerTick();
    }
}

// ---------------------------------------------------------------------------------
// Acknowledgements

void VC620Controller::onAckCWDeviceSelected(int seq, bool ok)
{
    if (lcControllerTrace2().isDebugEnabled())
        qCDebug(lcControllerTrace2) << "Trace: VC620Controller::onAckCWDeviceSelected";
    if (lcControllerData().isDebugEnabled())
        qCDebug(lcControllerData) << "VC620Controller::onAckCWDeviceSelected()";
    // Recorded before the check for staleness, so an answer that is then dropped has still been
    // counted as received.
    lastAcknowledged = seq;
    if (!isCurrent(seq))
        return;
    // A search step that finds nothing is not reported, as the next tick tries again. A failure
    // outside a search answers an explicit request and must reach the receiver.
    if (ok || m_linkState != LinkSearching) {
        notify(&VC620Controller::notifyDeviceSelected, ok);
        return;
    }
    // Still searching: a device that arrived meanwhile is looked for at once.
    if (deviceChangeFilter->isChanged()) {
        tickTimer->stop();
        onTimerTick();
    }
}

void VC620Controller::onAckDeviceClosed(int seq)
{
    if (lcControllerTrace().isDebugEnabled())
        qCDebug(lcControllerTrace) << "Trace: VC620Controller::onAckDeviceClosed";
    lastAcknowledged = seq;
    if (!isCurrent(seq))
        return;
    // Everything learnt from the released controller goes, so the next one starts with empty
    // parsers and no cards.
    frameSplitter->reset();
    gpsGetter->reset();
    packetGetter->clearAll();
    clearCardInfoList();
    // The cards counted belonged to the controller let go; until the next one's bus
    // frames are seen, fast frames are sized for the default count.
    m_cardCount = 0;
    badFrameCount = 0;
    // The state set by the request decides what follows: after onReqRescan() the search starts, at
    // once if a device change was seen meanwhile and otherwise with the first tick after 5 s;
    // after onReqCleanSlate() the link stays idle.
    if (m_linkState == LinkSearching) {
        tickTimer->setInterval(SearchTickMs);
        if (deviceChangeFilter->isChanged()) {
            tickTimer->stop();
            onTimerTick();
        } else {
            tickTimer->start();
        }
    } else {
        m_linkState = LinkIdle;
        tickTimer->stop();
    }
    notify(&VC620Controller::notifyDeviceClosed);
}

void VC620Controller::onAckGpsSelected(int seq, bool ok)
{
    if (lcControllerTrace().isDebugEnabled())
        qCDebug(lcControllerTrace) << "Trace: VC620Controller::onAckGpsSelected";
    lastAcknowledged = seq;
    if (isCurrent(seq))
        notify(&VC620Controller::notifyGpsSelected, ok);
}

void VC620Controller::onAckLineCardsSelected(int seq, bool ok)
{
    if (lcControllerTrace().isDebugEnabled())
        qCDebug(lcControllerTrace) << "Trace: VC620Controller::onAckLineCardsSelected";
    if (lcControllerData().isDebugEnabled())
        qCDebug(lcControllerData).nospace() << "onAckLineCardsSelected(" << ok << ")";
    lastAcknowledged = seq;
    if (!isCurrent(seq))
        return;
    // The settling is over, so commands sent from now on, including those from inside the
    // notification below, get no extra waiting time.
    selectionClock.invalidate();
    notify(&VC620Controller::notifyLineCardsSelected, ok);
}

void VC620Controller::onAckLineCardsDeselected(int seq)
{
    if (lcControllerTrace().isDebugEnabled())
        qCDebug(lcControllerTrace) << "Trace: VC620Controller::onAckLineCardsDeselected";
    if (lcControllerData().isDebugEnabled())
        qCDebug(lcControllerData) << "onAckLineCardsDeselected()";
    lastAcknowledged = seq;
    // False says that the cards are deselected but the discharge still runs. If the 5 s are
    // already over, the state is idle, true has been reported, and this late answer must not
    // follow it.
    if (isCurrent(seq) && m_linkState == LinkDeselecting)
        notify(&VC620Controller::notifyLineCardsDeselected, false);
}

void VC620Controller::onTxDataAckNak(int seq, bool ok)
{
    if (traceOn())
        qCDebug(lcControllerAnyTrace) << "Trace: VC620Controller::onTxDataAckNak";
    if (lcControllerData().isDebugEnabled())
        qCDebug(lcControllerData) << "VC620Controller::onTxDataAckNak()";
    lastAcknowledged = seq;
    if (!isCurrent(seq))
        return;
    // A write is only done once no selection settles any more.
    selectionClock.invalidate();
    // Whatever arrived before the write completed is not a reply to it.
    frameSplitter->reset();
    packetGetter->restartPackets();
    // Cleared after the parsers are reset and before the receiver is told; from here onRxData()
    // accepts bytes as the reply.
    awaitingTxAck = false;
    if (ok)
        notify(&VC620Controller::notifyCommandSent);
    else
        raiseError(ERROR_USB_FAILED, "ERROR_USB_FAILED");
}

void VC620Controller::onCommsError(int seq)
{
    if (traceOn())
        qCDebug(lcControllerAnyTrace) << "Trace: VC620Controller::onCommsError";
    lastAcknowledged = seq;
    if (!isCurrent(seq))
        return;
    // Stopped first, so the failed link is not reported a second time as a line card time-out.
    stopCommsTimer();
    raiseError(ERROR_USB_FAILED, "ERROR_USB_FAILED");
}

// Carries no sequence number, so it is reported whatever request is current and leaves the timer
// and link state alone.
void VC620Controller::onTrapStalled()
{
    if (traceOn())
        qCDebug(lcControllerAnyTrace) << "Trace: VC620Controller::onTrapStalled";
    raiseError(ERROR_IGNORED_CONTROLLER_STALLED, "ERROR_IGNORED_CONTROLLER_STALLED");
}

// ---------------------------------------------------------------------------------
// Reply supervision

void VC620Controller::startCommsTimer()
{
    // The other methods start the timer through here, so the silence tracking begins afresh
    // together with the window it judges.
    commsTimer->start();
    commsSilence.armed();
    commsSilence.heard();
}

void VC620Controller::onCommsTimeout()
{
    // Asked before armed() and before the interval changes below, because it measures this expiry
    // against the interval that has just run out.
    const bool late = commsSilence.late(commsTimer->interval());
    commsSilence.armed();
    // The expiry stands in for an answer that did not come, so the request no longer counts as
    // waiting. If a newer request has been made since, the window says nothing about it and the
    // timer just stops.
    lastAcknowledged = currentSeq;
    if (currentSeq != requestCounter) {
        commsTimer->stop();
        return;
    }

    switch (m_linkState) {
    case LinkLineCards:
        // The first expiry ends the reply window, and the timer then repeats every 200 ms to watch
        // the bus. After a window of 112 ms the checks fall at about 112, 312 and 512 ms for as
        // long as the bus stays busy.
        if (commsTimer->isSingleShot()) {
            commsTimer->setSingleShot(false);
            commsTimer->setInterval(PollIntervalMs);
            startCommsTimer();
            if (awaitingTxAck) {
                awaitingTxAck = false;
                if (lcControllerData().isDebugEnabled())
                    qCDebug(lcControllerData) << "commsWorker failed to acknowledge command, "
                                                 "moving on!";
            } else if (m_lineCardsPending) {
                // The cards were put to sleep: a quiet bus is what was asked for, so
                // the supervision ends here instead of reporting a time-out later.
                commsTimer->stop();
                commsTimer->setSingleShot(true);
                notify(&VC620Controller::notifyLineCardsSelected, true);
                return;
            }
        }
        // Once the reply is due the cards keep the bus busy; a quiet link means
        // they stopped answering.
        if (!worker->isLinkIdle()) {
            commsSilence.heard();
        } else if (commsSilence.letPass(late)) {
            // The quiet was not watched as it happened: the next tick judges it.
        } else {
            // Stopped and set back to single-shot before the error is raised: a receiver may send
            // a new command from its slot, and stopping afterwards would cancel that command's
            // window.
            commsTimer->stop();
            commsTimer->setSingleShot(true);
            raiseError(ERROR_LINE_CARD_TIMEOUT, "ERROR_LINE_CARD_TIMEOUT");
        }
        break;
    case LinkDeselecting:
        // The state changes before the notification, so a receiver that selects the cards again
        // from its slot does not have its new state overwritten.
        m_linkState = LinkIdle;
        commsTimer->stop();
        notify(&VC620Controller::notifyLineCardsDeselected, true);
        break;
    default:
        // The idle, searching and GPS states have no reply window to supervise.
        commsTimer->stop();
        break;
    }
}

// ---------------------------------------------------------------------------------
// Receive path

void VC620Controller::onRxData(int seq)
{
    if (lcControllerTrace2().isDebugEnabled())
        qCDebug(lcControllerTrace2) << "Trace: VC620Controller::onRxData";
    if (lcControllerData().isDebugEnabled())
        qCDebug(lcControllerData) << "VC620Controller::onRxData()";
    lastAcknowledged = seq;
    if (!isCurrent(seq))
        return;

    // Fetched after the check for staleness, with the number the data was announced under.
    const QByteArray bytes = worker->takeRxBytes(seq);
    if (lcControllerData().isDebugEnabled())
        qCDebug(lcControllerData).noquote()
            << "VC620Controller::rxBytes():" << timeText() << " hex:" << hexText(bytes);

    if (m_linkState == LinkGps) {
        if (gpsGetter->addBytes(bytes)) {
            if (lcControllerTrace().isDebugEnabled())
                qCDebug(lcControllerTrace) << "positionUpdated()";
            notify(&VC620Controller::positionUpdated, gpsGetter->position());
        }
        return;
    }
    // Bytes count as a reply only with the cards selected, the write acknowledged and no selection
    // or sleep pending; the rest are taken from the worker and dropped.
    if (m_linkState != LinkLineCards || awaitingTxAck || m_lineCardsPending)
        return;
    if (!frameSplitter->appendBytes(bytes))
        return;

    // Each notification below may end in this object's deletion, so the pointer is tested before a
    // member is used again.
    QPointer<VC620Controller> self(this);
    while (frameSplitter->hasFrame()) {
        bool decoded = false;
        const QByteArray frame = frameSplitter->nextFrame(&decoded);
        if (lcControllerData().isDebugEnabled())
            qCDebug(lcControllerData).noquote() << "Frame:" << hexText(frame);

        if (packetGetter->addFrame(frame)) {
            badFrameCount = 0;
        } else {
            // Counts failures in a row, as a good frame sets it back to 0. Starting from 0 after a
            // transmission, a first bad frame counts 1 without being reported, and a second one is
            // reported with 2.
            ++badFrameCount;
            // A frame that does not fit may mean a different number of cards; processRawPacket()
            // rebuilds the card list when it sees the changed count.
            m_cardCount = packetGetter->slotCount();
            // The first frame after a transmission may lay out the slots anew.
            if (!firstFrameAfterTx) {
                raiseError(ERROR_BAD_FRAME, "ERROR_BAD_FRAME", badFrameCount);
                if (!self)
                    return;
            }
        }

        // A local vector, so the loop stays valid when a receiver sends a command and txBytes()
        // restarts the packet getter.
        const std::vector<RawPacket> packets = packetGetter->getAllCompletePackets();
        if (!packets.empty() && lcControllerData().isDebugEnabled())
            qCDebug(lcControllerData) << "Have packets for" << packets.size() << "cards";
        for (const RawPacket &packet : packets) {
            // Replies completed while a newer request is outstanding belong to no one.
            if (awaitingTxAck || isRequestOutstanding())
                continue;
            processRawPacket(packet);
            if (!self)
                return;
        }
        // A receiver that sent a new request restarted the receive path: what is left
        // belongs to the old one, and the next frame is the first after that request.
        if (awaitingTxAck || m_lineCardsPending || m_linkState != LinkLineCards)
            return;
        firstFrameAfterTx = false;
    }
}

// Gives each slot a new CardInfo, so error counts and pair totals start over and earlier pointers
// from cardInfoAt() are invalid. qMax keeps a negative count from turning into a huge size.
void VC620Controller::rebuildCardInfoList()
{
    clearCardInfoList();
    m_cardInfoList.reserve(static_cast<size_t>(qMax(m_cardCount, 0)));
    for (int i = 0; i < m_cardCount; ++i)
        m_cardInfoList.push_back(std::make_unique<CardInfo>());
}

// Sorts a packet out in steps that must keep their order: unknown slot, transmission error, opcode
// 0, opcode other than the one sent, bare echo, and then the decoding. Later steps rely on the
// earlier ones, since an opcode means nothing in a corrupted packet.
void VC620Controller::processRawPacket(const RawPacket &packet)
{
    if (static_cast<int>(m_cardInfoList.size()) != m_cardCount)
        rebuildCardInfoList();
    const int cardIndex = packet.cardIndex;
    CardInfo *card = cardInfoAt(cardIndex);
    // A packet for a slot outside the present layout belongs to no card.
    if (!card)
        return;

    lastPacketCard = cardIndex;
    // Cleared for each packet that belongs to a card, so a receiver of a good reply does not read
    // the count of an earlier error.
    m_errorRepeatCount = 0;
    // Four more than the payload, so 3 bytes are recorded as 7. For a corrupted packet errorLength
    // replaces the value below.
    m_lastPacketLength = packet.payload.size() + 4;
    // The low six bits hold the opcode: 0xC5 & 0x3F gives 5. An empty payload yields 0 and is
    // dropped further down without an error.
    const int op = packet.payload.isEmpty() ? 0 : (static_cast<uint8_t>(packet.payload[0]) & 0x3F);
    // The opcode sits in the second byte of the frame sent. A frame too short for it gives 0,
    // which matches no reply, as replies with opcode 0 have returned before the comparison.
    const int sentOp = lastTxFrame.size() > 1 ? (static_cast<uint8_t>(lastTxFrame[1]) & 0x3F) : 0;
    if (lcControllerTrace2().isDebugEnabled())
        qCDebug(lcControllerTrace2).noquote()
            << "Trace: VC620Controller::processRawPacket" << timeText();
    if (lcControllerData().isDebugEnabled())
        qCDebug(lcControllerData).noquote().nospace()
            << "processRawPacket() opCode=" << op << " packet=" << hexText(packet.payload);

    if (packet.errorLength > 0) {
        // Counted per card and in a row: two corrupted packets report 1 and then 2, and a good one
        // from the same card starts again at 0.
        ++card->corruptCount;
        m_lastPacketLength = packet.errorLength;
        raiseError(ERROR_CORRUPTED_RESPONSE, "ERROR_CORRUPTED_RESPONSE", card->corruptCount);
        return;
    }
    card->corruptCount = 0;

    // A lone zero byte is a card's report that the command reached it corrupted. An empty payload,
    // or a longer one with opcode 0, is passed over silently.
    if (op == 0) {
        if (packet.payload.size() == 1)
            raiseError(ERROR_CORRUPTED_COMMAND, "ERROR_CORRUPTED_COMMAND");
        return;
    }

    // Tells whether anyone listens to a signal. Without a listener the reply is not decoded, and
    // the break in its case leads to the raw packet notification at the end.
    auto connected = [this](auto signal) {
        return isSignalConnected(QMetaMethod::fromSignal(signal));
    };

    // A sleep reply is passed on whatever was sent.
    if (op != OPCODE_SLEEP) {
        if (op != sentOp) {
            raiseError(ERROR_UNIMPLEMENTED_COMMAND, "ERROR_UNIMPLEMENTED_COMMAND");
            return;
        }
        // A card that lacks a command echoes its bare opcode. For the beacon and the
        // listen command that reply decodes as a card with no pairs, which would pass
        // for a card at work while it drives or hears nothing.
        if (packet.payload.size() == 1 &&
            (op == OPCODE_FRAME_INTERVAL || op == OPCODE_BEACON || op == OPCODE_LISTEN)) {
            // Set before the error is raised, so a receiver can already read which card lacks the
            // command; txBytes() puts it back to -1.
            m_unimplementedCard = cardIndex;
            raiseError(ERROR_UNIMPLEMENTED_COMMAND, "ERROR_UNIMPLEMENTED_COMMAND");
            return;
        }
        switch (op) {
        case OPCODE_FRAME_INTERVAL:
            if (connected(&VC620Controller::notifyFrameRate)) {
                const FrameRateReply rate = decodeFrameRate(packet.payload, cardIndex);
                if (lcControllerTrace().isDebugEnabled())
                    qCDebug(lcControllerTrace) << "notifyFrameRate()";
                notify(&VC620Controller::notifyFrameRate, cardIndex, int(rate.value));
                return;
            }
            break;
        case OPCODE_LINE_CARD_INFO:
            if (connected(&VC620Controller::notifyLineCardInfo)) {
                // Stored in the card before the notification, because the signal carries just the
                // index and the receiver has to look the data up.
                applyLineCardInfo(*card, decodeLineCardInfo(packet.payload, cardIndex));
                if (lcControllerTrace().isDebugEnabled())
                    qCDebug(lcControllerTrace) << "notifyLineCardInfo()";
                notify(&VC620Controller::notifyLineCardInfo, cardIndex);
                return;
            }
            break;
        case OPCODE_BEACON:
            if (connected(&VC620Controller::notifyBeaconAck)) {
                // Beacon and listen replies have the same layout and go through the same decoder;
                // sendReportCommand() has cleared the totals they are applied to.
                applyPairReports(*card, decodePairReports(packet.payload, cardIndex));
                if (lcControllerTrace().isDebugEnabled())
                    qCDebug(lcControllerTrace) << "notifyBeaconAck()";
                notify(&VC620Controller::notifyBeaconAck, cardIndex);
                return;
            }
            break;
        case OPCODE_LISTEN:
            if (connected(&VC620Controller::notifyListenResult)) {
                applyPairReports(*card, decodePairReports(packet.payload, cardIndex));
                if (lcControllerTrace().isDebugEnabled())
                    qCDebug(lcControllerTrace) << "notifyListenResult()";
                notify(&VC620Controller::notifyListenResult, cardIndex);
                return;
            }
            break;
        case OPCODE_LED_BLACK:
        case OPCODE_LED_RED:
        case OPCODE_LED_GREEN:
        case OPCODE_LED_YELLOW:
        case 40:
        case OPCODE_LED_ON:
            if (connected(&VC620Controller::notifyLed)) {
                if (lcControllerTrace().isDebugEnabled())
                    qCDebug(lcControllerTrace) << "notifyLed()";
                notify(&VC620Controller::notifyLed, cardIndex, op);
                return;
            }
            break;
        default:
            break;
        }
    }
    // Reached by sleep replies, by opcodes without a case above and by replies whose own signal
    // has no listener. The cases that notify return first, so a packet is not reported twice.
    notify(&VC620Controller::notifyRxPacket, packet);
}
