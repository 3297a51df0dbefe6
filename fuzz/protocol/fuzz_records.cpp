// Line card replies of any length and content, in any order, decoded into one card's
// record. The framer rarely lets a random packet through its checks, so the decoders
// get their own target.

#include "cardrecords.h"

#include <cstddef>
#include <cstdint>

namespace {

void checkCard(const CardInfo &card, size_t entries)
{
    const bool fourWire = card.wireCount == 4;
    const size_t pairs = fourWire ? entries / 2 : entries;
    if (card.primaryReports.size() != pairs)
        __builtin_trap();
    if (card.secondaryReports.size() != (fourWire ? pairs : 0))
        __builtin_trap();
    for (const auto *list : {&card.primaryReports, &card.secondaryReports}) {
        for (const auto &state : *list) {
            if (!state || state->lastCounterA > 0x7f || state->lastCounterB > 0x7f)
                __builtin_trap();
        }
    }
    if (card.hasReportData == (card.emptyReportCount != 0))
        __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    CardInfo card;
    size_t pos = 0;
    // Each reply: a selector byte (what to do, and the high bits of the length), a
    // length byte, then that many payload bytes (fewer at the end of the input).
    while (pos + 2 <= size) {
        const uint8_t what = data[pos];
        const size_t wanted = data[pos + 1] + 256u * ((what >> 2) & 7);
        pos += 2;
        const size_t length = std::min(wanted, size - pos);
        const QByteArray payload(reinterpret_cast<const char *>(data + pos), int(length));
        pos += length;

        switch (what & 3) {
        case 0: {
            const LineCardIdentity id = decodeLineCardInfo(payload, 1);
            if (id.wireCount != 0 && id.wireCount != 2 && id.wireCount != 4)
                __builtin_trap();
            if ((id.wireCount == 0) != (id.pairCount == 0))
                __builtin_trap();
            if (id.halfPairCount != (id.idModel == kHalfPairModel ? id.pairCount / 2 : 0))
                __builtin_trap();
            applyLineCardInfo(card, id);
            break;
        }
        case 1: {
            const std::vector<PairReport> reports = decodePairReports(payload, 1);
            if (reports.size() != (length > 1 ? (length - 1) / 6 : 0))
                __builtin_trap();
            applyPairReports(card, reports);
            checkCard(card, reports.size());
            break;
        }
        case 2: {
            const FrameRateReply reply = decodeFrameRate(payload, 1);
            if (reply.missing != (length < 3))
                __builtin_trap();
            break;
        }
        default:
            resetReportTotals(card);
            break;
        }
    }
    return 0;
}
