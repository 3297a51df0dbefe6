#include "devicechangefilter.h"

#include "usbmonitor.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QMutex>
#include <QMutexLocker>
#include <QSet>

namespace {

constexpr unsigned WmDeviceChange = 0x219;
constexpr quintptr DbtDevNodesChanged = 7;

// Layout of the Windows MSG record, declared here so that this file builds everywhere.
struct NativeMsg
{
    void *hwnd;
    unsigned int message;
    quintptr wParam;
    qintptr lParam;
};

QMutex &registryLock()
{
    static QMutex lock;
    return lock;
}

QSet<DeviceChangeFilter *> &registry()
{
    static QSet<DeviceChangeFilter *> filters;
    return filters;
}

} // namespace

DeviceChangeFilter::DeviceChangeFilter(QObject *parent) : QObject(parent)
{
    QMutexLocker locker(&registryLock());
    registry().insert(this);
}

DeviceChangeFilter::~DeviceChangeFilter()
{
    {
        QMutexLocker locker(&registryLock());
        registry().remove(this);
    }
    if (installed && QCoreApplication::instance())
        QCoreApplication::instance()->removeNativeEventFilter(this);
}

void DeviceChangeFilter::install()
{
    if (installed)
        return;
    installed = true;
#ifdef _WIN32
    if (QCoreApplication::instance())
        QCoreApplication::instance()->installNativeEventFilter(this);
#endif
    monitor = UsbMonitor::create(this);
    if (monitor)
        connect(monitor, &UsbMonitor::changed, this, &DeviceChangeFilter::onDeviceChange);
}

void DeviceChangeFilter::raiseDeviceChange()
{
    // Held while posting so that no filter is destroyed in between; a posted call to an
    // object deleted later is discarded with it.
    QMutexLocker locker(&registryLock());
    for (DeviceChangeFilter *filter : qAsConst(registry()))
        QMetaObject::invokeMethod(filter, "onDeviceChange", Qt::QueuedConnection);
}

void DeviceChangeFilter::onDeviceChange()
{
    changed = true;
    emit deviceNodesChanged();
}

bool DeviceChangeFilter::nativeEventFilter(const QByteArray &eventType, void *message, long *)
{
    if (eventType != "windows_generic_MSG" || !message)
        return false;
    const auto *msg = static_cast<const NativeMsg *>(message);
    if (msg->message == WmDeviceChange && msg->wParam == DbtDevNodesChanged)
        onDeviceChange();
    // Others may want the broadcast too.
    return false;
}
