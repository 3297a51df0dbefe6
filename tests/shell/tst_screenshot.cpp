// Renders the main window on a real X server (Xvfb) and keeps the pictures as build
// artefacts, so a reviewer can look at the window without running the program.
#include "qtesttablemodel.h"
#include "recordstore.h"
#include "teststatus.h"
#include "ui_teststatus.h"

#include "modalanswerer.h"

#include <QComboBox>
#include <QDir>
#include <QPainter>
#include <QStyleOptionComboBox>
#include <QtTest>

#include <climits>

namespace {

// Horizontal extent of the text pixels of an area of an image (those that stand out
// from the given background grey level), 0 if none.
int inkWidth(const QImage &image, const QRect &area, int background)
{
    int left = INT_MAX, right = -1;
    const QRect r = area.intersected(image.rect());
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x)
            if (qAbs(qGray(image.pixel(x, y)) - background) > 60) {
                left = qMin(left, x);
                right = qMax(right, x);
            }
    return right < 0 ? 0 : right - left + 1;
}

// The extent of a text drawn whole in a font.
int inkWidth(const QString &text, const QFont &font)
{
    QImage image(600, 60, QImage::Format_RGB32);
    image.fill(Qt::white);
    {
        QPainter painter(&image);
        painter.setFont(font);
        painter.setPen(Qt::black);
        painter.drawText(image.rect().adjusted(10, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter,
                         text);
    }
    return inkWidth(image, image.rect(), 255);
}

// The largest grey-level distance from the first pixel of an area: 0 for a plain area.
int contrast(const QImage &image, const QRect &area)
{
    const QRect r = area.intersected(image.rect());
    const int background = qGray(image.pixel(r.topLeft()));
    int most = 0;
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x)
            most = qMax(most, qAbs(qGray(image.pixel(x, y)) - background));
    return most;
}

} // namespace

class TstScreenshot : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        if (QGuiApplication::platformName() != QLatin1String("xcb"))
            QSKIP("no X server to render on");
        useEmptyTestStore();
        QVERIFY(QDir().mkpath(QStringLiteral(VK620_ARTIFACT_DIR)));
    }

    void startUpWindow()
    {
        TestStatus window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QTest::qWait(200);
        const QImage image = window.grab().toImage();
        QCOMPARE(image.size(), window.size() * window.devicePixelRatioF());
        // The central widget's own background colour fills the margins.
        QCOMPARE(image.pixelColor(4, window.menuBar()->height() + 4), QColor("#ceebfd"));
        QVERIFY(image.save(QStringLiteral(VK620_ARTIFACT_DIR "/mainwindow.png")));
    }

    void windowWithResults()
    {
        TestStatus window;
        Ui::TestStatus *ui = window.form();
        RecordStore *results = window.store();
        results->addBlocks(1, QStringLiteral("X"), 1, {20, 20, 20}, 0, 0, 0);
        results->cableCardFlagsAll[1][QStringLiteral("X")] = 0x05;
        results->rebuildAddressIndexes();
        TestsList *list = results->testsFor(1, QStringLiteral("X"));
        QVERIFY(list);
        const uint32_t statuses[] = {7, 7, 7, 5, 7, 3, 7, 7, 2, 7, 6, 7, 4, 7, 7};
        int n = 0;
        for (Block &block : *list)
            for (auto &record : block)
                if (record) {
                    record->status = statuses[n++ % 15];
                    record->text = QString::number(n);
                }
        ui->ListenerGroupBox->setStyleSheet(TestStatus::activeSideStyle);
        ui->ListenerInputButtonGroupBox->setStyleSheet(TestStatus::activeSideStyle);
        {
            // The look of a listener side in use, without starting the job's bring-up.
            const QSignalBlocker blocker(ui->Listener);
            ui->Listener->setChecked(true);
        }
        ui->ListenerExchangeEdit->setText(QStringLiteral("Central"));
        ui->ListenerSiteEdit->setText(QStringLiteral("Frame 2"));
        window.selectPerspective(ui->ListenerCableXPerspective);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QTest::qWait(200);
        const QImage image = window.grab().toImage();
        QVERIFY(image.save(QStringLiteral(VK620_ARTIFACT_DIR "/mainwindow-results.png")));

        // Each cell shows its record's status colour, the lowest addresses at the
        // bottom, with its text on it.
        const struct
        {
            int address;
            const char *colour;
        } cells[] = {{1, "#32cd32"},  {4, "#ff6347"},  {6, "#f0f3f4"},  {9, "#909497"},
                     {11, "#78d365"}, {13, "#d36872"}, {51, "#f0f3f4"}, {60, "#32cd32"}};
        const qTestTableModel *model = window.tableModel();
        QTableView *view = ui->ResultsTable;
        const qreal ratio = window.devicePixelRatioF();
        int lastRow = -1;
        for (const auto &cell : cells) {
            const QModelIndex index =
                model->indexOf((cell.address - 1) / 20, (cell.address - 1) % 20);
            QVERIFY(index.isValid());
            const QRect rect = view->visualRect(index);
            QVERIFY2(view->viewport()->rect().contains(rect),
                     qPrintable(QString::number(cell.address)));
            const QRect onWindow(view->viewport()->mapTo(&window, rect.topLeft()) * ratio,
                                 rect.size() * ratio);
            const QPoint corner = onWindow.topLeft() + QPoint(3, 3);
            QVERIFY2(image.pixelColor(corner).name() == QLatin1String(cell.colour),
                     qPrintable(QStringLiteral("address %1: %2")
                                    .arg(cell.address)
                                    .arg(image.pixelColor(corner).name())));
            QVERIFY2(contrast(image, onWindow.adjusted(2, 2, -2, -2)) > 100,
                     qPrintable(QString::number(cell.address)));
            if (cell.address == 51)
                QVERIFY(index.row() < lastRow); // above address 13
            lastRow = index.row();
        }
        QCOMPARE(ui->ErrorButton->text(), QStringLiteral("16 Errors"));
    }

    // The layout drop-downs show every entry whole, closed and open, and the entry
    // chosen in the open list stays readable.
    void layoutDropDowns()
    {
        TestStatus window;
        Ui::TestStatus *ui = window.form();
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        for (QComboBox *combo : {ui->TalkerLayoutDropdown, ui->ListenerLayoutDropdown}) {
            for (int item = 0; item < combo->count(); ++item) {
                combo->setCurrentIndex(item);
                QTest::qWait(20);
                const QString text = combo->currentText();
                QStyleOptionComboBox option;
                option.initFrom(combo);
                option.currentText = text;
                QRect field = combo->style()->subControlRect(QStyle::CC_ComboBox, &option,
                                                             QStyle::SC_ComboBoxEditField, combo);
                // Text shows left of the arrow only.
                const QRect arrow = combo->style()->subControlRect(QStyle::CC_ComboBox, &option,
                                                                   QStyle::SC_ComboBoxArrow, combo);
                field.setRight(qMin(field.right(), arrow.left() - 1));
                const QImage closed = combo->grab().toImage();
                QVERIFY2(inkWidth(closed, field.adjusted(1, 1, 0, -1), 255) >=
                             inkWidth(text, combo->font()) - 2,
                         qPrintable(QStringLiteral("closed: ") + text));

                combo->showPopup();
                QAbstractItemView *list = combo->view();
                QTRY_VERIFY(list->isVisible());
                QTest::qWait(50);
                const QImage open = list->viewport()->grab().toImage();
                for (int row = 0; row < combo->count(); ++row) {
                    const QModelIndex index = list->model()->index(row, 0);
                    const QRect rect = list->visualRect(index);
                    const QString entry = combo->itemText(row);
                    const int background = qGray(open.pixel(rect.right() - 1, rect.center().y()));
                    QVERIFY2(inkWidth(open, rect, background) >= inkWidth(entry, combo->font()) - 2,
                             qPrintable(QStringLiteral("open: ") + entry));
                    QVERIFY2(contrast(open, rect) >= 100,
                             qPrintable(QStringLiteral("open: ") + entry));
                }
                if (item == 2)
                    QVERIFY(open.save(QStringLiteral(VK620_ARTIFACT_DIR "/") + combo->objectName() +
                                      QStringLiteral("-open.png")));
                combo->hidePopup();
                QTRY_VERIFY(!list->isVisible());
            }
        }
        QVERIFY(window.grab().save(QStringLiteral(VK620_ARTIFACT_DIR "/mainwindow-layouts.png")));
    }
};

int main(int argc, char **argv)
{
    // Without a display there is nothing to render on; the test then skips.
    if (qEnvironmentVariableIsEmpty("DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    TstScreenshot test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_screenshot.moc"
