#pragma once

#include <QString>

// The Win32 calls the Windows tests make themselves, apart from the driver's
// declarations (whose DWORD is not the Windows headers' one).
namespace win32 {

// Folders as the Windows shell names them (C:\users\...), asked of the shell, not of Qt.
QString roamingAppData();
QString documents();

// Waits up to ms for the event object to be set: true when it is (a zero ms only looks).
bool waitForEvent(void *event, int ms);

} // namespace win32
