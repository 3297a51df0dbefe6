#pragma once

#include <cstdint>
#include <vector>

// What the virtual controller does differently per platform, as the real driver and
// system do: how an armed receive event is signalled, how the programs on the computer
// learn that a device came or went, and the CPU clock of the world's timer thread.
namespace vc620sim::platform {

// Signals each event handed to FT_SetEventNotification.
void signalEvents(const std::vector<void *> &events);

// True where the system tells every program of device changes by itself (Windows:
// WM_DEVICECHANGE); announceDeviceChange() then does so for this process.
bool announcesDeviceChanges();
void announceDeviceChange();

// The calling thread's CPU clock, and the CPU seconds it has counted (0 when unknown).
using ThreadClock = std::intptr_t;
ThreadClock currentThreadClock();
double threadCpuSeconds(ThreadClock clock);

} // namespace vc620sim::platform
