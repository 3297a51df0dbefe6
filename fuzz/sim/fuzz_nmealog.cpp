// A receiver's NMEA log through the simulator's reader. A log it takes keeps every line
// in order within the bounds the replay relies on; one it refuses says why.

#include "nmealog.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray raw(reinterpret_cast<const char *>(data), int(size));
    vc620sim::NmeaLog log;
    QString error;
    if (!vc620sim::NmeaLog::parse(raw, log, &error)) {
        if (error.isEmpty())
            __builtin_trap();
        return 0;
    }
    if (log.epochs.empty() || log.cycleSeconds != log.epochs.back().offsetSeconds + 1)
        __builtin_trap();
    int64_t last = -1;
    for (const vc620sim::NmeaLog::Epoch &e : log.epochs) {
        // Bursts a second to maxGapSeconds apart, each within what a second carries.
        if (e.offsetSeconds <= last ||
            (last >= 0 && e.offsetSeconds - last > vc620sim::NmeaLog::maxGapSeconds) ||
            e.bytes.empty() || e.bytes.size() > size_t(vc620sim::NmeaLog::maxEpochBytes) ||
            e.bytes.back() != '\n' || log.epochAt(e.offsetSeconds) != &e)
            __builtin_trap();
        last = e.offsetSeconds;
    }
    return 0;
}
