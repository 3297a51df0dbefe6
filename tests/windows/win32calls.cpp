/*
 * Both folder lookups go through one helper, which yields an empty string when the shell call
 * fails.
 */
#include "win32calls.h"

#include <windows.h>

#include <knownfolders.h>
#include <shlobj.h>

namespace win32 {

namespace {
QString knownFolder(REFKNOWNFOLDERID id)
{
    PWSTR path = nullptr;
    QString out;
    if (SUCCEEDED(SHGetKnownFolderPath(id, 0, nullptr, &path)))
        out = QString::fromWCharArray(path);
    // Freed on failure too; a null path is harmless here.
    CoTaskMemFree(path);
    return out;
}
} // namespace

QString roamingAppData()
{
    return knownFolder(FOLDERID_RoamingAppData);
}

QString documents()
{
    return knownFolder(FOLDERID_Documents);
}

bool waitForEvent(void *event, int ms)
{
    // A timeout or failed wait gives false; -1 converts to INFINITE.
    return WaitForSingleObject(static_cast<HANDLE>(event), DWORD(ms)) == WAIT_OBJECT_0;
}

} // namespace win32
