#pragma once

#include <QThread>

// The comms worker's thread: runs an event loop, nothing else.
class WorkerThread : public QThread
{
    Q_OBJECT
public:
    explicit WorkerThread(QObject *parent = nullptr) : QThread(parent) {}

    // Deletes worker (which lives in this thread) in its own thread, ends the event loop
    // and waits for the thread to finish.
    void shutDown(QObject *worker);

protected:
    void run() override;
};
