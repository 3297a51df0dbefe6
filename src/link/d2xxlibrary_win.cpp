// The vendor's driver on Windows.
#include "d2xxlibrary.h"

#include <QCoreApplication>

// Supplies the Windows driver's bare file name, which leaves its folder to the loader's search,
// and the translatable text telling where to get it.
QString D2xxLibrary::platformFileName()
{
    return QStringLiteral("FTD2XX.dll");
}

QString D2xxLibrary::driverSource()
{
    return QCoreApplication::translate(
        "D2xxLibrary", "FTDI's D2XX driver for Windows (the setup executable on "
                       "https://ftdichip.com/drivers/d2xx-drivers/, which puts FTD2XX.dll in "
                       "the Windows system folder)");
}
