#pragma once

#include "jobtypes.h"

#include <QString>

// The talker start pair the field's text gives under the talker layout: "LT1".."LT8"
// (either case) for the two NBN-Splitter layouts, a block number for NBN-Splitter
// (Row+Pair), a pair number otherwise; -1 when the text gives none.
int talkerStartPairValue(const QString &text, int talkerLayout);

// The start pairs the side's field accepts, in words: "1-9999", "a pair number or LT1-LT8",
// "block 1-48".
QString startPairRange(Mode side, int talkerLayout);
