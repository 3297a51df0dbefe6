#pragma once

#include "testrecord.h"

#include <QString>

// Judging a pair: mismatch flags, verdict, status with its fresh and settled forms,
// the rank that decides whether a new result replaces a stored one, and the texts.

// Verdicts.
constexpr int VERDICT_NONE = 0;
constexpr int VERDICT_NOTHING = 1;
constexpr int VERDICT_FAULT = 2;
constexpr int VERDICT_GOOD = 3;

// Statuses: odd fresh, even settled.
constexpr uint32_t STATUS_NONE = 1;
constexpr uint32_t STATUS_NOTHING_SETTLED = 2;
constexpr uint32_t STATUS_NOTHING = 3;
constexpr uint32_t STATUS_FAULT_SETTLED = 4;
constexpr uint32_t STATUS_FAULT = 5;
constexpr uint32_t STATUS_GOOD_SETTLED = 6;
constexpr uint32_t STATUS_GOOD = 7;

constexpr int RELEVANT_MASK = static_cast<int>(0x80007B33u);
constexpr int FAULT_MASK = static_cast<int>(0x80007B03u);

// Sets FLAG_V, FLAG_S, FLAG_P and FLAG_PAD on the far end by comparing it with the
// own end.
void compareEnds(PairEnd &farEnd, const PairEnd &ownEnd);
// Replaces the low ten bits of both far-end leg words by the report status bytes
// and adds the fault marks (held mark, active counter).
void applyReportStatus(PairEnd &farEnd, int statusA, int statusB, int runA, int runB, int threshold,
                       bool activeA, bool activeB);
int verdictOf(const PairEnd &end);
uint32_t statusForVerdict(int verdict);
void settleRecord(TestRecord &record, bool flag);
int statusRank(int status);
// -1, 0 or 1 by the sign of statusRank(s) - statusRank(t).
int compareStatus(int s, int t);
// Whether a status counts as an error in the table.
inline bool isErrorStatus(uint32_t status)
{
    return status >= 2 && status <= 5;
}
void makeCellText(TestRecord &record);
// Status letters of leg A, "/", those of leg B (e.g. "FPV/").
QString statusLetters(const PairEnd &end);
