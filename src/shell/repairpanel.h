#pragma once

#include "repairlist.h"

#include <QWidget>

class QLabel;
class QPlainTextEdit;

// The repair list beside the map: which end it is worked out for, and the list as
// a technician reads it, "Nothing to re-terminate" for a good cable.
class RepairPanel : public QWidget
{
    Q_OBJECT

public:
    explicit RepairPanel(QWidget *parent = nullptr);

    void showList(const RepairList &list);
    const RepairList &list() const { return m_list; }
    // What the panel shows, one line each: the heading, then the list's lines.
    QStringList shownLines() const;

private:
    RepairList m_list;
    QLabel *m_heading = nullptr;
    QPlainTextEdit *m_text = nullptr;
};
