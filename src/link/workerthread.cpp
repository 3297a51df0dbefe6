#include "workerthread.h"

#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcWorkerThread, "vk620.link.workerthread", QtWarningMsg)

void WorkerThread::run()
{
    qCDebug(lcWorkerThread) << "WorkerThread::run()";
    exec();
}

void WorkerThread::shutDown(QObject *worker)
{
    // A deferred delete still pending when the loop ends runs as the thread finishes.
    if (worker)
        worker->deleteLater();
    quit();
    wait();
}
