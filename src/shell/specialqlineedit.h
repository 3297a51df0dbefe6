#pragma once

#include <QLineEdit>

// A line edit that tells when the user enters it, before it takes the focus, so the
// window can react to the start of an edit rather than only to its end.
class SpecialQLineEdit : public QLineEdit
{
    Q_OBJECT

public:
    explicit SpecialQLineEdit(QWidget *parent = nullptr);

signals:
    void editingStarted();

protected:
    void focusInEvent(QFocusEvent *event) override;
};
