// A listener job of 1,000 line card placements of 20 pairs (20,000 records), every
// pair with a settled result, some faults: writing it as a sealed file, and
// verifying and reading it back.
#include "exportcsv.h"
#include "protocol/cardinfo.h"
#include "recordstore.h"

#include <QFileInfo>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <memory>

namespace {

// Measures the write and the read of one results file with Google Benchmark. Both benchmarks build
// the same in-memory store and a temporary directory before their timed loop, so only the file
// work is timed. The write benchmark produces the file anew in each iteration; the read benchmark
// writes it once, then loads it repeatedly.
constexpr int blocks = 1000;
constexpr int pairs = 20;
const QString cable = QStringLiteral("X");

std::unique_ptr<RecordStore> makeJob()
{
    auto store = std::make_unique<RecordStore>();
    const int p = PERSPECTIVE_LISTENER;
    QVector<int> sizes(blocks, pairs);
    for (int k = 0; k < blocks; ++k) {
        store->cardPairCounts[p][cable][k] = pairs;
        // Addresses start at 1 and run on without gaps: block 0 starts at 1, block 1 at 21, block
        // 999 at 19981.
        store->cardFirstAddresses[p][cable][k] = 1 + k * pairs;
    }
    store->addBlocks(p, cable, 1, sizes, FLAG_CABLE_X, FLAG_PLACEHOLDER | FLAG_CABLE_X, 1);
    store->rebuildAddressIndexes();
    for (int k = 0; k < blocks; ++k) {
        CardInfo card;
        card.pairCount = pairs;
        for (int i = 0; i < pairs; ++i) {
            auto q = std::make_unique<PairState>();
            // Both legs carry the same address, the block's first plus i: k = 2, i = 3 gives 44.
            // The highest is 20000, which fits uint16_t.
            q->valueA = q->valueB = static_cast<uint16_t>(1 + k * pairs + i);
            // True for i = 3, 10 and 17, so 3 pairs in each block have the leg B flag on side A
            // instead of side B.
            const bool reversed = i % 7 == 3;
            q->statusA = static_cast<uint8_t>(FLAG_CABLE_X | (reversed ? FLAG_LEG_B : 0));
            q->statusB = static_cast<uint8_t>(FLAG_CABLE_X | (reversed ? 0 : FLAG_LEG_B));
            card.primaryReports.push_back(std::move(q));
        }
        store->recordListenerResults(&card, k, cable, 0, 0, 72417, 125, false);
    }
    store->settleResults(p);
    return store;
}

ResultsHeader header()
{
    return ResultsHeader::fromJob(QDateTime::currentDateTime(), QGeoPositionInfo(),
                                  QStringLiteral("Central"), QStringLiteral("Frame 3"), 0, 0);
}

void BM_WriteResults(benchmark::State &state)
{
    auto store = makeJob();
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("job.csv"));
    // Built once outside the loop, so each iteration writes the same timestamp.
    const ResultsHeader v = header();
    ExportCSV csv;
    for (auto _ : state)
        if (!csv.writeResults(v, store->tests[PERSPECTIVE_LISTENER], path))
            state.SkipWithError("write failed");
    state.counters["bytes"] = double(QFileInfo(path).size());
}
BENCHMARK(BM_WriteResults)->Unit(benchmark::kMillisecond);

void BM_VerifyAndReadResults(benchmark::State &state)
{
    auto store = makeJob();
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("job.csv"));
    ExportCSV csv;
    csv.writeResults(header(), store->tests[PERSPECTIVE_LISTENER], path);
    size_t records = 0;
    for (auto _ : state) {
        ResultsHeader v;
        CableTests tests;
        if (csv.readResults(path, v, tests) != ExportCSV::ReadResult::Ok)
            state.SkipWithError("read failed");
        // Reset per iteration, so the counter reports one read's records, not a running sum.
        records = 0;
        for (const Block &b : tests[cable])
            records += b.size();
    }
    state.counters["records"] = double(records);
}
BENCHMARK(BM_VerifyAndReadResults)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
