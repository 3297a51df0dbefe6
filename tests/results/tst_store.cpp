/*
 * Checks the record store's block handling and the table model that displays its blocks. The store
 * keeps a list of blocks and an index from block position to first address for a perspective and
 * cable, and qTestTableModel reads both in place, so the tests change the store and then look at
 * list, index and model. Two helpers do the broad checking: invariantError() for list against
 * index, and modelError() for cells against a linear search; both return an empty string on
 * success. deleteBlocks() leaves index keys stale, so rebuildAddressIndexes() has to follow before
 * the index is used again. A model follows store changes only after watch().
 */
#include "tst_results.h"

#include <QRandomGenerator>

namespace {

const QString X = QStringLiteral("X");
const QString C = QStringLiteral("C");

// Empty when the list and index hold the store's invariants, else what is wrong.
QString invariantError(const TestsList &list, const AddressIndex &index)
{
    // Equal sizes, together with every position being found below, prove that the index keys are
    // exactly 0 to size - 1, with no stale key left over.
    if (index.size() != list.size())
        return QStringLiteral("%1 index entries for %2 blocks").arg(index.size()).arg(list.size());
    // Kept in 64 bits because a block whose last pair is INT_MAX ends at INT_MAX + 1. Starting
    // from INT_MIN lets the first block begin at any address.
    qint64 end = INT_MIN;
    for (int i = 0; i < int(list.size()); ++i) {
        auto it = index.find(i);
        if (it == index.end())
            return QStringLiteral("block %1 not indexed").arg(i);
        // Only a start before the previous end is an error. Blocks may touch, as 1..20 and 21..40
        // do, and gaps between them are allowed.
        if (it->second < end)
            return QStringLiteral("block %1 at %2 overlaps or is out of order")
                .arg(i)
                .arg(it->second);
        end = qint64(it->second) + qint64(list[size_t(i)].size());
        for (int j = 0; j < int(list[size_t(i)].size()); ++j) {
            // A dropping purge leaves null records inside a block that survives, so nulls are
            // skipped. The others must have the block's first address plus their position.
            const TestRecord *r = list[size_t(i)][size_t(j)].get();
            if (r && qint64(r->ownEnd.pairA) != qint64(it->second) + j)
                return QStringLiteral("record %1 of block %2 has address %3")
                    .arg(j)
                    .arg(i)
                    .arg(r->ownEnd.pairA);
        }
    }
    return QString();
}

// Empty when cellAddress() of every cell agrees with a linear search.
QString modelError(const qTestTableModel &model, const TestsList &list, const AddressIndex &index,
                   QRandomGenerator &random)
{
    // The product of rows and columns has to fit an int and each cell is visited, so this check is
    // meant for small tables and not for those at the int limits.
    const int rows = model.rowCount(), cols = model.columnCount();
    QVector<int> cells(rows * cols);
    for (int i = 0; i < cells.size(); ++i)
        cells[i] = i;
    // Random visiting order, so the block cache is both hit and missed.
    for (int i = cells.size() - 1; i > 0; --i)
        std::swap(cells[i], cells[int(random.bounded(i + 1))]);
    for (int cell : cells) {
        const int r = cell / cols, c = cell % cols;
        // Rows count down from the top while addresses rise from the bottom row. With 4 rows, 10
        // columns and first address 1, row 0 column 0 is 3 * 10 + 0 + 1 = 31.
        const int a = (rows - 1 - r) * cols + c + model.firstAddress();
        // This pair is what cellAddress() must return for a cell that no block covers.
        std::pair<int, int> expected{-1, 0};
        for (const auto &e : index) {
            // An index entry whose key lies past the end of the list counts as an empty block, so
            // it can match no address and the list is not read out of range.
            const int size = e.first < int(list.size()) ? int(list[size_t(e.first)].size()) : 0;
            if (a >= e.second && a < e.second + size)
                expected = {e.first, a - e.second};
        }
        const auto got = model.cellAddress(model.index(r, c));
        if (got != expected)
            return QStringLiteral("address %1: got %2/%3, expected %4/%5")
                .arg(a)
                .arg(got.first)
                .arg(got.second)
                .arg(expected.first)
                .arg(expected.second);
    }
    return QString();
}

QList<int> firstsOf(const AddressIndex &index)
{
    QList<int> f;
    for (const auto &e : index)
        f << e.second;
    return f;
}

QList<int> sizesOf(const TestsList &list)
{
    QList<int> s;
    for (const Block &b : list)
        s << int(b.size());
    return s;
}

// Adds adjacent cards the way the tests need them: the far ends carry the placeholder flag, which
// marks records that have no result yet. Any cable other than X gets the C flag. The position
// returned by addBlocks() is dropped, so a skipped card goes unnoticed here.
void addRun(RecordStore &store, int p, const QString &cable, int start, const QVector<int> &sizes)
{
    const int cableBit = cable == X ? FLAG_CABLE_X : FLAG_CABLE_C;
    store.addBlocks(p, cable, start, sizes, cableBit, FLAG_PLACEHOLDER | cableBit,
                    p == PERSPECTIVE_LISTENER ? 1 : 0);
}

// Turns a placeholder into a result by giving the far end the same pair and cable as the own end.
// The order matters: the ends are compared first, the status is taken from the verdict of the
// compared far end, and the text is built last from the finished record.
void makeReal(TestRecord &r)
{
    r.farEnd = ownEndAt(r.ownEnd.pairA, r.ownEnd.cableA);
    compareEnds(r.farEnd, r.ownEnd);
    r.status = statusForVerdict(verdictOf(r.farEnd));
    makeCellText(r);
}

} // namespace

void TestResults::addBlocks_data()
{
    QTest::addColumn<QList<int>>("setup"); // start, size, start, size ...
    QTest::addColumn<int>("start");
    QTest::addColumn<QVector<int>>("sizes");
    // The list position at which the run lands: 0 in front of everything, 1 between two blocks, -1
    // when there are no cards. A skipped card still yields a position, 1 behind a single existing
    // block.
    QTest::addColumn<int>("result");
    QTest::addColumn<QList<int>>("firsts");
    QTest::addColumn<QList<int>>("blockSizes");

    QTest::newRow("two cards on an empty list") << QList<int>{} << 1 << QVector<int>{20, 20} << 0
                                                << QList<int>{1, 21} << QList<int>{20, 20};
    // A card with the start and size of an existing block reuses it, so adding the same run twice
    // leaves the list as it was.
    QTest::newRow("the same cards again") << QList<int>{1, 20, 21, 20} << 1 << QVector<int>{20, 20}
                                          << 0 << QList<int>{1, 21} << QList<int>{20, 20};
    // Pairs 11..20 lie inside the existing 1..20. The existing block wins and the new card gets no
    // block.
    QTest::newRow("overlapping card skipped")
        << QList<int>{1, 20} << 11 << QVector<int>{10} << 1 << QList<int>{1} << QList<int>{20};
    // An equal start is not enough for reuse. The block keeps its 10 pairs and is not grown to 20.
    QTest::newRow("same start, other size")
        << QList<int>{1, 10} << 1 << QVector<int>{20} << 1 << QList<int>{1} << QList<int>{10};
    QTest::newRow("in front of existing blocks")
        << QList<int>{41, 20, 61, 10} << 1 << QVector<int>{20} << 0 << QList<int>{1, 41, 61}
        << QList<int>{20, 20, 10};
    QTest::newRow("between two blocks") << QList<int>{1, 10, 41, 10} << 21 << QVector<int>{10} << 1
                                        << QList<int>{1, 21, 41} << QList<int>{10, 10, 10};
    // The cards start at 1, 21 and 41. The middle one matches the existing block, so only its two
    // neighbours are inserted around it.
    QTest::newRow("run around an existing block")
        << QList<int>{21, 20} << 1 << QVector<int>{20, 20, 20} << 0 << QList<int>{1, 21, 41}
        << QList<int>{20, 20, 20};
    // A card without pairs takes neither a block nor an address, so the 10-pair card after it
    // still starts at 1.
    QTest::newRow("card of size 0")
        << QList<int>{} << 1 << QVector<int>{0, 10} << 0 << QList<int>{1} << QList<int>{10};
    QTest::newRow("no cards") << QList<int>{1, 10} << 1 << QVector<int>{} << -1 << QList<int>{1}
                              << QList<int>{10};
    // Start pairs may come from a results file: any int.
    QTest::newRow("card ending at INT_MAX") << QList<int>{} << INT_MAX - 19 << QVector<int>{20} << 0
                                            << QList<int>{INT_MAX - 19} << QList<int>{20};
    // Twenty pairs from INT_MAX - 9 would end at INT_MAX + 10, so the card is skipped as a whole
    // rather than cut short.
    QTest::newRow("card past INT_MAX skipped")
        << QList<int>{1, 10} << INT_MAX - 9 << QVector<int>{20} << 1 << QList<int>{1}
        << QList<int>{10};
    // The first two cards fill INT_MAX - 39 to INT_MAX. The third would start at INT_MAX + 1, so
    // it and the fourth are left out.
    QTest::newRow("run running past INT_MAX")
        << QList<int>{} << INT_MAX - 39 << QVector<int>{20, 20, 20, 20} << 0
        << QList<int>{INT_MAX - 39, INT_MAX - 19} << QList<int>{20, 20};
    QTest::newRow("card from INT_MIN") << QList<int>{} << INT_MIN << QVector<int>{10, 10} << 0
                                       << QList<int>{INT_MIN, INT_MIN + 10} << QList<int>{10, 10};
}

void TestResults::addBlocks()
{
    QFETCH(QList<int>, setup);
    QFETCH(int, start);
    QFETCH(QVector<int>, sizes);
    QFETCH(int, result);
    QFETCH(QList<int>, firsts);
    QFETCH(QList<int>, blockSizes);

    RecordStore store;
    // The setup column holds start and size in turn, and each pair is added as a run of one card.
    for (int i = 0; i + 1 < setup.size(); i += 2)
        addRun(store, PERSPECTIVE_LISTENER, X, setup[i], {setup[i + 1]});
    // The spies are created after the setup, so they count only the signals of the call under
    // test.
    QSignalSpy before(&store, &RecordStore::aboutToChange);
    QSignalSpy after(&store, &RecordStore::changed);

    QCOMPARE(store.addBlocks(PERSPECTIVE_LISTENER, X, start, sizes, FLAG_CABLE_X,
                             FLAG_PLACEHOLDER | FLAG_CABLE_X, 1),
             result);
    // One pair of signals is expected per call, not per card, and also when every card is skipped.
    // Only an empty run stays silent.
    QCOMPARE(before.count(), sizes.isEmpty() ? 0 : 1);
    QCOMPARE(after.count(), before.count());

    const TestsList &list = store.tests[PERSPECTIVE_LISTENER][X];
    const AddressIndex &index = store.addressIndexes[PERSPECTIVE_LISTENER][X];
    QCOMPARE(firstsOf(index), firsts);
    QCOMPARE(sizesOf(list), blockSizes);
    QCOMPARE(invariantError(list, index), QString());
    // Blocks from the setup pass the same checks as new ones because addRun() creates them with
    // the same flags. Leg B carries its own flag on both ends, and the placeholder flag sits on
    // the far end only.
    for (const Block &block : list) {
        for (const auto &r : block) {
            QVERIFY(r);
            QCOMPARE(r->status, STATUS_NONE);
            QCOMPARE(r->text, QString::number(r->ownEnd.pairA));
            QCOMPARE(r->farEnd.flagsA, FLAG_PLACEHOLDER | FLAG_CABLE_X);
            QCOMPARE(r->farEnd.flagsB, FLAG_PLACEHOLDER | FLAG_CABLE_X | FLAG_LEG_B);
            QCOMPARE(r->ownEnd.flagsB, FLAG_CABLE_X | FLAG_LEG_B);
            QCOMPARE(r->ownEnd.layoutCode, 0x81u);
            QCOMPARE(r->farEnd.layoutCode, 0x01u);
        }
    }
}

void TestResults::deleteAndRebuild()
{
    RecordStore store;
    addRun(store, PERSPECTIVE_LISTENER, X, 1, {20, 20, 20});
    // Card 0 fits the third block in start and size. Card 1 has the start of the second block but
    // only 10 pairs against its 20, so the rebuild must not link it.
    store.cardPairCounts[1][X] = {{0, 20}, {1, 10}};
    store.cardFirstAddresses[1][X] = {{0, 41}, {1, 21}};

    // The blocks at 21 and 41 move to positions 0 and 1 while their index keys remain 1 and 2, so
    // key 0 is missing until the rebuild.
    store.deleteBlocks(PERSPECTIVE_LISTENER, X, 0, 0);
    store.deleteBlocks(PERSPECTIVE_LISTENER, X, 7, 9); // outside the list: nothing
    const TestsList &list = store.tests[1][X];
    const AddressIndex &index = store.addressIndexes[1][X];
    QCOMPARE(list.size(), size_t(2));
    QCOMPARE(index.count(0), size_t(0)); // keys behind the deleted block are kept ...

    // ... until the rebuild renumbers them from the records and relinks the cards.
    list[0][0].get()->ownEnd.flagsA &= ~FLAG_CABLE_ANY; // an unreliable first record
    // Record 0 has lost its cable flags and no longer counts as a source for the address. The
    // start comes from record 1 instead: 22 - 1 = 21.
    store.rebuildAddressIndexes();
    QCOMPARE(firstsOf(index), (QList<int>{21, 41}));
    QCOMPARE(invariantError(list, index), QString());
    QCOMPARE(store.cardBlocks[1][X].size(), size_t(1));
    QCOMPARE(store.cardBlocks[1][X].at(0), 1); // card 1 starts at 21 but has 10 pairs

    // A block without any usable record follows the one before it.
    for (auto &r : store.tests[1][X][1])
        r->ownEnd.flagsA = 0;
    // Block 1 now has no record to take an address from, so it is placed right behind block 0: 21
    // + 20 = 41. That is the start of card 0, which is linked again.
    store.rebuildAddressIndexes();
    QCOMPARE(firstsOf(index), (QList<int>{21, 41}));
    QVERIFY(store.cardBlocks[1][X].count(0));

    // Ranges reaching the ends of the int range: only what exists is visited.
    store.deleteBlocks(PERSPECTIVE_LISTENER, X, INT_MIN, INT_MIN);
    store.deleteBlocks(PERSPECTIVE_LISTENER, X, INT_MAX, INT_MAX);
    QCOMPARE(sizesOf(list), (QList<int>{20, 20}));
    // The range is cut to the blocks that exist, so only position 1 goes, together with its index
    // entry.
    store.deleteBlocks(PERSPECTIVE_LISTENER, X, 1, INT_MAX);
    QCOMPARE(sizesOf(list), QList<int>{20});
    QCOMPARE(index.count(1), size_t(0));

    // Only block 0 is left, and a range from INT_MIN to 1 covers it. After the rebuild both list
    // and index must be empty.
    store.deleteBlocks(PERSPECTIVE_LISTENER, X, INT_MIN, 1);
    store.rebuildAddressIndexes();
    QVERIFY(store.tests[1][X].empty());
    QVERIFY(store.addressIndexes[1][X].empty());
}

void TestResults::addressesAtTheIntLimits()
{
    // Blocks whose pairs end at INT_MAX or start at INT_MIN, as a results file may
    // carry: indexing, the table and the recorders must stay within int.
    RecordStore store;
    addRun(store, PERSPECTIVE_LISTENER, X, 1, {10});
    addRun(store, PERSPECTIVE_LISTENER, X, INT_MAX - 19, {20});
    TestsList &list = store.tests[1][X];
    const AddressIndex &index = store.addressIndexes[1][X];
    store.cardPairCounts[1][X] = {{0, 20}};
    store.cardFirstAddresses[1][X] = {{0, INT_MAX - 19}};
    store.rebuildAddressIndexes();
    QCOMPARE(firstsOf(index), (QList<int>{1, INT_MAX - 19}));
    QCOMPARE(store.cardBlocks[1][X].at(0), 1);
    QCOMPARE(invariantError(list, index), QString());

    // The last pair is recorded under its own address.
    std::vector<Report> reports(20, nothing());
    reports[19] = straight(7);
    CardInfo card = makeCard(20, reports);
    // Only the last of the 20 reports hears anything. It belongs to position 19 of block 1, whose
    // address is INT_MAX - 19 + 19, so computing it must not step past the int range.
    QVERIFY(store.recordListenerResults(&card, 0, X, 0, 0, 72417, 125, false).recorded);
    QCOMPARE(list[1][19]->ownEnd.pairA, INT_MAX);
    QCOMPARE(list[1][19]->text, QStringLiteral("A7/B7"));

    qTestTableModel model;
    model.watch(&store);
    model.setSource(list, index, 10);
    QCOMPARE(model.firstAddress(), 1);
    // The end address is one past the last pair and therefore has to be a 64-bit value here.
    QCOMPARE(model.endAddress(), qint64(INT_MAX) + 1);
    // Addresses 1 to 2147483647 in rows of 10 need 214748364.7 rows, rounded up to 214748365. The
    // top row then starts at 214748364 * 10 + 1 = 2147483641.
    QCOMPARE(model.rowCount(), 214748365);
    QCOMPARE(model.headerData(0, Qt::Vertical).toString(), QStringLiteral("2147483641"));
    // INT_MAX is 2147483646 past address 1: top row, column 6.
    const QModelIndex last = model.index(0, 6);
    QCOMPARE(model.cellAddress(last), std::make_pair(1, 19));
    QCOMPARE(model.indexOf(1, 19), last);
    QCOMPARE(model.data(last).toString(), QStringLiteral("A7/B7"));
    // Column 7 of the top row would be address INT_MAX + 1, which belongs to no block and must not
    // wrap round to a negative one.
    QCOMPARE(model.cellAddress(model.index(0, 7)), std::make_pair(-1, 0));
    QCOMPARE(model.cellAddress(model.rowCount() - 1, 0), std::make_pair(0, 0));
    QVERIFY(!model.indexOf(1, 30).isValid()); // above the top row

    // Records read back with addresses that put a block's start below INT_MIN, and a
    // block without numbered records after the one that ends at INT_MAX.
    for (int j = 0; j < 3; ++j)
        list[0][size_t(j)]->ownEnd.flagsA &= ~FLAG_CABLE_ANY;
    list[0][3]->ownEnd.pairA = INT_MIN + 1; // block start INT_MIN - 2
    // These ten records are null, so the rebuild can only place the block by the one before it.
    list.emplace_back(10);
    store.rebuildAddressIndexes();
    // The start of block 0 is raised from INT_MIN - 2 to INT_MIN. Block 2 would begin at INT_MAX +
    // 1 and is moved back to INT_MAX - 9, the last start at which 10 pairs fit. It then overlaps
    // block 1, which invariantError() would report.
    QCOMPARE(firstsOf(index), (QList<int>{INT_MIN, INT_MAX - 19, INT_MAX - 9}));
    QCOMPARE(store.cardBlocks[1][X].at(0), 1);
    // A card whose block an import indexed past INT_MAX is not recorded into.
    store.cardPairCounts[1][X] = {{0, 10}};
    store.cardFirstAddresses[1][X] = {{0, INT_MAX - 9}};
    store.cardBlocks[1][X] = {{0, 2}};
    // Pairs INT_MAX - 9 to INT_MAX just fit, so the block is found although its records are null.
    QVERIFY(store.findCardBlock(PERSPECTIVE_LISTENER, X, 0, nullptr).block);
    store.cardFirstAddresses[1][X] = {{0, INT_MAX - 8}};
    store.addressIndexes[1][X][2] = INT_MAX - 8;
    // Card and index agree on the start, but the tenth pair would be INT_MAX + 1, so the lookup
    // has to refuse the block.
    QVERIFY(!store.findCardBlock(PERSPECTIVE_LISTENER, X, 0, nullptr).block);

    // The whole int range in one column: more rows than an int, capped.
    store.tests[1][X].pop_back();
    store.rebuildAddressIndexes();
    model.setSource(list, index, 1);
    QCOMPARE(model.firstAddress(), INT_MIN);
    // The range holds 4294967296 addresses, which in one column exceeds what rowCount() can
    // return.
    QCOMPARE(model.rowCount(), INT_MAX);
    QVERIFY(model.headerData(0, Qt::Vertical).isValid());
    QVERIFY(!model.indexOf(1, 19).isValid()); // beyond the rows an int can count
    // The cap takes rows away at the top. The bottom row still shows the first address, INT_MIN,
    // which is pair 0 of block 0.
    QCOMPARE(model.cellAddress(model.rowCount() - 1, 0), std::make_pair(0, 0));
    model.setSource(list, index, 8);
    // 4294967296 addresses in 8 columns give 536870912 full rows, so no cap applies. The top row
    // runs from INT_MAX - 7 to INT_MAX, with the recorded pair in column 7.
    QCOMPARE(model.rowCount(), 536870912);
    QCOMPARE(model.headerData(0, Qt::Vertical).toString(), QString::number(INT_MAX - 7));
    QCOMPARE(model.data(model.index(0, 7)).toString(), QStringLiteral("A7/B7"));
    QCOMPARE(model.indexOf(0, 0), model.index(model.rowCount() - 1, 0));
}

void TestResults::purge_data()
{
    QTest::addColumn<bool>("reset");
    QTest::newRow("drop") << false;
    QTest::newRow("reset") << true;
}

// Runs both ways of purging on the same data: dropping removes placeholder records, resetting
// keeps them but blanks them. A record with a result must survive either way.
void TestResults::purge()
{
    QFETCH(bool, reset);
    RecordStore store;
    qTestTableModel model;
    model.watch(&store);
    addRun(store, PERSPECTIVE_LISTENER, X, 1, {10, 10});
    addRun(store, PERSPECTIVE_TALKER, C, 1, {10});
    // Both card flag maps get an entry for this cable so that the drop case can show them being
    // removed along with its blocks.
    store.cableCardFlagsAll[0][C] = 63;
    store.cableCardFlagsMissing[0][C] = 0;
    // Position 3 of the block starting at 11 is address 14, the only record with a result in the
    // whole store.
    makeReal(*store.tests[1][X][1][3]);
    model.setSource(store.tests[0][C], store.addressIndexes[0][C], 10);
    QCOMPARE(model.rowCount(), 1);

    QCOMPARE(store.purgeBlocks(reset), !reset);
    // Neither mode leaves a placeholder on the cable: dropping removes those records and resetting
    // clears their flags. The one real result still matches the second query.
    QVERIFY(!store.hasResultsMatching(X, FLAG_PLACEHOLDER, FLAG_PLACEHOLDER));
    QVERIFY(store.hasResultsMatching(X, 0, FLAG_PLACEHOLDER));

    const TestsList &list = store.tests[1][X];
    if (reset) {
        QCOMPARE(sizesOf(list), (QList<int>{10, 10}));
        for (const Block &block : list) {
            for (const auto &r : block) {
                if (r->ownEnd.pairA == 14)
                    continue;
                QCOMPARE(r->status, STATUS_NONE);
                QCOMPARE(r->text, QString());
                QCOMPARE(r->farEnd.flagsA, 0);
            }
        }
        QCOMPARE(list[1][3]->text, QStringLiteral("14"));
        QVERIFY(store.tests[0].count(C));
        QCOMPARE(model.rowCount(), 1);
    } else {
        // The first block held placeholders only and disappears. The second stays at its full size
        // with nine null records, so that position 3 still stands for address 14.
        QCOMPARE(sizesOf(list), (QList<int>{10}));
        for (int j = 0; j < 10; ++j)
            QCOMPARE(bool(list[0][size_t(j)]), j == 3);
        // The surviving block has moved to position 0, and its start follows from the one record
        // left: 14 - 3 = 11.
        QCOMPARE(firstsOf(store.addressIndexes[1][X]), (QList<int>{11}));
        QCOMPARE(invariantError(list, store.addressIndexes[1][X]), QString());
        // The talker cable lost everything: its entries are gone, the model let go.
        QVERIFY(!store.tests[0].count(C));
        QVERIFY(!store.addressIndexes[0].count(C));
        QVERIFY(!store.cableCardFlagsAll[0].count(C));
        QVERIFY(!store.cableCardFlagsMissing[0].count(C));
        QCOMPARE(model.rowCount(), 0);
        QVERIFY(model.hasSource(&qTestTableModel::emptyTests()));
    }
}

// Each row names one disturbance of a consistent store, or none. The first four rows show what the
// lookup tolerates, the others what makes it refuse the block.
void TestResults::findCardBlock_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<bool>("found");
    QTest::newRow("consistent") << "" << true;
    QTest::newRow("no card record") << "no card" << true;
    QTest::newRow("first record missing") << "record 0 null" << true;
    QTest::newRow("secondary reports of the right length") << "secondary" << true;
    QTest::newRow("card has another pair count") << "card pairs" << false;
    QTest::newRow("block has another size") << "map pairs" << false;
    QTest::newRow("report list of a third length") << "reports" << false;
    QTest::newRow("unknown card") << "card index" << false;
    QTest::newRow("other cable") << "cable" << false;
    QTest::newRow("index entry disagrees") << "index" << false;
    QTest::newRow("block index beyond the list") << "block index" << false;
    QTest::newRow("first record at another address") << "record 0 address" << false;
}

void TestResults::findCardBlock()
{
    QFETCH(QString, fault);
    QFETCH(bool, found);

    RecordStore store;
    // This block without a card puts the card's block at position 1, so a lookup that simply
    // returned the first block would fail.
    addRun(store, PERSPECTIVE_LISTENER, X, 1, {20});
    placeCard(store, PERSPECTIVE_LISTENER, 21, 20);
    CardInfo card = makeCard(20, std::vector<Report>(20, nothing()));
    const CardInfo *given = &card;
    int cardIndex = 0;
    QString cable = X;
    // Exactly one fault is applied per row. The name "consistent" matches no branch and leaves
    // everything intact.
    if (fault == "no card")
        given = nullptr;
    else if (fault == "record 0 null")
        store.tests[1][X][1][0].reset();
    else if (fault == "secondary")
        card.secondaryReports.resize(20);
    else if (fault == "card pairs")
        card.pairCount = 10;
    else if (fault == "map pairs")
        store.cardPairCounts[1][X][0] = 10;
    else if (fault == "reports")
        card.primaryReports.resize(5);
    else if (fault == "card index")
        cardIndex = 1;
    else if (fault == "cable")
        cable = C;
    else if (fault == "index")
        store.addressIndexes[1][X][1] = 22;
    else if (fault == "block index")
        store.cardBlocks[1][X][0] = 2;
    else if (fault == "record 0 address")
        store.tests[1][X][1][0]->ownEnd.pairA = 99;

    const CardBlock b = store.findCardBlock(PERSPECTIVE_LISTENER, cable, cardIndex, given);
    QCOMPARE(b.block != nullptr, found);
    if (found) {
        QCOMPARE(b.block, &store.tests[1][X][1]);
        QCOMPARE(b.blockIndex, 1);
        QCOMPARE(b.firstAddress, 21);
        QCOMPARE(b.pairCount, 20);
        // The card pointer is passed through as given, so it is null when the lookup was made
        // without a card record.
        QCOMPARE(b.card, given);
    }
}

void TestResults::hasResultsMatching()
{
    // The second and third arguments work as value and mask: a record matches when the masked
    // flags of a far leg equal the value. With value 0 and the placeholder mask this asks for real
    // results.
    RecordStore store;
    QVERIFY(!store.hasResultsMatching(X, 0, FLAG_PLACEHOLDER));
    addRun(store, PERSPECTIVE_LISTENER, X, 1, {10});
    addRun(store, PERSPECTIVE_LISTENER, C, 1, {10});
    QVERIFY(!store.hasResultsMatching(X, 0, FLAG_PLACEHOLDER));
    QVERIFY(store.hasResultsMatching(X, FLAG_PLACEHOLDER, FLAG_PLACEHOLDER));
    // Only leg B of the last record loses its placeholder flag, so the search must reach the end
    // of the block and look at both legs.
    store.tests[1][X][0][9]->farEnd.flagsB = FLAG_N;
    QVERIFY(store.hasResultsMatching(X, 0, FLAG_PLACEHOLDER));
    QVERIFY(!store.hasResultsMatching(C, 0, FLAG_PLACEHOLDER));
    // With two bits in the mask, one must be set and the other clear: the value holds FLAG_N but
    // not FLAG_D.
    QVERIFY(store.hasResultsMatching(X, FLAG_N, FLAG_N | FLAG_D));
}

void TestResults::modelShape_data()
{
    QTest::addColumn<QList<int>>("blocks");
    QTest::addColumn<int>("columns");
    QTest::addColumn<int>("rows");
    QTest::addColumn<int>("first");
    QTest::addColumn<QString>("topLabel");
    QTest::addColumn<QString>("bottomLabel");

    QTest::newRow("two 20-pair cards") << QList<int>{1, 20, 21, 20} << 10 << 4 << 1 << "31"
                                       << "1";
    QTest::newRow("16 columns") << QList<int>{1, 20} << 16 << 2 << 1 << "17"
                                << "1";
    // Rows count from the first address and not from a multiple of the column count: 5..12 is the
    // bottom row and 13..14 the start of the top one.
    QTest::newRow("not on a row boundary") << QList<int>{5, 10} << 8 << 2 << 5 << "13"
                                           << "5";
    // The missing addresses 11..30 still take up their two rows, so 1..40 needs four.
    QTest::newRow("gap") << QList<int>{1, 10, 31, 10} << 10 << 4 << 1 << "31"
                         << "1";
    QTest::newRow("no blocks") << QList<int>{} << 10 << 0 << 0 << ""
                               << "";
    // Zero columns must give an empty table and not a division by zero when the rows are worked
    // out.
    QTest::newRow("no columns") << QList<int>{1, 20} << 0 << 0 << 0 << ""
                                << "";
}

void TestResults::modelShape()
{
    QFETCH(QList<int>, blocks);
    QFETCH(int, columns);
    QFETCH(int, rows);
    QFETCH(int, first);
    QFETCH(QString, topLabel);
    QFETCH(QString, bottomLabel);

    RecordStore store;
    for (int i = 0; i + 1 < blocks.size(); i += 2)
        addRun(store, PERSPECTIVE_LISTENER, X, blocks[i], {blocks[i + 1]});
    qTestTableModel model;
    QCOMPARE(model.rowCount(), 0);
    QCOMPARE(model.columnCount(), 0);
    QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
    model.setSource(store.tests[1][X], store.addressIndexes[1][X], columns);
    // Setting a source resets the model exactly once, also when the result is an empty table.
    QCOMPARE(reset.count(), 1);
    QCOMPARE(model.rowCount(), rows);
    QCOMPARE(model.columnCount(), columns);
    QCOMPARE(model.firstAddress(), first);
    // An empty table has no rows to label, so the label columns are not looked at in those cases.
    if (rows > 0) {
        QCOMPARE(model.headerData(0, Qt::Vertical).toString(), topLabel);
        QCOMPARE(model.headerData(rows - 1, Qt::Vertical).toString(), bottomLabel);
        QCOMPARE(model.headerData(columns - 1, Qt::Horizontal).toString(),
                 QString::number(columns));
    }
    QCOMPARE(model.headerData(0, Qt::Horizontal, Qt::TextAlignmentRole).toInt(), 132);
    QCOMPARE(model.headerData(0, Qt::Vertical, Qt::TextAlignmentRole).toInt(), 2);
    QVERIFY(!model.headerData(0, Qt::Vertical, Qt::ToolTipRole).isValid());
}

void TestResults::modelCells()
{
    RecordStore store;
    addRun(store, PERSPECTIVE_LISTENER, X, 1, {10});
    addRun(store, PERSPECTIVE_LISTENER, X, 21, {10});
    qTestTableModel model;
    model.setSource(store.tests[1][X], store.addressIndexes[1][X], 10);
    QCOMPARE(model.rowCount(), 3);

    // Inverse of the model's layout, worked out independently of indexOf(). Address 24 is 23 past
    // the first one, which gives row 3 - 1 - 2 = 0 and column 3.
    auto cell = [&model](int address) {
        const int a = address - model.firstAddress();
        return model.index(model.rowCount() - 1 - a / 10, a % 10);
    };
    // Address 15 lies between the blocks: no text, no brush.
    QVERIFY(!model.data(cell(15), Qt::DisplayRole).isValid());
    QVERIFY(!model.data(cell(15), Qt::BackgroundRole).isValid());
    QCOMPARE(model.data(cell(15), Qt::TextAlignmentRole).toInt(), 132);
    QCOMPARE(model.cellAddress(cell(15)), std::make_pair(-1, 0));
    QCOMPARE(model.cellAddress(cell(24)), std::make_pair(1, 3));
    QCOMPARE(model.indexOf(1, 3), cell(24));
    QCOMPARE(model.indexOf(0, 0), model.index(2, 0));
    QVERIFY(!model.indexOf(7, 0).isValid());

    QCOMPARE(model.data(cell(5)).toString(), QStringLiteral("5"));
    const std::pair<uint32_t, const char *> colours[] = {
        {0, "#ffa500"}, {1, "#ffa500"}, {2, "#909497"}, {3, "#f0f3f4"}, {4, "#d36872"},
        {5, "#ff6347"}, {6, "#78d365"}, {7, "#32cd32"}, {8, "#ffa500"}};
    // The status is changed directly in the record without telling the model. The new brush must
    // show at once, because data() reads the record on every call.
    for (const auto &c : colours) {
        store.tests[1][X][0][4]->status = c.first;
        const QBrush brush = model.data(cell(5), Qt::BackgroundRole).value<QBrush>();
        QCOMPARE(brush.style(), Qt::SolidPattern);
        QCOMPARE(brush.color().name(), QString::fromLatin1(c.second));
    }
    // A null record inside a block is not the same as a gap between blocks: it has no text either,
    // but it does have a background and a tool tip.
    store.tests[1][X][0][4].reset();
    QVERIFY(!model.data(cell(5), Qt::DisplayRole).isValid());
    QCOMPARE(model.data(cell(5), Qt::BackgroundRole).value<QBrush>().color().name(),
             QStringLiteral("#ceebfd"));
    QCOMPARE(model.data(cell(5), Qt::ToolTipRole).toString(),
             QStringLiteral("Pair 5\nNo line card at this position."));
    QVERIFY(!model.data(cell(15), Qt::ToolTipRole).isValid());
    QVERIFY(!model.data(model.index(5, 0), Qt::DisplayRole).isValid());

    model.clearSource();
    QCOMPARE(model.rowCount(), 0);
    QVERIFY(!model.indexOf(0, 0).isValid());
}

void TestResults::modelNotifications()
{
    // The messages expected below are debug output of this logging category and would not be sent
    // while it is switched off. The rules are put back at the end so that other tests are not
    // affected.
    QLoggingCategory::setFilterRules(QStringLiteral("vk620.results.qtesttablemodel.debug=true"));
    RecordStore store;
    qTestTableModel model;
    model.watch(&store);
    addRun(store, PERSPECTIVE_LISTENER, X, 1, {10});
    addRun(store, PERSPECTIVE_LISTENER, C, 1, {10});
    model.setSource(store.tests[1][X], store.addressIndexes[1][X], 10);
    QSignalSpy before(&model, &QAbstractItemModel::modelAboutToBeReset);
    QSignalSpy after(&model, &QAbstractItemModel::modelReset);

    addRun(store, PERSPECTIVE_LISTENER, C, 11, {10}); // another cable: nothing
    QCOMPARE(after.count(), 0);
    addRun(store, PERSPECTIVE_LISTENER, X, 11, {10});
    QCOMPARE(before.count(), 1);
    QCOMPARE(after.count(), 1);
    QCOMPARE(model.rowCount(), 2);

    TestsList *shownList = &store.tests[1][X];
    AddressIndex *shownIndex = &store.addressIndexes[1][X];
    // The expected message has to be announced before the call. The test also fails if the message
    // never arrives.
    QTest::ignoreMessage(QtDebugMsg, "address index has been corrupted!");
    model.notifyChanged(shownList, &store.addressIndexes[1][C]);
    QTest::ignoreMessage(QtDebugMsg, "tests list has been corrupted!");
    model.notifyChanged(&store.tests[1][C], shownIndex);
    // When just one of the two pointers is the shown one, the model complains but still does a
    // full reset, so the two calls raise the counts from 1 to 3.
    QCOMPARE(before.count(), 3);
    QCOMPARE(after.count(), 3);
    // Neither pointer belongs to the shown source, so the model ignores the call.
    model.notifyChanged(&store.tests[1][C], &store.addressIndexes[1][C]);
    QCOMPARE(after.count(), 3);
    QLoggingCategory::setFilterRules(QString());
}

void TestResults::modelLetsGoOfRemovedSource()
{
    RecordStore store;
    qTestTableModel model;
    model.watch(&store);
    addRun(store, PERSPECTIVE_LISTENER, X, 1, {20});
    model.setSource(store.tests[1][X], store.addressIndexes[1][X], 10);
    QCOMPARE(model.rowCount(), 2);
    // Clearing removes the very list and index the model points to. The watching model has to
    // switch to its own empty source, or its next read would use destroyed objects.
    store.clearAllResults();
    QCOMPARE(model.rowCount(), 0);
    QVERIFY(model.hasSource(&qTestTableModel::emptyTests()));
    QVERIFY(store.tests[1].empty());
    QVERIFY(store.addressIndexes[1].empty());
    QVERIFY(!model.data(model.index(0, 0)).isValid());
}

// Applies 400 random operations to one cable and checks list, index and model after each of them,
// to reach block arrangements the table-driven tests do not list.
void TestResults::randomOperationsKeepInvariants()
{
    // The fixed seed gives the same operations on every run, so the step number in a failure
    // message can be reproduced.
    QRandomGenerator random(620);
    RecordStore store;
    qTestTableModel model;
    model.watch(&store);
    const int sizes[] = {0, 8, 10, 16, 20, 20};
    // Every reset the store starts in the model is finished by the same operation.
    QSignalSpy resetsBegun(&model, &QAbstractItemModel::modelAboutToBeReset);
    QSignalSpy resetsEnded(&model, &QAbstractItemModel::modelReset);

    for (int step = 0; step < 400; ++step) {
        // Purges may remove the cable entry: look the list up afresh every step.
        const TestsList *list = store.testsFor(PERSPECTIVE_LISTENER, X);
        const AddressIndex *index = store.indexFor(PERSPECTIVE_LISTENER, X);
        // The model falls back to its empty source when a purge removes the cable, so it is
        // attached again once the list exists.
        if (list && index && !model.hasSource(list))
            model.setSource(*list, *index, 10);
        const int op = int(random.bounded(10));
        QString what;
        // Half of the draws add blocks. A missing or empty list forces an add as well, which
        // guarantees the other branches a list with at least one block.
        if (op < 5 || !list || list->empty()) {
            QVector<int> run;
            // The upper bound is exclusive, so a run has one to three cards. Size 0 may be drawn
            // too and adds no block.
            for (int n = int(random.bounded(1, 4)); n > 0; --n)
                run << sizes[random.bounded(6)];
            const int start = int(random.bounded(1, 300));
            addRun(store, PERSPECTIVE_LISTENER, X, start, run);
            what = QStringLiteral("add at %1").arg(start);
        } else if (op < 7) {
            const int n = int(list->size());
            const int first = int(random.bounded(n));
            const int last = qMin(n - 1, first + int(random.bounded(3)));
            store.deleteBlocks(PERSPECTIVE_LISTENER, X, first, last);
            // The index keys are stale after the deletion, and both the invariant check and the
            // model need them renumbered.
            store.rebuildAddressIndexes();
            what = QStringLiteral("delete %1..%2").arg(first).arg(last);
        } else if (op < 8) {
            const bool reset = random.bounded(2) == 1;
            store.purgeBlocks(reset);
            what = QStringLiteral("purge %1").arg(reset);
        } else if (op < 9) {
            store.rebuildAddressIndexes();
            what = QStringLiteral("rebuild");
        } else {
            // Give a few records a result, so purges keep parts of blocks.
            for (int n = 0; n < 3; ++n) {
                const Block &b = (*list)[size_t(random.bounded(int(list->size())))];
                // The block size is never 0 here because cards of size 0 get no block. The record
                // itself may be null after an earlier dropping purge.
                const auto &r = b[size_t(random.bounded(int(b.size())))];
                if (r)
                    makeReal(*r);
            }
            what = QStringLiteral("results");
        }
        QVERIFY2(resetsBegun.count() == resetsEnded.count(),
                 qPrintable(QStringLiteral("step %1 (%2)").arg(step).arg(what)));
        // The operation may have created or removed the cable entry, so the pointers from the top
        // of the loop can no longer be used.
        list = store.testsFor(PERSPECTIVE_LISTENER, X);
        index = store.indexFor(PERSPECTIVE_LISTENER, X);
        if (!list || !index) {
            // List and index must vanish together. One without the other would mean that a purge
            // cleaned up only half of the cable.
            QVERIFY(!list && !index);
            QVERIFY(model.hasSource(&qTestTableModel::emptyTests()));
            continue;
        }
        const QString error = invariantError(*list, *index);
        QVERIFY2(error.isEmpty(),
                 qPrintable(QStringLiteral("step %1 (%2): %3").arg(step).arg(what, error)));
        // A list created in this step is not shown yet, as the model is attached at the top of the
        // next one.
        if (model.hasSource(list)) {
            const QString cells = modelError(model, *list, *index, random);
            QVERIFY2(cells.isEmpty(),
                     qPrintable(QStringLiteral("step %1 (%2): %3").arg(step).arg(what, cells)));
        }
    }
}

void TestResults::settleResults()
{
    RecordStore store;
    // Block 0 belongs to card 0 and is the one to be settled. Block 1, added next, has no valid
    // card and must keep its status.
    placeCard(store, PERSPECTIVE_LISTENER, 1, 10);
    addRun(store, PERSPECTIVE_LISTENER, X, 11, {10}); // tested before, no card now
    store.cardBlocks[1][X][5] = 1;                    // beyond the card count: not visited
    Block &block = store.tests[1][X][0];
    block[0]->status = STATUS_GOOD;
    block[1]->status = STATUS_FAULT;
    block[2]->status = STATUS_NOTHING;
    // A null record in the middle of the block, which settling has to step over to reach record 4.
    block[3].reset();
    store.tests[1][X][1][0]->status = STATUS_GOOD;

    // Without the pending flag the call does nothing, so the good result keeps its unsettled
    // status.
    store.settleResults(PERSPECTIVE_LISTENER); // nothing pending
    QCOMPARE(block[0]->status, STATUS_GOOD);

    store.pendingSettle[PERSPECTIVE_LISTENER] = true;
    store.settleResults(PERSPECTIVE_LISTENER);
    // Settling uses up the request, so another call without a new one would change nothing.
    QVERIFY(!store.pendingSettle[PERSPECTIVE_LISTENER]);
    QCOMPARE(block[0]->status, STATUS_GOOD_SETTLED);
    QCOMPARE(block[1]->status, STATUS_FAULT_SETTLED);
    QCOMPARE(block[2]->status, STATUS_NOTHING_SETTLED);
    // A record without any result has no settled counterpart: both its status and its settled mark
    // stay as they were.
    QCOMPARE(block[4]->status, STATUS_NONE);
    QVERIFY(!block[4]->settled);
    QVERIFY(block[0]->settled);
    QCOMPARE(store.tests[1][X][1][0]->status, STATUS_GOOD);
}
