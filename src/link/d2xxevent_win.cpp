// The driver's event object on Windows: a manual-reset event, watched by
// QWinEventNotifier.

#include "d2xxevent.h"
#include "d2xxeventnotifier.h"

#include <QWinEventNotifier>

#include <windows.h>

// Wraps a Windows event handle and lets QWinEventNotifier watch it in the event loop, so no waiter
// thread or pipe is needed. Its activated() is forwarded directly as the notifier's own signal. A
// failed creation leaves the handle null, which every method checks.
struct D2xxEvent::Private
{
    HANDLE handle = nullptr;
};

D2xxEvent::D2xxEvent() : d(std::make_unique<Private>())
{
    // TRUE asks for manual reset, FALSE for an initially unsignalled event.
    d->handle = CreateEventW(nullptr, TRUE, FALSE, nullptr);
}

D2xxEvent::~D2xxEvent()
{
    if (d->handle)
        CloseHandle(d->handle);
}

bool D2xxEvent::isValid() const
{
    return d->handle != nullptr;
}

void *D2xxEvent::nativeHandle() const
{
    return d->handle;
}

void D2xxEvent::reset()
{
    if (d->handle)
        ResetEvent(d->handle);
}

void D2xxEvent::set()
{
    if (d->handle)
        SetEvent(d->handle);
}

bool D2xxEvent::isSignalled() const
{
    // A zero timeout only polls, and testing a manual-reset event does not clear it.
    return d->handle && WaitForSingleObject(d->handle, 0) == WAIT_OBJECT_0;
}

struct D2xxEventNotifier::Private
{
    QWinEventNotifier *notifier = nullptr;
};

D2xxEventNotifier::D2xxEventNotifier(D2xxEvent *event, QObject *parent)
    : QObject(parent), d(std::make_unique<Private>())
{
    if (!event || !event->isValid())
        return;
    // Owned as a child object, so the defaulted destructor is enough.
    d->notifier = new QWinEventNotifier(event->nativeHandle(), this);
    connect(d->notifier, &QWinEventNotifier::activated, this, &D2xxEventNotifier::activated);
}

D2xxEventNotifier::~D2xxEventNotifier() = default;

void D2xxEventNotifier::setEnabled(bool enabled)
{
    if (d->notifier)
        d->notifier->setEnabled(enabled);
}

bool D2xxEventNotifier::isEnabled() const
{
    return d->notifier && d->notifier->isEnabled();
}
