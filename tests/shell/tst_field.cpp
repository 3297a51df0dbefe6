// The program in the field: the user guide found beside the program or in its
// installed prefix, the notice of a missing controller driver, and the printable
// report of a job (from a fixture and from a job recorded on the virtual controllers).

// The simulator's headers name a parameter "signals": they go before any QObject header.
#include "faultycable.h"
#include "simdriver.h"
#include "windowsteps.h"

#include "controllerconversation.h"
#include "ftd2xxraw.h"
#include "jobreport.h"
#include "jobresults.h"
#include "jobsession.h"
#include "modalanswerer.h"
#include "pairevaluation.h"
#include "qtesttablemodel.h"
#include "recordstore.h"
#include "settings.h"
#include "teststatus.h"
#include "ui_teststatus.h"
#include "userguide.h"

#include <QElapsedTimer>
#include <QFileDialog>
#include <QLabel>
#include <QProcess>
#include <QStandardPaths>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTextDocument>
#include <QtTest>

namespace {

const QString X = QStringLiteral("X");

QLabel *noticeOf(TestStatus &window)
{
    return window.statusBar()->findChild<QLabel *>(QStringLiteral("DriverNotice"));
}

// Answers the file dialogs with a path and every message box with Ok.
ModalAnswerer::Handler answerFiles(const QString &path)
{
    return [path](QWidget *widget) {
        if (auto *dialog = qobject_cast<QFileDialog *>(widget)) {
            dialog->selectFile(path);
            QMetaObject::invokeMethod(dialog, "accept");
            return;
        }
        ModalAnswerer::press(QMessageBox::Ok)(widget);
    };
}

// The text of a PDF as poppler reads it, with runs of white space made single.
QString pdfText(const QString &path)
{
    QProcess p;
    p.start(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), path, QStringLiteral("-")});
    if (!p.waitForFinished(30000) || p.exitCode() != 0)
        return QString();
    return QString::fromUtf8(p.readAllStandardOutput()).simplified();
}

// The number of pages of a PDF, from the page breaks pdftotext writes.
int pdfPages(const QString &path)
{
    QProcess p;
    p.start(QStringLiteral("pdftotext"), {path, QStringLiteral("-")});
    if (!p.waitForFinished(30000) || p.exitCode() != 0)
        return -1;
    return int(p.readAllStandardOutput().count('\f'));
}

} // namespace

class TstField : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        // Each test chooses its driver; none is the process's own loader path.
        ftd2xxRaw::setDefaultApi(nullptr);
        ftd2xxRaw::setDefaultLibraryPath(QString());
        useEmptyTestStore();
    }

    void userGuidePathFindsTheGuide_data()
    {
        QTest::addColumn<QStringList>("files"); // below a prefix; the program is in bin/
        QTest::addColumn<QString>("expected");
        const QString beside = QStringLiteral("bin/VK620.pdf");
        const QString installed = QStringLiteral("share/doc/vk620/VK620.pdf");
        QTest::newRow("beside the program") << QStringList{beside} << beside;
        QTest::newRow("installed prefix") << QStringList{installed} << installed;
        QTest::newRow("both: beside first") << QStringList{beside, installed} << beside;
        QTest::newRow("none: beside, for the desktop to report")
            << QStringList{QStringLiteral("share/doc/other/VK620.pdf")} << beside;
    }
    void userGuidePathFindsTheGuide()
    {
        QFETCH(QStringList, files);
        QFETCH(QString, expected);
        QTemporaryDir prefix;
        QVERIFY(prefix.isValid());
        QDir root(prefix.path());
        QVERIFY(root.mkpath(QStringLiteral("bin")));
        for (const QString &f : files) {
            QVERIFY(root.mkpath(QFileInfo(f).path()));
            QFile file(root.filePath(f));
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
        QCOMPARE(userGuidePath(root.filePath(QStringLiteral("bin"))), root.filePath(expected));
    }

    // The build renders the guide next to the program, where Help finds it.
    void theBuildTreeHasTheGuide()
    {
        const QString path = userGuidePath(QStringLiteral(VK620_PROGRAM_DIR));
        QCOMPARE(QFileInfo(path).absolutePath(), QFileInfo(VK620_PROGRAM_DIR "/x").absolutePath());
        QFile pdf(path);
        QVERIFY2(pdf.open(QIODevice::ReadOnly), qPrintable(path));
        const QByteArray content = pdf.readAll();
        QVERIFY(content.startsWith("%PDF-"));
        // Every picture of the source made it into the document, not just its place.
        QFile source(QStringLiteral(VK620_GUIDE_SOURCE));
        QVERIFY(source.open(QIODevice::ReadOnly));
        const int pictures = source.readAll().count("](images/");
        QVERIFY(pictures > 0);
        QCOMPARE(content.count("/Subtype /Image"), pictures);
    }

    // The guide names the GPS box's buttons as the box has them: one Cancel in the wait
    // (which goes on without a position), OK only in the box that follows a time-out.
    void guideAgreesWithTheGpsBox()
    {
        TestStatus window;
        window.show();
        QList<QMessageBox::StandardButtons> buttons;
        ModalAnswerer answerer([&buttons](QWidget *w) {
            if (auto *box = qobject_cast<QMessageBox *>(w)) {
                buttons << box->standardButtons();
                box->button(QMessageBox::Cancel)->click();
            }
        });
        QCOMPARE(window.runWait(JobPerson::Wait::GpsFix, QStringLiteral("GPS"), QString(), 0),
                 int(JobPerson::WaitCancelled));
        QCOMPARE(buttons, QList<QMessageBox::StandardButtons>{QMessageBox::Cancel});

        QFile source(QStringLiteral(VK620_GUIDE_SOURCE));
        QVERIFY(source.open(QIODevice::ReadOnly));
        const QString guide = QString::fromUtf8(source.readAll());
        const int from = guide.indexOf(QStringLiteral("\n## GPS\n"));
        QVERIFY(from >= 0);
        const QString gps =
            guide.mid(from, guide.indexOf(QStringLiteral("\n## "), from + 1) - from).simplified();
        QVERIFY2(gps.contains(QStringLiteral("The box has one button, **Cancel**: press it to go "
                                             "on at once without a position.")),
                 qPrintable(gps));
        QVERIFY2(!gps.contains(QStringLiteral("Press OK in the box")), qPrintable(gps));
    }

    void driverNotice_data()
    {
        QTest::addColumn<QString>("library");   // empty: the platform's driver name
        QTest::addColumn<QByteArray>("choice"); // VK620_DRIVER
        QTest::addColumn<QString>("named");     // what the notice names
        QTest::addColumn<bool>("missing");      // the notice says no driver works
        // The test runs with an empty loader path, and no vendor's driver is installed.
        QTest::newRow("no library on the path")
            << QString() << QByteArray("d2xx") << "libftd2xx.so" << true;
        QTest::newRow("a library that is no driver")
            << "libm.so.6" << QByteArray("d2xx") << "libm.so.6" << true;
        // Before any row loads the virtual driver, whose file name is the vendor's.
        QTest::newRow("no vendor's driver: the open one")
            << QString() << QByteArray() << "Driver: libftdi1" << false;
        QTest::newRow("the driver present")
            << VK620_SIM_DRIVER << QByteArray("d2xx") << "Driver: D2XX" << false;
        QTest::newRow("the open one chosen")
            << VK620_SIM_DRIVER << QByteArray("libftdi") << "Driver: libftdi1" << false;
    }
    void driverNotice()
    {
        QFETCH(QString, library);
        QFETCH(QByteArray, choice);
        QFETCH(QString, named);
        QFETCH(bool, missing);
        const QByteArray before = qgetenv("VK620_DRIVER");
        qputenv("VK620_DRIVER", choice);
        ftd2xxRaw::setDefaultLibraryPath(library);
        TestStatus window;
        window.show();
        qputenv("VK620_DRIVER", before);
        QLabel *notice = noticeOf(window);
        QVERIFY(notice);
        QVERIFY(notice->isVisible());
        QVERIFY2(notice->text().contains(named), qPrintable(notice->text()));
        if (!missing) {
            QVERIFY(!notice->text().contains(QStringLiteral("No driver")));
            return;
        }
        QVERIFY(notice->text().contains(QStringLiteral("ftdichip.com/drivers/d2xx-drivers")));
        QVERIFY(notice->toolTip().contains(QStringLiteral("Results files and the demo work")));
        // It sits beside the job's messages, which still show, with room to be read.
        QCOMPARE(window.statusBar()->currentMessage(), QStringLiteral("Ready"));
        QVERIFY(notice->x() > window.width() / 3);
        // Told once: a new job does not say it again.
        window.form()->actionNew_Job->trigger();
        QCOMPARE(window.statusBar()->findChildren<QLabel *>(QStringLiteral("DriverNotice")).size(),
                 1);
        // The files stay usable: Open As CSV still asks for a file.
        ModalAnswerer cancel([](QWidget *w) {
            if (auto *dialog = qobject_cast<QFileDialog *>(w))
                dialog->reject();
        });
        window.form()->actionOpen->trigger();
        QTRY_COMPARE(cancel.count, 1);
    }

    // The program itself, started with nothing on its loader path, says it at once
    // (seen through its error trace, which the notice also writes).
    void theProgramStartedWithoutADriverSaysSo()
    {
        QTemporaryDir home;
        QProcess program;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("LD_LIBRARY_PATH"), QString());
        env.insert(QStringLiteral("HOME"), home.path());
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("QT_LOGGING_RULES"),
                   QStringLiteral("vk620.teststatus.errors.debug=true"));
        env.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("detect_leaks=0"));
        program.setProcessEnvironment(env);
        program.setProcessChannelMode(QProcess::MergedChannels);
        program.start(QStringLiteral(VK620_PROGRAM_DIR "/vk620"), QStringList());
        QVERIFY(program.waitForStarted());
        QByteArray said;
        QElapsedTimer clock;
        clock.start();
        while (!said.contains("no D2XX driver:") && clock.elapsed() < 30000 &&
               program.state() == QProcess::Running) {
            program.waitForReadyRead(500);
            said += program.readAll();
        }
        program.kill();
        program.waitForFinished();
        QVERIFY2(said.contains("no D2XX driver: \"libftd2xx.so\""), said.constData());
    }

    // A hand-made listener table: the report's grid, colours and summary follow the
    // records, and the header follows the form.
    void reportOfAFixture()
    {
        TestStatus window;
        Ui::TestStatus *ui = window.form();
        RecordStore *results = window.store();
        QCOMPARE(results->addBlocks(1, X, 1, {20, 20}, 0, 0, 0), 0);
        results->rebuildAddressIndexes();
        TestsList *list = results->testsFor(1, X);
        QVERIFY(list && list->size() == 2);
        for (Block &block : *list)
            for (auto &r : block) {
                r->status = 6;
                r->text = QStringLiteral("ok");
            }
        auto set = [&](int pair, uint32_t status, const char *text) {
            TestRecord &r = *(*list)[(pair - 1) / 20][(pair - 1) % 20];
            r.status = status;
            r.text = QString::fromLatin1(text);
        };
        // The faulty pairs judged as the recorder judges them, so their words follow.
        auto judge = [&](int pair, const PairEnd &far, bool settle) {
            TestRecord &r = *(*list)[(pair - 1) / 20][(pair - 1) % 20];
            r.ownEnd = ownEndAt(pair, X);
            r.farEnd = far;
            compareEnds(r.farEnd, r.ownEnd);
            r.status = statusForVerdict(verdictOf(r.farEnd));
            makeCellText(r);
            settleRecord(r, settle);
        };
        PairEnd open(0, "", 3, "B", "", X);
        open.flagsA |= FLAG_N;
        PairEnd nothing;
        nothing.flagsA = nothing.flagsB = FLAG_N;
        judge(3, open, false);
        judge(12, PairEnd(12, "B", 12, "A", X, X), true);
        judge(8, nothing, false);
        judge(27, nothing, true);
        set(21, 7, "21");
        set(40, 1, "");
        results->cableCardFlagsAll[1][X] = 0x05; // full pairs, rows of 10
        ui->ListenerExchangeEdit->setText(QStringLiteral("Mascot <1>"));
        ui->ListenerSiteEdit->setText(QStringLiteral("Rack 7"));
        window.selectPerspective(ui->ListenerCableXPerspective);
        QCOMPARE(window.tableModel()->rowCount(), 4);

        const JobReport report = window.jobReport();
        QCOMPARE(report.exchange, QStringLiteral("Mascot <1>"));
        QCOMPARE(report.view, QStringLiteral("Listener, cable X"));
        QCOMPARE(report.cablesWithResults, QStringList{X});
        QCOMPARE(report.good, 35);
        QCOMPARE(report.faulty, 2);
        QCOMPARE(report.nothingReached, 2);
        QCOMPARE(report.noResult, 1);
        QStringList faults;
        for (const JobReport::FaultyPair &f : report.faultyPairs)
            faults << QStringLiteral("%1 %2 %3").arg(f.pair).arg(f.text, f.meaning);
        QCOMPARE(faults,
                 (QStringList{"3 N/B3 Fault: leg A open.", "8 N/N Nothing reached: both legs open.",
                              "12 B12/A12 Fault: legs reversed.",
                              "27 N/N Nothing reached: both legs open."}));
        // The grid as the window shows it: top row 31..40, bottom row 1..10.
        QCOMPARE(report.rowLabels, (QStringList{"31", "21", "11", "1"}));
        QCOMPARE(report.columnLabels.size(), 10);
        QCOMPARE(report.rows[3][2].text, QStringLiteral("N/B3"));
        QCOMPARE(report.rows[3][2].colour, QColor(0xff, 0x63, 0x47));
        QCOMPARE(report.rows[1][0].colour, QColor(0x32, 0xcd, 0x32)); // pair 21, fresh good
        QCOMPARE(report.rows[1][1].colour, QColor(0x78, 0xd3, 0x65)); // pair 22, settled good

        QTextDocument document;
        report.layOut(document);
        const QString text = document.toPlainText().simplified();
        for (const char *expected :
             {"Exchange Mascot <1>", "Site Rack 7", "Good pairs 35", "Faulty pairs 2",
              "Nothing reached 2", "No result 1", "3 N/B3 Fault: leg A open.",
              "12 B12/A12 Fault: legs reversed. 27 N/N Nothing reached: both legs open.",
              "no GPS position", "VK620 v1.6.5"})
            QVERIFY2(text.contains(QLatin1String(expected)), expected);

        // Half-pair cards hide every other column; the report leaves them out too.
        results->cableCardFlagsAll[1][X] = 0;
        window.selectPerspective(ui->ListenerCableXPerspective);
        const JobReport halves = window.jobReport();
        QCOMPARE(halves.columnLabels, (QStringList{"2", "4", "6", "8", "10", "12", "14", "16"}));
    }

    // A long job: the grid and the fault list run over several pages. Every page after
    // the first goes on inside one of the two tables, with its header row repeated.
    void longReportBreaksInsideTables()
    {
        QVERIFY2(!QStandardPaths::findExecutable(QStringLiteral("pdftotext")).isEmpty(),
                 "pdftotext is missing: run scripts/setup (poppler-utils)");
        TestStatus window;
        Ui::TestStatus *ui = window.form();
        RecordStore *results = window.store();
        QCOMPARE(results->addBlocks(1, X, 1, QVector<int>(12, 20), 0, 0, 0), 0);
        results->rebuildAddressIndexes();
        TestsList *list = results->testsFor(1, X);
        QVERIFY(list && list->size() == 12);
        int pair = 0;
        for (Block &block : *list)
            for (auto &r : block) {
                // Every third pair open on leg A, the others good.
                ++pair;
                r->ownEnd = ownEndAt(pair, X);
                r->farEnd = PairEnd(pair % 3 ? pair : 0, pair % 3 ? "A" : "", pair, "B",
                                    pair % 3 ? X : QString(), X);
                if (pair % 3 == 0)
                    r->farEnd.flagsA |= FLAG_N;
                compareEnds(r->farEnd, r->ownEnd);
                r->status = statusForVerdict(verdictOf(r->farEnd));
                makeCellText(*r);
            }
        results->cableCardFlagsAll[1][X] = 0x05;
        window.selectPerspective(ui->ListenerCableXPerspective);
        const JobReport report = window.jobReport();
        QCOMPARE(report.faultyPairs.size(), 80);
        QCOMPARE(report.faultyPairs.last().meaning, QStringLiteral("Fault: leg A open."));

        QTemporaryDir tmp;
        const QString path = QDir(tmp.path()).filePath(QStringLiteral("long.pdf"));
        QVERIFY(report.writePdf(path));
        QProcess p;
        p.start(QStringLiteral("pdftotext"),
                {QStringLiteral("-layout"), path, QStringLiteral("-")});
        QVERIFY(p.waitForFinished(30000) && p.exitCode() == 0);
        QStringList pages = QString::fromUtf8(p.readAllStandardOutput()).split(QLatin1Char('\f'));
        if (pages.last().trimmed().isEmpty())
            pages.removeLast();
        QVERIFY2(pages.size() >= 3, qPrintable(QString::number(pages.size())));
        for (int i = 1; i < pages.size(); ++i) {
            const QString top = pages[i].simplified();
            QVERIFY2(top.startsWith(QLatin1String("pair +1 +2 +3")) ||
                         top.startsWith(QLatin1String("pair cell what it means")) ||
                         top.startsWith(QLatin1String("Pairs with faults pair cell")) ||
                         top.startsWith(QLatin1String("Repair list at the listener's end work")) ||
                         top.startsWith(QLatin1String("work conductors")),
                     qPrintable(QStringLiteral("page %1: %2").arg(i + 1).arg(top.left(80))));
        }
        // Both tables went on over a page break.
        const QString all = pages.join(QLatin1Char(' ')).simplified();
        QVERIFY(all.count(QLatin1String("pair +1 +2 +3")) >= 2);
        QVERIFY(all.count(QLatin1String("pair cell what it means")) >= 2);
    }

    void exportWritesOrReports_data()
    {
        QTest::addColumn<QString>("chosen"); // relative to a temporary folder
        QTest::addColumn<bool>("written");
        QTest::newRow("written") << "job.pdf" << true;
        // A folder that is a file: nobody, root included, can write there.
        QTest::newRow("unwritable") << "blocker/job.pdf" << false;
    }
    void exportWritesOrReports()
    {
        QFETCH(QString, chosen);
        QFETCH(bool, written);
        QTemporaryDir tmp;
        QDir dir(tmp.path());
        QFile blocker(dir.filePath(QStringLiteral("blocker")));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        TestStatus window;
        window.show();
        ModalAnswerer answerer(answerFiles(dir.filePath(chosen)));
        window.form()->actionExport_Report->trigger();
        QTRY_VERIFY(answerer.count >= 1);
        QFile pdf(dir.filePath(chosen));
        QCOMPARE(pdf.exists(), written);
        if (written) {
            QVERIFY(pdf.open(QIODevice::ReadOnly));
            QCOMPARE(pdf.read(5), QByteArray("%PDF-"));
            QVERIFY(answerer.titles.isEmpty());
            QVERIFY(window.statusBar()->currentMessage().startsWith(
                QStringLiteral("Report written to")));
        } else {
            QCOMPARE(answerer.titles, QStringList{QStringLiteral("Export Report Failed")});
            QCOMPARE(dir.entryList(QDir::Files), QStringList{"blocker"});
        }
    }

    // A job recorded on the virtual controllers, exported from the File menu: the PDF's
    // text carries the header values and the counts the cable's faults imply.
    void reportOfASimulatedJob()
    {
        QVERIFY2(!QStandardPaths::findExecutable(QStringLiteral("pdftotext")).isEmpty(),
                 "pdftotext is missing: run scripts/setup (poppler-utils)");
        simtest::useSimulatorAsDriver();
        // Straight 40-pair cable but: pair 3 leg A open, pair 5 legs reversed, pair 7
        // wired to talker pair 9, pairs 11 and 12 split, pair 13 on the other cable.
        QString error;
        QVERIFY2(
            vc620sim::World::instance().loadScenario(QByteArray(simtest::kFaultyCable), &error),
            qPrintable(error));

        TestStatus window;
        window.show();
        Ui::TestStatus *ui = window.form();
        QVERIFY(noticeOf(window));
        QCOMPARE(noticeOf(window)->text(), QStringLiteral("Driver: D2XX"));
        ui->actionNew_Job->trigger();
        {
            ModalAnswerer gps([](QWidget *) {});
            using windowsteps::Side;
            WINDOW_STEP(windowsteps::bringUp(window, Side::Talker,
                                             windowsteps::detectedText(Side::Talker, 40, 2)));
            QCOMPARE(window.job()->state(), JobState::Ready);
            WINDOW_STEP(windowsteps::startRun(window, Side::Talker));
            WINDOW_STEP(windowsteps::bringUp(window, Side::Listener,
                                             windowsteps::detectedText(Side::Listener, 40, 2)));
            WINDOW_STEP(windowsteps::startRun(window, Side::Listener));
        }
        auto heard = [&] {
            const TestsList *list = window.store()->testsFor(1, X);
            if (!list || list->size() != 2)
                return false;
            for (const Block &block : *list)
                for (const auto &r : block)
                    if (!r || r->status == 1)
                        return false;
            return true;
        };
        QTRY_VERIFY_WITH_TIMEOUT(heard(), 20000);
        // Wait for the faults to show as they will stay.
        QTRY_COMPARE_WITH_TIMEOUT(window.results()->errorCount(), 6, 10000);
        ui->ListenerPauseButton->click();
        ui->ListenerExchangeEdit->setText(QStringLiteral("Mascot"));
        ui->ListenerSiteEdit->setText(QStringLiteral("Frame 4B"));
        window.selectPerspective(ui->ListenerCableXPerspective);

        QTemporaryDir tmp;
        const QString path = QDir(tmp.path()).filePath(QStringLiteral("job"));
        {
            ModalAnswerer answerer(answerFiles(path));
            ui->actionExport_Report->trigger();
            QVERIFY(answerer.titles.isEmpty());
        }
        // The suffix is added to a name without one.
        const QString text = pdfText(path + QStringLiteral(".pdf"));
        QVERIFY(!text.isEmpty());
        for (const char *expected :
             {"Exchange Mascot", "Site Frame 4B", "33.853908S", "151.205760E", "/maps/search/?",
              "listener Normal, talker Normal", "talker X, listener X; with results: X",
              "Listener, cable X", "Good pairs 34", "Faulty pairs 6", "Nothing reached 0",
              "No result 0", "VK620 v1.6.5"})
            QVERIFY2(text.contains(QLatin1String(expected)), expected);
        // The faulty pairs, in order, each in the words of its cell's tooltip.
        QVERIFY2(text.contains(QLatin1String(
                     "Pairs with faults pair cell what it means "
                     "3 N/B3 Fault: leg A open. 5 B5/A5 Fault: legs reversed. "
                     "7 A9/B9 Fault: wired to talker pair 9. "
                     "11 A11/B12 Fault: split with pair 12. 12 A12/B11 Fault: split with pair 11. "
                     "13 CA13/CB13 Fault: on the other cable (C).")),
                 qPrintable(text.right(600)));
        // The whole report of a 40-pair job fits on one page: no page holds a stray line.
        QCOMPARE(pdfPages(path + QStringLiteral(".pdf")), 1);
        // The map is a link in the PDF, not only its text.
        QFile pdf(path + QStringLiteral(".pdf"));
        QVERIFY(pdf.open(QIODevice::ReadOnly));
        const QByteArray bytes = pdf.readAll();
        QVERIFY2(bytes.contains("/URI (https://") && bytes.contains("/maps/search/?api=1&query="),
                 "no link annotation for the map");

        // A picture of the first page for the build's artefacts.
        QDir().mkpath(QStringLiteral(VK620_ARTIFACT_DIR));
        QProcess::execute(QStringLiteral("pdftoppm"),
                          {QStringLiteral("-png"), QStringLiteral("-r"), QStringLiteral("60"),
                           QStringLiteral("-singlefile"), QStringLiteral("-f"), QStringLiteral("1"),
                           path + QStringLiteral(".pdf"),
                           QStringLiteral(VK620_ARTIFACT_DIR "/report-page1")});
    }
};

QTEST_MAIN(TstField)
#include "tst_field.moc"
