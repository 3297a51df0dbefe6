#pragma once

// A comms worker in its own thread on the virtual controller, with its notifications
// collected in the test's (GUI) thread in the order they arrive.

#include "commsworker.h"
#include "d2xxrecorder.h"
#include "workerthread.h"

#include <QObject>
#include <QThread>
#include <QVector>

#include <memory>
#include <optional>

class WorkerHarness : public QObject
{
    Q_OBJECT
public:
    struct Ack
    {
        QByteArray what; // the signal's name less "notifyCW"
        int seq;
        bool ok;
        qint64 ms; // since the harness was made
    };

    WorkerHarness();
    ~WorkerHarness() override;

    // Queues f to the worker thread.
    template <typename F> void request(F f)
    {
        QMetaObject::invokeMethod(worker, std::move(f), Qt::QueuedConnection);
    }
    // Requests by name, as the controller sends them.
    void selectDevice(int seq, int serial = 0);
    void cleanSlate(int seq);
    void trap(int seq, int serial);
    void selectLineCards(int seq);
    void selectGps(int seq);
    void deselectLineCards(int seq);
    // Direct, as the controller's reqWrite.
    void write(int seq, const QByteArray &frame) { worker->onCWReqWrite(seq, frame); }
    // Blocks the worker thread for ms (to line requests up behind it).
    void stall(int ms);

    // Waits for an acknowledgement; none when it did not come within timeoutMs.
    std::optional<Ack> waitFor(const QByteArray &what, int seq, int timeoutMs = 3000);
    int count(const QByteArray &what) const;
    qint64 elapsed() const { return clock.elapsed(); }
    // The handle of the worker's last successful open, from the recorded calls.
    FT_HANDLE lastOpenedHandle() const;

    D2xxRecorder recorder;
    WorkerThread thread;
    CommsWorker *worker;
    QVector<Ack> acks;
    QVector<QThread *> ackThreads;

signals:
    void arrived();

private:
    void add(const QByteArray &what, int seq, bool ok);
    QElapsedTimer clock;
};
