/*
 * Writes a card's reports into the test records of its block, one record per pair position. Both
 * recording methods build a far end from the report and an own end from the position's address,
 * lay them out, merge the status bits, compare the two and judge the outcome. Talker
 * acknowledgements simply overwrite the record, whereas listener results compete with the stored
 * status and also feed run and activity counters. The caller gets back the touched cells and the
 * change in the error count.
 */
#include "recordstore.h"

#include "pairevaluation.h"
#include "pairlayout.h"
#include "protocol/cardinfo.h"

#include <climits>

namespace {

PairEnd farEndOf(const PairState &q)
{
    return PairEnd(q.valueA, legSideText(q.statusA), q.valueB, legSideText(q.statusB),
                   legCableText(q.statusA), legCableText(q.statusB));
}

bool sameFarEnd(const PairEnd &a, const PairEnd &b)
{
    return a.layoutCode == b.layoutCode && a.flagsA == b.flagsA && a.flagsB == b.flagsB &&
           a.pairA == b.pairA && a.pairB == b.pairB;
}

// Growth of a leg's unsigned 32-bit counter total since the last sample, which the
// record keeps in an int field (same bits); negative when the total started again.
qint64 counterGrowth(uint32_t total, int last)
{
    // A stored -1 reads as 4294967295, so a new total of 5 gives a large negative growth and the
    // leg does not count as active.
    return static_cast<qint64>(total) - static_cast<qint64>(static_cast<uint32_t>(last));
}

// Counts consecutive reports with FLAG_MARK. One report without it starts again at 0, and the
// count stops at INT_MAX instead of overflowing.
int nextRun(int run, int status)
{
    if (!(status & FLAG_MARK))
        return 0;
    return run < INT_MAX ? run + 1 : run;
}

} // namespace

int RecordStore::sampleThreshold(qint64 frameIntervalUs, qint64 lastPacketLength)
{
    const qint64 d = frameIntervalUs * lastPacketLength;
    if (d <= 0)
        return 1;
    // Rounds 5000000 / d up: 20000 * 10 gives d = 200000 and a threshold of 25. Any d from 5000000
    // up gives 1, so the result is never 0, which would switch off held marks.
    return static_cast<int>((d + 4999999) / d);
}

RecordingResult RecordStore::recordTalkerAcks(const CardInfo *card, int cardIndex,
                                              const QString &cable, int talkerCode,
                                              int listenerCode, bool live)
{
    RecordingResult result;
    const CardBlock found = findCardBlock(PERSPECTIVE_TALKER, cable, cardIndex, card);
    if (!found.block || !card || card->primaryReports.empty())
        return result;
    result.recorded = true;
    pendingSettle[PERSPECTIVE_TALKER] = true;

    Block &block = *found.block;
    for (int i = 0; i < found.pairCount; ++i) {
        const size_t at = static_cast<size_t>(i);
        // The report list may be shorter than the block or have empty slots; such positions keep
        // their record unchanged.
        if (at >= card->primaryReports.size() || !card->primaryReports[at] || at >= block.size() ||
            !block[at])
            continue;
        const PairState &q = *card->primaryReports[at];
        TestRecord &r = *block[at];

        PairEnd far = farEndOf(q);
        // Mapping 0 records the layout codes but leaves the shown pairs equal to the raw ones, so
        // acknowledgements are compared by raw address.
        applyLayout(far, talkerCode, listenerCode, 0, 0);
        // Threshold 0 and inactive legs mean an acknowledgement brings no held or activity marks
        // of its own.
        applyReportStatus(far, q.statusA, q.statusB, 0, 0, 0, false, false);
        PairEnd own = ownEndAt(found.firstAddress + i, cable);
        applyLayout(own, talkerCode, listenerCode, LAYOUT_LISTENER_SIDE, 0);
        compareEnds(far, own);

        r.ownEnd = own;
        r.farEnd = far;
        r.status = statusForVerdict(verdictOf(r.farEnd));
        makeCellText(r);
        if (live)
            result.cells.append({found.blockIndex, i, 0});
    }
    return result;
}

RecordingResult RecordStore::recordListenerResults(const CardInfo *card, int cardIndex,
                                                   const QString &cable, int talkerCode,
                                                   int listenerCode, int frameIntervalUs,
                                                   int lastPacketLength, bool live)
{
    RecordingResult result;
    const CardBlock found = findCardBlock(PERSPECTIVE_LISTENER, cable, cardIndex, card);
    if (!found.block || !card || card->primaryReports.empty())
        return result;
    result.recorded = true;
    pendingSettle[PERSPECTIVE_LISTENER] = true;
    const int threshold = sampleThreshold(frameIntervalUs, lastPacketLength);

    Block &block = *found.block;
    for (int i = 0; i < found.pairCount; ++i) {
        const size_t at = static_cast<size_t>(i);
        if (at >= card->primaryReports.size() || !card->primaryReports[at] || at >= block.size() ||
            !block[at])
            continue;
        const PairState &q = *card->primaryReports[at];
        TestRecord &r = *block[at];

        // Runs and samples are updated before the result is judged, so reports that lose against
        // the stored result still count.
        r.markRunA = nextRun(r.markRunA, q.statusA);
        r.markRunB = nextRun(r.markRunB, q.statusB);
        // ">=" rather than "==": the threshold follows the frame timing and may
        // drop below a count already reached.
        if (++r.sampleCount >= threshold) {
            r.sampleCount = 0;
            // Activity is decided once per threshold reports and needs a growth above 10. Until
            // the next sample the stored answer applies to each report.
            r.activeA = counterGrowth(q.totalA, r.lastTotalA) > 10;
            r.activeB = counterGrowth(q.totalB, r.lastTotalB) > 10;
            r.lastTotalA = static_cast<int>(q.totalA);
            r.lastTotalB = static_cast<int>(q.totalB);
        }

        PairEnd far = farEndOf(q);
        // The layout comes first because compareEnds() works on the shown pairs, and the status
        // must be merged before it for the side and cable bits.
        applyLayout(far, talkerCode, listenerCode, 0, 1);
        applyReportStatus(far, q.statusA, q.statusB, r.markRunA, r.markRunB, threshold, r.activeA,
                          r.activeB);
        PairEnd own = ownEndAt(found.firstAddress + i, cable);
        applyLayout(own, talkerCode, listenerCode, LAYOUT_LISTENER_SIDE, 1);
        compareEnds(far, own);

        const uint32_t fresh = statusForVerdict(verdictOf(far));
        const uint32_t old = r.status;
        // The stored status competes in its settled form. A stored good 7 becomes 6 with rank 5,
        // so a fresh fault (5, rank 6) replaces it, while a fresh "nothing" (3, rank 3) does not.
        const int c = compareStatus(static_cast<int>(fresh), static_cast<int>(old & ~1u));
        uint32_t counted;
        if (c > 0 || (c == 0 && !sameFarEnd(far, r.farEnd))) {
            // A better (or different) result replaces the stored one.
            r.ownEnd = std::move(own);
            r.farEnd = std::move(far);
            r.status = fresh;
            makeCellText(r);
            settleRecord(r, false);
            counted = fresh;
        } else {
            // A weaker report keeps the best result on screen and commits it.
            if (r.settled)
                continue;
            settleRecord(r, true);
            // Settling turns 5 into 4, for example, which is still an error, so the delta is 0;
            // the cell is listed because its colour changes.
            counted = old;
        }
        if (live) {
            // Going from 1 to 5 gives +1 and from 5 to 7 gives -1; 3 to 5 gives 0, as both count
            // as errors.
            const int delta = int(isErrorStatus(counted)) - int(isErrorStatus(old));
            result.errorDelta += delta;
            result.cells.append({found.blockIndex, i, delta});
        }
    }
    return result;
}
