#pragma once

#include <QStyledItemDelegate>

// Draws a cell's text in a smaller font when it is wider than the cell, down to a
// floor, so that a fault text ("CA16/CB16") reads whole at the window's own size
// rather than being cut; below the floor the text is elided as usual.
class FittingCellDelegate : public QStyledItemDelegate
{
    Q_OBJECT

public:
    // The smallest share of the table's font a text is shrunk to, and the smallest size.
    static constexpr qreal SmallestShare = 0.6;
    static constexpr qreal SmallestPointSize = 6.0;

    using QStyledItemDelegate::QStyledItemDelegate;

protected:
    void initStyleOption(QStyleOptionViewItem *option, const QModelIndex &index) const override;
};
