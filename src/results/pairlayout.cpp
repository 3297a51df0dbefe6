#include "pairlayout.h"

#include <climits>

namespace {

// Termination layouts leave `pads` unused positions at the end of every group of
// 25 x pads positions. Pair numbers read back from a file can be any int, so the
// arithmetic is done in 64 bits (the shown pair always fits an int again).
void mapTermination(int pads, int raw, int &flags, int &shown, QString &shownCable)
{
    const qint64 group = 25 * pads;
    const qint64 q = (qint64(raw) - 1) / group;
    const qint64 r = (qint64(raw) - 1) % group;
    if (r < 24 * pads) {
        shown = static_cast<int>(raw - pads * q);
    } else {
        flags |= FLAG_PAD;
        shown = 0;
        shownCable = QStringLiteral("PAD");
    }
}

// Layouts are applied to every record on each change; most shown texts already
// share the raw text's data.
void copyText(QString &to, const QString &from)
{
    if (!to.isSharedWith(from))
        to = from;
}

// The talker pair a placeholder expects under NBN; a pair read back from a file
// may be too large to double, and then stays at the end of the int range.
int doubled(int shown)
{
    return static_cast<int>(qBound<qint64>(INT_MIN, qint64(shown) * 2, INT_MAX));
}

int nbnShown(int raw)
{
    return (raw & 1) ? 0 : static_cast<int>((qint64(raw) - 1) / 2 + 1);
}

} // namespace

bool isNbnLayout(int talkerCode)
{
    const int t = talkerCode & 0x0E;
    return t == TALKER_LAYOUT_NBN_DECIMAL || t == TALKER_LAYOUT_NBN_ROW_PAIR;
}

int listenerLayoutCode(const QString &name)
{
    if (name == QLatin1String("48/50-Terminations"))
        return LISTENER_LAYOUT_48_50;
    if (name == QLatin1String("96/100-Terminations"))
        return LISTENER_LAYOUT_96_100;
    if (name == QLatin1String("384/400-Terminations"))
        return LISTENER_LAYOUT_384_400;
    return LISTENER_LAYOUT_NORMAL;
}

int talkerLayoutCode(const QString &name)
{
    if (name == QLatin1String("NBN-Splitter (Decimal)"))
        return TALKER_LAYOUT_NBN_DECIMAL;
    if (name == QLatin1String("NBN-Splitter (Row+Pair)"))
        return TALKER_LAYOUT_NBN_ROW_PAIR;
    if (name == QLatin1String("Loopback"))
        return TALKER_LAYOUT_LOOPBACK;
    return TALKER_LAYOUT_NORMAL;
}

QString listenerLayoutName(int code)
{
    if (!(code & 0x40)) {
        switch (code & 0x70) {
        case LISTENER_LAYOUT_48_50:
            return QStringLiteral("48/50-Terminations");
        case LISTENER_LAYOUT_96_100:
            return QStringLiteral("96/100-Terminations");
        case LISTENER_LAYOUT_384_400:
            return QStringLiteral("384/400-Terminations");
        default:
            break;
        }
    }
    return QStringLiteral("Normal");
}

QString talkerLayoutName(int code)
{
    if (!(code & 0x08)) {
        switch (code & 0x0E) {
        case TALKER_LAYOUT_NBN_DECIMAL:
            return QStringLiteral("NBN-Splitter (Decimal)");
        case TALKER_LAYOUT_NBN_ROW_PAIR:
            return QStringLiteral("NBN-Splitter (Row+Pair)");
        case TALKER_LAYOUT_LOOPBACK:
            return QStringLiteral("Loopback");
        default:
            break;
        }
    }
    return QStringLiteral("Normal");
}

void applyLayout(PairEnd &end, int talkerCode, int listenerCode, int side, int mapping)
{
    const uint32_t previous = end.layoutCode;
    end.flagsA &= ~FLAG_PAD;
    end.flagsB &= ~FLAG_PAD;
    end.layoutCode = static_cast<uint32_t>((side & 0x80) | (mapping & 1) | (listenerCode & 0x70) |
                                           (talkerCode & 0x0E));

    // A placeholder far end that an NBN mapping already turned into doubled talker
    // pairs is brought back to its own address first, so that mapping it again (a
    // layout change) does not double it once more. Its NBN pair is always doubled
    // from that address, whatever layouts were chosen before.
    const bool placeholder = (end.flagsA & FLAG_PLACEHOLDER) != 0;
    if (placeholder && (previous & 0x81) == 0x01 && isNbnLayout(static_cast<int>(previous))) {
        end.pairA = end.shownPairA;
        end.pairB = end.shownPairB;
    }

    end.shownPairA = end.pairA;
    end.shownPairB = end.pairB;
    copyText(end.shownSideA, end.sideA);
    copyText(end.shownSideB, end.sideB);
    copyText(end.shownCableA, end.cableA);
    copyText(end.shownCableB, end.cableB);
    if (!(mapping & 1))
        return;

    if ((side & 0x80) || !isNbnLayout(talkerCode)) {
        int pads = 0;
        switch (listenerCode & 0x70) {
        case LISTENER_LAYOUT_48_50:
            pads = 2;
            break;
        case LISTENER_LAYOUT_96_100:
            pads = 4;
            break;
        case LISTENER_LAYOUT_384_400:
            pads = 16;
            break;
        default:
            return;
        }
        mapTermination(pads, end.pairA, end.flagsA, end.shownPairA, end.shownCableA);
        mapTermination(pads, end.pairB, end.flagsB, end.shownPairB, end.shownCableB);
        return;
    }

    if (placeholder) {
        // No result yet: the expected talker pairs are the doubled positions.
        end.pairA = doubled(end.pairA);
        end.pairB = doubled(end.pairB);
    } else {
        end.shownPairA = nbnShown(end.pairA);
        end.shownPairB = nbnShown(end.pairB);
    }
}

QString rowPairLabel(int n)
{
    // 64 bits: the label of a large pair number is longer than an int holds.
    const qint64 value = ((qint64(n) - 1) / 16) * 84 + n + 100;
    return QStringLiteral("%1").arg(value, 4, 10, QLatin1Char('0'));
}
