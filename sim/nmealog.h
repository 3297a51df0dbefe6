#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <vector>

namespace vc620sim {

// A GPS receiver's log of NMEA sentences, cut into the bursts the receiver sent
// together (one per reported time), for a receiver that replays it instead of making
// up its own sentences.
struct NmeaLog
{
    struct Epoch
    {
        // Seconds from the start of the log; whole seconds, the receiver's pace.
        int64_t offsetSeconds = 0;
        std::vector<uint8_t> bytes; // the sentences as sent, each ending in CR LF
    };
    std::vector<Epoch> epochs;
    // Seconds after which the log starts again.
    int64_t cycleSeconds = 0;

    // The biggest log a receiver takes, and the longest line.
    static constexpr int maxBytes = 1024 * 1024;
    static constexpr int maxLineLength = 200;
    // What 9600 baud carries in a second, with room to spare: a burst longer than this
    // would run into the next second.
    static constexpr int maxEpochBytes = 800;
    // A longer silence in a log is a gap between two recordings, replayed as this.
    static constexpr int maxGapSeconds = 10;

    // Reads a log: lines ending in LF or CR LF, blank lines skipped. A sentence whose
    // time field (RMC, GGA, GLL, GNS, ZDA) differs from the burst's starts a new burst,
    // as many seconds later as the times differ (at least 1, at most maxGapSeconds);
    // lines without a time join the burst before them, and are kept as they are, even
    // when they are not valid sentences: a real receiver's output is replayed, faults
    // and all. False, with the reason in *error, for an empty or oversized log, a line
    // over maxLineLength, a burst over maxEpochBytes, or no line beginning with '$'.
    static bool parse(const QByteArray &data, NmeaLog &out, QString *error = nullptr);

    // The burst that begins at this many seconds after the log's start, or null
    // (looping: the time is taken modulo cycleSeconds).
    const Epoch *epochAt(int64_t seconds) const;
};

} // namespace vc620sim
