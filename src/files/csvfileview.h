#pragma once

#include <QScrollArea>

class QHBoxLayout;
class QTableWidget;

// A read-only window showing any results file cell by cell, the hash and header
// lines included. It does not keep the program running once the main window closes.
class CSVFileView : public QScrollArea
{
    Q_OBJECT

public:
    static constexpr int Rows = 500;
    static constexpr int Columns = 13;
    // More than any results file can be; the rest of a larger file is not read.
    static constexpr qint64 MaxBytes = 4 * 1048576;

    explicit CSVFileView(QWidget *parent = nullptr);

    // Fills the table from the file at path; the table stays empty when it cannot be
    // opened. Lines beyond the first Rows and fields beyond the first Columns are
    // not shown.
    void showFile(const QString &path);

    QTableWidget *table() const { return m_table; }

private:
    QWidget *m_contents = nullptr;
    QHBoxLayout *m_layout = nullptr;
    QTableWidget *m_table = nullptr;
};
