// Platforms whose device changes arrive another way (Windows: the native broadcast),
// or that have no monitor here.

#include "usbmonitor.h"

UsbMonitor *UsbMonitor::create(QObject *)
{
    return nullptr;
}
