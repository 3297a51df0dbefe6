// The vendor's driver on Linux and macOS.
#include "d2xxlibrary.h"

#include <QCoreApplication>

QString D2xxLibrary::platformFileName()
{
    return QStringLiteral("libftd2xx.so");
}

QString D2xxLibrary::driverSource()
{
    return QCoreApplication::translate(
        "D2xxLibrary", "FTDI's D2XX driver from https://ftdichip.com/drivers/d2xx-drivers/");
}
