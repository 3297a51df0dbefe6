#include "fittingcelldelegate.h"

#include <QApplication>
#include <QFontMetricsF>
#include <QStyle>
#include <QtMath>

void FittingCellDelegate::initStyleOption(QStyleOptionViewItem *option,
                                          const QModelIndex &index) const
{
    QStyledItemDelegate::initStyleOption(option, index);
    // Size hints come without a cell; only painting fits the text.
    if (option->text.isEmpty() || !option->rect.isValid())
        return;
    const QWidget *widget = option->widget;
    const QStyle *style = widget ? widget->style() : QApplication::style();
    // The style keeps this margin on each side of an item's text.
    const int margin = style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, widget) + 1;
    const qreal room = option->rect.width() - 2 * margin;
    const qreal needed = QFontMetricsF(option->font).horizontalAdvance(option->text);
    if (needed <= room || room <= 0)
        return;
    QFont font = option->font;
    const qreal size = font.pointSizeF() > 0 ? font.pointSizeF() : 0;
    if (size <= 0)
        return;
    const qreal floor = qMin(size, SmallestPointSize);
    // Scale down, then step down by tenths of a point until the text fits: glyph
    // widths do not scale exactly with the size.
    qreal fitted = qMax(floor, size * room / needed);
    font.setPointSizeF(fitted);
    while (fitted > floor && QFontMetricsF(font).horizontalAdvance(option->text) > room) {
        fitted = qMax(floor, fitted - 0.1 * qCeil(size / 10));
        font.setPointSizeF(fitted);
    }
    option->font = font;
}
