#pragma once

#include "buscodec.h"
#include "d2xx.h"
#include "linecard.h"
#include "nmealog.h"

#include <QString>

#include <cstdint>
#include <deque>
#include <limits>
#include <memory>
#include <vector>

namespace vc620sim {

class World;

// Times are nanoseconds since the world's start.
using SimTime = int64_t;
constexpr SimTime kNever = std::numeric_limits<SimTime>::max();

// Arrival time of the end of byte i (0-based) of a transmission starting at 0:
// 11 bits a byte at 9600 baud.
inline SimTime byteTime(int64_t i)
{
    return i * 11000000000LL / 9600;
}

struct GpsSettings
{
    bool present = true;
    bool fix = true;
    double latitude = 0;
    double longitude = 0;
    bool weekRollover = false; // dates reported 1024 weeks early
    QString talker = QStringLiteral("GP");
    // When set, the receiver replays this log, looping, instead of the sentences above.
    std::shared_ptr<const NmeaLog> log;
};

enum class Leading80
{
    Never,
    Always,
    Alternate
};

// One VC620: its USB identity, the FT-X chip as the driver shows it, the line card bus
// with its cards, and the GPS receiver. Every member is guarded by the world's lock.
class SimController
{
public:
    explicit SimController(World *world);

    // USB identity and presence.
    QString serial;
    QString description = QStringLiteral("VC620");
    uint32_t locId = 0;
    bool plugged = true;
    uint32_t plugGeneration = 0;
    bool opened = false;
    uintptr_t handle = 0;

    std::vector<LineCard> cards;
    GpsSettings gps;
    Leading80 leading80 = Leading80::Alternate;

    // Faults on demand.
    int failReads = 0;
    int failWrites = 0;
    int corruptBytes = 0;
    int dropFrames = 0;
    // Command frames the cards receive with one bit flipped (they answer "corrupted"):
    // the next ones, or only those of one opcode (corruptOpcode >= 0).
    int corruptCommands = 0;
    int corruptOpcode = -1;
    // Stray frames, one byte longer than the cards' frames, sent as one burst right
    // after the cards' next frame: the cards' own streams lose nothing.
    int noiseFrames = 0;
    // A boot loader fault pulled the controller out; the world unplugs it once the
    // call that caused it lets go of the lock.
    bool unplugRequested = false;

    // Chip settings.
    uint8_t latencyMs = 16;
    uint8_t bitMask = 0;
    uint8_t bitMode = 0;
    uint32_t baud = 9600;
    uint8_t wordLength = FT_BITS_8;
    uint8_t stopBits = FT_STOP_BITS_1;
    uint8_t parity = FT_PARITY_NONE;
    uint8_t eventChar = 0;
    bool eventCharEnabled = false;
    uint8_t errorChar = 0;
    bool errorCharEnabled = false;
    uint16_t flowControl = FT_FLOW_NONE;
    uint32_t readTimeoutMs = 0;
    uint32_t writeTimeoutMs = 0;
    uint32_t eventMask = 0;
    void *eventHandle = nullptr;

    // A freshly plugged device.
    void resetChip(SimTime now);
    // Opening: what arrived while nobody listened is gone.
    void openHandle(SimTime now);
    void closeHandle();

    int route() const;
    bool rtsOn() const { return rts; }
    bool breakIsOn() const { return breakOn; }
    uint8_t pinLevels() const;
    bool lineSettingsMatch() const;

    // Moves every byte that has arrived by now through the chip into the driver's queue;
    // events to signal are appended.
    void advance(SimTime now, std::vector<void *> &events);
    // When the driver will next hand bytes over (an early guess is allowed, a late one
    // is not); kNever when nothing can arrive.
    SimTime nextDelivery(SimTime now);

    size_t queued() const { return hostQueue.size(); }
    size_t take(uint8_t *out, size_t count);

    void purge(SimTime now, uint32_t mask);
    void setBitMode(SimTime now, uint8_t mask, uint8_t mode);
    void setRts(SimTime now, bool on);
    void setBreak(SimTime now, bool on);
    void write(SimTime now, const uint8_t *bytes, size_t count);

    // A receiver fitted, removed or changed: sentences not yet begun follow the new settings.
    void setGps(SimTime now, const GpsSettings &settings);

    // The cards changed (added, removed, silenced): rebuild the bus frames not yet begun.
    void cardsChanged(SimTime now, int addedSlot = -1);

    // What the talker side drives on its pairs.
    bool drivingBeacon() const;
    int cardOffset(size_t slot) const; // pairs of the cards before the slot
    // Raw pair number a talker card drives at its pair index, 0 when it drives none.
    int beaconPair(size_t slot, int index) const;
    bool beaconCableX() const { return startCableX; }
    // Talker position (1-based) -> slot and index; false when no card is there.
    bool locate(int position, size_t &slot, int &index) const;

    // Bus state, for tests and the control API.
    enum class CardsState
    {
        Dormant,
        Idle,
        Asleep,
        Streaming
    };
    CardsState cardsState = CardsState::Dormant;
    uint8_t commandOp = 0;
    uint32_t intervalUnits = 0; // 10 µs units; 0 = back to back
    uint8_t ledOp = 0;

private:
    struct TimedByte
    {
        SimTime t;
        uint8_t b;
    };
    struct BusFrame
    {
        SimTime start;
        uint64_t index;
        std::vector<uint8_t> bytes;
        bool usedCorrupt;
        bool usedDrop;
        int usedNoise;
    };
    struct GpsBlock
    {
        SimTime start;
        std::vector<uint8_t> bytes;
    };

    void skipTo(SimTime now);
    void deliver(SimTime t, uint8_t b, std::vector<void *> &events);
    void flush(std::vector<void *> &events);
    uint8_t lineByte(uint8_t b) const;
    bool generateFrame();
    void startStream(SimTime t0, uint8_t op, bool oneShot);
    void stopStream(SimTime now);
    void dropFramesAfter(SimTime now);
    void generateGps(SimTime until);
    void processCommand(const uint8_t *bytes, size_t count, SimTime end);
    std::vector<uint8_t> replyPayload(size_t slot, int64_t repetition) const;
    int cardByte(size_t slot, uint64_t frameIndex);

    World *world;

    // Driver and chip queues.
    std::deque<uint8_t> hostQueue;
    std::vector<uint8_t> chipBuffer;
    SimTime chipFirst = 0;

    // Line activity.
    std::deque<TimedByte> echo;
    SimTime txBusyUntil = 0;
    bool rts = false;
    bool breakOn = false;
    SimTime breakSince = 0;
    bool breakWithTx = false;
    bool startArmed = false;
    SimTime rtsSince = 0;
    bool rtsClean = false; // no break and no byte while transmit was enabled

    // Bus stream.
    std::deque<BusFrame> frames;
    size_t frontPos = 0;
    SimTime nextFrameStart = 0;
    uint64_t nextFrameIndex = 0;
    bool leadPending = false;
    bool leadToggle = false;
    bool oneShot = false;
    bool lineSignal = false; // the cards drive the beacon signal
    int startPair = 1;
    bool startCableX = false;

    // GPS stream.
    std::deque<GpsBlock> gpsBlocks;
    size_t gpsPos = 0;
    bool gpsActive = false;
    SimTime nextSecond = 0;
};

} // namespace vc620sim
