#include "ftd2xxraw.h"

#include "d2xxlibrary.h"
#include "libftdidriver.h"

#include <QDir>
#include <QLoggingCategory>
#include <QMutexLocker>

#include <chrono>
#include <cstring>
#include <thread>

Q_LOGGING_CATEGORY(lcFtd2xxRaw, "vk620.link.ftd2xxraw", QtWarningMsg)

namespace {

// Next CBUS mask on the way from route c to route t: entry 4c + t. Only one pin changes
// per step, along the line 0 - 2 - 3 - 1.
const char RouteSteps[] = "0222313303232123";

// The process default, read when a layer loads its driver.
QMutex defaultsLock;
const D2xxApi *defaultApi = nullptr;
QString defaultLibraryPath;
QString driverChoice;

enum class Choice
{
    Either,
    D2xx,
    Libftdi
};

Choice parseChoice(const QString &text)
{
    const QString t = text.trimmed().toLower();
    if (t == QLatin1String("d2xx"))
        return Choice::D2xx;
    if (t == QLatin1String("libftdi") || t == QLatin1String("libftdi1"))
        return Choice::Libftdi;
    return Choice::Either;
}

// The environment names a driver for tests and the demo; otherwise the setting.
Choice effectiveChoice()
{
    const QString env = qEnvironmentVariable("VK620_DRIVER");
    if (parseChoice(env) != Choice::Either)
        return parseChoice(env);
    QMutexLocker locker(&defaultsLock);
    return parseChoice(driverChoice);
}

bool vendorLibraryWorks(D2xxLibrary &library, const QString &file)
{
    return library.load(file) && library.api().GetLibraryVersion;
}

} // namespace

template <typename Fn, typename... Args> FT_STATUS ftd2xxRaw::call(Fn fn, Args... args)
{
    lastStatus = fn ? fn(args...) : FT_OTHER_ERROR;
    return lastStatus;
}

ftd2xxRaw::ftd2xxRaw(const D2xxApi *api_)
{
    std::memset(rxBuffer, 0, sizeof rxBuffer);
    if (!api_) {
        QMutexLocker locker(&defaultsLock);
        api_ = defaultApi;
        libraryPath = defaultLibraryPath;
    }
    if (api_) {
        api = *api_;
        apiReady = true;
    }
}

ftd2xxRaw::~ftd2xxRaw()
{
    closeDevice();
}

void ftd2xxRaw::setDefaultApi(const D2xxApi *api)
{
    QMutexLocker locker(&defaultsLock);
    defaultApi = api;
}

void ftd2xxRaw::setDefaultLibraryPath(const QString &path)
{
    QMutexLocker locker(&defaultsLock);
    defaultLibraryPath = path;
}

void ftd2xxRaw::setDriverChoice(const QString &choice)
{
    QMutexLocker locker(&defaultsLock);
    driverChoice = choice;
}

QString ftd2xxRaw::missingDriver()
{
    // Shown to the person: a path as the platform writes it.
    return driverInUse().isEmpty() ? QDir::toNativeSeparators(vendorFile()) : QString();
}

QString ftd2xxRaw::driverSourceShort()
{
    return D2xxLibrary::driverSourceShort();
}

QString ftd2xxRaw::driverSource()
{
    return D2xxLibrary::driverSource();
}

bool ftd2xxRaw::hasOpenDriver()
{
    return LibftdiDriver::available();
}

QString ftd2xxRaw::vendorFile()
{
    QMutexLocker locker(&defaultsLock);
    return defaultLibraryPath.isEmpty() ? D2xxLibrary::platformFileName() : defaultLibraryPath;
}

QString ftd2xxRaw::driverInUse()
{
    {
        QMutexLocker locker(&defaultsLock);
        if (defaultApi)
            return QStringLiteral("D2XX");
    }
    const Choice choice = effectiveChoice();
    if (choice != Choice::Libftdi) {
        D2xxLibrary library;
        const QString file = vendorFile();
        if (vendorLibraryWorks(library, file))
            return QStringLiteral("D2XX");
        qCDebug(lcFtd2xxRaw) << "ftd2xxRaw: no D2XX driver" << file << library.errorString();
    }
    if (choice != Choice::D2xx && LibftdiDriver::available())
        return QStringLiteral("libftdi1");
    return QString();
}

void ftd2xxRaw::setLibraryPath(const QString &path)
{
    libraryPath = path;
}

void ftd2xxRaw::waitMicroseconds(int us)
{
    // A sleep may end early where the platform counts it in whole milliseconds (mingw's
    // threads on Windows round 2.1 ms down to 2): the bus's break and wake pulse must
    // last at least what was asked, so the clock decides when the wait is over.
    const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(us);
    std::this_thread::sleep_for(std::chrono::microseconds(us));
    while (std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::microseconds(50));
}

bool ftd2xxRaw::loadLibrary()
{
    if (libraryVersion != 0)
        return true;
    if (!apiReady) {
        // Loaded on demand so that the program starts without the vendor's driver
        // installed; without it (or when told to) the open library drives the chip.
        const Choice choice = effectiveChoice();
        const D2xxApi *chosen = nullptr;
        if (choice != Choice::Libftdi) {
            if (!library)
                library = std::make_unique<D2xxLibrary>();
            const QString file =
                libraryPath.isEmpty() ? D2xxLibrary::platformFileName() : libraryPath;
            if (library->isLoaded() || library->load(file)) {
                if (library->api().GetLibraryVersion || choice == Choice::D2xx)
                    chosen = &library->api();
            } else {
                qCDebug(lcFtd2xxRaw) << "ftd2xxRaw: cannot load" << file << library->errorString();
            }
        }
        if (!chosen && choice != Choice::D2xx && LibftdiDriver::available())
            chosen = &LibftdiDriver::api();
        if (!chosen) {
            lastStatus = FT_OTHER_ERROR;
            return false;
        }
        QMutexLocker locker(&handleLock);
        api = *chosen;
        apiReady = true;
    }
    // A library without the call is no driver; a failed version query is no fault and
    // leaves the version unknown, to be asked again next time.
    if (!api.GetLibraryVersion) {
        lastStatus = FT_OTHER_ERROR;
        return false;
    }
    DWORD v = 0;
    if (call(api.GetLibraryVersion, &v) == FT_OK)
        libraryVersion = v ? v : 1; // a driver reporting version 0 is still loaded
    return true;
}

bool ftd2xxRaw::enumerateDevices()
{
    if (!loadLibrary()) {
        deviceNodes.clear();
        return false;
    }
    DWORD count = 0;
    if (call(api.CreateDeviceInfoList, &count) != FT_OK)
        count = 0;
    // The count comes from the driver; a corrupt one must not size a huge array.
    if (count == 0 || count > 128) {
        deviceNodes.clear();
        return false;
    }
    deviceNodes.resize(int(count));
    std::memset(deviceNodes.data(), 0, sizeof(FT_DEVICE_LIST_INFO_NODE) * count);
    DWORD listed = count;
    if (call(api.GetDeviceInfoList, deviceNodes.data(), &listed) != FT_OK || listed == 0) {
        deviceNodes.clear();
        return false;
    }
    if (listed < count)
        deviceNodes.resize(int(listed));
    return true;
}

bool ftd2xxRaw::isController(int i, const QString &description) const
{
    if (i < 0 || i >= deviceNodes.size())
        return false;
    const FT_DEVICE_LIST_INFO_NODE &n = deviceNodes.at(i);
    return !(n.Flags & FT_FLAGS_OPENED) && n.Type == FT_DEVICE_X_SERIES && n.ID == ControllerId &&
           nodeDescription(i) == description;
}

QString ftd2xxRaw::nodeDescription(int i) const
{
    if (i < 0 || i >= deviceNodes.size())
        return QString();
    const char *text = deviceNodes.at(i).Description;
    return QString::fromLatin1(text, int(qstrnlen(text, sizeof deviceNodes.at(i).Description)));
}

int ftd2xxRaw::nodeSerial(int i) const
{
    if (i < 0 || i >= deviceNodes.size())
        return 0;
    return serialFromText(deviceNodes.at(i).SerialNumber,
                          int(sizeof deviceNodes.at(i).SerialNumber));
}

int ftd2xxRaw::serialFromText(const char *text, int size)
{
    const QByteArray digits(text, int(qstrnlen(text, uint(size))));
    bool ok = false;
    const int value = digits.trimmed().toInt(&ok, 10);
    return ok ? value : 0;
}

bool ftd2xxRaw::openDevice(int index)
{
    qCDebug(lcFtd2xxRaw).nospace() << "openDevice(" << index << ")";
    closeDevice();
    if (index < 0 || index >= deviceNodes.size() || !apiReady) {
        lastStatus = FT_DEVICE_NOT_FOUND;
        return false;
    }
    FT_HANDLE h = nullptr;
    if (call(api.Open, index, &h) != FT_OK)
        return false;
    {
        QMutexLocker locker(&handleLock);
        handle = h;
        openedSerial = nodeSerial(index);
        isOpen = true;
    }

    // A device this program configured before (latency 80 ms) keeps the route its pins
    // show; one fresh from the port (latency 16 ms) is taken as route 3.
    UCHAR m = RouteIntermediate;
    UCHAR latency = 0;
    if (call(api.GetLatencyTimer, handle, &latency) != FT_OK)
        return true;
    if (latency != 16 && call(api.GetBitMode, handle, &m) != FT_OK)
        return true;
    cbusState = UCHAR(0x30 | (m & 3));
    call(api.SetBitMode, handle, cbusState, UCHAR(FT_BITMODE_CBUS_BITBANG));
    return true;
}

bool ftd2xxRaw::configurePort(UCHAR eventChar, UCHAR latencyMs)
{
    if (!isOpen)
        return false;
    if (call(api.SetLatencyTimer, handle, latencyMs) != FT_OK ||
        call(api.SetBaudRate, handle, ULONG(9600)) != FT_OK ||
        call(api.SetDataCharacteristics, handle, UCHAR(FT_BITS_8), UCHAR(FT_STOP_BITS_2),
             UCHAR(FT_PARITY_NONE)) != FT_OK ||
        call(api.SetBreakOff, handle) != FT_OK || call(api.ClrRts, handle) != FT_OK ||
        call(api.SetFlowControl, handle, USHORT(FT_FLOW_NONE), UCHAR(0x11), UCHAR(0x13)) != FT_OK ||
        call(api.SetChars, handle, eventChar, UCHAR(1), UCHAR(0), UCHAR(0)) != FT_OK)
        return false;
    call(api.Purge, handle, ULONG(FT_PURGE_RX | FT_PURGE_TX));
    return call(api.SetTimeouts, handle, ULONG(0), ULONG(0)) == FT_OK;
}

bool ftd2xxRaw::configureForGps()
{
    return configurePort('\n', 80);
}

bool ftd2xxRaw::configureForLineCards()
{
    return configurePort(0x00, 80);
}

FT_STATUS ftd2xxRaw::walkCbusTo(int route)
{
    if (!isOpen || route < 0 || route > 3) {
        lastStatus = isOpen ? FT_INVALID_PARAMETER : FT_DEVICE_NOT_OPENED;
        return lastStatus;
    }
    const UCHAR target = UCHAR(0x30 | route);
    for (;;) {
        const UCHAR step = UCHAR(RouteSteps[4 * (cbusState & 3) + route]);
        if (call(api.SetBitMode, handle, step, UCHAR(FT_BITMODE_CBUS_BITBANG)) != FT_OK) {
            cbusState = step;
            return lastStatus;
        }
        // Let the pins settle before the next one moves.
        waitMicroseconds(10000);
        cbusState = step;
        if (step == target)
            return lastStatus;
    }
}

bool ftd2xxRaw::selectLineCardRoute()
{
    if (!isOpen)
        return false;
    return call(api.ClrRts, handle) == FT_OK &&
           call(api.Purge, handle, ULONG(FT_PURGE_RX | FT_PURGE_TX)) == FT_OK &&
           call(api.SetBreakOff, handle) == FT_OK && walkCbusTo(RouteLineCards) == FT_OK;
}

bool ftd2xxRaw::selectGpsRoute()
{
    if (!isOpen)
        return false;
    if ((cbusState & 3) == RouteGps)
        return walkCbusTo(RouteGps) == FT_OK;
    if ((cbusState & 3) == RouteLineCards && walkCbusTo(RouteIntermediate) != FT_OK)
        return false;
    return call(api.SetRts, handle) == FT_OK &&
           call(api.Purge, handle, ULONG(FT_PURGE_RX | FT_PURGE_TX)) == FT_OK &&
           call(api.SetBreakOff, handle) == FT_OK && walkCbusTo(RouteGps) == FT_OK &&
           call(api.ClrRts, handle) == FT_OK;
}

bool ftd2xxRaw::parkRoute()
{
    return walkCbusTo(RouteParked) == FT_OK;
}

bool ftd2xxRaw::wakePulse()
{
    if (!isOpen)
        return false;
    if (call(api.SetRts, handle) != FT_OK ||
        call(api.Purge, handle, ULONG(FT_PURGE_RX | FT_PURGE_TX)) != FT_OK ||
        call(api.SetBreakOff, handle) != FT_OK)
        return false;
    waitMicroseconds(2100);
    if (call(api.ClrRts, handle) != FT_OK)
        return false;
    waitMicroseconds(5000);
    return true;
}

bool ftd2xxRaw::writeFrame(const QByteArray &frame)
{
    const int n = frame.size();
    if (!isOpen || n == 0)
        return false;
    // The echo of all but the last two bytes is read back into rxBuffer, so a longer
    // frame would overrun it.
    if (n > MaxFrameSize) {
        lastStatus = FT_INVALID_PARAMETER;
        return false;
    }
    echoTail = 0;
    echoSplit = false;
    echoTimer.invalidate();
    if (n >= 2)
        echoTail = quint16(quint8(frame.at(n - 2)) | (quint8(frame.at(n - 1)) << 8));
    // 11 bits per byte at 9600 baud, up to the next whole millisecond, plus 2 ms.
    const int transmitMs = (n * 11000 + 9599) / 9600 + 2;

    // Start condition: transmit enable with a break, then release.
    if (call(api.SetRts, handle) != FT_OK || call(api.SetBreakOn, handle) != FT_OK ||
        call(api.Purge, handle, ULONG(FT_PURGE_RX | FT_PURGE_TX)) != FT_OK)
        return false;
    waitMicroseconds(2100);
    if (call(api.ClrRts, handle) != FT_OK || call(api.SetRts, handle) != FT_OK ||
        call(api.SetBreakOff, handle) != FT_OK)
        return false;

    DWORD written = 0;
    if (call(api.Write, handle, static_cast<LPVOID>(const_cast<char *>(frame.constData())),
             DWORD(n), &written) != FT_OK)
        return false;
    waitMicroseconds(transmitMs * 1000);
    if (call(api.ClrRts, handle) != FT_OK)
        return false;

    // The bus echoes every byte; read back what has surely arrived and drop it. The
    // last two are left to read(), which strips them when they turn up in time.
    if (call(api.SetTimeouts, handle, ULONG(10), ULONG(0)) != FT_OK)
        return false;
    const DWORD echoLength = DWORD(qMax(0, n - 2));
    DWORD got = 0;
    if (echoLength > 0 &&
        call(api.Read, handle, static_cast<LPVOID>(rxBuffer), echoLength, &got) != FT_OK) {
        echoTail = 0;
        return false;
    }
    echoTimer.start();
    if (call(api.SetTimeouts, handle, ULONG(0), ULONG(0)) != FT_OK)
        return false;
    if (got < echoLength || n < 2) {
        echoTail = 0;
        echoTimer.invalidate();
    }
    return true;
}

bool ftd2xxRaw::read(QByteArray &out)
{
    if (!isOpen) {
        lastStatus = FT_DEVICE_NOT_OPENED;
        return false;
    }
    for (;;) {
        DWORD waiting = 0;
        if (call(api.GetQueueStatus, handle, &waiting) != FT_OK || waiting == 0)
            break;
        const DWORD want = qMin<DWORD>(waiting, RxBufferSize);
        DWORD got = 0;
        if (call(api.Read, handle, static_cast<LPVOID>(rxBuffer), want, &got) != FT_OK)
            break;
        // Never trust the driver's count beyond what was asked for.
        got = qMin(got, want);
        if (got == 0)
            break;

        int skip = 0;
        if (echoTail != 0) {
            if (!echoTimer.isValid() || echoTimer.hasExpired(100) ||
                rxBuffer[0] != (echoTail & 0xff)) {
                echoTail = 0;
                echoSplit = false;
                echoTimer.invalidate();
            } else {
                skip = 1;
                echoTail = quint16(echoTail >> 8);
                if (echoSplit) {
                    // That was the tail's second byte: the byte after it is data, even
                    // a 0x00 like the empty high half.
                    echoTail = 0;
                    echoSplit = false;
                    echoTimer.invalidate();
                } else if (got > 1) {
                    if (rxBuffer[1] == echoTail)
                        skip = 2;
                    echoTail = 0;
                    echoTimer.invalidate();
                } else {
                    echoSplit = true;
                }
            }
        }
        out.append(reinterpret_cast<const char *>(rxBuffer) + skip, int(got) - skip);
    }
    qCDebug(lcFtd2xxRaw) << "ftd2xxRaw::read() Rx:" << out.toHex().constData();
    return lastStatus == FT_OK;
}

int ftd2xxRaw::rxQueueCount()
{
    if (!isOpen)
        return 0;
    DWORD waiting = 0;
    if (call(api.GetQueueStatus, handle, &waiting) != FT_OK)
        return -1;
    return int(qMin<DWORD>(waiting, 0x7fffffff));
}

FT_STATUS ftd2xxRaw::purgeReceive()
{
    if (!isOpen)
        return lastStatus = FT_DEVICE_NOT_OPENED;
    return call(api.Purge, handle, ULONG(FT_PURGE_RX));
}

bool ftd2xxRaw::armRxEvent(void *event)
{
    if (!isOpen) {
        lastStatus = FT_DEVICE_NOT_OPENED;
        return false;
    }
    return call(api.SetEventNotification, handle, event ? DWORD(FT_EVENT_RXCHAR) : DWORD(0),
                event) == FT_OK;
}

FT_HANDLE ftd2xxRaw::detachHandle()
{
    QMutexLocker locker(&handleLock);
    if (!isOpen)
        return nullptr;
    FT_HANDLE h = handle;
    cbusState = 0;
    handle = nullptr;
    isOpen = false;
    return h;
}

void ftd2xxRaw::closeDevice()
{
    QMutexLocker locker(&handleLock);
    closeLocked();
}

void ftd2xxRaw::closeLocked()
{
    if (!isOpen)
        return;
    call(api.Close, handle);
    cbusState = 0;
    handle = nullptr;
    isOpen = false;
}

int ftd2xxRaw::probeOpenDevice()
{
    QMutexLocker locker(&handleLock);
    if (!isOpen || !api.GetModemStatus)
        return -1;
    // Not recorded in lastStatus: that belongs to the worker thread.
    ULONG value = 0;
    if (api.GetModemStatus(handle, &value) != FT_OK)
        return -1;
    probeValue = value;
    return openedSerial;
}

FT_STATUS ftd2xxRaw::handleQueueStatus(FT_HANDLE h, DWORD *count)
{
    return api.GetQueueStatus ? api.GetQueueStatus(h, count) : FT_OTHER_ERROR;
}

FT_STATUS ftd2xxRaw::handleRead(FT_HANDLE h, void *buffer, DWORD toRead, DWORD *got)
{
    return api.Read ? api.Read(h, buffer, toRead, got) : FT_OTHER_ERROR;
}

FT_STATUS ftd2xxRaw::handleSetEventNotification(FT_HANDLE h, DWORD mask, void *event)
{
    return api.SetEventNotification ? api.SetEventNotification(h, mask, event) : FT_OTHER_ERROR;
}

FT_STATUS ftd2xxRaw::handleClose(FT_HANDLE h)
{
    return api.Close ? api.Close(h) : FT_OTHER_ERROR;
}
