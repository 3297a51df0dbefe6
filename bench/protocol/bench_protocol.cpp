// Receive path throughput (bus bytes to CardInfo reports) and GPS sentence rate.

#include "cardrecords.h"
#include "framesplitter.h"
#include "gpsgetter.h"
#include "protocoltestutil.h"
#include "rawpacketgetter.h"

#include <QRandomGenerator>
#include <QVector>
#include <benchmark/benchmark.h>
#include <vector>

namespace {

// Times two decoding paths on input prepared before the clock starts. The receive case cuts one
// bus stream from ten cards into chunks, and each iteration feeds the same chunks through the
// frame splitter and the packet getter into the card records. The GPS case feeds one sentence over
// and over. Both count what was decoded and fail the run when the count is off.
constexpr int kCards = 10;
constexpr int kPairs = 20;
constexpr int kRepliesPerCard = 50;

// A listen reply of kPairs entries with the mix a cable gives: heard pairs with small
// values (zero high bytes), silent legs (0xffff), running counters.
QByteArray listenReply(QRandomGenerator &rng)
{
    // The body is this lead byte plus 20 pairs x 2 legs x 3 bytes, 121 bytes in all.
    QByteArray body(1, char(17));
    for (int p = 0; p < kPairs; ++p) {
        for (int leg = 0; leg < 2; ++leg) {
            const bool silent = rng.bounded(5) == 0;
            // Words go out low byte first: a draw of 5 gives 0x4005, sent as 05 40.
            const int word = silent ? 0xffff : int(0x4000 | rng.bounded(64));
            body.append(char(word & 0xff));
            body.append(char(word >> 8));
            body.append(char(rng.bounded(128)));
        }
    }
    return body;
}

QByteArray busWire()
{
    // The fixed seed gives every chunk size the same bytes, so their figures can be compared.
    QRandomGenerator rng(42);
    QVector<QByteArray> streams(kCards);
    for (int r = 0; r < kRepliesPerCard; ++r)
        for (QByteArray &s : streams)
            s.append(protocoltest::cardPacket(listenReply(rng)));
    return protocoltest::busStream(streams);
}

void BM_ReceivePath(benchmark::State &state)
{
    const QByteArray wire = busWire();
    const int chunkSize = int(state.range(0));
    QVector<QByteArray> chunks;
    for (int pos = 0; pos < wire.size(); pos += chunkSize)
        chunks.append(wire.mid(pos, chunkSize));

    FrameSplitter splitter;
    RawPacketGetter getter;
    std::vector<CardInfo> cards(kCards);
    for (CardInfo &card : cards)
        card.wireCount = 2;
    int64_t reports = 0;
    for (auto _ : state) {
        // Each pass replays the wire from its start, so no partial input may carry over; the card
        // records do persist between passes.
        splitter.reset();
        getter.restartPackets();
        for (const QByteArray &chunk : chunks) {
            if (!splitter.appendBytes(chunk))
                continue;
            while (splitter.hasFrame()) {
                getter.addFrame(splitter.nextFrame());
                for (const RawPacket &packet : getter.getAllCompletePackets()) {
                    // The cast turns a negative index into a huge one, so one comparison guards
                    // both ends of the vector.
                    if (packet.isGood() && size_t(packet.cardIndex) < cards.size()) {
                        applyPairReports(cards[size_t(packet.cardIndex)], packet.payload);
                        ++reports;
                    }
                }
            }
        }
    }
    // Each pass must yield 10 x 50 = 500 reports.
    if (reports != int64_t(state.iterations()) * kCards * kRepliesPerCard)
        state.SkipWithError("packets lost");
    state.SetBytesProcessed(int64_t(state.iterations()) * wire.size());
    state.counters["replies/s"] = benchmark::Counter(double(reports), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ReceivePath)->Arg(12)->Arg(64)->Arg(4096);

void BM_GpsSentences(benchmark::State &state)
{
    const QByteArray line = "$GNRMC,081530.00,A,3351.2345,S,15112.3456,E,0.0,0.0,150624,,,A*50\r\n";
    GpsGetter gps;
    int64_t fixes = 0;
    for (auto _ : state)
        fixes += gps.addBytes(line) ? 1 : 0;
    if (fixes != int64_t(state.iterations()))
        state.SkipWithError("sentence not decoded");
    state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(BM_GpsSentences);

} // namespace

BENCHMARK_MAIN();
