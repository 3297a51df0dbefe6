#include "repairpanel.h"

#include <QLabel>
#include <QPlainTextEdit>
#include <QVBoxLayout>

RepairPanel::RepairPanel(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("RepairPanel"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 4, 4, 4);
    m_heading = new QLabel(this);
    m_heading->setObjectName(QStringLiteral("RepairEnd"));
    QFont bold = m_heading->font();
    bold.setBold(true);
    m_heading->setFont(bold);
    m_text = new QPlainTextEdit(this);
    m_text->setObjectName(QStringLiteral("RepairText"));
    m_text->setReadOnly(true);
    // One move or fault a line, as long as it is: a line cut in two reads as two.
    m_text->setLineWrapMode(QPlainTextEdit::NoWrap);
    layout->addWidget(m_heading);
    layout->addWidget(m_text);
    showList(RepairList());
}

void RepairPanel::showList(const RepairList &list)
{
    m_list = list;
    // The list says which end it is for; the heading says how to get the other one.
    m_heading->setText(list.end == RepairEnd::Talker
                           ? tr("Work at the talker's frame. View Listener X or C gives the "
                                "listener's end.")
                           : tr("Work at the listener's frame. View Listener Projection X or C "
                                "gives the talker's end."));
    const QString text = list.lines().join(QLatin1Char('\n'));
    // Rewritten only when it changed, so that a run does not keep moving the view.
    if (m_text->toPlainText() != text)
        m_text->setPlainText(text);
}

QStringList RepairPanel::shownLines() const
{
    return QStringList{m_heading->text()} + m_text->toPlainText().split(QLatin1Char('\n'));
}
