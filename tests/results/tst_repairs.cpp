/*
 * Exercises the repair list and the results comparison on invented listener results. A short
 * wiring text is turned into reports, recorded on two cards of a store, and the store's listener
 * tests are handed to the code under test, whose titles, CSV rows or sentences are compared with
 * literal expected text. The table-driven tests take their wirings from a data function of the
 * same name ending in _data. One further test needs no store: it checks that shown pair numbers
 * lead back to the addresses they came from.
 */
#include "tst_results.h"

#include "repairlist.h"
#include "resultscompare.h"

namespace {

const QString X = QStringLiteral("X");

// One listener leg of a wiring: "A12" hears talker pair 12 leg A on cable X, "CB3"
// leg B of pair 3 on cable C, "N" nothing, "D" a short; a leading "F" adds the mark.
void legReport(const QString &text, int &value, int &status)
{
    QString t = text;
    status = 0;
    value = 0;
    // The mark is stripped before the rest is parsed, so it combines with every other form: "FA17"
    // is A17 with the mark, "FN" would be nothing heard with the mark.
    if (t.startsWith(QLatin1Char('F'))) {
        status |= FLAG_MARK;
        t.remove(0, 1);
    }
    if (t == QLatin1String("N")) {
        status |= FLAG_N;
        // Open and short legs leave before a cable bit is set, so they carry value 0 and no cable.
        return;
    }
    if (t == QLatin1String("D")) {
        status |= FLAG_D;
        return;
    }
    status |= FLAG_CABLE_X;
    if (t.startsWith(QLatin1Char('C'))) {
        // The X bit was set just above, so this one XOR clears it and sets the C bit; a leg never
        // carries both cables.
        status ^= FLAG_CABLE_X | FLAG_CABLE_C;
        t.remove(0, 1);
    }
    if (t.startsWith(QLatin1Char('B')))
        status |= FLAG_LEG_B;
    // By now only the leg letter and digits are left: "CB3" has become "B3", which gives 3. Leg A
    // needs no bit of its own; it is the absence of FLAG_LEG_B.
    value = t.mid(1).toInt();
}

// Listener results of cable X on two cards of pairs/2 pairs from pair 1, recorded
// as the window records them: every pair straight (talker pair 2P under an NBN
// splitter) unless the wiring names it, e.g. "11:A12/B12 3:N/B3".
std::unique_ptr<RecordStore> wired(const QString &wiring, int talkerCode = 0, int listenerCode = 0,
                                   int pairs = 20)
{
    auto store = std::make_unique<RecordStore>();
    // Use an even number of pairs: with an odd one the last report would fall outside both cards
    // and never be recorded. The default 20 gives pairs 1-10 on card 0 and 11-20 on card 1.
    const int half = pairs / 2;
    std::vector<Report> reports;
    for (int p = 1; p <= pairs; ++p)
        reports.push_back(straight(isNbnLayout(talkerCode) ? 2 * p : p));
    for (const QString &token : wiring.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        const int colon = token.indexOf(QLatin1Char(':'));
        // Pairs count from 1 and the vector from 0, so "11:A12/B12" overwrites reports[10]. A
        // wiring must name only pairs from 1 to pairs, as the index is not checked.
        const int p = token.left(colon).toInt();
        const QStringList legs = token.mid(colon + 1).split(QLatin1Char('/'));
        Report &r = reports[size_t(p - 1)];
        legReport(legs.value(0), r.valueA, r.statusA);
        legReport(legs.value(1), r.valueB, r.statusB);
    }
    for (int card = 0; card < 2; ++card) {
        placeCard(*store, PERSPECTIVE_LISTENER, 1 + card * half, half, talkerCode, listenerCode,
                  card);
        // Each card gets its own slice of the reports: with 20 pairs, card 1 takes indexes 10 to
        // 19, matching its first pair 1 + 1 * 10 = 11.
        const CardInfo info =
            makeCard(half, std::vector<Report>(reports.begin() + card * half,
                                               reports.begin() + (card + 1) * half));
        // A result that is not recorded gives a null store, which the callers catch with QVERIFY
        // before they dereference it.
        if (!store
                 ->recordListenerResults(&info, card, X, talkerCode, listenerCode, 72417, 125,
                                         false)
                 .recorded)
            return nullptr;
    }
    return store;
}

// Drops the header row and joins the others with ';', so that a whole list fits in one string of a
// test table. The header itself is checked in repairListWords.
QString csvBody(const RepairList &list)
{
    QStringList rows = list.csv().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    rows.removeFirst();
    return rows.join(QLatin1Char(';'));
}

// Joins the group titles with '|' because the titles themselves hold commas and colons. Faults
// that belong to no group do not show here, so a list of faults alone gives an empty string.
QString titles(const RepairList &list)
{
    QStringList t;
    for (const RepairGroup &g : list.groups)
        t << g.title;
    return t.join(QLatin1Char('|'));
}

} // namespace

// In the expected rows a move reads cable, pair, leg, to_pair, to_leg with an empty fault, while a
// fault leaves both target columns empty. At the listener's end a conductor on pair P that hears Q
// moves to Q; at the talker's end the one on Q moves to P. The same wiring can therefore give
// different moves at the two ends.
void TestResults::repairList_data()
{
    QTest::addColumn<QString>("wiring");
    QTest::addColumn<int>("talkerCode");
    QTest::addColumn<bool>("talkerEnd");
    QTest::addColumn<QString>("groups");
    QTest::addColumn<QString>("rows");

    const bool L = false, T = true;
    QTest::newRow("good") << "" << 0 << L << ""
                          << "";
    QTest::newRow("good, talker") << "" << 0 << T << ""
                                  << "";
    QTest::newRow("two pairs crossed")
        << "11:A12/B12 12:A11/B11" << 0 << L << "Swap pairs 11 and 12"
        << "X,12,A,11,A,;X,12,B,11,B,;X,11,A,12,A,;X,11,B,12,B,";
    // Listener pair 1 hears 2, 2 hears 3 and 3 hears 1. With pair 1 lifted its place is free, so 3
    // lands on 1, then 2 on 3, and last the lifted pair on 2: each row lands on a place already
    // vacated.
    QTest::newRow("three-pair chain")
        << "1:A2/B2 2:A3/B3 3:A1/B1" << 0 << L
        << "Chain of pairs 1 -> 2 -> 3 -> 1: lift pair 1 first and land it last"
        << "X,3,A,1,A,;X,3,B,1,B,;X,2,A,3,A,;X,2,B,3,B,;X,1,A,2,A,;X,1,B,2,B,";
    // The wiring is the same, but talker pair 2 is the one heard on 1, 3 on 2 and 1 on 3, so the
    // chain runs the other way round.
    QTest::newRow("three-pair chain, talker")
        << "1:A2/B2 2:A3/B3 3:A1/B1" << 0 << T
        << "Chain of pairs 1 -> 3 -> 2 -> 1: lift pair 1 first and land it last"
        << "X,2,A,1,A,;X,2,B,1,B,;X,3,A,2,A,;X,3,B,2,B,;X,1,A,3,A,;X,1,B,3,B,";
    QTest::newRow("legs reversed") << "7:B7/A7" << 0 << L << "Pair 7: swap legs A and B"
                                   << "X,7,A,7,B,;X,7,B,7,A,";
    // Leg A is right on both pairs, so only the two B conductors move.
    QTest::newRow("split") << "3:A3/B4 4:A4/B3" << 0 << L
                           << "Pairs 3 and 4 split: swap leg B of 3 with leg B of 4"
                           << "X,3,B,4,B,;X,4,B,3,B,";
    QTest::newRow("split, talker")
        << "3:A3/B4 4:A4/B3" << 0 << T << "Pairs 3 and 4 split: swap leg B of 3 with leg B of 4"
        << "X,3,B,4,B,;X,4,B,3,B,";
    // Pair 1's legs go to two other pairs: no split, whose other legs stay.
    QTest::newRow("legs to two pairs") << "1:A2/B3 2:A1/B2 3:A3/B1" << 0 << L
                                       << "Move round: lift pair 1 leg A first and land it last|"
                                          "Move round: lift pair 1 leg B first and land it last"
                                       << "X,2,A,1,A,;X,1,A,2,A,;X,3,B,1,B,;X,1,B,3,B,";
    QTest::newRow("reversed and crossed")
        << "5:B6/A6 6:B5/A5" << 0 << L << "Swap pairs 5 and 6, legs A and B reversed"
        << "X,6,A,5,B,;X,6,B,5,A,;X,5,A,6,B,;X,5,B,6,A,";
    // A single round through both legs of both pairs: 1A goes to 2B, 2B to 2A, 2A to 1B and 1B to
    // 1A. It is neither a pair swap nor a split, so the title names the one leg to lift first.
    QTest::newRow("four legs round")
        << "1:B2/A1 2:B1/A2" << 0 << L << "Move round: lift pair 1 leg A first and land it last"
        << "X,1,B,1,A,;X,2,A,1,B,;X,2,B,2,A,;X,1,A,2,B,";
    // Pair 15 holds no conductor that has to move away, so the moves form no closed round and
    // nothing is lifted in advance. Each leg is a group of its own, and pair 15 is still listed as
    // open.
    QTest::newRow("wrong pair onto an open one")
        << "14:A15/B15 15:N/N" << 0 << L << "Move in this order|Move in this order"
        << "X,14,A,15,A,;X,14,B,15,B,;X,15,A,,,open;X,15,B,,,open";
    QTest::newRow("other cable") << "16:CA16/CB16" << 0 << L << ""
                                 << "X,16,A,,,other-cable;X,16,B,,,other-cable";
    // From the talker's end the fault shows on two cables: no listener hears pair 16 of cable X,
    // which makes it open, and pair 16 of cable C is heard where X belongs.
    QTest::newRow("other cable, talker")
        << "16:CA16/CB16" << 0 << T << ""
        << "X,16,A,,,open;X,16,B,,,open;C,16,A,,,other-cable;C,16,B,,,other-cable";
    QTest::newRow("open leg") << "3:N/B3" << 0 << L << ""
                              << "X,3,A,,,open";
    QTest::newRow("open leg, talker") << "3:N/B3" << 0 << T << ""
                                      << "X,3,A,,,open";
    QTest::newRow("short") << "19:A19/D" << 0 << L << ""
                           << "X,19,B,,,short";
    QTest::newRow("short, talker") << "19:A19/D" << 0 << T << ""
                                   << "X,19,B,,,short";
    QTest::newRow("shared") << "4:A5/B4" << 0 << L << ""
                            << "X,4,A,,,shared";
    // Listener pairs 4 and 5 both hear A5. The listener's end lists only pair 4, as pair 5 is
    // where A5 belongs; the talker's end lists 5 as shared and 4, which nobody hears, as open.
    QTest::newRow("shared, talker") << "4:A5/B4" << 0 << T << ""
                                    << "X,4,A,,,open;X,5,A,,,shared";
    QTest::newRow("flicker") << "17:FA17/B17" << 0 << L << ""
                             << "X,17,A,,,flicker";
    QTest::newRow("flicker, talker") << "17:FA17/B17" << 0 << T << ""
                                     << "X,17,A,,,flicker";
    // Pairs 9 and 12 lie on different cards, so the swap has to be found across the card boundary.
    // Groups come in order of their lowest pair, and the faults no move mends follow after all the
    // moves.
    QTest::newRow("mix across two cards")
        << "2:B2/A2 9:A12/B12 12:A9/B9 5:A5/B6 6:A6/B5 3:N/B3 18:CA18/CB18 20:A20/D" << 0 << L
        << "Pair 2: swap legs A and B|Pairs 5 and 6 split: swap leg B of 5 with leg B of 6|"
           "Swap pairs 9 and 12"
        << "X,2,A,2,B,;X,2,B,2,A,;X,5,B,6,B,;X,6,B,5,B,;X,12,A,9,A,;X,12,B,9,B,;X,9,A,12,A,;"
           "X,9,B,12,B,;X,3,A,,,open;X,18,A,,,other-cable;X,18,B,,,other-cable;X,20,B,,,short";
    // Under an NBN splitter listener pair P hears talker pair 2P.
    QTest::newRow("NBN crossed") << "1:A4/B4 2:A2/B2" << TALKER_LAYOUT_NBN_DECIMAL << L
                                 << "Swap pairs 1 and 2"
                                 << "X,2,A,1,A,;X,2,B,1,B,;X,1,A,2,A,;X,1,B,2,B,";
    // Listener pair 1 should hear 2 and hears 4, pair 2 should hear 4 and hears 2. The talker's
    // end names the talker pairs 2 and 4 where the listener's end names 1 and 2.
    QTest::newRow("NBN crossed, talker")
        << "1:A4/B4 2:A2/B2" << TALKER_LAYOUT_NBN_DECIMAL << T << "Swap pairs 2 and 4"
        << "X,4,A,2,A,;X,4,B,2,B,;X,2,A,4,A,;X,2,B,4,B,";
    // The row+pair layout changes only how the pairs are written, not which ones are swapped: 2
    // and 4 become 0102 and 0104.
    QTest::newRow("NBN row+pair labels, talker")
        << "1:A4/B4 2:A2/B2" << TALKER_LAYOUT_NBN_ROW_PAIR << T << "Swap pairs 0102 and 0104"
        << "X,0104,A,0102,A,;X,0104,B,0102,B,;X,0102,A,0104,A,;X,0102,B,0104,B,";
}

void TestResults::repairList()
{
    QFETCH(QString, wiring);
    QFETCH(int, talkerCode);
    QFETCH(bool, talkerEnd);
    QFETCH(QString, groups);
    QFETCH(QString, rows);

    const auto store = wired(wiring, talkerCode);
    QVERIFY(store);
    const RepairList list = makeRepairList(store->tests[PERSPECTIVE_LISTENER], talkerCode, 0,
                                           talkerEnd ? RepairEnd::Talker : RepairEnd::Listener);
    QCOMPARE(titles(list), groups);
    QCOMPARE(csvBody(list), rows);
    // Each misplaced conductor is moved once, and onto a place no other move lands on.
    QSet<QPair<int, QChar>> from, to;
    // The sets are keyed by pair and leg without the cable, which is enough because the moves in
    // this table are all on cable X.
    for (const RepairMove &m : list.allMoves()) {
        QVERIFY(!from.contains({m.pair, m.leg}));
        QVERIFY(!to.contains({m.toPair, m.toLeg}));
        from.insert({m.pair, m.leg});
        to.insert({m.toPair, m.toLeg});
    }
    const QStringList lines = list.lines();
    // Comparing the two truth values checks both directions: the sentence must appear when no
    // group is expected and must be absent otherwise. A list with faults only, such as one open
    // leg, still says it, yet is not empty by the check below.
    QCOMPARE(lines.first() == QLatin1String("Nothing to re-terminate"), groups.isEmpty());
    QCOMPARE(list.isEmpty(), rows.isEmpty());
}

// Checks the full wording for one wiring with both a swap and a fault. The heading counts
// conductors, so one swap of two pairs is 4 moves, and the open leg is not among them.
void TestResults::repairListWords()
{
    const auto store = wired(QStringLiteral("11:A12/B12 12:A11/B11 3:N/B3"));
    QVERIFY(store);
    const RepairList list =
        makeRepairList(store->tests[PERSPECTIVE_LISTENER], 0, 0, RepairEnd::Listener);
    QCOMPARE(list.lines(),
             (QStringList{
                 "At the listener's end: 4 moves", "Swap pairs 11 and 12",
                 "  Cable X pair 12 leg A: lift and land on pair 11 leg A",
                 "  Cable X pair 12 leg B: lift and land on pair 11 leg B",
                 "  Cable X pair 11 leg A: lift and land on pair 12 leg A",
                 "  Cable X pair 11 leg B: lift and land on pair 12 leg B",
                 "Faults that re-terminating does not mend:",
                 "  Cable X pair 3 leg A: open: reaches nothing (N); look for a broken conductor "
                 "or a missing termination at either end"}));
    QVERIFY(list.csv().startsWith(QLatin1String("cable,pair,leg,to_pair,to_leg,fault\n")));
}

// The listener pair a shown talker pair lands on is the one the layout shows with
// that number, over several groups of every termination layout.
void TestResults::repairAddressesInvertTheLayouts()
{
    for (int code : {LISTENER_LAYOUT_NORMAL, LISTENER_LAYOUT_48_50, LISTENER_LAYOUT_96_100,
                     LISTENER_LAYOUT_384_400}) {
        for (int raw = 1; raw <= 1300; ++raw) {
            PairEnd end = ownEndAt(raw, X);
            applyLayout(end, 0, code, LAYOUT_LISTENER_SIDE, 1);
            // Padding positions are skipped, so the round trip is asked only of positions that
            // hold a real pair.
            if (end.flagsA & FLAG_PAD)
                continue;
            QCOMPARE(listenerAddressForShown(end.shownPairA, code), raw);
            // With talker layout 0 the talker address equals the listener address, so the same raw
            // number is expected from both functions.
            QCOMPARE(talkerAddressForShown(end.shownPairA, 0, code), raw);
        }
    }
    // An NBN splitter doubles the number: shown pair 7 is talker pair 14. Address 0 stands for no
    // such pair, which is the answer for shown pair 0 and for numbers whose address would
    // overflow.
    QCOMPARE(talkerAddressForShown(7, TALKER_LAYOUT_NBN_DECIMAL, 0), 14);
    QCOMPARE(listenerAddressForShown(0, LISTENER_LAYOUT_48_50), 0);
    // Beyond the int range there is no such pair.
    QCOMPARE(listenerAddressForShown(INT_MAX, LISTENER_LAYOUT_384_400), 0);
    QCOMPARE(talkerAddressForShown(INT_MAX, TALKER_LAYOUT_NBN_DECIMAL, 0), 0);
}

// The before wiring always covers 20 pairs; afterPairs sets how many the second one covers. A
// comparison counts as clean when no pair is still or newly faulty.
void TestResults::compareResults_data()
{
    QTest::addColumn<QString>("before");
    QTest::addColumn<QString>("after");
    QTest::addColumn<int>("afterPairs");
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<bool>("clean");

    QTest::newRow("mended") << "11:A12/B12 12:A11/B11"
                            << "" << 20
                            << QStringList{"Mended: cable X pair 11 (was A12/B12)",
                                           "Mended: cable X pair 12 (was A11/B11)",
                                           "2 mended, 0 still faulty, 0 newly faulty, 0 tested "
                                           "in one only"}
                            << true;
    QTest::newRow("still, changed and new")
        << "3:N/B3 7:B7/A7"
        << "3:N/B3 7:N/A7 9:A9/D" << 20
        << QStringList{"Still faulty: cable X pair 3: N/B3",
                       "Still faulty, fault changed: cable X pair 7: N/A7, was B7/A7",
                       "Newly faulty: cable X pair 9: A9/D (was good)",
                       "0 mended, 2 still faulty, 1 newly faulty, 0 tested in one only"}
        << false;
    // With 16 pairs the second store covers 1-8 and 9-16, so 17 to 20 exist only in the first.
    // Pairs tested in one only are reported but do not make the result unclean.
    QTest::newRow("tested in one only")
        << ""
        << "" << 16
        << QStringList{"Tested before only: cable X pair 17", "Tested before only: cable X pair 18",
                       "Tested before only: cable X pair 19", "Tested before only: cable X pair 20",
                       "0 mended, 0 still faulty, 0 newly faulty, 4 tested in one only"}
        << true;
}

void TestResults::compareResults()
{
    QFETCH(QString, before);
    QFETCH(QString, after);
    QFETCH(int, afterPairs);
    QFETCH(QStringList, lines);
    QFETCH(bool, clean);

    const auto a = wired(before);
    const auto b = wired(after, 0, 0, afterPairs);
    QVERIFY(a && b);
    const ComparedResults ra{"Central", "Frame 2", 0, 0, &a->tests[PERSPECTIVE_LISTENER]};
    const ComparedResults rb{"Central", "Frame 2", 0, 0, &b->tests[PERSPECTIVE_LISTENER]};
    // The leading :: is needed, since inside this class the plain name finds the test method and
    // not the free function.
    const ResultsComparison c = ::compareResults(ra, rb);
    QCOMPARE(c.lines(), lines);
    QCOMPARE(c.clean(), clean);
}

// Every case differs from the base in one respect only and the results are otherwise the same, so
// each refusal comes from that single difference.
void TestResults::compareRefusals()
{
    const auto a = wired(QString());
    QVERIFY(a);
    std::map<QString, TestsList> onC;
    onC[QStringLiteral("C")];
    for (const Block &block : a->tests[PERSPECTIVE_LISTENER][X]) {
        Block copy;
        // A block owns its records through unique_ptr and cannot simply be copied, so each record
        // is cloned. The contents stay as they were; only the key they are filed under changes
        // from X to C.
        for (const auto &r : block)
            copy.push_back(std::make_unique<TestRecord>(*r));
        onC[QStringLiteral("C")].push_back(std::move(copy));
    }
    const auto *tests = &a->tests[PERSPECTIVE_LISTENER];
    const ComparedResults base{"Central", "Frame 2", 0, 0, tests};
    struct Case
    {
        ComparedResults after;
        const char *refusal;
    };
    const Case cases[] = {
        {{"Central", "Frame 3", 0, 0, tests},
         "the files are from different sites (Central / Frame 2, Central / Frame 3)"},
        {{"North", "Frame 2", 0, 0, tests},
         "the files are from different sites (Central / Frame 2, North / Frame 2)"},
        {{"Central", "Frame 2", LISTENER_LAYOUT_48_50, 0, tests},
         "the files use different layouts (listener Normal and 48/50-Terminations, talker "
         "Normal and Normal)"},
        {{"Central", "Frame 2", 0, TALKER_LAYOUT_LOOPBACK, tests},
         "the files use different layouts (listener Normal and Normal, talker Normal and "
         "Loopback)"},
        {{"Central", "Frame 2", 0, 0, &onC}, "the files hold different cables (X, C)"},
    };
    for (const Case &c : cases) {
        const ResultsComparison r = ::compareResults(base, c.after);
        QCOMPARE(r.refusal, QString::fromLatin1(c.refusal));
        // A refused comparison must not pass for a good one: it has no changes to show, but it is
        // not clean either.
        QVERIFY(!r.clean());
        QVERIFY(r.changes.isEmpty());
    }
    // The counter-check: the base compared with itself is accepted, so the refusals above are not
    // caused by the base.
    QVERIFY(::compareResults(base, base).clean());
}
