/*
 * Builds the two-leg end of a pair and reads a leg's side and cable back out of its flags. The
 * constructor stores side and cable both as text and as flag bits, and starts the shown values as
 * copies of the given ones.
 */
#include "pairend.h"

namespace {

int initialFlags(const QString &side, const QString &cable)
{
    int flags = 0;
    // Any side other than "B" leaves the bit clear and so counts as leg A.
    if (side == QLatin1String("B"))
        flags |= FLAG_LEG_B;
    if (cable == QLatin1String("X"))
        flags |= FLAG_CABLE_X;
    else if (cable == QLatin1String("C"))
        flags |= FLAG_CABLE_C;
    return flags;
}

} // namespace

QString legSideText(int flags)
{
    // A clear FLAG_LEG_B means leg A only on a reached leg; without this test an open leg would
    // read as "A".
    if (!legReached(flags))
        return QString();
    return (flags & FLAG_LEG_B) ? QStringLiteral("B") : QStringLiteral("A");
}

QString legCableText(int flags)
{
    // X wins if both bits are set, as can happen when rebuildConverse() merges the flags of
    // several listener legs.
    if (flags & FLAG_CABLE_X)
        return QStringLiteral("X");
    if (flags & FLAG_CABLE_C)
        return QStringLiteral("C");
    return QString();
}

PairEnd::PairEnd(int pairA, const QString &sideA, int pairB, const QString &sideB,
                 const QString &cableA, const QString &cableB)
    : flagsA(initialFlags(sideA, cableA)), flagsB(initialFlags(sideB, cableB)), pairA(pairA),
      pairB(pairB), sideA(sideA), sideB(sideB), cableA(cableA), cableB(cableB), shownPairA(pairA),
      shownPairB(pairB), shownSideA(sideA), shownSideB(sideB), shownCableA(cableA),
      shownCableB(cableB)
{
}

PairEnd ownEndAt(int address, const QString &cable)
{
    static const QString a = QStringLiteral("A");
    static const QString b = QStringLiteral("B");
    // Address 16 on cable X gives pair 16 on both legs, FLAG_CABLE_X in both flags and FLAG_LEG_B
    // in flagsB alone.
    return PairEnd(address, a, address, b, cable, cable);
}
