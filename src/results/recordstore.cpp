/*
 * Keeps the test records of every perspective and cable as a list of blocks, beside an index that
 * maps a block's position in its list to its first address. Adding blocks keeps both in step,
 * while deleting leaves the index keys unshifted until a rebuild derives them again from the
 * records and links the cards to their blocks. Those links lead findCardBlock() to the block a
 * card's reports belong in, and a settle follows them too. Settling waits behind one flag per
 * perspective, unless a new layout is applied, which judges and settles at once. Structural edits
 * are announced before and after through signals.
 */
#include "recordstore.h"

#include "pairevaluation.h"
#include "pairlayout.h"
#include "protocol/cardinfo.h"

#include <climits>
#include <memory>
#include <utility>

namespace {

// Purging and re-indexing walk these two perspectives; the converse lists are left as they are by
// both.
const int sideLists[] = {PERSPECTIVE_LISTENER, PERSPECTIVE_TALKER};

// Guards the per-perspective arrays: a number from a caller must pass here before it is used as a
// subscript.
bool validPerspective(int p)
{
    return p >= 0 && p < PERSPECTIVE_COUNT;
}

// A position without a block counts as size 0, so an index entry that names no block can never
// overlap a new card in addBlocks().
int blockSize(const TestsList &list, int k)
{
    if (k < 0 || k >= static_cast<int>(list.size()))
        return 0;
    return static_cast<int>(list[static_cast<size_t>(k)].size());
}

} // namespace

RecordStore::RecordStore(QObject *parent) : QObject(parent)
{
    // Qt needs the pointer types registered by name before it can carry them as arguments of a
    // queued signal.
    qRegisterMetaType<const TestsList *>();
    qRegisterMetaType<const AddressIndex *>();
}

RecordStore::~RecordStore() = default;

TestsList *RecordStore::testsFor(int perspective, const QString &cable)
{
    if (!validPerspective(perspective))
        return nullptr;
    auto it = tests[perspective].find(cable);
    return it == tests[perspective].end() ? nullptr : &it->second;
}

AddressIndex *RecordStore::indexFor(int perspective, const QString &cable)
{
    if (!validPerspective(perspective))
        return nullptr;
    auto it = addressIndexes[perspective].find(cable);
    return it == addressIndexes[perspective].end() ? nullptr : &it->second;
}

void RecordStore::removeCable(int perspective, const QString &cable)
{
    TestsList *list = testsFor(perspective, cable);
    AddressIndex *index = indexFor(perspective, cable);
    if (!list && !index)
        return;
    // Receivers get the pointers while both objects still exist. Either one may be null, when the
    // cable has a list without an index or the reverse.
    emit sourceRemoved(list, index);
    tests[perspective].erase(cable);
    addressIndexes[perspective].erase(cable);
}

int RecordStore::addBlocks(int perspective, const QString &cable, int start,
                           const QVector<int> &sizes, int ownFlags, int farFlags, int layoutCode)
{
    if (sizes.isEmpty() || !validPerspective(perspective))
        return -1;
    // The subscripts create a missing list and index, so a cable comes into being with its first
    // call here, even when every card is then skipped.
    TestsList &list = tests[perspective][cable];
    AddressIndex &index = addressIndexes[perspective][cable];
    const int talkerCode = layoutCode & 0x0E;
    const int listenerCode = layoutCode & 0x70;
    const int mapping = layoutCode & 1;

    int result = -1;
    // Addresses are ints; the running address and the card ends are taken in 64 bits,
    // and a card whose pairs would not all be ints is skipped.
    qint64 u = start;
    for (int t = 0; t < sizes.size(); ++t) {
        const int s = sizes[t];
        const qint64 end = u + s;

        // (a) the block starting at or last before u, (b) the last one starting below end.
        bool haveA = false, haveB = false;
        int aKey = 0, aFirst = 0, bKey = 0, bFirst = 0;
        // The whole index is scanned because it is ordered by block position and not by address.
        // On equal addresses the >= lets the later block win, so a new block goes behind all that
        // start there.
        for (const auto &entry : index) {
            if (entry.second <= u && (!haveA || entry.second >= aFirst)) {
                haveA = true;
                aKey = entry.first;
                aFirst = entry.second;
            }
            if (entry.second < end && (!haveB || entry.second >= bFirst)) {
                haveB = true;
                bKey = entry.first;
                bFirst = entry.second;
            }
        }

        if (haveA && aFirst == u && aKey >= 0 && aKey < static_cast<int>(list.size()) &&
            blockSize(list, aKey) == s) {
            // This card's block is already there.
            if (t == 0) {
                // The first card decides the returned index and opens the change, here or in the
                // insertion path below, so aboutToChange() goes out exactly once for the one
                // changed() at the end.
                result = aKey;
                emit aboutToChange(&list, &index);
            }
            u += s;
            continue;
        }

        // The new block goes right behind the last one starting at or before u, or to the front
        // when there is none. With blocks at 1 and 51, a card for 26 gets position 1.
        const int n = haveA ? aKey + 1 : 0;
        if (t == 0) {
            result = n;
            emit aboutToChange(&list, &index);
        }
        // A block of 25 pairs at 1 ends before 26, so a card at 26 fits (1 + 25 > 26 is false),
        // while a card at 20 overlaps it and is skipped.
        const bool overlaps = haveB && static_cast<qint64>(bFirst) + blockSize(list, bKey) > u;
        const bool outOfRange = u < INT_MIN || end - 1 > INT_MAX;
        if (s <= 0 || overlaps || outOfRange || n < 0 || n > static_cast<int>(list.size())) {
            // A skipped card still uses up its addresses, so the cards after it keep their places:
            // with sizes 25 and 25 from 1, the second starts at 26 whether or not the first was
            // placed.
            u += s;
            continue;
        }

        // Inserting into the middle moves the later blocks up by one, so their keys must follow.
        // Map keys cannot be changed in place, hence the second map; swapping the contents keeps
        // the index object at its address for those holding a reference. Inserting at 1 turns keys
        // 0, 1, 2 into 0, 2, 3.
        if (n < static_cast<int>(list.size())) {
            AddressIndex shifted;
            for (const auto &entry : index)
                shifted.emplace(entry.first >= n ? entry.first + 1 : entry.first, entry.second);
            index.swap(shifted);
        }
        const int first = static_cast<int>(u);
        index[n] = first;
        list.insert(list.begin() + n, Block());
        // Taken only after the insertion, which may move the list's storage.
        Block &block = list[static_cast<size_t>(n)];
        block.reserve(static_cast<size_t>(s));
        for (int j = 0; j < s; ++j) {
            auto record = std::make_unique<TestRecord>();
            record->ownEnd = ownEndAt(first + j, cable);
            record->ownEnd.flagsA |= ownFlags;
            record->ownEnd.flagsB |= ownFlags;
            record->farEnd = ownEndAt(first + j, cable);
            record->farEnd.flagsA |= farFlags;
            record->farEnd.flagsB |= farFlags;
            // The two ends are laid out for opposite sides, and the status is read from the far
            // end once it has been laid out and compared.
            applyLayout(record->ownEnd, talkerCode, listenerCode, LAYOUT_LISTENER_SIDE, mapping);
            applyLayout(record->farEnd, talkerCode, listenerCode, 0, mapping);
            compareEnds(record->farEnd, record->ownEnd);
            record->status = statusForVerdict(verdictOf(record->farEnd));
            makeCellText(*record);
            block.push_back(std::move(record));
        }
        u += s;
    }
    emit changed(&list, &index);
    return result;
}

void RecordStore::deleteBlocks(int perspective, const QString &cable, int first, int last)
{
    TestsList *list = testsFor(perspective, cable);
    if (!list)
        return;
    AddressIndex &index = addressIndexes[perspective][cable];
    emit aboutToChange(list, &index);
    // Only indexes that name a block or an index entry can change anything: a wide
    // range costs no more than the list, and its ends cannot overflow the count.
    qint64 top = static_cast<qint64>(list->size()) - 1;
    qint64 bottom = 0;
    if (!index.empty()) {
        top = qMax<qint64>(top, index.rbegin()->first);
        bottom = qMin<qint64>(bottom, index.begin()->first);
    }
    // Runs from the top down, so erasing a block never shifts one still to be deleted. With 4
    // blocks and an index of 0 to 3, a range of 2 to 1000000 starts at 3 and takes two steps.
    for (qint64 n = qMin<qint64>(last, top); n >= qMax<qint64>(first, bottom); --n) {
        if (n >= 0 && n < static_cast<qint64>(list->size())) {
            Block &block = (*list)[static_cast<size_t>(n)];
            for (auto it = block.rbegin(); it != block.rend(); ++it)
                it->reset();
            list->erase(list->begin() + n);
        }
        // Keys above the range are not moved down: after deleting blocks 1 and 2 of 4, the index
        // still holds 0 and 3 while the list has positions 0 and 1. This is why a rebuild has to
        // follow.
        index.erase(static_cast<int>(n));
    }
    emit changed(list, &index);
}

bool RecordStore::purgeBlocks(bool reset)
{
    bool removed = false;
    for (int p : sideLists) {
        for (auto it = tests[p].begin(); it != tests[p].end();) {
            // Copied, because removeCable() erases the entry that holds the key and goes on using
            // the name afterwards.
            const QString cable = it->first;
            TestsList &list = it->second;
            AddressIndex *index = indexFor(p, cable);
            // The index pointer is null when the cable has a list but no index, so receivers must
            // allow for that.
            emit aboutToChange(&list, index);
            for (int b = static_cast<int>(list.size()) - 1; b >= 0; --b) {
                bool keep = false;
                for (auto &record : list[static_cast<size_t>(b)]) {
                    if (!record)
                        continue;
                    // One record without the placeholder flag keeps its whole block. In a kept
                    // block the placeholders become null when reset is false, so code walking the
                    // records has to expect null entries.
                    if (!(record->farEnd.flagsA & FLAG_PLACEHOLDER)) {
                        keep = true;
                    } else if (reset) {
                        record->farEnd = PairEnd();
                        record->status = STATUS_NONE;
                        makeCellText(*record);
                        keep = true;
                    } else {
                        record.reset();
                    }
                }
                // A block with no records in it is erased in both modes, as nothing in it can set
                // keep.
                if (!keep) {
                    list.erase(list.begin() + b);
                    removed = true;
                }
            }
            // Closes the change before removeCable() may announce the removal of the same list.
            emit changed(&list, index);
            ++it; // stays valid when this cable's entry is erased below
            if (list.empty()) {
                cableCardFlagsAll[p].erase(cable);
                cableCardFlagsMissing[p].erase(cable);
                removeCable(p, cable);
                removed = true;
            }
        }
    }
    if (removed)
        rebuildAddressIndexes();
    return removed;
}

void RecordStore::rebuildAddressIndexes()
{
    for (int p : sideLists) {
        // The links are positions in the lists, so old ones are worthless once blocks have moved;
        // the pass below sets them anew.
        cardBlocks[p].clear();
        for (auto it = addressIndexes[p].begin(); it != addressIndexes[p].end();) {
            if (tests[p].count(it->first)) {
                ++it;
                continue;
            }
            // An index whose cable has no list is dropped, with null standing for the list that is
            // not there.
            emit sourceRemoved(nullptr, &it->second);
            it = addressIndexes[p].erase(it);
        }
        for (auto &entry : tests[p]) {
            const QString &cable = entry.first;
            TestsList &list = entry.second;
            const CableMap &firsts = cardFirstAddresses[p][cable];
            const CableMap &counts = cardPairCounts[p][cable];
            AddressIndex fresh;
            // A block without a numbered record is taken to follow the one before it, and the
            // first such block starts at 1.
            qint64 expected = 1;
            for (int i = 0; i < static_cast<int>(list.size()); ++i) {
                const Block &block = list[static_cast<size_t>(i)];
                const qint64 size = static_cast<qint64>(block.size());
                qint64 start = expected;
                for (int j = 0; j < static_cast<int>(block.size()); ++j) {
                    const TestRecord *record = block[static_cast<size_t>(j)].get();
                    if (record && legReached(record->ownEnd.flagsA)) {
                        // The first reached record gives the start by counting back its place in
                        // the block: address 28 at j = 2 means the block starts at 26.
                        start = static_cast<qint64>(record->ownEnd.pairA) - j;
                        break;
                    }
                }
                // Records read from a file may put a block's start below INT_MIN, or
                // its end (or an unnumbered block after it) past INT_MAX: keep every
                // address of the block an int, so nothing downstream overflows.
                const int first = static_cast<int>(
                    qBound<qint64>(INT_MIN, start, qMax<qint64>(INT_MIN, INT_MAX - size + 1)));
                fresh[i] = first;
                // Kept in 64 bits, since a block that ends at INT_MAX makes the next expected
                // address one more than an int can hold.
                expected = first + size;
                // Looks for the first card, in card order, that starts at this address. It is
                // linked only when its pair count equals the block's size, and the search ends
                // there either way.
                for (const auto &card : firsts) {
                    if (card.second != first)
                        continue;
                    auto count = counts.find(card.first);
                    if (card.first >= 0 && count != counts.end() &&
                        count->second == static_cast<int>(block.size()))
                        cardBlocks[p][cable][card.first] = i;
                    break;
                }
            }
            AddressIndex &index = addressIndexes[p][cable];
            emit aboutToChange(&list, &index);
            // The finished index replaces the old contents in one step between the two signals,
            // and the index object itself stays where it is.
            index.swap(fresh);
            emit changed(&list, &index);
        }
    }
}

CardBlock RecordStore::findCardBlock(int perspective, const QString &cable, int cardIndex,
                                     const CardInfo *card)
{
    CardBlock found;
    found.card = card;
    if (!validPerspective(perspective))
        return found;
    // Returns -1 for a missing cable or card, the same value CardBlock uses for unknown.
    auto lookup = [&](const std::map<QString, CableMap> &maps) {
        auto c = maps.find(cable);
        if (c == maps.end())
            return -1;
        auto k = c->second.find(cardIndex);
        return k == c->second.end() ? -1 : k->second;
    };
    found.pairCount = lookup(cardPairCounts[perspective]);
    found.firstAddress = lookup(cardFirstAddresses[perspective]);
    found.blockIndex = lookup(cardBlocks[perspective]);
    // The links can be out of date after blocks were added or deleted, so the steps below check
    // count, address, index and records against each other. On the first disagreement block stays
    // null, while the looked-up numbers are still returned.
    if (found.pairCount <= 0 || found.firstAddress < 0 || found.blockIndex < 0)
        return found;
    TestsList *list = testsFor(perspective, cable);
    AddressIndex *index = indexFor(perspective, cable);
    if (!list || !index || found.blockIndex >= static_cast<int>(list->size()))
        return found;
    auto entry = index->find(found.blockIndex);
    if (entry == index->end() || entry->second != found.firstAddress)
        return found;
    Block &block = (*list)[static_cast<size_t>(found.blockIndex)];
    if (static_cast<int>(block.size()) != found.pairCount)
        return found;
    // Reading block[0] needs no check for an empty block, since the size equals a pair count above
    // zero. A null first record is let through.
    if (block[0] && block[0]->ownEnd.pairA != found.firstAddress)
        return found;
    // The recorders number the card's pairs from the first address.
    if (static_cast<qint64>(found.firstAddress) + found.pairCount - 1 > INT_MAX)
        return found;
    if (card) {
        // Report lists may be empty, but otherwise must hold one entry per pair of the block.
        const size_t count = static_cast<size_t>(found.pairCount);
        if (card->pairCount != found.pairCount)
            return found;
        if (!card->primaryReports.empty() && card->primaryReports.size() != count)
            return found;
        if (!card->secondaryReports.empty() && card->secondaryReports.size() != count)
            return found;
    }
    found.block = &block;
    return found;
}

void RecordStore::clearAllResults()
{
    for (int p : {PERSPECTIVE_CONVERSE, PERSPECTIVE_LISTENER, PERSPECTIVE_TALKER}) {
        while (!tests[p].empty())
            removeCable(p, tests[p].begin()->first);
        while (!addressIndexes[p].empty())
            removeCable(p, addressIndexes[p].begin()->first);
        cableCardFlagsAll[p].clear();
        cableCardFlagsMissing[p].clear();
    }
}

void RecordStore::resetJob()
{
    clearAllResults();
    for (int p = 0; p < PERSPECTIVE_COUNT; ++p) {
        cardPairCounts[p].clear();
        cardFirstAddresses[p].clear();
        cardBlocks[p].clear();
        pendingSettle[p] = false;
    }
}

bool RecordStore::hasResultsMatching(const QString &cable, int value, int mask) const
{
    auto it = tests[PERSPECTIVE_LISTENER].find(cable);
    if (it == tests[PERSPECTIVE_LISTENER].end())
        return false;
    // The bit tests are done on unsigned words; a negative value or mask converts with its bit
    // pattern kept.
    const uint32_t v = static_cast<uint32_t>(value);
    const uint32_t m = static_cast<uint32_t>(mask);
    for (const Block &block : it->second) {
        for (const auto &record : block) {
            if (!record)
                continue;
            // A leg matches when it equals value in every bit of mask. With value 4 and mask 6,
            // flags 5 match (5 ^ 4 = 1, and 1 & 6 = 0) but flags 6 do not (6 ^ 4 = 2). A mask of 0
            // matches the first record found.
            if (((static_cast<uint32_t>(record->farEnd.flagsA) ^ v) & m) == 0 ||
                ((static_cast<uint32_t>(record->farEnd.flagsB) ^ v) & m) == 0)
                return true;
        }
    }
    return false;
}

namespace {

// Settles, in lists, the records of the blocks the card links name: the walk of a
// settle, shared by the live lists and a copy of them.
void settleLinkedBlocks(std::map<QString, TestsList> &lists,
                        const std::map<QString, RecordStore::CableMap> &cardBlocks)
{
    for (const auto &entry : cardBlocks) {
        auto found = lists.find(entry.first);
        if (found == lists.end())
            continue;
        TestsList *list = &found->second;
        const RecordStore::CableMap &cards = entry.second;
        for (int k = static_cast<int>(cards.size()) - 1; k >= 0; --k) {
            auto it = cards.find(k);
            if (it == cards.end() || it->second < 0 || it->second >= static_cast<int>(list->size()))
                continue;
            for (auto &record : (*list)[static_cast<size_t>(it->second)]) {
                if (record && record->status != STATUS_NONE)
                    settleRecord(*record, true);
            }
        }
    }
}

} // namespace

void RecordStore::settleResults(int perspective)
{
    if (!validPerspective(perspective) || !pendingSettle[perspective])
        return;
    // Cleared here, so further calls do nothing until the flag is set again.
    pendingSettle[perspective] = false;
    settleLinkedBlocks(tests[perspective], cardBlocks[perspective]);
}

std::map<QString, TestsList> RecordStore::settledCopy(int perspective) const
{
    std::map<QString, TestsList> copy;
    if (!validPerspective(perspective))
        return copy;
    for (const auto &entry : tests[perspective]) {
        TestsList &list = copy[entry.first];
        list.reserve(entry.second.size());
        for (const Block &block : entry.second) {
            Block &to = list.emplace_back();
            to.reserve(block.size());
            // A deep copy, as the blocks own their records; null entries stay null, so positions
            // in the copy match the live ones.
            for (const auto &record : block)
                to.push_back(record ? std::make_unique<TestRecord>(*record) : nullptr);
        }
    }
    // The flag is left set, because the live records themselves are still unsettled.
    if (pendingSettle[perspective])
        settleLinkedBlocks(copy, cardBlocks[perspective]);
    return copy;
}

void RecordStore::applyLayoutsToResults(int talkerCode, int listenerCode)
{
    for (int p = 0; p < PERSPECTIVE_COUNT; ++p) {
        // In the converse perspective the ends trade places, so the side given for each is the
        // opposite of the other two perspectives.
        const int ownSide = p == PERSPECTIVE_CONVERSE ? 0 : LAYOUT_LISTENER_SIDE;
        const int farSide = p == PERSPECTIVE_CONVERSE ? LAYOUT_LISTENER_SIDE : 0;
        const int mapping = p == PERSPECTIVE_TALKER ? 0 : 1;
        for (auto &entry : tests[p]) {
            AddressIndex *index = indexFor(p, entry.first);
            emit aboutToChange(&entry.second, index);
            for (Block &block : entry.second) {
                for (auto &record : block) {
                    if (!record)
                        continue;
                    applyLayout(record->ownEnd, talkerCode, listenerCode, ownSide, mapping);
                    applyLayout(record->farEnd, talkerCode, listenerCode, farSide, mapping);
                    compareEnds(record->farEnd, record->ownEnd);
                    record->status = statusForVerdict(verdictOf(record->farEnd));
                    // Settled straight after judging, whatever the status and whether or not a
                    // card is linked to the block, which is why the pending flag can be cleared
                    // below.
                    settleRecord(*record, true);
                    makeCellText(*record);
                }
            }
            emit changed(&entry.second, index);
        }
        pendingSettle[p] = false;
    }
}
