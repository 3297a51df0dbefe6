/*
 * Tests the pure judging steps on single ends and records, without a store. applyLayout turns raw
 * pair numbers into shown ones, compareEnds marks how a far end differs from its own end,
 * verdictOf reduces the marks to a verdict, statusForVerdict turns that into a status, and
 * makeCellText writes the cell. Most tests set up the input of one step by hand, so that a failure
 * points at that step; placeholderUnderNbn runs the whole chain repeatedly. Extreme int values
 * appear where pair numbers may come from a file.
 */
#include "tst_results.h"

#include <climits>

namespace {
const QString X = QStringLiteral("X");
const QString C = QStringLiteral("C");
} // namespace

// The shown number is the raw one less the pads before it: 2 in 50, 4 in 100 or 16 in 400. So raw
// 101 becomes 97 under 48/50, 201 becomes 193 under 96/100 and 401 becomes 385 under 384/400. A
// pad itself shows as 0.
void TestResults::layoutMapping_data()
{
    QTest::addColumn<int>("talker");
    QTest::addColumn<int>("listener");
    QTest::addColumn<int>("side");
    QTest::addColumn<int>("raw");
    QTest::addColumn<int>("shown");
    QTest::addColumn<bool>("pad");

    const int L = LAYOUT_LISTENER_SIDE;
    struct Row
    {
        const char *name;
        int talker, listener, side, raw, shown;
        bool pad;
    };
    // On the talker side NBN halves even pairs (40 becomes 20) and gives 0 for odd ones; raw 0
    // gives 1. On the listener side the NBN code changes nothing and the pads still count. The
    // largest int under 48/50 has 42949672 full groups before it, so 85899344 is taken off, which
    // leaves 2061584303.
    const Row rows[] = {
        {"48/50 first", 0, 16, L, 1, 1, false},
        {"48/50 last of group", 0, 16, L, 48, 48, false},
        {"48/50 pad 49", 0, 16, L, 49, 0, true},
        {"48/50 pad 50", 0, 16, L, 50, 0, true},
        {"48/50 next group", 0, 16, L, 51, 49, false},
        {"48/50 pad 99", 0, 16, L, 99, 0, true},
        {"48/50 pad 100", 0, 16, L, 100, 0, true},
        {"48/50 101", 0, 16, L, 101, 97, false},
        {"96/100 96", 0, 32, L, 96, 96, false},
        {"96/100 pad 97", 0, 32, L, 97, 0, true},
        {"96/100 pad 100", 0, 32, L, 100, 0, true},
        {"96/100 101", 0, 32, L, 101, 97, false},
        {"96/100 pad 197", 0, 32, L, 197, 0, true},
        {"96/100 201", 0, 32, L, 201, 193, false},
        {"384/400 384", 0, 48, L, 384, 384, false},
        {"384/400 pad 385", 0, 48, L, 385, 0, true},
        {"384/400 pad 400", 0, 48, L, 400, 0, true},
        {"384/400 401", 0, 48, L, 401, 385, false},
        {"raw 0 under 48/50", 0, 16, L, 0, 0, false},
        {"raw 0 under 384/400", 0, 48, 0, 0, 0, false},
        {"NBN 2", 2, 0, 0, 2, 1, false},
        {"NBN odd", 2, 0, 0, 3, 0, false},
        {"NBN 40", 4, 16, 0, 40, 20, false},
        {"NBN raw 0", 2, 0, 0, 0, 1, false},
        {"NBN listener side keeps pads", 2, 16, L, 49, 0, true},
        {"pads at the talker end too", 0, 16, 0, 49, 0, true},
        {"loopback maps terminations", 6, 16, 0, 51, 49, false},
        {"normal", 0, 0, L, 77, 77, false},
        // Pair numbers read back from a results file can be any int.
        {"48/50 largest int", 0, 16, L, INT_MAX, 2061584303, false},
        {"48/50 smallest int", 0, 16, L, INT_MIN, -2061584304, false},
        {"384/400 smallest int", 0, 48, 0, INT_MIN, -2061584304, false},
        {"NBN largest even int", 2, 0, 0, INT_MAX - 1, INT_MAX / 2, false},
        {"NBN smallest int", 2, 0, 0, INT_MIN, INT_MIN / 2 + 1, false},
    };
    for (const Row &r : rows)
        QTest::newRow(r.name) << r.talker << r.listener << r.side << r.raw << r.shown << r.pad;
}

// Maps one end three times in a row, so the later calls also prove that the earlier mapping leaves
// nothing behind.
void TestResults::layoutMapping()
{
    QFETCH(int, talker);
    QFETCH(int, listener);
    QFETCH(int, side);
    QFETCH(int, raw);
    QFETCH(int, shown);
    QFETCH(bool, pad);

    PairEnd end(raw, "A", raw, "B", X, X);
    applyLayout(end, talker, listener, side, 1);
    // The code is the OR of its parts. For the row "NBN listener side keeps pads" that is 0x80, 1,
    // 16 and 2, together 0x93.
    QCOMPARE(end.layoutCode, uint32_t(side | 1 | listener | talker));
    // For a real result the raw pair must survive the mapping, since later layout changes start
    // from it again. Placeholders differ, see placeholderUnderNbn.
    QCOMPARE(end.pairA, raw);
    QCOMPARE(end.shownPairA, shown);
    QCOMPARE(end.shownPairB, shown);
    QCOMPARE(bool(end.flagsA & FLAG_PAD), pad);
    QCOMPARE(bool(end.flagsB & FLAG_PAD), pad);
    // A pad replaces the shown cable by PAD but leaves the shown leg letter alone.
    QCOMPARE(end.shownCableA, pad ? QStringLiteral("PAD") : X);
    QCOMPARE(end.shownSideB, QStringLiteral("B"));

    // Mapping again with other codes first removes the old pad marks.
    applyLayout(end, 0, 0, side, 1);
    QCOMPARE(end.flagsA & FLAG_PAD, 0);
    QCOMPARE(end.shownPairA, raw);
    QCOMPARE(end.shownCableA, X);

    // Without the mapping bit only the codes are recorded.
    applyLayout(end, talker, listener, side, 0);
    QCOMPARE(end.layoutCode, uint32_t(side | listener | talker));
    // Even 49 under 48/50 stays 49 here and gets no pad mark.
    QCOMPARE(end.shownPairA, raw);
    QCOMPARE(end.flagsA & FLAG_PAD, 0);
}

void TestResults::placeholderUnderNbn_data()
{
    QTest::addColumn<int>("talker");
    QTest::addColumn<QString>("text");
    // Listener pair 7 expects raw talker pair 14 under NBN. Row+Pair writes the same pair as row
    // 01, pair 14.
    QTest::newRow("decimal") << 2 << "14";
    QTest::newRow("row+pair") << 4 << "0114";
}

// A placeholder names the talker pair that its position expects, so its raw pair is rewritten with
// the layout, unlike that of a real result.
void TestResults::placeholderUnderNbn()
{
    QFETCH(int, talker);
    QFETCH(QString, text);

    TestRecord r;
    r.ownEnd = ownEndAt(7, X);
    r.farEnd = ownEndAt(7, X);
    r.farEnd.flagsA |= FLAG_PLACEHOLDER;
    r.farEnd.flagsB |= FLAG_PLACEHOLDER;
    // Layout changes map the same placeholder again and again: it must stay put.
    for (int round = 0; round < 3; ++round) {
        applyLayout(r.ownEnd, talker, 16, LAYOUT_LISTENER_SIDE, 1);
        // The far placeholder becomes raw 14, which shows as 7 and so agrees with the own end,
        // whose 7 is unchanged under 48/50.
        applyLayout(r.farEnd, talker, 16, 0, 1);
        ::compareEnds(r.farEnd, r.ownEnd);
        r.status = statusForVerdict(verdictOf(r.farEnd));
        makeCellText(r);
        // Doubling the stored pair again would give 28 in the second round and 56 in the third.
        QCOMPARE(r.farEnd.pairA, 14);
        QCOMPARE(r.farEnd.pairB, 14);
        QCOMPARE(r.status, STATUS_NONE);
        QCOMPARE(r.text, text);
    }
    // Back to a plain talker layout, the placeholder names its own address again.
    applyLayout(r.farEnd, 0, 16, 0, 1);
    makeCellText(r);
    QCOMPARE(r.farEnd.pairA, 7);
    QCOMPARE(r.text, QStringLiteral("7"));

    // Where the listener layout renumbers (address 51 shows as 49 under 48/50), the
    // expected talker pair does not depend on the layouts chosen before.
    PairEnd moved = ownEndAt(51, X);
    moved.flagsA |= FLAG_PLACEHOLDER;
    moved.flagsB |= FLAG_PLACEHOLDER;
    applyLayout(moved, talker, 16, 0, 1);
    // Twice the address 51. Starting from the shown number 49 would give 98.
    QCOMPARE(moved.pairA, 102);
    applyLayout(moved, 0, 16, 0, 1);
    QCOMPARE(moved.pairA, 51);
    QCOMPARE(moved.shownPairA, 49);
    // The mapping just before left 49 as the shown number; the result must again come from 51.
    applyLayout(moved, talker, 16, 0, 1);
    QCOMPARE(moved.pairA, 102);
    QCOMPARE(moved.pairB, 102);

    // A placeholder read back from a file may carry any pair: doubling it saturates.
    PairEnd huge(INT_MAX, "A", INT_MIN, "B", X, X);
    huge.flagsA |= FLAG_PLACEHOLDER;
    huge.flagsB |= FLAG_PLACEHOLDER;
    // Twice INT_MAX or INT_MIN does not fit an int, and signed overflow is undefined, so the
    // result has to stop at the limits.
    applyLayout(huge, talker, 0, 0, 1);
    QCOMPARE(huge.pairA, INT_MAX);
    QCOMPARE(huge.pairB, INT_MIN);
}

void TestResults::layoutNamesAndLabels()
{
    // The row is (pair - 1) / 16 + 1 and the pair within it the remainder plus 1, both with at
    // least two digits. Pair 17 gives 0201, and 1600 gives row 100, pair 16. Division rounds
    // toward zero, so pair 0 gives row 1, pair 0.
    const std::pair<int, const char *> labels[] = {{1, "0101"},
                                                   {16, "0116"},
                                                   {17, "0201"},
                                                   {32, "0216"},
                                                   {160, "1016"},
                                                   {1600, "10016"},
                                                   {0, "0100"},
                                                   {INT_MAX, "13421772815"},
                                                   {INT_MIN, "-13421772700"}};
    for (const auto &l : labels)
        QCOMPARE(rowPairLabel(l.first), QString::fromLatin1(l.second));

    const char *listenerNames[] = {"Normal", "48/50-Terminations", "96/100-Terminations",
                                   "384/400-Terminations"};
    const char *talkerNames[] = {"Normal", "NBN-Splitter (Decimal)", "NBN-Splitter (Row+Pair)",
                                 "Loopback"};
    // The position in the name list gives the code: listener layouts count in steps of 16 and
    // talker layouts in steps of 2, so both fit into one number together with the mapping bit 1.
    for (int i = 0; i < 4; ++i) {
        QCOMPARE(listenerLayoutCode(listenerNames[i]), i * 16);
        QCOMPARE(listenerLayoutName(i * 16), QString::fromLatin1(listenerNames[i]));
        QCOMPARE(talkerLayoutCode(talkerNames[i]), i * 2);
        QCOMPARE(talkerLayoutName(i * 2), QString::fromLatin1(talkerNames[i]));
    }
    QCOMPARE(listenerLayoutName(64), QStringLiteral("Normal"));
    // A code past the last layout is not cut down to its low bits: 64 | 16 must not read as 48/50,
    // nor 8 | 4 below as Row+Pair.
    QCOMPARE(listenerLayoutName(64 | 16), QStringLiteral("Normal"));
    QCOMPARE(talkerLayoutName(8), QStringLiteral("Normal"));
    QCOMPARE(talkerLayoutName(8 | 4), QStringLiteral("Normal"));
    // The side bit 0x80, the talker code 4 and the mapping bit 1 are ignored when the listener
    // layout is read.
    QCOMPARE(listenerLayoutName(0x80 | 32 | 5), QStringLiteral("96/100-Terminations"));
    QCOMPARE(listenerLayoutCode("something else"), 0);
    QCOMPARE(talkerLayoutCode("Normal"), 0);
}

// The flags are given as compareEnds would leave them, so verdict and text are tested without a
// comparison.
void TestResults::verdictStatusText_data()
{
    QTest::addColumn<int>("flagsA");
    QTest::addColumn<int>("flagsB");
    QTest::addColumn<int>("pair");
    QTest::addColumn<int>("layout");
    QTest::addColumn<int>("verdict");
    QTest::addColumn<QString>("text");

    const int PH = FLAG_PLACEHOLDER;
    const int XA = FLAG_CABLE_X;
    const int XB = FLAG_CABLE_X | FLAG_LEG_B;
    QTest::newRow("placeholder") << (PH | XA) << (PH | XB) << 7 << 0 << 0 << "7";
    QTest::newRow("placeholder pad")
        << (PH | XA | FLAG_PAD) << (PH | XB | FLAG_PAD) << 49 << 0 << 0 << "PAD";
    QTest::newRow("placeholder void") << (PH | FLAG_VOID) << (PH | FLAG_VOID) << 3 << 0 << 0 << "/";
    QTest::newRow("placeholder row+pair") << (PH | XA) << (PH | XB) << 14 << 5 << 0 << "0114";
    QTest::newRow("nothing both legs") << FLAG_N << FLAG_N << 0 << 0 << 1 << "N/N";
    QTest::newRow("nothing on leg A only") << FLAG_N << XB << 5 << 0 << 2 << "N/B5";
    // Nothing is expected on a pad, so FLAG_N counts as good here. The next row has a signal on
    // the pad, and that is a fault.
    QTest::newRow("pad not reached")
        << (FLAG_PAD | FLAG_N) << (FLAG_PAD | FLAG_N) << 0 << 0 << 3 << "PAD";
    QTest::newRow("pad that hears a signal")
        << (FLAG_PAD | XA) << (FLAG_PAD | XB) << 49 << 0 << 2 << "A49/B49";
    QTest::newRow("good") << XA << XB << 12 << 0 << 3 << "12";
    QTest::newRow("good row+pair talker side") << XA << XB << 17 << 5 << 3 << "0201";
    // 0x85 is Row+Pair with mapping on the listener side: a good pair is then written as plain 17,
    // not 0201. In the wrong pair row with the same code the label is 0201.
    QTest::newRow("good row+pair listener side") << XA << XB << 17 << 0x85 << 3 << "17";
    QTest::newRow("void position, nothing heard")
        << (FLAG_VOID | FLAG_N) << (FLAG_VOID | FLAG_N) << 3 << 0 << 3 << "/";
    QTest::newRow("void position that hears a signal")
        << (XA | FLAG_VOID) << (XB | FLAG_VOID) << 3 << 0 << 2 << "A3/B3";
    QTest::newRow("wrong pair") << (XA | FLAG_P) << (XB | FLAG_P) << 12 << 0 << 2 << "A12/B12";
    QTest::newRow("wrong pair row+pair listener side")
        << (XA | FLAG_P) << (XB | FLAG_P) << 17 << 0x85 << 2 << "A0201/B0201";
    QTest::newRow("legs reversed") << (XB | FLAG_V) << (XA | FLAG_V) << 7 << 0 << 2 << "B7/A7";
    QTest::newRow("wrong cable") << (XA | FLAG_S) << (XB | FLAG_S) << 7 << 0 << 2 << "XA7/XB7";
    // The 2 is a count on the shared leg A and a pair number on leg B.
    QTest::newRow("shared leg") << (XA | FLAG_SHARED) << XB << 2 << 0 << 2 << "A(#2)/B2";
    QTest::newRow("shorted leg") << FLAG_D << XB << 5 << 0 << 2 << "D/B5";
    QTest::newRow("held mark") << (XA | FLAG_MARK_HELD) << XB << 3 << 0 << 2 << "A3/B3";
    // A leg without flags is a bare question mark. Leg B has its leg bit but pair 0, so its letter
    // is kept and the number becomes a question mark.
    QTest::newRow("nothing reached, no pair")
        << 0 << (XB | FLAG_V | FLAG_P) << 0 << 0 << 2 << "?/B?";
    QTest::newRow("empty") << 0 << 0 << 0 << 0 << 0 << "";
}

void TestResults::verdictStatusText()
{
    QFETCH(int, flagsA);
    QFETCH(int, flagsB);
    QFETCH(int, pair);
    QFETCH(int, layout);
    QFETCH(int, verdict);
    QFETCH(QString, text);

    TestRecord r;
    r.farEnd.flagsA = flagsA;
    r.farEnd.flagsB = flagsB;
    r.farEnd.pairA = pair;
    r.farEnd.pairB = pair;
    r.farEnd.layoutCode = uint32_t(layout);
    QCOMPARE(verdictOf(r.farEnd), verdict);
    // Indexed by verdict: verdict v has the fresh status 2v + 1, so fault (2) is 5 and good (3) is
    // 7.
    const uint32_t statuses[] = {1, 3, 5, 7};
    QCOMPARE(statusForVerdict(verdict), statuses[verdict]);
    makeCellText(r);
    QCOMPARE(r.text, text);
}

// The own end is address 5 on cable X. Flags are given for leg A, and compareEnds derives those of
// leg B from them.
void TestResults::compareEnds_data()
{
    QTest::addColumn<int>("ownLayout");
    QTest::addColumn<int>("ownFlags");
    QTest::addColumn<int>("farFlags");
    QTest::addColumn<int>("farPair");
    QTest::addColumn<int>("expected");

    const int XA = FLAG_CABLE_X;
    const int loopback = TALKER_LAYOUT_LOOPBACK | 1;
    QTest::newRow("same") << 0 << XA << XA << 5 << XA;
    QTest::newRow("wrong pair") << 0 << XA << XA << 6 << (XA | FLAG_P);
    QTest::newRow("other leg") << 0 << XA << (XA | FLAG_LEG_B) << 5 << (XA | FLAG_LEG_B | FLAG_V);
    QTest::newRow("other cable") << 0 << XA << FLAG_CABLE_C << 5 << (FLAG_CABLE_C | FLAG_S);
    QTest::newRow("loopback same cable") << loopback << XA << XA << 5 << (XA | FLAG_S);
    QTest::newRow("loopback other cable") << loopback << XA << FLAG_CABLE_C << 5 << FLAG_CABLE_C;
    // Pair, leg and cable all differ, yet no marks are added, because a leg with FLAG_D names no
    // single talker leg. The rows for nothing, own pad, shared and void likewise expect no marks
    // despite the differing pair.
    QTest::newRow("shorted leg") << 0 << XA << (FLAG_D | FLAG_CABLE_C | FLAG_LEG_B) << 9
                                 << (FLAG_D | FLAG_CABLE_C | FLAG_LEG_B);
    QTest::newRow("nothing") << 0 << XA << FLAG_N << 0 << FLAG_N;
    QTest::newRow("own pad") << 0 << (XA | FLAG_PAD) << XA << 9 << (XA | FLAG_PAD);
    QTest::newRow("stale marks cleared") << 0 << XA << (XA | FLAG_P | FLAG_V | FLAG_S) << 5 << XA;
    QTest::newRow("shared") << 0 << XA << (XA | FLAG_SHARED) << 3 << (XA | FLAG_SHARED);
    QTest::newRow("void") << 0 << XA << (XA | FLAG_VOID) << 3 << (XA | FLAG_VOID);
}

void TestResults::compareEnds()
{
    QFETCH(int, ownLayout);
    QFETCH(int, ownFlags);
    QFETCH(int, farFlags);
    QFETCH(int, farPair);
    QFETCH(int, expected);

    PairEnd own = ownEndAt(5, X);
    own.layoutCode = uint32_t(ownLayout);
    own.flagsA = ownFlags;
    own.flagsB = ownFlags | FLAG_LEG_B;
    PairEnd far;
    far.flagsA = farFlags;
    // The XOR makes leg B the opposite leg: when leg A hears leg B, leg B hears leg A, which is a
    // clean reversal.
    far.flagsB = farFlags ^ FLAG_LEG_B; // leg B mirrors leg A
    // The comparison goes by the shown numbers, so these are set and the raw pairs are left alone.
    far.shownPairA = far.shownPairB = farPair;
    ::compareEnds(far, own);
    QCOMPARE(far.flagsA, expected);
    QCOMPARE(far.flagsB, expected ^ FLAG_LEG_B);
}

void TestResults::settleAndRank()
{
    // The fresh statuses 3, 5 and 7 drop by one, and settled ones stay as they are. Status 1 has
    // no settled form, and the unknown values 0 and 9 become 1.
    const std::pair<uint32_t, uint32_t> settled[] = {{1, 1}, {2, 2}, {3, 2}, {4, 4}, {5, 4},
                                                     {6, 6}, {7, 6}, {0, 1}, {9, 1}};
    for (const auto &s : settled) {
        TestRecord r;
        r.status = s.first;
        settleRecord(r, true);
        QCOMPARE(r.status, s.second);
        QVERIFY(r.settled);
        settleRecord(r, true);
        QCOMPARE(r.status, s.second);
        // Clearing the flag does not bring the fresh status back.
        settleRecord(r, false);
        QCOMPARE(r.status, s.second);
        QVERIFY(!r.settled);
    }

    struct Case
    {
        int fresh, stored, expected;
    };
    // The order is that of the numbers except that 5 and 6 change places, so a fresh fault
    // outranks a settled good result. Negative values rank with 0.
    const Case cases[] = {{5, 6, 1},  {3, 4, -1}, {7, 6, 1},   {6, 6, 0}, {5, 4, 1},
                          {1, 2, -1}, {-3, 0, 0}, {-1, 1, -1}, {7, 7, 0}};
    for (const Case &c : cases)
        QCOMPARE(compareStatus(c.fresh, c.stored), c.expected);
    QCOMPARE(statusRank(5), 6);
    QCOMPARE(statusRank(6), 5);
}

void TestResults::statusLetters_data()
{
    QTest::addColumn<int>("flagsA");
    QTest::addColumn<int>("flagsB");
    QTest::addColumn<QString>("letters");
    // The letters have the fixed order F, N, P, V, S, with leg A before the slash and leg B after
    // it. A held mark and FLAG_ACTIVE both give F. FLAG_D replaces the N, and a pad drops it.
    QTest::newRow("held mark, pair, leg") << (FLAG_MARK_HELD | FLAG_P | FLAG_V) << 0 << "FPV/";
    QTest::newRow("clean") << FLAG_CABLE_X << FLAG_CABLE_X << "/";
    QTest::newRow("pad not reached") << (FLAG_PAD | FLAG_N) << FLAG_N << "/N";
    QTest::newRow("D wins over N") << (FLAG_D | FLAG_N) << (FLAG_ACTIVE | FLAG_S) << "D/FS";
    QTest::newRow("all") << (FLAG_ACTIVE | FLAG_N | FLAG_P | FLAG_V | FLAG_S) << FLAG_D
                         << "FNPVS/D";
}

void TestResults::statusLetters()
{
    QFETCH(int, flagsA);
    QFETCH(int, flagsB);
    QFETCH(QString, letters);
    PairEnd end;
    end.flagsA = flagsA;
    end.flagsB = flagsB;
    QCOMPARE(::statusLetters(end), letters);
}

void TestResults::reportStatusMarks()
{
    PairEnd far;
    far.flagsA = FLAG_PAD | FLAG_P | FLAG_MARK_HELD | FLAG_D;
    far.flagsB = FLAG_PLACEHOLDER | FLAG_ACTIVE;
    // After the two statuses come the mark runs of both legs, the threshold and the activity of
    // both legs. Leg A has reached 3 of 3 and is held.
    applyReportStatus(far, FLAG_CABLE_X | FLAG_MARK, FLAG_CABLE_X | FLAG_LEG_B, 3, 2, 3, true,
                      false);
    // The low ten bits come from the report; the pad mark and the high bits survive.
    QCOMPARE(far.flagsA,
             FLAG_PAD | FLAG_P | FLAG_CABLE_X | FLAG_MARK | FLAG_MARK_HELD | FLAG_ACTIVE);
    // Leg B stands at 2 of 3 and reports no activity, so it gets no held mark and loses its old
    // FLAG_ACTIVE.
    QCOMPARE(far.flagsB, FLAG_PLACEHOLDER | FLAG_CABLE_X | FLAG_LEG_B);

    // Threshold 0 (talker acknowledgements) never holds a mark.
    PairEnd ack;
    applyReportStatus(ack, FLAG_MARK, FLAG_MARK, 100, 100, 0, false, false);
    QCOMPARE(ack.flagsA, FLAG_MARK);
    QCOMPARE(ack.flagsB, FLAG_MARK);

    // A held mark is a fault even on an otherwise good pair.
    PairEnd held = ownEndAt(3, X);
    applyReportStatus(held, FLAG_CABLE_X | FLAG_MARK, FLAG_CABLE_X | FLAG_LEG_B, 3, 0, 3, false,
                      false);
    QCOMPARE(verdictOf(held), VERDICT_FAULT);
}
