#pragma once

// What a technician must see for a cable whose wiring is known: the test's own model of
// the cable, the line cards' reports and the rules that turn them into cells. It shares
// no code with the program, so a fault in the program's judging shows as a mismatch.

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>

#include <algorithm>
#include <array>
#include <map>
#include <vector>

namespace oracle {

struct Fault
{
    QString kind;  // open, shorted, noisy, marked, otherCable, reversed, split, wrongPair
    int pair = 0;  // listener position
    int leg = -1;  // 0 = A, 1 = B, -1 both
    int other = 0; // "with" of split, "to" of wrongPair
};

struct CardSet
{
    QString type;
    int pairs = 20;
    bool splitter = false; // drives only every second position
    int count = 1;
};

// Where one listener leg is wired at the talker end, with what is wrong with it.
struct Link
{
    int position = 0; // talker position, 0 = none
    int leg = 0;      // 0 = A, 1 = B
    bool otherCable = false;
    bool open = false, shorted = false, noisy = false, marked = false;
};

struct CableCase
{
    CardSet talkerCards;
    CardSet listenerCards;
    int cablePairs = 0;
    std::map<int, std::array<int, 2>> wiring; // listener position -> talker positions of A, B
    std::vector<Fault> faults;
    QString cable = QStringLiteral("X"); // the listener's cable
    QString talkerCable;                 // empty: the listener's
    int talkerStart = 1, listenerStart = 1;
    int talkerLayout = 0;   // 0, 2, 4, 6
    int listenerLayout = 0; // 0, 16, 32, 48

    int listenerPairs() const { return listenerCards.pairs * listenerCards.count; }
    QString talkerOn() const { return talkerCable.isEmpty() ? cable : talkerCable; }

    std::array<Link, 2> links(int position) const
    {
        std::array<Link, 2> legs;
        const auto w = wiring.find(position);
        if (w != wiring.end()) {
            legs[0].position = w->second[0];
            legs[1].position = w->second[1];
        } else if (position <= cablePairs) {
            legs[0].position = legs[1].position = position;
        }
        legs[1].leg = legs[1].position ? 1 : 0;
        return legs;
    }

    // The wiring with every fault applied, per listener position.
    std::map<int, std::array<Link, 2>> wired() const
    {
        std::map<int, std::array<Link, 2>> out;
        for (int p = 1; p <= listenerPairs(); ++p)
            out[p] = links(p);
        for (const Fault &f : faults) {
            auto &l = out[f.pair];
            auto each = [&](auto apply) {
                for (int i = 0; i < 2; ++i)
                    if (f.leg < 0 || f.leg == i)
                        apply(l[size_t(i)]);
            };
            if (f.kind == QLatin1String("open"))
                each([](Link &x) { x.open = true; });
            else if (f.kind == QLatin1String("shorted"))
                each([](Link &x) { x.shorted = true; });
            else if (f.kind == QLatin1String("noisy"))
                each([](Link &x) { x.noisy = true; });
            else if (f.kind == QLatin1String("marked"))
                each([](Link &x) { x.marked = true; });
            else if (f.kind == QLatin1String("otherCable"))
                each([](Link &x) { x.otherCable = true; });
            else if (f.kind == QLatin1String("reversed"))
                std::swap(l[0], l[1]);
            else if (f.kind == QLatin1String("split"))
                std::swap(l[1], out[f.other][1]);
            else if (f.kind == QLatin1String("wrongPair"))
                each([&](Link &x) { x.position = f.other; });
        }
        return out;
    }

    // Two controllers, "620201" the talker end, "620202" the listener end.
    QByteArray scenario() const
    {
        auto cards = [](const CardSet &set, int serialBase) {
            QJsonArray a;
            for (int i = 0; i < set.count; ++i)
                a.append(
                    QJsonObject{{"type", set.type}, {"serial", serialBase + i}, {"firmware", 23}});
            return a;
        };
        const QJsonObject gps{{"fix", true}, {"latitude", -33.853908}, {"longitude", 151.20576}};
        QJsonArray wiringJson;
        for (const auto &w : wiring) {
            auto leg = [](int position, const char *name) {
                return position ? QJsonObject{{"pair", position}, {"leg", name}} : QJsonObject{};
            };
            wiringJson.append(QJsonObject{
                {"pair", w.first}, {"A", leg(w.second[0], "A")}, {"B", leg(w.second[1], "B")}});
        }
        QJsonArray faultsJson;
        for (const Fault &f : faults) {
            QJsonObject o{{"kind", f.kind}, {"pair", f.pair}};
            if (f.leg >= 0)
                o.insert("leg", f.leg ? "B" : "A");
            if (f.kind == QLatin1String("split"))
                o.insert("with", f.other);
            if (f.kind == QLatin1String("wrongPair"))
                o.insert("to", f.other);
            faultsJson.append(o);
        }
        const QJsonObject world{
            {"controllers", QJsonArray{QJsonObject{{"serial", "620201"},
                                                   {"cards", cards(talkerCards, 70001)},
                                                   {"gps", gps}},
                                       QJsonObject{{"serial", "620202"},
                                                   {"cards", cards(listenerCards, 71001)},
                                                   {"gps", gps}}}},
            {"cables", QJsonArray{QJsonObject{{"talker", "620201"},
                                              {"listener", "620202"},
                                              {"pairs", cablePairs},
                                              {"wiring", wiringJson},
                                              {"faults", faultsJson}}}}};
        return QJsonDocument(world).toJson(QJsonDocument::Compact);
    }
};

// One leg of a pair end as the program judges it.
struct Leg
{
    int pair = 0;  // raw pair (or the count of listener legs on a shared leg)
    int shown = 0; // after the layout
    bool legB = false;
    char cable = 0; // 'X', 'C' or 0 when nothing was reached
    bool d = false, n = false, faulty = false, pad = false, isVoid = false, shared = false;
    bool p = false, v = false, s = false;
};

struct End
{
    Leg a, b;
    bool talkerSide = false;
};

enum Kind
{
    NoResult = 1,
    NothingReached = 2,
    Fault = 4,
    Good = 6
};

struct Cell
{
    QString text;
    int status = NoResult; // settled form
};

// Shown pair under a termination layout; 0 and a pad mark on pad positions.
inline int terminate(int raw, int listenerLayout, bool *pad)
{
    *pad = false;
    const int l = listenerLayout == 16   ? 2
                  : listenerLayout == 32 ? 4
                  : listenerLayout == 48 ? 16
                                         : 0;
    if (!l || raw <= 0)
        return raw;
    const int group = 25 * l;
    const int q = (raw - 1) / group, r = (raw - 1) % group;
    if (r < 24 * l)
        return raw - l * q;
    *pad = true;
    return 0;
}

// Maps both legs of an end as the side it stands for.
inline void mapEnd(End &e, int talkerLayout, int listenerLayout)
{
    for (Leg *leg : {&e.a, &e.b}) {
        if (e.talkerSide && (talkerLayout == 2 || talkerLayout == 4)) {
            leg->pad = false;
            leg->shown = leg->pair % 2 ? 0 : (leg->pair - 1) / 2 + 1;
        } else {
            leg->shown = terminate(leg->pair, listenerLayout, &leg->pad);
        }
    }
}

// Mismatches of a far end against the own end it should match.
inline void compare(End &far, const End &own, int talkerLayout)
{
    // Under Loopback every leg is expected back on the other cable.
    const bool loopback = talkerLayout == 6;
    auto leg = [&](Leg &f, const Leg &o) {
        f.p = f.v = f.s = false;
        if (o.pad) {
            f.pad = true;
            return;
        }
        if (f.shared || f.isVoid || f.n || f.d)
            return;
        f.p = f.shown != o.shown;
        f.v = f.legB != o.legB;
        f.s = ((f.cable == 'X') != (o.cable == 'X')) != loopback;
    };
    leg(far.a, own.a);
    leg(far.b, own.b);
}

inline QString rowPair(int n)
{
    return QStringLiteral("%1").arg((n - 1) / 16 * 84 + n + 100, 4, 10, QLatin1Char('0'));
}

inline Cell judge(const End &far, int talkerLayout)
{
    auto relevant = [](const Leg &l) {
        return l.cable || l.d || l.n || l.faulty || l.p || l.v || l.s || l.shared;
    };
    auto onlyN = [](const Leg &l) {
        return l.n && !l.cable && !l.d && !l.faulty && !l.p && !l.v && !l.s && !l.shared;
    };
    auto bad = [](const Leg &l) { return l.d || l.n || l.faulty || l.p || l.v || l.s || l.shared; };
    const Leg &a = far.a, &b = far.b;
    int verdict;
    if (!relevant(a) && !relevant(b))
        verdict = 0;
    else if ((a.isVoid && b.isVoid) || (a.pad && b.pad))
        verdict = onlyN(a) && onlyN(b) ? 3 : 2;
    else if ((onlyN(a) || !relevant(a)) && (onlyN(b) || !relevant(b)))
        verdict = onlyN(a) && onlyN(b) ? 1 : 2;
    else
        verdict = bad(a) || bad(b) ? 2 : 3;

    const bool rowForm = talkerLayout == 4;
    Cell cell;
    switch (verdict) {
    case 0:
        cell.status = NoResult;
        break;
    case 1:
        cell.status = NothingReached;
        cell.text = QStringLiteral("N/N");
        break;
    case 3:
        cell.status = Good;
        if (a.pad || b.pad)
            cell.text = QStringLiteral("PAD");
        else if (a.isVoid || b.isVoid)
            cell.text = QStringLiteral("/");
        else
            cell.text = rowForm && far.talkerSide ? rowPair(a.pair) : QString::number(a.pair);
        break;
    default: {
        cell.status = Fault;
        const bool cables = a.s || b.s;
        auto text = [&](const Leg &l) {
            QString t;
            if (l.shared)
                t = QStringLiteral("(#%1)").arg(l.pair);
            else if (l.pad && l.n)
                t = QStringLiteral("PAD");
            else if (l.d)
                t = QStringLiteral("D");
            else if (l.n)
                t = QStringLiteral("N");
            else if (l.pair)
                t = rowForm ? rowPair(l.pair) : QString::number(l.pair);
            else
                t = QStringLiteral("?");
            const QString side = l.cable ? QString(l.legB ? 'B' : 'A') : QString();
            const QString cable = cables && l.cable ? QString(QLatin1Char(l.cable)) : QString();
            return cable + side + t;
        };
        cell.text = text(a) + QLatin1Char('/') + text(b);
    }
    }
    return cell;
}

// The listener's own end at a position: both legs on the listener's cable.
inline End ownEnd(int address, const QString &cable, bool talkerSide)
{
    End e;
    e.talkerSide = talkerSide;
    e.a.pair = e.b.pair = address;
    e.b.legB = true;
    e.a.cable = e.b.cable = cable.at(0).toLatin1();
    return e;
}

struct Expectation
{
    std::map<int, Cell> talker;                      // talker address -> cell
    std::map<int, Cell> listener;                    // listener address -> cell
    std::map<QString, std::map<int, Cell>> converse; // cable -> talker address -> cell
};

// Everything the two tables must show once the listener has heard every pair and the
// results are settled. Each side starts at its start pair on its cable: a listener
// position p is address listenerStart + p - 1, a talker position q sends pair
// talkerStart + q - 1.
inline Expectation expect(const CableCase &c)
{
    const bool talkerOnX = c.talkerOn() == QLatin1String("X");
    Expectation out;
    const auto wired = c.wired();
    const int t = c.talkerLayout, l = c.listenerLayout;
    const int talkerPositions = c.talkerCards.pairs * c.talkerCards.count;
    auto driven = [&](int position) {
        if (position < 1 || position > talkerPositions)
            return false;
        const int index = (position - 1) % c.talkerCards.pairs;
        return !c.talkerCards.splitter || index % 2 == 1;
    };
    std::map<int, End> heard; // listener address -> far end
    for (const auto &w : wired) {
        End far;
        far.talkerSide = true;
        Leg *legs[2] = {&far.a, &far.b};
        for (int i = 0; i < 2; ++i) {
            const Link &k = w.second[size_t(i)];
            Leg &f = *legs[i];
            if (k.shorted) {
                f.d = true;
            } else if (k.open || !driven(k.position)) {
                f.n = true;
            } else {
                f.pair = k.position + c.talkerStart - 1;
                f.legB = k.leg == 1;
                const bool x = talkerOnX != k.otherCable;
                f.cable = x ? 'X' : 'C';
                f.faulty = k.noisy || k.marked;
            }
        }
        mapEnd(far, t, l);
        const int address = w.first + c.listenerStart - 1;
        End own = ownEnd(address, c.cable, false);
        mapEnd(own, t, l);
        compare(far, own, t);
        out.listener[address] = judge(far, t);
        heard[address] = far;
    }

    // The talker's own table: each card acknowledges the pair it drives, with its leg and
    // the talker's cable. The acknowledgements are not mapped (a layout changes nothing
    // but the row-and-pair text), and a splitter position that drives nothing reports
    // nothing on a void position.
    for (int q = 1; q <= talkerPositions; ++q) {
        const int address = c.talkerStart + q - 1;
        End ack;
        ack.talkerSide = true;
        if (driven(q)) {
            ack = ownEnd(address, c.talkerOn(), true);
        } else {
            ack.a.n = ack.b.n = true;
            ack.a.isVoid = ack.b.isVoid = true;
        }
        for (Leg *leg : {&ack.a, &ack.b})
            leg->shown = leg->pair;
        End own = ownEnd(address, c.talkerOn(), false);
        own.a.shown = own.b.shown = address;
        // Unmapped ends: no Loopback inversion of the cable comparison either.
        compare(ack, own, 0);
        out.talker[address] = judge(ack, t);
    }

    // The converse view: per talker cable, rows of w positions covering what is heard.
    const int width = (t == 2 || t == 4) ? 16 : 10;
    for (const char cable : {'X', 'C'}) {
        std::vector<std::pair<int, const Leg *>> reaching; // listener address, far leg
        int lo = 1 << 30, hi = 0, odd = 0;
        for (const auto &h : heard)
            for (const Leg *f : {&h.second.a, &h.second.b})
                if (f->cable == cable && f->pair > 0) {
                    reaching.push_back({h.first, f});
                    lo = std::min(lo, f->pair);
                    hi = std::max(hi, f->pair);
                    odd += f->pair & 1;
                }
        if (reaching.empty())
            continue;
        const bool evenOnly = int(reaching.size()) - odd >= 5 && odd == 0;
        const int first = lo - (lo - 1) % width;
        const int end = hi - (hi - 1) % width + width;
        std::map<int, End> far;
        for (int a = first; a < end; ++a) {
            far[a].a.isVoid = far[a].b.isVoid = evenOnly && a % 2 == 1;
        }
        for (const auto &r : reaching) {
            const int listenerAddress = r.first;
            const Leg &heardLeg = *r.second;
            // Which listener leg it was: A unless this is the far end's leg B.
            const bool listenerLegB = &heard[listenerAddress].b == r.second;
            Leg &target = heardLeg.legB ? far[heardLeg.pair].b : far[heardLeg.pair].a;
            if (target.cable) {
                if (!target.shared) {
                    target.shared = true;
                    target.pair = 1;
                }
                ++target.pair;
                target.legB = target.legB || listenerLegB;
            } else {
                target.pair = listenerAddress;
                target.legB = listenerLegB;
                target.cable = c.cable.at(0).toLatin1();
            }
        }
        const QString cableText(QLatin1Char{cable});
        for (auto &f : far) {
            End own = ownEnd(f.first, cableText, true);
            mapEnd(own, t, l);
            f.second.talkerSide = false;
            mapEnd(f.second, t, l);
            compare(f.second, own, t);
            out.converse[cableText][f.first] = judge(f.second, t);
        }
    }
    return out;
}

// Rank of a status when a report meets a stored result: a fresh fault outranks a settled
// good result, a fresh good result outranks everything.
inline int rankOf(int status)
{
    static const int ranks[] = {0, 1, 2, 3, 4, 6, 5, 7};
    return status < 0 || status > 7 ? 0 : ranks[status];
}

// The settled form of a status: fresh results become the even status of their kind.
inline int settledForm(int status)
{
    return status > 1 && status <= 7 ? status & ~1 : NoResult;
}

// The cell a listener pair shows after a report of heard (in its settled form) meets the
// stored cell (status as stored, fresh or settled): a report that ranks higher than the
// stored result in its settled form replaces it, fresh; a weaker one keeps the stored
// result on screen and settles it.
inline Cell afterReport(const Cell &stored, const Cell &heard)
{
    const int fresh = heard.status == NoResult ? NoResult : heard.status + 1;
    if (rankOf(fresh) > rankOf(stored.status & ~1))
        return {heard.text, fresh};
    return {stored.text, settledForm(stored.status)};
}

// Background of a status in the table; fresh statuses are one above their settled form.
inline QString colourOf(int status)
{
    switch (status) {
    case NothingReached + 1:
        return QStringLiteral("#f0f3f4");
    case Fault + 1:
        return QStringLiteral("#ff6347");
    case Good + 1:
        return QStringLiteral("#32cd32");
    case NothingReached:
        return QStringLiteral("#909497");
    case Fault:
        return QStringLiteral("#d36872");
    case Good:
        return QStringLiteral("#78d365");
    default:
        return QStringLiteral("#ffa500");
    }
}

} // namespace oracle
