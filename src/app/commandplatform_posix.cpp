#include "commandplatform.h"

#include <QByteArray>
#include <QtGlobal>

void reachStartingConsole()
{
}

void chooseReportPlatform()
{
    // Offscreen, whatever display there is (none on a server); it has the system's
    // fonts through fontconfig.
    qputenv("QT_QPA_PLATFORM", "offscreen");
}
