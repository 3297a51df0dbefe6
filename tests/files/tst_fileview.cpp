/*
 * Checks the CSV viewer through what a user would see: the cells of its table, its window title
 * and column widths, and how it behaves when the program ends. The data-driven tests write a row's
 * bytes to a temporary file, have the viewer show it and read the table back. The last test runs
 * the application's event loop with a main window and a viewer open, and expects the loop to end
 * once the main window closes.
 */
#include "csvfileview.h"

#include <QMainWindow>
#include <QPointer>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

class TestFileView : public QObject
{
    Q_OBJECT

private slots:
    void showFile_data();
    void showFile();
    void namesTheFileAndShowsCellsWhole_data();
    void namesTheFileAndShowsCellsWhole();
    void quitsWithTheMainWindow();
};

void TestFileView::showFile_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("lines");
    QTest::addColumn<QStringList>("cells"); // "row,column=text"
    QByteArray many;
    for (int i = 0; i < 600; ++i)
        many += QByteArray::number(i) + ",x\n";
    QTest::newRow("600 lines") << many << 500
                               << QStringList{"0,0=0", "0,1=x", "499,0=499", "499,1=x"};
    // The last line has six fields, two of them empty. An empty field still needs an item, with
    // empty text, which "3,2=" checks.
    QTest::newRow("hash and header lines")
        << QByteArray("abcdefg0123\nsaltmark4567\n# Listener Exchange:A:B\n1,AX,,?,,1\n") << 4
        << QStringList{"0,0=abcdefg0123", "2,0=# Listener Exchange:A:B", "3,2=", "3,5=1"};
    // Fields 0 to 12 fill the 13 columns; the fourteenth has no column to go to.
    QTest::newRow("14 fields") << QByteArray("0,1,2,3,4,5,6,7,8,9,10,11,12,13\n") << 1
                               << QStringList{"0,12=12"};
    // The carriage return must not end up in the last cell, and the two bytes c3 bc must be read
    // as one character.
    QTest::newRow("CRLF and UTF-8")
        << QByteArray("Z\xc3\xbcrich,b\r\n") << 1 << QStringList{"0,0=Z\xc3\xbcrich", "0,1=b"};
    QTest::newRow("no last line feed") << QByteArray("a\nb") << 2 << QStringList{"1,0=b"};
    // Empty bytes make showFile() write nothing, so the viewer is given a path that does not exist
    // and has to end up with no filled row.
    QTest::newRow("missing file") << QByteArray() << 0 << QStringList{};
}

void TestFileView::showFile()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, lines);
    QFETCH(QStringList, cells);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("view.csv"));
    if (!bytes.isEmpty()) {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    CSVFileView view;
    QCOMPARE(view.objectName(), QStringLiteral("CSVFileView"));
    QCOMPARE(view.table()->objectName(), QStringLiteral("csvTable"));
    // A file shown before must not leave cells behind.
    QTemporaryDir other;
    QFile before(other.filePath(QStringLiteral("b.csv")));
    QVERIFY(before.open(QIODevice::WriteOnly));
    // 550 lines of 13 fields cover the whole grid of 500 by 13, so any cell the second call fails
    // to clear is counted below.
    for (int i = 0; i < 550; ++i)
        before.write("old,old,old,old,old,old,old,old,old,old,old,old,old\n");
    // Closing flushes the buffered lines to disk before the viewer opens the file.
    before.close();
    view.showFile(before.fileName());
    view.showFile(path);

    QTableWidget *t = view.table();
    QCOMPARE(t->rowCount(), 500);
    QCOMPARE(t->columnCount(), 13);
    // A row counts as filled as soon as one cell has an item, even one with empty text. Rows past
    // the end of the file must therefore have no items at all.
    int filledRows = 0;
    for (int r = 0; r < t->rowCount(); ++r) {
        bool any = false;
        for (int c = 0; c < t->columnCount(); ++c)
            any = any || t->item(r, c);
        filledRows += any;
    }
    QCOMPARE(filledRows, lines);
    for (const QString &cell : cells) {
        // For "3,5=1" the comma is at 1 and the equals sign at 3, giving row 3, column 5 and text
        // "1". Only the first of each is used, so the text itself may contain both.
        const int comma = cell.indexOf(QLatin1Char(','));
        const int eq = cell.indexOf(QLatin1Char('='));
        const int r = cell.left(comma).toInt();
        const int c = cell.mid(comma + 1, eq - comma - 1).toInt();
        QTableWidgetItem *item = t->item(r, c);
        QVERIFY2(item, qPrintable(cell));
        QCOMPARE(item->text(), cell.mid(eq + 1));
    }
}

void TestFileView::namesTheFileAndShowsCellsWhole_data()
{
    QTest::addColumn<QByteArray>("bytes");
    const QByteArray seal(64, 'e');
    QTest::newRow("results file") << QByteArray(
        "#DIGEST:" + seal + "\n#SALT:" + seal +
        "\n# DateTime Test Done:16/12/26 09:41\n# Listener Exchange:Kings Cross "
        "Telephone Exchange\nPair,Talker Pair A,Talker Pair B,Cable A,Cable B,"
        "Status,Flags A,Flags B\n1,1,1,X,X,1,,\n2,CA16/CB16,7,X,C,4,NOPE,D\n");
    QTest::newRow("only header lines")
        << QByteArray("# Listener Site:the far end of a long corridor, level 3\n# Note:x\n");
}

// The title names the file, and every cell (header lines, column names, data) is as
// wide as its text.
void TestFileView::namesTheFileAndShowsCellsWhole()
{
    QFETCH(QByteArray, bytes);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Kings Cross 16-12-26.csv"));
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(bytes);
    f.close();
    CSVFileView view;
    view.showFile(path);
    view.show();
    // The widths are measured only once the window is on screen, when its style, font and layout
    // have been applied.
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    QCOMPARE(view.windowTitle(), QStringLiteral("Kings Cross 16-12-26.csv - CSV viewer"));
    QTableWidget *t = view.table();
    int checked = 0;
    for (int r = 0; r < t->rowCount(); ++r)
        for (int c = 0; c < t->columnCount(); ++c) {
            const QTableWidgetItem *item = t->item(r, c);
            if (!item || item->text().isEmpty())
                continue;
            // The advance is the bare text without cell margins, so a column has to be strictly
            // wider than it.
            const int needed = t->fontMetrics().horizontalAdvance(item->text());
            const int width = t->visualRect(t->model()->index(r, c)).width();
            QVERIFY2(width > needed, qPrintable(QStringLiteral("%1 (%2 px in %3 px)")
                                                    .arg(item->text())
                                                    .arg(needed)
                                                    .arg(width)));
            ++checked;
        }
    // Guards against a pass on an empty table, where the loops would have nothing to check.
    QVERIFY(checked >= 2);
}

// Runs the application's own event loop: the program ends when the main window
// closes, with a viewer still open.
void TestFileView::quitsWithTheMainWindow()
{
    // The viewer may delete itself on closing; the QPointer then becomes null, and the delete at
    // the end does nothing.
    QPointer<CSVFileView> view = new CSVFileView();
    view->setAttribute(Qt::WA_DeleteOnClose);
    {
        QMainWindow main;
        main.show();
        view->show();
        // The close is queued because it has to happen while exec() is running; closing earlier
        // would leave no loop to end.
        QTimer::singleShot(0, &main, &QWidget::close);
        // If the open viewer kept the loop alive, this would end it after 3 s with code 1, turning
        // a hang into a failed comparison.
        QTimer guard;
        guard.setSingleShot(true);
        QObject::connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(1); });
        guard.start(3000);
        QCOMPARE(QApplication::exec(), 0);
    }
    delete view; // closed by the quitting application already, if at all
}

QTEST_MAIN(TestFileView)
#include "tst_fileview.moc"
