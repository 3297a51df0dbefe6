#pragma once

#include "testrecord.h"

#include <QAbstractTableModel>

#include <utility>

class RecordStore;

// Shows one tests list of the record store as a grid of pair positions, the lowest
// addresses in the bottom row. It copies nothing: it keeps references to the tests
// list and address index it shows and computes every cell from them, so they must
// stay in place while shown (the record store guarantees that and says so before
// it destroys one). Every change of shape or contents is a model reset; single
// cells are repainted through the view (indexOf()).
class qTestTableModel : public QAbstractTableModel
{
    Q_OBJECT

public:
    explicit qTestTableModel(QObject *parent = nullptr);
    ~qTestTableModel() override;

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;

    // The process-wide empty source.
    static const TestsList &emptyTests();
    static const AddressIndex &emptyIndex();

    // Shows list and index with the given number of addresses per row.
    void setSource(const TestsList &list, const AddressIndex &index, int columns);
    // Shows nothing (the shared empty source, 0 columns).
    void clearSource();
    bool hasSource(const TestsList *list) const { return list == tests; }

    // Follows a record store's change notifications; the store also tells which
    // perspective the shown list belongs to (the tooltips' words).
    void watch(const RecordStore *store);
    // The perspective whose tests list is shown, or -1 (none, or not of the watched store).
    int shownPerspective() const;

    // Block index and position in the block of a cell, or (-1, 0).
    std::pair<int, int> cellAddress(const QModelIndex &index) const;
    std::pair<int, int> cellAddress(int row, int column) const;
    // The cell of record pair of block, or an invalid index.
    QModelIndex indexOf(int block, int pair) const;

    int firstAddress() const { return first; }
    // One past the last address; beyond int when a block ends at INT_MAX.
    qint64 endAddress() const { return end; }

    // Colour of a record's status; a null record has its own colour.
    static QColor statusColour(const TestRecord *record);

public slots:
    void notifyAboutToChange(const TestsList *list, const AddressIndex *index);
    void notifyChanged(const TestsList *list, const AddressIndex *index);
    void notifySourceRemoved(const TestsList *list, const AddressIndex *index);

private:
    void beginReset();
    void recompute();
    qint64 blockStart(int k) const;
    int blockSizeAt(int k) const;

    // Addresses span the whole int range (a results file may carry any pair number),
    // so sums of addresses, sizes and rows are taken in 64 bits.
    int columns = 0;
    int rows = 0;
    int first = 0;
    qint64 end = 0;
    mutable qint64 cacheStart = 0;
    mutable qint64 cacheEnd = 0;
    mutable int cacheBlock = 0;
    const TestsList *tests;
    const AddressIndex *addresses;
    const RecordStore *store = nullptr;
    bool resetting = false;
};
