#pragma once

// The virtual controllers as USB devices (usbstandin.cpp): the FT-X chip's vendor
// requests, as the chip numbers them.

#include <cstdint>

namespace vc620sim {
namespace usb {

enum Request : uint8_t
{
    Reset = 0x00,           // wValue 0 reset, 1 clear the transmit buffer, 2 the receive buffer
    ModemCtrl = 0x01,       // wValue: mask << 8 | levels; bit 0 DTR, bit 1 RTS
    SetFlowCtrl = 0x02,     // wIndex high byte: 1 RTS/CTS, 2 DTR/DSR, 4 XON/XOFF
    SetBaudRate = 0x03,     // wValue, wIndex bit 0: the divisor of 3 MHz
    SetData = 0x04,         // wValue: bits | parity << 8 | stop bits << 11 | break << 14
    PollModemStatus = 0x05, // IN: modem status, line status
    SetEventChar = 0x06,    // wValue: character | enabled << 8
    SetErrorChar = 0x07,    // wValue: character | enabled << 8
    SetLatencyTimer = 0x09, // wValue: 1..255 ms
    GetLatencyTimer = 0x0A, // IN: one byte
    SetBitMode = 0x0B,      // wValue: pin mask | mode << 8
    ReadPins = 0x0C,        // IN: one byte
};

// The next bulk-in transfer starts ms late, as a reader thread the machine held up.
void holdNextBulkIn(int ms);

constexpr uint16_t VendorId = 0x0403;
constexpr uint16_t ProductId = 0x6015;

} // namespace usb
} // namespace vc620sim
