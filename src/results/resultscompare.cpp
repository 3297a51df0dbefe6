/*
 * Reduces two sets of listener results to one good or faulty cell per cable and pair address, then
 * sorts each address into a change kind by its state before and after. compareResults first checks
 * site, then layouts, then cables; the first mismatch fills the refusal and returns with no
 * changes. Otherwise the two sides are merged per cable, and pairs good in both are dropped. The
 * counts, the verdict and the printed lines are all derived from that refusal and change list.
 */
#include "resultscompare.h"

#include "pairevaluation.h"
#include "pairlayout.h"

#include <QCoreApplication>

namespace {

// The context string is the lookup key in the translation catalogue; with no match Qt returns the
// text as passed.
QString trCompare(const char *text)
{
    return QCoreApplication::translate("ResultsComparison", text);
}

enum class State
{
    Untested,
    Good,
    Faulty,
};

struct Cell
{
    State state = State::Untested;
    QString text;
};

State stateOf(const TestRecord &r)
{
    if (r.status == STATUS_GOOD || r.status == STATUS_GOOD_SETTLED)
        return State::Good;
    if (isErrorStatus(r.status))
        return State::Faulty;
    return State::Untested;
}

// cable -> address -> cell, with X before C as the map orders them.
using Cells = std::map<QString, std::map<int, Cell>>;

// Untested records are left out, so a missing address means untested, and a cable with nothing
// judged gets no entry at all. If two records share an address, the later one wins.
Cells cellsOf(const std::map<QString, TestsList> &tests)
{
    Cells cells;
    for (const auto &entry : tests)
        for (const Block &block : entry.second)
            for (const auto &r : block) {
                if (!r)
                    continue;
                const State s = stateOf(*r);
                if (s != State::Untested)
                    cells[entry.first][r->ownEnd.pairA] = {s, r->text};
            }
    return cells;
}

// The fixed X, C order makes equal sets of cables give equal strings, which compareResults relies
// on when it compares two of these.
QString cableList(const Cells &cells)
{
    QStringList names;
    for (const char *c : {"X", "C"})
        if (cells.count(QLatin1String(c)))
            names << QLatin1String(c);
    return names.isEmpty() ? trCompare("none") : names.join(QStringLiteral(" and "));
}

QString place(const QString &exchange, const QString &site)
{
    return QStringLiteral("%1 / %2").arg(exchange, site);
}

} // namespace

QString PairChange::text() const
{
    const QString where = trCompare("cable %1 pair %2").arg(cable).arg(pair);
    switch (kind) {
    case Kind::Mended:
        return trCompare("Mended: %1 (was %2)").arg(where, before);
    // The multi-argument arg() fills all places in one pass, so a percent sign in a cell's text is
    // not taken for a placeholder.
    case Kind::StillFaulty:
        return changed ? trCompare("Still faulty, fault changed: %1: %2, was %3")
                             .arg(where, after, before)
                       : trCompare("Still faulty: %1: %2").arg(where, after);
    case Kind::NewlyFaulty:
        return trCompare("Newly faulty: %1: %2 (was good)").arg(where, after);
    case Kind::OnlyBefore:
        return trCompare("Tested before only: %1").arg(where);
    case Kind::OnlyAfter:
        return trCompare("Tested after only: %1").arg(where);
    }
    return QString();
}

int ResultsComparison::count(PairChange::Kind kind) const
{
    int n = 0;
    for (const PairChange &c : changes)
        n += c.kind == kind ? 1 : 0;
    return n;
}

// Pairs tested on one side only do not count against the result.
bool ResultsComparison::clean() const
{
    return refusal.isEmpty() && count(PairChange::Kind::StillFaulty) == 0 &&
           count(PairChange::Kind::NewlyFaulty) == 0;
}

QStringList ResultsComparison::lines() const
{
    if (!refusal.isEmpty())
        return {trCompare("Not compared: %1").arg(refusal)};
    QStringList out;
    for (const PairChange &c : changes)
        out << c.text();
    out << trCompare("%1 mended, %2 still faulty, %3 newly faulty, %4 tested in one only")
               .arg(count(PairChange::Kind::Mended))
               .arg(count(PairChange::Kind::StillFaulty))
               .arg(count(PairChange::Kind::NewlyFaulty))
               .arg(count(PairChange::Kind::OnlyBefore) + count(PairChange::Kind::OnlyAfter));
    return out;
}

ResultsComparison compareResults(const ComparedResults &before, const ComparedResults &after)
{
    ResultsComparison result;
    // Stands in for a null tests pointer, which thus reads as a side with no results.
    static const std::map<QString, TestsList> none;
    const Cells a = cellsOf(before.tests ? *before.tests : none);
    const Cells b = cellsOf(after.tests ? *after.tests : none);
    if (before.exchange != after.exchange || before.site != after.site) {
        result.refusal =
            trCompare("the files are from different sites (%1, %2)")
                .arg(place(before.exchange, before.site), place(after.exchange, after.site));
        return result;
    }
    // Only the masked bits must agree: listener codes 0x10 and 0x13 both give 0x10 and pass, while
    // 0x10 and 0x20 are refused.
    if ((before.listenerCode & 0x70) != (after.listenerCode & 0x70) ||
        (before.talkerCode & 0x0E) != (after.talkerCode & 0x0E)) {
        result.refusal =
            trCompare("the files use different layouts (listener %1 and %2, talker %3 and %4)")
                .arg(listenerLayoutName(before.listenerCode),
                     listenerLayoutName(after.listenerCode), talkerLayoutName(before.talkerCode),
                     talkerLayoutName(after.talkerCode));
        return result;
    }
    if (cableList(a) != cableList(b)) {
        result.refusal =
            trCompare("the files hold different cables (%1, %2)").arg(cableList(a), cableList(b));
        return result;
    }
    for (const char *name : {"X", "C"}) {
        const QString cable = QLatin1String(name);
        const auto ia = a.find(cable);
        const auto ib = b.find(cable);
        // A side without the address keeps its default Untested cell. Each entry comes from at
        // least one side, so both are never untested, and the map's order yields ascending pairs.
        std::map<int, std::pair<Cell, Cell>> pairs;
        if (ia != a.end())
            for (const auto &c : ia->second)
                pairs[c.first].first = c.second;
        if (ib != b.end())
            for (const auto &c : ib->second)
                pairs[c.first].second = c.second;
        for (const auto &p : pairs) {
            const Cell &x = p.second.first;
            const Cell &y = p.second.second;
            PairChange c;
            c.cable = cable;
            c.pair = p.first;
            c.before = x.text;
            c.after = y.text;
            // The untested cases must go first, so that the later branches can take both sides as
            // judged. Pair 7 faulty before and absent after is thus OnlyBefore, not StillFaulty.
            if (x.state == State::Untested)
                c.kind = PairChange::Kind::OnlyAfter;
            else if (y.state == State::Untested)
                c.kind = PairChange::Kind::OnlyBefore;
            else if (x.state == State::Faulty && y.state == State::Good)
                c.kind = PairChange::Kind::Mended;
            else if (x.state == State::Faulty)
                c.kind = PairChange::Kind::StillFaulty;
            else if (y.state == State::Faulty)
                c.kind = PairChange::Kind::NewlyFaulty;
            else
                continue; // good in both
            // Only the texts are compared, so a different status with the same text counts as
            // unchanged.
            c.changed = c.kind == PairChange::Kind::StillFaulty && x.text != y.text;
            result.changes << c;
        }
    }
    return result;
}
