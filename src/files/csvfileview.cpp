#include "csvfileview.h"

#include <QFile>
#include <QHBoxLayout>
#include <QTableWidget>

CSVFileView::CSVFileView(QWidget *parent) : QScrollArea(parent)
{
    if (objectName().isEmpty())
        setObjectName(QStringLiteral("CSVFileView"));
    resize(1065, 740);
    setWidgetResizable(true);
    m_contents = new QWidget();
    m_contents->setObjectName(QStringLiteral("scrollAreaWidgetContents"));
    m_contents->setGeometry(0, 0, 1063, 738);
    m_layout = new QHBoxLayout(m_contents);
    m_layout->setObjectName(QStringLiteral("horizontalLayout"));
    m_table = new QTableWidget(m_contents);
    m_table->setObjectName(QStringLiteral("csvTable"));
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    policy.setHeightForWidth(m_table->sizePolicy().hasHeightForWidth());
    m_table->setSizePolicy(policy);
    m_table->setRowCount(1);
    m_table->setColumnCount(1);
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_layout->addWidget(m_table);
    setWidget(m_contents);
    setWindowTitle(tr("CSVFile"));
    // A viewer left open must not hold the program after the main window closed.
    setAttribute(Qt::WA_QuitOnClose, false);
}

void CSVFileView::showFile(const QString &path)
{
    m_table->clearContents();
    m_table->setRowCount(Rows);
    m_table->setColumnCount(Columns);
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return;
    const QString text = QString::fromUtf8(file.read(MaxBytes));
    file.close();
    QVector<QStringRef> lines = text.splitRef(QLatin1Char('\n'));
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast(); // the line feed ending the last line
    int row = 0;
    for (QStringRef line : lines) {
        if (row >= Rows)
            break;
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
        int column = 0;
        for (const QStringRef &field : line.split(QLatin1Char(','))) {
            if (column >= Columns)
                break;
            m_table->setItem(row, column++, new QTableWidgetItem(field.toString()));
        }
        ++row;
    }
}
