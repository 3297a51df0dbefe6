// Results files reaching the window the desktop ways: named to the window (as the
// command line and the file manager do), from File > Open Recent, and dropped.
#include "jobresults.h"
#include "jobsession.h"
#include "modalanswerer.h"
#include "recentfiles.h"
#include "settings.h"
#include "teststatus.h"
#include "ui_teststatus.h"

#include <QFileDialog>
#include <QMenu>
#include <QMimeData>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QtTest>

namespace {

const QString sealedSample = QStringLiteral(VK620_SAMPLES_DIR "/built_in_key.csv");

// The entries of Open Recent as the person sees them when it opens.
QStringList recentEntries(TestStatus &window)
{
    QMenu *menu = window.recentFiles()->menu();
    emit menu->aboutToShow();
    QStringList out;
    for (QAction *a : menu->actions())
        if (!a->isSeparator())
            out << a->text();
    return out;
}

QAction *recentEntry(TestStatus &window, int i)
{
    QMenu *menu = window.recentFiles()->menu();
    emit menu->aboutToShow();
    return menu->actions().value(i);
}

} // namespace

class TstDesktopFiles : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        useEmptyTestStore();
        tmp = std::make_unique<QTemporaryDir>();
        QVERIFY(tmp->isValid());
    }
    void cleanup() { tmp.reset(); }

    void openNamedFile_data()
    {
        QTest::addColumn<QString>("file");   // how the file is made
        QTest::addColumn<QString>("answer"); // to the unsaved-work question; empty: none asked
        QTest::addColumn<QString>("box");    // the refusal shown; empty: loaded
        QTest::newRow("sealed") << "sealed"
                                << ""
                                << "";
        QTest::newRow("sealed, unsaved work given up") << "sealed"
                                                       << "ok"
                                                       << "";
        QTest::newRow("sealed, unsaved work kept") << "sealed"
                                                   << "cancel"
                                                   << "";
        // Which file, and what a broken seal means.
        QTest::newRow("modified") << "modified"
                                  << ""
                                  << "File has been modified\n%1: its seal does not match its "
                                     "content: changed since it was saved, or sealed with "
                                     "another organisation key.";
        QTest::newRow("plain CSV") << "plain"
                                   << ""
                                   << "%1 is not a results file: it does not start with a "
                                      "results file's seal.";
        QTest::newRow("image") << "image"
                               << ""
                               << "%1 is not a results file: it does not start with a results "
                                  "file's seal.";
        QTest::newRow("missing") << "missing"
                                 << ""
                                 << "File could not be opened.\n%1: there is no such file.";
        QTest::newRow("folder") << "folder"
                                << ""
                                << "File could not be opened.\n%1: it is a folder.";
    }
    // A file named to the window goes through Open In App's question and checks; a
    // refused one leaves the job as it was and is told in a box that does not block.
    void openNamedFile()
    {
        QFETCH(QString, file);
        QFETCH(QString, answer);
        QFETCH(QString, box);
        const QString path = make(file);
        TestStatus window;
        window.show();
        window.form()->ListenerExchangeEdit->setText(QStringLiteral("kept"));
        window.results()->setUnsaved(!answer.isEmpty());
        bool loaded = false;
        {
            ModalAnswerer answerer(ModalAnswerer::press(
                answer == QLatin1String("ok") ? QMessageBox::Ok : QMessageBox::Cancel));
            loaded = window.openResultsFile(path);
            QCOMPARE(answerer.texts, answer.isEmpty()
                                         ? QStringList()
                                         : QStringList{"Existing work will be replaced with new "
                                                       "file.\nAny unsaved changes will be lost!"});
        }
        const bool loads = box.isEmpty() && answer != QLatin1String("cancel");
        QCOMPARE(loaded, loads);
        QCOMPARE(window.job()->state(), loads ? JobState::Loaded : JobState::Idle);
        QCOMPARE(window.form()->ListenerExchangeEdit->text(),
                 loads ? QStringLiteral("Central") : QStringLiteral("kept"));
        if (box.contains(QLatin1String("%1")))
            box = box.arg(QDir::toNativeSeparators(path)); // as the system writes it
        QCOMPARE(shownTexts(&window), box.isEmpty() ? QStringList() : QStringList{box});
        QCOMPARE(window.recentFiles()->files(), loads ? QStringList{path} : QStringList());
        if (!box.isEmpty())
            QVERIFY(!shownBoxes(&window).first()->isModal());
    }

    // Files opened and saved go to the top of Open Recent, once each, at most eight,
    // and every window of every start reads the same list from the settings.
    void recentList()
    {
        QStringList opened;
        {
            TestStatus window;
            QCOMPARE(recentEntries(window), QStringList{"No recent files"});
            QVERIFY(!recentEntry(window, 0)->isEnabled());
            for (int i = 0; i < 10; ++i) {
                opened.prepend(make(QStringLiteral("sealed"), QStringLiteral("job%1.csv").arg(i)));
                QVERIFY(window.openResultsFile(opened.first()));
            }
            // Opened again: moves to the top instead of coming twice.
            QVERIFY(window.openResultsFile(opened[4]));
            opened.move(4, 0);

            // Saved: the path chosen in the save dialog.
            const QString saved = tmp->filePath(QStringLiteral("saved.csv"));
            ModalAnswerer answerer([saved](QWidget *w) {
                if (auto *dialog = qobject_cast<QFileDialog *>(w)) {
                    dialog->selectFile(saved);
                    QMetaObject::invokeMethod(dialog, "accept");
                    return;
                }
                ModalAnswerer::press(QMessageBox::Ok)(w);
            });
            QVERIFY(window.exportTests());
            opened.prepend(saved);
        }
        TestStatus again;
        QCOMPARE(again.recentFiles()->files(), opened.mid(0, RecentFiles::MaxFiles));
        QStringList shown = recentEntries(again);
        QCOMPARE(shown.size(), RecentFiles::MaxFiles + 1);
        QCOMPARE(shown.first(), QStringLiteral("&1 saved.csv"));
        QCOMPARE(shown[1], QStringLiteral("&2 job5.csv"));
        QCOMPARE(shown.last(), QStringLiteral("Clear List"));
        QCOMPARE(recentEntry(again, 1)->toolTip(), QDir::toNativeSeparators(opened[1]));

        again.recentFiles()->menu()->actions().last()->trigger(); // Clear List
        QCOMPARE(recentEntries(again), QStringList{"No recent files"});
    }

    // Choosing an entry opens the file; one that has gone is taken off with a word in
    // the status bar, and nothing else changes.
    void chooseRecent()
    {
        const QString kept = make(QStringLiteral("sealed"), QStringLiteral("kept.csv"));
        const QString gone = make(QStringLiteral("sealed"), QStringLiteral("gone.csv"));
        TestStatus window;
        window.show();
        QVERIFY(window.openResultsFile(kept));
        QVERIFY(window.openResultsFile(gone));
        window.resetEntireApplication(); // the entries must outlive a job reset
        QCOMPARE(window.job()->state(), JobState::Idle);

        QVERIFY(QFile::remove(gone));
        recentEntry(window, 0)->trigger();
        QCOMPARE(window.statusBar()->currentMessage(),
                 QStringLiteral("%1 is no longer there: taken off Open Recent.")
                     .arg(QDir::toNativeSeparators(gone)));
        QCOMPARE(window.job()->state(), JobState::Idle);
        QCOMPARE(window.recentFiles()->files(), QStringList{kept});
        QCOMPARE(recentEntries(window).first(), QStringLiteral("&1 kept.csv"));

        recentEntry(window, 0)->trigger();
        QCOMPARE(window.job()->state(), JobState::Loaded);
        QCOMPARE(window.form()->ListenerSiteEdit->text(), QStringLiteral("Frame 3"));
    }

    void drop_data()
    {
        QTest::addColumn<QString>("target");    // "window" or "edit" (the exchange field)
        QTest::addColumn<QStringList>("files"); // how each is made; "http" a web address
        QTest::addColumn<QString>("box");       // empty: loaded
        const QString notResults =
            QStringLiteral("%1 is not a results file: it does not start with a results file's "
                           "seal.");
        QTest::newRow("results file") << "window" << QStringList{"sealed"} << "";
        QTest::newRow("results file on a text field") << "edit" << QStringList{"sealed"} << "";
        QTest::newRow("image") << "window" << QStringList{"image"} << notResults;
        QTest::newRow("image on a text field") << "edit" << QStringList{"image"} << notResults;
        QTest::newRow("modified") << "window" << QStringList{"modified"}
                                  << "File has been modified\n%1: its seal does not match its "
                                     "content: changed since it was saved, or sealed with "
                                     "another organisation key.";
        QTest::newRow("two files") << "window" << QStringList{"sealed", "image"}
                                   << "2 files were dropped: open one results file at a time.";
        QTest::newRow("web address")
            << "window" << QStringList{"http"}
            << "https://example.org/r.csv is not a file on this computer: only results files "
               "can be opened here.";
    }
    // A dropped results file opens as Open In App; anything else is refused with a
    // message, and the job and the field dropped on stay as they were.
    void drop()
    {
        QFETCH(QString, target);
        QFETCH(QStringList, files);
        QFETCH(QString, box);
        QList<QUrl> urls;
        for (const QString &f : files)
            urls << (f == QLatin1String("http") ? QUrl(QStringLiteral("https://example.org/r.csv"))
                                                : QUrl::fromLocalFile(make(f, f + ".csv")));
        TestStatus window;
        window.show();
        QLineEdit *edit = window.form()->ListenerExchangeEdit;
        edit->setText(QStringLiteral("kept"));
        QWidget *on = target == QLatin1String("edit") ? static_cast<QWidget *>(edit) : &window;

        // As a file manager gives them: the addresses, and the same as text.
        QMimeData data;
        data.setUrls(urls);
        QStringList texts;
        for (const QUrl &u : urls)
            texts << u.toString();
        data.setText(texts.join(QLatin1Char('\n')));
        QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(on, &enter);
        QVERIFY(enter.isAccepted());
        QDropEvent dropped(QPointF(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(on, &dropped);
        QVERIFY(dropped.isAccepted());
        // Opened once the drop is over.
        QCOMPARE(window.job()->state(), JobState::Idle);

        if (box.isEmpty()) {
            QTRY_COMPARE(window.job()->state(), JobState::Loaded);
            QCOMPARE(edit->text(), QStringLiteral("Central"));
            return;
        }
        const QString shown = urls.first().isLocalFile() ? urls.first().toLocalFile() : QString();
        const QString text = box.contains(QLatin1String("%1")) ? box.arg(QDir::toNativeSeparators(shown)) : box;
        QTRY_COMPARE(shownTexts(&window), QStringList{text});
        QCOMPARE(window.job()->state(), JobState::Idle);
        QCOMPARE(edit->text(), QStringLiteral("kept"));
    }

    // A drag of text, not files, is the text fields' as before.
    void textDragIsLeftAlone()
    {
        TestStatus window;
        window.show();
        QMimeData data;
        data.setText(QStringLiteral("North"));
        QDragEnterEvent onWindow(QPoint(5, 5), Qt::CopyAction, &data, Qt::LeftButton,
                                 Qt::NoModifier);
        onWindow.ignore();
        QApplication::sendEvent(&window, &onWindow);
        QVERIFY(!onWindow.isAccepted());
        QDragEnterEvent onEdit(QPoint(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(window.form()->ListenerExchangeEdit, &onEdit);
        QVERIFY(onEdit.isAccepted());
    }

private:
    // A file in the test folder: "sealed" (a copy of the sealed sample), "modified" (a
    // flag word changed), "plain" (a CSV file), "image" (a PNG); "missing" and "folder"
    // name what is not a file.
    QString make(const QString &kind, const QString &name = QStringLiteral("file.csv"))
    {
        const QString path = tmp->filePath(name);
        if (kind == QLatin1String("folder"))
            return tmp->path();
        if (kind == QLatin1String("missing"))
            return path;
        QFile in(sealedSample);
        if (!in.open(QIODevice::ReadOnly))
            qFatal("no sealed sample");
        QByteArray bytes = in.readAll();
        if (kind == QLatin1String("modified")) {
            const int at = bytes.lastIndexOf(',') + 1;
            bytes[at] = bytes[at] == '1' ? '2' : '1';
        } else if (kind == QLatin1String("plain")) {
            bytes = "ListenerPair,Status\n1,-\n";
        } else if (kind == QLatin1String("image")) {
            bytes = QByteArray::fromHex("89504e470d0a1a0a0000000d49484452") + QByteArray(64, '\0');
        }
        QFile out(path);
        if (!out.open(QIODevice::WriteOnly) || out.write(bytes) != bytes.size())
            qFatal("test file not written");
        return path;
    }

    std::unique_ptr<QTemporaryDir> tmp;
};

QTEST_MAIN(TstDesktopFiles)
#include "tst_desktopfiles.moc"
