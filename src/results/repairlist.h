#pragma once

#include "testrecord.h"

#include <QString>
#include <QStringList>
#include <QVector>

#include <map>

// The work a map asks for at one end of the cable: every conductor to lift and land
// elsewhere, grouped into what a technician recognises, and the faults that no
// re-termination mends. Read from the judged listener results (and, for the
// talker's end, their converse projection), never judged again here.

// Where the technician stands.
enum class RepairEnd
{
    Listener, // the default: the listener's frame
    Talker,   // the talker's frame, read from the converse projection
};

// What a fault is; the words are the csv file's "fault" column.
enum class RepairFault
{
    Open,       // "open": the leg reaches nothing
    Short,      // "short": the leg is shorted (D)
    Shared,     // "shared": a conductor reached by several legs
    OtherCable, // "other-cable": a conductor of the other cable is landed here
    Pad,        // "pad": a signal on a position the layout leaves out
    Flicker,    // "flicker": the leg flickers or carries a fault mark
};

QString repairFaultWord(RepairFault fault);

// One conductor to re-terminate: lift it at (pair, leg) and land it on (toPair, toLeg)
// of the same cable. Pairs are addresses along the cable; the labels are those the
// map shows for them.
struct RepairMove
{
    QString cable;
    int pair = 0;
    QChar leg;
    int toPair = 0;
    QChar toLeg;
    QString pairLabel;
    QString toPairLabel;

    // "Cable X pair 11 leg A: lift and land on pair 12 leg A"
    QString text() const;
    bool operator==(const RepairMove &o) const;
};

// Moves that belong together, in the order to do them.
struct RepairGroup
{
    enum class Kind
    {
        LegsReversed,    // one pair's legs A and B swapped
        PairsCrossed,    // two pairs swapped whole
        CrossedReversed, // two pairs swapped, legs A and B swapped with them
        Split,           // one leg of two pairs swapped
        Chain,           // three or more pairs moved round whole
        Moves,           // anything else: the moves one by one
    };
    Kind kind = Kind::Moves;
    QString cable;
    QString title; // "Swap pairs 11 and 12"
    QVector<RepairMove> moves;
};

struct RepairFaultItem
{
    QString cable;
    int pair = 0;
    QChar leg;
    QString pairLabel;
    RepairFault fault = RepairFault::Open;
    // What was found and what to look for.
    QString detail;

    // "Cable X pair 3 leg A: open: nothing reached; look for ..."
    QString text() const;
};

struct RepairList
{
    RepairEnd end = RepairEnd::Listener;
    QVector<RepairGroup> groups;
    QVector<RepairFaultItem> faults;

    int moveCount() const;
    // No move and no fault: a good cable.
    bool isEmpty() const { return groups.isEmpty() && faults.isEmpty(); }
    // Every move in the order to do them, group after group.
    QVector<RepairMove> allMoves() const;
    // The list as a technician reads it, one line per heading, move or fault;
    // "Nothing to re-terminate" for a good cable.
    QStringList lines() const;
    // "cable,pair,leg,to_pair,to_leg,fault" and one row per move or fault.
    QString csv() const;
};

// The repair list of a job's listener results (cable "X"/"C" -> tests list) under
// the job's layouts.
RepairList makeRepairList(const std::map<QString, TestsList> &listenerTests, int talkerCode,
                          int listenerCode, RepairEnd end);

// The listener pair on which a talker pair shown as shownPair lands (its inverse of
// the termination mapping); 0 when there is none.
int listenerAddressForShown(int shownPair, int listenerCode);
// The talker pair shown as shownPair at the talker's end; 0 when there is none.
int talkerAddressForShown(int shownPair, int talkerCode, int listenerCode);
