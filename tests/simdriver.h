#pragma once

// Makes the virtual controller the link layer's D2XX driver, with its plug and unplug
// notices reaching the program as device changes, as a real driver's would.

// The simulator's headers name a parameter "signals": they go before any QObject header.
#include "vc620simapi.h"
#include "vc620world.h"

#include "devicechangefilter.h"
#include "ftd2xxraw.h"

#include <QtGlobal>

namespace simtest {

// VK620_DRIVER=libftdi (a second registration of the test): the link's open driver,
// through the real libftdi1, onto the USB-level virtual controllers linked into the test.
inline bool overOpenDriver()
{
    return qEnvironmentVariable("VK620_DRIVER") == QLatin1String("libftdi");
}

inline void useSimulatorAsDriver()
{
    static const D2xxApi api = vc620sim::simApi();
    ftd2xxRaw::setDefaultApi(overOpenDriver() ? nullptr : &api);
    // Where the world announces plugs as the system does (Windows), they reach the
    // program that way alone, as a real chip's would.
    if (vc620sim::World::announcesDeviceChanges())
        vc620sim::World::instance().setDeviceChangeCallback(nullptr);
    else
        vc620sim::World::instance().setDeviceChangeCallback(
            [] { DeviceChangeFilter::raiseDeviceChange(); });
}

} // namespace simtest
