// A listener job of 1,000 line card placements of 20 pairs on one cable, every pair
// with a result: the costs of recording a reply, settling, projecting the converse
// view, purging and painting a viewport of the table. And the repair list of a
// 400-pair job full of faults, at either end.
#include "pairevaluation.h"
#include "protocol/cardinfo.h"
#include "qtesttablemodel.h"
#include "recordstore.h"
#include "repairlist.h"

#include <benchmark/benchmark.h>

#include <memory>

namespace {

constexpr int blocks = 1000;
constexpr int pairs = 20;
const QString cable = QStringLiteral("X");

CardInfo makeCard(int first, bool reversed)
{
    CardInfo card;
    card.pairCount = pairs;
    for (int i = 0; i < pairs; ++i) {
        auto q = std::make_unique<PairState>();
        q->valueA = q->valueB = static_cast<uint16_t>(first + i);
        q->statusA = static_cast<uint8_t>(FLAG_CABLE_X | (reversed ? FLAG_LEG_B : 0));
        q->statusB = static_cast<uint8_t>(FLAG_CABLE_X | (reversed ? 0 : FLAG_LEG_B));
        card.primaryReports.push_back(std::move(q));
    }
    return card;
}

// The job: every card placed and every pair recorded once.
std::unique_ptr<RecordStore> makeJob(bool withResults = true)
{
    auto store = std::make_unique<RecordStore>();
    const int p = PERSPECTIVE_LISTENER;
    QVector<int> sizes(blocks, pairs);
    for (int k = 0; k < blocks; ++k) {
        store->cardPairCounts[p][cable][k] = pairs;
        store->cardFirstAddresses[p][cable][k] = 1 + k * pairs;
    }
    store->cableCardFlagsAll[p][cable] = 0x3D;
    store->addBlocks(p, cable, 1, sizes, FLAG_CABLE_X, FLAG_PLACEHOLDER | FLAG_CABLE_X, 1);
    store->rebuildAddressIndexes();
    if (withResults) {
        for (int k = 0; k < blocks; ++k) {
            CardInfo card = makeCard(1 + k * pairs, k % 7 == 3);
            store->recordListenerResults(&card, k, cable, 0, 0, 72417, 125, false);
        }
    }
    return store;
}

void BM_RecordListenerReply(benchmark::State &state)
{
    auto store = makeJob();
    const int k = blocks / 2;
    // Good and reversed in turn, so every reply replaces all 20 results.
    CardInfo good = makeCard(1 + k * pairs, false);
    CardInfo reversed = makeCard(1 + k * pairs, true);
    bool flip = false;
    for (auto _ : state) {
        RecordingResult r = store->recordListenerResults(flip ? &reversed : &good, k, cable, 0, 0,
                                                         72417, 125, true);
        benchmark::DoNotOptimize(r);
        flip = !flip;
    }
}
BENCHMARK(BM_RecordListenerReply)->Unit(benchmark::kMicrosecond);

void BM_RebuildConverse(benchmark::State &state)
{
    auto store = makeJob();
    store->rebuildConverse(0, 0);
    for (auto _ : state)
        store->rebuildConverse(0, 0);
    state.counters["records"] = double(store->tests[PERSPECTIVE_CONVERSE][cable].size() * 10);
}
BENCHMARK(BM_RebuildConverse)->Unit(benchmark::kMillisecond);

void BM_SettleResults(benchmark::State &state)
{
    auto store = makeJob();
    for (auto _ : state) {
        store->pendingSettle[PERSPECTIVE_LISTENER] = true;
        store->settleResults(PERSPECTIVE_LISTENER);
    }
}
BENCHMARK(BM_SettleResults)->Unit(benchmark::kMicrosecond);

// The end of a validation pass while running: nothing to drop, every block scanned.
void BM_PurgeBlocksKeep(benchmark::State &state)
{
    auto store = makeJob();
    for (auto _ : state)
        benchmark::DoNotOptimize(store->purgeBlocks(true));
}
BENCHMARK(BM_PurgeBlocksKeep)->Unit(benchmark::kMicrosecond);

// The start of a pass with half the placements never heard: they are dropped.
void BM_PurgeBlocksDrop(benchmark::State &state)
{
    for (auto _ : state) {
        state.PauseTiming();
        auto store = makeJob();
        for (auto &block : store->tests[PERSPECTIVE_LISTENER][cable])
            if (block[0]->ownEnd.pairA % 40 == 1)
                for (auto &r : block)
                    r->farEnd.flagsA = r->farEnd.flagsB = FLAG_PLACEHOLDER | FLAG_CABLE_X;
        state.ResumeTiming();
        benchmark::DoNotOptimize(store->purgeBlocks(false));
        state.PauseTiming();
        store.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_PurgeBlocksDrop)->Unit(benchmark::kMillisecond)->Iterations(20);

// A 30-row by 20-column viewport in the middle of the table: text and colour.
void BM_ViewportData(benchmark::State &state)
{
    auto store = makeJob();
    qTestTableModel model;
    model.watch(store.get());
    model.setSource(store->tests[PERSPECTIVE_LISTENER][cable],
                    store->addressIndexes[PERSPECTIVE_LISTENER][cable], 20);
    const int top = model.rowCount() / 2;
    for (auto _ : state) {
        for (int r = top; r < top + 30; ++r) {
            for (int c = 0; c < 20; ++c) {
                const QModelIndex index = model.index(r, c);
                benchmark::DoNotOptimize(model.data(index, Qt::DisplayRole));
                benchmark::DoNotOptimize(model.data(index, Qt::BackgroundRole));
            }
        }
    }
}
BENCHMARK(BM_ViewportData)->Unit(benchmark::kMicrosecond);

// Every cell of a view scrolled to random places: cache misses on every row.
void BM_ViewportDataScattered(benchmark::State &state)
{
    auto store = makeJob();
    qTestTableModel model;
    model.setSource(store->tests[PERSPECTIVE_LISTENER][cable],
                    store->addressIndexes[PERSPECTIVE_LISTENER][cable], 20);
    int top = 0;
    for (auto _ : state) {
        for (int r = 0; r < 30; ++r) {
            top = (top + 397) % (model.rowCount() - 30);
            for (int c = 0; c < 20; ++c)
                benchmark::DoNotOptimize(model.data(model.index(top, c), Qt::DisplayRole));
        }
    }
}
BENCHMARK(BM_ViewportDataScattered)->Unit(benchmark::kMicrosecond);

} // namespace

PairState heardAs(int pair, int statusA, int statusB)
{
    PairState q;
    q.valueA = q.valueB = static_cast<uint16_t>(pair);
    q.statusA = static_cast<uint8_t>(statusA);
    q.statusB = static_cast<uint8_t>(statusB);
    return q;
}

// 400 pairs on 20 cards, one pair in four wrong: pairs crossed, chains of three,
// reversed legs, splits, opens and shorts, spread over the whole cable.
std::unique_ptr<RecordStore> makeFaultyJob()
{
    constexpr int cards = 20;
    auto store = std::make_unique<RecordStore>();
    const int p = PERSPECTIVE_LISTENER;
    for (int k = 0; k < cards; ++k) {
        store->cardPairCounts[p][cable][k] = pairs;
        store->cardFirstAddresses[p][cable][k] = 1 + k * pairs;
    }
    store->addBlocks(p, cable, 1, QVector<int>(cards, pairs), FLAG_CABLE_X,
                     FLAG_PLACEHOLDER | FLAG_CABLE_X, 1);
    store->rebuildAddressIndexes();
    std::vector<PairState> heard(cards * pairs + 1);
    for (int n = 1; n <= cards * pairs; ++n)
        heard[size_t(n)] = heardAs(n, FLAG_CABLE_X, FLAG_CABLE_X | FLAG_LEG_B);
    for (int base = 1; base + 19 <= cards * pairs; base += 20) {
        std::swap(heard[size_t(base)], heard[size_t(base + 1)]); // crossed
        heard[size_t(base + 3)] = heard[size_t(base + 5)];       // chain of three
        heard[size_t(base + 5)] = heard[size_t(base + 4)];
        heard[size_t(base + 4)] = heardAs(base + 3, FLAG_CABLE_X, FLAG_CABLE_X | FLAG_LEG_B);
        std::swap(heard[size_t(base + 7)].statusA, heard[size_t(base + 7)].statusB); // reversed
        std::swap(heard[size_t(base + 9)].valueB, heard[size_t(base + 10)].valueB);  // split
        heard[size_t(base + 12)].statusA = FLAG_N;                                   // open
        heard[size_t(base + 15)].statusB = FLAG_D;                                   // short
    }
    for (int k = 0; k < cards; ++k) {
        CardInfo card;
        card.pairCount = pairs;
        for (int i = 0; i < pairs; ++i)
            card.primaryReports.push_back(
                std::make_unique<PairState>(heard[size_t(1 + k * pairs + i)]));
        store->recordListenerResults(&card, k, cable, 0, 0, 72417, 125, false);
    }
    return store;
}

void BM_RepairList400(benchmark::State &state)
{
    const auto store = makeFaultyJob();
    const RepairEnd end = state.range(0) ? RepairEnd::Talker : RepairEnd::Listener;
    int moves = 0, faults = 0;
    for (auto _ : state) {
        const RepairList list = makeRepairList(store->tests[PERSPECTIVE_LISTENER], 0, 0, end);
        moves = list.moveCount();
        faults = list.faults.size();
        benchmark::DoNotOptimize(list);
    }
    state.SetLabel(state.range(0) ? "talker's end" : "listener's end");
    state.counters["moves"] = moves;
    state.counters["faults"] = faults;
}
BENCHMARK(BM_RepairList400)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
