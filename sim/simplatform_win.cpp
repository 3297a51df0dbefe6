// Windows: the driver's event is a Win32 event object, and plug and unplug reach the
// program the way the system tells of a real chip: WM_DEVICECHANGE with
// DBT_DEVNODES_CHANGED at the top-level windows. Only this process's windows are told,
// so that programs on other virtual controllers (tests side by side) are not disturbed.
#include "simplatform.h"

#include <windows.h>

#include <dbt.h>
#include <tlhelp32.h>

namespace vc620sim::platform {

void signalEvents(const std::vector<void *> &events)
{
    for (void *e : events)
        SetEvent(static_cast<HANDLE>(e));
}

bool announcesDeviceChanges()
{
    return true;
}

namespace {
BOOL CALLBACK tellWindow(HWND window, LPARAM)
{
    DWORD process = 0;
    GetWindowThreadProcessId(window, &process);
    // Posted, not sent: the world may be told of the plug from the window's own thread,
    // which must not run the program's device search inside the world's call.
    if (process == GetCurrentProcessId())
        PostMessageW(window, WM_DEVICECHANGE, DBT_DEVNODES_CHANGED, 0);
    return TRUE;
}
} // namespace

void announceDeviceChange()
{
    EnumWindows(tellWindow, 0);
    // A program without a top-level window (the offscreen platform; under wine without a
    // display no window can be made at all) would hear nothing, so the message is also
    // posted to each thread of this process that has a message queue: every Qt event
    // loop has one, and the GUI thread's passes it to the program's native event filter
    // as it does a window's message.
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE)
        return;
    THREADENTRY32 entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
        // Threads without a queue refuse the message, as they should.
        if (entry.th32OwnerProcessID == GetCurrentProcessId())
            PostThreadMessageW(entry.th32ThreadID, WM_DEVICECHANGE, DBT_DEVNODES_CHANGED, 0);
    }
    CloseHandle(snapshot);
}

ThreadClock currentThreadClock()
{
    return ThreadClock(GetCurrentThreadId());
}

double threadCpuSeconds(ThreadClock clock)
{
    HANDLE thread = OpenThread(THREAD_QUERY_LIMITED_INFORMATION, FALSE, DWORD(clock));
    if (!thread)
        return 0;
    FILETIME created, exited, kernel, user;
    double seconds = 0;
    if (GetThreadTimes(thread, &created, &exited, &kernel, &user)) {
        const auto ticks = [](const FILETIME &t) {
            return (uint64_t(t.dwHighDateTime) << 32) | t.dwLowDateTime;
        };
        seconds = double(ticks(kernel) + ticks(user)) * 1e-7; // 100 ns units
    }
    CloseHandle(thread);
    return seconds;
}

} // namespace vc620sim::platform
