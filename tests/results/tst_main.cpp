/*
 * Holds the entry point of the test program and the helpers with which the recording tests build
 * card reports and place cards in a store.
 */
#include "tst_results.h"

CardInfo makeCard(int pairCount, const std::vector<Report> &reports)
{
    CardInfo card;
    card.pairCount = static_cast<uint8_t>(pairCount);
    for (const Report &r : reports) {
        auto state = std::make_unique<PairState>();
        state->valueA = static_cast<uint16_t>(r.valueA);
        state->valueB = static_cast<uint16_t>(r.valueB);
        state->statusA = static_cast<uint8_t>(r.statusA);
        state->statusB = static_cast<uint8_t>(r.statusB);
        state->totalA = r.totalA;
        state->totalB = r.totalB;
        card.primaryReports.push_back(std::move(state));
    }
    return card;
}

int placeCard(RecordStore &store, int p, int first, int pairCount, int talkerCode, int listenerCode,
              int cardIndex)
{
    const QString x = QStringLiteral("X");
    store.cardPairCounts[p][x][cardIndex] = pairCount;
    store.cardFirstAddresses[p][x][cardIndex] = first;
    store.cableCardFlagsAll[p][x] = 0x3D;
    // Listener cards get the mapping bit 1, so their ends are mapped; talker cards just record the
    // codes.
    const int code = talkerCode | listenerCode | (p == PERSPECTIVE_LISTENER ? 1 : 0);
    // addBlocks returns the new block's index, and cardBlocks keeps it to lead from the card to
    // its records.
    const int b = store.addBlocks(p, x, first, {pairCount}, FLAG_CABLE_X,
                                  FLAG_PLACEHOLDER | FLAG_CABLE_X, code);
    store.cardBlocks[p][x][cardIndex] = b;
    return b;
}

QTEST_GUILESS_MAIN(TestResults)
