#pragma once

#include "ftd2xxraw.h"
#include "silencewatch.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QMutex>
#include <QObject>
#include <QStringList>
#include <QTimer>
#include <QVector>

#include <memory>

class D2xxEvent;
class D2xxEventNotifier;

// Owns the D2XX layer and does every blocking USB operation in its own thread, so the
// bus waits never stall the window. Requests carry a number that comes back in their
// acknowledgement. Besides the open controller it can hold a second one ("trap") open
// and drained while the application works with the first.
class CommsWorker : public QObject
{
    Q_OBJECT
public:
    // Settling steps of a line card selection still due.
    enum PendingFlag
    {
        SELECT = 1,
        PULSE = 2,
        SETTLE = 4,
        WRITE = 8
    };

    // A line card selection settles for this long before it is reported (or before a
    // write that arrived meanwhile goes out): the route switch, then the cards.
    static constexpr int SelectSettleMs = 100;
    static constexpr int LineCardSettleMs = 900;

    // api: the driver's calls to use as they are; null loads the driver on first use.
    explicit CommsWorker(const QString &deviceDescription, const D2xxApi *api = nullptr,
                         QObject *parent = nullptr);
    ~CommsWorker() override;

    // Controller's thread.
    QByteArray takeRxBytes(int seq);
    bool isLinkIdle();
    int probeOpenDevice() { return raw.probeOpenDevice(); }

public slots:
    void trapControllerSerialNumber(int seq, int serial);
    void onCWReqCleanSlate(int seq);
    void onCWReqSelectDevice(int seq, int serial = 0);
    void onCWReqSelectGps(int seq);
    void onCWReqSelectLineCards(int seq);
    void onCWReqDeselectLineCards(int seq);
    // Runs in the caller's thread (direct connection): stores the frame, then queues
    // the write to the worker thread.
    void onCWReqWrite(int seq, const QByteArray &bytes);
    void _onCWReqWrite(int seq);
    void postSelectionHandler();
    void onTrapEvent();
    void serviceComms();

signals:
    void notifyCWTrapStalled();
    void notifyCWDeviceClosed(int seq);
    void notifyCWDeviceSelected(int seq, bool ok);
    void notifyCWGpsSelected(int seq, bool ok);
    void notifyCWLineCardsSelected(int seq, bool ok);
    void notifyCWLineCardsDeselected(int seq);
    void notifyCWTxData(int seq, bool ok);
    void notifyCWRxData(int seq);
    void notifyCWIOError(int seq);

private:
    void armReception(bool purge);
    void disarmReception(bool cleanUp);
    void dropReception();
    void deleteSelectionTimer();
    void changeTrap(int serial);
    // A call on the held controller failed: let it go and report it as stalled.
    void releaseFailedTrap();
    void watchTrap();

    QStringList descriptions;
    QVector<int> serials;
    ftd2xxRaw raw;
    QMutex rxTxLock;
    QByteArray rxBytes;
    QByteArray txBytes;
    int rxSeq = 0;
    int txSeq = 0;
    QMutex activityLock;
    QElapsedTimer lastActivity;
    QTimer *selectionTimer = nullptr;
    int selectionSeq = 0;
    int pendingFlags = 0;
    bool rxActive = false;
    QString deviceDescription;
    QTimer *pollTimer = nullptr;
    std::unique_ptr<D2xxEvent> rxEvent;
    D2xxEventNotifier *rxNotifier = nullptr;
    int lastOpenedSerial = 0;
    int trapSerial = 0;
    bool trapping = false;
    FT_HANDLE trapHandle = nullptr;
    std::unique_ptr<D2xxEvent> trapEvent;
    D2xxEventNotifier *trapNotifier = nullptr;
    QTimer trapTimer;
    SilenceWatch trapSilence;
    int currentSeq = 0;
};
