// The command line of the real program: help, version and refusals, the seal check
// of a batch of files, the report without a window, and a file opened at start.
#include "exportcsv.h"
#include "modalanswerer.h"
#include "pairevaluation.h"
#include "pairlayout.h"
#include "teststatus.h"

#include <QRegularExpression>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// The key that belongs to the sample organisation_key.csv. The tests hand it to the program
// through the settings or through a key file.
const QByteArray orgKey = "Brimwell North depot 2026";

// The repair list of the sealed sample at the listener's end: a reversed pair and
// a wrong pair on each card of cable X, the same on cable C, and the faults beside.
const char *const repairsCsv =
    "cable,pair,leg,to_pair,to_leg,fault\nX,1,A,1,B,\nX,1,B,1,A,\nX,2,A,4,A,\n"
    "X,10,A,10,B,\nX,10,B,10,A,\nX,11,A,13,A,\nC,1,A,1,B,\n"
    "C,1,B,1,A,\nC,2,A,4,A,\nX,2,B,,,shared\nX,3,A,,,other-cable\n"
    "X,3,B,,,other-cable\nX,4,A,,,open\nX,4,B,,,shared\nX,5,A,,,short\n"
    "X,5,B,,,open\nX,6,A,,,flicker\nX,7,A,,,open\nX,7,B,,,open\n"
    "X,11,B,,,shared\nX,12,A,,,other-cable\nX,12,B,,,other-cable\nX,13,A,,,open\n"
    "X,13,B,,,shared\nX,14,A,,,short\nX,14,B,,,open\nX,15,A,,,flicker\n"
    "X,16,A,,,open\nX,16,B,,,open\nC,2,B,,,shared\nC,3,A,,,other-cable\n"
    "C,3,B,,,other-cable\nC,4,A,,,open\nC,4,B,,,shared\n";

// A file that cannot be opened gives empty bytes, the same as an empty file. Polling the settings
// before the program has written them therefore simply finds nothing.
QByteArray bytesOf(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Replaces any earlier content. A short write stops the whole test program, because later checks
// on a half-written input would mean nothing.
void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size())
        qFatal("test file not written");
}

// What one finished program run left behind. A status of -1 stands for a crash or a timeout, so it
// cannot be mistaken for the exit statuses 0, 1 and 2 that the tests expect.
struct Run
{
    int status = -1;
    QString out;
    QString err;
};

// The text of a PDF, without the line that tells when the report was made.
QString pdfText(const QString &path)
{
    // The -layout option keeps the columns side by side as on the page, and "-" sends the text to
    // standard output.
    QProcess p;
    p.start(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), path, QStringLiteral("-")});
    // A tool that does not start, takes over 30 seconds or fails gives a null string, which then
    // fails the caller's checks for expected words.
    if (!p.waitForFinished(30000) || p.exitCode() != 0)
        return QString();
    QStringList lines = QString::fromUtf8(p.readAllStandardOutput()).split(QLatin1Char('\n'));
    // Drops lines that begin with "Report" in the first column. Other time stamps stay in the text
    // and are masked by report().
    lines.erase(
        std::remove_if(lines.begin(), lines.end(),
                       [](const QString &l) { return l.startsWith(QLatin1String("Report")); }),
        lines.end());
    return lines.join(QLatin1Char('\n'));
}

} // namespace

// Runs the built program as a separate process in a temporary folder and checks its exit status
// and both output streams. Functions ending in _data supply the rows for the test of the same
// name. QtTest calls init() and cleanup() around every row, so no row sees files or settings left
// by another.
class TstCommandLine : public QObject
{
    Q_OBJECT

private slots:
    // Lays out the files that the rows refer to by name: two sealed samples, a modified copy, two
    // files without a seal, and a folder with a results file's name. "missing.csv" is deliberately
    // not made.
    void init()
    {
        tmp = std::make_unique<QTemporaryDir>();
        QVERIFY(tmp->isValid());
        dir = QDir(tmp->path());
        QVERIFY(dir.mkpath(QStringLiteral("home")));
        sealed = copy("built_in_key.csv", "sealed.csv");
        sealedOrg = copy("organisation_key.csv", "org.csv");
        QByteArray bytes = bytesOf(sealed);
        // Finds the first byte of the last field. It becomes '2' if it was '1' and '1' otherwise,
        // so the content differs from what was sealed by exactly one byte whatever the sample
        // holds.
        const int at = bytes.lastIndexOf(',') + 1;
        bytes[at] = bytes[at] == '1' ? '2' : '1';
        writeFile(dir.filePath(QStringLiteral("modified.csv")), bytes);
        writeFile(dir.filePath(QStringLiteral("plain.csv")), "ListenerPair,Status\n1,-\n");
        writeFile(dir.filePath(QStringLiteral("image.png")),
                  QByteArray::fromHex("89504e470d0a1a0a0000000d49484452") + QByteArray(64, '\0'));
        // Serves as a results file that turns out to be a folder, and as the parent of an output
        // path that cannot be written.
        QVERIFY(dir.mkpath(QStringLiteral("folder.csv")));
    }
    // Destroying the QTemporaryDir deletes the folder with all its files, also after a row that
    // failed.
    void cleanup() { tmp.reset(); }

    // Each row gives the arguments and the message expected after the "vk620: " prefix.
    void refusals_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("error");
        QTest::newRow("unknown option") << QStringList{"--bogus"} << "Unknown option 'bogus'.";
        QTest::newRow("unknown short option")
            << QStringList{"-x", "sealed.csv"} << "Unknown option 'x'.";
        QTest::newRow("--verify without a file")
            << QStringList{"--verify"} << "--verify needs at least one FILE.";
        QTest::newRow("--report without -o")
            << QStringList{"--report", "sealed.csv"} << "--report needs -o OUT.pdf.";
        QTest::newRow("--report without its file")
            << QStringList{"--report"} << "Missing value after '--report'.";
        QTest::newRow("--report of two files")
            << QStringList{"--report", "sealed.csv", "org.csv", "-o", "r.pdf"}
            << "--report takes one FILE: \"org.csv\" is one too many.";
        // The two paths are spelled differently but name the same file, so comparing the texts
        // alone would not notice it.
        QTest::newRow("-o naming the results file")
            << QStringList{"--report", "sealed.csv", "-o", "./sealed.csv"}
            << "-o names the results file itself.";
        QTest::newRow("-o alone") << QStringList{"-o", "r.pdf"} << "-o goes with --report.";
        QTest::newRow("-o with --verify")
            << QStringList{"--verify", "sealed.csv", "-o", "r.pdf"} << "-o goes with --report.";
        // The key file "k" does not exist; the refusal is about the combination of options and
        // comes without the file being read.
        QTest::newRow("--key-file alone")
            << QStringList{"--key-file", "k", "sealed.csv"}
            << "--key-file goes with --verify, --report, --repairs or --compare.";
        QTest::newRow("--csv without --repairs")
            << QStringList{"--csv", "sealed.csv"} << "--csv goes with --repairs.";
        // --talker-end is refused although --compare has both of its files, so the message is
        // about the option and not about a missing FILE.
        QTest::newRow("--talker-end with --compare")
            << QStringList{"--compare", "--talker-end", "sealed.csv", "sealed.csv"}
            << "--talker-end goes with --repairs.";
        QTest::newRow("--repairs of two files")
            << QStringList{"--repairs", "sealed.csv", "org.csv"}
            << "--repairs takes one FILE: \"org.csv\" is one too many.";
        QTest::newRow("--compare of one file") << QStringList{"--compare", "sealed.csv"}
                                               << "--compare needs two FILEs, BEFORE and AFTER.";
        QTest::newRow("--repairs and --compare")
            << QStringList{"--compare", "--repairs", "sealed.csv", "sealed.csv"}
            << "--repairs and --compare cannot go together.";
        QTest::newRow("both commands")
            << QStringList{"--verify", "--report", "sealed.csv", "-o", "r.pdf"}
            << "--verify and --report cannot go together.";
        QTest::newRow("two files for the window")
            << QStringList{"sealed.csv", "org.csv"}
            << "the window opens one FILE; use --verify to check several.";
    }
    // A command line the program cannot follow: the reason, the usage text, status 2,
    // and no display is asked for (the session has none and names a platform that
    // needs one).
    void refusals()
    {
        QFETCH(QStringList, args);
        QFETCH(QString, error);
        // Kept to show that a refused command leaves its input untouched, which matters most for
        // the row where -o names the results file.
        const QByteArray before = bytesOf(sealed);
        const Run r = run(args);
        QCOMPARE(r.status, 2);
        QCOMPARE(r.out, QString());
        QCOMPARE(bytesOf(sealed), before);
        // The reason comes first, then an empty line, then the usage text, all on standard error.
        QVERIFY2(
            r.err.startsWith(QStringLiteral("vk620: ") + error + QStringLiteral("\n\nUsage: ")),
            qPrintable(r.err));
        QVERIFY(r.err.contains(QLatin1String("--verify")));
    }

    // Both help spellings have to print to standard output with status 0, unlike the usage text
    // after a refusal, which goes to standard error with status 2.
    void helpAndVersion()
    {
        for (const QString &help : {QStringLiteral("--help"), QStringLiteral("-h")}) {
            const Run r = run({help});
            QCOMPARE(r.status, 0);
            QVERIFY2(r.out.startsWith(QLatin1String("Usage: ")), qPrintable(r.out));
            for (const char *word :
                 {"--verify", "--report <FILE>", "-o, --output <OUT.pdf>", "--key-file <KEYFILE>",
                  "--repairs <FILE>", "--csv", "--talker-end", "--compare", "Exit status"})
                QVERIFY2(r.out.contains(QLatin1String(word)), word);
            // Qt's own options are taken, but not listed.
            QVERIFY(!r.out.contains(QLatin1String("platform")));
            QCOMPARE(r.err, QString());
        }
        const Run v = run({QStringLiteral("--version")});
        QCOMPARE(v.status, 0);
        // VK620_VERSION is a string macro joined to its neighbours at compile time, so the build
        // has to define it as a quoted text.
        QCOMPARE(v.out, QStringLiteral("vk620 " VK620_VERSION "\n"));
    }

    // The expected lines are the complete output. QtTest calls this function before init(), so the
    // temporary folder is not known yet and rows name files relative to it.
    void verify_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("settingsKey"); // the organisationKey line; empty: none
        QTest::addColumn<QByteArray>("keyFile");  // written to key.txt when not null
        QTest::addColumn<QStringList>("lines");
        QTest::addColumn<int>("status");
        const QString notResults =
            QStringLiteral("not a results file (it does not start with a results file's seal)");
        const QString modified = QStringLiteral(
            "modified (its seal does not match its content: changed since it was saved, or "
            "sealed with another organisation key)");
        QTest::newRow("one sealed file") << QStringList{"sealed.csv"} << "" << QByteArray()
                                         << QStringList{"sealed.csv: ok"} << 0;
        // sealed.csv stands first and last to show that a repeated file is checked and reported
        // again, and that failures in between do not stop the batch. The status is 1 because at
        // least one file did not verify.
        QTest::newRow("a batch") << QStringList{"sealed.csv", "modified.csv", "plain.csv",
                                                "image.png",  "missing.csv",  "folder.csv",
                                                "sealed.csv"}
                                 << "" << QByteArray()
                                 << QStringList{"sealed.csv: ok",
                                                "modified.csv: " + modified,
                                                "plain.csv: " + notResults,
                                                "image.png: " + notResults,
                                                "missing.csv: unreadable (there is no such file)",
                                                "folder.csv: unreadable (it is a folder)",
                                                "sealed.csv: ok"}
                                 << 1;
        // A key in the settings takes the place of the built-in one, so the organisation's file
        // now verifies and the file sealed with the built-in key does not.
        QTest::newRow("organisation's file, key in the settings")
            << QStringList{"org.csv", "sealed.csv"} << QString::fromUtf8(orgKey) << QByteArray()
            << QStringList{"org.csv: ok", "sealed.csv: " + modified} << 1;
        QTest::newRow("organisation's file, no key") << QStringList{"org.csv"} << "" << QByteArray()
                                                     << QStringList{"org.csv: " + modified} << 1;
        // The settings hold a different key here, so an ok result shows that the key file wins.
        QTest::newRow("key file over the settings")
            << QStringList{"--key-file", "key.txt", "org.csv"} << "another key" << orgKey
            << QStringList{"org.csv: ok"} << 0;
        // The line break that an editor leaves at the end of the file is not part of the key.
        QTest::newRow("key file ending in a line break")
            << QStringList{"org.csv", "--key-file", "key.txt"} << "" << orgKey + "\n"
            << QStringList{"org.csv: ok"} << 0;
        // "url" and "sealed" are markers that verify() replaces, since the full path is unknown
        // until init() has run.
        QTest::newRow("file given as a local address")
            << QStringList{"url"} << "" << QByteArray() << QStringList{"sealed"} << 0;
    }
    // One line per file, in the order given; status 0 only when every file verifies.
    // No display and no driver: the session has neither.
    void verify()
    {
        QFETCH(QStringList, args);
        QFETCH(QString, settingsKey);
        QFETCH(QByteArray, keyFile);
        QFETCH(QStringList, lines);
        QFETCH(int, status);
        // A file:// address names the local file.
        if (args == QStringList{"url"}) {
            args = QStringList{QUrl::fromLocalFile(sealed).toString()};
            // The output names the local path and not the address it was given as.
            lines = QStringList{sealed + ": ok"};
        }
        if (!settingsKey.isEmpty())
            writeSettings("organisationKey=\"" + settingsKey.toUtf8() + "\"\n");
        // Null means that the row wants no key file; an empty array that is not null would still
        // be written.
        if (!keyFile.isNull())
            writeFile(dir.filePath(QStringLiteral("key.txt")), keyFile);
        // The command goes in front, so rows list just their files and key options, in either
        // order.
        if (!args.contains(QStringLiteral("--verify")))
            args.prepend(QStringLiteral("--verify"));
        const Run r = run(args);
        QCOMPARE(r.out, lines.join(QLatin1Char('\n')) + QLatin1Char('\n'));
        QCOMPARE(r.err, QString());
        QCOMPARE(r.status, status);
    }

    // The rows cover a key file that is missing, one that holds no key, and a settings entry that
    // cannot be used. The error is matched by its beginning, as a system's own reason may follow.
    void verifyWithoutKey_data()
    {
        QTest::addColumn<QString>("settings");
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("error");
        QTest::newRow("missing key file") << "" << QStringList{"--key-file", "nokey.txt"}
                                          << "vk620: the key file nokey.txt cannot be read: ";
        QTest::newRow("empty key file") << "" << QStringList{"--key-file", "empty.txt"}
                                        << "vk620: the key file empty.txt holds no key";
        // The value is written without the quotes that verify() puts around its key, and in an INI
        // file a semicolon starts a comment.
        QTest::newRow("settings key not readable as written")
            << "organisationKey=north;depot\n"
            << QStringList() << "vk620: The organisation key";
    }
    // Without a key to check with, nothing is checked (never the built-in key instead).
    void verifyWithoutKey()
    {
        QFETCH(QString, settings);
        QFETCH(QStringList, args);
        QFETCH(QString, error);
        // A lone line break, which has to count as no key.
        writeFile(dir.filePath(QStringLiteral("empty.txt")), "\n");
        if (!settings.isEmpty())
            writeSettings(settings.toUtf8());
        // Both commands are tried in the same folder, and each has to stop with status 2 before it
        // produces any output.
        for (const QString &command : {QStringLiteral("verify"), QStringLiteral("report")}) {
            const QStringList full =
                command == QLatin1String("verify")
                    ? QStringList{"--verify", "sealed.csv"} + args
                    : QStringList{"--report", "sealed.csv", "-o", "r.pdf"} + args;
            const Run r = run(full);
            QCOMPARE(r.status, 2);
            QCOMPARE(r.out, QString());
            QVERIFY2(r.err.startsWith(error), qPrintable(r.err));
            // Checked for the verify run as well, where it holds trivially; for the report run it
            // shows that no file was started.
            QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("r.pdf"))));
        }
    }

    // The report of a saved file, written without a display, is the report File >
    // Export Report writes after Open In App.
    void report()
    {
        // Writes the report through the program first, then through a window in this process, and
        // compares the text of the two.
        const Run r = run({QStringLiteral("--report"), QStringLiteral("sealed.csv"),
                           QStringLiteral("-o"), QStringLiteral("out.pdf")});
        QCOMPARE(r.err, QString());
        QCOMPARE(r.status, 0);
        const QString out = dir.filePath(QStringLiteral("out.pdf"));
        QVERIFY(bytesOf(out).startsWith("%PDF-"));

        const QString fromWindow = dir.filePath(QStringLiteral("window.pdf"));
        {
            // The store has to be emptied before the window is made, so that it does not start
            // from earlier test data. The inner scope destroys the window before the two files are
            // compared.
            useEmptyTestStore();
            TestStatus window;
            QVERIFY(window.openResultsFile(sealed));
            QVERIFY(window.exportReport(fromWindow));
        }
        // Skipped only here, so the exit status, the PDF header and the window's own export are
        // still tested where the tool is missing.
        if (QStandardPaths::findExecutable(QStringLiteral("pdftotext")).isEmpty())
            QSKIP("pdftotext (poppler-utils) is not installed: the two reports were not compared");
        const QString text = pdfText(out);
        QVERIFY(text.contains(QLatin1String("Exchange Central")));
        QVERIFY(text.contains(QLatin1String("B1/A1")));
        // The file it reports on, and when that file's test was done (no job clock ran).
        // (pdftotext gives "fi" as its ligature)
        const QString flat = text.simplified().replace(QChar(0xFB01), QLatin1String("fi"));
        // The text has been reduced to single spaces, so a label and its value from separate
        // columns can be matched as one phrase.
        for (const char *expected : {"Results file sealed.csv", "Test done 2026-03-05 14:07:09",
                                     "Faulty pairs 4 Nothing reached 0 No result 0 Errors (error button) 4"})
            QVERIFY2(flat.contains(QLatin1String(expected)), qPrintable(flat.left(700)));
        QVERIFY2(!flat.contains(QLatin1String("Started")), qPrintable(flat));
        // The map link in the PDF is an address every viewer reads: no raw space or
        // degree sign.
        const QByteArray pdf = bytesOf(out);
        // The link is searched for in the raw bytes, which works as long as the PDF writes its
        // link entries uncompressed.
        const int uri = pdf.indexOf("/URI (");
        QVERIFY(uri >= 0);
        // Cuts out what stands between the brackets; "/URI (" is 6 characters long. With it at 100
        // and the closing bracket at 180, 74 bytes are taken from 106 on.
        const QByteArray link = pdf.mid(uri + 6, pdf.indexOf(')', uri) - uri - 6);
        QVERIFY2(link.contains("query=33.86514%C2%B0%20S%2C%20151.20990%C2%B0%20E") &&
                     !link.contains(' ') && !link.contains('\xb0'),
                 link.constData());
        // Each report carries the minute it was made; the two may fall either side of
        // a minute's turn.
        const QRegularExpression madeAt(QStringLiteral("\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}"));
        QString fromProgram = text, fromWindowText = pdfText(fromWindow);
        // The number of stamps is compared before they are masked, because the replacement below
        // works on the strings in place.
        QCOMPARE(fromProgram.count(madeAt), fromWindowText.count(madeAt));
        QCOMPARE(fromProgram.replace(madeAt, QStringLiteral("<made>")),
                 fromWindowText.replace(madeAt, QStringLiteral("<made>")));
    }

    // The expected text is the beginning of standard error. Most rows give the whole message; the
    // last one stops where the system's own reason would follow.
    void reportRefused_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("error");
        QTest::newRow("modified")
            << QStringList{"--report", "modified.csv", "-o", "out.pdf"}
            << "vk620: modified.csv: modified (its seal does not match its content: changed "
               "since it was saved, or sealed with another organisation key); no report written\n";
        QTest::newRow("not a results file")
            << QStringList{"--report", "image.png", "-o", "out.pdf"}
            << "vk620: image.png: not a results file (it does not start with a results file's "
               "seal); no report written\n";
        QTest::newRow("missing") << QStringList{"--report", "missing.csv", "-o", "out.pdf"}
                                 << "vk620: missing.csv: unreadable (there is no such file); no "
                                    "report written\n";
        // No key is set in this row, so a file sealed by an organisation is reported in the same
        // words as a changed one.
        QTest::newRow("another organisation's")
            << QStringList{"--report", "org.csv", "-o", "out.pdf"}
            << "vk620: org.csv: modified (its seal does not match its content: changed since it "
               "was saved, or sealed with another organisation key); no report written\n";
        // The folder "none" does not exist inside folder.csv, so the output cannot be created
        // although the results file itself verifies.
        QTest::newRow("output not writable")
            << QStringList{"--report", "sealed.csv", "-o", "folder.csv/none/out.pdf"}
            << "vk620: folder.csv/none/out.pdf: ";
    }
    // A file that does not verify gets no report, and an earlier report at the output
    // path is left as it was.
    void reportRefused()
    {
        QFETCH(QStringList, args);
        QFETCH(QString, error);
        // Stands for a report from an earlier run. Its bytes are compared at the end, so even
        // opening the output for writing too early would show.
        writeFile(dir.filePath(QStringLiteral("out.pdf")), "earlier report");
        const Run r = run(args);
        QCOMPARE(r.status, 1);
        QVERIFY2(r.err.startsWith(error), qPrintable(r.err));
        QVERIFY(r.err.endsWith(QLatin1String("no report written\n")));
        QCOMPARE(bytesOf(dir.filePath(QStringLiteral("out.pdf"))), QByteArray("earlier report"));
    }

    // The repair list of a saved file, without a display: the csv table and the plain
    // lines name the same moves and faults.
    void repairs()
    {
        // The table has to match repairsCsv byte for byte, including the order: the moves first,
        // then the faults.
        const Run csv = run(
            {QStringLiteral("--repairs"), QStringLiteral("sealed.csv"), QStringLiteral("--csv")});
        QCOMPARE(csv.err, QString());
        QCOMPARE(csv.status, 0);
        QCOMPARE(csv.out, QString::fromLatin1(repairsCsv));
        // repairsCsv holds 9 moves and 25 faults, and the moves fall into 6 groups. With one
        // heading for the moves and one for the faults, the text comes to 42 lines.
        const Run text = run({QStringLiteral("--repairs"), QStringLiteral("sealed.csv")});
        QCOMPARE(text.status, 0);
        QVERIFY2(text.out.startsWith(
                     QLatin1String("At the listener's end: 9 moves\nPair 1: swap legs A and B\n"
                                   "  Cable X pair 1 leg A: lift and land on pair 1 leg B\n")),
                 qPrintable(text.out));
        QVERIFY(text.out.contains(QLatin1String("\nFaults that re-terminating does not mend:\n"
                                                "  Cable X pair 2 leg B: shared: ")));
        // A heading and one line per group, move and fault.
        QCOMPARE(text.out.count(QLatin1Char('\n')), 1 + 6 + 9 + 1 + 25);
        // Only the heading is checked for this end, which shows that the option was taken up; the
        // moves themselves are not compared here.
        const Run talker = run({QStringLiteral("--repairs"), QStringLiteral("sealed.csv"),
                                QStringLiteral("--talker-end")});
        QCOMPARE(talker.status, 0);
        QVERIFY2(talker.out.startsWith(QLatin1String("At the talker's end: ")),
                 qPrintable(talker.out));
    }

    // Four ways for a file not to verify. Standard output has to stay empty, so a script that
    // collects the table does not get part of one.
    void repairsRefused()
    {
        for (const char *file : {"modified.csv", "image.png", "missing.csv", "org.csv"}) {
            const Run r =
                run({QStringLiteral("--repairs"), QLatin1String(file), QStringLiteral("--csv")});
            QCOMPARE(r.status, 1);
            QCOMPARE(r.out, QString());
            QVERIFY2(r.err.startsWith(QStringLiteral("vk620: ") + QLatin1String(file) +
                                      QStringLiteral(": ")),
                     qPrintable(r.err));
            QVERIFY(r.err.endsWith(QLatin1String("; no repair list\n")));
        }
    }

    // out is the beginning of standard output and err the whole of standard error. mended.csv and
    // elsewhere.csv are written by compare() itself.
    void compare_data()
    {
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("out");
        QTest::addColumn<QString>("err");
        // The one row with status 0: every pair that was faulty before is good after.
        QTest::newRow("all mended") << QStringList{"sealed.csv", "mended.csv"} << 0
                                    << "Mended: cable X pair 1 (was B1/A1)\n"
                                    << "";
        QTest::newRow("nothing mended") << QStringList{"sealed.csv", "sealed.csv"} << 1
                                        << "Still faulty: cable X pair 1: B1/A1\n"
                                        << "";
        // The same two files as in the first row in the opposite order, which shows that the first
        // is taken as BEFORE and the second as AFTER.
        QTest::newRow("newly faulty") << QStringList{"mended.csv", "sealed.csv"} << 1
                                      << "Newly faulty: cable X pair 1: B1/A1 (was good)\n"
                                      << "";
        // elsewhere.csv has the same mended records as mended.csv and differs from it in the site
        // alone, so the site is what causes the refusal.
        QTest::newRow("another site")
            << QStringList{"sealed.csv", "elsewhere.csv"} << 1 << ""
            << "vk620: sealed.csv and elsewhere.csv are not compared: the files are from "
               "different sites (Central / Frame 3, Central / Frame 9)\n";
        QTest::newRow("after does not verify")
            << QStringList{"sealed.csv", "modified.csv"} << 1 << ""
            << "vk620: modified.csv: modified (its seal does not match its content: changed "
               "since it was saved, or sealed with another organisation key); not compared\n";
    }
    // Before and after a repair: the first line of what is found, and the exit status
    // that tells a script whether anything is left to mend.
    void compare()
    {
        QFETCH(QStringList, files);
        QFETCH(int, status);
        QFETCH(QString, out);
        QFETCH(QString, err);
        // Both retests are written for every row, also for rows that do not name them.
        writeRetest(QStringLiteral("mended.csv"), QStringLiteral("Frame 3"));
        writeRetest(QStringLiteral("elsewhere.csv"), QStringLiteral("Frame 9"));
        const Run r = run(QStringList{QStringLiteral("--compare")} + files);
        QCOMPARE(r.err, err);
        QCOMPARE(r.status, status);
        // An empty out is compared exactly, because every string starts with an empty one and the
        // other check would let unexpected output pass.
        if (out.isEmpty())
            QCOMPARE(r.out, QString());
        else
            QVERIFY2(r.out.startsWith(out), qPrintable(r.out));
        // Status 0 has to agree with the closing summary: nothing still faulty, nothing newly
        // faulty, and no pair tested in just one of the files.
        if (status == 0)
            QVERIFY(r.out.endsWith(QLatin1String(" 0 still faulty, 0 newly faulty, 0 tested in "
                                                 "one only\n")));
    }

    // The outcome is written as the window's trace prints it, with each text in quotes. Rows that
    // stop after the first text leave the reason unchecked.
    void openAtStart_data()
    {
        QTest::addColumn<QString>("arg");
        QTest::addColumn<QString>("outcome");
        QTest::newRow("sealed") << "sealed.csv"
                                << "\"ok\" \"\"";
        QTest::newRow("as a local address") << "url"
                                            << "\"ok\" \"\"";
        QTest::newRow("modified") << "modified.csv"
                                  << "\"modified\"";
        QTest::newRow("image") << "image.png"
                               << "\"not a results file\"";
        QTest::newRow("missing") << "missing.csv"
                                 << "\"unreadable\" \"there is no such file\"";
    }
    // vk620 FILE: the window opens the file as Open In App does (the window's own
    // trace tells what it made of it); a file that loads joins Open Recent.
    void openAtStart()
    {
        // Starts the program and leaves it running, as a window does not end by itself; run()
        // would wait for its exit and time out.
        QFETCH(QString, arg);
        QFETCH(QString, outcome);
        // The row "url" passes an address, but the trace and the recent list are expected to hold
        // the path of sealed.csv.
        const QString path = dir.filePath(arg == QLatin1String("url") ? "sealed.csv" : arg);
        QProcess p;
        QProcessEnvironment env = environment();
        // Replaces the platform that environment() sets, since this test needs a window that can
        // open without a display.
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        // The slot trace is off by default; without this rule the awaited line would not be
        // printed.
        env.insert(QStringLiteral("QT_LOGGING_RULES"),
                   QStringLiteral("vk620.teststatus.slots.debug=true"));
        p.setProcessEnvironment(env);
        p.setWorkingDirectory(dir.path());
        p.setProcessChannelMode(QProcess::SeparateChannels);
        p.start(QStringLiteral(VK620_PROGRAM),
                {arg == QLatin1String("url") ? QUrl::fromLocalFile(path).toString() : arg});
        QVERIFY(p.waitForStarted());
        const QString want =
            QStringLiteral("results file \"%1\" %2").arg(QDir::cleanPath(path), outcome);
        // Reading standard error empties it, so the pieces are added up here; the awaited line may
        // arrive split over several reads.
        QString err;
        QTRY_VERIFY2_WITH_TIMEOUT(
            (err += QString::fromUtf8(p.readAllStandardError())).contains(want), qPrintable(err),
            20000);
        // The program has to stay open whatever it made of the file, including one that is missing
        // or modified.
        QCOMPARE(p.state(), QProcess::Running);
        const QByteArray recent = QDir::cleanPath(path).toUtf8();
        // Polled, because the other process may write its settings some time after it has printed
        // the trace.
        if (outcome.startsWith(QLatin1String("\"ok\"")))
            QTRY_VERIFY_WITH_TIMEOUT(settingsText().contains(recent), 10000);
        // The process is ended before the check that a refused file is absent, so that it cannot
        // write its settings after the check.
        p.kill();
        p.waitForFinished();
        if (!outcome.startsWith(QLatin1String("\"ok\"")))
            QVERIFY(!settingsText().contains(recent));
    }

private:
    // QFile::copy() takes over the permissions of the source, so the copy is made writable for the
    // owner in case the samples are read-only. Returns the full path of the copy.
    QString copy(const char *sample, const char *name)
    {
        const QString to = dir.filePath(QLatin1String(name));
        QFile::copy(QStringLiteral(VK620_SAMPLES_DIR "/") + QLatin1String(sample), to);
        QFile(to).setPermissions(QFile::ReadOwner | QFile::WriteOwner);
        return to;
    }
    // The sealed sample after a repair that mended every pair: each listener pair hears
    // its own talker pair, judged as a file load judges it.
    void writeRetest(const QString &name, const QString &site)
    {
        ExportCSV csv;
        ResultsHeader values;
        CableTests tests;
        QCOMPARE(csv.readResults(sealed, values, tests), ExportCSV::ReadResult::Ok);
        // Only the header changes here. The site decides whether compare() gets a file it can
        // compare or one it has to refuse.
        values.site = site;
        for (auto &cable : tests)
            for (Block &block : cable.second)
                for (auto &r : block) {
                    // A slot in a block can be empty and is left so, which keeps the retest to the
                    // pairs that the sample had tested.
                    if (!r)
                        continue;
                    const PairEnd &o = r->ownEnd;
                    // The far end gets the own end's pairs and cables with legs A and B in place,
                    // which describes a pair that reaches itself straight through.
                    r->farEnd = PairEnd(o.pairA, "A", o.pairB, "B", o.cableA, o.cableB);
                    applyLayout(r->farEnd, 0, 0, 0, 1);
                    // The order matters from here on: the ends are compared, the verdict is taken
                    // from the far end, the status from the verdict, and the cell text is made
                    // last, when the record is settled.
                    compareEnds(r->farEnd, o);
                    r->status = statusForVerdict(verdictOf(r->farEnd));
                    settleRecord(*r, true);
                    makeCellText(*r);
                }
        // Written through the same class that reads results files, so the new file carries a seal
        // that fits its changed content.
        QVERIFY(csv.writeResults(values, tests, dir.filePath(name)));
    }
    // Lies below the HOME that environment() sets, so the program finds these settings and leaves
    // those of the person running the tests alone.
    QString settingsPath() const
    {
        return dir.filePath(QStringLiteral("home/.config/Brimwell/VK620.ini"));
    }
    // Replaces the whole settings file. The text has to bring its own line breaks; keys without a
    // group belong under [General].
    void writeSettings(const QByteArray &text)
    {
        QVERIFY(QDir().mkpath(QFileInfo(settingsPath()).path()));
        writeFile(settingsPath(), "[General]\n" + text);
    }
    QByteArray settingsText() const { return bytesOf(settingsPath()); }

    // A session without a display or a driver, with a settings store of its own.
    QProcessEnvironment environment() const
    {
        // Starts from the caller's environment so that the program can still find what it needs,
        // then takes away or replaces what would tie it to the caller's session.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // XDG_CONFIG_HOME has to go as well: if set, it would take precedence over HOME and lead
        // the program to other settings.
        for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "XDG_CONFIG_HOME"})
            env.remove(QLatin1String(name));
        // Asks for the display: any step that wants one fails at once.
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        // Set to empty so that a library path from the caller's session is not passed on to the
        // program.
        env.insert(QStringLiteral("LD_LIBRARY_PATH"), QString());
        env.insert(QStringLiteral("HOME"), dir.filePath(QStringLiteral("home")));
        return env;
    }

    // Runs the program to its end and collects what it printed. Rows that need a running window
    // start their own process instead.
    Run run(const QStringList &args)
    {
        QProcess p;
        p.setProcessEnvironment(environment());
        // Relative names such as sealed.csv are resolved in the temporary folder, which lets the
        // expected messages repeat them as typed.
        p.setWorkingDirectory(dir.path());
        p.start(QStringLiteral(VK620_PROGRAM), args);
        Run r;
        // A program that hangs, or does not start, is given up after 60 seconds at most and
        // returned with status -1 and empty output.
        if (!p.waitForFinished(60000)) {
            p.kill();
            p.waitForFinished();
            return r;
        }
        // The exit code means nothing after a crash, so a crash is reported as -1.
        r.status = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
        r.out = QString::fromUtf8(p.readAllStandardOutput());
        r.err = QString::fromUtf8(p.readAllStandardError());
        // The offscreen platform says so once; it is not the program's output.
        r.err.remove(QRegularExpression(QStringLiteral("QStandardPaths: [^\n]*\n")));
        return r;
    }

    // Held by pointer so that init() can make a new folder for each row and cleanup() can delete
    // it.
    std::unique_ptr<QTemporaryDir> tmp;
    // Points into tmp and is set anew by init(), so its paths do not hold beyond one row.
    QDir dir;
    QString sealed;
    QString sealedOrg;
};

// The program's own start: the window's report is drawn with high-DPI scaling on, as
// the program draws it.
int main(int argc, char *argv[])
{
    // Qt takes this attribute into account only if it is set before the application object exists.
    QCoreApplication::setAttribute(Qt::AA_EnableHighDpiScaling);
    // A full QApplication is needed, because report() creates the main window in this process.
    QApplication app(argc, argv);
    TstCommandLine test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "tst_commandline.moc"
