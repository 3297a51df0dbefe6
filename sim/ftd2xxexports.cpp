// The driver's own entry points, exported by the shared library only, so that the
// program loads the simulator as its D2XX driver.

#include "simcalls.h"

#ifdef _WIN32
// C linkage keeps the C++ compiler from mangling the names, so that a program looking for the
// driver's functions finds them under the names it knows.
#define VC620SIM_EXPORT extern "C" __declspec(dllexport)
#else
// Default visibility exports the symbol even when the rest of the library is built with hidden
// symbols.
#define VC620SIM_EXPORT extern "C" __attribute__((visibility("default")))
#endif

// Defines one exported function that passes its arguments on and returns the simulator's status
// unchanged. params and args both bring their own parentheses, because they are pasted directly
// behind a function name; args must repeat the parameter names in the order the sim_FT_ function
// takes them.
#define VC620SIM_FORWARD(name, params, args)                                                       \
    VC620SIM_EXPORT FT_STATUS VK620_D2XX_CALL FT_##name params                                     \
    {                                                                                              \
        return sim_FT_##name args;                                                                 \
    }

// With C linkage the parameter types are not part of a function's name, so loading the library
// does not reveal a signature that differs from the one the program was compiled with. Keep these
// lists in step with the driver's interface.
VC620SIM_FORWARD(GetLibraryVersion, (LPDWORD v), (v))
VC620SIM_FORWARD(CreateDeviceInfoList, (LPDWORD n), (n))
VC620SIM_FORWARD(GetDeviceInfoList, (FT_DEVICE_LIST_INFO_NODE * d, LPDWORD n), (d, n))
VC620SIM_FORWARD(Open, (int i, FT_HANDLE *h), (i, h))
VC620SIM_FORWARD(Close, (FT_HANDLE h), (h))
VC620SIM_FORWARD(SetLatencyTimer, (FT_HANDLE h, UCHAR t), (h, t))
VC620SIM_FORWARD(GetLatencyTimer, (FT_HANDLE h, UCHAR *t), (h, t))
VC620SIM_FORWARD(SetBaudRate, (FT_HANDLE h, ULONG b), (h, b))
VC620SIM_FORWARD(SetDataCharacteristics, (FT_HANDLE h, UCHAR w, UCHAR s, UCHAR p), (h, w, s, p))
VC620SIM_FORWARD(SetFlowControl, (FT_HANDLE h, USHORT f, UCHAR on, UCHAR off), (h, f, on, off))
VC620SIM_FORWARD(SetChars, (FT_HANDLE h, UCHAR e, UCHAR ee, UCHAR r, UCHAR re), (h, e, ee, r, re))
VC620SIM_FORWARD(Purge, (FT_HANDLE h, ULONG m), (h, m))
VC620SIM_FORWARD(SetTimeouts, (FT_HANDLE h, ULONG r, ULONG w), (h, r, w))
VC620SIM_FORWARD(GetQueueStatus, (FT_HANDLE h, DWORD *n), (h, n))
VC620SIM_FORWARD(Read, (FT_HANDLE h, LPVOID b, DWORD n, LPDWORD r), (h, b, n, r))
VC620SIM_FORWARD(Write, (FT_HANDLE h, LPVOID b, DWORD n, LPDWORD w), (h, b, n, w))
VC620SIM_FORWARD(SetEventNotification, (FT_HANDLE h, DWORD m, LPVOID p), (h, m, p))
VC620SIM_FORWARD(SetBitMode, (FT_HANDLE h, UCHAR m, UCHAR o), (h, m, o))
VC620SIM_FORWARD(GetBitMode, (FT_HANDLE h, UCHAR *m), (h, m))
VC620SIM_FORWARD(SetRts, (FT_HANDLE h), (h))
VC620SIM_FORWARD(ClrRts, (FT_HANDLE h), (h))
VC620SIM_FORWARD(SetBreakOn, (FT_HANDLE h), (h))
VC620SIM_FORWARD(SetBreakOff, (FT_HANDLE h), (h))
VC620SIM_FORWARD(GetModemStatus, (FT_HANDLE h, ULONG *s), (h, s))
