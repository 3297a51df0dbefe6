/*
 * Maps grid cells to addresses and addresses to records, without holding any records itself.
 * recompute() derives the address range and row count from the current list and index; data() then
 * goes through cellAddress() to a block and a position in it. Store notifications open a reset
 * before a change and close it in recompute(), so geometry and cache must not be relied on in
 * between. The source pointers are never null: with no source they point to the shared empty
 * objects, which are recognised by address.
 */
#include "qtesttablemodel.h"

#include "pairdescription.h"
#include "recordstore.h"

#include <QBrush>
#include <QColor>
#include <QLoggingCategory>

#include <climits>

Q_LOGGING_CATEGORY(lcTestTableModel, "vk620.results.qtesttablemodel", QtInfoMsg)

namespace {

// data() leaves cells beyond these two limits blank, although they still count towards the rows
// and the address range.
constexpr int maxBlocks = 1000;
constexpr int maxPairs = 32;
constexpr int centred = Qt::AlignHCenter | Qt::AlignVCenter;

} // namespace

qTestTableModel::qTestTableModel(QObject *parent)
    : QAbstractTableModel(parent), tests(&emptyTests()), addresses(&emptyIndex())
{
}

qTestTableModel::~qTestTableModel() = default;

const TestsList &qTestTableModel::emptyTests()
{
    // A single static object gives "no source" a fixed address; a real list that happens to be
    // empty is a different object.
    static const TestsList empty;
    return empty;
}

const AddressIndex &qTestTableModel::emptyIndex()
{
    static const AddressIndex empty;
    return empty;
}

void qTestTableModel::watch(const RecordStore *watched)
{
    store = watched;
    // With the pointer cleared, shownPerspective() answers -1 instead of reading a destroyed
    // store.
    connect(store, &QObject::destroyed, this, [this] { store = nullptr; });
    connect(store, &RecordStore::aboutToChange, this, &qTestTableModel::notifyAboutToChange);
    connect(store, &RecordStore::changed, this, &qTestTableModel::notifyChanged);
    connect(store, &RecordStore::sourceRemoved, this, &qTestTableModel::notifySourceRemoved);
}

int qTestTableModel::shownPerspective() const
{
    if (!store || tests == &emptyTests())
        return -1;
    for (int p = 0; p < PERSPECTIVE_COUNT; ++p)
        for (const auto &entry : store->tests[p])
            if (&entry.second == tests)
                return p;
    return -1;
}

int qTestTableModel::rowCount(const QModelIndex &) const
{
    return rows;
}

int qTestTableModel::columnCount(const QModelIndex &) const
{
    return columns;
}

void qTestTableModel::beginReset()
{
    // A change may announce itself and then arrive through notifyChanged() or setSource(), both of
    // which call this again. The flag keeps beginResetModel() paired with the one endResetModel()
    // in recompute().
    if (!resetting) {
        resetting = true;
        beginResetModel();
    }
}

void qTestTableModel::setSource(const TestsList &list, const AddressIndex &index, int cols)
{
    beginReset();
    tests = &list;
    addresses = &index;
    columns = cols;
    recompute();
}

void qTestTableModel::clearSource()
{
    setSource(emptyTests(), emptyIndex(), 0);
}

void qTestTableModel::notifyAboutToChange(const TestsList *list, const AddressIndex *index)
{
    // One match is enough, because cell positions depend on both the list and the index.
    if (list == tests || index == addresses)
        beginReset();
}

void qTestTableModel::notifyChanged(const TestsList *list, const AddressIndex *index)
{
    const bool sameList = list == tests;
    const bool sameIndex = index == addresses;
    if (!sameList && !sameIndex)
        return;
    if (!sameList)
        qCDebug(lcTestTableModel) << "tests list has been corrupted!";
    else if (!sameIndex)
        qCDebug(lcTestTableModel) << "address index has been corrupted!";
    // Opens the reset here too, in case no announcement came before the change.
    beginReset();
    recompute();
}

void qTestTableModel::notifySourceRemoved(const TestsList *list, const AddressIndex *index)
{
    // Never keep a reference to a list or index that is about to be destroyed.
    if ((list && list == tests) || (index && index == addresses))
        clearSource();
}

qint64 qTestTableModel::blockStart(int k) const
{
    auto it = addresses->find(k);
    return it == addresses->end() ? 0 : it->second;
}

int qTestTableModel::blockSizeAt(int k) const
{
    if (k < 0 || k >= static_cast<int>(tests->size()))
        return 0;
    return static_cast<int>((*tests)[static_cast<size_t>(k)].size());
}

void qTestTableModel::recompute()
{
    // An empty range (0 to 0) matches no address, so a block position cached before the change
    // cannot be returned.
    cacheStart = cacheEnd = cacheBlock = 0;
    if (tests == &emptyTests() || addresses == &emptyIndex() || columns <= 0 || tests->empty()) {
        first = end = rows = 0;
    } else {
        const int last = static_cast<int>(tests->size()) - 1;
        first = static_cast<int>(blockStart(0));
        // The range runs from the start of block 0 to the end of the last block, which relies on
        // blocks lying in ascending address order.
        end = blockStart(last) + blockSizeAt(last);
        // Blocks at both ends of the int range in one column would need 2^32 rows.
        rows = end > first
                   ? static_cast<int>(qMin<qint64>((end + columns - first - 1) / columns, INT_MAX))
                   : 0;
    }
    if (resetting) {
        resetting = false;
        endResetModel();
    }
}

std::pair<int, int> qTestTableModel::cellAddress(const QModelIndex &index) const
{
    return cellAddress(index.row(), index.column());
}

std::pair<int, int> qTestTableModel::cellAddress(int row, int column) const
{
    // Rows count upwards from the bottom. With first 1, 10 columns and 3 rows, row 2 column 0 is
    // address 1 and row 0 column 4 is address 25.
    const qint64 a = (static_cast<qint64>(rows) - 1 - row) * columns + column + first;
    if (cacheStart <= a && a < cacheEnd)
        return {cacheBlock, static_cast<int>(a - cacheStart)};
    // Catches the unused cells at the right of the top row when the range does not fill it.
    if (a < first || a >= end)
        return {-1, 0};

    const int n = static_cast<int>(tests->size());
    int k = 0;
    qint64 s = first, e = end;
    if (n > 1) {
        // Interpolation search over the candidate blocks lo..hi (inclusive), whose
        // addresses span loAddr..hiAddr; blocks are ascending and need not touch.
        int lo = 0, hi = n - 1;
        qint64 loAddr = blockStart(lo), hiAddr = blockStart(hi) + blockSizeAt(hi);
        bool found = false;
        while (lo <= hi) {
            // Besides ending the search when the address falls into a gap between blocks, this
            // guarantees hiAddr > loAddr, so the division below never divides by zero.
            if (a < loAddr || a >= hiAddr)
                return {-1, 0};
            // Guesses the block by proportion: with four blocks of 10 from address 1, address 25
            // gives 24 * 4 / 40 = 2. Block 2 starts at 21, so the position is 4. A miss excludes
            // block k itself, so the loop ends.
            const qint64 span = hi - lo + 1;
            // An address span below 2^32 times a block count below 2^31 fits.
            k = lo + static_cast<int>((a - loAddr) * span / (hiAddr - loAddr));
            k = qBound(lo, k, hi);
            s = blockStart(k);
            e = s + blockSizeAt(k);
            if (a < s) {
                hi = k - 1;
                if (hi >= lo)
                    hiAddr = blockStart(hi) + blockSizeAt(hi);
            } else if (a >= e) {
                lo = k + 1;
                if (lo <= hi)
                    loAddr = blockStart(lo);
            } else {
                found = true;
                break;
            }
        }
        if (!found)
            return {-1, 0};
    } else if (a < s || a >= e) {
        return {-1, 0};
    }
    // Neighbouring cells of a row often share a block, so remembering the last hit spares them the
    // search. Failed lookups leave the cache as it was.
    cacheBlock = k;
    cacheStart = s;
    cacheEnd = e;
    return {k, static_cast<int>(a - s)};
}

// The inverse of cellAddress(). With first 1, 10 columns and 3 rows, address 25 gives b = 24,
// hence row 3 - 2 - 1 = 0 and column 4. The pair is not compared with the block's size, so the
// caller passes an existing position.
QModelIndex qTestTableModel::indexOf(int block, int pair) const
{
    if (columns <= 0 || addresses == &emptyIndex())
        return QModelIndex();
    auto it = addresses->find(block);
    if (it == addresses->end())
        return QModelIndex();
    const qint64 b = static_cast<qint64>(it->second) + pair - first;
    // b is tested for below zero separately, since division rounds towards zero and would put a
    // small negative offset in the bottom row.
    if (b < 0 || b / columns >= rows)
        return QModelIndex();
    return index(static_cast<int>(rows - b / columns - 1), static_cast<int>(b % columns));
}

// Even statuses are the settled forms and odd ones the fresh forms of the same result; STATUS_NONE
// takes the default colour.
QColor qTestTableModel::statusColour(const TestRecord *record)
{
    if (!record)
        return QColor(0xce, 0xeb, 0xfd);
    switch (record->status) {
    case 2:
        return QColor(0x90, 0x94, 0x97);
    case 3:
        return QColor(0xf0, 0xf3, 0xf4);
    case 4:
        return QColor(0xd3, 0x68, 0x72);
    case 5:
        return QColor(0xff, 0x63, 0x47);
    case 6:
        return QColor(0x78, 0xd3, 0x65);
    case 7:
        return QColor(0x32, 0xcd, 0x32);
    default:
        return QColor(0xff, 0xa5, 0x00);
    }
}

QVariant qTestTableModel::data(const QModelIndex &index, int role) const
{
    if (role == Qt::TextAlignmentRole)
        return centred;
    if (role != Qt::DisplayRole && role != Qt::BackgroundRole && role != Qt::ToolTipRole)
        return QVariant();
    if (!index.isValid() || index.row() < 0 || index.row() >= rows || index.column() < 0 ||
        index.column() >= columns)
        return QVariant();
    const std::pair<int, int> at = cellAddress(index.row(), index.column());
    // A cell in no block gets neither text nor colour. A position inside a block without a record
    // goes on and gets the null record's colour.
    if (at.first < 0 || at.first >= maxBlocks || at.second < 0 || at.second >= maxPairs)
        return QVariant();

    const TestRecord *record = nullptr;
    if (at.first >= static_cast<int>(tests->size())) {
        qCDebug(lcTestTableModel) << "missing block!";
    } else {
        const Block &block = (*tests)[static_cast<size_t>(at.first)];
        if (at.second >= static_cast<int>(block.size()))
            qCDebug(lcTestTableModel) << "missing pair!";
        else
            record = block[static_cast<size_t>(at.second)].get();
    }
    if (role == Qt::DisplayRole)
        return record ? QVariant(record->text) : QVariant();
    if (role == Qt::ToolTipRole) {
        // The cell's address is its row label plus its column label minus one.
        const qint64 address =
            (static_cast<qint64>(rows) - 1 - index.row()) * columns + index.column() + first;
        return describePair(record, shownPerspective(), address).toolTip();
    }
    return QBrush(statusColour(record));
}

QVariant qTestTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (role == Qt::TextAlignmentRole)
        return orientation == Qt::Horizontal ? centred : int(Qt::AlignRight);
    if (role != Qt::DisplayRole)
        return QVariant();
    // Columns count from 1 and a row's label is its lowest address, so with first 1 and 10 columns
    // the bottom row reads 1 and the one above it 11.
    if (orientation == Qt::Horizontal)
        return QString::number(section + 1);
    return QString::number((static_cast<qint64>(rows) - 1 - section) * columns + first);
}
