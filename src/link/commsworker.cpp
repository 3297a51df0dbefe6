#include "commsworker.h"

#include "d2xxevent.h"
#include "d2xxeventnotifier.h"

#include <QLoggingCategory>
#include <QMetaObject>
#include <QMutexLocker>

Q_LOGGING_CATEGORY(lcCommsWorker, "vk620.link.commsworker")

namespace {
constexpr int PollMs = 90;
constexpr int TrapStallMs = 100;
constexpr int IdleAfterMs = 100;
} // namespace

CommsWorker::CommsWorker(const QString &deviceDescription_, const D2xxApi *api, QObject *parent)
    : QObject(parent), raw(api), deviceDescription(deviceDescription_),
      rxEvent(std::make_unique<D2xxEvent>()), trapEvent(std::make_unique<D2xxEvent>()),
      trapTimer(this)
{
    trapTimer.setSingleShot(true);
    trapTimer.setTimerType(Qt::PreciseTimer);
    trapTimer.setInterval(TrapStallMs);
    connect(&trapTimer, &QTimer::timeout, this, &CommsWorker::onTrapEvent);
    qCDebug(lcCommsWorker) << "CommsWorker::CommsWorker()";
}

CommsWorker::~CommsWorker()
{
    raw.closeDevice();
    dropReception();
    changeTrap(0);
    // The notifiers watch the events, so they go first.
    delete trapNotifier;
    trapNotifier = nullptr;
}

QByteArray CommsWorker::takeRxBytes(int seq)
{
    QMutexLocker locker(&rxTxLock);
    if (seq != rxSeq)
        return QByteArray();
    QByteArray bytes;
    bytes.swap(rxBytes);
    return bytes;
}

bool CommsWorker::isLinkIdle()
{
    {
        QMutexLocker locker(&activityLock);
        if (!lastActivity.isValid() || !lastActivity.hasExpired(IdleAfterMs))
            return false;
    }
    // The handle is only used in the worker thread; a receive event not yet serviced
    // means bytes are waiting in the driver.
    if (rxEvent->isSignalled())
        return false;
    QMutexLocker locker(&rxTxLock);
    return rxBytes.isEmpty();
}

void CommsWorker::onCWReqSelectDevice(int seq, int serial)
{
    currentSeq = seq;
    qCDebug(lcCommsWorker) << "PROC CommsWorker::onCWReqSelectDevice()";

    descriptions.clear();
    serials.clear();
    if (raw.enumerateDevices()) {
        for (int i = 0; i < raw.deviceCount(); ++i) {
            if (raw.isController(i, deviceDescription)) {
                descriptions.append(raw.nodeDescription(i));
                serials.append(raw.nodeSerial(i));
            } else {
                descriptions.append(QString());
                serials.append(0);
            }
        }
    }

    const int wanted = serial != 0 ? serial : lastOpenedSerial;
    const int trappedIndex = trapSerial != 0 ? serials.indexOf(trapSerial) : -1;
    int chosen = -1;
    int fallback = -1;
    for (int i = 0; i < descriptions.size(); ++i) {
        if (i == trappedIndex || descriptions.at(i) != deviceDescription)
            continue;
        if (fallback < 0)
            fallback = i;
        if (serials.at(i) == wanted) {
            chosen = i;
            break;
        }
    }
    if (chosen < 0 && serial == 0)
        chosen = fallback;

    bool ok = false;
    if (chosen >= 0) {
        // The receive event is armed on the handle it was created for; a new handle
        // needs it armed afresh by the next route selection. When nothing new is
        // opened, the open controller keeps receiving as before.
        if (rxNotifier)
            disarmReception(false);
        // Opening closes the controller open now; a selection of it still settling
        // must not go on on the new one.
        deleteSelectionTimer();
        pendingFlags = 0;
        ok = raw.openDevice(chosen);
        lastOpenedSerial = raw.openedSerialNumber();
        qCDebug(lcCommsWorker) << "opened serial number" << lastOpenedSerial;
    }
    emit notifyCWDeviceSelected(seq, ok);
}

void CommsWorker::onCWReqSelectGps(int seq)
{
    currentSeq = seq;
    const bool open = raw.isDeviceOpen();
    if (open) {
        raw.configureForGps();
        raw.selectGpsRoute();
        armReception(true);
        deleteSelectionTimer();
    }
    emit notifyCWGpsSelected(seq, open);
}

void CommsWorker::onCWReqSelectLineCards(int seq)
{
    currentSeq = seq;
    if (!raw.isDeviceOpen()) {
        deleteSelectionTimer();
        armReception(false);
        emit notifyCWLineCardsSelected(seq, false);
        return;
    }
    raw.configureForLineCards();
    // The cards sleep after a route change and need the wake pulse. A selection that
    // overtakes one whose pulse is still due finds the route already switched, and
    // must send that pulse itself.
    const bool pulseDue = (pendingFlags & PULSE) && selectionTimer;
    pendingFlags = SELECT | SETTLE;
    if (pulseDue || raw.currentRoute() != ftd2xxRaw::RouteLineCards)
        pendingFlags |= PULSE;
    raw.selectLineCardRoute();
    if (!selectionTimer) {
        selectionTimer = new QTimer(this);
        // The cards need the whole settling time; a coarse timer may fire 5 % early.
        selectionTimer->setTimerType(Qt::PreciseTimer);
        connect(selectionTimer, &QTimer::timeout, this, &CommsWorker::postSelectionHandler);
    } else {
        selectionTimer->stop();
    }
    selectionTimer->setSingleShot(true);
    selectionTimer->start(SelectSettleMs);
    selectionSeq = currentSeq;
    armReception(true);
}

void CommsWorker::postSelectionHandler()
{
    if (pendingFlags & SELECT) {
        pendingFlags &= ~SELECT;
        if (pendingFlags & PULSE) {
            pendingFlags &= ~PULSE;
            raw.wakePulse();
        }
    }
    if (pendingFlags & SETTLE) {
        pendingFlags &= ~SETTLE;
        if (selectionTimer)
            selectionTimer->start(LineCardSettleMs);
        return;
    }
    deleteSelectionTimer();
    if (currentSeq == selectionSeq) {
        emit notifyCWLineCardsSelected(currentSeq, true);
    } else if (pendingFlags & WRITE) {
        pendingFlags &= ~WRITE;
        _onCWReqWrite(currentSeq);
    }
}

void CommsWorker::onCWReqDeselectLineCards(int seq)
{
    currentSeq = seq;
    const bool open = raw.isDeviceOpen();
    disarmReception(open);
    if (open)
        raw.parkRoute();
    pendingFlags = 0;
    deleteSelectionTimer();
    emit notifyCWLineCardsDeselected(seq);
}

void CommsWorker::onCWReqWrite(int seq, const QByteArray &bytes)
{
    {
        QMutexLocker locker(&rxTxLock);
        txBytes = bytes;
        txSeq = seq;
    }
    QMetaObject::invokeMethod(
        this, [this, seq] { _onCWReqWrite(seq); }, Qt::AutoConnection);
}

void CommsWorker::_onCWReqWrite(int seq)
{
    currentSeq = seq;
    if (selectionTimer) {
        if (selectionTimer->isActive()) {
            // The line cards are still settling; the settling writes it.
            pendingFlags |= WRITE;
            return;
        }
        deleteSelectionTimer();
    }
    bool ok = false;
    rxTxLock.lock();
    const QByteArray frame = txBytes;
    if (txSeq == seq) {
        txBytes.clear();
        rxBytes.clear();
        rxTxLock.unlock();
        ok = raw.writeFrame(frame);
        QMutexLocker locker(&activityLock);
        lastActivity.start();
    } else {
        // A newer request replaced this frame.
        rxTxLock.unlock();
    }
    emit notifyCWTxData(currentSeq, ok);
}

void CommsWorker::serviceComms()
{
    rxEvent->reset();
    // Polling only takes over after PollMs without events.
    if (pollTimer)
        pollTimer->start(PollMs);
    if (!raw.isDeviceOpen())
        return;
    QByteArray bytes;
    const bool ok = raw.read(bytes);
    if (!bytes.isEmpty()) {
        {
            QMutexLocker locker(&activityLock);
            lastActivity.start();
        }
        if (rxActive) {
            {
                QMutexLocker locker(&rxTxLock);
                if (rxSeq != currentSeq) {
                    rxSeq = currentSeq;
                    rxBytes.clear();
                }
                rxBytes.append(bytes);
            }
            emit notifyCWRxData(currentSeq);
        }
    }
    if (!ok)
        emit notifyCWIOError(currentSeq);
}

void CommsWorker::armReception(bool purge)
{
    if (purge)
        raw.purgeReceive();
    if (!rxNotifier) {
        rxNotifier = new D2xxEventNotifier(rxEvent.get(), this);
        connect(rxNotifier, &D2xxEventNotifier::activated, this, &CommsWorker::serviceComms);
        raw.armRxEvent(rxEvent->nativeHandle());
    }
    if (!pollTimer) {
        pollTimer = new QTimer(this);
        connect(pollTimer, &QTimer::timeout, this, &CommsWorker::serviceComms);
    }
    if (!pollTimer->isActive())
        pollTimer->start(PollMs);
    rxActive = true;
}

void CommsWorker::disarmReception(bool cleanUp)
{
    if (cleanUp)
        raw.purgeReceive();
    if (cleanUp && rxNotifier)
        raw.armRxEvent(nullptr);
    dropReception();
}

void CommsWorker::dropReception()
{
    {
        QMutexLocker locker(&rxTxLock);
        rxBytes.clear();
    }
    {
        QMutexLocker locker(&activityLock);
        lastActivity.invalidate();
    }
    rxActive = false;
    delete pollTimer;
    pollTimer = nullptr;
    delete rxNotifier;
    rxNotifier = nullptr;
}

void CommsWorker::deleteSelectionTimer()
{
    if (!selectionTimer)
        return;
    // May run from the timer's own timeout.
    selectionTimer->stop();
    selectionTimer->deleteLater();
    selectionTimer = nullptr;
}

void CommsWorker::onCWReqCleanSlate(int seq)
{
    currentSeq = seq;
    // Serial 0 designates no trap, even for a controller whose serial text reads as 0.
    const bool designated = trapSerial != 0 && raw.openedSerialNumber() == trapSerial;
    if (raw.isDeviceOpen() && !designated) {
        raw.parkRoute();
        raw.closeDevice();
    }
    // A selection still settling belongs to the controller that is let go (closed or
    // held): its steps must not run on whatever is opened next.
    deleteSelectionTimer();
    pendingFlags = 0;
    if (raw.isDeviceOpen() && designated && !trapping) {
        qCDebug(lcCommsWorker) << "CommsWorker: capture and trap, controller" << trapSerial;
        FT_HANDLE h = raw.detachHandle();
        if (h) {
            trapHandle = h;
            trapping = true;
            trapEvent->reset();
            if (!trapNotifier) {
                trapNotifier = new D2xxEventNotifier(trapEvent.get(), this);
                connect(trapNotifier, &D2xxEventNotifier::activated, this,
                        &CommsWorker::onTrapEvent);
            }
            trapNotifier->setEnabled(true);
            // The held controller keeps its route and goes on sending; it is only drained.
            raw.handleSetEventNotification(trapHandle, FT_EVENT_RXCHAR, trapEvent->nativeHandle());
            trapSilence.heard();
            watchTrap();
        }
    }
    dropReception();
    emit notifyCWDeviceClosed(seq);
}

void CommsWorker::onTrapEvent()
{
    if (!trapping)
        return;
    trapEvent->reset();
    DWORD waiting = 0;
    if (raw.handleQueueStatus(trapHandle, &waiting) != FT_OK) {
        releaseFailedTrap();
        return;
    }
    if (waiting > 0) {
        unsigned char sink[ftd2xxRaw::RxBufferSize];
        while (waiting > 0) {
            const DWORD chunk = qMin<DWORD>(waiting, sizeof sink);
            DWORD got = 0;
            if (raw.handleRead(trapHandle, sink, chunk, &got) != FT_OK) {
                releaseFailedTrap();
                return;
            }
            if (got == 0)
                break;
            waiting -= qMin(got, chunk);
        }
        trapSilence.heard();
        watchTrap();
        return;
    }
    if (trapTimer.isActive()) {
        // An event without data; keep watching.
        watchTrap();
    } else if (trapSilence.letPass(trapSilence.late(TrapStallMs))) {
        // Called from the timer, but long after it was due: the silence was not watched
        // as it happened, so it is watched for one more interval before it is reported.
        watchTrap();
    } else {
        // Called from the timer: nothing for the whole interval.
        if (trapNotifier)
            trapNotifier->setEnabled(false);
        emit notifyCWTrapStalled();
    }
}

void CommsWorker::watchTrap()
{
    trapTimer.start();
    trapSilence.armed();
}

void CommsWorker::releaseFailedTrap()
{
    // The held controller is gone (unplugged, or its driver gave up on it). Whoever
    // relies on it sending must hear of it just as of one that fell silent, or the other
    // side goes on working against a cable nobody drives.
    changeTrap(0);
    emit notifyCWTrapStalled();
}

void CommsWorker::trapControllerSerialNumber(int seq, int serial)
{
    currentSeq = seq;
    changeTrap(serial);
}

void CommsWorker::changeTrap(int serial)
{
    if (serial == trapSerial && !(serial == 0 && trapping))
        return;
    if (trapping) {
        trapping = false;
        trapTimer.stop();
        if (trapNotifier)
            trapNotifier->setEnabled(false);
        raw.handleSetEventNotification(trapHandle, 0, nullptr);
        raw.handleClose(trapHandle);
        trapHandle = nullptr;
        qCDebug(lcCommsWorker) << "CommsWorker: release from trap, controller" << trapSerial;
    }
    trapSerial = serial;
}
