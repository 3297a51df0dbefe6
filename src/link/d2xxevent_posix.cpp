// The driver's event object on Linux and macOS: a condition variable, its mutex and a
// flag. Nothing in the event loop can wait on a condition variable, so a small waiter
// thread per notifier blocks on it and wakes the loop through a pipe.

#include "d2xxevent.h"
#include "d2xxeventnotifier.h"

#include "d2xx.h"

#include <QPointer>
#include <QSocketNotifier>

#include <cerrno>
#include <fcntl.h>
#include <thread>
#include <unistd.h>

// A signal reaches the event loop in two steps. The waiter thread sees iVar nonzero and writes one
// byte to the pipe, then the socket notifier in the loop's thread drains it, emits activated() and
// calls rearm(). Until rearm() the waiter sends nothing more, so at most one byte is in flight.
// Only reset() here clears iVar, so an event left set brings another round.
struct D2xxEvent::Private
{
    EVENT_HANDLE handle;
    bool valid = false;
};

D2xxEvent::D2xxEvent() : d(std::make_unique<Private>())
{
    const bool mutexOk = pthread_mutex_init(&d->handle.eMutex, nullptr) == 0;
    const bool condOk = pthread_cond_init(&d->handle.eCondVar, nullptr) == 0;
    d->handle.iVar = 0;
    d->valid = mutexOk && condOk;
    // The destructor skips an invalid event, so whichever half did initialise has to be released
    // here.
    if (!d->valid) {
        if (mutexOk)
            pthread_mutex_destroy(&d->handle.eMutex);
        if (condOk)
            pthread_cond_destroy(&d->handle.eCondVar);
    }
}

D2xxEvent::~D2xxEvent()
{
    if (d->valid) {
        pthread_cond_destroy(&d->handle.eCondVar);
        pthread_mutex_destroy(&d->handle.eMutex);
    }
}

bool D2xxEvent::isValid() const
{
    return d->valid;
}

void *D2xxEvent::nativeHandle() const
{
    return d->valid ? &d->handle : nullptr;
}

void D2xxEvent::reset()
{
    if (!d->valid)
        return;
    pthread_mutex_lock(&d->handle.eMutex);
    d->handle.iVar = 0;
    pthread_mutex_unlock(&d->handle.eMutex);
}

void D2xxEvent::set()
{
    if (!d->valid)
        return;
    pthread_mutex_lock(&d->handle.eMutex);
    d->handle.iVar = 1;
    pthread_cond_broadcast(&d->handle.eCondVar);
    pthread_mutex_unlock(&d->handle.eMutex);
}

bool D2xxEvent::isSignalled() const
{
    if (!d->valid)
        return false;
    pthread_mutex_lock(&d->handle.eMutex);
    const bool signalled = d->handle.iVar != 0;
    pthread_mutex_unlock(&d->handle.eMutex);
    return signalled;
}

struct D2xxEventNotifier::Private
{
    EVENT_HANDLE *event = nullptr;
    // Read end, then write end; -1 marks an end that was never opened, which the destructor skips.
    int pipe[2] = {-1, -1};
    QSocketNotifier *socket = nullptr;
    std::thread waiter;
    // Guarded by the event's mutex.
    bool stop = false;
    // A wake-up is on its way to the loop; the waiter sleeps until the loop has run it.
    bool pending = false;

    void waitLoop()
    {
        pthread_mutex_lock(&event->eMutex);
        for (;;) {
            // The condition is tested again after each wake-up, since set(), rearm() and the
            // destructor share one condition variable. With iVar 1 and pending true the waiter
            // sleeps on; once rearm() clears pending it goes through.
            while (!stop && (pending || event->iVar == 0))
                pthread_cond_wait(&event->eCondVar, &event->eMutex);
            if (stop)
                break;
            pending = true;
            // Writing happens without the mutex, so set() and reset() are not held up by the pipe.
            pthread_mutex_unlock(&event->eMutex);
            const char byte = 1;
            ssize_t r;
            do {
                r = ::write(pipe[1], &byte, 1);
            } while (r < 0 && errno == EINTR);
            pthread_mutex_lock(&event->eMutex);
        }
        pthread_mutex_unlock(&event->eMutex);
    }

    void drainPipe()
    {
        char buffer[16];
        // The read end is non-blocking, so an empty pipe ends the loop instead of hanging the
        // event loop.
        while (::read(pipe[0], buffer, sizeof buffer) > 0) {
        }
    }

    void rearm()
    {
        pthread_mutex_lock(&event->eMutex);
        pending = false;
        // iVar may still be 1 with no further set() to come, so the waiter must be woken to look
        // again.
        pthread_cond_broadcast(&event->eCondVar);
        pthread_mutex_unlock(&event->eMutex);
    }
};

D2xxEventNotifier::D2xxEventNotifier(D2xxEvent *event, QObject *parent)
    : QObject(parent), d(std::make_unique<Private>())
{
    if (!event || !event->isValid())
        return;
    if (::pipe(d->pipe) != 0) {
        d->pipe[0] = d->pipe[1] = -1;
        return;
    }
    for (int fd : d->pipe) {
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
        ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
    d->event = &event->d->handle;
    d->socket = new QSocketNotifier(d->pipe[0], QSocketNotifier::Read, this);
    connect(d->socket, &QSocketNotifier::activated, this, [this] {
        // Drained before emitting: a receiver that runs a nested event loop would otherwise be
        // activated again by the same byte.
        d->drainPipe();
        QPointer<D2xxEventNotifier> self(this);
        emit activated();
        // The receiver may have deleted us.
        if (self)
            d->rearm();
    });
    // Started last, because waitLoop() uses the event and the pipe at once.
    d->waiter = std::thread([p = d.get()] { p->waitLoop(); });
}

D2xxEventNotifier::~D2xxEventNotifier()
{
    if (d->waiter.joinable()) {
        pthread_mutex_lock(&d->event->eMutex);
        d->stop = true;
        pthread_cond_broadcast(&d->event->eCondVar);
        pthread_mutex_unlock(&d->event->eMutex);
        // The waiter may still be writing, so it must finish before the pipe closes and Private
        // goes.
        d->waiter.join();
    }
    delete d->socket;
    for (int fd : d->pipe)
        if (fd >= 0)
            ::close(fd);
}

void D2xxEventNotifier::setEnabled(bool enabled)
{
    // This pauses only the loop's side: a byte already sent stays in the pipe and fires on
    // enabling.
    if (d->socket)
        d->socket->setEnabled(enabled);
}

bool D2xxEventNotifier::isEnabled() const
{
    return d->socket && d->socket->isEnabled();
}
