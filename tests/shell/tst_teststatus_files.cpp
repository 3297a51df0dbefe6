// Results files through the real window: the save of a job on the virtual
// controllers, Open In App and Open As CSV.

// The simulator's headers name a parameter "signals": they go before any QObject header.
#include "faultycable.h"
#include "simdriver.h"
#include "vc620simapi.h"
#include "vc620world.h"

#include "configdialog.h"
#include "configpage.h"
#include "controllerconversation.h"
#include "csvfileview.h"
#include "devicechangefilter.h"
#include "exportcsv.h"
#include "ftd2xxraw.h"
#include "jobreport.h"
#include "jobresults.h"
#include "jobsession.h"
#include "modalanswerer.h"
#include "pairevaluation.h"
#include "protocol/cardinfo.h"
#include "recordstore.h"
#include "settings.h"
#include "specialqlineedit.h"
#include "teststatus.h"
#include "ui_teststatus.h"
#include "windowsteps.h"

#include <QFileDialog>
#include <QGeoCoordinate>
#include <QLabel>
#include <QRegularExpression>
#include <QStatusBar>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTextDocument>
#include <QtTest>

namespace {

const QString X = QStringLiteral("X");
const QString C = QStringLiteral("C");
constexpr int CsvSaved = 16;
// Open In App's refusal of a file whose seal fails: which file, and what that means.
const QString kModified =
    QStringLiteral("File has been modified\n%1: its seal does not match its content: changed "
                   "since it was saved, or sealed with another organisation key.");

// Places listener cards on a cable as the validation does and records one listen
// reply per card with a mix of what a cable gives (straight, reversed, open, shorted,
// the other cable); then settles.
void recordCable(RecordStore &store, const QString &cable, const QVector<int> &sizes)
{
    const int p = PERSPECTIVE_LISTENER;
    const int x = cable == X ? FLAG_CABLE_X : FLAG_CABLE_C;
    const int other = cable == X ? FLAG_CABLE_C : FLAG_CABLE_X;
    int first = 1;
    for (int k = 0; k < sizes.size(); ++k) {
        store.cardPairCounts[p][cable][k] = sizes[k];
        store.cardFirstAddresses[p][cable][k] = first;
        store.cardBlocks[p][cable][k] =
            store.addBlocks(p, cable, first, {sizes[k]}, x, FLAG_PLACEHOLDER | x, 1);
        CardInfo card;
        card.pairCount = uint8_t(sizes[k]);
        for (int i = 0; i < sizes[k]; ++i) {
            const int a = first + i;
            auto q = std::make_unique<PairState>();
            const int kind = a % 5;
            q->valueA = uint16_t(kind == 3 ? 0 : a);
            q->valueB = uint16_t(kind == 3 ? 0 : a);
            q->statusA = uint8_t(kind == 1   ? (x | FLAG_LEG_B)
                                 : kind == 2 ? other
                                 : kind == 3 ? FLAG_N
                                             : x);
            q->statusB = uint8_t(kind == 1   ? x
                                 : kind == 3 ? FLAG_D
                                             : (kind == 2 ? other : x) | FLAG_LEG_B);
            card.primaryReports.push_back(std::move(q));
        }
        for (int n = 0; n < 3; ++n)
            QVERIFY(store.recordListenerResults(&card, k, cable, 0, 0, 1000000, 2, false).recorded);
        first += sizes[k];
    }
    store.settleResults(p);
}

// What the table shows of a listener list: per block the cell text and status of
// every record, "-" for an empty slot.
QStringList describe(const TestsList *list)
{
    QStringList out;
    if (!list)
        return out;
    for (size_t b = 0; b < list->size(); ++b)
        for (const auto &r : (*list)[b])
            out << (r ? QStringLiteral("%1:%2:%3:%4")
                            .arg(b)
                            .arg(r->text)
                            .arg(r->status)
                            .arg(r->settled)
                      : QStringLiteral("%1:-").arg(b));
    return out;
}

// Answers the file dialogs with a path (an empty path cancels) and every message
// box with Ok.
ModalAnswerer::Handler answerFiles(const QString &path)
{
    return [path](QWidget *widget) {
        if (auto *dialog = qobject_cast<QFileDialog *>(widget)) {
            if (path.isEmpty()) {
                dialog->reject();
            } else {
                dialog->selectFile(path);
                QMetaObject::invokeMethod(dialog, "accept");
            }
            return;
        }
        ModalAnswerer::press(QMessageBox::Ok)(widget);
    };
}

// Every listener pair with a result, as "cable:block:pair" -> "text:status" with the
// status in the settled form a saved and loaded record has.
QMap<QString, QString> heardPairs(RecordStore &store)
{
    QMap<QString, QString> out;
    for (const QString &cable : {X, C}) {
        const TestsList *list = store.testsFor(PERSPECTIVE_LISTENER, cable);
        if (!list)
            continue;
        for (size_t b = 0; b < list->size(); ++b)
            for (size_t i = 0; i < (*list)[b].size(); ++i) {
                const TestRecord *r = (*list)[b][i].get();
                if (!r || r->status == STATUS_NONE ||
                    ((r->farEnd.flagsA | r->farEnd.flagsB) & (FLAG_PLACEHOLDER | FLAG_VOID)))
                    continue;
                TestRecord settled = *r;
                settleRecord(settled, true);
                out.insert(QStringLiteral("%1:%2:%3").arg(cable).arg(b).arg(i + 1),
                           QStringLiteral("%1:%2").arg(r->text).arg(settled.status));
            }
    }
    return out;
}

// The live state of every listener record, settled flag included.
QStringList liveState(RecordStore &store)
{
    return describe(store.testsFor(PERSPECTIVE_LISTENER, X)) +
           describe(store.testsFor(PERSPECTIVE_LISTENER, C));
}

Ui::TestStatus *ui(TestStatus &window)
{
    return window.form();
}

ConfigDialog *propertiesDialog()
{
    for (QWidget *w : QApplication::topLevelWidgets())
        if (auto *dialog = qobject_cast<ConfigDialog *>(w); dialog && dialog->isVisible())
            return dialog;
    return nullptr;
}

QList<CSVFileView *> viewers()
{
    QList<CSVFileView *> out;
    for (QWidget *w : QApplication::topLevelWidgets())
        if (auto *view = qobject_cast<CSVFileView *>(w); view && view->isVisible())
            out << view;
    return out;
}

} // namespace

class TstTestStatusFiles : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { simtest::useSimulatorAsDriver(); }
    void init()
    {
        useEmptyTestStore();
        vc620sim::World::instance().loadDefault();
        tmp = std::make_unique<QTemporaryDir>();
        QVERIFY(tmp->isValid());
        dir = QDir(tmp->path());
    }
    void cleanup()
    {
        qDeleteAll(viewers());
        tmp.reset();
    }

    void saveFromTheJob_data()
    {
        QTest::addColumn<QString>("chosen"); // relative to the test folder; empty: cancel
        QTest::addColumn<bool>("written");
        QTest::addColumn<QString>("told"); // the box's title; empty: none
        QTest::newRow("written") << "job.csv" << true << "Save File Successful";
        // Choosing no file is no failure: nothing is told, settled or written.
        QTest::newRow("cancelled") << "" << false << "";
        // A folder that is a file: no user, root included, can write there.
        QTest::newRow("unwritable") << "blocker/job.csv" << false << "Save File Failed!";
    }
    void saveFromTheJob()
    {
        QFETCH(QString, chosen);
        QFETCH(bool, written);
        QFETCH(QString, told);
        QFile blocker(dir.filePath(QStringLiteral("blocker")));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();

        TestStatus window;
        window.show();
        Ui::TestStatus *ui = window.form();
        window.settingsObject()->setFileSaveLocation(dir.path());
        ui->actionNew_Job->trigger();
        {
            // Only the GPS box comes up, and the fix closes it.
            ModalAnswerer gps([](QWidget *) {});
            ui->Listener->click();
            QTRY_COMPARE_WITH_TIMEOUT(window.job()->state(), JobState::Ready, 20000);
        }
        QVERIFY(window.job()->positionValid());
        recordCable(*window.store(), X, {10, 20});
        recordCable(*window.store(), C, {16});
        ui->ListenerExchangeEdit->setText(QStringLiteral("A-1"));
        ui->ListenerSiteEdit->setText(QStringLiteral("B:2"));
        QVERIFY(window.results()->unsaved());
        QVERIFY(window.isWindowModified());
        // One result heard since the last settling, as a run not yet paused has it.
        TestRecord &fresh = *(*window.store()->testsFor(PERSPECTIVE_LISTENER, X))[0][0];
        fresh.settled = false;
        window.store()->pendingSettle[PERSPECTIVE_LISTENER] = true;
        const QStringList before = liveState(*window.store());

        const QString path = chosen.isEmpty() ? QString() : dir.filePath(chosen);
        QSignalSpy events(window.job(), &JobSession::eventRaised);
        ModalAnswerer answerer(answerFiles(path));
        ui->ListenerSaveButton->click();

        QCOMPARE(answerer.titles, told.isEmpty() ? QStringList() : QStringList{told});
        bool saved = false;
        for (const QList<QVariant> &e : events)
            saved = saved || e.at(0).toInt() == CsvSaved;
        QCOMPARE(saved, written);
        QCOMPARE(window.results()->unsaved(), !written);
        QCOMPARE(window.isWindowModified(), !written);
        QCOMPARE(window.job()->state(), JobState::Ready);
        if (chosen.isEmpty()) {
            // The job did not even hear of the save.
            QCOMPARE(events.count(), 0);
            QCOMPARE(liveState(*window.store()), before);
        }
        if (!written) {
            QCOMPARE(dir.entryList(QDir::Files), QStringList{"blocker"});
            QCOMPARE(window.windowTitle(), QStringLiteral("VK620 v1.6.5[*]"));
            return;
        }
        QVERIFY(fresh.settled);
        // Which file, and where.
        QCOMPARE(answerer.texts.value(0),
                 QStringLiteral("Data has been saved to file\njob.csv\nin the folder %1")
                     .arg(QDir::toNativeSeparators(dir.absolutePath())));
        QCOMPARE(window.windowTitle(), QStringLiteral("job.csv[*] - VK620"));
        QCOMPARE(window.resultsFile(), QFileInfo(path).absoluteFilePath());
        // Edited again: the title carries the unsaved mark.
        emit ui->ListenerSiteEdit->editingFinished();
        QVERIFY(window.isWindowModified());
        ExportCSV csv;
        ResultsHeader values;
        CableTests tests;
        QCOMPARE(csv.readResults(path, values, tests), ExportCSV::ReadResult::Ok);
        QCOMPARE(values.exchange, QStringLiteral("A-1"));
        QCOMPARE(values.site, QStringLiteral("B:2"));
        QVERIFY(!values.latitude.isEmpty());
        QCOMPARE(describe(&tests[X]).size(), 30);
        QCOMPARE(describe(&tests[X]), describe(window.store()->testsFor(PERSPECTIVE_LISTENER, X)));
        QCOMPARE(describe(&tests[C]), describe(window.store()->testsFor(PERSPECTIVE_LISTENER, C)));

        // The job's auto-save timer reaches the auto-save.
        QVERIFY(window.job()->autoSaveTimer());
        window.job()->autoSaveTimer()->start(1);
        QTRY_VERIFY(
            window.statusBar()->currentMessage().startsWith(QStringLiteral("AutoSave at ")));
    }

    // A saved job loaded back: the same listener records block by block on both
    // cables, the same place, exchange and site; the job is Loaded.
    void openInAppRestoresTheJob()
    {
        const QString path = writeSample();
        TestStatus window;
        window.show();
        Ui::TestStatus *ui = window.form();
        ui->ListenerExchangeEdit->setText(QStringLiteral("old"));
        window.results()->setUnsaved(true);
        ModalAnswerer answerer(answerFiles(path));
        ui->actionOpen_In_App->trigger();

        QCOMPARE(answerer.titles, QStringList{QStringLiteral("Existing work in progress")});
        QCOMPARE(window.job()->state(), JobState::Loaded);
        QCOMPARE(describe(window.store()->testsFor(PERSPECTIVE_LISTENER, X)), describe(&sample[X]));
        QCOMPARE(describe(window.store()->testsFor(PERSPECTIVE_LISTENER, C)), describe(&sample[C]));
        QCOMPARE(describe(&sample[X]).size(), 30);
        QCOMPARE(ui->ListenerExchangeEdit->text(), QStringLiteral("A:B"));
        QCOMPARE(ui->ListenerSiteEdit->text(), QStringLiteral("Site 7"));
        const QGeoPositionInfo at = window.job()->jobPosition();
        QVERIFY(qAbs(at.coordinate().latitude() - place.latitude()) < 1e-6);
        QVERIFY(qAbs(at.coordinate().longitude() - place.longitude()) < 1e-6);
        QCOMPARE(at.timestamp(), fixTime);
        // The C cable is shown, from its first address.
        QVERIFY(ui->ListenerCableCPerspective->isChecked());
        QCOMPARE(window.results()->cable(Mode::Listener), C);
        QCOMPARE(ui->ListenerStartPair->text(), QStringLiteral("1"));
        QCOMPARE(window.store()->cableCardFlagsAll[PERSPECTIVE_LISTENER][X], 63);
        QVERIFY(!window.results()->unsaved());
        // The title names the file, without the unsaved mark; a new job has no file.
        QCOMPARE(window.windowTitle(), QStringLiteral("saved.csv[*] - VK620"));
        QVERIFY(!window.isWindowModified());
        ui->actionNew_Job->trigger();
        QCOMPARE(window.windowTitle(), QStringLiteral("VK620 v1.6.5[*]"));
        QCOMPARE(window.resultsFile(), QString());
    }

    void exitOffersSave_data()
    {
        QTest::addColumn<QString>("answer"); // Save, Discard, Cancel
        QTest::addColumn<QString>("chosen"); // the file for Save; empty: the dialog cancelled
        QTest::addColumn<bool>("closes");
        QTest::newRow("save") << "Save"
                              << "exit.csv" << true;
        QTest::newRow("save, dialog cancelled") << "Save"
                                                << "" << false;
        QTest::newRow("discard") << "Discard"
                                 << "" << true;
        QTest::newRow("cancel") << "Cancel"
                                << "" << false;
    }
    // Exit with unsaved results offers to save them first, as desktop programs do; the
    // window only closes once they are saved or given up.
    void exitOffersSave()
    {
        QFETCH(QString, answer);
        QFETCH(QString, chosen);
        QFETCH(bool, closes);
        TestStatus window;
        window.show();
        Ui::TestStatus *ui = window.form();
        recordCable(*window.store(), X, {10});
        ui->ListenerExchangeEdit->setText(QStringLiteral("Central"));
        ui->ListenerSiteEdit->setText(QStringLiteral("Frame 4B"));
        window.results()->setUnsaved(true);
        const QString path = chosen.isEmpty() ? QString() : dir.filePath(chosen);
        const QMessageBox::StandardButton button =
            answer == QLatin1String("Save")      ? QMessageBox::Save
            : answer == QLatin1String("Discard") ? QMessageBox::Discard
                                                 : QMessageBox::Cancel;
        QList<QMessageBox::StandardButtons> offered;
        ModalAnswerer answerer([&](QWidget *w) {
            auto *box = qobject_cast<QMessageBox *>(w);
            if (box && box->windowTitle() == QLatin1String("Exit")) {
                offered << box->standardButtons();
                box->button(button)->click();
                return;
            }
            answerFiles(path)(w);
        });
        ui->actionExit->trigger();
        QCOMPARE(offered, (QList<QMessageBox::StandardButtons>{
                              QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel}));
        QCOMPARE(window.isVisible(), !closes);
        QCOMPARE(QFile::exists(dir.filePath(QStringLiteral("exit.csv"))), !path.isEmpty());
        QCOMPARE(window.results()->unsaved(), path.isEmpty());
        if (path.isEmpty())
            return;
        ExportCSV csv;
        ResultsHeader values;
        CableTests tests;
        QCOMPARE(csv.readResults(path, values, tests), ExportCSV::ReadResult::Ok);
        QCOMPARE(values.exchange, QStringLiteral("Central"));
        QCOMPARE(describe(&tests[X]).size(), 10);
    }

    // The report of a file opened in the window: it names the file, tells when the
    // file's test was done, links the map in an address every viewer reads, and counts
    // the errors as the error button does; File > Export Report names it after the file.
    void reportOfASavedFile()
    {
        const QString path = writeSample();
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QString content = QString::fromUtf8(file.readAll());
        const QRegularExpression doneLine(QStringLiteral("# DateTime Test Done:([^\r\n]*)"));
        const QString done = doneLine.match(content).captured(1);
        QVERIFY(!done.isEmpty());

        TestStatus window;
        window.show();
        QVERIFY(window.openResultsFile(path));
        const JobReport report = window.jobReport();
        QCOMPARE(report.resultsFile, QStringLiteral("saved.csv"));
        QCOMPARE(report.testDone, done);
        QVERIFY(window.results()->errorCount() > 0);
        QCOMPARE(report.errors(), window.results()->errorCount());
        QVERIFY2(!report.mapLink.contains(QLatin1Char(' ')) &&
                     !report.mapLink.contains(QChar(0xB0)),
                 qPrintable(report.mapLink));
        QVERIFY(QUrl(report.mapLink, QUrl::StrictMode).isValid());
        QCOMPARE(QUrl::fromPercentEncoding(report.mapLink.section(QLatin1Char('='), -1).toLatin1()),
                 place.toString(QGeoCoordinate::DegreesWithHemisphere));
        QTextDocument document;
        report.layOut(document);
        const QString text = document.toPlainText().simplified();
        for (const QString &expected :
             {QStringLiteral("Results file saved.csv"), QStringLiteral("Test done ") + done,
              QStringLiteral("Errors (error button) %1")
                  .arg(report.errors())})
            QVERIFY2(text.contains(expected), qPrintable(expected + QStringLiteral(" | ") + text));
        QVERIFY2(!text.contains(QStringLiteral("Started")), qPrintable(text));

        QString suggested;
        ModalAnswerer answerer([&suggested](QWidget *w) {
            if (auto *dialog = qobject_cast<QFileDialog *>(w)) {
                suggested = dialog->selectedFiles().value(0);
                dialog->reject();
            }
        });
        window.form()->actionExport_Report->trigger();
        QCOMPARE(suggested, dir.filePath(QStringLiteral("saved.pdf")));
    }

    void openInAppRestoresLayouts_data()
    {
        QTest::addColumn<int>("listenerCode");
        QTest::addColumn<int>("talkerCode");
        QTest::newRow("normal") << 0 << 0;
        QTest::newRow("16 and 2") << 16 << 2;
        QTest::newRow("48 and 6") << 48 << 6;
        QTest::newRow("16 and 4, as the NBN sample") << 16 << 4;
    }
    void openInAppRestoresLayouts()
    {
        QFETCH(int, listenerCode);
        QFETCH(int, talkerCode);
        const QString path = writeSample(listenerCode, talkerCode);
        TestStatus window;
        window.show();
        // The layouts the job had before the load are not what the file says.
        window.selectListenerLayout(listenerCode == 32 ? 16 : 32);
        window.selectTalkerLayout(talkerCode == 4 ? 2 : 4);
        ModalAnswerer answerer(answerFiles(path));
        window.form()->actionOpen_In_App->trigger();
        QCOMPARE(window.job()->state(), JobState::Loaded);
        QCOMPARE(window.currentListenerLayout() & 0x70, listenerCode);
        QCOMPARE(window.currentTalkerLayout() & 0x0E, talkerCode);
        // What was just read is what the file holds, whatever the stored defaults: a
        // New Job asks nothing.
        QVERIFY(!window.results()->unsaved());
        const int asked = answerer.count;
        window.form()->actionNew_Job->trigger();
        QCOMPARE(answerer.count, asked);
    }

    // The job reset (New Job, a file opened) shows the folded panels again, and the
    // fold button says so: its first click folds them.
    void resetUnfoldsThePanels_data()
    {
        QTest::addColumn<bool>("openFile");
        QTest::newRow("new job") << false;
        QTest::newRow("open in app") << true;
    }
    void resetUnfoldsThePanels()
    {
        QFETCH(bool, openFile);
        const QString path = writeSample();
        TestStatus window;
        window.show();
        Ui::TestStatus *ui = window.form();
        const QList<QWidget *> panels = {ui->ListenerGroupBox, ui->SiteInputGroupBox,
                                         ui->TalkerGroupBox};
        ui->DataInputButton->click();
        for (QWidget *panel : panels)
            QVERIFY(panel->isHidden());
        ModalAnswerer answerer(answerFiles(path));
        (openFile ? ui->actionOpen_In_App : ui->actionNew_Job)->trigger();
        QCOMPARE(window.job()->state(), openFile ? JobState::Loaded : JobState::Idle);
        for (QWidget *panel : panels)
            QVERIFY2(panel->isVisible(), qPrintable(panel->objectName()));
        QCOMPARE(ui->DataInputButton->text(), QStringLiteral("-"));
        ui->DataInputButton->click();
        for (QWidget *panel : panels)
            QVERIFY2(panel->isHidden(), qPrintable(panel->objectName()));
        QCOMPARE(ui->DataInputButton->text(), QStringLiteral("+"));
    }

    void openInAppRefuses_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<QString>("text");
        QTest::newRow("modified") << "modified" << kModified;
        // Choosing no file is not an error: nothing is told.
        QTest::newRow("cancelled") << "cancelled" << QString();
        QTest::newRow("not a results file")
            << "plain"
            << "%1 is not a results file: it does not start with a results file's seal.";
        // Unsaved work, and the person keeps it: no file is asked for.
        QTest::newRow("declined") << "declined"
                                  << "Existing work will be replaced with new file.\nAny unsaved "
                                     "changes will be lost!";
    }
    // A refused file leaves the job as it was. The refusal is told in a box that does
    // not block the window and goes away when closed; only the question waits.
    void openInAppRefuses()
    {
        QFETCH(QString, how);
        QFETCH(QString, text);
        QString path = writeSample();
        const bool declined = how == QLatin1String("declined");
        if (how == QLatin1String("modified")) {
            flipLastDigit(path);
            text = text.arg(QDir::toNativeSeparators(path));
        } else if (how == QLatin1String("plain")) {
            path = dir.filePath(QStringLiteral("plain.csv"));
            QFile plain(path);
            QVERIFY(plain.open(QIODevice::WriteOnly));
            plain.write("Pair,Far end\n1,1\n");
            text = text.arg(QDir::toNativeSeparators(path));
        } else if (!declined) {
            path.clear();
        }
        TestStatus window;
        window.show();
        Ui::TestStatus *ui = window.form();
        recordCable(*window.store(), X, {4});
        ui->ListenerExchangeEdit->setText(QStringLiteral("kept"));
        const QStringList before = describe(window.store()->testsFor(PERSPECTIVE_LISTENER, X));
        window.results()->setUnsaved(declined);
        // Declined: Cancel to the question, and to a file dialog should one come.
        ModalAnswerer answerer(declined ? ModalAnswerer::Handler([](QWidget *w) {
            if (auto *dialog = qobject_cast<QFileDialog *>(w))
                dialog->reject();
            else
                ModalAnswerer::press(QMessageBox::Cancel)(w);
        })
                                        : answerFiles(path));
        ui->actionOpen_In_App->trigger();

        const QStringList told = text.isEmpty() ? QStringList() : QStringList{text};
        QCOMPARE(answerer.texts, declined ? told : QStringList());
        QCOMPARE(shownTexts(&window), declined ? QStringList() : told);
        QCOMPARE(window.job()->state(), JobState::Idle);
        QCOMPARE(describe(window.store()->testsFor(PERSPECTIVE_LISTENER, X)), before);
        QVERIFY(!window.store()->testsFor(PERSPECTIVE_LISTENER, C));
        QCOMPARE(ui->ListenerExchangeEdit->text(), QStringLiteral("kept"));
        if (declined || text.isEmpty())
            return;
        QPointer<QMessageBox> box = shownBoxes(&window).first();
        QCOMPARE(box->windowTitle(), QStringLiteral("Error"));
        QCOMPARE(box->icon(), QMessageBox::Warning);
        QVERIFY(!box->isModal());
        QVERIFY(!QApplication::activeModalWidget());
        box->button(QMessageBox::Ok)->click();
        QTRY_VERIFY(!box);
    }

    void organisationKey_data()
    {
        QTest::addColumn<QByteArray>("sealedWith"); // empty: the built-in key
        QTest::addColumn<QString>("setting");       // empty: none set
        QTest::addColumn<bool>("loads");
        const QByteArray org = "Brimwell North depot 2026";
        QTest::newRow("the organisation's key set") << org << QString::fromUtf8(org) << true;
        QTest::newRow("no key set") << org << QString() << false;
        QTest::newRow("another key set") << org << QStringLiteral("Brimwell South") << false;
        QTest::newRow("built-in file, a key set")
            << QByteArray() << QString::fromUtf8(org) << false;
        QTest::newRow("built-in file, none set") << QByteArray() << QString() << true;
    }
    // A file sealed with an organisation's key loads only where that key is set; the
    // window seals with the key set and never writes it into the file.
    void organisationKey()
    {
        QFETCH(QByteArray, sealedWith);
        QFETCH(QString, setting);
        QFETCH(bool, loads);
        const QString path = writeSample(0, 0, sealedWith);
        TestStatus window;
        window.show();
        if (!setting.isEmpty())
            window.settingsObject()->setValue(QStringLiteral("organisationKey"), setting);
        window.settingsObject()->setFileSaveLocation(dir.path());
        {
            ModalAnswerer answerer(answerFiles(path));
            window.form()->actionOpen_In_App->trigger();
            QCOMPARE(answerer.texts, QStringList());
            QCOMPARE(shownTexts(&window),
                     loads ? QStringList()
                           : QStringList{kModified.arg(QDir::toNativeSeparators(path))});
        }
        QCOMPARE(window.job()->state(), loads ? JobState::Loaded : JobState::Idle);
        if (!loads)
            return;

        // Saved again by the window (the auto-save, no dialog): sealed with the key set.
        QVERIFY(QFile::remove(path));
        QMetaObject::invokeMethod(&window, "autoSaveHandler");
        const QStringList saved = dir.entryList({QStringLiteral("*.csv")}, QDir::Files);
        QCOMPARE(saved.size(), 1);
        QFile file(dir.filePath(saved.first()));
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray bytes = file.readAll();
        QVERIFY(!sealedWith.isEmpty() ? !bytes.contains(sealedWith) : true);
        ExportCSV keyed;
        keyed.setKey(sealedWith);
        ExportCSV builtIn;
        QVERIFY(keyed.verifyFile(file.fileName()));
        QCOMPARE(builtIn.verifyFile(file.fileName()), sealedWith.isEmpty());
    }

    void unreadableKeySealsNothing_data()
    {
        QTest::addColumn<QString>("action");
        QTest::newRow("save") << "save";
        QTest::newRow("auto-save") << "auto-save";
        QTest::newRow("open in app") << "open in app";
        QTest::newRow("open as csv") << "open as csv";
    }
    // A key the store holds but cannot be read as written: nothing is sealed, loaded
    // or checked with the built-in key instead, and the person is told why.
    void unreadableKeySealsNothing()
    {
        QFETCH(QString, action);
        const QString path = writeSample();
        const QString store = QSettings(QSettings::IniFormat, QSettings::UserScope,
                                        QStringLiteral("Brimwell"), QStringLiteral("VK620"))
                                  .fileName();
        {
            QVERIFY(QDir().mkpath(QFileInfo(store).path()));
            QFile file(store);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("[General]\norganisationKey=n0rth;7Q\n");
        }
        const QString message =
            QStringLiteral("The organisation key in %1 cannot be read as written (a \";\" in it "
                           "starts a comment). Write it in double quotes, as "
                           "organisationKey=\"...\". No results file is sealed or checked until "
                           "then.")
                .arg(QDir::toNativeSeparators(store));
        TestStatus window;
        window.show();
        window.settingsObject()->setFileSaveLocation(dir.path());
        recordCable(*window.store(), X, {10});
        window.results()->setUnsaved(false);
        window.statusBar()->clearMessage();
        const QStringList before = dir.entryList(QDir::Files);

        // Only the viewer gets a file; were a file dialog to come up elsewhere, it is
        // cancelled and its box shows.
        ModalAnswerer answerer(answerFiles(action == "open as csv" ? path : QString()));
        if (action == "save")
            QVERIFY(!window.exportTests());
        else if (action == "auto-save")
            window.autoSaveHandler();
        else if (action == "open in app")
            window.form()->actionOpen_In_App->trigger();
        else
            window.form()->actionOpen->trigger();

        QCOMPARE(dir.entryList(QDir::Files), before);
        QCOMPARE(window.job()->state(), JobState::Idle);
        if (action == "auto-save") {
            QVERIFY(answerer.titles.isEmpty());
            QCOMPARE(window.statusBar()->currentMessage(), message);
            return;
        }
        QCOMPARE(answerer.titles, QStringList{QStringLiteral("Organisation key")});
        QCOMPARE(answerer.texts, QStringList{message});
        // The viewer still shows the file, unchecked; the key's box said why.
        QCOMPARE(viewers().size(), action == "open as csv" ? 1 : 0);
    }

    void openAsCsv_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("warning"); // %1: the file; empty: none
        QTest::newRow("sealed") << "sealed" << QString();
        QTest::newRow("cancelled") << "cancelled" << QString(); // nothing told, nothing shown
        QTest::newRow("modified") << "modified"
                                  << "File has been modified!\n%1: its seal does not match its "
                                     "content: changed since it was saved, or sealed with "
                                     "another organisation key.";
        QTest::newRow("not a results file")
            << "plain"
            << "%1 is not a results file: it does not start with a results file's seal.\nIt "
               "is shown unchecked.";
    }
    // The viewer shows any file; a modified one after a warning. The job is untouched.
    void openAsCsv()
    {
        QFETCH(QString, kind);
        QFETCH(QString, warning);
        QString path = writeSample();
        if (kind == QLatin1String("modified")) {
            flipLastDigit(path);
            warning = warning.arg(QDir::toNativeSeparators(path));
        }
        if (kind == QLatin1String("plain")) {
            // The sealed file without its two seal lines.
            QFile sealed(path);
            QVERIFY(sealed.open(QIODevice::ReadOnly));
            const QByteArray content = sealed.readAll().mid(2 * ExportCSV::LineLength);
            path = dir.filePath(QStringLiteral("plain.csv"));
            QFile plain(path);
            QVERIFY(plain.open(QIODevice::WriteOnly));
            plain.write("a,b\nc,d\n" + content);
            warning = warning.arg(QDir::toNativeSeparators(path));
        }
        if (kind == QLatin1String("cancelled"))
            path.clear();
        TestStatus window;
        window.show();
        // Away from the screen's corner, where a viewer placed by nobody would open.
        window.move(240, 160);
        window.results()->setUnsaved(false);
        ModalAnswerer answerer(answerFiles(path));
        window.form()->actionOpen->trigger();

        QCOMPARE(answerer.titles, warning.isEmpty()
                                      ? QStringList{}
                                      : QStringList{QStringLiteral("File integrity check failed")});
        QCOMPARE(answerer.texts, warning.isEmpty() ? QStringList{} : QStringList{warning});
        QCOMPARE(shownTexts(&window), QStringList());
        const QList<CSVFileView *> shown = viewers();
        QCOMPARE(shown.size(), path.isEmpty() ? 0 : 1);
        if (path.isEmpty())
            return;
        QCOMPARE(shown.first()->windowTitle(),
                 QFileInfo(path).fileName() + QStringLiteral(" - CSV viewer"));
        QTableWidget *table = shown.first()->table();
        QVERIFY(table->item(2, 0));
        QVERIFY(table->item(2, 0)->text().startsWith(QStringLiteral("# DateTime Test Done:")));
        QCOMPARE(table->item(6, 0)->text(), QStringLiteral("# Listener Exchange:A:B"));
        QCOMPARE(window.job()->state(), JobState::Idle);
        QVERIFY(!window.results()->unsaved());
        QVERIFY(!shown.first()->testAttribute(Qt::WA_QuitOnClose));
        // No larger than the window and over its middle, so it is read beside the job.
        QPointer<CSVFileView> view = shown.first();
        QVERIFY(view->width() <= window.width() && view->height() <= window.height());
        QVERIFY2(
            (view->frameGeometry().center() - window.frameGeometry().center()).manhattanLength() <=
                8,
            qPrintable(QStringLiteral("%1,%2 / %3,%4")
                           .arg(view->frameGeometry().center().x())
                           .arg(view->frameGeometry().center().y())
                           .arg(window.frameGeometry().center().x())
                           .arg(window.frameGeometry().center().y())));
    }

    void csvViewerClosesWithKeys_data()
    {
        QTest::addColumn<QKeySequence>("key");
        QTest::newRow("Escape") << QKeySequence(Qt::Key_Escape);
        QTest::newRow("Ctrl+W") << QKeySequence(Qt::CTRL + Qt::Key_W);
    }
    // The viewer is a window with nothing to lose: the usual keys close it.
    void csvViewerClosesWithKeys()
    {
        QFETCH(QKeySequence, key);
        const QString path = writeSample();
        TestStatus window;
        window.show();
        {
            ModalAnswerer answerer(answerFiles(path));
            window.form()->actionOpen->trigger();
        }
        QCOMPARE(viewers().size(), 1);
        QPointer<CSVFileView> view = viewers().first();
        QApplication::setActiveWindow(view);
        QVERIFY(QTest::qWaitForWindowActive(view));
        QTest::keySequence(view->table(), key);
        QTRY_VERIFY(!view); // closed and deleted
        QVERIFY(window.isVisible());
    }

    void defaultFolder_data()
    {
        QTest::addColumn<bool>("canBeMade"); // false: a file named Documents is in the way
        QTest::newRow("Documents made on first use") << true;
        QTest::newRow("Documents cannot be made: home") << false;
    }
    // No folder chosen yet: the auto-save writes into Documents, made for it, or into
    // the home folder when it cannot be made; the file dialogs start in the same place.
    void defaultFolder()
    {
        QFETCH(bool, canBeMade);
        const QByteArray home = qgetenv("HOME");
        const QByteArray config = qgetenv("XDG_CONFIG_HOME");
        qputenv("HOME", QFile::encodeName(dir.path()));
        qunsetenv("XDG_CONFIG_HOME"); // no user-dirs file names another Documents
        const auto restore = qScopeGuard([&] {
            qputenv("HOME", home);
            if (!config.isEmpty())
                qputenv("XDG_CONFIG_HOME", config);
        });
        const QString documents = dir.filePath(QStringLiteral("Documents"));
        if (!canBeMade) {
            QFile blocker(documents);
            QVERIFY(blocker.open(QIODevice::WriteOnly));
        }
        const QString expected = canBeMade ? documents : dir.path();
        TestStatus window;
        window.show();
        QVERIFY(!window.settingsObject()->contains(QStringLiteral("fileSaveLocation")));
        recordCable(*window.store(), X, {4});
        ui(window)->ListenerExchangeEdit->setText(QStringLiteral("E"));
        ui(window)->ListenerSiteEdit->setText(QStringLiteral("S"));
        window.autoSaveHandler();
        QCOMPARE(QFileInfo(documents).isDir(), canBeMade);
        const QStringList files =
            QDir(expected).entryList({QStringLiteral("*_E_S.csv")}, QDir::Files);
        QCOMPARE(files.size(), 1);
        QVERIFY(window.statusBar()->currentMessage().startsWith(QStringLiteral("AutoSave at ")));

        // Save, Open In App and Open As CSV start there (each dialog is cancelled).
        QStringList started;
        ModalAnswerer answerer([&started](QWidget *w) {
            if (auto *dialog = qobject_cast<QFileDialog *>(w)) {
                started << dialog->directory().absolutePath();
                dialog->reject();
                return;
            }
            ModalAnswerer::press(QMessageBox::Ok)(w);
        });
        window.exportTests();
        window.results()->setUnsaved(false);
        ui(window)->actionOpen_In_App->trigger();
        ui(window)->actionOpen->trigger();
        QCOMPARE(started, (QStringList{expected, expected, expected}));
    }

    void autoSave_data()
    {
        QTest::addColumn<QString>("folder"); // the save folder, in the test folder
        // Why the auto-save fails, as Linux words it; empty: written. The notice is
        // compared with the system's own words, which differ between systems.
        QTest::addColumn<QString>("reason");
        QTest::addColumn<bool>("byHand");    // after a failure: the next save is Save
        QTest::newRow("written") << ""
                                 << "" << false;
        QTest::newRow("folder missing, then an auto-save") << "gone"
                                                           << "No such file or directory" << false;
        QTest::newRow("folder is a file, then Save") << "blocker"
                                                     << "Not a directory" << true;
    }
    // Two auto-saves in one second keep one file; the status bar tells the time. The
    // job and its unsaved flag are left alone. A failed one is told in the status bar,
    // past the job's messages, until a save succeeds.
    void autoSave()
    {
        QFETCH(QString, folder);
        QFETCH(QString, reason);
        QFETCH(bool, byHand);
        QFile blocker(dir.filePath(QStringLiteral("blocker")));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        TestStatus window;
        window.show();
        Ui::TestStatus *ui = window.form();
        const QString saveFolder = folder.isEmpty() ? dir.path() : dir.filePath(folder);
        window.settingsObject()->setFileSaveLocation(saveFolder);
        recordCable(*window.store(), X, {10});
        ui->ListenerExchangeEdit->setText(QStringLiteral("E"));
        ui->ListenerSiteEdit->setText(QStringLiteral("S"));
        window.results()->setUnsaved(true);
        window.statusBar()->clearMessage();
        // Both within one second of the clock.
        QTRY_VERIFY(QTime::currentTime().msec() < 500);
        window.autoSaveHandler();
        window.autoSaveHandler();

        const QStringList files = dir.entryList({QStringLiteral("*.csv")}, QDir::Files);
        QVERIFY(window.results()->unsaved());
        QCOMPARE(window.job()->state(), JobState::Idle);
        auto *notice = window.statusBar()->findChild<QLabel *>(QStringLiteral("AutoSaveNotice"));
        if (reason.isEmpty()) {
            QCOMPARE(files.size(), 1);
            QVERIFY(files.first().endsWith(QStringLiteral("_E_S.csv")));
            QVERIFY(ExportCSV().verifyFile(dir.filePath(files.first())));
            QVERIFY(
                window.statusBar()->currentMessage().startsWith(QStringLiteral("AutoSave at ")));
            QVERIFY(!notice || !notice->isVisible());
            return;
        }
        QVERIFY(files.isEmpty());
        QVERIFY(window.statusBar()->currentMessage().isEmpty());
        QVERIFY(notice);
        QVERIFY(notice->isVisible());
        QSaveFile probe(QDir(saveFolder).filePath(QStringLiteral("probe.csv")));
        QVERIFY(!probe.open(QIODevice::WriteOnly));
        const QString systemSays = probe.errorString();
        QVERIFY(!systemSays.isEmpty());
        const QRegularExpression told(
            QStringLiteral("^Auto-save failed at \\d\\d:\\d\\d:\\d\\d in %1: %2$")
                .arg(QRegularExpression::escape(QDir::toNativeSeparators(saveFolder)),
                     QRegularExpression::escape(systemSays)));
        QVERIFY2(told.match(notice->text()).hasMatch(), qPrintable(notice->text()));
        // The job's messages come and go beside it.
        window.showStatus(QStringLiteral("Line cards have started talking."), 5000);
        QVERIFY(notice->isVisible());

        // The next save that succeeds takes it away.
        window.settingsObject()->setFileSaveLocation(dir.path());
        if (byHand) {
            ModalAnswerer answerer(answerFiles(dir.filePath(QStringLiteral("byhand.csv"))));
            QVERIFY(window.exportTests());
            QCOMPARE(answerer.titles, QStringList{QStringLiteral("Save File Successful")});
        } else {
            window.autoSaveHandler();
            QVERIFY(
                window.statusBar()->currentMessage().startsWith(QStringLiteral("AutoSave at ")));
        }
        QVERIFY(!notice->isVisible());
    }

    void autoSaveKeepsTheRun_data()
    {
        QTest::addColumn<QString>("talkerCable");
        // The listener's cables in turn, each mapped whole; Pause between two. The
        // last one is still listening when the auto-save comes.
        QTest::addColumn<QString>("listenerCables");
        // Back on the talker side before the auto-save.
        QTest::addColumn<bool>("talkerSide");
        QTest::newRow("listening on X") << "X"
                                        << "X" << false;
        QTest::newRow("listening on C after X paused") << "X"
                                                       << "XC" << false;
        QTest::newRow("listening on C, talker on C") << "C"
                                                     << "C" << false;
        QTest::newRow("talker side after listening on C") << "C"
                                                          << "C" << true;
    }
    // The program dies mid-run: the file the auto-save left holds every pair heard
    // until then, with its result, and the auto-save itself settled nothing on screen.
    void autoSaveKeepsTheRun()
    {
        QFETCH(QString, talkerCable);
        QFETCH(QString, listenerCables);
        QFETCH(bool, talkerSide);
        QString error;
        QVERIFY2(
            vc620sim::World::instance().loadScenario(QByteArray(simtest::kFaultyCable), &error),
            qPrintable(error));
        auto window = std::make_unique<TestStatus>();
        window->show();
        window->settingsObject()->setFileSaveLocation(dir.path());
        Ui::TestStatus *ui = window->form();
        // The GPS box is left to the fix; "Cable already set" and the rest get Ok.
        ModalAnswerer answerer([](QWidget *widget) {
            if (widget->windowTitle() != QLatin1String("GPS"))
                ModalAnswerer::press(QMessageBox::Ok)(widget);
        });
        auto detected = [&](const char *side) {
            QTRY_COMPARE_WITH_TIMEOUT(
                window->statusBar()->currentMessage(),
                QStringLiteral("%1 line cards detected: 40 pairs spread over 2 cards.")
                    .arg(QLatin1String(side)),
                20000);
            QTRY_COMPARE_WITH_TIMEOUT(window->conversation()->commsState(), CommsState::Idle, 5000);
        };
        auto startFrom1 = [&](SpecialQLineEdit *field) {
            field->setFocus();
            QTest::keyClicks(field, QStringLiteral("1"));
            QTest::keyClick(field, Qt::Key_Return);
        };

        ui->Talker->click();
        detected("Talker");
        if (QTest::currentTestFailed())
            return;
        startFrom1(ui->TalkerStartPair);
        (talkerCable == C ? ui->TalkerCableC : ui->TalkerCableX)->click();
        QTRY_VERIFY_WITH_TIMEOUT(ui->TalkerStartButton->isEnabled(), 5000);
        ui->TalkerStartButton->click();
        QTRY_COMPARE_WITH_TIMEOUT(window->conversation()->commsState(), CommsState::Talking, 5000);

        ui->Listener->click();
        detected("Listener");
        if (QTest::currentTestFailed())
            return;
        for (int n = 0; n < listenerCables.size(); ++n) {
            const QString cable = listenerCables.mid(n, 1);
            if (n > 0) {
                ui->ListenerPauseButton->click();
                QTRY_COMPARE_WITH_TIMEOUT(window->conversation()->commsState(), CommsState::Idle,
                                          5000);
            }
            (cable == C ? ui->ListenerCableC : ui->ListenerCableX)->click();
            startFrom1(ui->ListenerStartPair);
            QTRY_VERIFY_WITH_TIMEOUT(ui->ListenerStartButton->isEnabled(), 5000);
            ui->ListenerStartButton->click();
            QTRY_VERIFY_WITH_TIMEOUT(windowsteps::allHeard(*window, cable), 20000);
        }
        if (talkerSide) {
            ui->Talker->click();
            detected("Talker");
            if (QTest::currentTestFailed())
                return;
        }

        // Nothing is recorded between the look and the auto-save (one thread).
        const QMap<QString, QString> heard = heardPairs(*window->store());
        QCOMPARE(heard.size(), 40 * listenerCables.size());
        const QStringList live = liveState(*window->store());
        QMetaObject::invokeMethod(window.get(), "autoSaveHandler");
        QVERIFY(window->statusBar()->currentMessage().startsWith(QStringLiteral("AutoSave at ")));
        QCOMPARE(liveState(*window->store()), live);
        QVERIFY(window->results()->unsaved());

        // Killed: the window goes without saving or asking.
        window.reset();
        const QStringList files = dir.entryList({QStringLiteral("*.csv")}, QDir::Files);
        QCOMPARE(files.size(), 1);
        TestStatus reopened;
        reopened.show();
        {
            ModalAnswerer open(answerFiles(dir.filePath(files.first())));
            reopened.form()->actionOpen_In_App->trigger();
            QCOMPARE(open.titles, QStringList());
        }
        QCOMPARE(reopened.job()->state(), JobState::Loaded);
        const QMap<QString, QString> loaded = heardPairs(*reopened.store());
        auto perCable = [](const QMap<QString, QString> &pairs) {
            QStringList out;
            for (const QString &cable : {X, C}) {
                int n = 0;
                for (const QString &key : pairs.keys())
                    n += key.startsWith(cable + QLatin1Char(':'));
                out << QStringLiteral("%1: %2 pairs").arg(cable).arg(n);
            }
            return out;
        };
        QCOMPARE(perCable(loaded), perCable(heard));
        for (auto it = heard.cbegin(); it != heard.cend(); ++it)
            QCOMPARE(it.key() + QLatin1Char(' ') +
                         loaded.value(it.key(), QStringLiteral("missing")),
                     it.key() + QLatin1Char(' ') + it.value());
        QCOMPARE(loaded.size(), heard.size());
    }

    // Properties > Apply changes the job's layouts only for a default the person
    // changed, and asks before that stops a run.
    void applyLeavesTheJobAsItIs_data()
    {
        QTest::addColumn<bool>("talking");
        QTest::addColumn<QString>("newDefault"); // talker default chosen; empty: none
        QTest::addColumn<int>("answer");         // to the question, if one comes
        QTest::addColumn<bool>("asked");
        QTest::addColumn<QString>("layout"); // the job's talker layout afterwards
        QTest::addColumn<QString>("told");   // on the status bar; empty: not checked
        const int ok = QMessageBox::Ok, cancel = QMessageBox::Cancel;
        const QString chosen = QStringLiteral("NBN-Splitter (Decimal)");
        QTest::newRow("idle, nothing chosen") << false << "" << ok << false << chosen << "";
        QTest::newRow("idle, new default") << false << "Loopback" << ok << false << "Loopback"
                                           << "";
        QTest::newRow("talking, nothing chosen") << true << "" << ok << false << chosen << "";
        QTest::newRow("talking, the run kept")
            << true << "Loopback" << cancel << true << chosen
            << "The new default layouts apply from the next job.";
        QTest::newRow("talking, the new default taken") << true << "Loopback" << ok << true
                                                        << "Loopback"
                                                        << "";
    }
    void applyLeavesTheJobAsItIs()
    {
        QFETCH(bool, talking);
        QFETCH(QString, newDefault);
        QFETCH(int, answer);
        QFETCH(bool, asked);
        QFETCH(QString, layout);
        QFETCH(QString, told);
        QString error;
        QVERIFY2(
            vc620sim::World::instance().loadScenario(QByteArray(simtest::kFaultyCable), &error),
            qPrintable(error));
        TestStatus window;
        window.show();
        Ui::TestStatus *ui = window.form();
        const QString chosen = QStringLiteral("NBN-Splitter (Decimal)");
        ui->TalkerLayoutDropdown->setCurrentText(chosen);
        if (talking) {
            ModalAnswerer gps([](QWidget *) {});
            using windowsteps::Side;
            WINDOW_STEP(windowsteps::bringUp(window, Side::Talker,
                                             windowsteps::detectedText(Side::Talker, 40, 2)));
            WINDOW_STEP(windowsteps::startRun(window, Side::Talker));
        }
        window.results()->setUnsaved(false);
        const JobState before = window.job()->state();

        ui->actionProperties->trigger();
        ConfigDialog *dialog = propertiesDialog();
        QVERIFY(dialog);
        if (!newDefault.isEmpty())
            dialog->page()->talkerLayoutCombo()->setCurrentText(newDefault);
        ModalAnswerer answerer(ModalAnswerer::press(QMessageBox::StandardButton(answer)));
        QTest::mouseClick(dialog->applyButton(), Qt::LeftButton);

        QCOMPARE(answerer.count, asked ? 1 : 0);
        QCOMPARE(ui->TalkerLayoutDropdown->currentText(), layout);
        const bool changed = layout != chosen;
        // Only a layout change is an unsaved change, and only a change stops the run.
        QCOMPARE(window.results()->unsaved(), changed);
        if (talking && changed) {
            QCOMPARE(window.job()->state(), JobState::Ready);
        } else {
            QCOMPARE(window.job()->state(), before);
            if (talking)
                QCOMPARE(window.conversation()->commsState(), CommsState::Talking);
        }
        if (!told.isEmpty())
            QCOMPARE(window.statusBar()->currentMessage(), told);
        // The default is stored whatever the job does with it.
        QCOMPARE(window.settingsObject()->talkerLayout(),
                 newDefault.isEmpty() ? QStringLiteral("Normal") : newDefault);
        dialog->close();
    }

private:
    // A sealed file of a listener job on both cables, at a known place.
    QString writeSample(int listenerCode = 0, int talkerCode = 0, const QByteArray &key = {})
    {
        RecordStore store;
        recordCable(store, X, {10, 20});
        recordCable(store, C, {16});
        sample.clear();
        for (const QString &cable : {X, C})
            for (auto &block : store.tests[PERSPECTIVE_LISTENER][cable]) {
                Block copy;
                for (const auto &r : block)
                    copy.push_back(r ? std::make_unique<TestRecord>(*r) : nullptr);
                sample[cable].push_back(std::move(copy));
            }
        const ResultsHeader values = ResultsHeader::fromJob(
            QDateTime::currentDateTime(), QGeoPositionInfo(place, fixTime), QStringLiteral("A:B"),
            QStringLiteral("Site 7"), listenerCode, talkerCode);
        const QString path = dir.filePath(QStringLiteral("saved.csv"));
        ExportCSV csv;
        csv.setKey(key);
        if (!csv.writeResults(values, store.tests[PERSPECTIVE_LISTENER], path))
            qFatal("sample not written");
        return path;
    }
    // Changes the last digit of the file (a flag word of the last record).
    static void flipLastDigit(const QString &path)
    {
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadWrite));
        QByteArray bytes = f.readAll();
        const int at = bytes.size() - 2;
        bytes[at] = bytes[at] == '1' ? '2' : '1';
        f.seek(0);
        f.write(bytes);
    }

    CableTests sample;
    const QGeoCoordinate place{-33.865143, 151.2099};
    const QDateTime fixTime{QDate(2024, 3, 5), QTime(14, 7, 9)};
    std::unique_ptr<QTemporaryDir> tmp;
    QDir dir;
};

QTEST_MAIN(TstTestStatusFiles)
#include "tst_teststatus_files.moc"
