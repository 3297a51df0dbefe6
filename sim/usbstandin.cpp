// The virtual controllers as USB devices: the libusb-1.0 calls an FTDI library makes,
// answered by the world's controllers. Each controller is an FT-X chip (0403:6015,
// bcdDevice 0x1000) with one interface and two 64-byte bulk endpoints; the chip's
// vendor requests act on the controller's chip state through the world's D2XX calls,
// and the bulk IN stream is cut into packets the way the chip sends them.
//
// Only the calls in this file exist. A caller that needs another one finds no symbol
// (the shared library) or gets LIBUSB_ERROR_NOT_SUPPORTED with a message on stderr (a
// transfer type or direction the chip does not have).

#include "usbstandin.h"
#include "vc620world.h"

#include <libusb.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <new>
#include <pthread.h>
#include <thread>
#include <vector>

// Answers an FTDI library's libusb calls inside the process by turning them into D2XX-style calls
// on the shared World. A listed device remembers its serial and plugging, libusb_open makes a
// handle on it, and libusb_claim_interface opens the controller in the world, which control and
// bulk transfers need first. Control requests go through vendorOut and vendorIn. Bulk transfers go
// through bulk(), on the caller's thread for the synchronous call and from the event handling
// calls for submitted transfers. Those wait in queues under pendingLock, and no thread here moves
// them: the program has to keep handling events.
#define VC620SIM_USB_EXPORT extern "C" __attribute__((visibility("default")))

using vc620sim::World;

// Carries no state that matters: the world and the transfer queues are shared by the whole
// process, so an event call on one context also completes transfers submitted under another.
struct libusb_context
{
    int unused = 0;
};

// A snapshot taken while listing. It does not follow the controller afterwards, so present()
// compares it with the world before it is relied on.
struct libusb_device
{
    // Starts at 1 for the reference the device list hands out; every open handle adds its own.
    std::atomic<int> refs{1};
    QByteArray serial;
    QByteArray description;
    int64_t generation = -1; // the plugging this device stands for
    uint8_t address = 0;
    uint16_t vendor = 0;
    uint16_t product = 0;
};

// Holds a reference on its device from open to close. The world keeps a pointer to the event
// member while the interface is claimed, so the handle must stay at its address until then.
struct libusb_device_handle
{
    libusb_device *dev = nullptr;
    FT_HANDLE ft = nullptr; // while the interface is claimed
    EVENT_HANDLE event{};   // the world signals it when received bytes are ready
    // The chip takes the event and the error character in separate requests, but the world's
    // setChars sets both pairs at once. The last accepted values are kept here to fill in the pair
    // a request does not mention.
    uint8_t eventChar = 0, eventEnable = 0, errorChar = 0, errorEnable = 0;
};

namespace {

using Clock = std::chrono::steady_clock;

// Counts the two status bytes, so a full packet carries 62 bytes of data.
constexpr int kPacket = 64;
// Delay for one bulk IN transfer, set by holdNextBulkIn() and taken by bulkIn(); atomic because
// the two may run on different threads.
std::atomic<int> bulkInHoldMs{0};
constexpr uint8_t kEndpointIn = 0x81;
constexpr uint8_t kEndpointOut = 0x02;
constexpr uint16_t kBcdDevice = 0x1000; // FT-X series

int loud(const char *what)
{
    std::fprintf(stderr, "vc620sim usb: not supported: %s\n", what);
    return LIBUSB_ERROR_NOT_SUPPORTED;
}

// Still the plugging the device was listed from: a controller pulled out and plugged
// back is a new device, and handles on the old one stay dead.
bool present(const libusb_device *dev)
{
    const World &w = World::instance();
    const QString serial = QString::fromLatin1(dev->serial);
    return w.isPlugged(serial) && w.plugGeneration(serial) == dev->generation;
}

// A D2XX failure as libusb reports it: a device that went away, a request the chip
// stalls, anything else an I/O error.
int usbError(FT_STATUS status, const libusb_device *dev)
{
    switch (status) {
    case FT_OK:
        return LIBUSB_SUCCESS;
    case FT_INVALID_HANDLE:
        return LIBUSB_ERROR_NO_DEVICE;
    // The status alone does not tell a failed transfer from a controller that was pulled out, so
    // the plugging is checked as well. A controller plugged back in counts as gone here too.
    case FT_IO_ERROR:
        return present(dev) ? LIBUSB_ERROR_IO : LIBUSB_ERROR_NO_DEVICE;
    case FT_INVALID_PARAMETER:
    case FT_INVALID_BAUD_RATE:
        return LIBUSB_ERROR_PIPE;
    default:
        return LIBUSB_ERROR_IO;
    }
}

// The position of a plugged controller among the plugged ones, which is what the
// world opens by; -1 when it is not plugged.
int plugIndex(const QByteArray &serial)
{
    // The index holds only while the set of plugged controllers stays the same, so it is looked up
    // right before opening and never stored.
    World &w = World::instance();
    DWORD count = 0;
    if (w.createDeviceInfoList(&count) != FT_OK || count == 0)
        return -1;
    std::vector<FT_DEVICE_LIST_INFO_NODE> nodes(count);
    if (w.getDeviceInfoList(nodes.data(), &count) != FT_OK)
        return -1;
    for (DWORD i = 0; i < count; ++i) {
        if (qstrncmp(nodes[i].SerialNumber, serial.constData(), sizeof nodes[i].SerialNumber) == 0)
            return int(i);
    }
    return -1;
}

// The condition variable must run on the monotonic clock because bulkIn() waits for a steady_clock
// deadline. On the default real-time clock such a deadline would normally lie far in the past and
// every wait would end at once.
void initEvent(EVENT_HANDLE &e)
{
    pthread_condattr_t attr;
    pthread_condattr_init(&attr);
    pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
    pthread_cond_init(&e.eCondVar, &attr);
    pthread_condattr_destroy(&attr);
    pthread_mutex_init(&e.eMutex, nullptr);
    e.iVar = 0;
}

// Only to be called once the world has closed the controller, since until then it may still signal
// this event.
void destroyEvent(EVENT_HANDLE &e)
{
    pthread_cond_destroy(&e.eCondVar);
    pthread_mutex_destroy(&e.eMutex);
}

// Splits the time into whole seconds and the remainder: 2.5 s is 2500000000 ns and gives tv_sec 2
// and tv_nsec 500000000.
timespec monotonicAt(Clock::time_point t)
{
    // steady_clock is CLOCK_MONOTONIC on Linux.
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch());
    timespec ts;
    ts.tv_sec = time_t(ns.count() / 1000000000);
    ts.tv_nsec = long(ns.count() % 1000000000);
    return ts;
}

// The two bytes that start every bulk IN packet: modem status (bit 0 always set, CTS,
// DSR, RI, DCD above) and line status (transmitter holding register and transmitter
// empty: the model has no receive errors).
void statusBytes(FT_HANDLE ft, uint8_t *out)
{
    // Stays 0 when the query fails, so the packet then shows no modem lines, only the fixed bit.
    // With CTS on (0x10) the first byte is 0x11.
    ULONG modem = 0;
    World::instance().getModemStatus(ft, &modem);
    out[0] = uint8_t(0x01 | (modem & 0xF0));
    out[1] = 0x60;
}

// Waits for received bytes or the deadline, then fills the buffer packet by packet. The status
// bytes count in the length: 100 waiting bytes read into a 512-byte buffer make one packet of 64
// and one of 40, so 104 are reported.
int bulkIn(libusb_device_handle *h, unsigned char *data, int length, int *transferred,
           unsigned int timeoutMs)
{
    // The exchange takes the delay and clears it in one step, so just one transfer is held.
    // Sleeping before the deadline is computed leaves the latency wait at its full length.
    if (const int hold = bulkInHoldMs.exchange(0))
        std::this_thread::sleep_for(std::chrono::milliseconds(hold));
    World &w = World::instance();
    *transferred = 0;
    // Even an empty answer needs room for the two status bytes.
    if (length < 2)
        return LIBUSB_ERROR_OVERFLOW;
    UCHAR latency = 16;
    FT_STATUS st = w.getLatencyTimer(h->ft, &latency);
    if (st != FT_OK)
        return usbError(st, h->dev);
    // With nothing to send the chip answers with the status bytes alone once its
    // latency timer runs out; the transfer's own time-out may end the wait first.
    const Clock::time_point start = Clock::now();
    // The earlier of latency timer and time-out wins. With a latency of 16 ms, a time-out of 1000
    // ms gives a successful two-byte answer after 16 ms, while one of 5 ms gives
    // LIBUSB_ERROR_TIMEOUT after 5 ms. A time-out of 0 means none.
    Clock::time_point deadline = start + std::chrono::milliseconds(latency);
    bool userDeadline = false;
    if (timeoutMs != 0 && start + std::chrono::milliseconds(timeoutMs) < deadline) {
        deadline = start + std::chrono::milliseconds(timeoutMs);
        userDeadline = true;
    }
    DWORD queued = 0;
    for (;;) {
        // The flag is cleared before the queue is asked. A byte that arrives in between sets it
        // again and the wait below ends at once; the other way round that signal would be wiped
        // and the transfer would sleep until the deadline.
        pthread_mutex_lock(&h->event.eMutex);
        h->event.iVar = 0;
        pthread_mutex_unlock(&h->event.eMutex);
        st = w.getQueueStatus(h->ft, &queued);
        if (st != FT_OK)
            return usbError(st, h->dev);
        if (queued > 0 || Clock::now() >= deadline)
            break;
        const timespec until = monotonicAt(deadline);
        pthread_mutex_lock(&h->event.eMutex);
        // The flag is tested in a loop because a condition variable can wake without a signal.
        // After a time-out the outer loop asks the queue once more, so bytes that came at the last
        // moment are still delivered.
        while (!h->event.iVar) {
            if (pthread_cond_timedwait(&h->event.eCondVar, &h->event.eMutex, &until) == ETIMEDOUT)
                break;
        }
        pthread_mutex_unlock(&h->event.eMutex);
    }
    if (queued == 0 && userDeadline)
        return LIBUSB_ERROR_TIMEOUT;

    // Packets of at most 64 bytes, each led by the status bytes; a short packet ends
    // the transfer, as does a full buffer. When the data ends exactly with a full
    // packet the transfer ends too (the chip's next packet would come later).
    int out = 0;
    for (;;) {
        const int room = length - out;
        // Less than two bytes cannot hold the status bytes of another packet: a 65-byte buffer
        // ends after one full packet.
        if (room < 2)
            break;
        // Limited by the packet, by the space left behind the status bytes, and by what is
        // waiting; 0 when only the status is to be sent.
        const int n = std::min({kPacket - 2, room - 2, int(queued)});
        statusBytes(h->ft, data + out);
        DWORD got = 0;
        if (n > 0) {
            st = w.read(h->ft, data + out + 2, DWORD(n), &got);
            if (st != FT_OK)
                return usbError(st, h->dev);
        }
        out += 2 + int(got);
        if (2 + int(got) < kPacket)
            break;
        st = w.getQueueStatus(h->ft, &queued);
        // A failure here does not spoil the packets already filled: they are delivered as a
        // success.
        if (st != FT_OK || queued == 0)
            break;
    }
    *transferred = out;
    return LIBUSB_SUCCESS;
}

// The world gets the whole buffer in one write. If it takes fewer bytes, the call still succeeds
// and the caller has to look at the transferred count.
int bulkOut(libusb_device_handle *h, unsigned char *data, int length, int *transferred)
{
    *transferred = 0;
    DWORD written = 0;
    const FT_STATUS st = World::instance().write(h->ft, data, DWORD(length), &written);
    if (st != FT_OK)
        return usbError(st, h->dev);
    *transferred = int(written);
    return LIBUSB_SUCCESS;
}

// Shared by the synchronous call and the event handling, so both follow the same checks. A null
// buffer is accepted only with length 0.
int bulk(libusb_device_handle *h, unsigned char endpoint, unsigned char *data, int length,
         int *transferred, unsigned int timeoutMs)
{
    if (!h || !transferred || length < 0 || (!data && length > 0))
        return LIBUSB_ERROR_INVALID_PARAM;
    if (!h->ft)
        return loud("bulk transfer without the interface claimed");
    if (endpoint == kEndpointIn)
        return bulkIn(h, data, length, transferred, timeoutMs);
    if (endpoint == kEndpointOut)
        return bulkOut(h, data, length, transferred);
    *transferred = 0;
    return LIBUSB_ERROR_NOT_FOUND;
}

// Baud rate divisor of the FT-X: 14 bits of whole divisor of 3 MHz and 3 bits of
// eighths (coded), the top coded bit in wIndex.
uint32_t decodeBaud(uint16_t value, uint16_t index)
{
    // Indexed by the coded fraction. The whole divisor and these eighths are added in units of one
    // eighth, which keeps the arithmetic in integers: value 0x4138 with index 0 has whole 312 and
    // code 1, so 4 eighths, divisor8 2500 and 9600 baud.
    static const int eighths[8] = {0, 4, 2, 1, 3, 5, 6, 7};
    const uint32_t whole = value & 0x3FFF;
    const int code = ((value >> 14) & 3) | ((index & 1) << 2);
    // Divisors 0 and 1 without a fraction are special codes. The formula below would divide by
    // zero for the first and give 3000000 for the second.
    if (whole == 0 && code == 0)
        return 3000000;
    if (whole == 1 && code == 0)
        return 2000000;
    const uint32_t divisor8 = whole * 8 + uint32_t(eighths[code]);
    // Adding half the divisor rounds to the nearest baud rate instead of down.
    return uint32_t((3000000ULL * 8 + divisor8 / 2) / divisor8);
}

// These requests carry everything in value and index, so there is no data buffer. Requests and
// values outside the cases are answered as a stall, and a failure of the world is translated once
// at the end.
int vendorOut(libusb_device_handle *h, uint8_t request, uint16_t value, uint16_t index)
{
    World &w = World::instance();
    FT_STATUS st = FT_OK;
    switch (request) {
    case vc620sim::usb::Reset:
        if (value == 0)
            st = w.purge(h->ft, FT_PURGE_RX | FT_PURGE_TX);
        else if (value == 1) // the chip's transmit buffer: bytes from the host
            st = w.purge(h->ft, FT_PURGE_TX);
        else if (value == 2) // its receive buffer: bytes for the host
            st = w.purge(h->ft, FT_PURGE_RX);
        else
            return LIBUSB_ERROR_PIPE;
        break;
    case vc620sim::usb::ModemCtrl:
        // The high byte tells which lines the request changes, the low byte their new levels.
        // 0x0202 turns RTS on and 0x0200 turns it off; 0x0101 concerns DTR alone and succeeds
        // without any effect.
        if ((value >> 8) & 0x02)
            st = w.setRts(h->ft, (value & 0x02) != 0);
        break;
    case vc620sim::usb::SetFlowCtrl:
        // The flow control mode sits in the high byte of index, in the same position as in the
        // D2XX constants; the low byte is masked off. Value holds the XON character low and the
        // XOFF character high.
        st =
            w.setFlowControl(h->ft, USHORT(index & 0xFF00), UCHAR(value & 0xFF), UCHAR(value >> 8));
        break;
    case vc620sim::usb::SetBaudRate:
        st = w.setBaudRate(h->ft, decodeBaud(value, index));
        break;
    // One word holds data bits, parity, stop bit code and break: 0x1008 is 8 data bits, no parity,
    // 2 stop bits, and 0x5008 is the same with break on.
    case vc620sim::usb::SetData: {
        const UCHAR bits = UCHAR(value & 0xFF);
        const UCHAR parity = UCHAR((value >> 8) & 0x07);
        const UCHAR stop = UCHAR((value >> 11) & 0x03);
        st = w.setDataCharacteristics(h->ft, bits, stop, parity);
        // Break has no request of its own, so every accepted SetData also switches it on or off.
        // It is left alone when the line settings are refused.
        if (st == FT_OK)
            st = w.setBreak(h->ft, (value >> 14) & 1);
        break;
    }
    case vc620sim::usb::SetEventChar:
    case vc620sim::usb::SetErrorChar: {
        uint8_t c = uint8_t(value & 0xFF);
        uint8_t enable = uint8_t((value >> 8) & 1);
        if (request == vc620sim::usb::SetEventChar)
            st = w.setChars(h->ft, c, enable, h->errorChar, h->errorEnable);
        else
            st = w.setChars(h->ft, h->eventChar, h->eventEnable, c, enable);
        // Remembered only after the world accepted them, so that the next request for the other
        // character does not bring back refused values.
        if (st == FT_OK) {
            (request == vc620sim::usb::SetEventChar ? h->eventChar : h->errorChar) = c;
            (request == vc620sim::usb::SetEventChar ? h->eventEnable : h->errorEnable) = enable;
        }
        break;
    }
    case vc620sim::usb::SetLatencyTimer:
        if ((value & 0xFF) == 0)
            return LIBUSB_ERROR_PIPE;
        st = w.setLatencyTimer(h->ft, UCHAR(value & 0xFF));
        break;
    case vc620sim::usb::SetBitMode:
        st = w.setBitMode(h->ft, UCHAR(value & 0xFF), UCHAR(value >> 8));
        break;
    default:
        return LIBUSB_ERROR_PIPE;
    }
    return st == FT_OK ? 0 : usbError(st, h->dev);
}

// Returns the number of bytes answered or a negative error. The answer is built locally and copied
// last, so the caller's buffer stays untouched on failure.
int vendorIn(libusb_device_handle *h, uint8_t request, unsigned char *data, uint16_t length)
{
    World &w = World::instance();
    FT_STATUS st = FT_OK;
    uint8_t answer[2] = {0, 0};
    int size = 0;
    switch (request) {
    case vc620sim::usb::PollModemStatus: {
        ULONG modem = 0;
        // Gives the same two bytes as statusBytes(), but asks the world itself because a failure
        // has to be reported here.
        st = w.getModemStatus(h->ft, &modem);
        answer[0] = uint8_t(0x01 | (modem & 0xF0));
        answer[1] = 0x60;
        size = 2;
        break;
    }
    case vc620sim::usb::GetLatencyTimer: {
        UCHAR ms = 0;
        st = w.getLatencyTimer(h->ft, &ms);
        answer[0] = ms;
        size = 1;
        break;
    }
    case vc620sim::usb::ReadPins: {
        UCHAR pins = 0;
        // In D2XX this call returns the momentary pin levels, not the mode that was set.
        st = w.getBitMode(h->ft, &pins);
        answer[0] = pins;
        size = 1;
        break;
    }
    default:
        return LIBUSB_ERROR_PIPE;
    }
    if (st != FT_OK)
        return usbError(st, h->dev);
    if (length < size)
        return LIBUSB_ERROR_OVERFLOW;
    std::memcpy(data, answer, size_t(size));
    return size;
}

// Submitted transfers, done one after the other by the event handling calls.
std::mutex pendingLock;
// Notified on submit and on cancel, the two events that give a waiting event handler something to
// do.
std::condition_variable pendingChanged;
// Holds pointers only: a transfer belongs to the program and must stay alive until its callback
// has run.
std::deque<libusb_transfer *> pending;
// Cancelled transfers wait here so that their callback comes from event handling, as for finished
// ones, and not from inside the cancel call.
std::vector<libusb_transfer *> cancelled;

// An asynchronous transfer has no return value to carry the error, so the code is turned into its
// status. Codes without a counterpart become LIBUSB_TRANSFER_ERROR.
enum libusb_transfer_status transferStatus(int r)
{
    switch (r) {
    case LIBUSB_SUCCESS:
        return LIBUSB_TRANSFER_COMPLETED;
    case LIBUSB_ERROR_TIMEOUT:
        return LIBUSB_TRANSFER_TIMED_OUT;
    case LIBUSB_ERROR_NO_DEVICE:
        return LIBUSB_TRANSFER_NO_DEVICE;
    case LIBUSB_ERROR_PIPE:
        return LIBUSB_TRANSFER_STALL;
    case LIBUSB_ERROR_OVERFLOW:
        return LIBUSB_TRANSFER_OVERFLOW;
    default:
        return LIBUSB_TRANSFER_ERROR;
    }
}

} // namespace

// A second call before the next bulk IN replaces the first, and 0 takes the delay back.
void vc620sim::usb::holdNextBulkIn(int ms)
{
    bulkInHoldMs = ms;
}

VC620SIM_USB_EXPORT int libusb_init(libusb_context **ctx)
{
    World::instance();
    // A program that uses libusb's default context passes null and gets no object.
    if (ctx)
        *ctx = new libusb_context;
    return LIBUSB_SUCCESS;
}

VC620SIM_USB_EXPORT void libusb_exit(libusb_context *ctx)
{
    delete ctx;
}

VC620SIM_USB_EXPORT ssize_t libusb_get_device_list(libusb_context *, libusb_device ***list)
{
    if (!list)
        return LIBUSB_ERROR_INVALID_PARAM;
    World &w = World::instance();
    DWORD count = 0;
    std::vector<FT_DEVICE_LIST_INFO_NODE> nodes;
    // When the world cannot list its controllers the result is an empty list, not an error.
    if (w.createDeviceInfoList(&count) == FT_OK && count > 0) {
        nodes.resize(count);
        if (w.getDeviceInfoList(nodes.data(), &count) != FT_OK)
            count = 0;
    }
    // One entry more than there are devices; calloc leaves it null, and libusb_free_device_list()
    // walks up to that null.
    auto **array = static_cast<libusb_device **>(std::calloc(count + 1, sizeof(libusb_device *)));
    if (!array)
        return LIBUSB_ERROR_NO_MEM;
    for (DWORD i = 0; i < count; ++i) {
        auto *d = new libusb_device;
        const FT_DEVICE_LIST_INFO_NODE &n = nodes[i];
        // The length is bounded by the field, so a serial that fills it without a terminator is
        // not read past its end.
        d->serial =
            QByteArray(n.SerialNumber, int(qstrnlen(n.SerialNumber, sizeof n.SerialNumber)));
        d->description =
            QByteArray(n.Description, int(qstrnlen(n.Description, sizeof n.Description)));
        // The ID packs both numbers: 0x04036015 splits into vendor 0x0403 and product 0x6015.
        d->vendor = uint16_t(n.ID >> 16);
        d->product = uint16_t(n.ID & 0xFFFF);
        d->address = uint8_t(2 + (n.LocId & 0x7F));
        // Ties the entry to this plugging. present() later refuses the device once the number has
        // moved on, even though the serial is the same.
        d->generation = w.plugGeneration(QString::fromLatin1(d->serial));
        array[i] = d;
    }
    *list = array;
    return ssize_t(count);
}

VC620SIM_USB_EXPORT libusb_device *libusb_ref_device(libusb_device *dev)
{
    if (dev)
        dev->refs.fetch_add(1);
    return dev;
}

VC620SIM_USB_EXPORT void libusb_unref_device(libusb_device *dev)
{
    // fetch_sub returns the count before the subtraction, so 1 means this was the last reference.
    if (dev && dev->refs.fetch_sub(1) == 1)
        delete dev;
}

VC620SIM_USB_EXPORT void libusb_free_device_list(libusb_device **list, int unrefDevices)
{
    if (!list)
        return;
    // Drops the list's own references; a device that is open survives through its handle's. With 0
    // the caller keeps the references and must drop them itself.
    if (unrefDevices) {
        for (libusb_device **d = list; *d; ++d)
            libusb_unref_device(*d);
    }
    std::free(list);
}

VC620SIM_USB_EXPORT uint8_t libusb_get_bus_number(libusb_device *)
{
    return 1;
}

VC620SIM_USB_EXPORT uint8_t libusb_get_device_address(libusb_device *dev)
{
    return dev ? dev->address : 0;
}

VC620SIM_USB_EXPORT int libusb_get_device_descriptor(libusb_device *dev,
                                                     struct libusb_device_descriptor *desc)
{
    if (!dev || !desc)
        return LIBUSB_ERROR_INVALID_PARAM;
    std::memset(desc, 0, sizeof *desc);
    desc->bLength = LIBUSB_DT_DEVICE_SIZE;
    desc->bDescriptorType = LIBUSB_DT_DEVICE;
    desc->bcdUSB = 0x0200;
    desc->bMaxPacketSize0 = 8;
    desc->idVendor = dev->vendor;
    desc->idProduct = dev->product;
    desc->bcdDevice = kBcdDevice;
    // These three are the string indexes that libusb_get_string_descriptor_ascii() answers.
    desc->iManufacturer = 1;
    desc->iProduct = 2;
    desc->iSerialNumber = 3;
    desc->bNumConfigurations = 1;
    return LIBUSB_SUCCESS;
}

namespace {
// Keeps the whole descriptor tree in one allocation, so a single delete frees it. The config
// member must stay first, because the free call casts its address back to the block.
struct ConfigBlock
{
    libusb_config_descriptor config;
    libusb_interface interface;
    libusb_interface_descriptor setting;
    libusb_endpoint_descriptor endpoints[2];
};
} // namespace

VC620SIM_USB_EXPORT int libusb_get_config_descriptor(libusb_device *dev, uint8_t index,
                                                     struct libusb_config_descriptor **config)
{
    if (!dev || !config)
        return LIBUSB_ERROR_INVALID_PARAM;
    if (index != 0)
        return LIBUSB_ERROR_NOT_FOUND;
    // The parentheses zero the block, so fields not set below, such as the extra descriptor
    // pointers and the interface number, are null or 0.
    auto *b = new (std::nothrow) ConfigBlock();
    if (!b)
        return LIBUSB_ERROR_NO_MEM;
    const uint8_t addresses[2] = {kEndpointIn, kEndpointOut};
    for (int i = 0; i < 2; ++i) {
        libusb_endpoint_descriptor &e = b->endpoints[i];
        e.bLength = LIBUSB_DT_ENDPOINT_SIZE;
        e.bDescriptorType = LIBUSB_DT_ENDPOINT;
        e.bEndpointAddress = addresses[i];
        e.bmAttributes = LIBUSB_TRANSFER_TYPE_BULK;
        e.wMaxPacketSize = kPacket;
    }
    libusb_interface_descriptor &s = b->setting;
    s.bLength = LIBUSB_DT_INTERFACE_SIZE;
    s.bDescriptorType = LIBUSB_DT_INTERFACE;
    s.bNumEndpoints = 2;
    s.bInterfaceClass = LIBUSB_CLASS_VENDOR_SPEC;
    s.bInterfaceSubClass = 0xFF;
    s.bInterfaceProtocol = 0xFF;
    s.iInterface = 2;
    s.endpoint = b->endpoints;
    b->interface.altsetting = &b->setting;
    b->interface.num_altsetting = 1;
    libusb_config_descriptor &c = b->config;
    c.bLength = LIBUSB_DT_CONFIG_SIZE;
    c.bDescriptorType = LIBUSB_DT_CONFIG;
    // 9 + 9 + 2 * 7 = 32 bytes, as the descriptors would have on the wire.
    c.wTotalLength = LIBUSB_DT_CONFIG_SIZE + LIBUSB_DT_INTERFACE_SIZE + 2 * LIBUSB_DT_ENDPOINT_SIZE;
    c.bNumInterfaces = 1;
    c.bConfigurationValue = 1;
    c.bmAttributes = 0xA0; // bus powered, remote wake-up
    c.MaxPower = 45;       // 90 mA
    c.interface = &b->interface;
    *config = &b->config;
    return LIBUSB_SUCCESS;
}

VC620SIM_USB_EXPORT void libusb_free_config_descriptor(struct libusb_config_descriptor *config)
{
    // The descriptor is the first member of its block.
    delete reinterpret_cast<ConfigBlock *>(config);
}

VC620SIM_USB_EXPORT int libusb_open(libusb_device *dev, libusb_device_handle **handle)
{
    if (!dev || !handle)
        return LIBUSB_ERROR_INVALID_PARAM;
    if (!present(dev))
        return LIBUSB_ERROR_NO_DEVICE;
    auto *h = new libusb_device_handle;
    // The handle's own reference lets the caller free the device list while the device is open.
    // The world is not touched yet: ft stays null until the interface is claimed.
    h->dev = libusb_ref_device(dev);
    initEvent(h->event);
    *handle = h;
    return LIBUSB_SUCCESS;
}

VC620SIM_USB_EXPORT int libusb_release_interface(libusb_device_handle *h, int interfaceNumber)
{
    if (!h)
        return LIBUSB_ERROR_INVALID_PARAM;
    if (interfaceNumber != 0 || !h->ft)
        return LIBUSB_ERROR_NOT_FOUND;
    // After this the world no longer uses the handle's event, and transfers are refused until the
    // next claim.
    World::instance().close(h->ft);
    h->ft = nullptr;
    return LIBUSB_SUCCESS;
}

VC620SIM_USB_EXPORT void libusb_close(libusb_device_handle *h)
{
    if (!h)
        return;
    // The order matters: the controller is closed first so that the world stops signalling the
    // event, then the event is destroyed, then the device reference goes. Submitted transfers must
    // have completed or been cancelled before, as they still point to this handle.
    if (h->ft)
        libusb_release_interface(h, 0);
    destroyEvent(h->event);
    libusb_unref_device(h->dev);
    delete h;
}

VC620SIM_USB_EXPORT int libusb_claim_interface(libusb_device_handle *h, int interfaceNumber)
{
    if (!h)
        return LIBUSB_ERROR_INVALID_PARAM;
    if (interfaceNumber != 0)
        return LIBUSB_ERROR_NOT_FOUND;
    // Claiming twice is harmless and keeps the controller open with its settings.
    if (h->ft)
        return LIBUSB_SUCCESS;
    World &w = World::instance();
    // plugIndex() matches by serial only, so the plugging is checked first; otherwise an old
    // handle would open the controller that was plugged back in.
    const int index = present(h->dev) ? plugIndex(h->dev->serial) : -1;
    if (index < 0)
        return LIBUSB_ERROR_NO_DEVICE;
    FT_HANDLE ft = nullptr;
    const FT_STATUS st = w.open(index, &ft);
    // The controller is there but cannot be opened, which libusb reports as an interface claimed
    // elsewhere.
    if (st == FT_DEVICE_NOT_OPENED)
        return LIBUSB_ERROR_BUSY;
    if (st != FT_OK)
        return LIBUSB_ERROR_NO_DEVICE;
    h->ft = ft;
    h->eventChar = h->eventEnable = h->errorChar = h->errorEnable = 0;
    // From here on received bytes wake a waiting bulkIn(); without it that wait would last until
    // the deadline each time.
    w.setEventNotification(ft, FT_EVENT_RXCHAR, &h->event);
    return LIBUSB_SUCCESS;
}

VC620SIM_USB_EXPORT int libusb_kernel_driver_active(libusb_device_handle *h, int)
{
    return h ? 0 : LIBUSB_ERROR_INVALID_PARAM;
}

VC620SIM_USB_EXPORT int libusb_detach_kernel_driver(libusb_device_handle *h, int)
{
    // libusb's answer when no kernel driver is attached, in line with
    // libusb_kernel_driver_active() returning 0.
    return h ? LIBUSB_ERROR_NOT_FOUND : LIBUSB_ERROR_INVALID_PARAM;
}

VC620SIM_USB_EXPORT int libusb_set_auto_detach_kernel_driver(libusb_device_handle *h, int)
{
    return h ? LIBUSB_SUCCESS : LIBUSB_ERROR_INVALID_PARAM;
}

VC620SIM_USB_EXPORT int libusb_get_configuration(libusb_device_handle *h, int *config)
{
    if (!h || !config)
        return LIBUSB_ERROR_INVALID_PARAM;
    *config = 1;
    return LIBUSB_SUCCESS;
}

VC620SIM_USB_EXPORT int libusb_set_configuration(libusb_device_handle *h, int config)
{
    if (!h)
        return LIBUSB_ERROR_INVALID_PARAM;
    return config == 1 ? LIBUSB_SUCCESS : LIBUSB_ERROR_NOT_FOUND;
}

VC620SIM_USB_EXPORT int libusb_get_string_descriptor_ascii(libusb_device_handle *h, uint8_t index,
                                                           unsigned char *data, int length)
{
    if (!h || !data || length <= 0)
        return LIBUSB_ERROR_INVALID_PARAM;
    // The texts are copies that would still be readable, but a real device that is gone could not
    // answer.
    if (!present(h->dev))
        return LIBUSB_ERROR_NO_DEVICE;
    QByteArray text;
    switch (index) {
    case 1:
        text = QByteArrayLiteral("FTDI");
        break;
    case 2:
        text = h->dev->description;
        break;
    case 3:
        text = h->dev->serial;
        break;
    default:
        return LIBUSB_ERROR_PIPE;
    }
    // Leaves room for the terminator, which the returned count excludes: "FTDI" gives 4 with
    // length 5, and is cut to 2 characters with length 3.
    const int n = std::min(length - 1, int(text.size()));
    std::memcpy(data, text.constData(), size_t(n));
    data[n] = 0;
    return n;
}

VC620SIM_USB_EXPORT int libusb_control_transfer(libusb_device_handle *h, uint8_t requestType,
                                                uint8_t request, uint16_t value, uint16_t index,
                                                unsigned char *data, uint16_t length, unsigned int)
{
    if (!h)
        return LIBUSB_ERROR_INVALID_PARAM;
    if (!h->ft)
        return loud("control transfer without the interface claimed");
    const bool in = requestType & LIBUSB_ENDPOINT_IN;
    // The mask removes the direction bit, so 0x40 and 0xC0 pass. Standard and class requests, or
    // ones to an interface or endpoint, are answered as a stall.
    if ((requestType & 0x7F) != (LIBUSB_REQUEST_TYPE_VENDOR | LIBUSB_RECIPIENT_DEVICE))
        return LIBUSB_ERROR_PIPE;
    if (in)
        return vendorIn(h, request, data, length);
    return vendorOut(h, request, value, index);
}

VC620SIM_USB_EXPORT int libusb_bulk_transfer(libusb_device_handle *h, unsigned char endpoint,
                                             unsigned char *data, int length, int *transferred,
                                             unsigned int timeout)
{
    // libusb lets the caller pass null for the count, while bulk() insists on a place to write it.
    int ignored = 0;
    return bulk(h, endpoint, data, length, transferred ? transferred : &ignored, timeout);
}

VC620SIM_USB_EXPORT struct libusb_transfer *libusb_alloc_transfer(int isoPackets)
{
    if (isoPackets < 0)
        return nullptr;
    // The isochronous packet descriptors follow the transfer in the same block, so their space is
    // added to its size.
    const size_t size =
        sizeof(libusb_transfer) + sizeof(libusb_iso_packet_descriptor) * size_t(isoPackets);
    return static_cast<libusb_transfer *>(std::calloc(1, size));
}

VC620SIM_USB_EXPORT void libusb_free_transfer(struct libusb_transfer *transfer)
{
    if (!transfer)
        return;
    // The buffer is released with free(), so a program that sets this flag must have allocated it
    // with malloc or its kin.
    if (transfer->flags & LIBUSB_TRANSFER_FREE_BUFFER)
        std::free(transfer->buffer);
    std::free(transfer);
}

VC620SIM_USB_EXPORT int libusb_submit_transfer(struct libusb_transfer *transfer)
{
    if (!transfer || !transfer->dev_handle)
        return LIBUSB_ERROR_INVALID_PARAM;
    if (transfer->type != LIBUSB_TRANSFER_TYPE_BULK)
        return loud("asynchronous transfer other than bulk");
    // Checked early so that the caller learns of it from the submit. bulk() checks again when the
    // transfer is run, as the interface may have been released in between.
    if (!transfer->dev_handle->ft)
        return loud("bulk transfer without the interface claimed");
    std::lock_guard<std::mutex> lock(pendingLock);
    pending.push_back(transfer);
    pendingChanged.notify_all();
    return LIBUSB_SUCCESS;
}

VC620SIM_USB_EXPORT int libusb_cancel_transfer(struct libusb_transfer *transfer)
{
    std::lock_guard<std::mutex> lock(pendingLock);
    // Only a transfer still waiting can be cancelled. One that an event call has already taken is
    // no longer in the queue and runs to its end.
    const auto it = std::find(pending.begin(), pending.end(), transfer);
    if (it == pending.end())
        return LIBUSB_ERROR_NOT_FOUND;
    pending.erase(it);
    cancelled.push_back(transfer);
    pendingChanged.notify_all();
    return LIBUSB_SUCCESS;
}

// Completes at most one transfer per call, so a program with several outstanding has to call
// repeatedly. The time given limits the wait for work, not the transfer itself, which bulkIn() may
// hold until its own deadline.
VC620SIM_USB_EXPORT int libusb_handle_events_timeout_completed(libusb_context *, struct timeval *tv,
                                                               int *completed)
{
    const Clock::time_point deadline =
        Clock::now() +
        (tv ? std::chrono::seconds(tv->tv_sec) + std::chrono::microseconds(tv->tv_usec)
            : std::chrono::microseconds(0));
    libusb_transfer *t = nullptr;
    bool wasCancelled = false;
    {
        std::unique_lock<std::mutex> lock(pendingLock);
        // The condition is tested before waiting, so work already queued is taken at once even
        // with a zero time. A completed flag that is already set also ends the wait.
        pendingChanged.wait_until(lock, deadline, [&] {
            return !pending.empty() || !cancelled.empty() || (completed && *completed);
        });
        // Cancelled transfers go first, so their callbacks are not delayed behind reads that may
        // wait for data.
        if (!cancelled.empty()) {
            t = cancelled.front();
            cancelled.erase(cancelled.begin());
            wasCancelled = true;
        } else if (!pending.empty()) {
            t = pending.front();
            pending.pop_front();
        }
    }
    // Running out of time without work is a success, as in libusb.
    if (!t)
        return LIBUSB_SUCCESS;
    if (wasCancelled) {
        t->status = LIBUSB_TRANSFER_CANCELLED;
        t->actual_length = 0;
    } else {
        // The lock is released by now. The transfer may block, and its callback may submit or
        // cancel transfers, which would deadlock on pendingLock if it were still held.
        int done = 0;
        const int r = bulk(t->dev_handle, t->endpoint, t->buffer, t->length, &done, t->timeout);
        t->status = transferStatus(r);
        t->actual_length = done;
    }
    // Must stay the last use of the transfer, because the callback may free it or submit it again.
    if (t->callback)
        t->callback(t);
    return LIBUSB_SUCCESS;
}

VC620SIM_USB_EXPORT int libusb_handle_events_timeout(libusb_context *ctx, struct timeval *tv)
{
    return libusb_handle_events_timeout_completed(ctx, tv, nullptr);
}
