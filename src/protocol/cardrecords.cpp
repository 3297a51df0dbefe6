/*
 * Turns line card replies into plain records and merges those into the CardInfo of a card.
 * Decoding picks a byte layout from the payload length alone, and the apply functions then copy
 * identification fields or add up counters. Pair reports are interpreted through the wireCount and
 * idModel already stored in the card, so an information reply has to be applied before them for
 * 4-wire and half-pair cards to come out right. Totals grow from one report to the next until
 * resetReportTotals starts a new count.
 */
#include "cardrecords.h"

namespace {

// Status bits of one side of a pair report.
constexpr quint8 kWord7fff = 0x01;
constexpr quint8 kWordFfff = 0x02;
constexpr quint8 kBit15Rule = 0x04; // side A: with bit 15; side B: bit 15 clear
constexpr quint8 kBit15 = 0x08;
constexpr quint8 kBit14 = 0x10;
constexpr quint8 kNotBit14 = 0x20;
constexpr quint8 kMark = 0x40;     // bit 7 of the counter byte
constexpr quint8 kHalfPair = 0x80; // even pair of a half-pair card

// The cast keeps bytes above 0x7f from turning negative where char is signed. The index must be
// inside the payload; callers check the size first.
quint8 byteAt(const QByteArray &payload, int i)
{
    return quint8(payload.at(i));
}

// Reads bytes i to i + 3, lowest first: 78 56 34 12 gives 0x12345678. Each byte is widened before
// its shift so the top one cannot overflow an int.
quint32 littleEndian32(const QByteArray &payload, int i)
{
    return quint32(byteAt(payload, i)) | quint32(byteAt(payload, i + 1)) << 8 |
           quint32(byteAt(payload, i + 2)) << 16 | quint32(byteAt(payload, i + 3)) << 24;
}

// In a base-255 number 0xff stands for the digit zero.
int digit(quint8 b)
{
    return b == 0xff ? 0 : b;
}

// Pair byte: bit 7 marks a 4-wire card, the rest counts pairs (0 meaning 128).
void takePairByte(LineCardIdentity &id, quint8 pairByte)
{
    // Example: 0x98 gives 4 wires and 24 pairs, 0x18 gives 2 wires and 24 pairs, and 0x80 gives 4
    // wires and 128 pairs.
    id.wireCount = 2;
    if (pairByte & 0x80) {
        id.wireCount = 4;
        pairByte &= 0x7f;
    }
    id.pairCount = pairByte == 0 ? 128 : pairByte;
}

// Reads a field only when last reaches its final byte, so a field that was cut off keeps the
// default from LineCardIdentity. Without byte 7, for instance, wireCount and pairCount both stay
// 0.
void decodeFullLayout(LineCardIdentity &id, const QByteArray &p, int last)
{
    if (last >= 1)
        id.infoValue = quint16(digit(byteAt(p, 1)));
    // The second digit counts 255s: bytes 5 and 2 give 5 + 2 * 255 = 515.
    if (last >= 2)
        id.infoValue = quint16(id.infoValue + digit(byteAt(p, 2)) * 255);
    if (last >= 3)
        id.idClass = byteAt(p, 3);
    if (last >= 4)
        id.idModel = byteAt(p, 4);
    if (last >= 5)
        id.idVariantA = byteAt(p, 5);
    if (last >= 6)
        id.idVariantB = byteAt(p, 6);
    if (last >= 7)
        takePairByte(id, byteAt(p, 7));
    if (last >= 8)
        id.infoByte8 = byteAt(p, 8);
    if (last >= 9)
        id.infoByte9 = byteAt(p, 9);
    if (last >= 10)
        id.infoByte10 = byteAt(p, 10);
    if (last >= 11)
        id.firmwareVersion = byteAt(p, 11);
    if (last >= 15)
        id.serialNumber = littleEndian32(p, 12);
    if (last >= 19)
        id.infoWord = littleEndian32(p, 16);
}

// Splits one side's 16-bit word into a 14-bit value and status bits, and its counter byte into a
// 7-bit count and the mark bit.
void decodeSide(quint16 word, quint8 counterByte, bool sideA, quint16 &value, quint8 &counter,
                quint8 &status)
{
    counter = counterByte & 0x7f;
    status = (counterByte & 0x80) ? kMark : 0;
    // The two special words are compared whole, before any masking, because either would otherwise
    // decode as the value 0x3fff. They leave the bit 14 and bit 15 statuses unset.
    if (word == 0x7fff) {
        value = 0;
        status |= kWord7fff;
        return;
    }
    if (word == 0xffff) {
        value = 0;
        status |= kWordFfff;
        return;
    }
    // Example: 0xc123 gives the value 0x0123 with bits 15 and 14 set, so the status is 0x1c on
    // side A and 0x18 on side B, before the mark bit.
    value = word & 0x3fff;
    const bool bit15 = word & 0x8000;
    if (bit15)
        status |= kBit15;
    // Side A sets 0x04 along with bit 15, side B when bit 15 is clear.
    if (bit15 == sideA)
        status |= kBit15Rule;
    status |= (word & 0x4000) ? kBit14 : kNotBit14;
}

void takeReport(PairState &state, const PairReport &report)
{
    state.valueA = report.valueA;
    state.valueB = report.valueB;
    state.statusA = report.statusA;
    state.statusB = report.statusB;
    // The mask makes the difference right across a wrap of the 7-bit counter: from 120 to 5 adds
    // 13. An advance of 128 or more between two reports cannot be seen.
    state.totalA += (report.counterA - state.lastCounterA) & 0x7f;
    state.totalB += (report.counterB - state.lastCounterB) & 0x7f;
    state.lastCounterA = report.counterA;
    state.lastCounterB = report.counterB;
}

// Has to run after takeReport, which overwrites both statuses. The mark bit is dropped on these
// pairs, whatever the counter byte said.
void markHalfPair(PairState &state)
{
    state.statusA = quint8((state.statusA | kHalfPair) & ~kMark);
    state.statusB = quint8((state.statusB | kHalfPair) & ~kMark);
}

} // namespace

FrameRateReply decodeFrameRate(const QByteArray &payload, int cardIndex)
{
    FrameRateReply reply;
    reply.cardIndex = cardIndex;
    if (!payload.isEmpty())
        reply.opcode = byteAt(payload, 0) & 0x3f;
    // The opcode is already filled in when there was at least one byte, even though the value is
    // reported missing.
    if (payload.size() < 3) {
        reply.missing = true;
        return reply;
    }
    // The largest result, 255 * 255 + 255 = 65280, still fits 16 bits.
    reply.value = quint16(byteAt(payload, 2) * 255 + byteAt(payload, 1));
    return reply;
}

LineCardIdentity decodeLineCardInfo(const QByteArray &payload, int cardIndex)
{
    LineCardIdentity id;
    id.cardIndex = cardIndex;
    const int length = payload.size();
    const QByteArray &p = payload;

    // This layout has no infoValue, so every field sits two bytes earlier than in the full one.
    if (length == 18) {
        id.idClass = byteAt(p, 1);
        id.idModel = byteAt(p, 2);
        id.idVariantA = byteAt(p, 3);
        id.idVariantB = byteAt(p, 4);
        takePairByte(id, byteAt(p, 5));
        id.infoByte8 = byteAt(p, 6);
        id.infoByte9 = byteAt(p, 7);
        id.infoByte10 = byteAt(p, 8);
        id.firmwareVersion = byteAt(p, 9);
        id.serialNumber = littleEndian32(p, 10);
        id.infoWord = littleEndian32(p, 14);
    } else if (length == 16) {
        // This layout carries neither class nor model. Both keep 0xff, so halfPairCount below
        // comes out as 0.
        id.idVariantA = byteAt(p, 1);
        id.idVariantB = byteAt(p, 2);
        takePairByte(id, byteAt(p, 3));
        id.infoByte8 = byteAt(p, 4);
        id.infoByte9 = byteAt(p, 5);
        id.infoByte10 = byteAt(p, 6);
        id.firmwareVersion = byteAt(p, 7);
        id.serialNumber = littleEndian32(p, 8);
        id.infoWord = littleEndian32(p, 12);
    } else {
        // The other lengths are the full layout, cut short: the last byte index read.
        int last = 0;
        // The cut falls on whole fields: 17 or 19 bytes give the serial number but no infoWord, 12
        // to 15 bytes stop at the firmware version, and 0 or 1 byte leaves every field at its
        // default.
        if (length >= 20)
            last = 19;
        else if (length == 17 || length == 19)
            last = 15;
        else if (length >= 12)
            last = 11;
        else if (length >= 2)
            last = length - 1;
        decodeFullLayout(id, p, last);
    }

    id.halfPairCount = id.idModel == kHalfPairModel ? quint8(id.pairCount / 2) : 0;
    return id;
}

std::vector<PairReport> decodePairReports(const QByteArray &payload, int cardIndex)
{
    Q_UNUSED(cardIndex)
    const int entries = payload.size() > 1 ? (payload.size() - 1) / 6 : 0;
    // Example: a 14-byte payload has 13 bytes after the opcode, which makes two entries and one
    // ignored byte.
    std::vector<PairReport> reports(static_cast<size_t>(entries));
    const auto *b = reinterpret_cast<const uchar *>(payload.constData()) + 1;
    for (int e = 0; e < entries; ++e, b += 6) {
        PairReport &r = reports[size_t(e)];
        // An entry is side A's word, low byte first, and its counter byte, followed by the same
        // three bytes for side B.
        decodeSide(quint16(b[1] << 8 | b[0]), b[2], true, r.valueA, r.counterA, r.statusA);
        decodeSide(quint16(b[4] << 8 | b[3]), b[5], false, r.valueB, r.counterB, r.statusB);
    }
    return reports;
}

void applyLineCardInfo(CardInfo &card, const LineCardIdentity &id)
{
    card.infoValue = id.infoValue;
    card.idVariantA = id.idVariantA;
    card.idVariantB = id.idVariantB;
    card.pairCount = id.pairCount;
    card.infoByte8 = id.infoByte8;
    card.infoByte9 = id.infoByte9;
    card.infoByte10 = id.infoByte10;
    card.firmwareVersion = id.firmwareVersion;
    card.idClass = id.idClass;
    card.idModel = id.idModel;
    card.serialNumber = id.serialNumber;
    card.infoWord = id.infoWord;
    card.wireCount = id.wireCount;
    card.halfPairCount = id.halfPairCount;
}

void applyLineCardInfo(CardInfo &card, const QByteArray &payload)
{
    // The index 0 is only a filler, since CardInfo has no field for it.
    applyLineCardInfo(card, decodeLineCardInfo(payload, 0));
}

void applyPairReports(CardInfo &card, const std::vector<PairReport> &reports)
{
    const bool fourWire = card.wireCount == 4;
    const size_t count = reports.size();
    // A 4-wire pair needs two reports, so an odd one left at the end is ignored: 5 reports make 2
    // pairs.
    const size_t pairs = fourWire ? count / 2 : count;

    // A different number of pairs starts all lists afresh, which also loses the totals gathered so
    // far.
    if (card.primaryReports.size() != pairs) {
        card.primaryReports.clear();
        card.secondaryReports.clear();
        card.emptyReportCount = 0;
        for (size_t i = 0; i < pairs; ++i) {
            card.primaryReports.push_back(std::make_unique<PairState>());
            if (fourWire)
                card.secondaryReports.push_back(std::make_unique<PairState>());
        }
    }

    bool hasData = false;
    for (size_t i = 0; i < pairs && !hasData; ++i) {
        hasData = !(reports[i].statusA & kWordFfff) || !(reports[i].statusB & kWordFfff);
    }
    card.hasReportData = hasData;
    // Counts consecutive replies judged to be without data. A reply with no entries counts as one
    // too.
    card.emptyReportCount = hasData ? 0 : card.emptyReportCount + 1;

    // The secondary list follows the primary one unless an information reply changed
    // the wire count since the lists were built: rebuild it rather than index past its
    // end, and drop it when the card is no longer 4-wire.
    if (fourWire && card.secondaryReports.size() != pairs) {
        card.secondaryReports.clear();
        for (size_t i = 0; i < pairs; ++i)
            card.secondaryReports.push_back(std::make_unique<PairState>());
    } else if (!fourWire) {
        card.secondaryReports.clear();
    }

    const bool halfPairs = card.idModel == kHalfPairModel;
    for (size_t i = 0; i < pairs; ++i) {
        PairState &primary = *card.primaryReports[i];
        // On a 4-wire card pair 3 takes report 6 as primary and report 7 as secondary.
        takeReport(primary, reports[fourWire ? 2 * i : i]);
        if (fourWire)
            takeReport(*card.secondaryReports[i], reports[2 * i + 1]);
        if (halfPairs && i % 2 == 0) {
            markHalfPair(primary);
            if (fourWire)
                markHalfPair(*card.secondaryReports[i]);
        }
    }
}

void applyPairReports(CardInfo &card, const QByteArray &payload)
{
    applyPairReports(card, decodePairReports(payload, 0));
}

void resetReportTotals(CardInfo &card)
{
    // With the last counters at 0, the first report after this adds its whole counter value: a
    // counter of 5 gives a total of 5.
    for (auto *list : {&card.primaryReports, &card.secondaryReports}) {
        for (const std::unique_ptr<PairState> &state : *list) {
            state->totalA = 0;
            state->totalB = 0;
            state->lastCounterA = 0;
            state->lastCounterB = 0;
        }
    }
}
