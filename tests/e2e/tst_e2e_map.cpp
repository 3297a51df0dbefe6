// A whole cable mapped through the real window on two virtual controllers: talk on one
// end, listen on the other, and every cell of the talker's own table, of the listener
// table and of the converse view shows what the cable's wiring implies; and a cable
// changed under the running listener, step by step.

// The simulator's headers name a parameter "signals": they go before any QObject header.
#include "simdriver.h"
#include "windowsteps.h"

#include "cableoracle.h"
#include "controllerconversation.h"
#include "exportcsv.h"
#include "jobreport.h"
#include "jobresults.h"
#include "jobsession.h"
#include "modalanswerer.h"
#include "qtesttablemodel.h"
#include "recordstore.h"
#include "repairlist.h"
#include "repairpanel.h"
#include "resultscompare.h"
#include "teststatus.h"
#include "ui_teststatus.h"

#include <QComboBox>
#include <QDialog>
#include <QRegularExpression>
#include <QStatusBar>
#include <QTableView>
#include <QTemporaryDir>
#include <QToolTip>
#include <QtTest>

#include <set>

namespace {

using oracle::CableCase;
using oracle::Fault;

// Every fault kind the virtual cable knows, on a straight 40-pair cable.
CableCase everyFault(const QString &cable)
{
    CableCase c;
    c.talkerCards = {QStringLiteral("rm-vs-compact-20"), 20, false, 2};
    c.listenerCards = {QStringLiteral("quante-sid-c-20"), 20, false, 2};
    c.cablePairs = 40;
    c.cable = cable;
    c.faults = {{QStringLiteral("open"), 3, 0},      {QStringLiteral("reversed"), 5},
                {QStringLiteral("split"), 7, -1, 8}, {QStringLiteral("wrongPair"), 12, -1, 14},
                {QStringLiteral("otherCable"), 16},  {QStringLiteral("shorted"), 21, 1},
                {QStringLiteral("noisy"), 25, 0},    {QStringLiteral("marked"), 30, 1},
                {QStringLiteral("open"), 38}};
    return c;
}

// An NBN splitter at the talker end (every second talker position carries a pair) and a
// 48/50 termination frame at the listener end, whose positions 49 and 50 are pads.
CableCase splitterToTerminations(const QString &cable)
{
    CableCase c;
    c.talkerCards = {QStringLiteral("rm-vs-compact-16-splitter"), 16, true, 8};
    c.listenerCards = {QStringLiteral("rm-vs-compact-20"), 20, false, 3};
    c.cablePairs = 0;
    c.cable = cable;
    c.talkerLayout = 4;
    c.listenerLayout = 16;
    for (int p = 1; p <= 60; ++p) {
        if (p == 49 || p == 50)
            continue; // pads carry nothing
        const int shown = p < 49 ? p : p - 2;
        c.wiring[p] = {2 * shown, 2 * shown};
    }
    c.faults = {{QStringLiteral("open"), 2, 1},       {QStringLiteral("reversed"), 4},
                {QStringLiteral("split"), 9, -1, 10}, {QStringLiteral("wrongPair"), 20, -1, 44},
                {QStringLiteral("otherCable"), 23},   {QStringLiteral("shorted"), 30, 0},
                {QStringLiteral("noisy"), 33, 1},     {QStringLiteral("marked"), 52, 0},
                {QStringLiteral("open"), 60}};
    return c;
}

// A straight cable between two 20-pair cards a side, the sides placed from the same
// start pair, under a termination layout with l pads per group of 25 l: the cable
// crosses the pads at the end of a group. Of the pads, the first half carry nothing and
// the rest hear their talker pair (a pad on both ends). The pair whose shown number
// repeats the last pad's is wired to that talker pad: only the pads at the talker end
// make it a fault. One pair beyond the pads hears the last pair before them.
CableCase acrossPads(const QString &cable, int listenerLayout, int start)
{
    CableCase c = everyFault(cable);
    c.listenerLayout = listenerLayout;
    c.talkerStart = c.listenerStart = start;
    const int l = listenerLayout == 32 ? 4 : 16;
    const int firstPad = 24 * l + 1 - (start - 1) % (25 * l); // as a position
    c.faults.clear();
    for (int p = firstPad; p < firstPad + l / 2; ++p)
        c.faults.push_back({QStringLiteral("open"), p});
    c.faults.push_back({QStringLiteral("wrongPair"), firstPad + 2 * l - 1, -1, firstPad + l - 1});
    c.faults.push_back({QStringLiteral("wrongPair"), firstPad + l + 2, -1, firstPad - 1});
    c.faults.push_back({QStringLiteral("reversed"), firstPad + l + 5});
    c.faults.push_back({QStringLiteral("shorted"), 33}); // D on both legs
    c.faults.push_back({QStringLiteral("open"), 37, 1});
    return c;
}

// A loopback: every pair comes back on the other cable, but pair 6, which stays on
// its own cable, and pair 9, whose legs are reversed.
CableCase loopback(const QString &cable)
{
    CableCase c = everyFault(cable);
    c.talkerLayout = 6;
    c.faults.clear();
    for (int p = 1; p <= 40; ++p)
        if (p != 6)
            c.faults.push_back({QStringLiteral("otherCable"), p});
    c.faults.push_back({QStringLiteral("reversed"), 9});
    return c;
}

// A wiring (listener position -> its two legs' links) as the virtual world's cable
// between the cases' two controllers: what a cable changed under a run becomes.
vc620sim::Cable simCableOf(const std::map<int, std::array<oracle::Link, 2>> &wired)
{
    vc620sim::Cable cable;
    cable.talkerSerial = QStringLiteral("620201");
    cable.listenerSerial = QStringLiteral("620202");
    for (const auto &w : wired)
        for (size_t leg = 0; leg < 2; ++leg) {
            const oracle::Link &k = w.second[leg];
            vc620sim::LegLink &link = cable.wiring[w.first][leg];
            link.talkerPosition = k.position;
            link.talkerLeg = k.leg;
            link.otherCable = k.otherCable;
            link.fault = k.shorted  ? vc620sim::LegFault::Shorted
                         : k.open   ? vc620sim::LegFault::Open
                         : k.noisy  ? vc620sim::LegFault::Noisy
                         : k.marked ? vc620sim::LegFault::Marked
                                    : vc620sim::LegFault::None;
        }
    return cable;
}

// The wiring of a case, faults applied.
vc620sim::Cable simCable(const CableCase &c)
{
    return simCableOf(c.wired());
}

// A case's faults from "reversed 7;split 7 8;wrongPair 12 14;open 3 A;otherCable 16"
// and its wiring from "11:12/12 12:11/11" (listener position: talker positions of A/B).
CableCase repairCase(const QString &wiring, const QString &faults)
{
    CableCase c = everyFault(QStringLiteral("X"));
    c.faults.clear();
    for (const QString &f : faults.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        const QStringList w = f.split(QLatin1Char(' '));
        struct oracle::Fault fault
        {
            w[0], w.value(1).toInt()
        };
        if (w.value(2) == QLatin1String("A") || w.value(2) == QLatin1String("B"))
            fault.leg = w[2] == QLatin1String("B") ? 1 : 0;
        else if (w.size() > 2)
            fault.other = w[2].toInt();
        c.faults.push_back(fault);
    }
    for (const QString &token : wiring.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        const QStringList w = token.split(QRegularExpression(QStringLiteral("[:/]")));
        c.wiring[w[0].toInt()] = {w[1].toInt(), w[2].toInt()};
    }
    return c;
}

// The conductors re-terminated as the list says, at the listener's end (a listener
// position takes the link of the one moved onto it) or at the talker's (every
// listener leg reaching a moved talker leg reaches its new place).
std::map<int, std::array<oracle::Link, 2>> applyMoves(std::map<int, std::array<oracle::Link, 2>> w,
                                                      const QVector<RepairMove> &moves,
                                                      bool talkerEnd)
{
    const auto before = w;
    for (const RepairMove &m : moves) {
        const int from = m.leg == QLatin1Char('B') ? 1 : 0;
        const int to = m.toLeg == QLatin1Char('B') ? 1 : 0;
        if (!talkerEnd) {
            w[m.toPair][size_t(to)] = before.at(m.pair)[size_t(from)];
            continue;
        }
        for (const auto &p : before)
            for (size_t leg = 0; leg < 2; ++leg) {
                const oracle::Link &k = p.second[leg];
                if (!k.otherCable && k.position == m.pair && k.leg == from) {
                    w[p.first][leg].position = m.toPair;
                    w[p.first][leg].leg = to;
                }
            }
    }
    return w;
}

QStringList faultRows(const RepairList &list)
{
    QStringList rows;
    for (const RepairFaultItem &f : list.faults)
        rows << QStringLiteral("%1,%2,%3,%4")
                    .arg(f.cable, f.pairLabel, f.leg, repairFaultWord(f.fault));
    return rows;
}

} // namespace

class TstE2eMap : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { simtest::useSimulatorAsDriver(); }

    void wholeCableMapped_data()
    {
        QTest::addColumn<int>("which");
        QTest::addColumn<QString>("cable"); // the listener's
        QTest::addColumn<QString>("talkerCable");
        QTest::addColumn<int>("talkerStart");
        QTest::addColumn<int>("listenerStart");
        QTest::newRow("every fault, Normal layouts, cable X") << 0 << "X"
                                                              << "X" << 1 << 1;
        QTest::newRow("every fault, NBN Row+Pair to 48/50, cable C") << 1 << "C"
                                                                     << "C" << 1 << 1;
        // The demo's world is the first cable: a person trying the demo sees this map.
        QTest::newRow("the demo's world") << 2 << "X"
                                          << "X" << 1 << 1;
        QTest::newRow("loopback, cable X") << 3 << "X"
                                           << "X" << 1 << 1;
        QTest::newRow("loopback, cable C") << 3 << "C"
                                           << "C" << 1 << 1;
        // Every pair arrives 20 pairs off and from the other cable.
        QTest::newRow("every fault, talker X from 11, listener C from 31") << 0 << "C"
                                                                           << "X" << 11 << 31;
        QTest::newRow("every fault, NBN Decimal to Normal, cable X") << 4 << "X"
                                                                     << "X" << 1 << 1;
        // Placed from 81, the cards cross the pads 97..100; from 381, the pads 385..400.
        QTest::newRow("across the pads, 96/100, cable X") << 5 << "X"
                                                          << "X" << 81 << 81;
        QTest::newRow("across the pads, 384/400, cable C") << 6 << "C"
                                                           << "C" << 381 << 381;
    }

    void wholeCableMapped()
    {
        QFETCH(int, which);
        QFETCH(QString, cable);
        QFETCH(QString, talkerCable);
        QFETCH(int, talkerStart);
        QFETCH(int, listenerStart);
        CableCase c = which == 1 || which == 4 ? splitterToTerminations(cable)
                      : which == 3             ? loopback(cable)
                      : which == 5             ? acrossPads(cable, 32, listenerStart)
                      : which == 6             ? acrossPads(cable, 48, listenerStart)
                                               : everyFault(cable);
        if (which == 4) {
            c.talkerLayout = 2;
            c.listenerLayout = 0;
        }
        c.talkerCable = talkerCable;
        c.talkerStart = talkerStart;
        c.listenerStart = listenerStart;
        const oracle::Expectation expected = oracle::expect(c);
        QString error;
        if (which == 2)
            QVERIFY2(vc620sim::World::instance().loadScenarioFile(
                         QStringLiteral(VK620_SOURCE_DIR "/sim/scenarios/demo.json"), &error),
                     qPrintable(error));
        else
            QVERIFY2(vc620sim::World::instance().loadScenario(c.scenario(), &error),
                     qPrintable(error));

        TestStatus window;
        window.show();
        Ui::TestStatus *ui = window.form();
        ui->actionNew_Job->trigger();
        // Only the GPS box comes up, and the fix closes it.
        ModalAnswerer answerer([](QWidget *) {});
        ui->TalkerLayoutDropdown->setCurrentIndex(
            ui->TalkerLayoutDropdown->findData(c.talkerLayout));
        ui->ListenerLayoutDropdown->setCurrentIndex(
            ui->ListenerLayoutDropdown->findData(c.listenerLayout));
        QCOMPARE(window.currentTalkerLayout(), c.talkerLayout);
        QCOMPARE(window.currentListenerLayout(), c.listenerLayout);

        using windowsteps::Side;
        WINDOW_STEP(windowsteps::bringUp(
            window, Side::Talker,
            windowsteps::detectedText(Side::Talker, c.talkerCards.pairs * c.talkerCards.count,
                                      c.talkerCards.count),
            30000));
        WINDOW_STEP(
            windowsteps::startRun(window, Side::Talker, talkerCable, QString::number(talkerStart)));
        // The talker's own table: every pair its cards drive acknowledged, fresh.
        QVERIFY(talkerCable == QLatin1String("C") ? ui->TalkerCableCPerspective->isChecked()
                                                  : ui->TalkerCableXPerspective->isChecked());
        QStringList wrong;
        QTRY_VERIFY2_WITH_TIMEOUT(
            (wrong = mismatches(window, 0, talkerCable, expected.talker, true)).isEmpty(),
            qPrintable(wrong.join(QLatin1Char('\n'))), 10000);
        WINDOW_STEP(windowsteps::bringUp(
            window, Side::Listener,
            windowsteps::detectedText(Side::Listener, c.listenerPairs(), c.listenerCards.count),
            30000));
        WINDOW_STEP(
            windowsteps::startRun(window, Side::Listener, cable, QString::number(listenerStart)));
        const bool onC = cable == QLatin1String("C");
        QCOMPARE(window.currentTalkerLayout(), c.talkerLayout);

        // The listener table, live: once every pair has been heard long enough for the
        // marked and noisy legs to count, each cell shows what the wiring implies, in
        // the fresh colours while the listener runs.
        QVERIFY(onC ? ui->ListenerCableCPerspective->isChecked()
                    : ui->ListenerCableXPerspective->isChecked());
        QElapsedTimer heard;
        heard.start();
        QTRY_VERIFY2_WITH_TIMEOUT(
            (wrong = mismatches(window, 1, cable, expected.listener, true)).isEmpty(),
            qPrintable(wrong.join(QLatin1Char('\n'))), 20000);
        qDebug("every pair heard %lld ms after Start", heard.elapsed());
        int errors = 0;
        for (const auto &cell : expected.listener)
            errors +=
                cell.second.status == oracle::Fault || cell.second.status == oracle::NothingReached;
        QCOMPARE(window.results()->errorCount(), errors);
        QCOMPARE(ui->ErrorButton->text(), QStringLiteral("%1 Errors").arg(errors));

        // Pause settles every result: the same texts in the settled colours.
        ui->ListenerPauseButton->click();
        wrong = mismatches(window, 1, cable, expected.listener, false);
        QVERIFY2(wrong.isEmpty(), qPrintable(wrong.join(QLatin1Char('\n'))));
        QCOMPARE(window.results()->errorCount(), errors);
        // Each fault says what it is in the cell's tooltip, where the cable's plain
        // numbering lets the oracle name the pairs.
        if (which == 0 && talkerStart == listenerStart) {
            wrong = toolTipMismatches(window, c);
            QVERIFY2(wrong.isEmpty(), qPrintable(wrong.join(QLatin1Char('\n'))));
        }

        // The converse view of each talker cable, projected from those results.
        for (const QString &talkerCable : {QStringLiteral("X"), QStringLiteral("C")}) {
            QAbstractButton *button = talkerCable == QLatin1String("X")
                                          ? ui->ConverseCableXPerspective
                                          : ui->ConverseCableCPerspective;
            button->click();
            const auto converse = expected.converse.find(talkerCable);
            const std::map<int, oracle::Cell> none;
            wrong =
                mismatches(window, 2, talkerCable,
                           converse == expected.converse.end() ? none : converse->second, false);
            QVERIFY2(wrong.isEmpty(), qPrintable(wrong.join(QLatin1Char('\n'))));
            // Its "?" and "(#2)" say what they mean: this cable has both.
            if (which == 0 && talkerStart == listenerStart && talkerCable == QLatin1String("X")) {
                wrong = converseToolTipMismatches(ui->ResultsTable);
                QVERIFY2(wrong.isEmpty(), qPrintable(wrong.join(QLatin1Char('\n'))));
            }
        }
        // The splitter leaves every odd talker position empty: those columns are hidden.
        if (which == 1) {
            (onC ? ui->ConverseCableCPerspective : ui->ConverseCableXPerspective)->click();
            QCOMPARE(window.tableModel()->columnCount(QModelIndex()), 16);
            for (int column = 0; column < 16; ++column)
                QCOMPARE(ui->ResultsTable->isColumnHidden(column), column % 2 == 0);
        }
        QCOMPARE(answerer.titles.count(QStringLiteral("GPS")), answerer.count);
    }

    void repairsMendTheCable_data()
    {
        QTest::addColumn<QString>("wiring");
        QTest::addColumn<QString>("faults");
        QTest::addColumn<bool>("talkerEnd");
        QTest::addColumn<QStringList>("unmendable"); // cable,pair,leg,fault
        const bool L = false, T = true;
        const QStringList none;
        QTest::newRow("a good cable") << ""
                                      << "" << L << none;
        QTest::newRow("two pairs crossed") << "11:12/12 12:11/11"
                                           << "" << L << none;
        QTest::newRow("three-pair chain") << "1:2/2 2:3/3 3:1/1"
                                          << "" << L << none;
        QTest::newRow("legs reversed") << ""
                                       << "reversed 7" << L << none;
        QTest::newRow("split") << ""
                               << "split 7 8" << L << none;
        QTest::newRow("reversed and crossed") << "5:6/6 6:5/5"
                                              << "reversed 5;reversed 6" << L << none;
        QTest::newRow("other cable")
            << ""
            << "otherCable 16" << L << QStringList{"X,16,A,other-cable", "X,16,B,other-cable"};
        QTest::newRow("open leg") << ""
                                  << "open 3 A" << L << QStringList{"X,3,A,open"};
        QTest::newRow("short") << ""
                               << "shorted 21 B" << L << QStringList{"X,21,B,short"};
        QTest::newRow("a mix across two cards")
            << "19:22/22 22:19/19 31:32/32 32:33/33 33:31/31"
            << "reversed 5;split 27 28;open 3 A;shorted 38 B;otherCable 16" << L
            << QStringList{"X,3,A,open", "X,16,A,other-cable", "X,16,B,other-cable",
                           "X,38,B,short"};
        QTest::newRow("a mix, from the talker's end")
            << "19:22/22 22:19/19 31:32/32 32:33/33 33:31/31"
            << "reversed 5;split 27 28;open 3 A;shorted 38 B" << T
            << QStringList{"X,3,A,open", "X,38,B,short"};
        QTest::newRow("reversed and crossed, from the talker's end")
            << "5:6/6 6:5/5"
            << "reversed 5;reversed 6" << T << none;
    }

    // The repair list of a mapped cable, worked through on the cable itself: after
    // its moves every pair is good but for the faults no re-termination mends, which
    // are those the wiring has; and a comparison with the file saved before the work
    // lists every moved pair as mended.
    void repairsMendTheCable()
    {
        QFETCH(QString, wiring);
        QFETCH(QString, faults);
        QFETCH(bool, talkerEnd);
        QFETCH(QStringList, unmendable);
        const CableCase c = repairCase(wiring, faults);
        QString error;
        QVERIFY2(vc620sim::World::instance().loadScenario(c.scenario(), &error), qPrintable(error));
        QTemporaryDir dir;
        QVERIFY(dir.isValid());

        TestStatus window;
        window.show();
        Ui::TestStatus *ui = window.form();
        ui->actionNew_Job->trigger();
        ModalAnswerer answerer([](QWidget *) {});
        WINDOW_STEP(
            windowsteps::talkAndListen(window, QStringLiteral("X"), QStringLiteral("1"), 30000));
        const QString x = QStringLiteral("X");
        QStringList wrong;
        QTRY_VERIFY2_WITH_TIMEOUT(
            (wrong = mismatches(window, 1, x, oracle::expect(c).listener, true)).isEmpty(),
            qPrintable(wrong.join(QLatin1Char('\n'))), 20000);

        // The panel beside the map follows the results, at the end the view stands for.
        const auto showEnd = [&] {
            (talkerEnd ? ui->ConverseCableXPerspective : ui->ListenerCableXPerspective)->click();
        };
        showEnd();
        const RepairList list = window.repairList();
        QTRY_COMPARE_WITH_TIMEOUT(window.repairPanel()->list().lines(), list.lines(), 5000);
        QCOMPARE(window.repairPanel()->shownLines().mid(1), list.lines());
        QCOMPARE(window.repairPanel()->shownLines().first(),
                 talkerEnd ? QStringLiteral("Work at the talker's frame. View Listener X or C "
                                            "gives the listener's end.")
                           : QStringLiteral("Work at the listener's frame. View Listener "
                                            "Projection X or C gives the talker's end."));
        QCOMPARE(list.end, talkerEnd ? RepairEnd::Talker : RepairEnd::Listener);
        const JobReport report = window.jobReport();
        QCOMPARE(report.repairRows.size(), qMax(1, list.groups.size()) + !list.faults.isEmpty());
        QCOMPARE(report.repairRows.first().work,
                 list.groups.isEmpty() ? QStringLiteral("Nothing to re-terminate")
                                       : QStringLiteral("Cable X: ") + list.groups.first().title);
        QCOMPARE(list.lines().first() == QLatin1String("Nothing to re-terminate"),
                 list.groups.isEmpty());
        QCOMPARE(faultRows(list), unmendable);
        qDebug().noquote() << QTest::currentDataTag() << "\n"
                           << list.lines().join(QLatin1Char('\n'));

        // Saved before the work, as Save writes it.
        const QString beforePath = dir.filePath(QStringLiteral("before.csv"));
        {
            ExportCSV csv;
            QVERIFY(csv.writeResults(window.collectHeaderValues(),
                                     window.store()->settledCopy(PERSPECTIVE_LISTENER),
                                     beforePath));
        }
        std::set<int> moved;
        for (const RepairMove &m : list.allMoves())
            moved.insert(m.pair), moved.insert(m.toPair);

        // The work done on the cable; the running listener maps it again.
        vc620sim::World::instance().setCables(
            {simCableOf(applyMoves(c.wired(), list.allMoves(), talkerEnd))});
        ui->ListenerCableXPerspective->click();
        std::set<int> faulty;
        for (const QString &row : unmendable)
            faulty.insert(row.section(QLatin1Char(','), 1, 1).toInt());
        const auto mended = [&] {
            QStringList left;
            for (const Block &block : window.store()->tests[PERSPECTIVE_LISTENER][x])
                for (const auto &r : block) {
                    const bool good = r->status == 6 || r->status == 7;
                    if (good == bool(faulty.count(r->ownEnd.pairA)))
                        left << QStringLiteral("pair %1: %2").arg(r->ownEnd.pairA).arg(r->text);
                }
            return left;
        };
        QTRY_VERIFY2_WITH_TIMEOUT((wrong = mended()).isEmpty(),
                                  qPrintable(wrong.join(QLatin1Char('\n'))), 20000);
        // The panel follows the new results by itself.
        QTRY_COMPARE_WITH_TIMEOUT(window.repairPanel()->list().moveCount(), 0, 5000);
        QCOMPARE(window.repairPanel()->list().lines(), window.repairList().lines());
        showEnd();
        const RepairList after = window.repairList();
        QCOMPARE(after.moveCount(), 0);
        QCOMPARE(faultRows(after), unmendable);

        const ResultsComparison comparison = window.compareWith(beforePath);
        QVERIFY2(comparison.refusal.isEmpty(), qPrintable(comparison.refusal));
        std::set<int> mendedPairs, still;
        for (const PairChange &change : comparison.changes) {
            QVERIFY2(change.kind == PairChange::Kind::Mended ||
                         change.kind == PairChange::Kind::StillFaulty,
                     qPrintable(change.text()));
            (change.kind == PairChange::Kind::Mended ? mendedPairs : still).insert(change.pair);
        }
        QCOMPARE(mendedPairs, moved);
        QCOMPARE(still, faulty);
        QCOMPARE(comparison.clean(), unmendable.isEmpty());
        QTRY_VERIFY(window.findChild<QDialog *>(QStringLiteral("ComparisonDialog")));
        QCOMPARE(answerer.titles.count(QStringLiteral("GPS")), answerer.count);
    }

    // The cable changes under a running listener: faults appear and clear, pairs lose
    // their far end after a result. A report replaces a pair's result when it ranks
    // higher and otherwise keeps it on screen, settled: each step's cells follow from
    // the wiring of that step and what the steps before left.
    void resultsFollowTheCable()
    {
        CableCase c = everyFault(QStringLiteral("X"));
        const std::vector<decltype(c.faults)> steps = {
            // Wrong pairs, an open pair, D on both legs, one open leg.
            {{QStringLiteral("wrongPair"), 5, -1, 6},
             {QStringLiteral("open"), 7},
             {QStringLiteral("shorted"), 11},
             {QStringLiteral("open"), 15, 0},
             {QStringLiteral("wrongPair"), 17, -1, 18}},
            // Pairs 5, 7 and 15 mend (better results replace them); pair 9 turns wrong (a
            // fault replaces a good result), pair 17 wrong another way (a fault replaces
            // a fault); pairs 11 and 13 lose their far end (the fault and the good result
            // stay, settled).
            {{QStringLiteral("wrongPair"), 9, -1, 10},
             {QStringLiteral("open"), 11},
             {QStringLiteral("open"), 13},
             {QStringLiteral("wrongPair"), 17, -1, 19}},
            // Pair 9 loses its far end (its fault stays), pair 5 too (its good result
            // stays); pairs 11 and 13 come back good.
            {{QStringLiteral("open"), 5}, {QStringLiteral("open"), 9}},
            // All mended.
            {}};
        c.faults = steps[0];
        QString error;
        QVERIFY2(vc620sim::World::instance().loadScenario(c.scenario(), &error), qPrintable(error));

        TestStatus window;
        window.show();
        Ui::TestStatus *ui = window.form();
        ui->actionNew_Job->trigger();
        ModalAnswerer answerer([](QWidget *) {});
        WINDOW_STEP(
            windowsteps::talkAndListen(window, QStringLiteral("X"), QStringLiteral("1"), 30000));

        const QString x = QStringLiteral("X");
        std::map<int, oracle::Cell> shown; // as stored: fresh or settled
        for (size_t step = 0; step < steps.size(); ++step) {
            c.faults = steps[step];
            if (step > 0)
                vc620sim::World::instance().setCables({simCable(c)});
            for (const auto &heard : oracle::expect(c).listener)
                shown[heard.first] = oracle::afterReport(shown[heard.first], heard.second);
            QStringList wrong;
            QTRY_VERIFY2_WITH_TIMEOUT(
                (wrong = mismatches(window, 1, x, shown, false)).isEmpty(),
                qPrintable(QStringLiteral("step %1:\n").arg(step) + wrong.join(QLatin1Char('\n'))),
                20000);
            // And they hold: no further report of the same wiring changes a cell. The
            // deadline is only for a run that stopped reporting; under a loaded machine
            // four reports have taken nearly 6 s.
            QStringList moved;
            int reports = 0;
            const QMetaObject::Connection watch =
                connect(window.conversation(), &ControllerConversation::listenResult, &window, [&] {
                    ++reports;
                    if (moved.isEmpty())
                        moved = mismatches(window, 1, x, shown, false);
                });
            QTRY_VERIFY_WITH_TIMEOUT(reports >= 4, 30000);
            disconnect(watch);
            QVERIFY2(moved.isEmpty(), qPrintable(QStringLiteral("step %1, later:\n").arg(step) +
                                                 moved.join(QLatin1Char('\n'))));
            // The error count follows the cells, and the error filter shows the rows
            // holding one.
            std::set<int> errorRows;
            const qTestTableModel *model = window.tableModel();
            for (int row = 0; row < model->rowCount(QModelIndex()); ++row)
                for (int column = 0; column < model->columnCount(QModelIndex()); ++column) {
                    const int address =
                        model->headerData(row, Qt::Vertical, Qt::DisplayRole).toInt() + column;
                    const auto cell = shown.find(address);
                    const int status = cell == shown.end() ? 0 : cell->second.status;
                    if (status >= 2 && status <= 5)
                        errorRows.insert(row);
                }
            int errors = 0;
            for (const auto &cell : shown)
                errors += cell.second.status >= 2 && cell.second.status <= 5;
            QCOMPARE(ui->ErrorButton->text(), errors ? QStringLiteral("%1 Errors").arg(errors)
                                                     : QStringLiteral("No Errors"));
            ui->ErrorButton->click();
            for (int row = 0; row < model->rowCount(QModelIndex()); ++row)
                QVERIFY2(ui->ResultsTable->isRowHidden(row) == !errorRows.count(row),
                         qPrintable(QStringLiteral("step %1, row %2").arg(step).arg(row)));
            ui->ErrorButton->click();
        }

        // Pause settles every result as it stands.
        ui->ListenerPauseButton->click();
        for (auto &cell : shown)
            cell.second.status = oracle::settledForm(cell.second.status);
        const QStringList wrong = mismatches(window, 1, x, shown, false);
        QVERIFY2(wrong.isEmpty(), qPrintable(wrong.join(QLatin1Char('\n'))));
    }

private:
    // The tooltip a person hovering a cell of the results table sees.
    static QString toolTipOver(QTableView *view, const QModelIndex &index)
    {
        view->scrollTo(index);
        const QPoint at = view->visualRect(index).center();
        QHelpEvent help(QEvent::ToolTip, at, view->viewport()->mapToGlobal(at));
        QCoreApplication::sendEvent(view->viewport(), &help);
        return QToolTip::text();
    }

    // The tooltip of each fault's cell in the listener table after Pause: the cell's
    // whole text and the fault in the words the wiring implies.
    static QStringList toolTipMismatches(TestStatus &window, const CableCase &c)
    {
        QTableView *view = window.form()->ResultsTable;
        const QAbstractItemModel *model = view->model();
        auto cellOf = [&](int address) {
            for (int row = 0; row < model->rowCount(); ++row) {
                const int label = model->headerData(row, Qt::Vertical).toInt();
                if (address >= label && address - label < model->columnCount())
                    return model->index(row, address - label);
            }
            return QModelIndex();
        };
        QStringList wrong;
        for (const auto &f : c.faults) {
            const QString leg = f.leg == 1 ? QStringLiteral("B") : QStringLiteral("A");
            QString words;
            if (f.kind == QLatin1String("open"))
                words = f.leg < 0 ? QStringLiteral("Nothing reached: both legs open.")
                                  : QStringLiteral("Fault: leg %1 open.").arg(leg);
            else if (f.kind == QLatin1String("shorted"))
                words = QStringLiteral("Fault: leg %1 shorted.").arg(leg);
            else if (f.kind == QLatin1String("noisy") || f.kind == QLatin1String("marked"))
                words = QStringLiteral("Fault: leg %1 flickers or carries a fault mark.").arg(leg);
            else if (f.kind == QLatin1String("reversed"))
                words = QStringLiteral("Fault: legs reversed.");
            else if (f.kind == QLatin1String("split"))
                words = QStringLiteral("Fault: split with pair %1.").arg(f.other);
            else if (f.kind == QLatin1String("wrongPair"))
                words = QStringLiteral("Fault: wired to talker pair %1.").arg(f.other);
            else if (f.kind == QLatin1String("otherCable"))
                words = QStringLiteral("Fault: on the other cable (%1).")
                            .arg(c.cable == QLatin1String("X") ? "C" : "X");
            const QModelIndex cell = cellOf(f.pair);
            const QString tip = toolTipOver(view, cell);
            const QStringList lines = tip.split(QLatin1Char('\n'));
            const QString heading =
                QStringLiteral("Listener pair %1: %2").arg(f.pair).arg(cell.data().toString());
            if (lines.size() < 5 || lines[0] != heading || lines[1] != words ||
                lines.last() != QLatin1String("Kept from an earlier run."))
                wrong << QStringLiteral("%1 %2: tooltip \"%3\", expected \"%4\" and \"%5\"")
                             .arg(f.kind)
                             .arg(f.pair)
                             .arg(tip, heading, words);
        }
        return wrong;
    }

    // Every converse cell whose text has a leg shown as "?" (no listener leg hears it)
    // or "(#n)" (n listener legs hear it) explains that leg in its tooltip.
    static QStringList converseToolTipMismatches(QTableView *view)
    {
        const QAbstractItemModel *model = view->model();
        const QRegularExpression shared(QStringLiteral("\\(#(\\d+)\\)$"));
        QStringList wrong;
        int unheard = 0, heardTwice = 0;
        for (int row = 0; row < model->rowCount(); ++row)
            for (int column = 0; column < model->columnCount(); ++column) {
                const QModelIndex cell = model->index(row, column);
                const QStringList legs = cell.data().toString().split(QLatin1Char('/'));
                if (legs.size() != 2)
                    continue;
                QStringList want;
                for (int i = 0; i < 2; ++i) {
                    const QChar name = QLatin1Char(i ? 'B' : 'A');
                    const QRegularExpressionMatch m = shared.match(legs[i]);
                    if (legs[i] == QLatin1String("?")) {
                        want << QStringLiteral("Leg %1: no listener leg hears it (?).").arg(name);
                        ++unheard;
                    } else if (m.hasMatch()) {
                        want << QStringLiteral("Leg %1 is heard at %2 listener legs (#%2).")
                                    .arg(name)
                                    .arg(m.captured(1));
                        heardTwice += m.captured(1) == QLatin1String("2");
                    }
                }
                if (want.isEmpty())
                    continue;
                const QStringList lines = toolTipOver(view, cell).split(QLatin1Char('\n'));
                for (const QString &line : want)
                    if (!lines.contains(line))
                        wrong << QStringLiteral("\"%1\": no line \"%2\" in \"%3\"")
                                     .arg(cell.data().toString(), line,
                                          lines.join(QLatin1String(" | ")));
            }
        if (!unheard || !heardTwice)
            wrong << QStringLiteral("%1 legs shown as ?, %2 as (#2): expected some of each")
                         .arg(unheard)
                         .arg(heardTwice);
        return wrong;
    }

    // Every cell of the table on show against the expected cells of that perspective
    // and cable: text and colour in the view, status in the record.
    static QStringList mismatches(TestStatus &window, int perspective, const QString &cable,
                                  const std::map<int, oracle::Cell> &expected, bool fresh)
    {
        QStringList wrong;
        std::map<int, const TestRecord *> records;
        RecordStore *store = window.store();
        const TestsList *list = store->testsFor(perspective, cable);
        const AddressIndex *index = store->indexFor(perspective, cable);
        if (list && index)
            for (const auto &entry : *index)
                if (entry.first >= 0 && entry.first < int(list->size()))
                    for (size_t j = 0; j < (*list)[size_t(entry.first)].size(); ++j)
                        records[entry.second + int(j)] = (*list)[size_t(entry.first)][j].get();
        if (records.size() != expected.size())
            wrong << QStringLiteral("%1 records, %2 expected")
                         .arg(records.size())
                         .arg(expected.size());

        const qTestTableModel *model = window.tableModel();
        int cells = 0;
        for (int row = 0; row < model->rowCount(QModelIndex()); ++row) {
            const int rowLabel = model->headerData(row, Qt::Vertical, Qt::DisplayRole).toInt();
            for (int column = 0; column < model->columnCount(QModelIndex()); ++column) {
                const int address = rowLabel + column;
                const QModelIndex cell = model->index(row, column);
                const QString text = cell.data(Qt::DisplayRole).toString();
                const QString colour = cell.data(Qt::BackgroundRole).value<QBrush>().color().name();
                const auto want = expected.find(address);
                if (want == expected.end()) {
                    // Past the last block of a row: no record, no background.
                    if (!text.isEmpty() || cell.data(Qt::BackgroundRole).isValid())
                        wrong << QStringLiteral("%1: \"%2\" %3, expected an empty cell")
                                     .arg(address)
                                     .arg(text, colour);
                    continue;
                }
                ++cells;
                const auto record = records.find(address);
                const int status =
                    record == records.end() || !record->second ? -1 : int(record->second->status);
                const int wantStatus = want->second.status + (fresh && want->second.status > 1);
                const QString wantColour = oracle::colourOf(wantStatus);
                if (text != want->second.text || colour != wantColour || status != wantStatus)
                    wrong << QStringLiteral("%1: \"%2\" %3 status %4, expected \"%5\" %6 status %7")
                                 .arg(address)
                                 .arg(text, colour)
                                 .arg(status)
                                 .arg(want->second.text, wantColour)
                                 .arg(wantStatus);
            }
        }
        if (cells != int(expected.size()))
            wrong << QStringLiteral("%1 cells shown, %2 expected").arg(cells).arg(expected.size());
        return wrong;
    }
};

QTEST_MAIN(TstE2eMap)
#include "tst_e2e_map.moc"
