#include "ftd2xxraw.h"
#include "teststatus.h"

#include <QApplication>
#include <QSettings>

int main(int argc, char *argv[])
{
    QCoreApplication::setAttribute(Qt::AA_EnableHighDpiScaling);
    QApplication app(argc, argv);
    // The controllers' driver: the setting "driver" (d2xx, libftdi; else the vendor's
    // library when it loads, the open one otherwise), which VK620_DRIVER overrides.
    ftd2xxRaw::setDriverChoice(QSettings(QSettings::IniFormat, QSettings::UserScope,
                                         QStringLiteral("Brimwell"), QStringLiteral("VK620"))
                                   .value(QStringLiteral("driver"))
                                   .toString());
    TestStatus window;
    window.show();
    return app.exec();
}
