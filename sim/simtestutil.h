#pragma once

// Helpers for tests that drive a controller through the D2XX calls the way the program
// does: configure the UART, step the route, wake the cards, write a frame with the bus's
// start condition. Header only; needs nothing of the program.

#include "d2xx.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QThread>

namespace vc620sim {
namespace testutil {

inline void waitUs(unsigned long us)
{
    QThread::usleep(us);
}

// 9600 baud, 8 data bits, 2 stop bits, the given event character and latency.
inline bool configurePort(const D2xxApi &api, FT_HANDLE h, UCHAR eventChar, UCHAR latencyMs)
{
    return api.SetLatencyTimer(h, latencyMs) == FT_OK && api.SetBaudRate(h, 9600) == FT_OK &&
           api.SetDataCharacteristics(h, FT_BITS_8, FT_STOP_BITS_2, FT_PARITY_NONE) == FT_OK &&
           api.SetBreakOff(h) == FT_OK && api.ClrRts(h) == FT_OK &&
           api.SetFlowControl(h, FT_FLOW_NONE, 0x11, 0x13) == FT_OK &&
           api.SetChars(h, eventChar, 1, 0, 0) == FT_OK && api.Purge(h, 3) == FT_OK &&
           api.SetTimeouts(h, 0, 0) == FT_OK;
}

// Steps the CBUS route one pin at a time along 0 - 2 - 3 - 1; route is the current one
// (3 for a fresh device) and is updated.
inline bool walkRoute(const D2xxApi &api, FT_HANDLE h, int &route, int target)
{
    static const char steps[] = "0222313303232123";
    for (int guard = 0; guard < 4; ++guard) {
        const int next = steps[4 * (route & 3) + (target & 3)] - '0';
        if (api.SetBitMode(h, UCHAR(0x30 | next), FT_BITMODE_CBUS_BITBANG) != FT_OK)
            return false;
        waitUs(10000);
        route = next;
        if (route == target)
            return true;
    }
    return false;
}

// Transmit enable on for 2.1 ms with the line idle: wakes the cards after a route change.
inline bool wakePulse(const D2xxApi &api, FT_HANDLE h)
{
    if (api.SetRts(h) != FT_OK || api.Purge(h, 3) != FT_OK || api.SetBreakOff(h) != FT_OK)
        return false;
    waitUs(2100);
    if (api.ClrRts(h) != FT_OK)
        return false;
    waitUs(5000);
    return true;
}

// The line card route ready for commands: UART set up, route 0, cards woken.
inline bool selectLineCards(const D2xxApi &api, FT_HANDLE h, int &route)
{
    return configurePort(api, h, 0x00, 80) && api.ClrRts(h) == FT_OK && api.Purge(h, 3) == FT_OK &&
           api.SetBreakOff(h) == FT_OK && walkRoute(api, h, route, 0) && wakePulse(api, h);
}

// Writes a sealed command frame with the start condition (transmit enable and break,
// release, write) and waits for its transmission. The echo stays in the receive queue.
inline bool writeFrameWithStart(const D2xxApi &api, FT_HANDLE h, const QByteArray &frame)
{
    if (frame.isEmpty())
        return false;
    const unsigned long ms = (unsigned long)(frame.size() * 11000 + 9599) / 9600 + 2;
    if (api.SetRts(h) != FT_OK || api.SetBreakOn(h) != FT_OK || api.Purge(h, 3) != FT_OK)
        return false;
    waitUs(2100);
    if (api.ClrRts(h) != FT_OK || api.SetRts(h) != FT_OK || api.SetBreakOff(h) != FT_OK)
        return false;
    DWORD written = 0;
    QByteArray copy = frame;
    if (api.Write(h, copy.data(), DWORD(copy.size()), &written) != FT_OK ||
        written != DWORD(frame.size()))
        return false;
    waitUs(ms * 1000);
    return api.ClrRts(h) == FT_OK;
}

// Everything that arrives within ms milliseconds.
inline QByteArray readFor(const D2xxApi &api, FT_HANDLE h, int ms)
{
    QByteArray all;
    QElapsedTimer timer;
    timer.start();
    while (true) {
        DWORD waiting = 0;
        if (api.GetQueueStatus(h, &waiting) != FT_OK)
            break;
        if (waiting > 0) {
            QByteArray chunk(int(waiting), '\0');
            DWORD got = 0;
            if (api.Read(h, chunk.data(), waiting, &got) != FT_OK)
                break;
            all += chunk.left(int(got));
        }
        if (timer.elapsed() >= ms)
            break;
        waitUs(5000);
    }
    return all;
}

} // namespace testutil
} // namespace vc620sim
