#pragma once

#include <QObject>

// Watches the platform's USB device list where no native broadcast reaches the event
// loop (Linux: a udev monitor on the "usb" subsystem).
class UsbMonitor : public QObject
{
    Q_OBJECT
public:
    // Null when the platform has none or it cannot be started (no udev, say).
    static UsbMonitor *create(QObject *parent);

signals:
    void changed();

protected:
    explicit UsbMonitor(QObject *parent) : QObject(parent) {}
};
