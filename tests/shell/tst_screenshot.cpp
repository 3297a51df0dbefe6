// Renders the main window on a real X server (Xvfb) and keeps the pictures as build
// artefacts, so a reviewer can look at the window without running the program.
#include "recordstore.h"
#include "teststatus.h"
#include "ui_teststatus.h"

#include "modalanswerer.h"

#include <QDir>
#include <QtTest>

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
        QVERIFY(window.grab().save(QStringLiteral(VK620_ARTIFACT_DIR "/mainwindow-results.png")));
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
