#pragma once

#include "testrecord.h"

#include <QString>
#include <QStringList>

// A results cell in plain words: what its text means. The kind follows the record's
// status, as the cell's colour does; the findings and leg sentences follow the leg
// flags that status was judged from, as the cell's text does. The table's tooltip
// shows all of it; the report lists the meaning of each faulty pair.
struct PairDescription
{
    // "Listener pair 16: CA16/CB16" (the cell's whole text; "Pair 16" when the
    // perspective is not known).
    QString heading;
    // What kind of result: "Good", "Fault", "Nothing reached", "No result yet",
    // "No line card at this position".
    QString kind;
    // Each thing found, in plain words: "leg A open", "legs reversed", "split with
    // pair 12", "on the other cable (C)". Empty for a good pair.
    QStringList findings;
    // One sentence per leg: "Leg A reaches talker pair 16, leg A, on the other cable (C)."
    QStringList legs;
    // Where the result stands: "From the latest reports.", "Kept from an earlier run.",
    // "Projected from the listener results."; empty without a result.
    QString age;

    // kind, then the findings: "Fault: leg A open; split with pair 12."
    QString meaning() const;
    // The whole description, one line each: heading, meaning, legs, age.
    QString toolTip() const;
};

// Describes the record shown at a pair position (address) of a tests list of the
// given perspective (PERSPECTIVE_..., or -1 when not known). A null record is a
// position without a line card.
PairDescription describePair(const TestRecord *record, int perspective, qint64 address);
