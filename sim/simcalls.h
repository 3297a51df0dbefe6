/*
 * Declares the C entry points through which a program reaches the simulated D2XX devices. The
 * prefix keeps these names apart from the real D2XX functions, which matters because C linkage
 * offers no namespaces or overloads to separate them.
 */
#pragma once

#include "d2xx.h"

// The simulator's D2XX calls under private names; the shared library exports them again
// under the driver's own names.
extern "C" {
// With C linkage the parameter types are not part of the linked name. A caller built against an
// old signature can still link after a change, so rebuild everything that includes this header.
FT_STATUS VK620_D2XX_CALL sim_FT_GetLibraryVersion(LPDWORD version);
FT_STATUS VK620_D2XX_CALL sim_FT_CreateDeviceInfoList(LPDWORD numDevs);
// The D2XX order is to create the list first, then fetch it into an array with room for the
// reported number of nodes.
FT_STATUS VK620_D2XX_CALL sim_FT_GetDeviceInfoList(FT_DEVICE_LIST_INFO_NODE *dest, LPDWORD numDevs);
FT_STATUS VK620_D2XX_CALL sim_FT_Open(int deviceNumber, FT_HANDLE *handle);
FT_STATUS VK620_D2XX_CALL sim_FT_Close(FT_HANDLE handle);
FT_STATUS VK620_D2XX_CALL sim_FT_SetLatencyTimer(FT_HANDLE handle, UCHAR timerMs);
FT_STATUS VK620_D2XX_CALL sim_FT_GetLatencyTimer(FT_HANDLE handle, UCHAR *timerMs);
FT_STATUS VK620_D2XX_CALL sim_FT_SetBaudRate(FT_HANDLE handle, ULONG baud);
FT_STATUS VK620_D2XX_CALL sim_FT_SetDataCharacteristics(FT_HANDLE handle, UCHAR wordLength,
                                                        UCHAR stopBits, UCHAR parity);
FT_STATUS VK620_D2XX_CALL sim_FT_SetFlowControl(FT_HANDLE handle, USHORT flow, UCHAR xon,
                                                UCHAR xoff);
FT_STATUS VK620_D2XX_CALL sim_FT_SetChars(FT_HANDLE handle, UCHAR eventChar, UCHAR eventEnable,
                                          UCHAR errorChar, UCHAR errorEnable);
FT_STATUS VK620_D2XX_CALL sim_FT_Purge(FT_HANDLE handle, ULONG mask);
FT_STATUS VK620_D2XX_CALL sim_FT_SetTimeouts(FT_HANDLE handle, ULONG readMs, ULONG writeMs);
FT_STATUS VK620_D2XX_CALL sim_FT_GetQueueStatus(FT_HANDLE handle, DWORD *rxBytes);
// The status and the byte count are separate results: *returned means something only when the call
// succeeded.
FT_STATUS VK620_D2XX_CALL sim_FT_Read(FT_HANDLE handle, LPVOID buffer, DWORD toRead,
                                      LPDWORD returned);
FT_STATUS VK620_D2XX_CALL sim_FT_Write(FT_HANDLE handle, LPVOID buffer, DWORD toWrite,
                                       LPDWORD written);
FT_STATUS VK620_D2XX_CALL sim_FT_SetEventNotification(FT_HANDLE handle, DWORD mask, LPVOID param);
FT_STATUS VK620_D2XX_CALL sim_FT_SetBitMode(FT_HANDLE handle, UCHAR mask, UCHAR mode);
FT_STATUS VK620_D2XX_CALL sim_FT_GetBitMode(FT_HANDLE handle, UCHAR *mode);
FT_STATUS VK620_D2XX_CALL sim_FT_SetRts(FT_HANDLE handle);
FT_STATUS VK620_D2XX_CALL sim_FT_ClrRts(FT_HANDLE handle);
FT_STATUS VK620_D2XX_CALL sim_FT_SetBreakOn(FT_HANDLE handle);
FT_STATUS VK620_D2XX_CALL sim_FT_SetBreakOff(FT_HANDLE handle);
FT_STATUS VK620_D2XX_CALL sim_FT_GetModemStatus(FT_HANDLE handle, ULONG *status);
}
