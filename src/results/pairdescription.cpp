/*
 * Puts a test record into words for the tooltip and the report. describePair() picks the wording
 * for the perspective, takes the far end's two legs and lets the status choose the kind of result;
 * a fault then gets its findings from faultFindings(), and legSentence() describes each leg where
 * that adds something. Both read the same leg flags and test them in the same order, so a change
 * to one usually needs the same change in the other. meaning() and toolTip() only join the
 * finished parts.
 */
#include "pairdescription.h"

#include "pairevaluation.h"
#include "pairlayout.h"

#include <QCoreApplication>

namespace {

QString trPair(const char *text)
{
    return QCoreApplication::translate("PairDescription", text);
}

// The words that change with the end a tests list stands for.
struct EndWords
{
    // wordsFor() fills these by position, so the order of the fields matters.
    QString own;   // the position's own pair, capitalised
    QString other; // the pair a leg reaches
    QString reach; // "reaches" or "is heard at"
    QString found; // the same in a finding: "reaches" or "heard at"
};

EndWords wordsFor(int perspective)
{
    switch (perspective) {
    case PERSPECTIVE_TALKER:
        return {trPair("Talker pair"), trPair("pair"), trPair("reaches"), trPair("reaches")};
    case PERSPECTIVE_LISTENER:
        return {trPair("Listener pair"), trPair("talker pair"), trPair("reaches"),
                trPair("reaches")};
    case PERSPECTIVE_CONVERSE:
        return {trPair("Talker pair"), trPair("listener pair"), trPair("is heard at"),
                trPair("heard at")};
    // Neutral words for a perspective of -1 or another unknown value.
    default:
        return {trPair("Pair"), trPair("pair"), trPair("reaches"), trPair("reaches")};
    }
}

// A far pair number as the cell text writes it (the fault text and the good text
// choose the row-and-pair form under slightly different layout bits).
QString pairLabel(int raw, uint32_t layoutCode, bool faultText)
{
    // The good text also tests bit 0x80, so the same layout code can give a row-and-pair label in
    // one text and a plain number in the other.
    const uint32_t mask = faultText ? 0x0Eu : 0x8Eu;
    if ((layoutCode & mask) == TALKER_LAYOUT_NBN_ROW_PAIR)
        return rowPairLabel(raw);
    return QString::number(raw);
}

// One leg of the far end, copied so that both legs can be handled in a loop. With FLAG_SHARED set,
// pair is a number of legs, not a pair number.
struct Leg
{
    QChar name; // 'A' or 'B'
    int flags;
    int pair;
};

bool hasMark(int flags)
{
    return (flags & (FLAG_MARK_HELD | FLAG_ACTIVE)) != 0;
}

// A leg reached through the normal path: a cable bit and no sharing count.
bool plainReach(const Leg &leg)
{
    // A shared leg is left out because its count must not be compared with or printed as a pair
    // number.
    return legReached(leg.flags) && !(leg.flags & FLAG_SHARED);
}

// "on the other cable (C)", or empty when the leg is on the cable it should be on.
QString cableWords(const Leg &leg, const QString &ownCable)
{
    const QString cable = legCableText(leg.flags);
    if (cable.isEmpty())
        return QString();
    // For a position on cable X, a leg reached on C gives "on the other cable (C)"; a leg on X
    // gives nothing unless FLAG_S is set, and then "on the same cable (X)".
    if (cable != ownCable)
        return trPair("on the other cable (%1)").arg(cable);
    if (leg.flags & FLAG_S) // a loopback expects the other cable
        return trPair("on the same cable (%1)").arg(cable);
    return QString();
}

// The comma is part of the clause, so that a leg on its expected cable leaves no stray punctuation
// in the sentence.
QString cableClause(const Leg &leg, const QString &ownCable)
{
    const QString words = cableWords(leg, ownCable);
    return words.isEmpty() ? words : QStringLiteral(", ") + words;
}

QString legSentence(const Leg &leg, const EndWords &w, int perspective, uint32_t layoutCode,
                    const QString &ownCable)
{
    const int f = leg.flags;
    QString s;
    // The first match wins, so the order counts. Sharing comes first because pair is then a count,
    // and the pad case comes before the plain FLAG_N case, which would call an intentionally empty
    // position open. A single arg() fills both %2 marks.
    if (f & FLAG_SHARED) {
        s = perspective == PERSPECTIVE_CONVERSE
                ? trPair("Leg %1 is heard at %2 listener legs (#%2).").arg(leg.name).arg(leg.pair)
                : trPair("Leg %1 is reached by %2 legs (#%2).").arg(leg.name).arg(leg.pair);
    } else if ((f & FLAG_PAD) && (f & FLAG_N)) {
        s = trPair("Leg %1: pad position, nothing is expected here (PAD).").arg(leg.name);
    } else if (f & FLAG_D) {
        s = perspective == PERSPECTIVE_LISTENER
                ? trPair("Leg %1 is shorted, or hears more than one talker leg (D).").arg(leg.name)
                : trPair("Leg %1 is shorted (D).").arg(leg.name);
    } else if (f & FLAG_N) {
        s = trPair("Leg %1 reaches nothing: open (N).").arg(leg.name);
    } else if (legReached(f)) {
        // The five strings go in with one arg() call, filling %2 to %6 in order, for example "Leg
        // B is heard at listener pair 7, leg A."
        s = trPair("Leg %1 %2 %3 %4, leg %5%6.")
                .arg(leg.name)
                .arg(w.reach, w.other, pairLabel(leg.pair, layoutCode, true), legSideText(f),
                     cableClause(leg, ownCable));
    } else if (perspective == PERSPECTIVE_CONVERSE) {
        s = trPair("Leg %1: no listener leg hears it (?).").arg(leg.name);
    } else {
        s = trPair("Leg %1: nothing known (?).").arg(leg.name);
    }
    if (hasMark(f))
        s += trPair(" It flickers or carries a fault mark (F).");
    return s;
}

// What a faulty pair shows, most telling first.
QStringList faultFindings(const Leg &a, const Leg &b, const EndWords &w, int perspective,
                          uint32_t layoutCode, const QString &ownCable)
{
    QStringList found;
    // First what each leg shows by itself. A leg that reaches a single pair adds nothing here, and
    // is judged below against the other leg.
    for (const Leg &leg : {a, b}) {
        const int f = leg.flags;
        if (f & FLAG_SHARED)
            found << (perspective == PERSPECTIVE_CONVERSE
                          ? trPair("leg %1 heard at %2 listener legs").arg(leg.name).arg(leg.pair)
                          : trPair("leg %1 reached by %2 legs").arg(leg.name).arg(leg.pair));
        else if ((f & FLAG_PAD) && (f & FLAG_N))
            continue;
        else if (f & FLAG_D)
            found << trPair("leg %1 shorted").arg(leg.name);
        else if (f & FLAG_N)
            found << trPair("leg %1 open").arg(leg.name);
        else if (!legReached(f))
            found << (perspective == PERSPECTIVE_CONVERSE
                          ? trPair("leg %1 heard by no listener leg").arg(leg.name)
                          : trPair("leg %1 unknown").arg(leg.name));
    }

    auto label = [&](const Leg &leg) { return pairLabel(leg.pair, layoutCode, true); };
    if (plainReach(a) && plainReach(b)) {
        const bool wrongA = a.flags & FLAG_P, wrongB = b.flags & FLAG_P;
        // Both legs end on one pair, so they are described together: A on leg B with B on leg A is
        // "legs reversed", while both on leg A is "both legs reach leg A".
        if (a.pair == b.pair) {
            const bool reversed = (a.flags & FLAG_LEG_B) && !(b.flags & FLAG_LEG_B);
            if (wrongA || wrongB)
                found << trPair("wired to %1 %2").arg(w.other, label(a));
            if (reversed)
                found << trPair("legs reversed");
            else if ((a.flags | b.flags) & FLAG_V)
                found << trPair("both legs reach leg %1").arg(legSideText(a.flags));
        } else {
            // With just one leg carrying FLAG_P, the pair is split and the finding names that
            // leg's pair: at position 16, leg A on 16 and leg B on 12 give "split with pair 12".
            // With both carrying it, neither is at home and both numbers are given.
            if (!wrongA && wrongB)
                found << trPair("split with pair %1").arg(label(b));
            else if (wrongA && !wrongB)
                found << trPair("split with pair %1").arg(label(a));
            else if (wrongA && wrongB)
                found << trPair("legs reach %1s %2 and %3").arg(w.other, label(a), label(b));
            // The legs are on different pairs, so "reversed" would not fit and each leg is
            // reported separately.
            for (const Leg &leg : {a, b})
                if (leg.flags & FLAG_V)
                    found << trPair("leg %1 reaches leg %2")
                                 .arg(leg.name)
                                 .arg(legSideText(leg.flags));
        }
    } else {
        // At most one leg reaches a single pair here, so there is nothing to compare it with and
        // it is described alone.
        for (const Leg &leg : {a, b}) {
            if (!plainReach(leg))
                continue;
            if (leg.flags & FLAG_P)
                found << trPair("leg %1 %2 %3 %4").arg(leg.name).arg(w.found, w.other, label(leg));
            if (leg.flags & FLAG_V)
                found << trPair("leg %1 reaches leg %2").arg(leg.name).arg(legSideText(leg.flags));
        }
    }
    // This and the cable finding below are given once for the position, even when both legs show
    // them.
    for (const Leg &leg : {a, b})
        if (plainReach(leg) && (leg.flags & FLAG_PAD)) {
            found << trPair("signal on a pad position");
            break;
        }
    for (const Leg &leg : {a, b})
        if (plainReach(leg) && (leg.flags & FLAG_S)) {
            found << cableWords(leg, ownCable);
            break;
        }
    for (const Leg &leg : {a, b})
        if (hasMark(leg.flags))
            found << trPair("leg %1 flickers or carries a fault mark").arg(leg.name);
    // Keeps a fault from being listed without a reason when no flag above explains it.
    if (found.isEmpty())
        found << trPair("does not match this position");
    return found;
}

} // namespace

QString PairDescription::meaning() const
{
    if (findings.isEmpty())
        return kind + QLatin1Char('.');
    return kind + QStringLiteral(": ") + findings.join(QStringLiteral("; ")) + QLatin1Char('.');
}

QString PairDescription::toolTip() const
{
    QStringList lines{heading, meaning()};
    lines += legs;
    // An empty age is left out, as it would add a blank line to the tooltip.
    if (!age.isEmpty())
        lines << age;
    return lines.join(QLatin1Char('\n'));
}

PairDescription describePair(const TestRecord *record, int perspective, qint64 address)
{
    const EndWords w = wordsFor(perspective);
    PairDescription d;
    d.heading = QStringLiteral("%1 %2").arg(w.own).arg(address);
    if (!record) {
        d.kind = trPair("No line card at this position");
        return d;
    }
    if (!record->text.isEmpty())
        d.heading += QStringLiteral(": ") + record->text;

    const PairEnd &far = record->farEnd;
    const Leg a{QLatin1Char('A'), far.flagsA, far.pairA};
    const Leg b{QLatin1Char('B'), far.flagsB, far.pairB};
    // Leg A's own cable stands for both legs, which ownEndAt() puts on the same cable.
    const QString ownCable = legCableText(record->ownEnd.flagsA);
    const int any = far.flagsA | far.flagsB;
    // The kind follows the status, as the colour does; the words follow the flags the
    // status was judged from.
    const uint32_t status = record->status;
    const bool judged = status >= STATUS_NOTHING_SETTLED && status <= STATUS_GOOD;
    bool withLegs = true;
    // Kept results have even codes and fresh ones the next odd code, so setting bit 0 brings both
    // to one case label. A status outside the judged range ends in the default branch.
    switch (judged ? (status | 1u) : STATUS_NONE) { // the fresh form of the kind
    case STATUS_GOOD:
        // Positions where nothing is expected also count as good. They are tested before the real
        // good pair, which would print a far pair number that means nothing here, and get no leg
        // sentences, since those would report the legs as unknown or open.
        if (any & FLAG_PAD) {
            d.kind = trPair("Pad position");
            d.findings << trPair("nothing is expected here");
            withLegs = false;
        } else if (any & FLAG_VOID) {
            d.kind = trPair("No pair here");
            d.findings << trPair("this position of a half-pair card carries no pair");
            withLegs = false;
        } else {
            d.kind = trPair("Good");
            // Leg A's number speaks for both legs, written in the form the good text uses.
            d.findings << QStringLiteral("%1 %2 %3")
                              .arg(w.found, w.other, pairLabel(far.pairA, far.layoutCode, false));
        }
        break;
    case STATUS_FAULT:
        d.kind = trPair("Fault");
        d.findings = faultFindings(a, b, w, perspective, far.layoutCode, ownCable);
        break;
    case STATUS_NOTHING:
        d.kind = trPair("Nothing reached");
        d.findings << trPair("both legs open");
        break;
    default:
        d.kind = trPair("No result yet");
        withLegs = false;
        break;
    }
    if (withLegs) {
        for (const Leg &leg : {a, b})
            d.legs << legSentence(leg, w, perspective, far.layoutCode, ownCable);
        // The cell puts the cable's letter before each leg when the legs' cables differ
        // (one of them may be reached on none): "?/XB3". Said once, where no leg
        // sentence names the cable already.
        const QString text = record->text;
        // The cell text itself is searched, so that the letter is explained only where the reader
        // can see one: "?/XB3" matches through "/X".
        const bool letterShown =
            (any & FLAG_S) &&
            (text.startsWith(QLatin1Char('X')) || text.startsWith(QLatin1Char('C')) ||
             text.contains(QLatin1String("/X")) || text.contains(QLatin1String("/C")));
        if (letterShown && !d.legs.join(QString()).contains(QLatin1String("cable")))
            d.legs << trPair("X or C before a leg in the cell is the cable it is %1 on.")
                          .arg(perspective == PERSPECTIVE_CONVERSE ? trPair("heard")
                                                                   : trPair("reached"));
    }

    if (judged) {
        // Tested before the parity of the status, because a projected record comes from the
        // listener results and not from a run of its own.
        if (perspective == PERSPECTIVE_CONVERSE)
            d.age = trPair("Projected from the listener results.");
        else if (status % 2 == 0)
            d.age = trPair("Kept from an earlier run.");
        else
            d.age = trPair("From the latest reports.");
    }
    return d;
}
