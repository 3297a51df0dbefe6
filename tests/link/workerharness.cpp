/*
 * Drives a comms worker on its own thread through queued requests and logs its notifications in
 * the harness's thread. The named requests post a lambda to the worker's event loop and return at
 * once. Each notification comes back over a queued connection to add(), which logs it and emits
 * arrived(). waitFor() searches that log and runs the event loop between arrivals, so the log
 * grows only while this thread processes events.
 */
#include "workerharness.h"

#include "vc620simapi.h"

#include <QCoreApplication>
#include <QSignalSpy>
#include <QTest>

#include <chrono>
#include <thread>

WorkerHarness::WorkerHarness() : recorder(vc620sim::simApi())
{
    clock.start();
    worker = new CommsWorker(QStringLiteral("VC620"), &recorder.api());
    thread.start(QThread::TimeCriticalPriority);
    worker->moveToThread(&thread);

    // With the harness as receiver, queued delivery runs the lambdas in its thread, so acks and
    // ackThreads need no lock.
    const auto q = Qt::QueuedConnection;
    connect(
        worker, &CommsWorker::notifyCWTrapStalled, this, [this] { add("TrapStalled", 0, true); },
        q);
    connect(
        worker, &CommsWorker::notifyCWDeviceClosed, this,
        [this](int seq) { add("DeviceClosed", seq, true); }, q);
    connect(
        worker, &CommsWorker::notifyCWDeviceSelected, this,
        [this](int seq, bool ok) { add("DeviceSelected", seq, ok); }, q);
    connect(
        worker, &CommsWorker::notifyCWGpsSelected, this,
        [this](int seq, bool ok) { add("GpsSelected", seq, ok); }, q);
    connect(
        worker, &CommsWorker::notifyCWLineCardsSelected, this,
        [this](int seq, bool ok) { add("LineCardsSelected", seq, ok); }, q);
    connect(
        worker, &CommsWorker::notifyCWLineCardsDeselected, this,
        [this](int seq) { add("LineCardsDeselected", seq, true); }, q);
    connect(
        worker, &CommsWorker::notifyCWTxData, this,
        [this](int seq, bool ok) { add("TxData", seq, ok); }, q);
    connect(
        worker, &CommsWorker::notifyCWRxData, this, [this](int seq) { add("RxData", seq, true); },
        q);
    connect(
        worker, &CommsWorker::notifyCWIOError, this,
        [this](int seq) { add("IOError", seq, false); }, q);
}

WorkerHarness::~WorkerHarness()
{
    // Done here because the recorder, whose api() the worker was given, is destroyed only after
    // this body ends.
    thread.shutDown(worker);
}

void WorkerHarness::add(const QByteArray &what, int seq, bool ok)
{
    acks.append({what, seq, ok, clock.elapsed()});
    ackThreads.append(QThread::currentThread());
    emit arrived();
}

void WorkerHarness::selectDevice(int seq, int serial)
{
    request([w = worker, seq, serial] { w->onCWReqSelectDevice(seq, serial); });
}

void WorkerHarness::cleanSlate(int seq)
{
    request([w = worker, seq] { w->onCWReqCleanSlate(seq); });
}

void WorkerHarness::trap(int seq, int serial)
{
    request([w = worker, seq, serial] { w->trapControllerSerialNumber(seq, serial); });
}

void WorkerHarness::selectLineCards(int seq)
{
    request([w = worker, seq] { w->onCWReqSelectLineCards(seq); });
}

void WorkerHarness::selectGps(int seq)
{
    request([w = worker, seq] { w->onCWReqSelectGps(seq); });
}

void WorkerHarness::deselectLineCards(int seq)
{
    request([w = worker, seq] { w->onCWReqDeselectLineCards(seq); });
}

void WorkerHarness::stall(int ms)
{
    // The sleep is itself a queued request: the call returns at once, and requests queued later
    // wait until it ends.
    request([ms] { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); });
}

std::optional<WorkerHarness::Ack> WorkerHarness::waitFor(const QByteArray &what, int seq,
                                                         int timeoutMs)
{
    QElapsedTimer t;
    t.start();
    for (;;) {
        // Each pass rescans the log, so an acknowledgement that came before the call is found too,
        // even with a timeout of 0.
        for (const Ack &a : acks)
            if (a.what == what && a.seq == seq)
                return a;
        const qint64 left = timeoutMs - t.elapsed();
        if (left <= 0)
            return std::nullopt;
        // An unrelated arrival ends only this wait: if one comes after 1000 of 3000 ms, the next
        // wait gets about 2000.
        QSignalSpy spy(this, &WorkerHarness::arrived);
        spy.wait(int(left));
    }
}

int WorkerHarness::count(const QByteArray &what) const
{
    int n = 0;
    for (const Ack &a : acks)
        n += a.what == what;
    return n;
}

FT_HANDLE WorkerHarness::lastOpenedHandle() const
{
    // An open is followed at once by a call on its new handle.
    const QVector<D2xxRecorder::Call> calls = recorder.calls();
    // Starts at size - 2 because each step also reads call i + 1; with fewer than two calls the
    // result is null.
    for (int i = calls.size() - 2; i >= 0; --i) {
        if (calls[i].id == D2xxRecorder::Open && calls[i + 1].id == D2xxRecorder::GetLatencyTimer)
            return reinterpret_cast<FT_HANDLE>(calls[i + 1].args[0]);
    }
    return nullptr;
}
