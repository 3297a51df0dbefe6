#pragma once

#include "cardinfo.h"
#include "rawpacket.h"
#include "silencewatch.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QGeoPositionInfo>
#include <QObject>
#include <QString>

#include <cstdint>
#include <memory>
#include <vector>

class CommsWorker;
class DeviceChangeFilter;
class FrameSplitter;
class GpsGetter;
class QTimer;
class RawPacketGetter;
class WorkerThread;

// The object through which the application uses one VC620 controller. It lives in
// the GUI thread, numbers every request it hands to the comms worker (which runs the
// blocking USB work in a thread of its own), drops acknowledgements of superseded
// requests, supervises replies with a time-out timer, decodes what the line cards
// send and reports everything through signals.
class VC620Controller : public QObject
{
    Q_OBJECT

public:
    // Error codes carried by notifySeriousError.
    enum ErrorCode
    {
        ERROR_NONE = 0,
        ERROR_USB_FAILED = 1,
        ERROR_BAD_FRAME = 2,
        ERROR_LINE_CARD_TIMEOUT = 3,
        ERROR_CORRUPTED_COMMAND = 4,
        ERROR_CORRUPTED_RESPONSE = 5,
        ERROR_UNIMPLEMENTED_COMMAND = 6,
        ERROR_IGNORED_CONTROLLER_STALLED = 7,
    };

    // Link stages (linkState).
    enum LinkStage : uint8_t
    {
        LinkIdle = 0,
        LinkGps = 1,
        LinkLineCards = 2,
        LinkDeselecting = 3,
        LinkSearching = 5,
    };

    explicit VC620Controller(QObject *parent = nullptr);
    ~VC620Controller() override;

    // The text the main window logs for an error code.
    static QString errorText(int code);

    // The card's record, or nullptr when the index is outside the list.
    CardInfo *cardInfoAt(int index) const;
    // Designates the controller the worker is to hold open (0 = none) when it is
    // released by a clean slate.
    void setTrapSerial(int serial);
    // The controller designated to be held open, or 0 when none is.
    int heldSerial() const { return trapSerial > 0 ? trapSerial : 0; }
    // Seals and sends a frame built by a caller of its own (the firmware updater).
    void sendFrame(const QByteArray &frame, int extraMs);
    // Sends an already sealed frame and arms the reply supervision.
    void txBytes(const QByteArray &frame, int extraMs);
    // Dispatches one card packet to the matching notification.
    void processRawPacket(const RawPacket &packet);
    void clearCardInfoList();

    // The serial number of the open controller from a status query on its handle,
    // -1 when none is open or the query fails. Safe from the GUI thread.
    int probeOpenDevice() const;
    // A request is outstanding until it is acknowledged or its supervision expires.
    bool isRequestOutstanding() const { return lastAcknowledged != requestCounter; }
    bool isCommsTimerActive() const;
    // Makes the next bus frame of a new length replace the slot layout instead of
    // being dropped (used before changing the frame interval).
    void resetPacketMatchCount();

    // State read by the main window.
    int cardInfoCount() const { return int(m_cardInfoList.size()); }
    bool lineCardsPending() const { return m_lineCardsPending; }
    uint8_t linkState() const { return m_linkState; }
    int cardCount() const { return m_cardCount; }
    int frameIntervalUs() const { return m_frameIntervalUs; }
    int errorRepeatCount() const { return m_errorRepeatCount; }
    int lastPacketLength() const { return m_lastPacketLength; }
    // The card that answered the last command with its bare opcode, the way a card
    // says it does not know the command; -1 when none did since it was sent.
    int unimplementedCard() const { return m_unimplementedCard; }
    // The main window lets its GPS request through even while a notification is
    // being delivered.
    void clearNotifyGuard() { m_notifyGuard = false; }

signals:
    void notifyDeviceSelected(bool ok);
    void notifyGpsSelected(bool ok);
    void positionUpdated(const QGeoPositionInfo &position);
    void notifyRxPacket(const RawPacket &packet);
    void notifyLineCardInfo(int card);
    void notifyLineCardsSelected(bool ok);
    void notifyLineCardsDeselected(bool discharged);
    void notifyCommandSent();
    void notifyBeaconAck(int card);
    void notifyListenResult(int card);
    void notifySeriousError(int code);
    void notifyDeviceClosed();
    void notifyFrameRate(int card, int value);
    void notifyLed(int card, int opcode);
    void reqWrite(int seq, const QByteArray &frame);
    void reqCleanSlate(int seq);
    void reqSelectGps(int seq);
    void reqSelectLineCards(int seq);
    void reqDeselectLineCards(int seq);

public slots:
    void onReqSelectDevice(int serial);
    void onReqCleanSlate();
    void onReqRescan();
    void onReqSelectGps();
    void onReqSelectLineCards();
    void onReqDeselectLineCards();
    void onReqCmdSleepLineCards();
    void onReqCmdFastFrames();
    void onReqCmdFrameInterval(int intervalUs);
    void onReqCmdGetLineCardInfo();
    void onReqCmdBeacon(int startPair);
    void onReqCmdBeacon();
    void onReqCmdListen(int startPair);
    void onReqCmdListen();
    void onReqCmdLedGreen();
    void onReqCmdLedOn();
    void onReqCmdLedOff();
    void onReqCmdLedRed();
    void onReqCmdLedYellow();
    void onTimerTick();

private slots:
    void onAckGpsSelected(int seq, bool ok);
    void onAckLineCardsSelected(int seq, bool ok);
    void onAckLineCardsDeselected(int seq);
    void onAckDeviceClosed(int seq);
    void onAckCWDeviceSelected(int seq, bool ok);
    void onTxDataAckNak(int seq, bool ok);
    void onRxData(int seq);
    void onTrapStalled();
    void onCommsError(int seq);
    void onCommsTimeout();

private:
    void setupSignalsAndSlots();
    int nextRequest() { return ++requestCounter; }
    bool isCurrent(int seq) const { return seq == requestCounter; }
    void stopCommsTimer();
    void startCommsTimer();
    // Clears the guard, then sends a sealed command frame with the usual reply time.
    void sendCommand(const QByteArray &sealedFrame);
    void sendReportCommand(const QByteArray &sealedFrame);
    void deviceChangeTick();
    void queueSelectDevice(int serial);
    void queueCleanSlate();
    // Reports an error with its repeat count (0 for conditions that are not counted).
    void raiseError(int code, const char *name, int repeatCount = 0);
    void rebuildCardInfoList();
    // What is left of the settling of the line card selection last requested, in ms;
    // 0 when it is over or was ended by another route request.
    int settlingLeftMs() const;

    // Emits a notification unless another one is being delivered. Returns false
    // when this object was destroyed by a receiver, so callers stop touching it.
    template <typename Signal, typename... Args> bool notify(Signal signal, Args &&...args);

    std::unique_ptr<DeviceChangeFilter> deviceChangeFilter;
    std::unique_ptr<WorkerThread> workerThread;
    CommsWorker *worker = nullptr;
    QTimer *tickTimer = nullptr;
    int currentSeq = 0;
    QTimer *commsTimer = nullptr;
    SilenceWatch commsSilence;
    std::unique_ptr<FrameSplitter> frameSplitter;
    std::unique_ptr<GpsGetter> gpsGetter;
    std::unique_ptr<RawPacketGetter> packetGetter;
    QByteArray lastTxFrame;
    bool awaitingTxAck = false;
    int badFrameCount = 0;
    bool firstFrameAfterTx = false;
    QString deviceDescription = QStringLiteral("VC620");
    int lastPacketCard = 0;
    int trapSerial = 0;
    int requestCounter = 0;
    int lastAcknowledged = 0;
    // Runs from a line card selection request until the settling is known to be over.
    QElapsedTimer selectionClock;

    // One record per line card; index = card index.
    std::vector<std::unique_ptr<CardInfo>> m_cardInfoList;
    bool m_lineCardsPending = false;
    bool m_notifyGuard = false;
    uint8_t m_linkState = LinkIdle;
    int m_cardCount = 0;
    int m_frameIntervalUs = 0;
    int m_errorRepeatCount = 0;
    int m_lastPacketLength = 0;
    int m_unimplementedCard = -1;
};
