// Renders the main window on a real X server (Xvfb) and keeps the pictures as build
// artefacts, so a reviewer can look at the window without running the program.
#include "fittingcelldelegate.h"
#include "jobsession.h"
#include "qtesttablemodel.h"
#include "recordstore.h"
#include "teststatus.h"
#include "ui_teststatus.h"

#include "modalanswerer.h"

#include <QComboBox>
#include <QDir>
#include <QGeoPositionInfo>
#include <QLabel>
#include <QPainter>
#include <QStyleOptionComboBox>
#include <QtTest>

#include <climits>

namespace {

// Horizontal extent of the text pixels of an area of an image (those that stand out
// from the given background grey level), 0 if none.
int inkWidth(const QImage &image, const QRect &area, int background, int threshold = 60)
{
    int left = INT_MAX, right = -1;
    const QRect r = area.intersected(image.rect());
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x)
            if (qAbs(qGray(image.pixel(x, y)) - background) > threshold) {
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

// Whether the rightmost ink of an area is low (the dots of an ellipsis) rather than
// as tall as the text: a text cut short ends in "...".
bool endsInDots(const QImage &image, const QRect &area, int background)
{
    const QRect r = area.intersected(image.rect());
    auto ink = [&](int x, int y) { return qAbs(qGray(image.pixel(x, y)) - background) > 60; };
    int right = -1, top = INT_MAX, bottom = -1;
    for (int x = r.left(); x <= r.right(); ++x)
        for (int y = r.top(); y <= r.bottom(); ++y)
            if (ink(x, y)) {
                right = qMax(right, x);
                top = qMin(top, y);
                bottom = qMax(bottom, y);
            }
    if (right < 0)
        return false;
    // The last glyph's columns: back from the right edge to the first blank column.
    int lastTop = INT_MAX, lastBottom = -1;
    for (int x = right; x >= r.left(); --x) {
        bool any = false;
        for (int y = r.top(); y <= r.bottom(); ++y)
            if (ink(x, y)) {
                any = true;
                lastTop = qMin(lastTop, y);
                lastBottom = qMax(lastBottom, y);
            }
        if (!any)
            break;
    }
    return (lastBottom - lastTop + 1) * 2 < bottom - top + 1;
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

    // At the window's initial size, with a place shown and a faulty cable's map: the
    // title keeps its whole width beside the place labels, and every fault text reads
    // whole in its cell, smaller where it must be, never cut to "...".
    void initialSizeReadsWhole()
    {
        TestStatus window;
        Ui::TestStatus *ui = window.form();
        QCOMPARE(window.size(), QSize(1054, 622));
        window.job()->setJobPosition(QGeoPositionInfo(
            QGeoCoordinate(-33.856789, 151.215123), QDateTime(QDate(2026, 12, 16), QTime(9, 41))));
        window.updateGpsDisplay();
        RecordStore *results = window.store();
        results->addBlocks(1, QStringLiteral("X"), 1, {20, 20, 20}, 0, 0, 0);
        results->cableCardFlagsAll[1][QStringLiteral("X")] = 0x05;
        results->rebuildAddressIndexes();
        TestsList *list = results->testsFor(1, QStringLiteral("X"));
        QVERIFY(list);
        // Every pair faulty, in the longest shapes a 60-pair map gives: the other cable
        // on both legs, a leg reversed, split pairs.
        QHash<int, QString> faults;
        int address = 0;
        for (Block &block : *list)
            for (auto &record : block)
                if (record) {
                    ++address;
                    const int far = 61 - address;
                    const QString text = address % 3 == 0 ? QStringLiteral("CA%1/CB%1").arg(far)
                                         : address % 3 == 1
                                             ? QStringLiteral("XB%1/XA%1").arg(far)
                                             : QStringLiteral("A%1/B%2").arg(far).arg(address);
                    record->status = 4;
                    record->text = text;
                    faults.insert(address, text);
                }
        window.selectPerspective(ui->ListenerCableXPerspective);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QTest::qWait(200);
        QCOMPARE(window.size(), QSize(1054, 622));
        const QImage image = window.grab().toImage();
        QVERIFY(image.save(QStringLiteral(VK620_ARTIFACT_DIR "/mainwindow-1054x622.png")));
        const qreal ratio = window.devicePixelRatioF();
        auto onWindow = [&](const QWidget *w, QRect r) {
            return QRect(w->mapTo(&window, r.topLeft()) * ratio, r.size() * ratio);
        };

        // The title: whole on the picture, and clear of every place label.
        QLabel *title = ui->VK620Label;
        const QRect titleArea = onWindow(title, title->rect());
        QVERIFY2(title->width() >= title->sizeHint().width(),
                 qPrintable(
                     QStringLiteral("%1 < %2").arg(title->width()).arg(title->sizeHint().width())));
        // Orange on light blue: the text drawn whole in the same colours and font is the
        // measure.
        const QColor titleBackground = image.pixelColor(titleArea.topLeft() + QPoint(1, 1));
        QImage whole(titleArea.width() * 2, titleArea.height(), QImage::Format_RGB32);
        whole.fill(titleBackground);
        {
            QPainter painter(&whole);
            painter.setFont(title->font());
            painter.setPen(title->palette().color(QPalette::WindowText));
            painter.drawText(whole.rect().adjusted(10, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter,
                             title->text());
        }
        const int wholeInk = inkWidth(whole, whole.rect(), qGray(titleBackground.rgb()), 30);
        QVERIFY(wholeInk > 200);
        QVERIFY2(inkWidth(image, titleArea, qGray(titleBackground.rgb()), 30) >= wholeInk - 2,
                 qPrintable(QString::number(wholeInk)));
        for (QLabel *place : {ui->LatLabel, ui->LatText, ui->LongLabel, ui->LongText, ui->DateLabel,
                              ui->DateText, ui->TimeLabel, ui->TimeText}) {
            QVERIFY2(!place->text().isEmpty(), qPrintable(place->objectName()));
            QVERIFY2(!onWindow(place, place->rect()).intersects(titleArea),
                     qPrintable(place->objectName()));
            QVERIFY2(place->width() >= place->sizeHint().width(), qPrintable(place->objectName()));
        }

        // Each fault cell: all of its text is drawn (at least as wide as the text at the
        // smallest size allowed) and it ends in a full-height glyph, not the ellipsis.
        const qTestTableModel *model = window.tableModel();
        QTableView *view = ui->ResultsTable;
        QFont smallest = view->font();
        smallest.setPointSizeF(FittingCellDelegate::SmallestPointSize);
        int checked = 0;
        for (auto it = faults.cbegin(); it != faults.cend(); ++it) {
            const QModelIndex index = model->indexOf((it.key() - 1) / 20, (it.key() - 1) % 20);
            QVERIFY(index.isValid());
            const QRect rect = view->visualRect(index);
            if (!view->viewport()->rect().contains(rect))
                continue; // scrolled out of sight
            const QRect cell = onWindow(view->viewport(), rect).adjusted(1, 1, -1, -1);
            const int background = qGray(image.pixel(cell.topLeft() + QPoint(1, 1)));
            const QString where = QStringLiteral("%1 at %2").arg(it.value()).arg(it.key());
            QVERIFY2(inkWidth(image, cell, background) >=
                         inkWidth(it.value(), smallest) * ratio - 2,
                     qPrintable(where));
            QVERIFY2(!endsInDots(image, cell, background), qPrintable(where));
            ++checked;
        }
        QVERIFY(checked >= 40);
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
