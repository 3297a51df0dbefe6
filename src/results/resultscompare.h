#pragma once

#include "testrecord.h"

#include <QString>
#include <QStringList>
#include <QVector>

#include <map>

// Two maps of the same cable, before and after a repair, pair by pair: what the
// repair mended, what it left or broke, and what only one of them tested. The pairs
// are judged as the map judged them (their stored status and cell text).

// One side of a comparison: the header values that say which cable it is, and its
// listener results by cable ("X", "C").
struct ComparedResults
{
    QString exchange;
    QString site;
    int listenerCode = 0;
    int talkerCode = 0;
    const std::map<QString, TestsList> *tests = nullptr;
};

struct PairChange
{
    enum class Kind
    {
        Mended,      // faulty before, good after
        StillFaulty, // faulty in both (changed tells whether the fault did)
        NewlyFaulty, // good before, faulty after
        OnlyBefore,  // tested before only
        OnlyAfter,   // tested after only
    };
    Kind kind = Kind::Mended;
    QString cable;
    int pair = 0;
    QString before; // the cells' texts
    QString after;
    bool changed = false;

    QString text() const;
};

struct ResultsComparison
{
    // Why the two cannot be compared; empty when they were.
    QString refusal;
    // In cable (X, C) and pair order.
    QVector<PairChange> changes;

    int count(PairChange::Kind kind) const;
    // Nothing still or newly faulty (and the two could be compared).
    bool clean() const;
    QStringList lines() const;
};

ResultsComparison compareResults(const ComparedResults &before, const ComparedResults &after);
