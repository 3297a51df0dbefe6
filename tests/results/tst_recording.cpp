/*
 * Drives a RecordStore from card reports to judged records, and from listener records to the
 * converse projection. A typical test places cards, builds their reports, records them and reads
 * the result from store.tests, which is indexed by perspective, cable, block and position. The
 * converse tests then call rebuildConverse, which takes the listener records as its input, so
 * these must be in place first. Layout codes have to agree between placing, recording and
 * projecting; the last tests change them afterwards and check that stored results are judged
 * again.
 */
#include "tst_results.h"

#include <climits>

namespace {

const QString X = QStringLiteral("X");
const QString C = QStringLiteral("C");

// A card whose only report is the one for pair index `at`.
CardInfo cardWithOneReport(int pairCount, int at, const Report &report)
{
    // The list must keep its full length, because a list shorter than the card is refused as a
    // whole. The other entries are therefore filled first and emptied below.
    std::vector<Report> reports(size_t(pairCount), nothing());
    reports[size_t(at)] = report;
    CardInfo card = makeCard(pairCount, reports);
    // A null entry means no report and leaves its record alone, whereas nothing() is a report that
    // would be recorded as N/N.
    for (int i = 0; i < pairCount; ++i)
        if (i != at)
            card.primaryReports[size_t(i)].reset();
    return card;
}

// Finds a talker pair through the address index, whose entries hold a block number and its first
// address. With blocks at 1, 11 and 21, pair 27 lies in the third one at position 6.
const TestRecord &converseRecord(RecordStore &store, const QString &cable, int address)
{
    const AddressIndex &index = store.addressIndexes[PERSPECTIVE_CONVERSE][cable];
    const TestsList &list = store.tests[PERSPECTIVE_CONVERSE][cable];
    for (const auto &e : index) {
        const Block &b = list[size_t(e.first)];
        if (address >= e.second && address < e.second + int(b.size()))
            return *b[size_t(address - e.second)];
    }
    // An unknown address gives an empty record, so that the caller's text check fails instead of
    // the test crashing.
    static TestRecord none;
    return none;
}

// Keeps the order of the index, so comparing the list also checks that blocks are sorted by
// address.
QList<int> firstAddressesOf(const AddressIndex &index)
{
    QList<int> f;
    for (const auto &e : index)
        f << e.second;
    return f;
}

} // namespace

// The positive rows follow 5000000 us divided by interval times length, rounded up: 5000 x 100 is
// 500000 us per sample, hence 10. A product of 5 s or more gives 1, and so does a zero or negative
// interval, so the threshold stays at least 1.
void TestResults::sampleThreshold_data()
{
    QTest::addColumn<qint64>("interval");
    QTest::addColumn<qint64>("length");
    QTest::addColumn<int>("threshold");
    QTest::newRow("20-pair reply") << qint64(72417) << qint64(125) << 1;
    QTest::newRow("half a second") << qint64(5000) << qint64(100) << 10;
    QTest::newRow("just under 5 s") << qint64(4999999) << qint64(1) << 2;
    QTest::newRow("exactly 5 s") << qint64(5000000) << qint64(1) << 1;
    QTest::newRow("1 us") << qint64(1) << qint64(1) << 5000000;
    QTest::newRow("no timing yet") << qint64(0) << qint64(125) << 1;
    QTest::newRow("negative") << qint64(-5) << qint64(10) << 1;
}

void TestResults::sampleThreshold()
{
    QFETCH(qint64, interval);
    QFETCH(qint64, length);
    QFETCH(int, threshold);
    QCOMPARE(RecordStore::sampleThreshold(interval, length), threshold);
}

void TestResults::listenerSequence_data()
{
    QTest::addColumn<bool>("live");
    QTest::newRow("live table") << true;
    QTest::newRow("other cable shown") << false;
}

// One record goes through all the steps, so each expectation depends on the step before it and the
// order must stay.
void TestResults::listenerSequence()
{
    QFETCH(bool, live);
    RecordStore store;
    placeCard(store, PERSPECTIVE_LISTENER, 1, 20);

    struct Step
    {
        const char *what;
        Report report;
        uint32_t status;
        const char *text;
        bool settled;
        int errorDelta;
        bool repaint;
    };
    const Report reversed{5, 5, HEAR_B, HEAR_A};
    // Hearing nothing replaces a placeholder, but it just settles a good or faulty result and
    // keeps its text. errorDelta is the change in the number of errors: N/N and faults count as
    // one, so going from N/N to good gives -1, and settling a fault gives 0.
    const Step steps[] = {
        {"nothing", nothing(), STATUS_NOTHING, "N/N", false, +1, true},
        {"good", straight(5), STATUS_GOOD, "5", false, -1, true},
        {"fault after good", reversed, STATUS_FAULT, "B5/A5", false, +1, true},
        {"nothing settles the fault", nothing(), STATUS_FAULT_SETTLED, "B5/A5", true, 0, true},
        {"nothing again", nothing(), STATUS_FAULT_SETTLED, "B5/A5", true, 0, false},
        {"good again", straight(5), STATUS_GOOD, "5", false, -1, true},
        {"nothing settles the good", nothing(), STATUS_GOOD_SETTLED, "5", true, 0, true},
        {"and changes nothing more", nothing(), STATUS_GOOD_SETTLED, "5", true, 0, false},
    };
    // The reference stays good through the loop because the recorder updates the record in place.
    // Position 4 is address 5.
    const TestRecord &r = *store.tests[1][X][0][4];
    for (const Step &step : steps) {
        CardInfo card = cardWithOneReport(20, 4, step.report);
        // Cleared before each step so that the check below proves this very report set it again.
        store.pendingSettle[PERSPECTIVE_LISTENER] = false;
        const RecordingResult result =
            store.recordListenerResults(&card, 0, X, 0, 0, 72417, 125, live);
        QVERIFY2(result.recorded, step.what);
        QVERIFY2(store.pendingSettle[PERSPECTIVE_LISTENER], step.what);
        QVERIFY2(r.status == step.status, step.what);
        QVERIFY2(r.text == QLatin1String(step.text), step.what);
        QVERIFY2(r.settled == step.settled, step.what);
        // A cell is listed for repainting when the table is live and the record visibly changed; a
        // repeated nothing is recorded but lists no cell.
        if (live && step.repaint) {
            QVERIFY2(result.cells.size() == 1, step.what);
            QCOMPARE(result.cells[0].block, 0);
            QCOMPARE(result.cells[0].pair, 4);
            QVERIFY2(result.cells[0].errorDelta == step.errorDelta, step.what);
            QVERIFY2(result.errorDelta == step.errorDelta, step.what);
        } else {
            QVERIFY2(result.cells.isEmpty(), step.what);
            QVERIFY2(result.errorDelta == 0, step.what);
        }
    }
    // Pairs without a report kept their placeholder.
    QCOMPARE(store.tests[1][X][0][3]->status, STATUS_NONE);
    QCOMPARE(store.tests[1][X][0][3]->text, QStringLiteral("4"));
}

void TestResults::listenerMarksAndActivity()
{
    RecordStore store;
    placeCard(store, PERSPECTIVE_LISTENER, 1, 10);
    const TestRecord &r = *store.tests[1][X][0][4];
    auto report = [&store](const Report &q) {
        CardInfo card = cardWithOneReport(10, 4, q);
        // 5000 us x 100 bytes: a sample every tenth report.
        store.recordListenerResults(&card, 0, X, 0, 0, 5000, 100, true);
    };

    // The mark is on leg A alone, so the run of leg B must stay at 0.
    Report marked = straight(5);
    marked.statusA |= FLAG_MARK;
    // Nine marked reports stay one short of the threshold of 10, so the pair is still good.
    for (int n = 1; n <= 9; ++n)
        report(marked);
    QCOMPARE(r.markRunA, 9);
    QCOMPARE(r.markRunB, 0);
    QCOMPARE(r.farEnd.flagsA & FLAG_MARK_HELD, 0);
    QCOMPARE(r.status, STATUS_GOOD);
    report(marked);
    QVERIFY(r.farEnd.flagsA & FLAG_MARK_HELD);
    QCOMPARE(r.status, STATUS_FAULT);
    QCOMPARE(::statusLetters(r.farEnd), QStringLiteral("F/"));
    // One report without the mark starts the run again from 0.
    report(straight(5));
    QCOMPARE(r.markRunA, 0);

    // The counter totals are looked at once every ten reports only.
    RecordStore store2;
    // A fresh store, so that the reports counted above do not shift the sampling here.
    placeCard(store2, PERSPECTIVE_LISTENER, 1, 10);
    const TestRecord &s = *store2.tests[1][X][0][4];
    Report busy = straight(5);
    busy.totalA = 50;
    // The total stays at 50. The tenth report compares it with the initial 0 and finds activity;
    // the twentieth compares 50 with 50 and finds none. In between, the result of the last sample
    // holds, so the pair stays faulty up to report 19.
    for (int n = 1; n <= 20; ++n) {
        CardInfo card = cardWithOneReport(10, 4, busy);
        store2.recordListenerResults(&card, 0, X, 0, 0, 5000, 100, true);
        if (n < 10) {
            QVERIFY(!s.activeA);
            QCOMPARE(s.status, STATUS_GOOD);
        } else if (n < 20) {
            QVERIFY(s.activeA);
            QCOMPARE(s.lastTotalA, 50);
            QCOMPARE(s.status, STATUS_FAULT);
            QCOMPARE(::statusLetters(s.farEnd), QStringLiteral("F/"));
        } else {
            QVERIFY(!s.activeA);
            QCOMPARE(s.status, STATUS_GOOD);
        }
        QVERIFY(!s.activeB);
    }

    // Faster frames lower the threshold below the count already reached: the next
    // report still takes a sample.
    busy.totalA = 80;
    // Seven reports stay below the threshold of 10, so the rise from 50 to 80 has not been looked
    // at yet.
    for (int n = 1; n <= 7; ++n) {
        CardInfo card = cardWithOneReport(10, 4, busy);
        store2.recordListenerResults(&card, 0, X, 0, 0, 5000, 100, true);
    }
    QCOMPARE(s.sampleCount, 7);
    QVERIFY(!s.activeA);
    CardInfo card = cardWithOneReport(10, 4, busy);
    // 72417 x 125 gives the threshold 1, and the count reaches 8. Testing for equality would miss
    // this, so the sample must be due once the count is at or past the threshold.
    store2.recordListenerResults(&card, 0, X, 0, 0, 72417, 125, true);
    QCOMPARE(s.sampleCount, 0);
    QVERIFY(s.activeA);
    QCOMPARE(s.lastTotalA, 80);

    // Totals are unsigned 32-bit counts: a quiet leg past 2^31 stays quiet, a busy
    // one is still seen, and a total that starts again from 0 is not activity.
    const struct
    {
        uint32_t total;
        bool active;
    } totals[] = {{3000000000u, true}, {3000000000u, false}, {3000000011u, true},
                  {4294967295u, true}, {4294967290u, false}, {5u, false}};
    // Each total is judged against the one sampled before it, starting from 80. 3000000000 would
    // be negative as a signed int, and yet the rise of 11 that follows its repetition must be
    // seen. A lower total, such as 4294967290 after 4294967295, is quiet.
    for (const auto &t : totals) {
        busy.totalA = t.total;
        CardInfo next = cardWithOneReport(10, 4, busy);
        // The threshold is 1 with this timing, so each of these reports is sampled.
        store2.recordListenerResults(&next, 0, X, 0, 0, 72417, 125, true);
        QVERIFY2(s.activeA == t.active, qPrintable(QString::number(t.total)));
    }
}

void TestResults::talkerAckReplacesSettled()
{
    RecordStore store;
    placeCard(store, PERSPECTIVE_TALKER, 1, 10, TALKER_LAYOUT_NBN_DECIMAL, LISTENER_LAYOUT_48_50);
    TestRecord &r = *store.tests[0][X][0][2];
    // A settled good result is set by hand on pair 3, which the acknowledgement below reports as
    // reversed.
    r.status = STATUS_GOOD_SETTLED;
    r.settled = true;

    std::vector<Report> reports;
    for (int i = 1; i <= 10; ++i)
        reports.push_back(straight(i));
    reports[2] = {3, 3, HEAR_B, HEAR_A};
    CardInfo card = makeCard(10, reports);
    RecordingResult result = store.recordTalkerAcks(&card, 0, X, 2, 16, true);
    QVERIFY(result.recorded);
    QVERIFY(store.pendingSettle[PERSPECTIVE_TALKER]);
    QCOMPARE(result.cells.size(), 10);
    // errorDelta stays 0 although pair 3 turns from good to faulty; listener recording reports +1
    // for such a change.
    QCOMPARE(result.errorDelta, 0);
    QCOMPARE(r.status, STATUS_FAULT);
    // The recorder leaves the flag as it was set above, even though the status is a fresh one.
    QVERIFY(r.settled);
    QCOMPARE(r.text, QStringLiteral("B3/A3"));
    // Talker ends record the layouts but are not mapped.
    QCOMPARE(r.ownEnd.layoutCode, 0x80u | 16u | 2u);
    QCOMPARE(r.farEnd.layoutCode, 16u | 2u);
    // If the end were mapped, the odd pair 3 would show as 0 under NBN.
    QCOMPARE(r.farEnd.shownPairA, 3);
    QCOMPARE(store.tests[0][X][0][0]->status, STATUS_GOOD);
    QCOMPARE(store.tests[0][X][0][0]->text, QStringLiteral("1"));

    // A weaker acknowledgement still replaces the stored one; nothing is repainted
    // while another table is shown.
    CardInfo silent = makeCard(10, std::vector<Report>(10, nothing()));
    result = store.recordTalkerAcks(&silent, 0, X, 2, 16, false);
    QVERIFY(result.cells.isEmpty());
    // Here hearing nothing overwrites the fault, while a listener record would have kept B3/A3 and
    // been settled.
    QCOMPARE(r.status, STATUS_NOTHING);
    QCOMPARE(r.text, QStringLiteral("N/N"));
}

void TestResults::droppedReports()
{
    RecordStore store;
    placeCard(store, PERSPECTIVE_LISTENER, 1, 10);
    // Five reports for a card of ten pairs. The first five must not be recorded either: the list
    // is taken as a whole or not at all.
    CardInfo shortList = makeCard(10, std::vector<Report>(5, straight(1)));
    CardInfo empty = makeCard(10, {});
    CardInfo good = makeCard(10, std::vector<Report>(10, straight(1)));
    struct Case
    {
        const char *what;
        const CardInfo *card;
        int index;
        QString cable;
    };
    // Each case breaks one condition for recording: a complete list, a card record, and a card
    // placed under that index on that cable.
    const Case cases[] = {{"short report list", &shortList, 0, X},
                          {"no reports", &empty, 0, X},
                          {"no card record", nullptr, 0, X},
                          {"unknown card", &good, 1, X},
                          {"other cable", &good, 0, C}};
    for (const Case &c : cases) {
        const RecordingResult result =
            store.recordListenerResults(c.card, c.index, c.cable, 0, 0, 72417, 125, true);
        QVERIFY2(!result.recorded && result.cells.isEmpty(), c.what);
        // A refused list must not mark the perspective for settling, or results would be settled
        // without a new report behind them.
        QVERIFY2(!store.pendingSettle[PERSPECTIVE_LISTENER], c.what);
        QVERIFY2(store.tests[1][X][0][0]->status == STATUS_NONE, c.what);
        QVERIFY2(!store.recordTalkerAcks(c.card, c.index, c.cable, 0, 0, true).recorded, c.what);
    }
    // A missing record is skipped, the others are recorded.
    store.tests[1][X][0][0].reset();
    const RecordingResult result = store.recordListenerResults(&good, 0, X, 0, 0, 72417, 125, true);
    QVERIFY(result.recorded);
    // Ten reports and nine records give nine cells. Pairs 2 to 10 are faults, as they too report
    // talker pair 1, but they are recorded all the same.
    QCOMPARE(result.cells.size(), 9);
}

// Listener results are turned round: for each talker pair the projection tells which listener legs
// hear it. The reports cover a straight pair, a reversed one, a shared leg, a wrong pair and
// silence.
void TestResults::converseWiring()
{
    RecordStore store;
    qTestTableModel model;
    model.watch(&store);
    placeCard(store, PERSPECTIVE_LISTENER, 1, 10);
    placeCard(store, PERSPECTIVE_LISTENER, 11, 10, 0, 0, 1); // placed, nothing heard yet

    std::vector<Report> reports(10, nothing());
    reports[0] = straight(1);
    reports[1] = {3, 3, HEAR_B, HEAR_A}; // listener 2 hears talker 3 reversed
    reports[3] = straight(5);            // listener 4 hears talker 5 ...
    reports[5] = {5, 0, HEAR_A, FLAG_N}; // ... and so does listener 6 on leg A
    reports[6] = straight(27);           // listener 7 hears talker 27
    CardInfo card = makeCard(10, reports);
    QVERIFY(store.recordListenerResults(&card, 0, X, 0, 0, 72417, 125, false).recorded);

    store.rebuildConverse(0, 0);
    const TestsList &list = store.tests[PERSPECTIVE_CONVERSE][X];
    // The highest talker pair heard is 27, which opens a third block of ten, so the positions run
    // to 30.
    QCOMPARE(list.size(), size_t(3));
    QCOMPARE(firstAddressesOf(store.addressIndexes[PERSPECTIVE_CONVERSE][X]),
             (QList<int>{1, 11, 21}));
    QCOMPARE(store.cableCardFlagsAll[PERSPECTIVE_CONVERSE][X], 63);
    QCOMPARE(store.cableCardFlagsMissing[PERSPECTIVE_CONVERSE][X], 0);
    // No listener leg hears cable C. Looking it up with count() matters, because operator[] would
    // create the very entry whose absence is checked.
    QVERIFY(!store.tests[PERSPECTIVE_CONVERSE].count(C));
    QCOMPARE(list[2][6]->ownEnd.pairA, 27);

    struct Cell
    {
        int talker;
        const char *text;
        uint32_t status;
    };
    // Talker 3 is heard reversed at listener 2, hence B2/A2. Leg A of talker 5 is heard at
    // listeners 4 and 6 and shows the count, while its leg B is heard at 4 alone. Talker 27 is
    // heard at listener 7, which is a wrong pair. Unheard talkers are faults, also in the block
    // from 11 where no pair is heard.
    const Cell cells[] = {
        {1, "1", STATUS_GOOD_SETTLED},         {2, "?/?", STATUS_FAULT_SETTLED},
        {3, "B2/A2", STATUS_FAULT_SETTLED},    {4, "?/?", STATUS_FAULT_SETTLED},
        {5, "A(#2)/B4", STATUS_FAULT_SETTLED}, {12, "?/?", STATUS_FAULT_SETTLED},
        {27, "A7/B7", STATUS_FAULT_SETTLED},   {30, "?/?", STATUS_FAULT_SETTLED},
    };
    for (const Cell &c : cells) {
        const TestRecord &r = converseRecord(store, X, c.talker);
        QVERIFY2(r.text == QLatin1String(c.text),
                 qPrintable(QStringLiteral("talker %1: %2").arg(c.talker).arg(r.text)));
        QVERIFY2(r.status == c.status, qPrintable(QString::number(c.talker)));
        QVERIFY(r.settled);
    }
    const TestRecord &shared = converseRecord(store, X, 5);
    QVERIFY(shared.farEnd.flagsA & FLAG_SHARED);
    // On a shared leg this is the number of listener legs, not a pair; leg B still names listener
    // pair 4.
    QCOMPARE(shared.farEnd.pairA, 2);
    QCOMPARE(shared.farEnd.pairB, 4);

    model.setSource(list, store.addressIndexes[PERSPECTIVE_CONVERSE][X], 10);
    QCOMPARE(model.rowCount(), 3);
    QCOMPARE(model.data(model.indexOf(0, 2)).toString(), QStringLiteral("B2/A2"));
}

void TestResults::converseNbnEvenOnly()
{
    RecordStore store;
    placeCard(store, PERSPECTIVE_LISTENER, 1, 10, TALKER_LAYOUT_NBN_DECIMAL);
    std::vector<Report> reports(10, nothing());
    // Listener pair k hears raw talker pair 2k, which is right under NBN, so pairs 1 to 5 hear 2,
    // 4, 6, 8 and 10.
    for (int i = 0; i < 5; ++i)
        reports[size_t(i)] = straight(2 * (i + 1));
    CardInfo card = makeCard(10, reports);
    store.recordListenerResults(&card, 0, X, 2, 0, 72417, 125, false);
    QCOMPARE(store.tests[1][X][0][0]->status, STATUS_GOOD);

    store.rebuildConverse(2, 0);
    const TestsList &list = store.tests[PERSPECTIVE_CONVERSE][X];
    QCOMPARE(list.size(), size_t(1));
    // Under NBN a block has 16 positions instead of 10, so the five heard pairs lead to talker
    // positions 1 to 16.
    QCOMPARE(list[0].size(), size_t(16));
    QCOMPARE(store.cableCardFlagsAll[PERSPECTIVE_CONVERSE][X], 56);
    QCOMPARE(store.cableCardFlagsMissing[PERSPECTIVE_CONVERSE][X], 7);
    for (int address = 1; address <= 16; ++address) {
        const TestRecord &r = *list[0][size_t(address - 1)];
        // NBN uses the even raw pairs alone. The odd ones are void and have no status, so they do
        // not count as unheard faults the way 12, 14 and 16 do.
        if (address % 2) {
            QVERIFY(r.farEnd.flagsA & FLAG_VOID);
            QCOMPARE(r.status, STATUS_NONE);
            QCOMPARE(r.text, QString());
        } else if (address <= 10) {
            QCOMPARE(r.status, STATUS_GOOD_SETTLED);
            QCOMPARE(r.text, QString::number(address / 2));
        } else {
            QCOMPARE(r.status, STATUS_FAULT_SETTLED);
            QCOMPARE(r.text, QStringLiteral("?/?"));
        }
    }
}

void TestResults::converseIgnoresImpossiblePairs()
{
    // Listener results read back from a file may name talker pairs no line card can
    // report (its pair fields are 16 bits); they must not size the projection.
    RecordStore store;
    store.addBlocks(PERSPECTIVE_LISTENER, X, 1, {10}, FLAG_CABLE_X, FLAG_PLACEHOLDER | FLAG_CABLE_X,
                    1);
    Block &block = store.tests[1][X][0];
    // ownEndAt gives straight legs on one cable, so as a far end it reads as a pair heard without
    // a fault. Listener 1 hearing talker 5 becomes A1/B1 on talker 5.
    block[0]->farEnd = ownEndAt(5, X);
    block[1]->farEnd = ownEndAt(INT_MAX, X);
    block[2]->farEnd = ownEndAt(65536, X);
    // 65535 is the largest 16-bit value and must stay. It is put on cable C so that the list of X
    // shows by its single block that the two larger pairs were dropped.
    block[3]->farEnd = ownEndAt(65535, C);
    store.rebuildConverse(0, 0);

    const TestsList &list = store.tests[PERSPECTIVE_CONVERSE][X];
    QCOMPARE(list.size(), size_t(1));
    QCOMPARE(firstAddressesOf(store.addressIndexes[PERSPECTIVE_CONVERSE][X]), QList<int>{1});
    QCOMPARE(converseRecord(store, X, 5).text, QStringLiteral("A1/B1"));
    // The largest pair a card can report is still projected.
    QCOMPARE(store.tests[PERSPECTIVE_CONVERSE][C].size(), size_t(1));
    // The listener sits on X and hears cable C, so both legs carry the cable letter of the
    // listener end.
    QCOMPARE(converseRecord(store, C, 65535).text, QStringLiteral("XA4/XB4"));
}

// Rebuilds the projection with fewer and then with more positions, while a model shows a list that
// disappears on the way.
void TestResults::converseReusesAndRemoves()
{
    RecordStore store;
    qTestTableModel model;
    model.watch(&store);
    store.addBlocks(PERSPECTIVE_LISTENER, X, 1, {20}, FLAG_CABLE_X, 0, 1);
    store.addBlocks(PERSPECTIVE_LISTENER, C, 1, {10}, FLAG_CABLE_C, 0, 1);
    // Every listener position is made to hear the talker pair of its own number, so the whole
    // projection starts out good.
    for (const auto &cable : {X, C})
        for (auto &r : store.tests[1][cable][0])
            r->farEnd = ownEndAt(r->ownEnd.pairA, cable);

    store.rebuildConverse(0, 0);
    QCOMPARE(store.tests[2][X].size(), size_t(2));
    QCOMPARE(store.tests[2][C].size(), size_t(1));
    QCOMPARE(converseRecord(store, C, 4).text, QStringLiteral("4"));
    // The model is put on the C list because the next rebuild removes that list.
    model.setSource(store.tests[2][C], store.addressIndexes[2][C], 10);

    // Fewer positions on X, none at all on C.
    store.deleteBlocks(PERSPECTIVE_LISTENER, C, 0, 0);
    store.rebuildAddressIndexes();
    // Listener pairs 1 to 5 remain, so one block of ten is enough where there were two.
    store.tests[1][X][0].resize(5);
    store.rebuildConverse(0, 0);
    QCOMPARE(store.tests[2][X].size(), size_t(1));
    QVERIFY(!store.tests[2].count(C));
    // The address index must go together with its list, since both are looked up by cable.
    QVERIFY(!store.addressIndexes[2].count(C));
    // The model must have moved to the shared empty list before the old one was destroyed, or it
    // would go on reading freed records.
    QVERIFY(model.hasSource(&qTestTableModel::emptyTests()));
    QCOMPARE(model.rowCount(), 0);
    QCOMPARE(converseRecord(store, X, 5).text, QStringLiteral("5"));
    // Talker 6 was good in the first projection. Its position still exists, so a reused record has
    // to lose its old far end.
    QCOMPARE(converseRecord(store, X, 6).text, QStringLiteral("?/?"));

    // More positions than before: new records join the reused ones.
    store.addBlocks(PERSPECTIVE_LISTENER, X, 41, {20}, FLAG_CABLE_X, 0, 1);
    for (auto &r : store.tests[1][X][1])
        r->farEnd = ownEndAt(r->ownEnd.pairA, X);
    store.rebuildConverse(0, 0);
    // Positions run from 1 to 60 in tens. The blocks for 21 to 40 exist although no listener hears
    // those pairs.
    QCOMPARE(store.tests[2][X].size(), size_t(6));
    QCOMPARE(converseRecord(store, X, 60).text, QStringLiteral("60"));
}

void TestResults::layoutChangeRejudgesResults()
{
    RecordStore store;
    placeCard(store, PERSPECTIVE_LISTENER, 41, 10);
    std::vector<Report> reports(10, nothing());
    // Pair 41 is heard straight; the other nine report nothing, among them address 49, which the
    // new layout turns into a pad.
    reports[0] = straight(41);
    CardInfo card = makeCard(10, reports);
    store.recordListenerResults(&card, 0, X, 0, 0, 72417, 125, false);
    const TestRecord &good = *store.tests[1][X][0][0];
    const TestRecord &pad = *store.tests[1][X][0][8]; // address 49
    QCOMPARE(pad.text, QStringLiteral("N/N"));
    QCOMPARE(pad.status, STATUS_NOTHING);

    store.applyLayoutsToResults(0, LISTENER_LAYOUT_48_50);
    // Judging again under new layouts settles the results, so no settling may be left pending.
    QVERIFY(!store.pendingSettle[PERSPECTIVE_LISTENER]);
    QCOMPARE(pad.text, QStringLiteral("PAD"));
    // Hearing nothing was an error under Normal and is what a pad should do, so the status goes
    // from nothing to settled good without a new report.
    QCOMPARE(pad.status, STATUS_GOOD_SETTLED);
    QCOMPARE(good.text, QStringLiteral("41"));
    QCOMPARE(good.status, STATUS_GOOD_SETTLED);
}

namespace {

// Leg statuses for cable C, used in the place of HEAR_A and HEAR_B when a listener on X hears the
// other cable.
constexpr int ON_C_A = FLAG_CABLE_C;
constexpr int ON_C_B = FLAG_CABLE_C | FLAG_LEG_B;

} // namespace

void TestResults::recordingUnderLayouts_data()
{
    QTest::addColumn<int>("talkerCode");
    QTest::addColumn<int>("pair"); // the talker pair heard on both legs
    QTest::addColumn<bool>("onC"); // heard on cable C (the listener is on X)
    QTest::addColumn<uint>("status");
    QTest::addColumn<QString>("text");

    QTest::newRow("normal, same cable") << 0 << 5 << false << STATUS_GOOD << "5";
    QTest::newRow("normal, other cable") << 0 << 5 << true << STATUS_FAULT << "CA5/CB5";
    // Under Loopback each leg is expected on the other cable.
    QTest::newRow("loopback, other cable") << 6 << 5 << true << STATUS_GOOD << "5";
    QTest::newRow("loopback, same cable") << 6 << 5 << false << STATUS_FAULT << "XA5/XB5";
    // Under NBN the raw talker pair 2k is listener pair k; Row+Pair labels it by row.
    QTest::newRow("row+pair, its pair") << 4 << 10 << false << STATUS_GOOD << "0110";
    // The listener position is pair 5, which expects raw pair 10. Raw 12 belongs to listener 6,
    // and its label is row 1, pair 12.
    QTest::newRow("row+pair, wrong pair") << 4 << 12 << false << STATUS_FAULT << "A0112/B0112";
    QTest::newRow("row+pair, odd pair") << 4 << 11 << false << STATUS_FAULT << "A0111/B0111";
    // The decimal layout shows the raw talker pair 10, not the listener number 5.
    QTest::newRow("decimal, its pair") << 2 << 10 << false << STATUS_GOOD << "10";
}

void TestResults::recordingUnderLayouts()
{
    QFETCH(int, talkerCode);
    QFETCH(int, pair);
    QFETCH(bool, onC);
    RecordStore store;
    placeCard(store, PERSPECTIVE_LISTENER, 1, 10, talkerCode);
    const Report heard =
        onC ? Report{pair, pair, ON_C_A, ON_C_B} : Report{pair, pair, HEAR_A, HEAR_B};
    CardInfo card = cardWithOneReport(10, 4, heard);
    QVERIFY(store.recordListenerResults(&card, 0, X, talkerCode, 0, 72417, 125, true).recorded);
    const TestRecord &r = *store.tests[1][X][0][4];
    // QTEST compares with the data column by name and needs exactly the column's type, hence the
    // cast to uint.
    QTEST(uint(r.status), "status");
    QTEST(r.text, "text");
    // The far end is a talker end and has no side bit: with talker code 4 it holds 5, and the own
    // end below holds 0x85.
    QCOMPARE(r.farEnd.layoutCode, uint32_t(talkerCode | 1));
    QCOMPARE(r.ownEnd.layoutCode, uint32_t(0x80 | talkerCode | 1));
}

void TestResults::converseUnderLayouts_data()
{
    QTest::addColumn<int>("talkerCode");
    QTest::addColumn<int>("listenerCode");
    QTest::addColumn<bool>("onC"); // the listener legs hear cable C
    // The three lists belong together by position, so they must have the same length.
    QTest::addColumn<QList<int>>("talkers");
    QTest::addColumn<QStringList>("texts");
    QTest::addColumn<QList<uint>>("statuses");

    const uint good = STATUS_GOOD_SETTLED, fault = STATUS_FAULT_SETTLED;
    // The text names the listener leg: talkers on C are heard at a listener on X, hence XA45.
    // Under Loopback the same wiring is right, and just the number is shown.
    QTest::newRow("normal, other cable")
        << 0 << 0 << true << QList<int>{45, 50} << QStringList{"XA45/XB45", "XA50/XB50"}
        << QList<uint>{fault, fault};
    QTest::newRow("loopback, other cable") << 6 << 0 << true << QList<int>{45, 50}
                                           << QStringList{"45", "50"} << QList<uint>{good, good};
    QTest::newRow("loopback, same cable")
        << 6 << 0 << false << QList<int>{45} << QStringList{"XA45/XB45"} << QList<uint>{fault};
    // 48/50: positions 49 and 50 of each 50 are pads at both ends; 51 is shown as 49.
    QTest::newRow("48/50") << 0 << 16 << false << QList<int>{41, 48, 49, 51, 60}
                           << QStringList{"41", "48", "A49/B49", "51", "60"}
                           << QList<uint>{good, good, fault, good, good};
}

void TestResults::converseUnderLayouts()
{
    QFETCH(int, talkerCode);
    QFETCH(int, listenerCode);
    QFETCH(bool, onC);
    QFETCH(QList<int>, talkers);
    QFETCH(QStringList, texts);
    QFETCH(QList<uint>, statuses);

    // Listener pairs 41..60 (cable X) hear talker pairs 41..60 straight.
    RecordStore store;
    placeCard(store, PERSPECTIVE_LISTENER, 41, 20, talkerCode, listenerCode);
    std::vector<Report> reports;
    for (int i = 0; i < 20; ++i)
        reports.push_back(onC ? Report{41 + i, 41 + i, ON_C_A, ON_C_B} : straight(41 + i));
    // One card of 20 pairs starting at 41 covers the pad positions 49 and 50 as well as the first
    // pairs of the next group.
    CardInfo card = makeCard(20, reports);
    QVERIFY(store.recordListenerResults(&card, 0, X, talkerCode, listenerCode, 72417, 125, false)
                .recorded);

    store.rebuildConverse(talkerCode, listenerCode);
    // The projection is filed under the cable of the talker pair that was heard, not under that of
    // the listener.
    const QString cable = onC ? C : X;
    // The other cable must have no entry at all, not an empty list.
    QCOMPARE(store.tests[PERSPECTIVE_CONVERSE].count(onC ? X : C), size_t(0));
    for (int i = 0; i < talkers.size(); ++i) {
        const TestRecord &r = converseRecord(store, cable, talkers[i]);
        const QString what = QStringLiteral("talker %1: %2").arg(talkers[i]).arg(r.text);
        QVERIFY2(r.text == texts[i], qPrintable(what));
        QVERIFY2(r.status == statuses[i], qPrintable(what));
        // The talker position is a talker-side end, the listener leg a listener-side one.
        QCOMPARE(r.ownEnd.layoutCode, uint32_t(talkerCode | listenerCode | 1));
        QCOMPARE(r.farEnd.layoutCode, uint32_t(0x80 | talkerCode | listenerCode | 1));
    }
}

void TestResults::layoutChangeRejudgesTalkerAndConverse()
{
    RecordStore store;
    // Talker acknowledgements of pairs 41..60 under Normal, all good.
    placeCard(store, PERSPECTIVE_TALKER, 41, 20);
    std::vector<Report> acks;
    for (int i = 41; i <= 60; ++i)
        acks.push_back(straight(i));
    CardInfo talker = makeCard(20, acks);
    QVERIFY(store.recordTalkerAcks(&talker, 0, X, 0, 0, false).recorded);
    // Listener pair 3 hears talker pair 6, which is right under NBN only.
    placeCard(store, PERSPECTIVE_LISTENER, 1, 10);
    // Position 2 is listener pair 3; the remaining nine pairs have no report and keep their
    // placeholders.
    CardInfo listener = cardWithOneReport(10, 2, straight(6));
    QVERIFY(store.recordListenerResults(&listener, 0, X, 0, 0, 72417, 125, false).recorded);
    store.rebuildConverse(0, 0);
    // Held by reference across the layout change, so the checks below show that the record is
    // judged again in place, without another rebuildConverse.
    const TestRecord &converse = converseRecord(store, X, 6);
    QCOMPARE(converse.text, QStringLiteral("A3/B3"));
    // Under Normal, listener 3 hearing talker 6 is a wrong pair.
    QCOMPARE(converse.status, STATUS_FAULT_SETTLED);

    store.applyLayoutsToResults(TALKER_LAYOUT_NBN_DECIMAL, LISTENER_LAYOUT_48_50);
    // The layout change goes through all three perspectives, so none of them may be left waiting
    // to be settled.
    for (int p = 0; p < PERSPECTIVE_COUNT; ++p)
        QVERIFY(!store.pendingSettle[p]);
    // Talker records keep their raw pairs: the layouts are recorded, not applied, so
    // pair 49 is no pad and stays good.
    const TestRecord &ack = *store.tests[0][X][0][8];
    QCOMPARE(ack.ownEnd.layoutCode, 0x80u | 16u | 2u);
    QCOMPARE(ack.farEnd.layoutCode, 16u | 2u);
    // If the talker layout were applied, the odd raw pair 49 would show as 0.
    QCOMPARE(ack.farEnd.shownPairA, 49);
    QCOMPARE(ack.text, QStringLiteral("49"));
    QCOMPARE(ack.status, STATUS_GOOD_SETTLED);
    // The converse talker position is mapped as a talker-side end (NBN: 6 is 3) and
    // the listener leg as a listener-side end, so it is right now.
    QCOMPARE(converse.ownEnd.layoutCode, 16u | 2u | 1u);
    // The listener leg carries the side bit 0x80, so its pair 3 is not halved and agrees with the
    // talker position, which now shows 3.
    QCOMPARE(converse.farEnd.layoutCode, 0x80u | 16u | 2u | 1u);
    QCOMPARE(converse.ownEnd.shownPairA, 3);
    QCOMPARE(converse.text, QStringLiteral("3"));
    // The wiring has not changed, just the layout, and the result has turned from settled fault
    // (4) to settled good (6).
    QCOMPARE(converse.status, STATUS_GOOD_SETTLED);
}
