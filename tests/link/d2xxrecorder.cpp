/*
 * Builds a call table whose static hooks find their recorder through the shared current pointer.
 * Each hook logs the call under the lock, then returns an injected failure or forwards to the
 * inner table. Read also goes through the cap and the filter.
 */
#include "d2xxrecorder.h"

D2xxRecorder *D2xxRecorder::current = nullptr;

D2xxRecorder::D2xxRecorder(const D2xxApi &inner_) : inner(inner_)
{
    clock.start();
    // Hooks carry no object, so the newest recorder receives calls made through older tables too.
    current = this;
#define VK620_HOOK(name)                                                                           \
    table.name = &d2xxrecorder_detail::Hook<decltype(&D2xxApi::name), &D2xxApi::name,              \
                                            D2xxRecorder::name>::fn;
    VK620_D2XX_SYMBOLS(VK620_HOOK)
#undef VK620_HOOK
}

D2xxRecorder::~D2xxRecorder()
{
    if (current == this)
        current = nullptr;
}

void D2xxRecorder::clear()
{
    QMutexLocker locker(&lock);
    log.clear();
}

QVector<D2xxRecorder::Call> D2xxRecorder::calls() const
{
    QMutexLocker locker(&lock);
    return log;
}

QVector<D2xxRecorder::Call> D2xxRecorder::calls(CallId id) const
{
    QMutexLocker locker(&lock);
    QVector<Call> out;
    for (const Call &c : log)
        if (c.id == id)
            out.append(c);
    return out;
}

void D2xxRecorder::failNext(CallId id, FT_STATUS status, int count)
{
    QMutexLocker locker(&lock);
    // Replaces a pending entry for this id: counts 2 then 1 fail one call, not three.
    failures.insert(id, qMakePair(status, count));
}

const char *D2xxRecorder::name(CallId id)
{
#define VK620_CALL_NAME(name) #name,
    static const char *const names[] = {VK620_D2XX_SYMBOLS(VK620_CALL_NAME) "?"};
#undef VK620_CALL_NAME
    // Ids past the end land on the "?" at index CallCount.
    return names[qBound(0, int(id), int(CallCount))];
}

void D2xxRecorder::setReadFilter(std::function<void(unsigned char *, DWORD)> filter)
{
    QMutexLocker locker(&lock);
    readFilter = std::move(filter);
}

void D2xxRecorder::filterRead(void *buffer, DWORD got)
{
    std::function<void(unsigned char *, DWORD)> filter;
    {
        // Copy under the lock, run outside it: a filter calling back into the recorder would
        // otherwise deadlock.
        QMutexLocker locker(&lock);
        filter = readFilter;
    }
    if (filter)
        filter(static_cast<unsigned char *>(buffer), got);
}

void D2xxRecorder::capNextRead(DWORD max)
{
    QMutexLocker locker(&lock);
    readCap = max;
}

DWORD D2xxRecorder::takeReadCap()
{
    QMutexLocker locker(&lock);
    const DWORD cap = readCap;
    // Zero means no cap, so a cap serves one Read, even one asking for less.
    readCap = 0;
    return cap;
}
