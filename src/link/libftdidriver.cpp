#include "libftdidriver.h"

#include <ftdi.h>
#include <libusb.h>

#include <QByteArray>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace {

constexpr int kVendor = 0x0403;
constexpr int kProduct = 0x6015;
constexpr size_t kQueueLimit = 65536; // as the D2XX driver's receive queue
constexpr int kReadChunk = 4096;
// The chip answers every latency period, so a read returns well within this; it only
// bounds how long a close waits for the reader on a chip that stopped answering.
constexpr unsigned kReadTimeoutMs = 500;
constexpr int kDefaultWriteTimeoutMs = 5000;
// The chip answers every latency period even with nothing to send. When the reader has
// not had an answer for that long and this much more, it is held up (a loaded machine),
// not the chip silent: a look at an empty queue then waits up to kCatchUpMs for it, so
// that the queue is as current as the vendor driver's, which the kernel fills.
constexpr int kReaderLateMs = 30;
constexpr int kCatchUpMs = 100;
using Clock = std::chrono::steady_clock;

struct Device
{
    ftdi_context *ftdi = nullptr;
    QByteArray serial;
    std::thread reader;

    std::mutex lock; // everything below
    std::condition_variable changed;
    std::deque<uint8_t> queue;
    bool failed = false;
    bool stopping = false;
    EVENT_HANDLE *event = nullptr;
    DWORD eventMask = 0;
    ULONG readTimeoutMs = 0;
    // The reader's answers from the chip: how many, the last one's time, and the chip's
    // latency period they come in.
    uint64_t answers = 0;
    Clock::time_point lastAnswer = Clock::now();
    int latencyMs = 16;

    // One control request at a time on the library's context; the line settings the
    // break request repeats.
    std::mutex control;
    ftdi_bits_type bits = BITS_8;
    ftdi_stopbits_type stop = STOP_BIT_1;
    ftdi_parity_type parity = NONE;
    bool breakOn = false;
};

struct Listed
{
    libusb_device *dev = nullptr;
    FT_DEVICE_LIST_INFO_NODE node{};
};

std::mutex deviceListLock; // devices and the list
std::set<Device *> devices;
std::vector<Listed> listed;
ftdi_context *listContext = nullptr;

void clearList(); // deviceListLock held

// The last list stays for Open until the next one, and until the program ends.
struct ListKeeper
{
    ~ListKeeper()
    {
        std::lock_guard<std::mutex> guard(deviceListLock);
        clearList();
        if (listContext)
            ftdi_free(listContext);
        listContext = nullptr;
    }
} listKeeper;

Device *lookUp(FT_HANDLE handle)
{
    std::lock_guard<std::mutex> guard(deviceListLock);
    const auto it = devices.find(static_cast<Device *>(handle));
    return it == devices.end() ? nullptr : *it;
}

void signalEvent(Device &d) // d.lock held
{
    if (!d.event || !(d.eventMask & FT_EVENT_RXCHAR))
        return;
    pthread_mutex_lock(&d.event->eMutex);
    d.event->iVar = 1;
    pthread_cond_broadcast(&d.event->eCondVar);
    pthread_mutex_unlock(&d.event->eMutex);
}

// Moves the chip's bulk stream into the queue: each packet of max_packet_size bytes
// starts with the two modem status bytes, which are not data.
void readerLoop(Device *d)
{
    std::vector<unsigned char> buffer(kReadChunk);
    const int packet = int(d->ftdi->max_packet_size ? d->ftdi->max_packet_size : 64);
    for (;;) {
        {
            std::unique_lock<std::mutex> guard(d->lock);
            d->changed.wait(guard, [d] { return d->stopping || d->queue.size() < kQueueLimit; });
            if (d->stopping)
                return;
        }
        int got = 0;
        const int r = libusb_bulk_transfer(d->ftdi->usb_dev, uint8_t(d->ftdi->out_ep),
                                           buffer.data(), kReadChunk, &got, kReadTimeoutMs);
        if (r == LIBUSB_ERROR_TIMEOUT || r == LIBUSB_ERROR_INTERRUPTED)
            continue;
        std::lock_guard<std::mutex> guard(d->lock);
        ++d->answers;
        d->lastAnswer = Clock::now();
        if (r != LIBUSB_SUCCESS) {
            // Pulled out (or broken): every call on the handle fails from now on.
            d->failed = true;
            d->changed.notify_all();
            return;
        }
        size_t before = d->queue.size();
        for (int p = 0; p < got; p += packet) {
            const int end = std::min(got, p + packet);
            for (int i = p + 2; i < end; ++i)
                d->queue.push_back(buffer[size_t(i)]);
        }
        d->changed.notify_all();
        if (d->queue.size() > before)
            signalEvent(*d);
    }
}

void stopReader(Device *d)
{
    {
        std::lock_guard<std::mutex> guard(d->lock);
        d->stopping = true;
        d->changed.notify_all();
    }
    if (d->reader.joinable())
        d->reader.join();
}

FT_STATUS failedStatus(Device *d)
{
    std::lock_guard<std::mutex> guard(d->lock);
    return d->failed ? FT_IO_ERROR : FT_OK;
}

// A library result as the D2XX status the link layer reads: any failure of the USB
// transfer is a failed device I/O, as a pulled cable gives with D2XX.
FT_STATUS statusOf(int result)
{
    return result < 0 ? FT_IO_ERROR : FT_OK;
}

template <typename F> FT_STATUS withControl(FT_HANDLE handle, F &&f)
{
    Device *d = lookUp(handle);
    if (!d)
        return FT_INVALID_HANDLE;
    if (failedStatus(d) != FT_OK)
        return FT_IO_ERROR;
    std::lock_guard<std::mutex> guard(d->control);
    return f(*d);
}

void clearList() // deviceListLock held
{
    for (Listed &l : listed)
        libusb_unref_device(l.dev);
    listed.clear();
}

// Whether another program holds the device: its interface cannot be claimed although
// no kernel driver has it (the kernel's serial driver is detached on open instead).
bool heldElsewhere(libusb_device *dev)
{
    libusb_device_handle *h = nullptr;
    if (libusb_open(dev, &h) != LIBUSB_SUCCESS)
        return false;
    bool held = false;
    if (libusb_kernel_driver_active(h, 0) != 1) {
        const int r = libusb_claim_interface(h, 0);
        if (r == LIBUSB_ERROR_BUSY)
            held = true;
        else if (r == LIBUSB_SUCCESS)
            libusb_release_interface(h, 0);
    }
    libusb_close(h);
    return held;
}

FT_STATUS VK620_D2XX_CALL getLibraryVersion(LPDWORD version)
{
    if (!version)
        return FT_INVALID_PARAMETER;
    const ftdi_version_info v = ftdi_get_library_version();
    *version = DWORD(v.major) << 16 | DWORD(v.minor) << 8 | DWORD(v.micro);
    return FT_OK;
}

FT_STATUS VK620_D2XX_CALL createDeviceInfoList(LPDWORD count)
{
    std::lock_guard<std::mutex> guard(deviceListLock);
    clearList();
    if (count)
        *count = 0;
    if (!listContext && !(listContext = ftdi_new()))
        return FT_INSUFFICIENT_RESOURCES;
    ftdi_device_list *found = nullptr;
    if (ftdi_usb_find_all(listContext, &found, kVendor, kProduct) < 0)
        return FT_OTHER_ERROR;
    std::set<QByteArray> openHere;
    for (Device *d : devices)
        openHere.insert(d->serial);
    for (ftdi_device_list *f = found; f; f = f->next) {
        Listed l;
        l.dev = libusb_ref_device(f->dev);
        FT_DEVICE_LIST_INFO_NODE &n = l.node;
        libusb_device_descriptor desc{};
        libusb_get_device_descriptor(f->dev, &desc);
        n.ID = ULONG(desc.idVendor) << 16 | desc.idProduct;
        n.Type = desc.bcdDevice == 0x1000 ? FT_DEVICE_X_SERIES : FT_DEVICE_UNKNOWN;
        n.LocId = DWORD(libusb_get_bus_number(f->dev)) << 8 | libusb_get_device_address(f->dev);
        // A device whose strings cannot be read (no access) is listed without them.
        ftdi_usb_get_strings(listContext, f->dev, nullptr, 0, n.Description, sizeof n.Description,
                             n.SerialNumber, sizeof n.SerialNumber);
        n.Description[sizeof n.Description - 1] = 0;
        n.SerialNumber[sizeof n.SerialNumber - 1] = 0;
        const QByteArray serial(n.SerialNumber);
        if (openHere.count(serial) || heldElsewhere(f->dev))
            n.Flags |= FT_FLAGS_OPENED;
        listed.push_back(l);
    }
    ftdi_list_free(&found);
    if (count)
        *count = DWORD(listed.size());
    return FT_OK;
}

FT_STATUS VK620_D2XX_CALL getDeviceInfoList(FT_DEVICE_LIST_INFO_NODE *dest, LPDWORD count)
{
    if (!dest || !count)
        return FT_INVALID_PARAMETER;
    std::lock_guard<std::mutex> guard(deviceListLock);
    // The caller sized its array from the list it created last.
    for (size_t i = 0; i < listed.size(); ++i)
        dest[i] = listed[i].node;
    *count = DWORD(listed.size());
    return FT_OK;
}

FT_STATUS VK620_D2XX_CALL openDevice(int index, FT_HANDLE *handle)
{
    if (!handle)
        return FT_INVALID_PARAMETER;
    *handle = nullptr;
    libusb_device *dev = nullptr;
    QByteArray serial;
    {
        std::lock_guard<std::mutex> guard(deviceListLock);
        if (index < 0 || size_t(index) >= listed.size())
            return FT_DEVICE_NOT_FOUND;
        serial = QByteArray(listed[size_t(index)].node.SerialNumber);
        for (Device *d : devices) {
            if (d->serial == serial)
                return FT_DEVICE_NOT_OPENED;
        }
        dev = libusb_ref_device(listed[size_t(index)].dev);
    }
    auto *d = new Device;
    d->serial = serial;
    d->ftdi = ftdi_new();
    int r = d->ftdi ? ftdi_usb_open_dev(d->ftdi, dev) : -100;
    libusb_unref_device(dev);
    if (r < 0) {
        if (d->ftdi)
            ftdi_free(d->ftdi);
        delete d;
        // -4: the device is gone; -5: another program claimed it; -8: no access.
        return r == -4 ? FT_DEVICE_NOT_FOUND : FT_DEVICE_NOT_OPENED;
    }
    d->ftdi->usb_write_timeout = kDefaultWriteTimeoutMs;
    d->reader = std::thread(readerLoop, d);
    {
        std::lock_guard<std::mutex> guard(deviceListLock);
        devices.insert(d);
    }
    *handle = d;
    return FT_OK;
}

FT_STATUS VK620_D2XX_CALL closeDevice(FT_HANDLE handle)
{
    Device *d = nullptr;
    {
        std::lock_guard<std::mutex> guard(deviceListLock);
        const auto it = devices.find(static_cast<Device *>(handle));
        if (it == devices.end())
            return FT_INVALID_HANDLE;
        d = *it;
        devices.erase(it);
    }
    stopReader(d);
    {
        std::lock_guard<std::mutex> guard(d->control);
        ftdi_usb_close(d->ftdi);
        ftdi_free(d->ftdi);
    }
    delete d;
    return FT_OK;
}

FT_STATUS VK620_D2XX_CALL setLatencyTimer(FT_HANDLE handle, UCHAR ms)
{
    return withControl(handle, [ms](Device &d) -> FT_STATUS {
        const int r = ftdi_set_latency_timer(d.ftdi, ms);
        if (r == 0) {
            std::lock_guard<std::mutex> guard(d.lock);
            d.latencyMs = ms;
        }
        return r == -1 ? FT_INVALID_PARAMETER : statusOf(r);
    });
}

FT_STATUS VK620_D2XX_CALL getLatencyTimer(FT_HANDLE handle, UCHAR *ms)
{
    if (!ms)
        return FT_INVALID_PARAMETER;
    return withControl(handle, [ms](Device &d) -> FT_STATUS {
        return statusOf(ftdi_get_latency_timer(d.ftdi, ms));
    });
}

FT_STATUS VK620_D2XX_CALL setBaudRate(FT_HANDLE handle, ULONG baud)
{
    return withControl(handle, [baud](Device &d) -> FT_STATUS {
        if (baud == 0 || baud > 3000000)
            return FT_INVALID_BAUD_RATE;
        // The library takes any bit mode but reset for a bit-bang clock and sets four
        // times the rate; CBUS bit-bang leaves the UART as it is, so ask for the UART's.
        const unsigned char bitbang = d.ftdi->bitbang_enabled;
        d.ftdi->bitbang_enabled = 0;
        const int r = ftdi_set_baudrate(d.ftdi, int(baud));
        d.ftdi->bitbang_enabled = bitbang;
        return r == -1 ? FT_INVALID_BAUD_RATE : statusOf(r);
    });
}

FT_STATUS lineProperties(Device &d)
{
    return statusOf(ftdi_set_line_property2(d.ftdi, d.bits, d.stop, d.parity,
                                            d.breakOn ? BREAK_ON : BREAK_OFF));
}

FT_STATUS VK620_D2XX_CALL setDataCharacteristics(FT_HANDLE handle, UCHAR wordLength, UCHAR stopBits,
                                                 UCHAR parity)
{
    if ((wordLength != FT_BITS_7 && wordLength != FT_BITS_8) ||
        (stopBits != FT_STOP_BITS_1 && stopBits != FT_STOP_BITS_2) || parity > FT_PARITY_SPACE)
        return FT_INVALID_PARAMETER;
    return withControl(handle, [&](Device &d) -> FT_STATUS {
        d.bits = wordLength == FT_BITS_7 ? BITS_7 : BITS_8;
        d.stop = stopBits == FT_STOP_BITS_2 ? STOP_BIT_2 : STOP_BIT_1;
        d.parity = ftdi_parity_type(parity); // the same numbers
        return lineProperties(d);
    });
}

FT_STATUS setBreak(FT_HANDLE handle, bool on)
{
    return withControl(handle, [on](Device &d) -> FT_STATUS {
        d.breakOn = on;
        return lineProperties(d);
    });
}

FT_STATUS VK620_D2XX_CALL setBreakOn(FT_HANDLE handle)
{
    return setBreak(handle, true);
}

FT_STATUS VK620_D2XX_CALL setBreakOff(FT_HANDLE handle)
{
    return setBreak(handle, false);
}

FT_STATUS VK620_D2XX_CALL setFlowControl(FT_HANDLE handle, USHORT flow, UCHAR xon, UCHAR xoff)
{
    if (flow != FT_FLOW_NONE && flow != FT_FLOW_RTS_CTS && flow != FT_FLOW_DTR_DSR &&
        flow != FT_FLOW_XON_XOFF)
        return FT_INVALID_PARAMETER;
    return withControl(handle, [&](Device &d) -> FT_STATUS {
        if (flow == FT_FLOW_XON_XOFF)
            return statusOf(ftdi_setflowctrl_xonxoff(d.ftdi, xon, xoff));
        return statusOf(ftdi_setflowctrl(d.ftdi, flow)); // the chip's own values
    });
}

FT_STATUS VK620_D2XX_CALL setChars(FT_HANDLE handle, UCHAR eventChar, UCHAR eventEnable,
                                   UCHAR errorChar, UCHAR errorEnable)
{
    return withControl(handle, [&](Device &d) -> FT_STATUS {
        const FT_STATUS s = statusOf(ftdi_set_event_char(d.ftdi, eventChar, eventEnable ? 1 : 0));
        if (s != FT_OK)
            return s;
        return statusOf(ftdi_set_error_char(d.ftdi, errorChar, errorEnable ? 1 : 0));
    });
}

FT_STATUS VK620_D2XX_CALL purge(FT_HANDLE handle, ULONG mask)
{
    return withControl(handle, [mask](Device &d) -> FT_STATUS {
        if (mask & FT_PURGE_RX) {
            const FT_STATUS s = statusOf(ftdi_tciflush(d.ftdi));
            if (s != FT_OK)
                return s;
            std::lock_guard<std::mutex> guard(d.lock);
            d.queue.clear();
            d.changed.notify_all();
        }
        if (mask & FT_PURGE_TX)
            return statusOf(ftdi_tcoflush(d.ftdi));
        return FT_OK;
    });
}

FT_STATUS VK620_D2XX_CALL setTimeouts(FT_HANDLE handle, ULONG readMs, ULONG writeMs)
{
    return withControl(handle, [&](Device &d) -> FT_STATUS {
        {
            std::lock_guard<std::mutex> guard(d.lock);
            d.readTimeoutMs = readMs;
        }
        d.ftdi->usb_write_timeout =
            writeMs ? int(std::min<ULONG>(writeMs, 0x7FFFFFFF)) : kDefaultWriteTimeoutMs;
        return FT_OK;
    });
}

FT_STATUS VK620_D2XX_CALL getQueueStatus(FT_HANDLE handle, DWORD *rxBytes)
{
    if (!rxBytes)
        return FT_INVALID_PARAMETER;
    Device *d = lookUp(handle);
    if (!d)
        return FT_INVALID_HANDLE;
    std::unique_lock<std::mutex> guard(d->lock);
    if (d->queue.empty() && !d->failed && !d->stopping &&
        Clock::now() - d->lastAnswer > std::chrono::milliseconds(d->latencyMs + kReaderLateMs)) {
        const uint64_t seen = d->answers;
        d->changed.wait_for(guard, std::chrono::milliseconds(kCatchUpMs),
                            [d, seen] { return d->failed || d->stopping || d->answers != seen; });
    }
    if (d->failed)
        return FT_IO_ERROR;
    *rxBytes = DWORD(d->queue.size());
    return FT_OK;
}

FT_STATUS VK620_D2XX_CALL readBytes(FT_HANDLE handle, LPVOID buffer, DWORD toRead, LPDWORD returned)
{
    if (returned)
        *returned = 0;
    if (!buffer && toRead > 0)
        return FT_INVALID_PARAMETER;
    Device *d = lookUp(handle);
    if (!d)
        return FT_INVALID_HANDLE;
    std::unique_lock<std::mutex> guard(d->lock);
    // The read time-out bounds the wait for every byte asked for; 0 waits for them all.
    const auto ready = [&] { return d->failed || d->queue.size() >= toRead; };
    if (d->readTimeoutMs)
        d->changed.wait_for(guard, std::chrono::milliseconds(d->readTimeoutMs), ready);
    else
        d->changed.wait(guard, ready);
    if (d->failed)
        return FT_IO_ERROR;
    const size_t n = std::min<size_t>(toRead, d->queue.size());
    auto *out = static_cast<uint8_t *>(buffer);
    std::copy_n(d->queue.begin(), n, out);
    d->queue.erase(d->queue.begin(), d->queue.begin() + std::ptrdiff_t(n));
    d->changed.notify_all(); // room for the reader
    if (returned)
        *returned = DWORD(n);
    return FT_OK;
}

FT_STATUS VK620_D2XX_CALL writeBytes(FT_HANDLE handle, LPVOID buffer, DWORD toWrite,
                                     LPDWORD written)
{
    if (written)
        *written = 0;
    if (!buffer && toWrite > 0)
        return FT_INVALID_PARAMETER;
    Device *d = lookUp(handle);
    if (!d)
        return FT_INVALID_HANDLE;
    if (failedStatus(d) != FT_OK)
        return FT_IO_ERROR;
    if (toWrite == 0)
        return FT_OK;
    // Bulk OUT goes beside the reader's bulk IN; no control request is needed.
    const int r =
        ftdi_write_data(d->ftdi, static_cast<const unsigned char *>(buffer), int(toWrite));
    if (r < 0)
        return FT_IO_ERROR;
    if (written)
        *written = DWORD(r);
    return FT_OK;
}

FT_STATUS VK620_D2XX_CALL setEventNotification(FT_HANDLE handle, DWORD mask, LPVOID param)
{
    Device *d = lookUp(handle);
    if (!d)
        return FT_INVALID_HANDLE;
    std::lock_guard<std::mutex> guard(d->lock);
    // Under the lock the reader signals with: a replaced event is never signalled again.
    d->event = static_cast<EVENT_HANDLE *>(param);
    d->eventMask = param ? mask : 0;
    return d->failed ? FT_IO_ERROR : FT_OK;
}

FT_STATUS VK620_D2XX_CALL setBitMode(FT_HANDLE handle, UCHAR mask, UCHAR mode)
{
    return withControl(handle, [&](Device &d) -> FT_STATUS {
        return statusOf(ftdi_set_bitmode(d.ftdi, mask, mode));
    });
}

FT_STATUS VK620_D2XX_CALL getBitMode(FT_HANDLE handle, UCHAR *mode)
{
    if (!mode)
        return FT_INVALID_PARAMETER;
    return withControl(
        handle, [mode](Device &d) -> FT_STATUS { return statusOf(ftdi_read_pins(d.ftdi, mode)); });
}

FT_STATUS VK620_D2XX_CALL setRts(FT_HANDLE handle)
{
    return withControl(handle,
                       [](Device &d) -> FT_STATUS { return statusOf(ftdi_setrts(d.ftdi, 1)); });
}

FT_STATUS VK620_D2XX_CALL clrRts(FT_HANDLE handle)
{
    return withControl(handle,
                       [](Device &d) -> FT_STATUS { return statusOf(ftdi_setrts(d.ftdi, 0)); });
}

FT_STATUS VK620_D2XX_CALL getModemStatus(FT_HANDLE handle, ULONG *status)
{
    if (!status)
        return FT_INVALID_PARAMETER;
    return withControl(handle, [status](Device &d) -> FT_STATUS {
        unsigned short s = 0;
        const int r = ftdi_poll_modem_status(d.ftdi, &s);
        // The modem lines in the low byte (without the chip's fixed bits), the line
        // status above, as D2XX reports them.
        *status = ULONG(s & 0xF0) | ULONG(s & 0xFF00);
        return statusOf(r);
    });
}

D2xxApi makeApi()
{
    D2xxApi a;
    a.GetLibraryVersion = getLibraryVersion;
    a.CreateDeviceInfoList = createDeviceInfoList;
    a.GetDeviceInfoList = getDeviceInfoList;
    a.Open = openDevice;
    a.Close = closeDevice;
    a.SetLatencyTimer = setLatencyTimer;
    a.GetLatencyTimer = getLatencyTimer;
    a.SetBaudRate = setBaudRate;
    a.SetDataCharacteristics = setDataCharacteristics;
    a.SetFlowControl = setFlowControl;
    a.SetChars = setChars;
    a.Purge = purge;
    a.SetTimeouts = setTimeouts;
    a.GetQueueStatus = getQueueStatus;
    a.Read = readBytes;
    a.Write = writeBytes;
    a.SetEventNotification = setEventNotification;
    a.SetBitMode = setBitMode;
    a.GetBitMode = getBitMode;
    a.SetRts = setRts;
    a.ClrRts = clrRts;
    a.SetBreakOn = setBreakOn;
    a.SetBreakOff = setBreakOff;
    a.GetModemStatus = getModemStatus;
    return a;
}

} // namespace

namespace LibftdiDriver {

bool available()
{
    return true;
}

const D2xxApi &api()
{
    static const D2xxApi table = makeApi();
    return table;
}

QString versionText()
{
    return QStringLiteral("libftdi1 %1")
        .arg(QString::fromLatin1(ftdi_get_library_version().version_str));
}

} // namespace LibftdiDriver
