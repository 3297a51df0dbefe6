#pragma once

#include <QString>

// The talker start pair the field's text gives under the talker layout: "LT1".."LT8"
// (either case) for the two NBN-Splitter layouts, a block number for NBN-Splitter
// (Row+Pair), a pair number otherwise; -1 when the text gives none.
int talkerStartPairValue(const QString &text, int talkerLayout);
