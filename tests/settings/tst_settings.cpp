#include "configdialog.h"
#include "configpage.h"
#include "settings.h"

#include "../shell/modalanswerer.h"

#include <QComboBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

namespace {

QSettings rawStore()
{
    return QSettings(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("Brimwell"),
                     QStringLiteral("VK620"));
}

Settings makeSettings()
{
    return Settings(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("Brimwell"),
                    QStringLiteral("VK620"));
}

QString documents()
{
    return QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
}

} // namespace

class TstSettings : public QObject
{
    Q_OBJECT

private slots:
    void init() { useEmptyTestStore(); }

    void readsDefaultsWithoutStore()
    {
        Settings settings = makeSettings();
        QVERIFY(settings.fileName().contains(QStringLiteral("Brimwell/VK620.ini")));
        QCOMPARE(settings.talkerLayout(), QStringLiteral("Normal"));
        QCOMPARE(settings.listenerLayout(), QStringLiteral("Normal"));
        QCOMPARE(settings.fontSize(), 15);
        QCOMPARE(settings.autoSaveTime(), 5);
        QCOMPARE(settings.fileSaveLocation(), documents());
    }

    void seesWritesOfAnotherObject()
    {
        Settings reader = makeSettings();
        QCOMPARE(reader.fontSize(), 15); // fills the reader's cache first
        Settings writer = makeSettings();
        QVERIFY(writer.storeAll(QStringLiteral("Loopback"), QStringLiteral("48/50-Terminations"),
                                QStringLiteral("/tmp/results"), 12, 10));
        QCOMPARE(reader.talkerLayout(), QStringLiteral("Loopback"));
        QCOMPARE(reader.listenerLayout(), QStringLiteral("48/50-Terminations"));
        QCOMPARE(reader.fileSaveLocation(), QStringLiteral("/tmp/results"));
        QCOMPARE(reader.fontSize(), 12);
        QCOMPARE(reader.autoSaveTime(), 10);
        QVERIFY(reader.setFileSaveLocation(QStringLiteral("/tmp/other")));
        QCOMPARE(writer.fileSaveLocation(), QStringLiteral("/tmp/other"));
        QVERIFY(!writer.setFileSaveLocation(QString()));
    }

    void convertsBadValuesLikeQVariant()
    {
        QSettings store = rawStore();
        store.setValue(QStringLiteral("fontSize"), QStringLiteral("big"));
        store.setValue(QStringLiteral("autoSaveTime"), QStringLiteral("x"));
        store.sync();
        Settings settings = makeSettings();
        QCOMPARE(settings.fontSize(), 0);
        QCOMPARE(settings.autoSaveTime(), 0);
    }

    void boundsTheAutoSavePeriod_data()
    {
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<int>("minutes");
        QTest::newRow("15") << QVariant(15) << 15;
        QTest::newRow("largest timer period") << QVariant(35791) << 35791;
        QTest::newRow("beyond a timer's range") << QVariant(40000) << 35791;
        QTest::newRow("beyond int") << QVariant(QStringLiteral("99999999999")) << 35791;
        QTest::newRow("negative") << QVariant(-3) << 0;
    }

    void boundsTheAutoSavePeriod()
    {
        QFETCH(QVariant, stored);
        QSettings store = rawStore();
        store.setValue(QStringLiteral("autoSaveTime"), stored);
        store.sync();
        QTEST(makeSettings().autoSaveTime(), "minutes");
    }

    void dialogShowsStore_data()
    {
        QTest::addColumn<QVariantMap>("stored");
        QTest::addColumn<QString>("talker");
        QTest::addColumn<QString>("listener");
        QTest::addColumn<QString>("font");
        QTest::addColumn<QString>("autoSave");
        QTest::newRow("no store") << QVariantMap() << "Normal"
                                  << "Normal"
                                  << "8"
                                  << "5";
        QTest::newRow("stored choices") << QVariantMap{{"talkerLayout", "NBN-Splitter (Row+Pair)"},
                                                       {"listenerLayout", "96/100-Terminations"},
                                                       {"fontSize", 14},
                                                       {"autoSaveTime", 15}}
                                        << "NBN-Splitter (Row+Pair)"
                                        << "96/100-Terminations"
                                        << "14"
                                        << "15";
        QTest::newRow("never") << QVariantMap{{"autoSaveTime", 0}} << "Normal"
                               << "Normal"
                               << "8"
                               << "Never";
        QTest::newRow("values not offered")
            << QVariantMap{{"talkerLayout", "Star"},
                           {"listenerLayout", "1000/1100-Terminations"},
                           {"fontSize", 13},
                           {"autoSaveTime", 7}}
            << "Normal"
            << "Normal"
            << "8"
            << "5";
        QTest::newRow("loopback, last item")
            << QVariantMap{{"talkerLayout", "Loopback"}, {"listenerLayout", "384/400-Terminations"}}
            << "Loopback"
            << "384/400-Terminations"
            << "8"
            << "5";
    }

    void dialogShowsStore()
    {
        QFETCH(QVariantMap, stored);
        QSettings store = rawStore();
        for (auto it = stored.cbegin(); it != stored.cend(); ++it)
            store.setValue(it.key(), it.value());
        store.sync();

        ConfigDialog dialog;
        ConfigPage *page = dialog.page();
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Properties"));
        QTEST(page->talkerLayoutCombo()->currentText(), "talker");
        QTEST(page->listenerLayoutCombo()->currentText(), "listener");
        QTEST(page->fontSizeCombo()->currentText(), "font");
        QTEST(page->autoSaveCombo()->currentText(), "autoSave");
        QCOMPARE(page->saveLocationEdit()->text(), documents());
    }

    void applyStoresAllFiveKeys()
    {
        ConfigDialog dialog;
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        QSignalSpy notified(&dialog, &ConfigDialog::notifyUpdateTestStatusSettings);
        QTest::mouseClick(dialog.applyButton(), Qt::LeftButton);
        QCOMPARE(notified.count(), 1);
        QSettings store = rawStore();
        QCOMPARE(store.allKeys().size(), 5);
        QCOMPARE(store.value("talkerLayout").toString(), QStringLiteral("Normal"));
        QCOMPARE(store.value("listenerLayout").toString(), QStringLiteral("Normal"));
        QCOMPARE(store.value("fileSaveLocation").toString(), documents());
        QCOMPARE(store.value("fontSize").toInt(), 8);
        QCOMPARE(store.value("autoSaveTime").toInt(), 5);

        ConfigPage *page = dialog.page();
        page->talkerLayoutCombo()->setCurrentIndex(2);
        page->listenerLayoutCombo()->setCurrentIndex(3);
        page->fontSizeCombo()->setCurrentText(QStringLiteral("20"));
        page->autoSaveCombo()->setCurrentText(QStringLiteral("Never"));
        page->saveLocationEdit()->setText(QStringLiteral("/srv/jobs"));
        // Apply acts on press, before the click completes.
        QTest::mousePress(dialog.applyButton(), Qt::LeftButton);
        QCOMPARE(notified.count(), 2);
        QTest::mouseRelease(dialog.applyButton(), Qt::LeftButton);
        QCoreApplication::processEvents(); // a close posted by the click would land here
        QVERIFY(dialog.isVisible());        // Apply stores but does not close
        store.sync();
        QCOMPARE(store.value("talkerLayout").toString(), QStringLiteral("NBN-Splitter (Row+Pair)"));
        QCOMPARE(store.value("listenerLayout").toString(), QStringLiteral("384/400-Terminations"));
        QCOMPARE(store.value("fileSaveLocation").toString(), QStringLiteral("/srv/jobs"));
        QCOMPARE(store.value("fontSize").toInt(), 20);
        QCOMPARE(store.value("autoSaveTime").toInt(), 0);

        ConfigDialog reopened;
        QCOMPARE(reopened.page()->autoSaveCombo()->currentText(), QStringLiteral("Never"));
        QCOMPARE(reopened.page()->fontSizeCombo()->currentText(), QStringLiteral("20"));
    }

    void browseStoresAtOnce()
    {
        QTemporaryDir chosen;
        QVERIFY(chosen.isValid());
        ConfigDialog dialog;
        dialog.show();
        QString caption;
        {
            ModalAnswerer answer([&](QWidget *widget) {
                auto *files = qobject_cast<QFileDialog *>(widget);
                QVERIFY(files);
                caption = files->windowTitle();
                files->setDirectory(chosen.path());
                files->selectFile(chosen.path());
                QMetaObject::invokeMethod(files, "accept");
            });
            QTest::mouseClick(dialog.page()->browseButton(), Qt::LeftButton);
            QCOMPARE(answer.count, 1);
        }
        QCOMPARE(caption, QStringLiteral("Open Directory"));
        QCOMPARE(dialog.page()->saveLocationEdit()->text(), chosen.path());
        QTest::mouseClick(dialog.closeButton(), Qt::LeftButton);
        QVERIFY(!dialog.isVisible());
        // Stored without Apply.
        QCOMPARE(makeSettings().fileSaveLocation(), chosen.path());
    }

    void cancelledBrowseChangesNothing()
    {
        ConfigDialog dialog;
        dialog.show();
        {
            ModalAnswerer answer([](QWidget *widget) {
                if (auto *files = qobject_cast<QFileDialog *>(widget))
                    files->reject();
            });
            QTest::mouseClick(dialog.page()->browseButton(), Qt::LeftButton);
            QCOMPARE(answer.count, 1);
        }
        QCOMPARE(dialog.page()->saveLocationEdit()->text(), documents());
        QVERIFY(!rawStore().contains(QStringLiteral("fileSaveLocation")));
    }
};

QTEST_MAIN(TstSettings)
#include "tst_settings.moc"
