#pragma once

#include <QStyledItemDelegate>

// Draws a cell's text in a smaller font when it is wider than the cell, down to a
// floor, so that a fault text ("CA16/CB16") reads whole at the window's own size
// rather than being cut; below the floor the text is elided as usual. The floor is
// the same whatever the table's font: a share of it cut the text at the larger sizes.
class FittingCellDelegate : public QStyledItemDelegate
{
    Q_OBJECT

public:
    // The smallest size a text is shrunk to.
    static constexpr qreal SmallestPointSize = 6.0;

    using QStyledItemDelegate::QStyledItemDelegate;

protected:
    void initStyleOption(QStyleOptionViewItem *option, const QModelIndex &index) const override;
};
