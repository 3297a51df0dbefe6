/*
 * Turns listener test results into repair instructions for one end of the cables: which conductors
 * to lift and land elsewhere, and which faults moving cannot mend. A builder derives the converse
 * projection in a temporary store, indexes both views by address and walks the records of the
 * chosen end leg by leg. A leg can give a move, faults, both or nothing. The moves of a cable are
 * then sorted into swaps, chains and ordered paths, and the result can be written out as text
 * lines or CSV. Two functions at the end turn shown layout positions back into raw addresses.
 */
#include "repairlist.h"

#include "pairevaluation.h"
#include "pairlayout.h"
#include "recordstore.h"

#include <QCoreApplication>

#include <algorithm>
#include <climits>
#include <set>

namespace {

// One fixed translation context serves the free functions, the builder and the result types alike.
QString trRepairs(const char *text)
{
    return QCoreApplication::translate("RepairList", text);
}

// A conductor position: pair address and leg (0 A, 1 B).
using Spot = std::pair<int, int>;
using RecordIndex = std::map<QString, std::map<int, const TestRecord *>>;

QChar legChar(int leg)
{
    return leg ? QLatin1Char('B') : QLatin1Char('A');
}

// How many pad positions follow each run of pairs, a run being 24 times as long: 2 after 48, 4
// after 96, 16 after 384. Zero means the layout has no pads to step over.
int padCount(int listenerCode)
{
    switch (listenerCode & 0x70) {
    case LISTENER_LAYOUT_48_50:
        return 2;
    case LISTENER_LAYOUT_96_100:
        return 4;
    case LISTENER_LAYOUT_384_400:
        return 16;
    default:
        return 0;
    }
}

// Either bit on a listener leg is enough to report it as flickering.
constexpr int markFlags = FLAG_MARK_HELD | FLAG_ACTIVE;

// A range test, so it relies on the statuses between these two being numbered in one run.
bool judgedFault(const TestRecord &r)
{
    return r.status >= STATUS_NOTHING_SETTLED && r.status <= STATUS_FAULT;
}

// Cables in the order the map's buttons give them: X, then C.
QStringList cablesOf(const std::map<QString, TestsList> &tests)
{
    QStringList cables;
    // A cable under another name is passed over, so its own legs are not walked for moves or
    // faults.
    for (const char *c : {"X", "C"})
        if (tests.count(QLatin1String(c)))
            cables << QLatin1String(c);
    return cables;
}

// The index points into the given map, which must stay alive and unchanged while the index is
// used. When two records have the same address, the later one replaces the earlier.
RecordIndex indexByAddress(const std::map<QString, TestsList> &tests)
{
    RecordIndex index;
    for (const auto &entry : tests)
        for (const Block &block : entry.second)
            for (const auto &r : block)
                if (r)
                    index[entry.first][r->ownEnd.pairA] = r.get();
    return index;
}

// Null covers an unknown cable as well as an unknown address, so callers can pass the 0 that the
// address functions return for no position.
const TestRecord *recordAt(const RecordIndex &index, const QString &cable, int address)
{
    const auto c = index.find(cable);
    if (c == index.end())
        return nullptr;
    const auto r = c->second.find(address);
    return r == c->second.end() ? nullptr : r->second;
}

// Every move and fault of one end, before grouping.
struct Findings
{
    std::map<QString, std::map<Spot, Spot>> moves; // cable -> from -> to
    QVector<RepairFaultItem> faults;
};

class Builder
{
public:
    Builder(const std::map<QString, TestsList> &listener, int talkerCode, int listenerCode,
            RepairEnd end)
        : m_listener(listener), m_talkerCode(talkerCode), m_listenerCode(listenerCode), m_end(end)
    {
        // The converse projection the map shows, made from a copy so that the caller's
        // results stay as they are.
        RecordStore store;
        for (const auto &entry : listener) {
            TestsList &copy = store.tests[PERSPECTIVE_LISTENER][entry.first];
            for (const Block &block : entry.second) {
                Block b;
                for (const auto &r : block)
                    b.push_back(r ? std::make_unique<TestRecord>(*r) : nullptr);
                // Blocks own their records through unique pointers, so the finished block is moved
                // in rather than copied.
                copy.push_back(std::move(b));
            }
        }
        store.rebuildConverse(talkerCode, listenerCode);
        // Takes the projection out before the temporary store goes away. The converse index is
        // built after this, from the member that lives as long as the builder.
        m_converse.swap(store.tests[PERSPECTIVE_CONVERSE]);
        m_listenerIndex = indexByAddress(m_listener);
        m_converseIndex = indexByAddress(m_converse);
    }

    RepairList build()
    {
        // The walk fills m_found; the rest of the method only groups and sorts what was found.
        if (m_end == RepairEnd::Listener)
            fromListener();
        else
            fromTalker();
        RepairList list;
        list.end = m_end;
        QStringList cables = cablesOf(m_end == RepairEnd::Listener ? m_listener : m_converse);
        // The subscript gives an empty map for a cable without moves, for which group() adds
        // nothing.
        for (const QString &cable : cables)
            group(cable, m_found.moves[cable], list.groups);
        list.faults = m_found.faults;
        // Cable X comes first, then pair, leg and the order of the fault values. Pairs are
        // compared as numbers and not by label, so 9 comes before 10.
        std::stable_sort(list.faults.begin(), list.faults.end(),
                         [](const RepairFaultItem &a, const RepairFaultItem &b) {
                             const bool ax = a.cable == QLatin1String("X");
                             const bool bx = b.cable == QLatin1String("X");
                             if (ax != bx)
                                 return ax;
                             if (a.pair != b.pair)
                                 return a.pair < b.pair;
                             if (a.leg != b.leg)
                                 return a.leg < b.leg;
                             return int(a.fault) < int(b.fault);
                         });
        return list;
    }

private:
    // A pair at this end as the map labels it.
    QString ownLabel(int address) const
    {
        // Only the talker's end may use row and pair labels; the listener's end shows the plain
        // address.
        return m_end == RepairEnd::Talker ? talkerLabel(address) : QString::number(address);
    }
    QString talkerLabel(int raw) const
    {
        if ((m_talkerCode & 0x0E) == TALKER_LAYOUT_NBN_ROW_PAIR)
            return rowPairLabel(raw);
        return QString::number(raw);
    }

    void fault(const QString &cable, int address, int leg, RepairFault kind, const QString &detail)
    {
        // The raw address is stored for sorting and the label for display, as the two can differ
        // under a row and pair layout.
        RepairFaultItem item;
        item.cable = cable;
        item.pair = address;
        item.leg = legChar(leg);
        item.pairLabel = ownLabel(address);
        item.fault = kind;
        item.detail = detail;
        m_found.faults << item;
    }

    void fromListener()
    {
        for (const QString &cable : cablesOf(m_listener)) {
            for (const Block &block : m_listener.at(cable)) {
                for (const auto &r : block) {
                    if (!r || !judgedFault(*r))
                        continue;
                    for (int leg = 0; leg < 2; ++leg)
                        listenerLeg(cable, *r, leg);
                }
            }
        }
    }

    // The tests run in a fixed order and the first that applies ends the leg. Flicker is the
    // exception: it adds its fault and goes on, so one leg can be listed as flickering and also
    // get a move.
    void listenerLeg(const QString &cable, const TestRecord &r, int leg)
    {
        const PairEnd &far = r.farEnd;
        const int f = leg ? far.flagsB : far.flagsA;
        const int raw = leg ? far.pairB : far.pairA;
        const int shown = leg ? far.shownPairB : far.shownPairA;
        const int address = r.ownEnd.pairA;
        if (f & (FLAG_PLACEHOLDER | FLAG_VOID))
            return;
        if (f & FLAG_D) {
            fault(cable, address, leg, RepairFault::Short,
                  trRepairs("shorted, or hears more than one talker leg (D); look for conductors "
                            "touching each other or the screen"));
            return;
        }
        if (f & FLAG_N) {
            // A pad position that reaches nothing is as it should be and gives no fault.
            if (!(f & FLAG_PAD))
                fault(cable, address, leg, RepairFault::Open,
                      trRepairs("reaches nothing (N); look for a broken conductor or a missing "
                                "termination at either end"));
            return;
        }
        if (!legReached(f))
            return;
        const QString farCable = legCableText(f);
        const QString heard = trRepairs("reaches talker pair %1 leg %2 of cable %3")
                                  .arg(talkerLabel(raw), legSideText(f), farCable);
        if (f & markFlags)
            fault(cable, address, leg, RepairFault::Flicker,
                  trRepairs("%1 and flickers (F); look for a loose termination or a damaged "
                            "conductor")
                      .arg(heard));
        if (f & FLAG_PAD) {
            fault(cable, address, leg, RepairFault::Pad,
                  trRepairs("%1 on a pad position; look for a conductor landed where the frame "
                            "leaves a pad")
                      .arg(heard));
            return;
        }
        // Must come before the moves: two legs hearing the same talker leg would both be sent to
        // one position, and the grouping below expects one conductor for each destination.
        if (sharedTalkerLeg(farCable, raw, (f & FLAG_LEG_B) ? 1 : 0)) {
            fault(cable, address, leg, RepairFault::Shared,
                  trRepairs("%1, which other listener legs reach too; look for a short between "
                            "conductors")
                      .arg(heard));
            return;
        }
        // Moves are kept per cable and carry no second cable name, so a conductor of the other
        // cable can only be reported as a fault.
        if (f & FLAG_S) {
            fault(cable, address, leg, RepairFault::OtherCable,
                  trRepairs("%1; a conductor of the other cable is landed here: trace it")
                      .arg(heard));
            return;
        }
        // With neither flag set the conductor needs no move, though a flicker fault may already
        // have been added.
        if (!(f & (FLAG_P | FLAG_V)))
            return;
        // The shown position of the talker pair tells where at this end the conductor belongs.
        // With 2 pads after every 48 pairs, hearing shown pair 49 sends it to address 51.
        const int to = listenerAddressForShown(shown, m_listenerCode);
        if (to <= 0) {
            fault(cable, address, leg, RepairFault::Pad,
                  trRepairs("%1, a position the talker's layout leaves out; look for a conductor "
                            "landed on a spare position")
                      .arg(heard));
            return;
        }
        // Both positions are at the listener's end: pair 5 leg A hearing shown pair 7 leg B,
        // without pads in between, gives {5, 0} -> {7, 1}.
        m_found.moves[cable][{address, leg}] = {to, (f & FLAG_LEG_B) ? 1 : 0};
    }

    // Whether more than one listener leg reaches a talker leg, as the converse
    // projection counts them.
    bool sharedTalkerLeg(const QString &talkerCable, int raw, int leg) const
    {
        // The converse records are numbered by raw talker address, so the raw pair is looked up
        // and not the shown one. Without a record the leg counts as not shared.
        const TestRecord *c = recordAt(m_converseIndex, talkerCable, raw);
        if (!c)
            return false;
        return ((leg ? c->farEnd.flagsB : c->farEnd.flagsA) & FLAG_SHARED) != 0;
    }

    void fromTalker()
    {
        for (const QString &cable : cablesOf(m_converse)) {
            for (const Block &block : m_converse.at(cable)) {
                for (const auto &r : block) {
                    // Good pairs too: the flicker marks are the listener leg's.
                    if (!r || r->status < STATUS_NOTHING_SETTLED || r->status > STATUS_GOOD)
                        continue;
                    for (int leg = 0; leg < 2; ++leg)
                        talkerLeg(cable, *r, leg);
                }
            }
        }
    }

    // Mirrors listenerLeg() from the other side: the own end is a talker position and the far end
    // is the listener leg that hears it.
    void talkerLeg(const QString &cable, const TestRecord &r, int leg)
    {
        const PairEnd &far = r.farEnd;
        const int f = leg ? far.flagsB : far.flagsA;
        const int raw = leg ? far.pairB : far.pairA;
        const int shown = leg ? far.shownPairB : far.shownPairA;
        const int address = r.ownEnd.pairA;
        if ((f & (FLAG_VOID | FLAG_PAD)) && !legReached(f))
            return; // a pad or a position without a pair: nothing is expected
        // Has to come before any use of raw as an address, because for a shared leg that field
        // holds the number of listener legs.
        if (f & FLAG_SHARED) {
            fault(cable, address, leg, RepairFault::Shared,
                  trRepairs("heard at %1 listener legs (#%1); look for a short between conductors")
                      .arg(raw));
            return;
        }
        if (!legReached(f)) {
            // Heard nowhere: the listener leg that should hear it tells open from short.
            const int ownShown = leg ? r.ownEnd.shownPairB : r.ownEnd.shownPairA;
            const TestRecord *l =
                recordAt(m_listenerIndex, cable, listenerAddressForShown(ownShown, m_listenerCode));
            if (!l || l->status < STATUS_NOTHING_SETTLED || l->status > STATUS_GOOD)
                return; // not tested at the listener's end: nothing to say
            // The same leg letter is read at both ends, since this is where the conductor would
            // arrive if it were landed correctly.
            const int lf = leg ? l->farEnd.flagsB : l->farEnd.flagsA;
            if (lf & FLAG_D)
                fault(cable, address, leg, RepairFault::Short,
                      trRepairs("heard at no listener leg, and the listener's leg is shorted (D); "
                                "look for conductors touching each other or the screen"));
            else
                fault(
                    cable, address, leg, RepairFault::Open,
                    trRepairs("heard at no listener leg; look for a broken conductor or a missing "
                              "termination at either end"));
            return;
        }
        const QString farCable = legCableText(f);
        const QString heard = trRepairs("is heard at listener pair %1 leg %2 of cable %3")
                                  .arg(raw)
                                  .arg(legSideText(f), farCable);
        // The listener leg that hears it carries the flicker marks.
        if (const TestRecord *l = recordAt(m_listenerIndex, farCable, raw)) {
            // The leg is chosen by where the conductor arrives, not by the talker leg: talker leg
            // A heard at a listener's leg B takes its marks from leg B.
            const int lf = (f & FLAG_LEG_B) ? l->farEnd.flagsB : l->farEnd.flagsA;
            if (lf & markFlags)
                fault(cable, address, leg, RepairFault::Flicker,
                      trRepairs("%1 and flickers (F); look for a loose termination or a damaged "
                                "conductor")
                          .arg(heard));
        }
        if (f & FLAG_PAD) {
            fault(
                cable, address, leg, RepairFault::Pad,
                trRepairs("%1, a pad position; look for a conductor landed where the frame leaves "
                          "a pad")
                    .arg(heard));
            return;
        }
        if (f & FLAG_S) {
            fault(cable, address, leg, RepairFault::OtherCable,
                  trRepairs("%1; it runs to the other cable: trace it").arg(heard));
            return;
        }
        if (!(f & (FLAG_P | FLAG_V)))
            return;
        const int to = talkerAddressForShown(shown, m_talkerCode, m_listenerCode);
        // A position without a talker address leaves nowhere to send the conductor, so no move is
        // made.
        if (to <= 0)
            return;
        m_found.moves[cable][{address, leg}] = {to, (f & FLAG_LEG_B) ? 1 : 0};
    }

    RepairMove move(const QString &cable, const Spot &from, const Spot &to) const
    {
        RepairMove m;
        m.cable = cable;
        m.pair = from.first;
        m.leg = legChar(from.second);
        m.toPair = to.first;
        m.toLeg = legChar(to.second);
        // Both labels are those of this end, as a move lifts and lands at the same end.
        m.pairLabel = ownLabel(from.first);
        m.toPairLabel = ownLabel(to.first);
        return m;
    }

    // Moves of a cycle or path v0 -> v1 -> ... in the order to do them: each lands on
    // a position already freed, so the last listed is the first lifted (a cycle's
    // first conductor is held aside meanwhile).
    void addInOrder(RepairGroup &g, const QString &cable, const QVector<Spot> &nodes,
                    const std::map<Spot, Spot> &moves) const
    {
        // For 1 -> 2 -> 3 the nodes are 1 and 2, and the output is 2 -> 3 and then 1 -> 2, so
        // position 2 is free by the time conductor 1 lands there.
        for (int i = nodes.size() - 1; i >= 0; --i) {
            const auto it = moves.find(nodes[i]);
            if (it != moves.end())
                g.moves << move(cable, it->first, it->second);
        }
    }

    void group(const QString &cable, const std::map<Spot, Spot> &moves,
               QVector<RepairGroup> &groups) const
    {
        // Shared by the steps below, which run from the most specific pattern to the most general.
        // A move used by one step is marked here and so is skipped by the later ones.
        std::set<Spot> done;
        // Pair-wise destinations: both legs to one pair, straight or with legs swapped.
        std::map<int, int> straight, swapped;
        for (const auto &m : moves) {
            if (m.first.second != 0)
                continue;
            // Starting from leg A sees each pair once. A pair counts as moving whole only when leg
            // B also moves and goes to the same pair.
            const int p = m.first.first;
            const auto b = moves.find({p, 1});
            if (b == moves.end() || b->second.first != m.second.first)
                continue;
            // Pair 5 going to pair 7 is straight when A lands on A and B on B, and swapped when A
            // lands on B and B on A.
            if (m.second.second == 0 && b->second.second == 1)
                straight[p] = m.second.first;
            else if (m.second.second == 1 && b->second.second == 0)
                swapped[p] = m.second.first;
        }
        const auto label = [&](int p) { return ownLabel(p); };
        const auto take = [&](RepairGroup &g, const QVector<int> &pairs) {
            QVector<Spot> a, b;
            for (int p : pairs) {
                a << Spot{p, 0};
                b << Spot{p, 1};
            }
            // Both legs of a pair together, in the cycle's order.
            for (int i = pairs.size() - 1; i >= 0; --i)
                for (const Spot &s : {a[i], b[i]}) {
                    // The lookup cannot fail: pairs reach this point only from straight or
                    // swapped, which require a move for both legs.
                    g.moves << move(cable, s, moves.at(s));
                    done.insert(s);
                }
        };
        QVector<RepairGroup> found;
        for (const auto &m : moves) {
            const int p = m.first.first;
            if (done.count(m.first) || m.first.second != 0)
                continue;
            RepairGroup g;
            g.cable = cable;
            if (swapped.count(p) && swapped[p] == p) {
                g.kind = RepairGroup::Kind::LegsReversed;
                g.title = trRepairs("Pair %1: swap legs A and B").arg(label(p));
                take(g, {p});
            } else if (swapped.count(p) && swapped.count(swapped[p]) && swapped[swapped[p]] == p) {
                // Two pairs that point at each other, both with legs reversed, as in 5 -> 7 and 7
                // -> 5.
                const int q = swapped[p];
                g.kind = RepairGroup::Kind::CrossedReversed;
                g.title = trRepairs("Swap pairs %1 and %2, legs A and B reversed")
                              .arg(label(p), label(q));
                take(g, {p, q});
            } else if (straight.count(p)) {
                QVector<int> cycle{p};
                int q = straight[p];
                // Follows whole-pair moves until they return to p or leave the straight ones. The
                // size limit ends a walk that falls into a loop without p: with 1 -> 2, 2 -> 3 and
                // 3 -> 2, a start at 1 would never come back to 1.
                while (q != p && straight.count(q) && cycle.size() <= int(straight.size())) {
                    cycle << q;
                    q = straight[q];
                }
                // An open path or a foreign loop is no cycle through p; its legs stay unmarked and
                // are picked up by the general step further down.
                if (q != p)
                    continue;
                QStringList names;
                for (int c : cycle)
                    names << label(c);
                if (cycle.size() == 2) {
                    g.kind = RepairGroup::Kind::PairsCrossed;
                    g.title = trRepairs("Swap pairs %1 and %2").arg(names[0], names[1]);
                } else {
                    g.kind = RepairGroup::Kind::Chain;
                    g.title = trRepairs("Chain of pairs %1: lift pair %2 first and land it last")
                                  .arg(names.join(QStringLiteral(" -> ")) + QStringLiteral(" -> ") +
                                           names[0],
                                       names[0]);
                }
                // For 1 -> 2 -> 3 -> 1 this lists 3 -> 1, 2 -> 3 and last 1 -> 2, which fits the
                // title: pair 1 is lifted first and landed last.
                take(g, cycle);
            } else {
                continue;
            }
            found << g;
        }
        // A split: one leg of two pairs swapped, the other legs staying.
        for (const auto &m : moves) {
            const Spot s = m.first, t = m.second;
            // Looking only from the lower pair finds each swap once, and the legs must be the same
            // letter on both sides.
            if (done.count(s) || s.first >= t.first || s.second != t.second)
                continue;
            const auto back = moves.find(t);
            if (back == moves.end() || back->second != s)
                continue;
            const int other = 1 - s.second;
            // If either pair's other leg has to move too, this is not a plain split and its moves
            // are left for the general step.
            if (moves.count({s.first, other}) || moves.count({t.first, other}))
                continue;
            RepairGroup g;
            g.cable = cable;
            g.kind = RepairGroup::Kind::Split;
            g.title = trRepairs("Pairs %1 and %2 split: swap leg %3 of %1 with leg %3 of %2")
                          .arg(label(s.first), label(t.first))
                          .arg(legChar(s.second));
            g.moves << move(cable, s, t) << move(cable, t, s);
            done.insert(s);
            done.insert(t);
            found << g;
        }
        // What is left: paths first from their open start, then the cycles.
        std::set<Spot> targets;
        // A position that is not in this set receives no conductor, so a path can only begin
        // there.
        for (const auto &m : moves)
            targets.insert(m.second);
        const auto follow = [&](Spot start) {
            QVector<Spot> nodes;
            Spot at = start;
            // Marks each node as it goes, so a walk round a cycle stops when it gets back to its
            // start.
            while (moves.count(at) && !done.count(at)) {
                nodes << at;
                done.insert(at);
                at = moves.at(at);
            }
            return nodes;
        };
        // The first pass leaves out positions that are also destinations. For 5 -> 2 -> 9 on one
        // leg, pair 2 comes up first in the map but is skipped, and the walk from 5 then takes
        // both moves as one group. What the second pass finds has no open start.
        for (int pass = 0; pass < 2; ++pass) {
            for (const auto &m : moves) {
                if (done.count(m.first) || (pass == 0 && targets.count(m.first)))
                    continue;
                const QVector<Spot> nodes = follow(m.first);
                RepairGroup g;
                g.cable = cable;
                g.kind = RepairGroup::Kind::Moves;
                // A single move has no round to describe, so it gets the plain title in either
                // pass.
                if (pass == 0 || nodes.size() < 2)
                    g.title = trRepairs("Move in this order");
                else
                    g.title = trRepairs("Move round: lift pair %1 leg %2 first and land it last")
                                  .arg(label(nodes[0].first))
                                  .arg(legChar(nodes[0].second));
                addInOrder(g, cable, nodes, moves);
                found << g;
            }
        }
        // Orders the groups by their lowest pair; the sort is stable, so ties keep the order in
        // which the steps found them. Each cable is sorted before it is appended, which keeps the
        // cables apart.
        std::stable_sort(found.begin(), found.end(),
                         [](const RepairGroup &a, const RepairGroup &b) {
                             const auto first = [](const RepairGroup &g) {
                                 int m = INT_MAX;
                                 for (const RepairMove &mv : g.moves)
                                     m = qMin(m, mv.pair);
                                 return m;
                             };
                             return first(a) < first(b);
                         });
        groups += found;
    }

    // A reference and not a copy: the caller's results must outlive the builder, and
    // m_listenerIndex points into them.
    const std::map<QString, TestsList> &m_listener;
    std::map<QString, TestsList> m_converse;
    RecordIndex m_listenerIndex;
    RecordIndex m_converseIndex;
    int m_talkerCode;
    int m_listenerCode;
    RepairEnd m_end;
    Findings m_found;
};

} // namespace

QString repairFaultWord(RepairFault fault)
{
    // These words are not translated, so the fault column of the CSV is the same in every
    // language.
    switch (fault) {
    case RepairFault::Open:
        return QStringLiteral("open");
    case RepairFault::Short:
        return QStringLiteral("short");
    case RepairFault::Shared:
        return QStringLiteral("shared");
    case RepairFault::OtherCable:
        return QStringLiteral("other-cable");
    case RepairFault::Pad:
        return QStringLiteral("pad");
    case RepairFault::Flicker:
        return QStringLiteral("flicker");
    }
    return QString();
}

QString RepairMove::text() const
{
    return trRepairs("Cable %1 pair %2 leg %3: lift and land on pair %4 leg %5")
        .arg(cable, pairLabel, leg, toPairLabel, toLeg);
}

bool RepairMove::operator==(const RepairMove &o) const
{
    // The labels are left out: two moves are equal when cable, raw positions and legs agree,
    // however they are shown.
    return cable == o.cable && pair == o.pair && leg == o.leg && toPair == o.toPair &&
           toLeg == o.toLeg;
}

QString RepairFaultItem::text() const
{
    return trRepairs("Cable %1 pair %2 leg %3: %4: %5")
        .arg(cable, pairLabel, leg, repairFaultWord(fault), detail);
}

int RepairList::moveCount() const
{
    int n = 0;
    for (const RepairGroup &g : groups)
        n += g.moves.size();
    return n;
}

QVector<RepairMove> RepairList::allMoves() const
{
    // Keeps the order of the groups and of the moves within them, which is the order of the work.
    QVector<RepairMove> moves;
    for (const RepairGroup &g : groups)
        moves += g.moves;
    return moves;
}

QStringList RepairList::lines() const
{
    QStringList out;
    const QString where = end == RepairEnd::Talker ? trRepairs("At the talker's end")
                                                   : trRepairs("At the listener's end");
    // The fault section below is written even when there is nothing to move.
    if (groups.isEmpty()) {
        out << trRepairs("Nothing to re-terminate");
    } else {
        const int n = moveCount();
        // The single move has its own text, so a translation need not build a plural from a
        // number.
        out << (n == 1 ? trRepairs("%1: 1 move").arg(where)
                       : trRepairs("%1: %2 moves").arg(where).arg(n));
        for (const RepairGroup &g : groups) {
            out << g.title;
            for (const RepairMove &m : g.moves)
                out << QStringLiteral("  ") + m.text();
        }
    }
    if (!faults.isEmpty()) {
        out << trRepairs("Faults that re-terminating does not mend:");
        for (const RepairFaultItem &f : faults)
            out << QStringLiteral("  ") + f.text();
    }
    return out;
}

QString RepairList::csv() const
{
    // Moves and faults share the six columns: a move leaves the last one empty, as in
    // "X,5,A,7,B,", and a fault leaves the two destination columns empty, as in "X,9,A,,,open".
    QString out = QStringLiteral("cable,pair,leg,to_pair,to_leg,fault\n");
    for (const RepairMove &m : allMoves())
        out += QStringLiteral("%1,%2,%3,%4,%5,\n")
                   .arg(m.cable, m.pairLabel, m.leg, m.toPairLabel, m.toLeg);
    for (const RepairFaultItem &f : faults)
        out += QStringLiteral("%1,%2,%3,,,%4\n")
                   .arg(f.cable, f.pairLabel, f.leg, repairFaultWord(f.fault));
    return out;
}

RepairList makeRepairList(const std::map<QString, TestsList> &listenerTests, int talkerCode,
                          int listenerCode, RepairEnd end)
{
    // The builder lives for this one expression, so its reference to the results cannot outlast
    // them; the list is returned by value.
    return Builder(listenerTests, talkerCode, listenerCode, end).build();
}

int listenerAddressForShown(int shownPair, int listenerCode)
{
    // Zero is the answer for no position, both here and when the result would not fit an int.
    if (shownPair <= 0)
        return 0;
    const int l = padCount(listenerCode);
    if (l == 0)
        return shownPair;
    // In 64 bits: a results file may carry any pair number.
    const qint64 raw = qint64(shownPair) + qint64(l) * ((shownPair - 1) / (24 * l));
    return raw > INT_MAX ? 0 : int(raw);
}

int talkerAddressForShown(int shownPair, int talkerCode, int listenerCode)
{
    if (shownPair <= 0)
        return 0;
    // These layouts use every second address, so shown pair 3 is address 6. The limit is tested
    // before doubling, as the product could overflow.
    if (isNbnLayout(talkerCode))
        return shownPair > INT_MAX / 2 ? 0 : 2 * shownPair;
    // Other talker layouts follow the listener's pads, which is why the listener code is needed
    // here.
    return listenerAddressForShown(shownPair, listenerCode);
}
