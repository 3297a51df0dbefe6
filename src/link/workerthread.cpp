#include "workerthread.h"

#include <QLoggingCategory>
#include <QPointer>

Q_LOGGING_CATEGORY(lcWorkerThread, "vk620.link.workerthread", QtWarningMsg)

void WorkerThread::run()
{
    qCDebug(lcWorkerThread) << "WorkerThread::run()";
    exec();
}

void WorkerThread::shutDown(QObject *worker)
{
    // A deferred delete still pending when the loop ends runs as the thread finishes.
    const QPointer<QObject> pending(worker);
    if (worker)
        worker->deleteLater();
    quit();
    wait();
    // A thread that never ran (or had already ended) had no loop to do it, and would
    // leave the worker, and the device it holds, behind.
    delete pending.data();
}
