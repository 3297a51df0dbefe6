#pragma once

#include <QByteArray>
#include <QMetaType>

// One card packet as collected from the bus: which slot sent it and, for a good
// packet, its body with the zero chain undone (reply opcode byte first). A bad packet
// keeps only its raw length.
struct RawPacket
{
    int cardIndex = 0;
    int errorLength = 0; // 0 for a good packet, else the raw length of the bad one
    QByteArray payload;  // decoded body of a good packet; empty for a bad one

    RawPacket() = default;

    // Checks and decodes the collected bytes of one card packet: Fletcher sums, then
    // the zero chain, which must run back exactly to the position before the body.
    RawPacket(int cardIndex, const QByteArray &stream);

    // A packet given field by field (a bad packet: index, raw length, empty payload).
    RawPacket(int cardIndex, int errorLength, const QByteArray &payload);

    bool isGood() const { return errorLength == 0; }
};

Q_DECLARE_METATYPE(RawPacket)
