/*
 * Pins down the binary interface to the D2XX driver: integer widths, struct layouts, calling
 * convention and numeric codes must agree with the driver library, because the calls go through
 * plain function pointers that nothing checks at run time. A session builds the device list, opens
 * an entry by its index and passes the resulting handle to the calls that configure, read, write
 * and close. Each call returns a status and delivers its results through pointer arguments.
 * Pointers in the table start as null, so an entry must be filled before it is called.
 */
#pragma once

// Declarations of the FTDI D2XX calls, types, status codes and constants this
// program uses, written from the calls' public documentation. The link layer reaches
// the driver only through D2xxApi (a table of these calls); the virtual controller
// exports the same calls under the same names.

#include <cstdint>

#ifdef _WIN32
// Part of each pointer's type: on 32-bit Windows a __stdcall function removes its own arguments,
// so calling it through a pointer of another convention would corrupt the stack.
#define VK620_D2XX_CALL __stdcall
#else
#define VK620_D2XX_CALL
#include <pthread.h>
#endif

extern "C" {

typedef void *FT_HANDLE;
typedef uint32_t FT_STATUS;
// Fixed at 32 bits because unsigned long is 64 bits wide on 64-bit Linux and macOS, which would
// shift the struct fields and overrun the counts the driver writes. Windows' own headers base
// DWORD on unsigned long, a distinct type, so they can't share a translation unit with this
// header.
typedef uint32_t DWORD;
typedef uint32_t ULONG;
typedef uint16_t USHORT;
typedef uint8_t UCHAR;
typedef DWORD *LPDWORD;
typedef void *LPVOID;
typedef int BOOL;

// Success is the value zero, so callers compare with FT_OK; using a status directly as a condition
// would read success as false.
enum : FT_STATUS {
    FT_OK = 0,
    FT_INVALID_HANDLE = 1,
    FT_DEVICE_NOT_FOUND = 2,
    FT_DEVICE_NOT_OPENED = 3,
    FT_IO_ERROR = 4,
    FT_INSUFFICIENT_RESOURCES = 5,
    FT_INVALID_PARAMETER = 6,
    FT_INVALID_BAUD_RATE = 7,
    FT_DEVICE_NOT_OPENED_FOR_ERASE = 8,
    FT_DEVICE_NOT_OPENED_FOR_WRITE = 9,
    FT_FAILED_TO_WRITE_DEVICE = 10,
    FT_EEPROM_READ_FAILED = 11,
    FT_EEPROM_WRITE_FAILED = 12,
    FT_EEPROM_ERASE_FAILED = 13,
    FT_EEPROM_NOT_PRESENT = 14,
    FT_EEPROM_NOT_PROGRAMMED = 15,
    FT_INVALID_ARGS = 16,
    FT_NOT_SUPPORTED = 17,
    FT_OTHER_ERROR = 18,
    FT_DEVICE_LIST_NOT_READY = 19,
};

// Device information node flags.
enum : ULONG {
    // Flags are bits and can be combined: 3 means opened and high speed, so test them with &.
    FT_FLAGS_OPENED = 1,
    FT_FLAGS_HISPEED = 2,
};

// Device type codes reported in the node's Type field.
enum : ULONG {
    FT_DEVICE_BM = 0,
    FT_DEVICE_AM = 1,
    FT_DEVICE_100AX = 2,
    FT_DEVICE_UNKNOWN = 3,
    FT_DEVICE_2232C = 4,
    FT_DEVICE_232R = 5,
    FT_DEVICE_2232H = 6,
    FT_DEVICE_4232H = 7,
    FT_DEVICE_232H = 8,
    FT_DEVICE_X_SERIES = 9,
};

// Three separate groups share this enum and their values overlap: 0 is both one stop bit and no
// parity, 2 is both two stop bits and even parity. The compiler therefore can't notice swapped
// arguments; 8N1 is 8, 0, 0 in the order word length, stop bits, parity.
enum : UCHAR {
    FT_BITS_8 = 8,
    FT_BITS_7 = 7,
    FT_STOP_BITS_1 = 0,
    FT_STOP_BITS_2 = 2,
    FT_PARITY_NONE = 0,
    FT_PARITY_ODD = 1,
    FT_PARITY_EVEN = 2,
    FT_PARITY_MARK = 3,
    FT_PARITY_SPACE = 4,
};

enum : USHORT {
    FT_FLOW_NONE = 0x0000,
    FT_FLOW_RTS_CTS = 0x0100,
    FT_FLOW_DTR_DSR = 0x0200,
    FT_FLOW_XON_XOFF = 0x0400,
};

// Bits of one mask; 3 empties both directions.
enum : ULONG {
    FT_PURGE_RX = 1,
    FT_PURGE_TX = 2,
};

// A mask of events to signal. CommsWorker registers its trap with FT_EVENT_RXCHAR and ends the
// registration with mask 0 and a null event.
enum : DWORD {
    FT_EVENT_RXCHAR = 1,
    FT_EVENT_MODEM_STATUS = 2,
    FT_EVENT_LINE_STATUS = 4,
};

enum : UCHAR {
    FT_BITMODE_RESET = 0x00,
    FT_BITMODE_ASYNC_BITBANG = 0x01,
    FT_BITMODE_CBUS_BITBANG = 0x20,
};

// The driver fills an array of these, so field order and widths are fixed. The fields before the
// handle take 16 + 16 + 64 = 96 bytes, which leaves an 8-byte handle aligned without padding, 104
// bytes in all.
typedef struct _ft_device_list_info_node {
    ULONG Flags;
    ULONG Type;
    ULONG ID;
    DWORD LocId;
    // Text including its terminator, so at most 15 characters.
    char SerialNumber[16];
    char Description[64];
    FT_HANDLE ftHandle;
} FT_DEVICE_LIST_INFO_NODE;

#ifndef _WIN32
// The event object FT_SetEventNotification signals on Linux and macOS: the driver
// locks eMutex, sets iVar and broadcasts eCondVar.
typedef struct _EVENT_HANDLE {
    pthread_cond_t eCondVar;
    pthread_mutex_t eMutex;
    // Keeps a signal that arrives before anyone waits: a waiter checks it under eMutex before
    // sleeping on eCondVar, which by itself remembers nothing.
    int iVar;
} EVENT_HANDLE;
#endif

} // extern "C"

// One pointer per driver call. Filled by loading the driver library, or handed in
// directly (the tests hand in the virtual controller's calls).
struct D2xxApi
{
    // A call added here also needs its entry in VK620_D2XX_SYMBOLS, or code expanding that list
    // passes it over.
    FT_STATUS(VK620_D2XX_CALL *GetLibraryVersion)(LPDWORD version) = nullptr;
    FT_STATUS(VK620_D2XX_CALL *CreateDeviceInfoList)(LPDWORD numDevs) = nullptr;
    // Needs CreateDeviceInfoList first: its count tells how many nodes dest must hold.
    FT_STATUS(VK620_D2XX_CALL *GetDeviceInfoList)(FT_DEVICE_LIST_INFO_NODE *dest,
                                                  LPDWORD numDevs) = nullptr;
    // The number is a position in the device list, not a serial number, and can change as devices
    // come and go.
    FT_STATUS(VK620_D2XX_CALL *Open)(int deviceNumber, FT_HANDLE *handle) = nullptr;
    FT_STATUS(VK620_D2XX_CALL *Close)(FT_HANDLE handle) = nullptr;
    FT_STATUS(VK620_D2XX_CALL *SetLatencyTimer)(FT_HANDLE handle, UCHAR timerMs) = nullptr;
    FT_STATUS(VK620_D2XX_CALL *GetLatencyTimer)(FT_HANDLE handle, UCHAR *timerMs) = nullptr;
    FT_STATUS(VK620_D2XX_CALL *SetBaudRate)(FT_HANDLE handle, ULONG baud) = nullptr;
    FT_STATUS(VK620_D2XX_CALL *SetDataCharacteristics)(FT_HANDLE handle, UCHAR wordLength,
                                                       UCHAR stopBits, UCHAR parity) = nullptr;
    FT_STATUS(VK620_D2XX_CALL *SetFlowControl)(FT_HANDLE handle, USHORT flow, UCHAR xon,
                                               UCHAR xoff) = nullptr;
    FT_STATUS(VK620_D2XX_CALL *SetChars)(FT_HANDLE handle, UCHAR eventChar, UCHAR eventEnable,
                                         UCHAR errorChar, UCHAR errorEnable) = nullptr;
    FT_STATUS(VK620_D2XX_CALL *Purge)(FT_HANDLE handle, ULONG mask) = nullptr;
    FT_STATUS(VK620_D2XX_CALL *SetTimeouts)(FT_HANDLE handle, ULONG readMs, ULONG writeMs) = nullptr;
    // Asking for no more than this count lets Read return without waiting for further bytes, as
    // CommsWorker::onTrapEvent does.
    FT_STATUS(VK620_D2XX_CALL *GetQueueStatus)(FT_HANDLE handle, DWORD *rxBytes) = nullptr;
    // A timeout can yield FT_OK with fewer bytes than requested, so check returned as well as the
    // status.
    FT_STATUS(VK620_D2XX_CALL *Read)(FT_HANDLE handle, LPVOID buffer, DWORD toRead,
                                     LPDWORD returned) = nullptr;
    FT_STATUS(VK620_D2XX_CALL *Write)(FT_HANDLE handle, LPVOID buffer, DWORD toWrite,
                                      LPDWORD written) = nullptr;
    // param is an event handle on Windows and a pointer to an EVENT_HANDLE elsewhere. The event
    // must outlive its registration.
    FT_STATUS(VK620_D2XX_CALL *SetEventNotification)(FT_HANDLE handle, DWORD mask,
                                                     LPVOID param) = nullptr;
    FT_STATUS(VK620_D2XX_CALL *SetBitMode)(FT_HANDLE handle, UCHAR mask, UCHAR mode) = nullptr;
    FT_STATUS(VK620_D2XX_CALL *GetBitMode)(FT_HANDLE handle, UCHAR *mode) = nullptr;
    FT_STATUS(VK620_D2XX_CALL *SetRts)(FT_HANDLE handle) = nullptr;
    FT_STATUS(VK620_D2XX_CALL *ClrRts)(FT_HANDLE handle) = nullptr;
    // The break condition lasts until SetBreakOff.
    FT_STATUS(VK620_D2XX_CALL *SetBreakOn)(FT_HANDLE handle) = nullptr;
    FT_STATUS(VK620_D2XX_CALL *SetBreakOff)(FT_HANDLE handle) = nullptr;
    // The device probe: a modem status query, of which only success is used.
    FT_STATUS(VK620_D2XX_CALL *GetModemStatus)(FT_HANDLE handle, ULONG *status) = nullptr;
};

// The exported symbol names, in the order of the members above.
#define VK620_D2XX_SYMBOLS(X)                                                                      \
    X(GetLibraryVersion)                                                                           \
    X(CreateDeviceInfoList)                                                                        \
    X(GetDeviceInfoList)                                                                           \
    X(Open)                                                                                        \
    X(Close)                                                                                       \
    X(SetLatencyTimer)                                                                             \
    X(GetLatencyTimer)                                                                             \
    X(SetBaudRate)                                                                                 \
    X(SetDataCharacteristics)                                                                      \
    X(SetFlowControl)                                                                              \
    X(SetChars)                                                                                    \
    X(Purge)                                                                                       \
    X(SetTimeouts)                                                                                 \
    X(GetQueueStatus)                                                                              \
    X(Read)                                                                                        \
    X(Write)                                                                                       \
    X(SetEventNotification)                                                                        \
    X(SetBitMode)                                                                                  \
    X(GetBitMode)                                                                                  \
    X(SetRts)                                                                                      \
    X(ClrRts)                                                                                      \
    X(SetBreakOn)                                                                                  \
    X(SetBreakOff)                                                                                 \
    X(GetModemStatus)
