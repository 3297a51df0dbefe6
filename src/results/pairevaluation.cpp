/*
 * Turns the two leg flag words of a far end into a verdict, a status and the texts shown for them.
 * applyReportStatus() merges in the reported bits, compareEnds() adds mismatch marks against the
 * own end, and verdictOf() reduces both legs to one verdict for statusForVerdict() and
 * makeCellText(). The order matters, because compareEnds() reads the side and cable bits that the
 * report supplies. settleRecord() and compareStatus() work on the finished status.
 */
#include "pairevaluation.h"

#include "pairlayout.h"

namespace {

constexpr uint32_t u(int v)
{
    return static_cast<uint32_t>(v);
}

// Far flags 0x18 against own flags 0x10 leave 0x08 after the XOR, which shifts to 0x800, FLAG_V. A
// differing 0x10 bit becomes 0x1000, FLAG_S, in the same way.
void compareLeg(int &farFlags, int farShown, int ownFlags, int ownShown, uint32_t loopback)
{
    // A padded own position has no pair number to compare with, so the far leg takes the pad mark
    // and gets no mismatch marks.
    if (ownFlags & FLAG_PAD) {
        farFlags |= FLAG_PAD;
        return;
    }
    // An N leg must keep N as its only relevant bit: an added P would stop verdictOf() from seeing
    // a plain N on both legs.
    if (farFlags & (FLAG_SHARED | FLAG_VOID | FLAG_N | FLAG_D))
        return;
    if (farShown != ownShown)
        farFlags |= FLAG_P;
    // Different leg-B bits mean another leg letter (V); different cable-X bits mean
    // another cable (S), expected the other way round under Loopback.
    farFlags |= static_cast<int>(((u(farFlags) ^ u(ownFlags) ^ loopback) << 8) & 0x1800u);
}

// The first match wins, so a shared leg shows its number even if it also carries D or N. Raw pair
// 0 counts as no number and gives "?".
QString legText(int flags, int rawPair, uint32_t layoutCode)
{
    if (flags & FLAG_SHARED)
        return QStringLiteral("(#%1)").arg(rawPair);
    if ((flags & FLAG_PAD) && (flags & FLAG_N))
        return QStringLiteral("PAD");
    if (flags & FLAG_D)
        return QStringLiteral("D");
    if (flags & FLAG_N)
        return QStringLiteral("N");
    if (rawPair != 0) {
        if ((layoutCode & 0x0E) == TALKER_LAYOUT_NBN_ROW_PAIR)
            return rowPairLabel(rawPair);
        return QString::number(rawPair);
    }
    return QStringLiteral("?");
}

QString dnLetter(int flags)
{
    if (flags & FLAG_D)
        return QStringLiteral("D");
    if (flags & FLAG_N)
        return QStringLiteral("N");
    return QString();
}

QString legLetters(int flags)
{
    QString s;
    if (flags & (FLAG_MARK_HELD | FLAG_ACTIVE))
        s += QLatin1Char('F');
    if (flags & FLAG_D)
        s += QLatin1Char('D');
    else if ((flags & FLAG_N) && !(flags & FLAG_PAD))
        s += QLatin1Char('N');
    if (flags & FLAG_P)
        s += QLatin1Char('P');
    if (flags & FLAG_V)
        s += QLatin1Char('V');
    if (flags & FLAG_S)
        s += QLatin1Char('S');
    return s;
}

} // namespace

void compareEnds(PairEnd &farEnd, const PairEnd &ownEnd)
{
    // 7 is TALKER_LAYOUT_LOOPBACK with LAYOUT_MAPPED, so an end whose codes are only recorded is
    // compared without the cable swap.
    const uint32_t loopback = (ownEnd.layoutCode & 0x0F) == 7 ? 0x30u : 0u;
    // compareLeg() only adds bits, so marks from an earlier comparison have to go first.
    farEnd.flagsA &= ~(FLAG_V | FLAG_S | FLAG_P);
    farEnd.flagsB &= ~(FLAG_V | FLAG_S | FLAG_P);
    compareLeg(farEnd.flagsA, farEnd.shownPairA, ownEnd.flagsA, ownEnd.shownPairA, loopback);
    compareLeg(farEnd.flagsB, farEnd.shownPairB, ownEnd.flagsB, ownEnd.shownPairB, loopback);
}

void applyReportStatus(PairEnd &farEnd, int statusA, int statusB, int runA, int runB, int threshold,
                       bool activeA, bool activeB)
{
    // FLAG_PAD lies above the ten replaced bits, so a pad mark set by applyLayout() survives the
    // report.
    farEnd.flagsA = statusA | (farEnd.flagsA & ~0x3FF);
    farEnd.flagsB = statusB | (farEnd.flagsB & ~0x3FF);
    if (activeA)
        farEnd.flagsA |= FLAG_ACTIVE;
    if (activeB)
        farEnd.flagsB |= FLAG_ACTIVE;
    // Threshold 0 switches held marks off; without this test a run of 0 would already reach it.
    if (threshold != 0) {
        if (runA >= threshold)
            farEnd.flagsA |= FLAG_MARK_HELD;
        if (runB >= threshold)
            farEnd.flagsB |= FLAG_MARK_HELD;
    }
}

int verdictOf(const PairEnd &end)
{
    const uint32_t a = u(end.flagsA);
    const uint32_t b = u(end.flagsB);
    // The mask drops the pad, void, crossed, leg B and plain mark bits, so they cannot make a
    // verdict by themselves.
    const uint32_t U = (a | b) & u(RELEVANT_MASK);
    const uint32_t I = (a & b) & u(RELEVANT_MASK);
    if (U == 0 || (I & u(FLAG_PLACEHOLDER)))
        return VERDICT_NONE;
    // Where both legs are padded or both void, finding nothing is the right result: only N on both
    // legs is good.
    if ((a & b) & u(FLAG_VOID | FLAG_PAD))
        return (U == u(FLAG_N) && I == U) ? VERDICT_GOOD : VERDICT_FAULT;
    // N on one leg with no relevant bit on the other is a fault, not an open pair.
    if (U == u(FLAG_N))
        return I == U ? VERDICT_NOTHING : VERDICT_FAULT;
    // Only cable bits may remain for a good pair: 0x10 and 0x10 is good, 0x10 and 0x2010 is a
    // fault because of FLAG_P.
    return (U & u(FAULT_MASK)) ? VERDICT_FAULT : VERDICT_GOOD;
}

uint32_t statusForVerdict(int verdict)
{
    switch (verdict) {
    case VERDICT_NOTHING:
        return STATUS_NOTHING;
    case VERDICT_FAULT:
        return STATUS_FAULT;
    case VERDICT_GOOD:
        return STATUS_GOOD;
    default:
        return STATUS_NONE;
    }
}

void settleRecord(TestRecord &record, bool flag)
{
    record.settled = flag;
    if (!flag)
        return;
    switch (record.status) {
    case STATUS_NOTHING:
    case STATUS_NOTHING_SETTLED:
        record.status = STATUS_NOTHING_SETTLED;
        break;
    case STATUS_FAULT:
    case STATUS_FAULT_SETTLED:
        record.status = STATUS_FAULT_SETTLED;
        break;
    case STATUS_GOOD:
    case STATUS_GOOD_SETTLED:
        record.status = STATUS_GOOD_SETTLED;
        break;
    default:
        record.status = STATUS_NONE;
        break;
    }
}

int statusRank(int status)
{
    // A fresh fault outranks a settled good result; a fresh good result outranks all.
    static const int ranks[] = {0, 1, 2, 3, 4, 6, 5, 7};
    if (status < 0 || status > 7)
        return status < 0 ? 0 : status;
    return ranks[status];
}

int compareStatus(int s, int t)
{
    const int d = statusRank(s) - statusRank(t);
    return (d > 0) - (d < 0);
}

void makeCellText(TestRecord &record)
{
    const PairEnd &f = record.farEnd;
    const int a = f.flagsA;
    const int b = f.flagsB;
    const int v = verdictOf(f);
    const uint32_t any = u(a) | u(b);

    if (v == VERDICT_NOTHING) {
        record.text = dnLetter(a) + QLatin1Char('/') + dnLetter(b);
    } else if (v == VERDICT_FAULT) {
        // Cable letters appear on both legs as soon as one has FLAG_S, e.g. "XA13/CB12" instead of
        // "A13/B12".
        const bool showCable = ((a | b) & FLAG_S) != 0;
        QString t;
        if (showCable)
            t += legCableText(a);
        t += legSideText(a) + legText(a, f.pairA, f.layoutCode) + QLatin1Char('/');
        if (showCable)
            t += legCableText(b);
        t += legSideText(b) + legText(b, f.pairB, f.layoutCode);
        record.text = t;
    } else if (v == VERDICT_GOOD || (any & u(FLAG_PLACEHOLDER))) {
        // Placeholders have no verdict but still show their expected pair here. The pad and void
        // tests come first because such positions have no useful number.
        if (any & u(FLAG_PAD))
            record.text = QStringLiteral("PAD");
        else if (any & u(FLAG_VOID))
            record.text = QStringLiteral("/");
        else if ((f.layoutCode & 0x8E) == TALKER_LAYOUT_NBN_ROW_PAIR)
            record.text = rowPairLabel(f.pairA);
        else
            record.text = QString::number(f.pairA);
    } else {
        record.text.clear();
    }
}

QString statusLetters(const PairEnd &end)
{
    return legLetters(end.flagsA) + QLatin1Char('/') + legLetters(end.flagsB);
}
