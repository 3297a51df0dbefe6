#pragma once

#include "d2xx.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QMutex>
#include <QString>
#include <QVector>

#include <atomic>
#include <memory>

class D2xxLibrary;

// Thin layer over the D2XX driver for one VC620 controller: enumeration and
// recognition, open/close, the CBUS route switch between line card bus and GPS
// receiver, UART set-up, framed writes with echo handling, reads and the receive
// event. Everything but probeOpenDevice() runs in the comms worker's thread.
class ftd2xxRaw
{
public:
    // Routes: the levels of CBUS1 and CBUS0.
    enum Route
    {
        RouteLineCards = 0,
        RouteGps = 1,
        RouteParked = 2,
        RouteIntermediate = 3
    };

    static constexpr int RxBufferSize = 512;
    // The echo of all but the last two bytes is read back into rxBuffer.
    static constexpr int MaxFrameSize = RxBufferSize + 2;
    static constexpr ULONG ControllerId = 0x04036015;

    // api: the driver's calls, used as they are; null loads the driver library on
    // first use (the process default set below, else the platform's driver).
    explicit ftd2xxRaw(const D2xxApi *api = nullptr);
    ~ftd2xxRaw();
    ftd2xxRaw(const ftd2xxRaw &) = delete;
    ftd2xxRaw &operator=(const ftd2xxRaw &) = delete;

    // Process-wide choice for layers constructed without a table: a table to use as
    // it is, or a driver library file to load instead of the platform's. Set before
    // the first controller is created.
    static void setDefaultApi(const D2xxApi *api);
    static void setDefaultLibraryPath(const QString &path);
    // The driver library a layer made now would load, when it cannot be loaded (or
    // lacks the version call that makes it a driver); empty when the driver is there.
    // Lets the program say at start what is missing instead of failing every search.
    static QString missingDriver();
    // Where a technician gets the vendor's driver on this platform (D2xxLibrary), and
    // whether this build has the open driver to offer instead (not on Windows).
    static QString driverSourceShort();
    static QString driverSource();
    static bool hasOpenDriver();
    // Which driver a layer made without a table uses: "d2xx" (the vendor's library
    // only), "libftdi" (the open library only), anything else both, the vendor's first.
    // The environment variable VK620_DRIVER, when it names one, overrides this choice.
    static void setDriverChoice(const QString &choice);
    // The driver a layer made now would use: "D2XX", "libftdi1", or empty when none
    // works (a table set with setDefaultApi counts as the vendor's).
    static QString driverInUse();
    // Loads this file instead of the default on first use.
    void setLibraryPath(const QString &path);

    bool loadLibrary();
    bool enumerateDevices();
    bool openDevice(int index);
    bool configurePort(UCHAR eventChar, UCHAR latencyMs);
    bool configureForGps();
    bool configureForLineCards();
    FT_STATUS walkCbusTo(int route);
    bool selectLineCardRoute();
    bool selectGpsRoute();
    bool parkRoute();
    bool wakePulse();
    bool writeFrame(const QByteArray &frame);
    bool read(QByteArray &out);
    int rxQueueCount();
    FT_STATUS purgeReceive();
    bool armRxEvent(void *event);
    FT_HANDLE detachHandle();
    void closeDevice();
    // Called from the GUI thread: serial of the open controller when a status query
    // on its handle succeeds, else -1.
    int probeOpenDevice();

    // Calls on a handle this layer no longer owns (the comms worker's trap).
    FT_STATUS handleQueueStatus(FT_HANDLE h, DWORD *count);
    FT_STATUS handleRead(FT_HANDLE h, void *buffer, DWORD toRead, DWORD *got);
    FT_STATUS handleSetEventNotification(FT_HANDLE h, DWORD mask, void *event);
    FT_STATUS handleClose(FT_HANDLE h);

    int deviceCount() const { return deviceNodes.size(); }
    // Node i is a VC620 controller nobody holds: free, FT-X type, our USB ID and the
    // given description.
    bool isController(int i, const QString &description) const;
    QString nodeDescription(int i) const;
    int nodeSerial(int i) const;
    // Serial number text (up to 16 bytes, not necessarily terminated) as an integer;
    // 0 when it is not a decimal number.
    static int serialFromText(const char *text, int size);

    bool isDeviceOpen() const { return isOpen.load(); }
    int openedSerialNumber() const { return openedSerial.load(); }
    int currentRoute() const { return cbusState & 3; }
    UCHAR cbusMask() const { return cbusState; }
    FT_STATUS status() const { return lastStatus; }
    DWORD version() const { return libraryVersion; }
    ULONG lastProbeValue() const { return probeValue; }

private:
    template <typename Fn, typename... Args> FT_STATUS call(Fn fn, Args... args);
    void closeLocked();
    static void waitMicroseconds(int us);
    // The vendor's library file a layer would load: the default path, or the platform's.
    static QString vendorFile();

    QVector<FT_DEVICE_LIST_INFO_NODE> deviceNodes;
    UCHAR cbusState = 0;
    std::atomic<bool> isOpen{false};
    FT_HANDLE handle = nullptr;
    FT_STATUS lastStatus = FT_OK;
    unsigned char rxBuffer[RxBufferSize];
    std::atomic<int> openedSerial{0};
    quint16 echoTail = 0;
    // Only the tail's second byte is still to come (the first came alone in a read).
    bool echoSplit = false;
    QElapsedTimer echoTimer;
    DWORD libraryVersion = 0;
    ULONG probeValue = 0;

    // Keeps the probe from the GUI thread off a handle that is being closed.
    QMutex handleLock;
    D2xxApi api;
    bool apiReady = false;
    QString libraryPath;
    std::unique_ptr<D2xxLibrary> library;
};
