#pragma once

// Test helper: a D2xxApi that forwards every call to another table (the virtual
// controller's) and records which call ran, with its arguments, thread and time. Calls
// can also be made to fail on demand.

#include "d2xx.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QHash>
#include <QMutex>
#include <QMutexLocker>
#include <QThread>
#include <QVector>

#include <functional>
#include <tuple>
#include <type_traits>

class D2xxRecorder
{
public:
#define VK620_CALL_ID(name) name,
    enum CallId
    {
        VK620_D2XX_SYMBOLS(VK620_CALL_ID) CallCount
    };
#undef VK620_CALL_ID

    struct Call
    {
        CallId id;
        QThread *thread;
        qint64 ns;       // since the recorder was made
        quint64 args[5]; // integers as they are, pointers as addresses
        QByteArray data; // bytes written (Write)
    };

    explicit D2xxRecorder(const D2xxApi &inner);
    ~D2xxRecorder();

    const D2xxApi &api() const
    {
        return table;
    }

    void clear();
    QVector<Call> calls() const;
    QVector<Call> calls(CallId id) const;
    // Makes the next count calls of id fail with status (without reaching the driver).
    void failNext(CallId id, FT_STATUS status, int count = 1);
    static const char *name(CallId id);
    // Runs on the bytes every successful Read returns, before the caller sees them.
    void setReadFilter(std::function<void(unsigned char *, DWORD)> filter);
    void filterRead(void *buffer, DWORD got);
    // The next Read asks the driver for at most max bytes, as if no more had come yet.
    void capNextRead(DWORD max);
    DWORD takeReadCap();

    // Implementation, used by the hooks.
    static D2xxRecorder *current;
    template <typename... A> FT_STATUS before(CallId id, A... a);
    const D2xxApi inner;

private:
    D2xxApi table;
    mutable QMutex lock;
    QVector<Call> log;
    QHash<int, QPair<FT_STATUS, int>> failures;
    QElapsedTimer clock;
    std::function<void(unsigned char *, DWORD)> readFilter;
    DWORD readCap = 0;
};

namespace d2xxrecorder_detail {

template <typename T> quint64 toU64(T v)
{
    if constexpr (std::is_pointer_v<T>)
        return quint64(reinterpret_cast<quintptr>(v));
    else
        return quint64(v);
}

template <typename T, T Member, D2xxRecorder::CallId Id> struct Hook;
template <typename... A, FT_STATUS (VK620_D2XX_CALL *D2xxApi::*Member)(A...),
          D2xxRecorder::CallId Id>
struct Hook<FT_STATUS (VK620_D2XX_CALL *D2xxApi::*)(A...), Member, Id>
{
    static FT_STATUS VK620_D2XX_CALL fn(A... a)
    {
        D2xxRecorder *r = D2xxRecorder::current;
        const FT_STATUS injected = r->before(Id, a...);
        if (injected != FT_OK)
            return injected;
        auto target = r->inner.*Member;
        if constexpr (Id == D2xxRecorder::Read) {
            auto args = std::make_tuple(a...);
            const DWORD cap = r->takeReadCap();
            if (cap > 0 && std::get<2>(args) > cap)
                std::get<2>(args) = cap;
            const FT_STATUS status = target ? std::apply(target, args) : FT_OTHER_ERROR;
            if (status == FT_OK && std::get<3>(args))
                r->filterRead(std::get<1>(args), *std::get<3>(args));
            return status;
        } else {
            return target ? target(a...) : FT_OTHER_ERROR;
        }
    }
};

} // namespace d2xxrecorder_detail

template <typename... A> FT_STATUS D2xxRecorder::before(CallId id, A... a)
{
    Call c{id, QThread::currentThread(), 0, {0, 0, 0, 0, 0}, QByteArray()};
    const quint64 values[] = {d2xxrecorder_detail::toU64(a)..., 0};
    for (size_t i = 0; i < sizeof...(A) && i < 5; ++i)
        c.args[i] = values[i];
    QMutexLocker locker(&lock);
    c.ns = clock.nsecsElapsed();
    if (id == Write)
        c.data = QByteArray(reinterpret_cast<const char *>(c.args[1]), int(c.args[2]));
    log.append(c);
    auto it = failures.find(id);
    if (it != failures.end() && it->second > 0) {
        const FT_STATUS status = it->first;
        if (--it->second == 0)
            failures.erase(it);
        return status;
    }
    return FT_OK;
}
