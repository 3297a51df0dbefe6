// USB device changes on Linux, from a udev monitor on the "usb" subsystem.

#include "usbmonitor.h"

#include <QLoggingCategory>
#include <QSocketNotifier>

#include <libudev.h>

Q_LOGGING_CATEGORY(lcUsbMonitor, "vk620.link.usbmonitor", QtWarningMsg)

namespace {

class UdevUsbMonitor : public UsbMonitor
{
public:
    // Takes over the caller's references to context and monitor, so the caller must not release
    // them afterwards.
    UdevUsbMonitor(QObject *parent, udev *context, udev_monitor *monitor)
        : UsbMonitor(parent), context(context), monitor(monitor),
          notifier(udev_monitor_get_fd(monitor), QSocketNotifier::Read, this)
    {
        connect(&notifier, &QSocketNotifier::activated, this, &UdevUsbMonitor::receive);
    }

    ~UdevUsbMonitor() override
    {
        // The notifier member outlives this destructor body, so it must stop watching before the
        // monitor is released and its descriptor closed.
        notifier.setEnabled(false);
        udev_monitor_unref(monitor);
        udev_unref(context);
    }

private:
    void receive()
    {
        // Take every queued device record; one notice covers them all.
        bool any = false;
        // A null result ends the loop once the queue is empty. Each received device is a new
        // reference that has to be released here.
        while (udev_device *device = udev_monitor_receive_device(monitor)) {
            qCDebug(lcUsbMonitor) << "usb" << udev_device_get_action(device);
            udev_device_unref(device);
            any = true;
        }
        if (any)
            emit changed();
    }

    udev *context;
    udev_monitor *monitor;
    QSocketNotifier notifier;
};

} // namespace

UsbMonitor *UsbMonitor::create(QObject *parent)
{
    udev *context = udev_new();
    if (!context)
        return nullptr;
    // "udev" selects the events sent after udev has processed its rules, rather than the raw
    // kernel ones.
    udev_monitor *monitor = udev_monitor_new_from_netlink(context, "udev");
    if (!monitor) {
        udev_unref(context);
        return nullptr;
    }
    // The filter is added before receiving is enabled, so other subsystems' events are not queued
    // first. A null devtype matches both devices and interfaces.
    if (udev_monitor_filter_add_match_subsystem_devtype(monitor, "usb", nullptr) < 0 ||
        udev_monitor_enable_receiving(monitor) < 0 || udev_monitor_get_fd(monitor) < 0) {
        qCDebug(lcUsbMonitor) << "udev monitor unavailable";
        udev_monitor_unref(monitor);
        udev_unref(context);
        return nullptr;
    }
    return new UdevUsbMonitor(parent, context, monitor);
}
