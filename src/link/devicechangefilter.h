#pragma once

#include <QAbstractNativeEventFilter>
#include <QObject>

class UsbMonitor;

// Notices that USB devices came or went, so that a controller searching for a device
// looks again at once instead of at its next tick. Sources: the Windows device-change
// broadcast (as a native event filter), the udev "usb" subsystem on Linux, and
// raiseDeviceChange() from any thread. Each sets the changed flag and emits
// deviceNodesChanged() in the filter's thread; the controller decides there whether it
// is searching with no request outstanding and runs its search tick.
class DeviceChangeFilter : public QObject, public QAbstractNativeEventFilter
{
    Q_OBJECT
public:
    explicit DeviceChangeFilter(QObject *parent = nullptr);
    ~DeviceChangeFilter() override;

    // Installs the native event filter on the application and starts the platform's
    // device monitor. Without a QCoreApplication only raiseDeviceChange() reaches it.
    void install();

    bool isChanged() const { return changed; }
    void setChanged(bool value) { changed = value; }

    // Thread-safe: every live filter sets its flag and emits deviceNodesChanged() in its
    // own thread (used by the virtual controller's plug and unplug callback).
    static void raiseDeviceChange();

    bool nativeEventFilter(const QByteArray &eventType, void *message, long *result) override;

signals:
    void deviceNodesChanged();

public slots:
    void onDeviceChange();

private:
    bool changed = false;
    bool installed = false;
    UsbMonitor *monitor = nullptr;
};
