/*
 * Turns the listener results round, so that each talker leg shows which listener leg hears it. A
 * first pass over the listener records finds the range of talker pairs heard on each cable; from
 * this the rows are laid out with blank far ends. A second pass writes each listener leg's own end
 * into the talker leg it hears, and a last one evaluates the finished records. Both listener
 * passes must accept the same legs, which is why they share hearsTalker().
 */
#include "recordstore.h"

#include "pairevaluation.h"
#include "pairlayout.h"

#include <climits>

namespace {

// Talker pairs heard on one cable by the listener results.
struct Survey
{
    // The inverted limits mark a cable on which nothing was heard: max < min holds until the first
    // pair is entered.
    int min = INT_MAX;
    int max = INT_MIN;
    int count = 0;
    int odd = 0;
    int first = 0; // start of min's row
};

// A line card reports talker pairs in 16 bits. A larger pair can only come from a
// results file, and would otherwise size the projection (rows up to that pair).
constexpr int maxTalkerPair = 0xFFFF;

// A listener far-end leg that names a talker pair. Placeholders only echo the
// listener's own position and stand for "no result yet", so they project nothing.
bool hearsTalker(int flags, int pair)
{
    return legReached(flags) && !(flags & FLAG_PLACEHOLDER) && pair > 0 && pair <= maxTalkerPair;
}

} // namespace

void RecordStore::rebuildConverse(int talkerCode, int listenerCode)
{
    // The rows hold talker pairs, so the talker's layout sets their width.
    const int w = isNbnLayout(talkerCode) ? 16 : 10;
    const QString cables[2] = {QStringLiteral("X"), QStringLiteral("C")};

    Survey survey[2];
    // The lists of all cables are walked together, since a leg is filed under the cable it hears,
    // which need not be the one its listener sits on.
    for (const auto &entry : tests[PERSPECTIVE_LISTENER]) {
        for (const Block &block : entry.second) {
            for (const auto &record : block) {
                if (!record)
                    continue;
                const PairEnd &f = record->farEnd;
                for (int leg = 0; leg < 2; ++leg) {
                    const int flags = leg ? f.flagsB : f.flagsA;
                    const int pair = leg ? f.pairB : f.pairA;
                    if (!hearsTalker(flags, pair))
                        continue;
                    Survey &s = survey[(flags & FLAG_CABLE_X) ? 0 : 1];
                    s.min = qMin(s.min, pair);
                    s.max = qMax(s.max, pair);
                    s.count += 1;
                    s.odd += pair & 1;
                }
            }
        }
    }

    // Records of the previous projection are reused; the order does not matter.
    std::vector<std::unique_ptr<TestRecord>> recycle;
    size_t previous = 0;
    for (const auto &entry : tests[PERSPECTIVE_CONVERSE])
        for (const Block &block : entry.second)
            previous += block.size();
    recycle.reserve(previous);
    // Moves the records out before clearing the list, which would otherwise destroy them.
    auto recycleList = [&recycle](TestsList &list) {
        for (Block &block : list)
            for (auto &record : block)
                if (record)
                    recycle.push_back(std::move(record));
        list.clear();
    };
    auto takeRecord = [&recycle]() {
        if (recycle.empty())
            return std::make_unique<TestRecord>();
        std::unique_ptr<TestRecord> record = std::move(recycle.back());
        recycle.pop_back();
        // The projection tells a first hit from a repeated one by the far end's flags, so a reused
        // record must not keep its old ones. The own end is assigned by the caller.
        record->farEnd = PairEnd();
        return record;
    };

    for (int ci = 0; ci < 2; ++ci) {
        const QString &cable = cables[ci];
        Survey &s = survey[ci];
        if (s.max < s.min) {
            if (TestsList *old = testsFor(PERSPECTIVE_CONVERSE, cable))
                recycleList(*old);
            removeCable(PERSPECTIVE_CONVERSE, cable);
            continue;
        }
        TestsList &list = tests[PERSPECTIVE_CONVERSE][cable];
        AddressIndex &index = addressIndexes[PERSPECTIVE_CONVERSE][cable];
        // Sent before the list is touched; changed() follows only after the last pass, because
        // until then the rows are blank or not yet evaluated.
        emit aboutToChange(&list, &index);
        recycleList(list);
        index.clear();

        // Widens the range to whole rows, which start at 1, 1 + w and so on. With w = 10, pairs 23
        // to 40 give first = 23 - 2 = 21 and end = 40 - 9 + 10 = 41, so the rows start at 21 and
        // 31.
        s.first = s.min - (s.min - 1) % w;
        const int end = s.max - (s.max - 1) % w + w;
        const int even = s.count - s.odd;
        // The counts are of legs, not pairs: three even pairs heard on both legs give 6 and pass,
        // two give 4 and do not. One odd pair is enough to rule this form out.
        const bool evenOnly = even >= 5 && s.odd == 0;
        cableCardFlagsAll[PERSPECTIVE_CONVERSE][cable] = evenOnly ? 56 : 63;
        cableCardFlagsMissing[PERSPECTIVE_CONVERSE][cable] = evenOnly ? 7 : 0;

        list.reserve(static_cast<size_t>((end - s.first) / w));
        int b = 0;
        for (int start = s.first; start < end; start += w, ++b) {
            index[b] = start;
            list.emplace_back();
            Block &block = list.back();
            block.reserve(static_cast<size_t>(w));
            for (int j = 0; j < w; ++j) {
                std::unique_ptr<TestRecord> record = takeRecord();
                record->ownEnd = ownEndAt(start + j, cable);
                // start is odd, so an even j is an odd pair. No odd pair was heard on this cable,
                // so the projection never writes over these flags.
                if (evenOnly && j % 2 == 0) {
                    record->farEnd.flagsA |= FLAG_VOID;
                    record->farEnd.flagsB |= FLAG_VOID;
                }
                block.push_back(std::move(record));
            }
        }
    }
    recycle.clear();

    // Looked up only now, because the loop above adds and removes lists; a null pointer is a cable
    // without a projection.
    TestsList *converse[2] = {testsFor(PERSPECTIVE_CONVERSE, cables[0]),
                              testsFor(PERSPECTIVE_CONVERSE, cables[1])};
    // Project every listener leg onto the talker leg it hears.
    for (const auto &entry : tests[PERSPECTIVE_LISTENER]) {
        for (const Block &block : entry.second) {
            for (const auto &record : block) {
                if (!record)
                    continue;
                const PairEnd &heard = record->farEnd;
                const PairEnd &own = record->ownEnd;
                for (int leg = 0; leg < 2; ++leg) {
                    const int flags = leg ? heard.flagsB : heard.flagsA;
                    const int pair = leg ? heard.pairB : heard.pairA;
                    if (!hearsTalker(flags, pair))
                        continue;
                    const int ci = (flags & FLAG_CABLE_X) ? 0 : 1;
                    TestsList *list = converse[ci];
                    if (!list)
                        continue;
                    // Pair 34 with first = 21 and w = 10 gives d = 13: block 1, position 3, which
                    // is 31 + 3.
                    const int d = pair - survey[ci].first;
                    const size_t bi = static_cast<size_t>(d / w);
                    const size_t pi = static_cast<size_t>(d % w);
                    if (d < 0 || bi >= list->size() || pi >= (*list)[bi].size() || !(*list)[bi][pi])
                        continue;
                    PairEnd &target = (*list)[bi][pi]->farEnd;
                    // The heard flags choose the talker leg to write to, and the listener's own
                    // leg supplies the content: if leg A of listener pair 7 hears leg B of talker
                    // pair 12, far leg B of pair 12 becomes pair 7, leg A.
                    const bool toB = (flags & FLAG_LEG_B) != 0;
                    int &targetFlags = toB ? target.flagsB : target.flagsA;
                    int &targetPair = toB ? target.pairB : target.pairA;
                    const int ownFlags = leg ? own.flagsB : own.flagsA;
                    if (legReached(targetFlags)) {
                        // Reached more than once: count the listener legs instead.
                        targetFlags |= ownFlags;
                        // From the second hit on, the pair field holds a count instead of a pair
                        // number: listener pairs 7, 9 and 14 on one talker leg leave 7, then 2,
                        // then 3.
                        if (!(targetFlags & FLAG_SHARED)) {
                            targetPair = 1;
                            targetFlags |= FLAG_SHARED;
                        }
                        targetPair += 1;
                    } else {
                        targetPair = leg ? own.pairB : own.pairA;
                        targetFlags = ownFlags;
                        (toB ? target.sideB : target.sideA) = leg ? own.sideB : own.sideA;
                        (toB ? target.cableB : target.cableA) = leg ? own.cableB : own.cableA;
                    }
                }
            }
        }
    }

    for (const QString &cable : cables) {
        TestsList *list = testsFor(PERSPECTIVE_CONVERSE, cable);
        if (!list)
            continue;
        for (Block &block : *list) {
            for (auto &record : block) {
                // The order matters: the layouts are applied to both ends before these are
                // compared, and the verdict is read from the far end after the comparison. No
                // record is null here, as the layout loop filled every position.
                applyLayout(record->ownEnd, talkerCode, listenerCode, 0, 1);
                applyLayout(record->farEnd, talkerCode, listenerCode, LAYOUT_LISTENER_SIDE, 1);
                compareEnds(record->farEnd, record->ownEnd);
                record->status = statusForVerdict(verdictOf(record->farEnd));
                settleRecord(*record, true);
                makeCellText(*record);
            }
        }
        emit changed(list, indexFor(PERSPECTIVE_CONVERSE, cable));
    }
}
