#pragma once

#include "rawpacket.h"

#include <QByteArray>
#include <QLoggingCategory>
#include <vector>

Q_DECLARE_LOGGING_CATEGORY(lcRawPacketGetter)

// Second and third receive layer: lays the bytes of each bus frame out per card slot
// (byte i belongs to slot i) and collects each slot's bytes into card packets. A card
// packet ends two bytes after its first 0x00, the end marker.
//
// The first frame length seen is tentative; once five more frames had that length it
// is established, and a frame of another length is dropped and makes the next
// collection flush every partial packet as bad.
class RawPacketGetter
{
public:
    // Frames of the established length counted at most.
    static constexpr int kMaxMatchCount = 256;
    // Matching frames after which the slot layout is no longer replaced.
    static constexpr int kEstablishedMatches = 5;
    // A slot stream this long without an end marker is collected as a bad packet;
    // the longest reply (128 pairs, 4 wires) is about 1550 bytes.
    static constexpr int kMaxPacketBytes = 2048;

    RawPacketGetter() = default;

    // Returns true when the frame length equalled the slot count.
    bool addFrame(const QByteArray &frame);

    // Packets completed since the last call, in slot order, then (after a dropped
    // frame) one bad packet for every slot that held a partial packet.
    std::vector<RawPacket> getAllCompletePackets();

    // Empties every slot stream; keeps the layout, matchCount and flushPending.
    void restartPackets();

    // Forgets the layout: no streams, matchCount 0, no flush pending.
    void clearAll();

    int slotCount() const { return int(streams.size()); }

    // Set to 0 by the owner just before it changes the frame interval, so that the
    // next frame of a new length replaces the layout instead of being dropped.
    int matchCount = 0;

private:
    void resetSlots(int count);

    bool flushPending = false;
    std::vector<QByteArray> streams;
    QByteArray slotStates; // per slot: -1 inside a packet, 3/1 after its end marker, 0 done
};
