#pragma once

// Decoding of the line cards' replies and how they fill a card's CardInfo. Decoding
// never fails: short payloads fall back to defaults, bytes beyond what a reply
// defines are ignored. Payloads are the decoded bodies of good card packets, reply
// opcode byte first.

#include "cardinfo.h"

#include <QByteArray>
#include <QtGlobal>
#include <vector>

// Frame interval reply (opcode 3).
struct FrameRateReply
{
    int opcode = 0;
    int cardIndex = 0;
    quint16 value = 0;    // byte 2 * 255 + byte 1, digits taken as they are
    bool missing = false; // the payload was too short to carry a value
};

// Identification fields of a line card information reply (opcode 4), with the
// defaults of fields a short reply does not carry.
struct LineCardIdentity
{
    int cardIndex = 0;
    quint16 infoValue = 0;
    quint8 idVariantA = 0xff;
    quint8 idVariantB = 0;
    quint8 pairCount = 0;
    quint8 infoByte8 = 0;
    quint8 infoByte9 = 0;
    quint8 infoByte10 = 0;
    quint8 firmwareVersion = 0;
    quint8 idClass = 0xff;
    quint8 idModel = 0xff;
    quint32 serialNumber = 0;
    quint32 infoWord = 0;
    quint8 wireCount = 0;
    quint8 halfPairCount = 0;
};

// The card model whose even pairs follow the half-pair rules.
constexpr quint8 kHalfPairModel = 32;

FrameRateReply decodeFrameRate(const QByteArray &payload, int cardIndex);
LineCardIdentity decodeLineCardInfo(const QByteArray &payload, int cardIndex);
// One report per whole 6-byte entry from byte 1 on.
std::vector<PairReport> decodePairReports(const QByteArray &payload, int cardIndex);

// Overwrites the identification fields (infoValue .. halfPairCount); counters and
// report lists stay.
void applyLineCardInfo(CardInfo &card, const LineCardIdentity &identity);
void applyLineCardInfo(CardInfo &card, const QByteArray &payload);

// Stores a beacon or listen reply in the card's report lists (two reports per pair on
// a 4-wire card), accumulating the 7-bit counters into the totals.
void applyPairReports(CardInfo &card, const std::vector<PairReport> &reports);
void applyPairReports(CardInfo &card, const QByteArray &payload);

// Zeroes the totals and last counters of every report, keeping values and statuses;
// done before each beacon or listen command.
void resetReportTotals(CardInfo &card);
