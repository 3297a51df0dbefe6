/*
 * Emits on every focus gain, window reactivation included, then lets QLineEdit proceed.
 */
#include "specialqlineedit.h"

SpecialQLineEdit::SpecialQLineEdit(QWidget *parent) : QLineEdit(parent) {}

void SpecialQLineEdit::focusInEvent(QFocusEvent *event)
{
    emit editingStarted();
    QLineEdit::focusInEvent(event);
}
