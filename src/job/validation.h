#pragma once

#include <QList>
#include <QString>
#include <QVector>

#include <map>
#include <utility>
#include <vector>

// The pure parts of the line card validation: how a card set lines up with the blocks
// already tested on a cable, how conflicting blocks are deleted, and the texts.
namespace validation {

// A block of a cable's tested blocks: its index, first pair number and size.
struct TestedBlock
{
    int index = 0;
    int first = 0;
    int size = 0;
};

// How a new card range lines up with the tested blocks.
struct Alignment
{
    std::map<int, int> cardBlocks; // card index -> block index of an aligned block
    QVector<int> conflicts;        // overlapping blocks that no card matches, ascending
};

// True when the block first..first+size-1 overlaps the range start..start+pairs-1.
bool overlaps(qint64 first, qint64 size, qint64 start, qint64 pairs);

// Checks every tested block against cards of the given sizes placed from start.
Alignment alignCards(const QVector<int> &sizes, int start, const std::vector<TestedBlock> &blocks);

// Runs of consecutive block numbers (first, last), highest run first.
QVector<std::pair<int, int>> deletionRuns(QVector<int> blocks);

// Links cards placed from start to the blocks that start at their first pair with
// their size, walking the blocks in index order from the first new one.
std::map<int, int> mapCardsToBlocks(const QVector<int> &sizes, int start,
                                    const std::vector<TestedBlock> &blocks);

// Some card of the cable has a size property and some lacks it.
bool mixedCards(int flagsAll, int flagsMissing);

// The firmware box text: the first line, then one line per serial number.
QString firmwareListText(const QString &firstLine, const QList<quint32> &serials);

} // namespace validation
