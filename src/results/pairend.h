#pragma once

#include <QString>

#include <cstdint>

// Perspectives of a job: which end a tests list stands for.
enum Perspective : int
{
    PERSPECTIVE_TALKER = 0,
    PERSPECTIVE_LISTENER = 1,
    PERSPECTIVE_CONVERSE = 2,
};
constexpr int PERSPECTIVE_COUNT = 3;

// Leg flag word bits, the same for leg A and leg B. The low seven bits share their
// layout with a line card's report status byte.
constexpr int FLAG_D = 0x01;
constexpr int FLAG_N = 0x02;
constexpr int FLAG_CROSSED = 0x04;
constexpr int FLAG_LEG_B = 0x08;
constexpr int FLAG_CABLE_X = 0x10;
constexpr int FLAG_CABLE_C = 0x20;
constexpr int FLAG_MARK = 0x40;
constexpr int FLAG_VOID = 0x80;
constexpr int FLAG_MARK_HELD = 0x100;
constexpr int FLAG_ACTIVE = 0x200;
constexpr int FLAG_PAD = 0x400;
constexpr int FLAG_V = 0x800;
constexpr int FLAG_S = 0x1000;
constexpr int FLAG_P = 0x2000;
constexpr int FLAG_SHARED = 0x4000;
constexpr int FLAG_PLACEHOLDER = static_cast<int>(0x80000000u);

constexpr int FLAG_CABLE_ANY = FLAG_CABLE_X | FLAG_CABLE_C;

// A leg counts as reached when it carries a cable bit.
inline bool legReached(int flags)
{
    return (flags & FLAG_CABLE_ANY) != 0;
}

// Side letter of a leg: "B" or "A" from FLAG_LEG_B, empty when the leg reaches nothing.
QString legSideText(int flags);
// Cable letter of a leg: "X", "C" or empty.
QString legCableText(int flags);

// One end of a tested pair, both legs: the raw values as found and the values shown
// after the pair layout mapping.
struct PairEnd
{
    PairEnd() = default;
    PairEnd(int pairA, const QString &sideA, int pairB, const QString &sideB, const QString &cableA,
            const QString &cableB);

    // Bits 1-3 talker layout, bits 4-6 listener layout, bit 0 mapping applied,
    // bit 7 listener-side end.
    uint32_t layoutCode = 0;
    int flagsA = 0;
    int flagsB = 0;
    int pairA = 0;
    int pairB = 0;
    QString sideA;
    QString sideB;
    QString cableA;
    QString cableB;
    int shownPairA = 0;
    int shownPairB = 0;
    QString shownSideA;
    QString shownSideB;
    QString shownCableA;
    QString shownCableB;
};

// The own end of a pair position: both legs on the same address of one cable.
PairEnd ownEndAt(int address, const QString &cable);
