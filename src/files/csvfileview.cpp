#include "csvfileview.h"

#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QShortcut>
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
    // A window of its own with nothing to lose: the keys that close such a window.
    for (const QKeySequence &key :
         {QKeySequence(Qt::Key_Escape), QKeySequence(Qt::CTRL + Qt::Key_W)}) {
        auto *shortcut = new QShortcut(key, this);
        shortcut->setContext(Qt::WindowShortcut);
        connect(shortcut, &QShortcut::activated, this, &QWidget::close);
    }
}

void CSVFileView::showFile(const QString &path)
{
    m_table->clearContents();
    m_table->clearSpans();
    m_table->setRowCount(Rows);
    m_table->setColumnCount(Columns);
    setWindowTitle(tr("%1 - CSV viewer").arg(QFileInfo(path).fileName()));
    setWindowFilePath(path);
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return;
    const QString text = QString::fromUtf8(file.read(MaxBytes));
    file.close();
    QVector<QStringRef> lines = text.splitRef(QLatin1Char('\n'));
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast(); // the line feed ending the last line
    // Lines of one field (the seal and the header lines) run across the row; the
    // columns are sized to the other lines, so no cell of theirs is cut.
    QVector<QPair<int, QString>> wholeRows;
    int row = 0;
    for (QStringRef line : lines) {
        if (row >= Rows)
            break;
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
        const QVector<QStringRef> fields = line.split(QLatin1Char(','));
        if (fields.size() == 1) {
            wholeRows.append({row++, line.toString()});
            continue;
        }
        int column = 0;
        for (const QStringRef &field : fields) {
            if (column >= Columns)
                break;
            m_table->setItem(row, column++, new QTableWidgetItem(field.toString()));
        }
        ++row;
    }
    m_table->resizeColumnsToContents();
    int across = 0;
    for (int column = 0; column < Columns; ++column)
        across += m_table->columnWidth(column);
    int widest = 0;
    for (const auto &whole : wholeRows) {
        auto *item = new QTableWidgetItem(whole.second);
        m_table->setItem(whole.first, 0, item);
        m_table->setSpan(whole.first, 0, 1, Columns);
        widest = qMax(widest, m_table->fontMetrics().horizontalAdvance(whole.second) + 16);
    }
    // A file of few columns still shows its longest line whole.
    if (widest > across)
        m_table->setColumnWidth(Columns - 1, m_table->columnWidth(Columns - 1) + widest - across);
}
