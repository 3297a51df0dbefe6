/*
 * Exercises a settings store kept in an INI file through three routes that must agree: Settings
 * objects, the configuration dialog with its page, and the bare file or a plain QSettings. A test
 * puts values in by one route and checks them by another, so what is compared has really passed
 * through the store. The state the tests share is that one user file, which init() empties before
 * each run. The system-wide store path is process-wide too, so the test that redirects it also
 * sets it back. File dialogs opened on the way block the caller and are answered by a
 * ModalAnswerer, which has to exist before the click.
 */
#include "configdialog.h"
#include "configpage.h"
#include "settings.h"

#include "../shell/modalanswerer.h"

#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// Names the same format, scope, organisation and application as makeSettings() and
// useEmptyTestStore(). If one of the three drifted, tests would write one file and read or clear
// another. QSettings cannot be copied, so returning it by value relies on the temporary being
// built directly in the caller.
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

// Creates missing parent folders, then replaces the whole file, since opening write-only truncates
// it. The && chain stops at the first failure, and comparing the count with the size catches a
// short write. The file is closed when f goes out of scope, so the bytes are flushed before a
// caller reads them back.
bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    return QDir().mkpath(QFileInfo(path).path()) && f.open(QIODevice::WriteOnly) &&
           f.write(bytes) == bytes.size();
}

// The save location expected when none is stored. It is asked of the platform at run time because
// it differs between users and systems.
QString documents()
{
    return QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
}

} // namespace

// Qt Test finds the private slots through the meta object and runs them in the order declared. A
// slot ending in _data is not a test itself: it supplies the rows for the slot of the same name
// without that ending.
class TstSettings : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls this before each test function and, where there are rows, before each row, so
    // no row sees what an earlier one stored.
    void init() { useEmptyTestStore(); }

    void readsDefaultsWithoutStore()
    {
        Settings settings = makeSettings();
        // Only the tail of the path is checked, as the folder in front of it depends on the
        // platform.
        QVERIFY(settings.fileName().contains(QStringLiteral("Brimwell/VK620.ini")));
        QCOMPARE(settings.talkerLayout(), QStringLiteral("Normal"));
        QCOMPARE(settings.listenerLayout(), QStringLiteral("Normal"));
        QCOMPARE(settings.fontSize(), 15);
        QCOMPARE(settings.autoSaveTime(), 5);
        QCOMPARE(settings.fileSaveLocation(), documents());
    }

    // Two objects on one store live side by side, and each has to see the other's writes without
    // being made anew.
    void seesWritesOfAnotherObject()
    {
        Settings reader = makeSettings();
        QCOMPARE(reader.fontSize(), 15); // fills the reader's cache first
        Settings writer = makeSettings();
        // The order of arguments is talker layout, listener layout, save location, font size, then
        // minutes between saves. The last two are both int, so swapping them would still compile;
        // 12 and 10 differ so that the checks below would notice.
        QVERIFY(writer.storeAll(QStringLiteral("Loopback"), QStringLiteral("48/50-Terminations"),
                                QStringLiteral("/tmp/results"), 12, 10));
        QCOMPARE(reader.talkerLayout(), QStringLiteral("Loopback"));
        QCOMPARE(reader.listenerLayout(), QStringLiteral("48/50-Terminations"));
        QCOMPARE(reader.fileSaveLocation(), QStringLiteral("/tmp/results"));
        QCOMPARE(reader.fontSize(), 12);
        QCOMPARE(reader.autoSaveTime(), 10);
        // Now the other direction: the object that has only read so far writes, and the first
        // writer must see it.
        QVERIFY(reader.setFileSaveLocation(QStringLiteral("/tmp/other")));
        QCOMPARE(writer.fileSaveLocation(), QStringLiteral("/tmp/other"));
        // An empty location is refused, with false as the result.
        QVERIFY(!writer.setFileSaveLocation(QString()));
    }

    // Text that is no number reads as 0, not as the defaults 15 and 5. The defaults stand in for a
    // missing key, not for a bad value.
    void convertsBadValuesLikeQVariant()
    {
        QSettings store = rawStore();
        store.setValue(QStringLiteral("fontSize"), QStringLiteral("big"));
        store.setValue(QStringLiteral("autoSaveTime"), QStringLiteral("x"));
        // Writes the pending values out to the file, so that they are there for a reader however
        // it gets at the store.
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
        // A timer interval is an int of milliseconds. 35791 minutes are 2,147,460,000 ms, just
        // under the limit of 2,147,483,647; 35792 would be 2,147,520,000 and overflow.
        QTest::newRow("largest timer period") << QVariant(35791) << 35791;
        QTest::newRow("beyond a timer's range") << QVariant(40000) << 35791;
        // Stored as text, and too large for a 32-bit int. It must still end at the upper bound,
        // not at a wrapped value or at 0.
        QTest::newRow("beyond int") << QVariant(QStringLiteral("99999999999")) << 35791;
        // Below the range the result is 0, the value the dialog shows as "Never".
        QTest::newRow("negative") << QVariant(-3) << 0;
    }

    void boundsTheAutoSavePeriod()
    {
        QFETCH(QVariant, stored);
        QSettings store = rawStore();
        store.setValue(QStringLiteral("autoSaveTime"), stored);
        store.sync();
        // QTEST compares with the named column of the current row, which is why "minutes" is not
        // fetched above.
        QTEST(makeSettings().autoSaveTime(), "minutes");
    }

    // The key is read as it stands in the file, in whatever spelling the store's own
    // reader would split or cut; what cannot be read so is refused with a message,
    // never replaced by the built-in key (the empty key).
    void readsTheOrganisationKeyWhole_data()
    {
        QTest::addColumn<QByteArray>("file");   // the user's store file
        QTest::addColumn<QByteArray>("system"); // the system-wide one, empty for none
        // Empty both when there is no key and when the key is refused; the next column tells the
        // two apart.
        QTest::addColumn<QByteArray>("key");
        QTest::addColumn<QString>("refused"); // what the reason names; empty: read
        const QByteArray g = "[General]\n";
        const QString semicolon = QStringLiteral("a \";\" in it starts a comment");
        const QString list = QStringLiteral("it reads as a list");
        const QString notText = QStringLiteral("it is not text");
        QTest::newRow("none") << QByteArray("[General]\nfontSize=9\n") << QByteArray()
                              << QByteArray() << QString();
        QTest::newRow("empty, as in older stores") << g + "organisationKey=\n"
                                                   << QByteArray() << QByteArray() << QString();
        QTest::newRow("quoted empty") << g + "organisationKey=\"\"\n"
                                      << QByteArray() << QByteArray() << QString();
        QTest::newRow("plain") << g + "organisationKey=North depot 7\n"
                               << QByteArray() << QByteArray("North depot 7") << QString();
        QTest::newRow("comma") << g + "organisationKey=n0rth,7Q\n"
                               << QByteArray() << QByteArray("n0rth,7Q") << QString();
        // Lines ahead of any section header count as the general section. Blanks around the name
        // and at both ends of the value are dropped, also before CR LF, while those inside stay:
        // the result is "n0rth, 7Q ,x".
        QTest::newRow("commas and spaces, no section")
            << QByteArray("  organisationKey =  n0rth, 7Q ,x  \r\n") << QByteArray()
            << QByteArray("n0rth, 7Q ,x") << QString();
        QTest::newRow("comma at the end") << g + "organisationKey=n0rth,\n"
                                          << QByteArray() << QByteArray("n0rth,") << QString();
        QTest::newRow("quoted comma") << g + "organisationKey=\"n0rth,7Q\"\n"
                                      << QByteArray() << QByteArray("n0rth,7Q") << QString();
        QTest::newRow("semicolon") << g + "organisationKey=n0rth;7Q\n"
                                   << QByteArray() << QByteArray() << semicolon;
        // With both characters present, the semicolon is the reason given.
        QTest::newRow("comma and semicolon") << g + "organisationKey=n0rth,7Q;x\n"
                                             << QByteArray() << QByteArray() << semicolon;
        QTest::newRow("quoted semicolon") << g + "organisationKey=\"n0rth;7Q\"\n"
                                          << QByteArray() << QByteArray("n0rth;7Q") << QString();
        // After the closing quote a semicolon does start a comment, so the key is n0rth and the
        // comma inside the comment does not make it a list.
        QTest::newRow("quoted, then a comment")
            << g + "organisationKey=\"n0rth\" ; the depot's, 2026\n"
            << QByteArray() << QByteArray("n0rth") << QString();
        // A bare comma is taken literally, but not next to a quoted piece: there the value counts
        // as a list and is refused.
        QTest::newRow("quoted pieces") << g + "organisationKey=\"n0rth\",7Q\n"
                                       << QByteArray() << QByteArray() << list;
        // The file holds a backslash escape, \x41, before the comma. An escape together with a
        // comma is refused as a list too.
        QTest::newRow("escape and comma") << g + "organisationKey=n0rth\\x41,7Q\n"
                                          << QByteArray() << QByteArray() << list;
        // A leading @ with a type name is how QSettings writes values that are not plain text.
        // This row and the next must be refused, not passed on as a key.
        QTest::newRow("invalid") << g + "organisationKey=@Invalid()\n"
                                 << QByteArray() << QByteArray() << notText;
        QTest::newRow("a rectangle") << g + "organisationKey=@Rect(1 2 3 4)\n"
                                     << QByteArray() << QByteArray() << notText;
        // Three lines compete. The first alone would be refused for its semicolon, the second
        // belongs to another section, and the third wins because it comes last and [general]
        // matches whatever its case.
        QTest::newRow("later line counts")
            << g + "organisationKey=n0rth;7Q\n[Other]\norganisationKey=x\n[general]\n"
                   "organisationKey=\"s0uth\"\n"
            << QByteArray() << QByteArray("s0uth") << QString();
        // A key in a foreign section is no key at all, so its semicolon brings no refusal either.
        QTest::newRow("only in another section")
            << QByteArray("[Other]\norganisationKey=n0rth;7Q\n") << QByteArray() << QByteArray()
            << QString();
        QTest::newRow("system-wide, comma") << QByteArray() << g + "organisationKey=n0rth,7Q\n"
                                            << QByteArray("n0rth,7Q") << QString();
        QTest::newRow("system-wide, semicolon") << QByteArray() << g + "organisationKey=n0rth;7Q\n"
                                                << QByteArray() << semicolon;
        // The user's line hides the system-wide one completely: the semicolon there, which alone
        // would be refused, does no harm.
        QTest::newRow("the user's over system-wide") << g + "organisationKey=s0uth,7Q\n"
                                                     << g + "organisationKey=n0rth;7Q\n"
                                                     << QByteArray("s0uth,7Q") << QString();
    }

    void readsTheOrganisationKeyWhole()
    {
        QFETCH(QByteArray, file);
        QFETCH(QByteArray, system);
        QFETCH(QByteArray, key);
        QFETCH(QString, refused);
        QTemporaryDir systemDir;
        QVERIFY(systemDir.isValid());
        // A new path applies only to QSettings objects made afterwards, so this has to come before
        // rawStore() and makeSettings() below.
        QSettings::setPath(QSettings::IniFormat, QSettings::SystemScope, systemDir.path());
        const QString systemFile = systemDir.filePath(QStringLiteral("Brimwell/VK620.ini"));
        if (!system.isEmpty()) {
            QVERIFY(QDir().mkpath(QFileInfo(systemFile).path()));
            QVERIFY(writeFile(systemFile, system));
        }
        const QString userFile = rawStore().fileName();
        // A row with an empty file column writes no user file, which leaves the system-wide one to
        // be found.
        if (!file.isEmpty())
            QVERIFY(writeFile(userFile, file));

        Settings settings = makeSettings();
        const Settings::OrganisationKey read = settings.organisationKey();
        // Set back before the checks, because a failing QCOMPARE returns at once and later tests
        // would go on looking in a temporary folder that is gone.
        QSettings::setPath(QSettings::IniFormat, QSettings::SystemScope,
                           QStringLiteral("/etc/xdg"));
        // Checked for refused rows as well: the key must then be empty, so that no part of it can
        // be used by mistake.
        QCOMPARE(read.key, key);
        QCOMPARE(read.ok(), refused.isEmpty());
        if (refused.isEmpty())
            return;
        // The message names the file that holds the key and the reason, says how to
        // write it, and never shows the key. The file as the platform writes paths.
        const QString source = QDir::toNativeSeparators(
            system.isEmpty() || !file.isEmpty() ? userFile : systemFile);
        // Passing both texts to one arg() call fills them in a single pass, so a percent sign with
        // a digit in the path is not taken for a placeholder.
        QCOMPARE(read.error,
                 QStringLiteral("The organisation key in %1 cannot be read as written (%2). Write "
                                "it in double quotes, as organisationKey=\"...\". No results file "
                                "is sealed or checked until then.")
                     .arg(source, refused));
        QVERIFY(!read.error.contains(QStringLiteral("n0rth")));
    }

    // An unquoted key with commas gives the same key as its quoted spelling, also with
    // letters beyond ASCII (both are taken as the store takes text).
    void commaKeyMatchesItsQuotedSpelling_data()
    {
        QTest::addColumn<QByteArray>("key");
        QTest::newRow("ascii") << QByteArray("n0rth, 7Q");
        // The UTF-8 bytes of "Dépôt,7". A hex escape runs on as long as hex digits follow; p and t
        // are none, so each escape ends where it should.
        QTest::newRow("beyond ascii") << QByteArray("D\xc3\xa9p\xc3\xb4t,7");
    }

    void commaKeyMatchesItsQuotedSpelling()
    {
        QFETCH(QByteArray, key);
        const QString userFile = rawStore().fileName();
        QVERIFY(writeFile(userFile, "[General]\norganisationKey=" + key + "\n"));
        const Settings::OrganisationKey bare = makeSettings().organisationKey();
        // Replaces the file with the quoted spelling; a new Settings object then reads it. The two
        // results are compared with each other, so the test does not fix which bytes a letter
        // beyond ASCII becomes.
        QVERIFY(writeFile(userFile, "[General]\norganisationKey=\"" + key + "\"\n"));
        const Settings::OrganisationKey quoted = makeSettings().organisationKey();
        QVERIFY(bare.ok());
        QVERIFY(quoted.ok());
        // Two empty keys would be equal as well and prove nothing.
        QVERIFY(!quoted.key.isEmpty());
        QCOMPARE(bare.key, quoted.key);
    }

    // The program's own writes rewrite the whole store file; the key must read the
    // same afterwards (the store alone would cut "a;b" to "a" and write "a,b" as
    // "a, b"), and the values written must be there.
    void writesKeepTheOrganisationKey_data()
    {
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<bool>("viaDialog");
        // Each of the five spellings runs once through storeAll() and once through the dialog's
        // Apply, which makes ten rows.
        for (const bool dialog : {false, true}) {
            const char *how = dialog ? "Apply" : "storeAll";
            QTest::addRow("comma, %s", how) << QByteArray("n0rth,7Q") << dialog;
            QTest::addRow("comma and spaces, %s", how) << QByteArray("n0rth , 7Q") << dialog;
            QTest::addRow("semicolon, %s", how) << QByteArray("n0rth;7Q") << dialog;
            QTest::addRow("quoted, %s", how) << QByteArray("\"n0rth;7Q\"") << dialog;
            QTest::addRow("plain, %s", how) << QByteArray("n0rth 7Q") << dialog;
        }
    }

    void writesKeepTheOrganisationKey()
    {
        QFETCH(QByteArray, line);
        QFETCH(bool, viaDialog);
        const QString userFile = rawStore().fileName();
        // The starting size of 9 differs from the 20 written later, so finding 20 shows that the
        // write took place.
        QVERIFY(writeFile(userFile, "; placed by the depot\n[General]\norganisationKey=" + line +
                                        "\nfontSize=9\n"));
        const Settings::OrganisationKey before = makeSettings().organisationKey();
        // Either a key was read or it was refused. The bare semicolon row is the refused one, and
        // its message must be the same after the writes.
        QVERIFY(!before.key.isEmpty() || !before.ok());

        Settings settings = makeSettings();
        if (viaDialog) {
            ConfigDialog dialog;
            dialog.page()->fontSizeCombo()->setCurrentText(QStringLiteral("20"));
            QTest::mouseClick(dialog.applyButton(), Qt::LeftButton);
        } else {
            QVERIFY(settings.storeAll(QStringLiteral("Loopback"), QStringLiteral("Normal"),
                                      QStringLiteral("/srv/jobs"), 20, 10));
        }
        // A second write follows, by an object made while the size was still 9. The check for 20
        // below shows that it does not put its older view back.
        QVERIFY(settings.setFileSaveLocation(QStringLiteral("/srv/other")));

        const Settings::OrganisationKey after = makeSettings().organisationKey();
        QCOMPARE(after.key, before.key);
        QCOMPARE(after.error, before.error);
        QCOMPARE(makeSettings().fontSize(), 20);
        QCOMPARE(makeSettings().fileSaveLocation(), QStringLiteral("/srv/other"));
        // Equal keys alone would not show that the spelling survived, so the file itself is
        // searched for the line exactly as it was written, from line start to line end.
        QFile file(userFile);
        QVERIFY(file.open(QIODevice::ReadOnly));
        // Line by line: the store ends its lines with CR LF on Windows.
        QVERIFY(file.readAll().replace("\r\n", "\n").contains("\norganisationKey=" + line + '\n'));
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
                                  << "15"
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
                               << "15"
                               << "Never";
        // Layouts that are not offered fall back to "Normal", but numbers that are not offered are
        // shown as stored: 13 and 7 stay.
        QTest::newRow("values not offered")
            << QVariantMap{{"talkerLayout", "Star"},
                           {"listenerLayout", "1000/1100-Terminations"},
                           {"fontSize", 13},
                           {"autoSaveTime", 7}}
            << "Normal"
            << "Normal"
            << "13"
            << "7";
        // "big" reads as 0, which is no usable size, so the dialog shows its smallest, 8.
        QTest::newRow("font size not a number") << QVariantMap{{"fontSize", "big"}} << "Normal"
                                                << "Normal"
                                                << "8"
                                                << "5";
        QTest::newRow("longest auto-save") << QVariantMap{{"autoSaveTime", 35791}} << "Normal"
                                           << "Normal"
                                           << "15"
                                           << "35791";
        QTest::newRow("loopback, last item")
            << QVariantMap{{"talkerLayout", "Loopback"}, {"listenerLayout", "384/400-Terminations"}}
            << "Loopback"
            << "384/400-Terminations"
            << "15"
            << "5";
    }

    void dialogShowsStore()
    {
        QFETCH(QVariantMap, stored);
        QSettings store = rawStore();
        // Keys that the row leaves out stay missing, so their defaults show.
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
        // The field shows the platform's separators, while the store keeps Qt's forward slashes.
        QCOMPARE(page->saveLocationEdit()->text(), QDir::toNativeSeparators(documents()));

        // Apply with nothing chosen keeps the numbers stored, offered or not; a size
        // that is not a number becomes the size shown.
        QTest::mouseClick(dialog.applyButton(), Qt::LeftButton);
        // Works out what Apply should leave: 15 with no size stored, 13 for a stored 13, and 0 for
        // "big", which the next line turns into 8.
        const int size = stored.value("fontSize", 15).toInt();
        QCOMPARE(makeSettings().fontSize(), size > 0 ? size : 8);
        QCOMPARE(makeSettings().autoSaveTime(), stored.value("autoSaveTime", 5).toInt());
    }

    // A dialog opened before another one's Apply stores only what its person chose, and
    // then shows what the store holds: it does not put back the values it showed then.
    void applyStoresOnlyWhatWasChosen()
    {
        // Both dialogs are built before either writes, so this one still shows "Normal" and 15
        // when the other applies its choices.
        ConfigDialog early;
        ConfigDialog other;
        other.page()->talkerLayoutCombo()->setCurrentText(QStringLiteral("Loopback"));
        other.page()->fontSizeCombo()->setCurrentText(QStringLiteral("20"));
        QTest::mouseClick(other.applyButton(), Qt::LeftButton);

        ConfigPage *page = early.page();
        page->autoSaveCombo()->setCurrentText(QStringLiteral("10"));
        QTest::mouseClick(early.applyButton(), Qt::LeftButton);
        Settings settings = makeSettings();
        QCOMPARE(settings.talkerLayout(), QStringLiteral("Loopback"));
        QCOMPARE(settings.fontSize(), 20);
        QCOMPARE(settings.autoSaveTime(), 10);
        // The early dialog never had these two values chosen in it; it shows them only because
        // Apply reads the store again.
        QCOMPARE(page->talkerLayoutCombo()->currentText(), QStringLiteral("Loopback"));
        QCOMPARE(page->fontSizeCombo()->currentText(), QStringLiteral("20"));
        // Applied: the dialog says so until the person changes a value again.
        auto *note = early.findChild<QLabel *>(QStringLiteral("appliedNote"));
        QVERIFY(note);
        QCOMPARE(note->text(), QStringLiteral("Applied: the window uses these settings now."));
        // The dialog is never shown here, so isVisible() would be false in any case. isHidden()
        // tells whether the label itself was hidden.
        QVERIFY(!note->isHidden());
        page->fontSizeCombo()->setCurrentText(QStringLiteral("9"));
        QVERIFY(note->isHidden());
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
        // Nothing was chosen, yet Apply on an empty store writes all five keys with the values in
        // use.
        QCOMPARE(store.allKeys().size(), 5);
        QCOMPARE(store.value("talkerLayout").toString(), QStringLiteral("Normal"));
        QCOMPARE(store.value("listenerLayout").toString(), QStringLiteral("Normal"));
        QCOMPARE(store.value("fileSaveLocation").toString(), documents());
        // The size in use (the default, not in the list) is kept.
        QCOMPARE(store.value("fontSize").toInt(), 15);
        QCOMPARE(store.value("autoSaveTime").toInt(), 5);

        ConfigPage *page = dialog.page();
        QStringList sizes;
        for (int i = 0; i < page->fontSizeCombo()->count(); ++i)
            sizes << page->fontSizeCombo()->itemText(i);
        QCOMPARE(sizes.join(' '), QStringLiteral("8 9 10 11 12 14 15 16 18 20"));
        // The positions are part of what is tested: the checks below expect item 2 to be
        // "NBN-Splitter (Row+Pair)" and item 3 to be "384/400-Terminations".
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
        QVERIFY(dialog.isVisible());       // Apply stores but does not close
        // This object was opened before the second Apply; sync() also takes in what has changed in
        // the file since.
        store.sync();
        QCOMPARE(store.value("talkerLayout").toString(), QStringLiteral("NBN-Splitter (Row+Pair)"));
        QCOMPARE(store.value("listenerLayout").toString(), QStringLiteral("384/400-Terminations"));
        QCOMPARE(store.value("fileSaveLocation").toString(), QStringLiteral("/srv/jobs"));
        QCOMPARE(store.value("fontSize").toInt(), 20);
        QCOMPARE(store.value("autoSaveTime").toInt(), 0);

        ConfigDialog reopened;
        QCOMPARE(reopened.page()->autoSaveCombo()->currentText(), QStringLiteral("Never"));
        QCOMPARE(reopened.page()->fontSizeCombo()->currentText(), QStringLiteral("20"));
        // The default stays a choice once another size is in use.
        sizes.clear();
        for (int i = 0; i < reopened.page()->fontSizeCombo()->count(); ++i)
            sizes << reopened.page()->fontSizeCombo()->itemText(i);
        QCOMPARE(sizes.join(' '), QStringLiteral("8 9 10 11 12 14 15 16 18 20"));
    }

    void browseStoresAtOnce()
    {
        QTemporaryDir chosen;
        QVERIFY(chosen.isValid());
        ConfigDialog dialog;
        dialog.show();
        QString caption;
        {
            // The click below does not return until the file dialog closes. The answerer's timer
            // runs inside that dialog's own event loop, so it must be set up first, and the block
            // ends its life before the next clicks.
            ModalAnswerer answer([&](QWidget *widget) {
                auto *files = qobject_cast<QFileDialog *>(widget);
                QVERIFY(files);
                caption = files->windowTitle();
                files->setDirectory(chosen.path());
                files->selectFile(chosen.path());
                // QFileDialog makes accept() protected, so it is called by name through the meta
                // object.
                QMetaObject::invokeMethod(files, "accept");
            });
            QTest::mouseClick(dialog.page()->browseButton(), Qt::LeftButton);
            // A file dialog is no message box, so it is counted by the answerer's poll, not by its
            // watch on shown boxes.
            QCOMPARE(answer.count, 1);
        }
        QCOMPARE(caption, QStringLiteral("Open Directory"));
        QCOMPARE(dialog.page()->saveLocationEdit()->text(), QDir::toNativeSeparators(chosen.path()));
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
        QCOMPARE(dialog.page()->saveLocationEdit()->text(), QDir::toNativeSeparators(documents()));
        // The default location is only shown; cancelling must not write it to the store as if it
        // had been chosen.
        QVERIFY(!rawStore().contains(QStringLiteral("fileSaveLocation")));
    }
};

// Supplies main() with an application object, which the widgets need. The .moc file has to be
// included below because the class with Q_OBJECT is defined in a source file, not in a header.
QTEST_MAIN(TstSettings)
#include "tst_settings.moc"
