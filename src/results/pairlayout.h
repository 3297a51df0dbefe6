#pragma once

#include "pairend.h"

#include <QString>

// Pair numbering layouts of the two cable ends and the mapping of raw pair numbers
// to the pair numbers a technician reads on the frame.

// Listener layout codes (bits 4-6 of a layout code).
constexpr int LISTENER_LAYOUT_NORMAL = 0;
constexpr int LISTENER_LAYOUT_48_50 = 16;
constexpr int LISTENER_LAYOUT_96_100 = 32;
constexpr int LISTENER_LAYOUT_384_400 = 48;
// Talker layout codes (bits 1-3 of a layout code).
constexpr int TALKER_LAYOUT_NORMAL = 0;
constexpr int TALKER_LAYOUT_NBN_DECIMAL = 2;
constexpr int TALKER_LAYOUT_NBN_ROW_PAIR = 4;
constexpr int TALKER_LAYOUT_LOOPBACK = 6;

constexpr int LAYOUT_MAPPED = 0x01;
constexpr int LAYOUT_LISTENER_SIDE = 0x80;

// Whether the talker layout bits (0x0E) of a code name an NBN splitter layout.
bool isNbnLayout(int talkerCode);

int listenerLayoutCode(const QString &name);
int talkerLayoutCode(const QString &name);
QString listenerLayoutName(int code);
QString talkerLayoutName(int code);

// Sets the end's layout code, shown values and pad marks. side is 0x80 for a
// listener-side end and 0 for a talker-side end; mapping 1 maps, 0 only records
// the codes.
void applyLayout(PairEnd &end, int talkerCode, int listenerCode, int side, int mapping);

// Row-and-pair label of an NBN splitter pair (rows of 16): 1 -> "0101", 17 -> "0201".
QString rowPairLabel(int n);
