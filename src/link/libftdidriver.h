#pragma once

#include "d2xx.h"

#include <QString>

// The driver calls over the open FTDI library (libftdi1, through libusb-1.0), for
// computers without the vendor's D2XX library. It lists 0403:6015 devices, and gives
// each open device a reader thread that fills a receive queue from the chip's bulk
// stream and signals the event handed to SetEventNotification as the D2XX library does,
// so that the link layer cannot tell the two apart.
namespace LibftdiDriver {

// False when the program was built without libftdi1 (the table is then empty).
bool available();
// The calls, one table for the process.
const D2xxApi &api();
// "libftdi1 1.5", for the window's driver notice.
QString versionText();

} // namespace LibftdiDriver
