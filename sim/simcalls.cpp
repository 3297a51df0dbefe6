/*
 * Forwards C-linkage D2XX calls to the one vc620sim::World that World::instance() gives. The
 * functions keep no state of their own: each asks refused() first, returns FT_OTHER_ERROR if the
 * world is refusing, and otherwise passes its arguments to a World member and returns that
 * member's status unchanged. Whatever belongs to a handle, such as its settings and queued bytes,
 * therefore lives behind World, and so does the treatment of bad handles and null pointers.
 */
#include "simcalls.h"

#include "vc620world.h"

using vc620sim::World;

namespace {
// A world whose scenario was refused has no controllers and answers every call with an
// error, so that no program takes it for a world that works.
bool refused()
{
    // Asked again on each call and not cached here, so the answer follows the world's present
    // state.
    return World::instance().refusing();
}
} // namespace

extern "C" {

FT_STATUS VK620_D2XX_CALL sim_FT_GetLibraryVersion(LPDWORD version)
{
    // The conditional evaluates only one branch: on refusal the World member does not run and
    // *version keeps the value the caller had in it. The same holds for the output parameters
    // further down, so a caller must test the status before it reads them.
    return refused() ? FT_OTHER_ERROR : World::instance().getLibraryVersion(version);
}

FT_STATUS VK620_D2XX_CALL sim_FT_CreateDeviceInfoList(LPDWORD numDevs)
{
    return refused() ? FT_OTHER_ERROR : World::instance().createDeviceInfoList(numDevs);
}

FT_STATUS VK620_D2XX_CALL sim_FT_GetDeviceInfoList(FT_DEVICE_LIST_INFO_NODE *dest, LPDWORD numDevs)
{
    // No capacity is checked here. D2XX callers size dest from the count that the create call
    // reported.
    return refused() ? FT_OTHER_ERROR : World::instance().getDeviceInfoList(dest, numDevs);
}

FT_STATUS VK620_D2XX_CALL sim_FT_Open(int deviceNumber, FT_HANDLE *handle)
{
    // On refusal *handle is not written, so the caller gets no handle to use in the other calls.
    return refused() ? FT_OTHER_ERROR : World::instance().open(deviceNumber, handle);
}

FT_STATUS VK620_D2XX_CALL sim_FT_Close(FT_HANDLE handle)
{
    return refused() ? FT_OTHER_ERROR : World::instance().close(handle);
}

FT_STATUS VK620_D2XX_CALL sim_FT_SetLatencyTimer(FT_HANDLE handle, UCHAR timerMs)
{
    return refused() ? FT_OTHER_ERROR : World::instance().setLatencyTimer(handle, timerMs);
}

FT_STATUS VK620_D2XX_CALL sim_FT_GetLatencyTimer(FT_HANDLE handle, UCHAR *timerMs)
{
    return refused() ? FT_OTHER_ERROR : World::instance().getLatencyTimer(handle, timerMs);
}

FT_STATUS VK620_D2XX_CALL sim_FT_SetBaudRate(FT_HANDLE handle, ULONG baud)
{
    return refused() ? FT_OTHER_ERROR : World::instance().setBaudRate(handle, baud);
}

FT_STATUS VK620_D2XX_CALL sim_FT_SetDataCharacteristics(FT_HANDLE handle, UCHAR wordLength,
                                                        UCHAR stopBits, UCHAR parity)
{
    return refused()
               ? FT_OTHER_ERROR
               : World::instance().setDataCharacteristics(handle, wordLength, stopBits, parity);
}

FT_STATUS VK620_D2XX_CALL sim_FT_SetFlowControl(FT_HANDLE handle, USHORT flow, UCHAR xon,
                                                UCHAR xoff)
{
    return refused() ? FT_OTHER_ERROR : World::instance().setFlowControl(handle, flow, xon, xoff);
}

FT_STATUS VK620_D2XX_CALL sim_FT_SetChars(FT_HANDLE handle, UCHAR eventChar, UCHAR eventEnable,
                                          UCHAR errorChar, UCHAR errorEnable)
{
    return refused()
               ? FT_OTHER_ERROR
               : World::instance().setChars(handle, eventChar, eventEnable, errorChar, errorEnable);
}

FT_STATUS VK620_D2XX_CALL sim_FT_Purge(FT_HANDLE handle, ULONG mask)
{
    return refused() ? FT_OTHER_ERROR : World::instance().purge(handle, mask);
}

FT_STATUS VK620_D2XX_CALL sim_FT_SetTimeouts(FT_HANDLE handle, ULONG readMs, ULONG writeMs)
{
    return refused() ? FT_OTHER_ERROR : World::instance().setTimeouts(handle, readMs, writeMs);
}

FT_STATUS VK620_D2XX_CALL sim_FT_GetQueueStatus(FT_HANDLE handle, DWORD *rxBytes)
{
    return refused() ? FT_OTHER_ERROR : World::instance().getQueueStatus(handle, rxBytes);
}

FT_STATUS VK620_D2XX_CALL sim_FT_Read(FT_HANDLE handle, LPVOID buffer, DWORD toRead,
                                      LPDWORD returned)
{
    // On refusal neither buffer nor *returned changes. A loop that adds up *returned without
    // testing the status would count the previous read's bytes again.
    return refused() ? FT_OTHER_ERROR : World::instance().read(handle, buffer, toRead, returned);
}

FT_STATUS VK620_D2XX_CALL sim_FT_Write(FT_HANDLE handle, LPVOID buffer, DWORD toWrite,
                                       LPDWORD written)
{
    return refused() ? FT_OTHER_ERROR : World::instance().write(handle, buffer, toWrite, written);
}

FT_STATUS VK620_D2XX_CALL sim_FT_SetEventNotification(FT_HANDLE handle, DWORD mask, LPVOID param)
{
    return refused() ? FT_OTHER_ERROR : World::instance().setEventNotification(handle, mask, param);
}

FT_STATUS VK620_D2XX_CALL sim_FT_SetBitMode(FT_HANDLE handle, UCHAR mask, UCHAR mode)
{
    return refused() ? FT_OTHER_ERROR : World::instance().setBitMode(handle, mask, mode);
}

FT_STATUS VK620_D2XX_CALL sim_FT_GetBitMode(FT_HANDLE handle, UCHAR *mode)
{
    return refused() ? FT_OTHER_ERROR : World::instance().getBitMode(handle, mode);
}

FT_STATUS VK620_D2XX_CALL sim_FT_SetRts(FT_HANDLE handle)
{
    // Setting and clearing RTS share one World member, told apart by the flag alone: true here,
    // false in sim_FT_ClrRts.
    return refused() ? FT_OTHER_ERROR : World::instance().setRts(handle, true);
}

FT_STATUS VK620_D2XX_CALL sim_FT_ClrRts(FT_HANDLE handle)
{
    return refused() ? FT_OTHER_ERROR : World::instance().setRts(handle, false);
}

FT_STATUS VK620_D2XX_CALL sim_FT_SetBreakOn(FT_HANDLE handle)
{
    // Break works the same way, with true for on and false for off.
    return refused() ? FT_OTHER_ERROR : World::instance().setBreak(handle, true);
}

FT_STATUS VK620_D2XX_CALL sim_FT_SetBreakOff(FT_HANDLE handle)
{
    return refused() ? FT_OTHER_ERROR : World::instance().setBreak(handle, false);
}

FT_STATUS VK620_D2XX_CALL sim_FT_GetModemStatus(FT_HANDLE handle, ULONG *status)
{
    // A refusal does not zero *status. If the caller preset it to 0, it still reads 0, which only
    // the returned error tells apart from a real status with no bits set.
    return refused() ? FT_OTHER_ERROR : World::instance().getModemStatus(handle, status);
}

} // extern "C"
