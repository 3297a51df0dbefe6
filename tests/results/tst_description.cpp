/*
 * Checks the worded description of a table cell, first on records built by hand and then through
 * the tooltip of the table model. A data row gives a position, two layout codes and a far end.
 * describePair takes them through mapping, comparison, verdict, cell text and settling, in that
 * order, because each step reads what the earlier ones left in the record. The cell text is
 * compared before the description, so a failure there points at the judging and not at the
 * wording. modelToolTips works on a filled store instead and changes what the model shows between
 * tooltip reads.
 */
#include "tst_results.h"

#include "pairdescription.h"

namespace {

// Extra leg bits a row adds to the far end before it is judged.
constexpr int MARK = FLAG_ACTIVE;

} // namespace

// Qt Test runs this first and then calls describePair once per row. Values must be streamed in
// column order and with the column types, because Qt Test asserts on a mismatch; a plain string
// literal is stored as a QString.
void TestResults::describePair_data()
{
    QTest::addColumn<int>("perspective");
    QTest::addColumn<int>("address");
    QTest::addColumn<int>("talkerCode");
    QTest::addColumn<int>("listenerCode");
    // The far end: pair, leg and cable of each leg ("" = nothing reached), extra bits.
    QTest::addColumn<int>("pairA");
    QTest::addColumn<QString>("legA");
    QTest::addColumn<QString>("cableA");
    QTest::addColumn<int>("extraA");
    QTest::addColumn<int>("pairB");
    QTest::addColumn<QString>("legB");
    QTest::addColumn<QString>("cableB");
    QTest::addColumn<int>("extraB");
    // Handed to settleRecord after the text is made. In listener and talker rows that expect an
    // age, false goes with the latest reports and true with an earlier run; the converse rows use
    // true and expect the projected wording.
    QTest::addColumn<bool>("settle");
    QTest::addColumn<QString>("text");    // the cell text, which the heading repeats
    QTest::addColumn<QString>("meaning"); // the second line
    QTest::addColumn<QString>("legLine"); // the line of leg A, or of leg B when it starts "Leg B"
    QTest::addColumn<QString>("age");

    const int L = PERSPECTIVE_LISTENER, T = PERSPECTIVE_TALKER, V = PERSPECTIVE_CONVERSE;
    const QString latest = QStringLiteral("From the latest reports.");
    const QString kept = QStringLiteral("Kept from an earlier run.");
    const QString projected = QStringLiteral("Projected from the listener results.");
    // A default QString equals an empty one, so none can stand for no leg, no cable, no leg lines
    // and no age alike.
    const QString X = QStringLiteral("X"), C = QStringLiteral("C"), A = QStringLiteral("A"),
                  B = QStringLiteral("B"), none;
    // The reference return type matters: newRow hands out a row that the test table owns, and the
    // values have to be streamed into that object.
    auto row = [](const char *name) -> QTestData & { return QTest::newRow(name); };

    row("good") << L << 16 << 0 << 0 << 16 << A << X << 0 << 16 << B << X << 0 << false << "16"
                << "Good: reaches talker pair 16."
                << "Leg A reaches talker pair 16, leg A." << latest;
    row("good, kept") << L << 16 << 0 << 0 << 16 << A << X << 0 << 16 << B << X << 0 << true << "16"
                      << "Good: reaches talker pair 16."
                      << "Leg B reaches talker pair 16, leg B." << kept;
    // An open leg brings no pair, leg or cable; FLAG_N from extraA is what turns it into the N of
    // the text.
    row("open leg") << L << 3 << 0 << 0 << 0 << none << none << FLAG_N << 3 << B << X << 0 << false
                    << "N/B3"
                    << "Fault: leg A open."
                    << "Leg A reaches nothing: open (N)." << latest;
    row("shorted leg") << L << 4 << 0 << 0 << 4 << A << X << 0 << 0 << none << none << FLAG_D
                       << true << "A4/D"
                       << "Fault: leg B shorted."
                       << "Leg B is shorted, or hears more than one talker leg (D)." << kept;
    row("reversed") << L << 5 << 0 << 0 << 5 << B << X << 0 << 5 << A << X << 0 << false << "B5/A5"
                    << "Fault: legs reversed."
                    << "Leg A reaches talker pair 5, leg B." << latest;
    row("wrong pair") << L << 7 << 0 << 0 << 9 << A << X << 0 << 9 << B << X << 0 << false
                      << "A9/B9"
                      << "Fault: wired to talker pair 9."
                      << "Leg A reaches talker pair 9, leg A." << latest;
    // Leg A is at home on pair 16, so the split is named after the other pair, 8. In the next row
    // leg B is at home on 12 and leg A gives the name, 11.
    row("split, leg B") << L << 16 << 0 << 0 << 16 << A << X << 0 << 8 << B << X << 0 << false
                        << "A16/B8"
                        << "Fault: split with pair 8."
                        << "Leg B reaches talker pair 8, leg B." << latest;
    row("split, leg A") << L << 12 << 0 << 0 << 11 << A << X << 0 << 12 << B << X << 0 << false
                        << "A11/B12"
                        << "Fault: split with pair 11."
                        << "Leg A reaches talker pair 11, leg A." << latest;
    row("two other pairs") << L << 16 << 0 << 0 << 7 << A << X << 0 << 9 << B << X << 0 << false
                           << "A7/B9"
                           << "Fault: legs reach talker pairs 7 and 9."
                           << "Leg B reaches talker pair 9, leg B." << latest;
    row("both legs on leg A") << L << 6 << 0 << 0 << 6 << A << X << 0 << 6 << A << X << 0 << false
                              << "A6/A6"
                              << "Fault: both legs reach leg A."
                              << "Leg B reaches talker pair 6, leg A." << latest;
    row("other cable") << L << 16 << 0 << 0 << 16 << A << C << 0 << 16 << B << C << 0 << false
                       << "CA16/CB16"
                       << "Fault: on the other cable (C)."
                       << "Leg A reaches talker pair 16, leg A, on the other cable (C)." << latest;
    // Faults are joined with leg A first. Leg B adds two of them, since both its pair (9 for 7)
    // and its leg (A for B) are wrong.
    row("one leg elsewhere, the other open")
        << L << 7 << 0 << 0 << 0 << none << none << FLAG_N << 9 << A << X << 0 << false << "N/A9"
        << "Fault: leg A open; leg B reaches talker pair 9; leg B reaches leg A."
        << "Leg B reaches talker pair 9, leg A." << latest;
    // Pair, leg and cable are right here. MARK alone makes it a fault and brings the long text
    // A16/B16 instead of 16.
    row("flickering leg") << L << 16 << 0 << 0 << 16 << A << X << MARK << 16 << B << X << 0 << false
                          << "A16/B16"
                          << "Fault: leg A flickers or carries a fault mark."
                          << "Leg A reaches talker pair 16, leg A. It flickers or carries a fault "
                             "mark (F)."
                          << latest;
    row("nothing reached") << L << 8 << 0 << 0 << 0 << none << none << FLAG_N << 0 << none << none
                           << FLAG_N << true << "N/N"
                           << "Nothing reached: both legs open."
                           << "Leg A reaches nothing: open (N)." << kept;
    // The placeholder flag on both legs keeps the matching pair 9 from being read as good, and the
    // description then has neither leg lines nor an age.
    row("no result yet") << L << 9 << 0 << 0 << 9 << A << X << FLAG_PLACEHOLDER << 9 << B << X
                         << FLAG_PLACEHOLDER << false << "9"
                         << "No result yet." << none << none;
    // 48/50 terminations: 49 and 50 of every 50 are pads.
    row("pad position") << L << 49 << 0 << 16 << 0 << none << none << FLAG_N << 0 << none << none
                        << FLAG_N << true << "PAD"
                        << "Pad position: nothing is expected here." << none << kept;
    row("signal on a pad") << L << 49 << 0 << 16 << 49 << A << X << 0 << 49 << B << X << 0 << false
                           << "A49/B49"
                           << "Fault: signal on a pad position."
                           << "Leg A reaches talker pair 49, leg A." << latest;
    // Under Loopback each leg belongs on the other cable.
    row("loopback good") << L << 3 << 6 << 0 << 3 << A << C << 0 << 3 << B << C << 0 << false << "3"
                         << "Good: reaches talker pair 3."
                         << "Leg A reaches talker pair 3, leg A, on the other cable (C)." << latest;
    row("loopback on its own cable")
        << L << 3 << 6 << 0 << 3 << A << X << 0 << 3 << B << X << 0 << false << "XA3/XB3"
        << "Fault: on the same cable (X)."
        << "Leg A reaches talker pair 3, leg A, on the same cable (X)." << latest;
    // NBN Row+Pair: fault texts name talker pairs by row and pair; raw talker pair 2
    // (row 1, pair 1) is the one listener pair 1 expects.
    row("row and pair") << L << 1 << 4 << 0 << 2 << A << X << 0 << 4 << B << X << 0 << false
                        << "A0102/B0104"
                        << "Fault: split with pair 0104."
                        << "Leg B reaches talker pair 0104, leg B." << latest;
    row("talker acknowledgement") << T << 5 << 0 << 0 << 5 << B << X << 0 << 5 << A << X << 0
                                  << false << "B5/A5"
                                  << "Fault: legs reversed."
                                  << "Leg A reaches pair 5, leg B." << latest;
    // The converse view: the listener legs that hear a talker pair.
    row("converse good") << V << 16 << 0 << 0 << 16 << A << X << 0 << 16 << B << X << 0 << true
                         << "16"
                         << "Good: heard at listener pair 16."
                         << "Leg A is heard at listener pair 16, leg A." << projected;
    // With FLAG_SHARED the pair field holds a count: the 2 on leg A means two listener legs and is
    // printed as #2. Leg B has no flags and no pair, which is printed as a question mark.
    row("converse shared, unheard")
        << V << 5 << 0 << 0 << 2 << A << X << FLAG_SHARED << 0 << none << none << 0 << true
        << "XA(#2)/?"
        << "Fault: leg A heard at 2 listener legs; leg B heard by no listener leg."
        << "Leg A is heard at 2 listener legs (#2)." << projected;
    row("converse unheard") << V << 6 << 0 << 0 << 0 << none << none << 0 << 0 << none << none << 0
                            << true << "?/?"
                            << "Fault: leg A heard by no listener leg; leg B heard by no listener "
                               "leg."
                            << "Leg B: no listener leg hears it (?)." << projected;
}

void TestResults::describePair()
{
    QFETCH(int, perspective);
    QFETCH(int, address);
    QFETCH(int, talkerCode);
    QFETCH(int, listenerCode);
    QFETCH(int, pairA);
    QFETCH(QString, legA);
    QFETCH(QString, cableA);
    QFETCH(int, extraA);
    QFETCH(int, pairB);
    QFETCH(QString, legB);
    QFETCH(QString, cableB);
    QFETCH(int, extraB);
    QFETCH(bool, settle);
    QFETCH(QString, text);
    QFETCH(QString, meaning);
    QFETCH(QString, legLine);
    QFETCH(QString, age);

    // Judged as the recorders and the projection judge: the own end on its side of the
    // cable, the far end on the other, both mapped by the layouts.
    const bool converse = perspective == PERSPECTIVE_CONVERSE;
    TestRecord r;
    r.ownEnd = ownEndAt(address, QStringLiteral("X"));
    // The listener side bit goes to the own end, except in the converse view, where the own
    // position is a talker pair and the far end is the listener. The last argument switches the
    // mapping on.
    applyLayout(r.ownEnd, talkerCode, listenerCode, converse ? 0 : LAYOUT_LISTENER_SIDE, 1);
    r.farEnd = PairEnd(pairA, legA, pairB, legB, cableA, cableB);
    // The extra bits are added to those already on the leg, and before applyLayout, because the
    // mapping itself treats placeholders differently from real results.
    r.farEnd.flagsA |= extraA;
    r.farEnd.flagsB |= extraB;
    applyLayout(r.farEnd, talkerCode, listenerCode, converse ? LAYOUT_LISTENER_SIDE : 0, 1);
    ::compareEnds(r.farEnd, r.ownEnd);
    // The verdict reads the marks that the comparison has just set on the far end, so it cannot be
    // taken earlier.
    r.status = statusForVerdict(verdictOf(r.farEnd));
    makeCellText(r);
    // Settling lowers a fresh status to its kept form, for example good from 7 to 6, while the
    // text made above stays.
    settleRecord(r, settle);
    QCOMPARE(r.text, text);

    // The leading colons pick the free function; inside this class the bare name means the test
    // slot.
    const PairDescription d = ::describePair(&r, perspective, address);
    // Indexed by perspective, so the order must follow the values talker 0, listener 1, converse
    // 2. A converse cell stands for a talker pair and shares that wording.
    static const char *const owns[] = {"Talker pair", "Listener pair", "Talker pair"};
    QCOMPARE(d.heading, QStringLiteral("%1 %2: %3").arg(owns[perspective]).arg(address).arg(text));
    QCOMPARE(d.meaning(), meaning);
    QCOMPARE(d.age, age);
    // An empty legLine demands that there are no leg lines at all. Otherwise value() gives an
    // empty string for a missing line, so a short list fails the comparison instead of stopping
    // the program.
    if (legLine.isEmpty())
        QVERIFY(d.legs.isEmpty());
    else
        QCOMPARE(d.legs.value(legLine.startsWith(QLatin1String("Leg B")) ? 1 : 0), legLine);
    // The tooltip holds every part, one line each.
    QStringList lines{d.heading, meaning};
    lines += d.legs;
    // An absent age must not leave an empty last line in the tooltip.
    if (!age.isEmpty())
        lines << age;
    QCOMPARE(d.toolTip(), lines.join(QLatin1Char('\n')));
}

// The table's tooltip: the description of the cell's record, in the words of the
// perspective the shown list belongs to.
void TestResults::modelToolTips()
{
    RecordStore store;
    const QString X = QStringLiteral("X");
    store.addBlocks(PERSPECTIVE_LISTENER, X, 1, {10}, FLAG_CABLE_X, FLAG_PLACEHOLDER | FLAG_CABLE_X,
                    1);
    store.addBlocks(PERSPECTIVE_TALKER, X, 1, {10}, FLAG_CABLE_X, FLAG_PLACEHOLDER | FLAG_CABLE_X,
                    0);
    store.rebuildAddressIndexes();
    // Block 0, position 2 is address 3, since the block starts at address 1.
    TestRecord &r = *store.tests[PERSPECTIVE_LISTENER][X][0][2];
    r.farEnd = PairEnd(3, QStringLiteral("B"), 3, QStringLiteral("A"), X, X);
    ::compareEnds(r.farEnd, r.ownEnd);
    r.status = statusForVerdict(verdictOf(r.farEnd));
    makeCellText(r);

    qTestTableModel model;
    model.setSource(store.tests[1][X], store.addressIndexes[1][X], 10);
    // This index is used again after the source has been switched and cleared; the last check
    // expects no value for it.
    const QModelIndex pair3 = model.index(0, 2);
    // Without the store the model does not know the perspective.
    QVERIFY(model.data(pair3, Qt::ToolTipRole)
                .toString()
                .startsWith(QStringLiteral("Pair 3: B3/A3\nFault: legs reversed.\n")));
    // The list was set before the store was watched, and the model must still find which
    // perspective it belongs to.
    model.watch(&store);
    QCOMPARE(model.shownPerspective(), int(PERSPECTIVE_LISTENER));
    QCOMPARE(model.data(pair3, Qt::ToolTipRole).toString(),
             QStringLiteral("Listener pair 3: B3/A3\nFault: legs reversed.\n"
                            "Leg A reaches talker pair 3, leg B.\n"
                            "Leg B reaches talker pair 3, leg A.\nFrom the latest reports."));
    // Records are held by pointer and a position may be empty. The tooltip must then take the pair
    // number from the address index, as there is no record to ask.
    store.tests[1][X][0][2].reset();
    QCOMPARE(model.data(pair3, Qt::ToolTipRole).toString(),
             QStringLiteral("Listener pair 3\nNo line card at this position."));

    model.setSource(store.tests[0][X], store.addressIndexes[0][X], 10);
    QCOMPARE(model.shownPerspective(), int(PERSPECTIVE_TALKER));
    QCOMPARE(model.data(model.index(0, 4), Qt::ToolTipRole).toString(),
             QStringLiteral("Talker pair 5: 5\nNo result yet."));
    model.clearSource();
    QCOMPARE(model.shownPerspective(), -1);
    QVERIFY(!model.data(pair3, Qt::ToolTipRole).isValid());
}
