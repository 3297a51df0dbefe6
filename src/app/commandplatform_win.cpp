#include "commandplatform.h"

#include <QByteArray>
#include <QtGlobal>

#include <cstdio>
#include <windows.h>

namespace {

// A handle the parent gave us: a file, a pipe or a console (redirected output).
bool handedOver(DWORD which)
{
    const HANDLE handle = GetStdHandle(which);
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE)
        return false;
    const DWORD type = GetFileType(handle);
    return type == FILE_TYPE_DISK || type == FILE_TYPE_PIPE || type == FILE_TYPE_CHAR;
}

} // namespace

void reachStartingConsole()
{
    const bool out = handedOver(STD_OUTPUT_HANDLE);
    const bool err = handedOver(STD_ERROR_HANDLE);
    if (out && err)
        return;
    // Started from Explorer or a shortcut there is no console to print on.
    if (!AttachConsole(ATTACH_PARENT_PROCESS))
        return;
    if (!out && !std::freopen("CONOUT$", "w", stdout))
        return;
    if (!err)
        std::freopen("CONOUT$", "w", stderr);
}

void chooseReportPlatform()
{
    // The offscreen platform has no fonts on Windows (it reads them from a folder of
    // Qt's own), so its report would carry no text. The Windows platform draws
    // without showing a window and has the system's fonts, as the window's export.
    qputenv("QT_QPA_PLATFORM", "windows");
}
