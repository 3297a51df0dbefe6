// The virtual controllers as USB devices: the descriptors, each vendor request of the
// FT-X chip, the bulk stream and unplugging, through the libusb calls; then the real
// FTDI library on top of them.

#include "usbstandin.h"
#include "vc620world.h"

#include <ftdi.h>
#include <libusb.h>

#include <QElapsedTimer>
#include <QThread>
#include <QtTest>

using namespace vc620sim;

namespace {

// Checks the simulated controllers from both sides: requests go in through libusb or libftdi
// calls, and their effect is read back over USB or straight from the World object's chip state.
// Each test function and each data row starts from a freshly loaded world, and most open and claim
// one controller through the shared handle, which cleanup closes. The request tests first put the
// chip into a known state, then send the request under test and compare. Tests that move data
// first set up the echo route, because the bytes they read are the ones they wrote.
const QString Serial = QStringLiteral("620101");
// With the standard libusb values this is 0x40, and the In counterpart below is 0xC0; only the
// direction bit differs.
constexpr uint8_t Out = LIBUSB_REQUEST_TYPE_VENDOR | LIBUSB_RECIPIENT_DEVICE | LIBUSB_ENDPOINT_OUT;
constexpr uint8_t In = LIBUSB_REQUEST_TYPE_VENDOR | LIBUSB_RECIPIENT_DEVICE | LIBUSB_ENDPOINT_IN;

// Takes a snapshot by value, past the USB calls. Later requests do not alter a copy already taken,
// so a test has to call this again after each change it wants to see.
ChipState chip()
{
    ChipState s;
    World::instance().chipState(Serial, s);
    return s;
}

} // namespace

class TestUsbStandIn : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void descriptorsShowEachController();
    void claimingOpensTheControllerOnce();

    void resetRequest_data();
    void resetRequest();
    void modemControlRequest_data();
    void modemControlRequest();
    void flowControlRequest_data();
    void flowControlRequest();
    void baudRateRequest_data();
    void baudRateRequest();
    void dataRequest_data();
    void dataRequest();
    void characterRequests_data();
    void characterRequests();
    void latencyRequests_data();
    void latencyRequests();
    void bitModeAndPins_data();
    void bitModeAndPins();
    void modemStatusPoll();
    void otherRequestsStall_data();
    void otherRequestsStall();

    void bulkInComesInStatusLedPackets();
    void idleBulkInIsStatusAlone();
    void unpluggedDeviceFailsEveryTransfer_data();
    void unpluggedDeviceFailsEveryTransfer();

    void ftdiLibraryDrivesTheController();

private:
    // The controller opened and (when asked) its interface claimed.
    static libusb_device_handle *open(const QString &serial = Serial, bool claim = true);
    int out(uint8_t request, uint16_t value, uint16_t index = 1);
    // Route 0 with transmit enabled: written bytes come back as the bus's echo.
    void echoSetup();
    QByteArray readPayload(int bytes, int ms);

    libusb_device_handle *handle = nullptr;
};

// Qt Test calls this before every test function and every data row, so settings left by one row
// cannot reach the next.
void TestUsbStandIn::init()
{
    World::instance().loadDefault();
    QVERIFY(libusb_init(nullptr) == 0);
}

// Runs after a failed check too, since such a check only returns from the test function. Clearing
// the pointer keeps the next cleanup from closing the same handle again when a test does not open
// one.
void TestUsbStandIn::cleanup()
{
    if (handle)
        libusb_close(handle);
    handle = nullptr;
}

// Walks the device list, opens each device in turn and keeps the first whose serial matches and,
// if asked, whose interface 0 can be claimed. The serial is compared before the claim, so
// controllers with another serial are not claimed along the way. Returns null when nothing fits;
// otherwise the caller owns the handle.
libusb_device_handle *TestUsbStandIn::open(const QString &serial, bool claim)
{
    libusb_device **list = nullptr;
    const ssize_t n = libusb_get_device_list(nullptr, &list);
    libusb_device_handle *h = nullptr;
    for (ssize_t i = 0; i < n && !h; ++i) {
        libusb_device_handle *candidate = nullptr;
        if (libusb_open(list[i], &candidate) != 0)
            continue;
        unsigned char text[32];
        // String index 3 is the serial number. The result is the number of characters without the
        // terminator, and the comparison below uses it as the length.
        const int got = libusb_get_string_descriptor_ascii(candidate, 3, text, sizeof text);
        if (got > 0 && QLatin1String(reinterpret_cast<char *>(text), got) == serial &&
            (!claim || libusb_claim_interface(candidate, 0) == 0))
            h = candidate;
        else
            libusb_close(candidate);
    }
    // The second argument drops the list's device references; the handle being returned holds a
    // reference of its own.
    libusb_free_device_list(list, 1);
    return h;
}

// No data stage follows, so success is 0 bytes transferred and a failure is a negative libusb
// code. The default index of 1 names the chip's interface; the baud rate request uses that field
// differently and needs its index passed explicitly.
int TestUsbStandIn::out(uint8_t request, uint16_t value, uint16_t index)
{
    return libusb_control_transfer(handle, Out, request, value, index, nullptr, 0, 1000);
}

void TestUsbStandIn::echoSetup()
{
    // 9600 8N2, CBUS pins to route 0 (one pin at a time from the fresh route 3), RTS on.
    QCOMPARE(out(usb::SetBaudRate, 0x4138, 0), 0);
    // Word length sits in the low byte and the stop bit code starts at bit 11, giving 0x1008.
    QCOMPARE(out(usb::SetData, 8 | (2 << 11)), 0);
    // The high byte selects CBUS bit-bang mode. In the low byte the upper nibble makes CBUS0 and
    // CBUS1 outputs and the lower nibble gives their levels, so 0x32 and then 0x30 lower one pin
    // per request.
    QCOMPARE(out(usb::SetBitMode, 0x32 | (0x20 << 8)), 0);
    QCOMPARE(out(usb::SetBitMode, 0x30 | (0x20 << 8)), 0);
    QCOMPARE(out(usb::SetLatencyTimer, 2), 0);
    // The high byte says which lines to change and the low byte their levels; bit 1 is RTS.
    QCOMPARE(out(usb::ModemCtrl, 0x0202), 0);
}

// Collects received bytes with the status bytes removed, until enough have come, the time is up or
// a transfer fails. Whole transfers are appended, so the result can be longer than asked for, and
// it is shorter after a time-out or an error. The time is checked between transfers, not during
// one.
QByteArray TestUsbStandIn::readPayload(int bytes, int ms)
{
    QByteArray payload;
    QElapsedTimer t;
    t.start();
    unsigned char buffer[512];
    while (payload.size() < bytes && t.elapsed() < ms) {
        int got = 0;
        if (libusb_bulk_transfer(handle, 0x81, buffer, sizeof buffer, &got, 1000) != 0)
            break;
        // Every 64-byte packet in the transfer begins with two status bytes. A transfer of 70
        // bytes gives 62 from the first packet and 6 - 2 = 4 from the second; an idle one of 2
        // bytes gives nothing.
        for (int p = 0; p < got; p += 64)
            payload.append(reinterpret_cast<char *>(buffer) + p + 2, qMin(64, got - p) - 2);
    }
    return payload;
}

// One controller is pulled and replugged first, so that the list is built from a device that has
// come back. Serials are sorted before comparing, which keeps the test independent of the list
// order.
void TestUsbStandIn::descriptorsShowEachController()
{
    World::instance().setPlugged(QStringLiteral("620102"), false);
    World::instance().setPlugged(QStringLiteral("620102"), true);
    libusb_device **list = nullptr;
    const ssize_t n = libusb_get_device_list(nullptr, &list);
    QCOMPARE(int(n), 2);
    QStringList serials;
    for (ssize_t i = 0; i < n; ++i) {
        libusb_device_descriptor d;
        QCOMPARE(libusb_get_device_descriptor(list[i], &d), 0);
        QCOMPARE(int(d.idVendor), 0x0403);
        QCOMPARE(int(d.idProduct), 0x6015);
        QCOMPARE(int(d.bcdDevice), 0x1000);
        QCOMPARE(int(d.bNumConfigurations), 1);
        libusb_config_descriptor *c = nullptr;
        QCOMPARE(libusb_get_config_descriptor(list[i], 0, &c), 0);
        QCOMPARE(int(c->bNumInterfaces), 1);
        const libusb_interface_descriptor &s = c->interface[0].altsetting[0];
        QCOMPARE(int(s.bNumEndpoints), 2);
        // Bit 7 of an endpoint address marks the direction towards the host. These two addresses
        // are the ones the bulk transfers in the other tests use.
        QCOMPARE(int(s.endpoint[0].bEndpointAddress), 0x81);
        QCOMPARE(int(s.endpoint[1].bEndpointAddress), 0x02);
        QCOMPARE(int(s.endpoint[0].wMaxPacketSize), 64);
        QCOMPARE(int(s.endpoint[0].bmAttributes), int(LIBUSB_TRANSFER_TYPE_BULK));
        libusb_free_config_descriptor(c);

        libusb_device_handle *h = nullptr;
        QCOMPARE(libusb_open(list[i], &h), 0);
        unsigned char text[64];
        QCOMPARE(libusb_get_string_descriptor_ascii(h, d.iManufacturer, text, sizeof text), 4);
        // The array is built up to the first zero byte, so this also shows that the text is
        // terminated.
        QCOMPARE(QByteArray(reinterpret_cast<char *>(text)), QByteArray("FTDI"));
        QCOMPARE(libusb_get_string_descriptor_ascii(h, d.iProduct, text, sizeof text), 5);
        QCOMPARE(QByteArray(reinterpret_cast<char *>(text)), QByteArray("VC620"));
        QVERIFY(libusb_get_string_descriptor_ascii(h, d.iSerialNumber, text, sizeof text) > 0);
        serials << QString::fromLatin1(reinterpret_cast<char *>(text));
        // A string the device does not have is stalled; a short buffer truncates.
        QCOMPARE(libusb_get_string_descriptor_ascii(h, 7, text, sizeof text),
                 int(LIBUSB_ERROR_PIPE));
        // Room for three bytes holds two characters and the terminator, and the result counts only
        // the characters.
        QCOMPARE(libusb_get_string_descriptor_ascii(h, d.iProduct, text, 3), 2);
        QCOMPARE(QByteArray(reinterpret_cast<char *>(text)), QByteArray("VC"));
        libusb_close(h);
    }
    libusb_free_device_list(list, 1);
    serials.sort();
    QCOMPARE(serials, QStringList({QStringLiteral("620101"), QStringLiteral("620102")}));

    // An unplugged controller is not listed.
    World::instance().setPlugged(QStringLiteral("620102"), false);
    QCOMPARE(int(libusb_get_device_list(nullptr, &list)), 1);
    libusb_free_device_list(list, 1);
}

// The chip's opened flag follows the claim on the interface, not libusb_open: a second handle can
// exist while the first holds the claim, and takes it over once the first releases it.
void TestUsbStandIn::claimingOpensTheControllerOnce()
{
    handle = open();
    QVERIFY(handle);
    QVERIFY(chip().opened);
    // Another handle on the same device finds the interface busy.
    libusb_device_handle *other = open(Serial, false);
    QVERIFY(other);
    QCOMPARE(libusb_claim_interface(other, 0), int(LIBUSB_ERROR_BUSY));
    // The device has a single interface, number 0, so asking for number 1 fails as not found
    // rather than as busy.
    QCOMPARE(libusb_claim_interface(other, 1), int(LIBUSB_ERROR_NOT_FOUND));
    QCOMPARE(libusb_release_interface(handle, 0), 0);
    QVERIFY(!chip().opened);
    QCOMPARE(libusb_claim_interface(other, 0), 0);
    QVERIFY(chip().opened);
    // Closing without a release has to give up the claim as well.
    libusb_close(other);
    QVERIFY(!chip().opened);
}

void TestUsbStandIn::resetRequest_data()
{
    QTest::addColumn<int>("value");
    QTest::addColumn<bool>("receivedKept");
    QTest::addColumn<int>("result");
    QTest::newRow("reset") << 0 << false << 0;
    QTest::newRow("clear transmit buffer") << 1 << true << 0;
    QTest::newRow("clear receive buffer") << 2 << false << 0;
    QTest::newRow("unknown") << 3 << true << int(LIBUSB_ERROR_PIPE);
}

// Lets an echo arrive and wait unread in the chip, sends the reset request, then looks whether the
// echo can still be read. The refused value must leave the waiting bytes alone.
void TestUsbStandIn::resetRequest()
{
    QFETCH(int, value);
    QFETCH(bool, receivedKept);
    QFETCH(int, result);
    handle = open();
    QVERIFY(handle);
    echoSetup();
    unsigned char bytes[4] = {1, 2, 3, 4};
    int sent = 0;
    QCOMPARE(libusb_bulk_transfer(handle, 0x02, bytes, 4, &sent, 1000), 0);
    QCOMPARE(sent, 4);
    // At 9600 baud with 11 bits per byte (start, eight data, two stop), four bytes take 44 / 9600
    // s, about 4.6 ms. With the 2 ms latency that is under 7 ms, so the echo is in before the
    // reset.
    QThread::msleep(15); // four bytes on the line and the latency timer
    QCOMPARE(out(usb::Reset, uint16_t(value)), result);
    // When the bytes were discarded, the read runs through its 60 ms and returns an empty array.
    QCOMPARE(readPayload(4, 60).size(), receivedKept ? 4 : 0);
}

void TestUsbStandIn::modemControlRequest_data()
{
    QTest::addColumn<int>("before");
    QTest::addColumn<int>("value");
    QTest::addColumn<bool>("rts");
    QTest::newRow("RTS on") << 0x0200 << 0x0202 << true;
    QTest::newRow("RTS off") << 0x0202 << 0x0200 << false;
    QTest::newRow("DTR only keeps RTS on") << 0x0202 << 0x0101 << true;
    QTest::newRow("DTR only keeps RTS off") << 0x0200 << 0x0100 << false;
    // The RTS level bit is set but its mask bit, 0x0200, is not, so the request must change
    // nothing.
    QTest::newRow("level without its mask") << 0x0200 << 0x0002 << false;
}

void TestUsbStandIn::modemControlRequest()
{
    QFETCH(int, before);
    QFETCH(int, value);
    QFETCH(bool, rts);
    handle = open();
    QVERIFY(handle);
    // The first request fixes RTS to a known level; without it the rows that expect RTS to stay as
    // it was would depend on the chip's starting state.
    QCOMPARE(out(usb::ModemCtrl, uint16_t(before)), 0);
    QCOMPARE(out(usb::ModemCtrl, uint16_t(value)), 0);
    QCOMPARE(chip().rts, rts);
}

// The high byte of the index selects the flow control mode, while the low byte stays at 1 for the
// interface.
void TestUsbStandIn::flowControlRequest_data()
{
    QTest::addColumn<int>("index");
    QTest::addColumn<int>("flow");
    QTest::newRow("none") << 0x0001 << int(FT_FLOW_NONE);
    QTest::newRow("RTS/CTS") << 0x0101 << int(FT_FLOW_RTS_CTS);
    QTest::newRow("DTR/DSR") << 0x0201 << int(FT_FLOW_DTR_DSR);
    QTest::newRow("XON/XOFF") << 0x0401 << int(FT_FLOW_XON_XOFF);
}

void TestUsbStandIn::flowControlRequest()
{
    QFETCH(int, index);
    QFETCH(int, flow);
    handle = open();
    QVERIFY(handle);
    // Starting from XON/XOFF makes the other three rows show a real change, including the one that
    // turns flow control off. The value carries the two characters, XON 0x11 in the low byte and
    // XOFF 0x13 in the high byte.
    QCOMPARE(out(usb::SetFlowCtrl, 0x1311, uint16_t(0x0401)), 0);
    QCOMPARE(out(usb::SetFlowCtrl, 0, uint16_t(index)), 0);
    QCOMPARE(int(chip().flowControl), flow);
}

void TestUsbStandIn::baudRateRequest_data()
{
    QTest::addColumn<int>("value");
    QTest::addColumn<int>("index");
    QTest::addColumn<int>("baud");
    // Divisor of 3 MHz: 14 bits whole, eighths coded 0, 4, 2, 1, 3, 5, 6, 7 with the
    // top code bit in wIndex.
    QTest::newRow("9600: 312.5") << (312 | (1 << 14)) << 0 << 9600;
    QTest::newRow("9615: 312") << 312 << 0 << 9615;
    // 3000000 / 26 = 115384.6, which the chip state reports rounded to nearest.
    QTest::newRow("115200: 26") << 26 << 0 << 115385;
    QTest::newRow("19200: 156.25") << (156 | (2 << 14)) << 0 << 19200;
    // The top code bit comes from the index and the lower two from bits 14 and 15 of the value.
    // Code 4 stands for three eighths, so 3000000 / 100.375 = 29887.9, reported as 29888.
    QTest::newRow("code 4: .375") << (100 | (0 << 14)) << 1 << 29888;
    QTest::newRow("code 7: .875") << (100 | (3 << 14)) << 1 << 29740;
    QTest::newRow("0 is 3 MBd") << 0 << 0 << 3000000;
    // The values 0 and 1 with no fraction are special cases; taken as a plain divisor, 1 would
    // give 3 MBd.
    QTest::newRow("1 is 2 MBd") << 1 << 0 << 2000000;
    QTest::newRow("slowest") << 0x3FFF << 0 << 183;
}

void TestUsbStandIn::baudRateRequest()
{
    QFETCH(int, value);
    QFETCH(int, index);
    QFETCH(int, baud);
    handle = open();
    QVERIFY(handle);
    // The index has to be passed here: the helper's default of 1 would set the top code bit and
    // turn a plain 312 into 312.375.
    QCOMPARE(out(usb::SetBaudRate, uint16_t(value), uint16_t(index)), 0);
    QCOMPARE(int(chip().baud), baud);
}

// The value packs the word length into the low byte, parity from bit 8, stop bits from bit 11 and
// break at bit 14. For 8N2 with break that is 8 + 4096 + 16384, or 0x5008. Stop code 0 means one
// stop bit and 2 means two.
void TestUsbStandIn::dataRequest_data()
{
    QTest::addColumn<int>("value");
    QTest::addColumn<int>("result");
    QTest::addColumn<int>("bits");
    QTest::addColumn<int>("parity");
    QTest::addColumn<int>("stop");
    QTest::addColumn<bool>("breakOn");
    QTest::newRow("8N1") << 8 << 0 << 8 << 0 << 0 << false;
    QTest::newRow("8N2") << (8 | 2 << 11) << 0 << 8 << 0 << 2 << false;
    QTest::newRow("7E1") << (7 | 2 << 8) << 0 << 7 << 2 << 0 << false;
    QTest::newRow("8N2 with break") << (8 | 2 << 11 | 1 << 14) << 0 << 8 << 0 << 2 << true;
    // The expected settings are those of the 8O1 starting state, so a refused request must not
    // apply part of its value.
    QTest::newRow("5 bits refused") << 5 << int(LIBUSB_ERROR_PIPE) << 8 << 1 << 0 << false;
}

void TestUsbStandIn::dataRequest()
{
    QFETCH(int, value);
    QFETCH(int, result);
    QFETCH(int, bits);
    QFETCH(int, parity);
    QFETCH(int, stop);
    QFETCH(bool, breakOn);
    handle = open();
    QVERIFY(handle);
    // No accepted row asks for odd parity, so each of them has to change at least the parity field
    // to pass.
    QCOMPARE(out(usb::SetData, 8 | 1 << 8), 0); // 8O1, no break
    QCOMPARE(out(usb::SetData, uint16_t(value)), result);
    const ChipState s = chip();
    QCOMPARE(int(s.wordLength), bits);
    QCOMPARE(int(s.parity), parity);
    QCOMPARE(int(s.stopBits), stop);
    QCOMPARE(s.breakOn, breakOn);
}

// Bit 8 of the value enables the character and the low byte is the character itself. The low byte
// is stored even when the enable bit is clear, as 0x000A shows: 0x0A, disabled.
void TestUsbStandIn::characterRequests_data()
{
    QTest::addColumn<int>("request");
    QTest::addColumn<int>("value");
    QTest::addColumn<int>("eventChar");
    QTest::addColumn<bool>("eventOn");
    QTest::addColumn<int>("errorChar");
    QTest::addColumn<bool>("errorOn");
    // Both start as 0x11 enabled; each request changes only its own character.
    QTest::newRow("event on") << int(usb::SetEventChar) << 0x0100 << 0x00 << true << 0x11 << true;
    QTest::newRow("event off") << int(usb::SetEventChar) << 0x000A << 0x0A << false << 0x11 << true;
    QTest::newRow("error on") << int(usb::SetErrorChar) << 0x01FE << 0x11 << true << 0xFE << true;
    QTest::newRow("error off") << int(usb::SetErrorChar) << 0x0000 << 0x11 << true << 0x00 << false;
}

void TestUsbStandIn::characterRequests()
{
    QFETCH(int, request);
    QFETCH(int, value);
    QFETCH(int, eventChar);
    QFETCH(bool, eventOn);
    QFETCH(int, errorChar);
    QFETCH(bool, errorOn);
    handle = open();
    QVERIFY(handle);
    // Both characters get the same enabled start, so a request that wrote to the wrong one would
    // show up in the other pair of columns.
    QCOMPARE(out(usb::SetEventChar, 0x0111), 0);
    QCOMPARE(out(usb::SetErrorChar, 0x0111), 0);
    QCOMPARE(out(uint8_t(request), uint16_t(value)), 0);
    const ChipState s = chip();
    QCOMPARE(int(s.eventChar), eventChar);
    QCOMPARE(s.eventCharEnabled, eventOn);
    QCOMPARE(int(s.errorChar), errorChar);
    QCOMPARE(s.errorCharEnabled, errorOn);
}

void TestUsbStandIn::latencyRequests_data()
{
    QTest::addColumn<int>("value");
    QTest::addColumn<int>("result");
    QTest::addColumn<int>("latency");
    QTest::newRow("1 ms") << 1 << 0 << 1;
    QTest::newRow("80 ms") << 80 << 0 << 80;
    QTest::newRow("255 ms") << 255 << 0 << 255;
    // The expected 16 is the chip's default in a fresh world, which a refused request leaves in
    // force.
    QTest::newRow("0 refused") << 0 << int(LIBUSB_ERROR_PIPE) << 16;
}

void TestUsbStandIn::latencyRequests()
{
    QFETCH(int, value);
    QFETCH(int, result);
    QFETCH(int, latency);
    handle = open();
    QVERIFY(handle);
    QCOMPARE(out(usb::SetLatencyTimer, uint16_t(value)), result);
    unsigned char got[2] = {0, 0};
    // The timer is read back over USB and also from the chip state, so the get request is checked
    // independently of the set request. The result 1 is the number of bytes delivered.
    QCOMPARE(libusb_control_transfer(handle, In, usb::GetLatencyTimer, 0, 1, got, 1, 1000), 1);
    QCOMPARE(int(got[0]), latency);
    QCOMPARE(int(chip().latencyMs), latency);
    // The answer does not fit in nothing.
    QCOMPARE(libusb_control_transfer(handle, In, usb::GetLatencyTimer, 0, 1, got, 0, 1000),
             int(LIBUSB_ERROR_OVERFLOW));
}

void TestUsbStandIn::bitModeAndPins_data()
{
    QTest::addColumn<int>("value");
    QTest::addColumn<int>("mask");
    QTest::addColumn<int>("mode");
    QTest::addColumn<int>("pins");
    // Fresh pins are inputs and read high; CBUS bit-bang drives CBUS0 and CBUS1.
    QTest::newRow("fresh: reset") << 0x0000 << 0x00 << 0x00 << 0x3;
    // In 0x2032 the high byte is the mode and 0x32 the mask: both pins are outputs, CBUS1 high and
    // CBUS0 low, so the pins read 2. With mask 0x00 both are inputs and read 3.
    QTest::newRow("cbus route 2") << 0x2032 << 0x32 << 0x20 << 0x2;
    QTest::newRow("cbus route 3") << 0x2033 << 0x33 << 0x20 << 0x3;
    QTest::newRow("cbus inputs") << 0x2000 << 0x00 << 0x20 << 0x3;
}

void TestUsbStandIn::bitModeAndPins()
{
    QFETCH(int, value);
    QFETCH(int, mask);
    QFETCH(int, mode);
    QFETCH(int, pins);
    handle = open();
    QVERIFY(handle);
    QCOMPARE(out(usb::SetBitMode, uint16_t(value)), 0);
    const ChipState s = chip();
    QCOMPARE(int(s.bitMask), mask);
    QCOMPARE(int(s.bitMode), mode);
    // The low nibble of this filler is 0xA, which no row expects, so a call that reports success
    // without writing a byte still fails the test.
    unsigned char got = 0xAA;
    QCOMPARE(libusb_control_transfer(handle, In, usb::ReadPins, 0, 1, &got, 1, 1000), 1);
    QCOMPARE(int(got & 0x0F), pins);
}

// Reads the same two status bytes that head each bulk packet, here through a control transfer.
void TestUsbStandIn::modemStatusPoll()
{
    handle = open();
    QVERIFY(handle);
    unsigned char got[2] = {0, 0};
    QCOMPARE(libusb_control_transfer(handle, In, usb::PollModemStatus, 0, 1, got, 2, 1000), 2);
    QCOMPARE(int(got[0]), 0x31); // CTS, DSR and the bit that is always set
    QCOMPARE(int(got[1]), 0x60); // transmitter empty
}

// Covers request numbers the device does not answer, known numbers sent in the wrong direction,
// and a known number under the class type instead of the vendor type. Direction, type and number
// all have to match.
void TestUsbStandIn::otherRequestsStall_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<int>("request");
    QTest::newRow("out 0x08") << int(Out) << 0x08;
    QTest::newRow("out 0x0D") << int(Out) << 0x0D;
    QTest::newRow("eeprom read") << int(In) << 0x90;
    QTest::newRow("eeprom write") << int(Out) << 0x91;
    QTest::newRow("eeprom erase") << int(Out) << 0x92;
    QTest::newRow("latency get as out") << int(Out) << int(usb::GetLatencyTimer);
    QTest::newRow("latency set as in") << int(In) << int(usb::SetLatencyTimer);
    QTest::newRow("class request")
        << int(LIBUSB_REQUEST_TYPE_CLASS | LIBUSB_ENDPOINT_OUT) << int(usb::SetLatencyTimer);
}

void TestUsbStandIn::otherRequestsStall()
{
    QFETCH(int, type);
    QFETCH(int, request);
    handle = open();
    QVERIFY(handle);
    unsigned char data[2] = {0, 0};
    // The value sent is 5, so a latency request that was wrongly accepted would move the timer
    // away from its default of 16. Only the inward requests offer room for data.
    QCOMPARE(libusb_control_transfer(handle, uint8_t(type), uint8_t(request), 5, 1, data,
                                     (type & LIBUSB_ENDPOINT_IN) ? 2 : 0, 1000),
             int(LIBUSB_ERROR_PIPE));
    QCOMPARE(int(chip().latencyMs), 16);
}

void TestUsbStandIn::bulkInComesInStatusLedPackets()
{
    handle = open();
    QVERIFY(handle);
    echoSetup();
    QByteArray sent(200, Qt::Uninitialized);
    // The step of 7 is odd, so the values do not repeat within 256 bytes, and a lost, doubled or
    // swapped packet changes the payload.
    for (int i = 0; i < sent.size(); ++i)
        sent[i] = char(i * 7 + 1);
    int done = 0;
    QCOMPARE(libusb_bulk_transfer(handle, 0x02, reinterpret_cast<unsigned char *>(sent.data()),
                                  int(sent.size()), &done, 1000),
             0);
    QCOMPARE(done, int(sent.size()));
    // 200 bytes of 11 bits at 9600 baud take about 229 ms, and the 2 ms latency still fits into
    // the wait.
    QThread::msleep(250); // all of it on the line and handed over

    // One large transfer: full packets, then the short one that ends it.
    unsigned char buffer[4096];
    QCOMPARE(libusb_bulk_transfer(handle, 0x81, buffer, sizeof buffer, &done, 1000), 0);
    QByteArray payload;
    int packets = 0;
    for (int p = 0; p < done; p += 64, ++packets) {
        const int size = qMin(64, done - p);
        QCOMPARE(int(buffer[p]), 0x31);
        QCOMPARE(int(buffer[p + 1]), 0x60);
        // A short packet ends a bulk transfer, so only the last one may hold fewer than 64 bytes.
        if (p + 64 < done)
            QCOMPARE(size, 64);
        payload.append(reinterpret_cast<char *>(buffer) + p + 2, size - 2);
    }
    QCOMPARE(payload, sent);
    // Three full packets and one of 16 bytes make 208 bytes on the bus for 200 bytes of payload.
    QCOMPARE(packets, 4); // 62 + 62 + 62 + 14

    // A buffer smaller than a packet takes what fits, the rest stays for the next.
    QCOMPARE(libusb_bulk_transfer(handle, 0x02, reinterpret_cast<unsigned char *>(sent.data()), 10,
                                  &done, 1000),
             0);
    QThread::msleep(30);
    // Six bytes hold the two status bytes and four of the ten echoed ones. The other six must come
    // in a later transfer, behind status bytes of their own.
    QCOMPARE(libusb_bulk_transfer(handle, 0x81, buffer, 6, &done, 1000), 0);
    QCOMPARE(done, 6);
    QCOMPARE(QByteArray(reinterpret_cast<char *>(buffer) + 2, 4), sent.left(4));
    QCOMPARE(readPayload(6, 100), sent.mid(4, 6));
}

void TestUsbStandIn::idleBulkInIsStatusAlone()
{
    handle = open();
    QVERIFY(handle);
    QCOMPARE(out(usb::SetLatencyTimer, 5), 0);
    unsigned char buffer[512];
    // Starts at -1 so that a transfer which never sets the count cannot pass for one that
    // delivered data.
    int done = -1;
    // Nothing received: each latency period brings the status bytes alone.
    for (int i = 0; i < 3; ++i) {
        QCOMPARE(libusb_bulk_transfer(handle, 0x81, buffer, sizeof buffer, &done, 1000), 0);
        QCOMPARE(done, 2);
    }
    // A time-out shorter than the latency timer ends the transfer with nothing.
    QCOMPARE(out(usb::SetLatencyTimer, 200), 0);
    // The chip has nothing to send for 200 ms and the caller waits only 10 ms, so not even the
    // status bytes arrive.
    QCOMPARE(libusb_bulk_transfer(handle, 0x81, buffer, sizeof buffer, &done, 10),
             int(LIBUSB_ERROR_TIMEOUT));
    QCOMPARE(done, 0);
}

void TestUsbStandIn::unpluggedDeviceFailsEveryTransfer_data()
{
    QTest::addColumn<int>("call");
    QTest::newRow("bulk in") << 0;
    QTest::newRow("bulk out") << 1;
    QTest::newRow("control out") << 2;
    QTest::newRow("control in") << 3;
    QTest::newRow("string") << 4;
}

// The handle is opened and claimed before the device is pulled, so each call meets the removal on
// a handle that was working. One call is made per row, in a fresh world, which keeps an earlier
// failure from influencing a later call.
void TestUsbStandIn::unpluggedDeviceFailsEveryTransfer()
{
    QFETCH(int, call);
    handle = open();
    QVERIFY(handle);
    World::instance().setPlugged(Serial, false);
    unsigned char buffer[64] = {0};
    int done = 0;
    int r = 0;
    switch (call) {
    case 0:
        r = libusb_bulk_transfer(handle, 0x81, buffer, sizeof buffer, &done, 1000);
        break;
    case 1:
        r = libusb_bulk_transfer(handle, 0x02, buffer, 4, &done, 1000);
        break;
    case 2:
        r = out(usb::ModemCtrl, 0x0202);
        break;
    case 3:
        r = libusb_control_transfer(handle, In, usb::PollModemStatus, 0, 1, buffer, 2, 1000);
        break;
    case 4:
        r = libusb_get_string_descriptor_ascii(handle, 3, buffer, sizeof buffer);
        break;
    }
    QCOMPARE(r, int(LIBUSB_ERROR_NO_DEVICE));
    QCOMPARE(done, 0);
    // Plugged back, the old handle stays dead; a new one works.
    World::instance().setPlugged(Serial, true);
    QCOMPARE(out(usb::ModemCtrl, 0x0202), int(LIBUSB_ERROR_NO_DEVICE));
    // The dead handle still has to be closed, and before the member is overwritten; cleanup then
    // closes only the new one.
    libusb_close(handle);
    handle = open();
    QVERIFY(handle);
    QCOMPARE(out(usb::ModemCtrl, 0x0202), 0);
}

// Works through a libftdi context of its own and leaves the shared handle null, so cleanup has
// nothing to close and the context is released at the end of the test.
void TestUsbStandIn::ftdiLibraryDrivesTheController()
{
    ftdi_context *ftdi = ftdi_new();
    QVERIFY(ftdi);
    ftdi_device_list *devices = nullptr;
    QCOMPARE(ftdi_usb_find_all(ftdi, &devices, usb::VendorId, usb::ProductId), 2);
    char description[64];
    char serial[16];
    QCOMPARE(ftdi_usb_get_strings(ftdi, devices->dev, nullptr, 0, description, sizeof description,
                                  serial, sizeof serial),
             0);
    QCOMPARE(QByteArray(description), QByteArray("VC620"));
    // The serial tells which controller came first in the list, so the state checks and the
    // unplugging below follow that one without assuming an order.
    const QString opened = QString::fromLatin1(serial);
    QVERIFY(World::instance().serials().contains(opened));

    QCOMPARE(ftdi_usb_open_dev(ftdi, devices->dev), 0);
    // The open context keeps the device alive, so the list can go now.
    ftdi_list_free(&devices);
    // The library derives the chip type from the device descriptor, where release 0x1000 stands
    // for the FT-X series.
    QCOMPARE(int(ftdi->type), int(TYPE_230X));
    QCOMPARE(ftdi->max_packet_size, 64u);
    ChipState s;
    QVERIFY(World::instance().chipState(opened, s));
    QVERIFY(s.opened);
    // Opening through the library sets 9600 baud by itself, so this also passes the library's own
    // divisor coding through the simulated chip.
    QCOMPARE(int(s.baud), 9600);

    // The link's settings, through the library's own calls.
    QCOMPARE(ftdi_set_line_property(ftdi, BITS_8, STOP_BIT_2, NONE), 0);
    QCOMPARE(ftdi_set_latency_timer(ftdi, 2), 0);
    unsigned char latency = 0;
    QCOMPARE(ftdi_get_latency_timer(ftdi, &latency), 0);
    QCOMPARE(int(latency), 2);
    // Route 2 comes between the fresh route 3 and route 0, so that one pin changes at a time, as
    // in echoSetup.
    QCOMPARE(ftdi_set_bitmode(ftdi, 0x32, BITMODE_CBUS), 0);
    QCOMPARE(ftdi_set_bitmode(ftdi, 0x30, BITMODE_CBUS), 0);
    // All bits start set, so the check for two low pins fails if the call leaves the byte
    // untouched.
    unsigned char pins = 0xFF;
    QCOMPARE(ftdi_read_pins(ftdi, &pins), 0);
    QCOMPARE(int(pins & 3), 0);
    QCOMPARE(ftdi_setrts(ftdi, 1), 0);
    QCOMPARE(ftdi_set_line_property2(ftdi, BITS_8, STOP_BIT_2, NONE, BREAK_ON), 0);
    QVERIFY(World::instance().chipState(opened, s));
    QVERIFY(s.breakOn && s.rts);
    QCOMPARE(int(s.stopBits), 2);
    // The break is lifted before any data is written, since a line held in break cannot carry
    // bytes.
    QCOMPARE(ftdi_set_line_property2(ftdi, BITS_8, STOP_BIT_2, NONE, BREAK_OFF), 0);
    unsigned short status = 0;
    QCOMPARE(ftdi_poll_modem_status(ftdi, &status), 0);
    // The library puts the first status byte in the low half and the second in the high half: 0x31
    // and 0x60 become 0x6031.
    QCOMPARE(int(status), 0x6031);

    // Written bytes come back as the bus's echo, the status bytes taken out.
    unsigned char bytes[] = {0x10, 0x20, 0x30};
    QCOMPARE(ftdi_write_data(ftdi, bytes, 3), 3);
    QByteArray echo;
    unsigned char buffer[256];
    for (int i = 0; i < 50 && echo.size() < 3; ++i) {
        // A result of 0 means that only status bytes came in, so the loop tries again, up to 50
        // times, and only a negative result is an error.
        const int n = ftdi_read_data(ftdi, buffer, sizeof buffer);
        QVERIFY(n >= 0);
        echo.append(reinterpret_cast<char *>(buffer), n);
    }
    QCOMPARE(echo, QByteArray("\x10\x20\x30"));

    // The same through the library's asynchronous transfers.
    ftdi_transfer_control *write = ftdi_write_data_submit(ftdi, bytes, 2);
    QVERIFY(write);
    // This call waits for the transfer to finish and frees its control block, so the pointer must
    // not be used afterwards.
    QCOMPARE(ftdi_transfer_data_done(write), 2);
    echo.clear();
    for (int i = 0; i < 50 && echo.size() < 2; ++i) {
        ftdi_transfer_control *read = ftdi_read_data_submit(ftdi, buffer, 2);
        QVERIFY(read);
        const int n = ftdi_transfer_data_done(read);
        QVERIFY(n >= 0);
        echo.append(reinterpret_cast<char *>(buffer), n);
    }
    QCOMPARE(echo, QByteArray("\x10\x20"));

    // Pulled out: the library's calls fail.
    World::instance().setPlugged(opened, false);
    QVERIFY(ftdi_read_data(ftdi, buffer, sizeof buffer) < 0);
    QVERIFY(ftdi_setrts(ftdi, 0) < 0);
    // The device is gone, but the handle and the context still belong to the test and are released
    // as usual.
    ftdi_usb_close(ftdi);
    ftdi_free(ftdi);
}

QTEST_GUILESS_MAIN(TestUsbStandIn)
#include "tst_usbstandin.moc"
