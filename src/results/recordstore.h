#pragma once

#include "testrecord.h"

#include <QMetaType>
#include <QObject>
#include <QString>
#include <QVector>

#include <map>

struct CardInfo;

// The block of a line card into which that card's reports are recorded.
struct CardBlock
{
    const CardInfo *card = nullptr; // the card's record, when the caller gave one
    int pairCount = -1;
    int firstAddress = -1;
    int blockIndex = -1;
    Block *block = nullptr; // null when anything disagrees
};

// One table cell touched by a recorder, with the change of its row's error count.
struct CellChange
{
    int block = 0;
    int pair = 0;
    int errorDelta = 0; // -1, 0 or +1
};

// What a recorder did with one card's reply.
struct RecordingResult
{
    bool recorded = false;     // the card's block was found and its reports taken
    QVector<CellChange> cells; // cells to repaint; filled only when the table is live
    int errorDelta = 0;        // sum of the cells' error deltas
};

// Every result of a job: per perspective and cable ("X" or "C") a tests list of
// blocks of records, its address index, the card maps and the display words.
//
// The containers are public so that the window, the validation and the CSV import
// can read and fill them; the operations below keep them consistent. A tests list
// and an address index live at a fixed address for as long as their cable entry
// exists, so the table model can hold references to them; before an entry is
// erased, sourceRemoved() is emitted so a model showing it lets go first.
class RecordStore : public QObject
{
    Q_OBJECT

public:
    using CableMap = std::map<int, int>; // card index -> value

    explicit RecordStore(QObject *parent = nullptr);
    ~RecordStore() override;

    std::map<QString, TestsList> tests[3];
    std::map<QString, AddressIndex> addressIndexes[3];
    // Card maps, talker and listener only (the converse entries stay empty).
    std::map<QString, CableMap> cardPairCounts[3];
    std::map<QString, CableMap> cardFirstAddresses[3];
    std::map<QString, CableMap> cardBlocks[3];
    std::map<QString, int> cableCardFlagsAll[3];
    std::map<QString, int> cableCardFlagsMissing[3];
    // Results were recorded since the last settleResults() of the perspective.
    bool pendingSettle[3] = {false, false, false};

    // Places one block per card size at consecutive addresses from start; returns the
    // index of the first block of the run, -1 for no sizes. Existing identical blocks
    // are reused, cards overlapping other blocks are skipped.
    int addBlocks(int perspective, const QString &cable, int start, const QVector<int> &sizes,
                  int ownFlags, int farFlags, int layoutCode);
    // Deletes blocks first..last; run rebuildAddressIndexes() afterwards.
    void deleteBlocks(int perspective, const QString &cable, int first, int last);
    // Drops (reset false) or empties (reset true) what never received a result in the
    // listener and talker lists; returns true when a block or cable was removed.
    bool purgeBlocks(bool reset);
    // Recomputes the listener and talker address indexes and card block links.
    void rebuildAddressIndexes();
    CardBlock findCardBlock(int perspective, const QString &cable, int cardIndex,
                            const CardInfo *card);
    // Deletes every record and empties tests, addressIndexes and the display words.
    void clearAllResults();
    // clearAllResults() plus the card maps and the pendingSettle flags: a new job.
    void resetJob();
    bool hasResultsMatching(const QString &cable, int value, int mask) const;

    // Settles every record of the blocks linked to the perspective's cards.
    void settleResults(int perspective);
    // A copy of the perspective's tests, settled as settleResults() would settle
    // them; the live records, which a running table shows fresh, are not touched.
    std::map<QString, TestsList> settledCopy(int perspective) const;
    // Recomputes the converse perspective of both cables from the listener results.
    void rebuildConverse(int talkerCode, int listenerCode);

    // Records a talker card's beacon acknowledgements into its talker block.
    RecordingResult recordTalkerAcks(const CardInfo *card, int cardIndex, const QString &cable,
                                     int talkerCode, int listenerCode, bool live);
    // Records a listener card's listen results into its listener block. The frame
    // interval and the last packet length give the counter sampling threshold.
    RecordingResult recordListenerResults(const CardInfo *card, int cardIndex, const QString &cable,
                                          int talkerCode, int listenerCode, int frameIntervalUs,
                                          int lastPacketLength, bool live);
    // Reports per counter sample: 5 s worth of replies, at least 1.
    static int sampleThreshold(qint64 frameIntervalUs, qint64 lastPacketLength);

    // Re-maps every record of all perspectives for new layouts, judges and settles
    // it, and clears every pendingSettle flag.
    void applyLayoutsToResults(int talkerCode, int listenerCode);

    // Shorthands that return null when the entry does not exist.
    TestsList *testsFor(int perspective, const QString &cable);
    AddressIndex *indexFor(int perspective, const QString &cable);

signals:
    // Sent before and after every change of a tests list or address index.
    void aboutToChange(const TestsList *list, const AddressIndex *index);
    void changed(const TestsList *list, const AddressIndex *index);
    // Sent before a tests list and its address index are destroyed.
    void sourceRemoved(const TestsList *list, const AddressIndex *index);

private:
    void removeCable(int perspective, const QString &cable);
};

Q_DECLARE_METATYPE(const TestsList *)
Q_DECLARE_METATYPE(const AddressIndex *)
