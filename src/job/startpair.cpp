/*
 * Turns the text of a start pair field into a pair number and words the range a field accepts,
 * both according to the talker layout.
 */
#include "startpair.h"

#include "pairlayout.h"

#include <QCoreApplication>

int talkerStartPairValue(const QString &text, int talkerLayout)
{
    if (text.startsWith(QLatin1String("LT"), Qt::CaseInsensitive)) {
        if (talkerLayout != TALKER_LAYOUT_NBN_DECIMAL && talkerLayout != TALKER_LAYOUT_NBN_ROW_PAIR)
            return -1;
        bool ok = false;
        // "LT3" gives (3 - 1) * 96 + 1 = 193; "LT9" and a bare "LT" give -1.
        const int n = text.mid(2).toInt(&ok, 10);
        // A line terminal holds 96 pairs.
        return ok && n >= 1 && n <= 8 ? (n - 1) * 96 + 1 : -1;
    }
    bool ok = false;
    // Under Row+Pair "2" gives 17, elsewhere 2; the number's range is not checked here.
    const int n = text.toInt(&ok, 10);
    if (!ok)
        return -1;
    // Row+Pair counts blocks of 16 pairs.
    return talkerLayout == TALKER_LAYOUT_NBN_ROW_PAIR ? (n - 1) * 16 + 1 : n;
}

QString startPairRange(Mode side, int talkerLayout)
{
    if (side == Mode::Talker && talkerLayout == TALKER_LAYOUT_NBN_DECIMAL)
        return QCoreApplication::translate("StartPair", "a pair number or LT1-LT8");
    if (side == Mode::Talker && talkerLayout == TALKER_LAYOUT_NBN_ROW_PAIR)
        return QCoreApplication::translate("StartPair", "block 1-48");
    return QStringLiteral("1-9999");
}
