/*
 * Splits bus frames into one byte stream per slot and hands out each stream as a RawPacket once it
 * has ended. addFrame() settles the frame length, appends a byte to each slot's stream and steps
 * that slot's state; getAllCompletePackets() turns ended streams into packets and starts them
 * anew. Collect after each addFrame(), because an ended stream still takes the bytes of later
 * frames and would be checked with them.
 */
#include "rawpacketgetter.h"

#include <QTime>

Q_LOGGING_CATEGORY(lcRawPacketGetter, "vk620.protocol.rawpacketgetter", QtWarningMsg)

namespace {

constexpr char kInPacket = char(0xff);
constexpr char kComplete = 0;
// Internal: the stream outgrew any packet and is collected as a bad one.
constexpr char kOverlong = 0x40;

// Stream capacity kept across packets, so that collecting one does not reallocate.
constexpr int kSlotReserve = 256;

} // namespace

void RawPacketGetter::resetSlots(int count)
{
    clearAll();
    streams.resize(size_t(count));
    for (QByteArray &stream : streams)
        stream.reserve(kSlotReserve);
    slotStates = QByteArray(count, kInPacket);
}

bool RawPacketGetter::addFrame(const QByteArray &frame)
{
    const int a = frame.size();
    const int b = slotCount();
    bool result = false;
    if (b == 0) {
        resetSlots(a);
    } else if (a == b) {
        // Counts up to 256 and stays there: 255 gives 256, and 256 gives 256 - 1 + 1.
        matchCount = matchCount - (matchCount >> 8) + 1;
        result = true;
    } else if (matchCount >= kEstablishedMatches) {
        qCDebug(lcRawPacketGetter).nospace().noquote()
            << "ERROR: frame len " << a << " doesn't match established " << b << ":"
            << frame.toHex();
        // The slots may each have lost a byte with this frame, so their partial packets can no
        // longer be trusted to decode.
        flushPending = true;
        return false;
    } else {
        qCDebug(lcRawPacketGetter).nospace().noquote()
            << "ERROR: frame len " << a << " doesn't match tentative " << b << ":" << frame.toHex();
        // This frame's bytes become the first of the new streams; the false result only says that
        // its length did not match.
        resetSlots(a);
    }

    const char *bytes = frame.constData();
    char *states = slotStates.data();
    for (int i = 0; i < a; ++i) {
        QByteArray &stream = streams[size_t(i)];
        const char x = bytes[i];
        stream.append(x);
        signed char state = static_cast<signed char>(states[i]);
        if (state == kComplete || state == kOverlong)
            continue;
        // State -1 stays -1 under the shift until a zero byte masks it to 7; the shifts then give
        // 3, 1 and 0. Another zero in the last two bytes changes nothing, as 3 & 7 is still 3.
        if (x == 0)
            state &= 7;
        state >>= 1;
        // Only a stream still waiting for its zero is cut off; one past its end marker may finish
        // beyond the limit.
        if (state == -1 && stream.size() >= kMaxPacketBytes)
            state = kOverlong;
        states[i] = char(state);
    }
    return result;
}

std::vector<RawPacket> RawPacketGetter::getAllCompletePackets()
{
    qCDebug(lcRawPacketGetter) << "RawPacketGetter::getAllCompletePackets()";
    std::vector<RawPacket> packets;
    char *states = slotStates.data();
    const int count = slotCount();
    for (int i = 0; i < count; ++i) {
        const char state = states[i];
        if (state != kComplete && state != kOverlong)
            continue;
        QByteArray &stream = streams[size_t(i)];
        if (state == kComplete) {
            qCDebug(lcRawPacketGetter).noquote()
                << "raw packet:" << QTime::currentTime().toString(QStringLiteral("hh:mm:ss.zzz"))
                << " :" << stream.toHex();
            packets.emplace_back(i, stream);
        } else {
            packets.emplace_back(i, stream.size(), QByteArray());
        }
        // resize(0) keeps the reserved capacity, which clear() would give up.
        stream.resize(0);
        states[i] = kInPacket;
    }

    if (flushPending) {
        flushPending = false;
        for (int i = 0; i < count; ++i) {
            QByteArray &stream = streams[size_t(i)];
            if (stream.isEmpty())
                continue;
            packets.emplace_back(i, stream.size(), QByteArray());
            stream.resize(0);
            states[i] = kInPacket;
        }
    }
    return packets;
}

void RawPacketGetter::restartPackets()
{
    for (QByteArray &stream : streams)
        stream.resize(0);
    slotStates.fill(kInPacket);
}

void RawPacketGetter::clearAll()
{
    streams.clear();
    slotStates.clear();
    matchCount = 0;
    flushPending = false;
}
