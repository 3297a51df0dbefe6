#pragma once

// Makes the virtual controller the link layer's D2XX driver, with its plug and unplug
// notices reaching the program as device changes, as a real driver's would.

// The simulator's headers name a parameter "signals": they go before any QObject header.
#include "vc620simapi.h"
#include "vc620world.h"

#include "devicechangefilter.h"
#include "ftd2xxraw.h"

namespace simtest {

inline void useSimulatorAsDriver()
{
    static const D2xxApi api = vc620sim::simApi();
    ftd2xxRaw::setDefaultApi(&api);
    vc620sim::World::instance().setDeviceChangeCallback(
        [] { DeviceChangeFilter::raiseDeviceChange(); });
}

} // namespace simtest
