/*
 * Turns the program's arguments into a CommandLine and carries it out, either by opening the
 * window or by running one of the commands that print or write a result and end. runProgram parses
 * twice: once before an application object exists, to learn which kind to create, and again from
 * that object's own argument list, which supplies the file names. The commands share one path:
 * keyFor puts the organisation key into an ExportCSV, ResultsFileCheck judges the file with it,
 * and content is read only after the check succeeds. Their return values become the exit status:
 * 0, 1 for a failed outcome, 2 for no key.
 */
#include "commandline.h"

#include "commandplatform.h"
#include "exportcsv.h"
#include "ftd2xxraw.h"
#include "jobreport.h"
#include "repairlist.h"
#include "resultscheck.h"
#include "resultscompare.h"
#include "settings.h"
#include "teststatus.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QTextStream>
#include <QTimer>
#include <QUrl>

#include <cstdio>

namespace {

// Together with application this selects the user's ini file that organisationKey reads.
// runProgram spells out the same two names for the driver setting, so changing one place alone
// would split the settings over two files.
const QString organisation = QStringLiteral("Brimwell");
const QString application = QStringLiteral("VK620");

// Qt's own options of a GUI program, which QApplication takes out of the arguments
// itself. Known here so that the first look, made before any application object
// exists, does not refuse them.
const char *const qtValueOptions[] = {
    "platform",    "platformpluginpath", "platformtheme", "plugin",  "qwindowgeometry",
    "qwindowicon", "qwindowtitle",       "session",       "display", "geometry",
    "style",       "stylesheet",         "qmljsdebugger", "name",    "title",
    "visual"};
// These take no value, so in "-reverse a.csv" the second word stays a FILE. Listed among the value
// options, they would swallow it.
const char *const qtFlagOptions[] = {"reverse", "widgetcount", "nograb", "dograb", "sync"};

// Built anew for each parser. The texts are translated at construction, and before an application
// object exists translate() gives back the English source text.
struct Options
{
    QCommandLineOption verify{
        QStringLiteral("verify"),
        QCoreApplication::translate("CommandLine", "Check the seal of each FILE and print one line "
                                                   "per file; exit 0 only when all verify.")};
    QCommandLineOption report{
        QStringLiteral("report"),
        QCoreApplication::translate("CommandLine",
                                    "Write the PDF report of the results file FILE (with -o), as "
                                    "File > Export Report does; a file that does not verify is "
                                    "refused."),
        QStringLiteral("FILE")};
    // With single-dash words read as long options, the value has to stand apart or follow an
    // equals sign: "-o out.pdf" or "-o=out.pdf". "-oout.pdf" would be looked up as one long name.
    QCommandLineOption output{
        {QStringLiteral("o"), QStringLiteral("output")},
        QCoreApplication::translate("CommandLine", "Where --report writes the PDF."),
        QStringLiteral("OUT.pdf")};
    QCommandLineOption repairs{
        QStringLiteral("repairs"),
        QCoreApplication::translate("CommandLine",
                                    "Print the repair list of the results file FILE: one line per "
                                    "conductor to re-terminate or fault no re-termination mends, "
                                    "at the listener's end; a file that does not verify is "
                                    "refused."),
        QStringLiteral("FILE")};
    QCommandLineOption csv{
        QStringLiteral("csv"),
        QCoreApplication::translate("CommandLine", "With --repairs: a csv table with the header "
                                                   "cable,pair,leg,to_pair,to_leg,fault.")};
    QCommandLineOption talkerEnd{
        QStringLiteral("talker-end"),
        QCoreApplication::translate("CommandLine",
                                    "With --repairs: the work at the talker's end instead.")};
    QCommandLineOption compare{
        QStringLiteral("compare"),
        QCoreApplication::translate(
            "CommandLine",
            "Compare two results files of one cable, BEFORE and AFTER a repair: pairs mended, "
            "still faulty, newly faulty, tested in one only. Exit 0 only when nothing is still "
            "or newly faulty.")};
    QCommandLineOption keyFile{
        QStringLiteral("key-file"),
        QCoreApplication::translate("CommandLine",
                                    "Check seals with the organisation key in KEYFILE (its bytes, "
                                    "a final line break left out) instead of the one in the "
                                    "settings."),
        QStringLiteral("KEYFILE")};
};

// Shared by parse(), helpText() and the --help-all branch of runProgram, so that the options
// accepted and the options listed cannot drift apart.
void setUp(QCommandLineParser &parser, Options &o)
{
    // "-platform" and the like are single words, as Qt writes them.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    parser.setApplicationDescription(QCoreApplication::translate(
        "CommandLine", "VK620 Cable Mapper: maps telecom tie cables with VC620 controllers.\n"
                       "With FILE, the window opens that results file as File > Open In App "
                       "does."));
    parser.addHelpOption();
    parser.addVersionOption();
    parser.addOptions(
        {o.verify, o.report, o.output, o.repairs, o.csv, o.talkerEnd, o.compare, o.keyFile});
    for (const char *name : qtValueOptions) {
        // The value name is what makes the parser consume the following word. Without it,
        // "-platform offscreen" would leave "offscreen" behind as a FILE to open.
        QCommandLineOption qt(QString::fromLatin1(name), QString(), QStringLiteral("value"));
        qt.setFlags(QCommandLineOption::HiddenFromHelp);
        parser.addOption(qt);
    }
    for (const char *name : qtFlagOptions) {
        QCommandLineOption qt(QString::fromLatin1(name));
        qt.setFlags(QCommandLineOption::HiddenFromHelp);
        parser.addOption(qt);
    }
    parser.addPositionalArgument(
        QStringLiteral("FILE"),
        QCoreApplication::translate("CommandLine",
                                    "A results file (several with --verify, BEFORE AFTER with "
                                    "--compare)."),
        QStringLiteral("[FILE...]"));
}

// The context has to stay the same string as in Options and setUp, as translations are looked up
// by context and source text together.
QString tr(const char *text)
{
    return QCoreApplication::translate("CommandLine", text);
}

// A file named as a local URL (file:///...) is that file.
QString localPath(const QString &argument)
{
    if (argument.startsWith(QLatin1String("file:")))
        return QUrl(argument).toLocalFile();
    return argument;
}

// The key the seals are checked with: the key file's, else the settings'. False with
// the reason in error when there is none to be had (never the built-in key instead).
bool organisationKey(const CommandLine &line, QByteArray &key, QString &error)
{
    if (!line.keyFile.isEmpty()) {
        QFile file(line.keyFile);
        if (!file.open(QIODevice::ReadOnly)) {
            error = tr("the key file %1 cannot be read: %2").arg(line.keyFile, file.errorString());
            return false;
        }
        // Read as raw bytes, without text mode or decoding, because each byte counts towards the
        // key.
        key = file.readAll();
        // A key file written by an editor or echo ends with a line break that is not
        // part of the key.
        if (key.endsWith('\n'))
            key.chop(1);
        // Tested after the line feed is gone, so "abc\r\n" gives "abc". At most one line break is
        // removed: "abc\n\n" keeps its first line feed as part of the key.
        if (key.endsWith('\r'))
            key.chop(1);
        // Tested after the trimming, so a file holding nothing but a line break is refused as
        // well.
        if (key.isEmpty()) {
            error = tr("the key file %1 holds no key").arg(line.keyFile);
            return false;
        }
        return true;
    }
    Settings settings(QSettings::IniFormat, QSettings::UserScope, organisation, application);
    const Settings::OrganisationKey stored = settings.organisationKey();
    // A stored key that cannot be had ends in an error here. Going on with stored.key would check
    // the seals against something other than the organisation's key.
    if (!stored.ok()) {
        error = stored.error;
        return false;
    }
    key = stored.key;
    return true;
}

// Needs an application object, since helpText() does; runProgram creates one before calling. The
// reason comes before the usage text, both on stderr, so stdout stays empty for a caller that
// reads it.
int refuse(const QString &error)
{
    QTextStream err(stderr);
    err << "vk620: " << error << "\n\n" << CommandLine::helpText();
    return 2;
}

// Keeps argv[0], because QCommandLineParser::parse() takes the first entry as the program name and
// skips it. The local 8-bit decoding can lose characters in file names, which does no harm to
// choosing the mode; the names used later come from the application object.
QStringList argumentsOf(int argc, char *argv[])
{
    QStringList args;
    for (int i = 0; i < argc; ++i)
        args << QString::fromLocal8Bit(argv[i]);
    return args;
}

} // namespace

// Works by elimination: parser errors first, then help and version, then conflicts between
// commands, then each command's own rules, and last the window. Each branch returns, so the checks
// at the end can rely on no command having been given. Nothing is printed and the program is not
// ended; a refusal travels back as Mode::Error with its text.
CommandLine CommandLine::parse(const QStringList &arguments)
{
    CommandLine line;
    QCommandLineParser parser;
    Options o;
    setUp(parser, o);
    // parse() is used rather than process(), which would print and exit by itself. As this comes
    // before the help test, an unknown option beside --help is reported as an error.
    if (!parser.parse(arguments)) {
        line.mode = Mode::Error;
        line.error = parser.errorText();
        return line;
    }
    if (parser.isSet(QStringLiteral("help")) || parser.isSet(QStringLiteral("help-all"))) {
        line.mode = Mode::Help;
        return line;
    }
    if (parser.isSet(QStringLiteral("version"))) {
        line.mode = Mode::Version;
        return line;
    }
    for (const QString &f : parser.positionalArguments())
        line.files << localPath(f);
    // value() gives an empty string for an option that was not given, and the later steps test for
    // that emptiness.
    line.keyFile = parser.value(o.keyFile);
    line.output = parser.value(o.output);
    // Captures line by reference and overwrites the mode, so a branch may set its own mode first
    // and still refuse afterwards. It returns a copy, which the caller hands straight back.
    const auto fail = [&line](const QString &error) {
        line.mode = Mode::Error;
        line.error = error;
        return line;
    };
    // Collects the commands given so that the message can name them, as in "--verify and --report
    // cannot go together." Past this check at most one is set, so the order of the branches below
    // does not decide between commands.
    QStringList commands;
    for (const QCommandLineOption *c : {&o.verify, &o.report, &o.repairs, &o.compare})
        if (parser.isSet(*c))
            commands << QStringLiteral("--") + c->names().constFirst();
    if (commands.size() > 1)
        return fail(tr("%1 cannot go together.").arg(commands.join(tr(" and "))));
    line.csv = parser.isSet(o.csv);
    line.talkerEnd = parser.isSet(o.talkerEnd);
    // When both are given without --repairs, the message names --csv only.
    if ((line.csv || line.talkerEnd) && !parser.isSet(o.repairs))
        return fail(tr("--%1 goes with --repairs.")
                        .arg(line.csv ? QStringLiteral("csv") : QStringLiteral("talker-end")));
    if (parser.isSet(o.repairs)) {
        line.mode = Mode::Repairs;
        // The FILE of --repairs is the option's own value, so any positional argument is surplus.
        // This has to be tested before that value is appended to files: "--repairs a.csv b.csv" is
        // refused, naming b.csv.
        if (!line.files.isEmpty())
            return fail(tr("--repairs takes one FILE: \"%1\" is one too many.").arg(line.files[0]));
        line.files << localPath(parser.value(o.repairs));
        if (parser.isSet(o.output))
            return fail(tr("-o goes with --report."));
        return line;
    }
    if (parser.isSet(o.compare)) {
        line.mode = Mode::Compare;
        // Both files are positional here, and their order carries meaning: files[0] is before,
        // files[1] after.
        if (line.files.size() != 2)
            return fail(tr("--compare needs two FILEs, BEFORE and AFTER."));
        if (parser.isSet(o.output))
            return fail(tr("-o goes with --report."));
        return line;
    }
    if (parser.isSet(o.verify)) {
        line.mode = Mode::Verify;
        if (line.files.isEmpty())
            return fail(tr("--verify needs at least one FILE."));
        if (parser.isSet(o.output))
            return fail(tr("-o goes with --report."));
        return line;
    }
    if (parser.isSet(o.report)) {
        line.mode = Mode::Report;
        if (!line.files.isEmpty())
            return fail(tr("--report takes one FILE: \"%1\" is one too many.").arg(line.files[0]));
        line.files << localPath(parser.value(o.report));
        if (line.output.isEmpty())
            return fail(tr("--report needs -o OUT.pdf."));
        // The report must never take the place of the file it reports on.
        const QFileInfo in(line.files[0]);
        // The absolute paths catch the same name written relative and in full, even when the file
        // does not exist. The canonical paths also catch a symbolic link to the input. They need
        // the exists() test, because canonicalFilePath() is empty for a missing file and two
        // missing files would otherwise count as the same one.
        const QFileInfo out(line.output);
        if (in.absoluteFilePath() == out.absoluteFilePath() ||
            (in.exists() && in.canonicalFilePath() == out.canonicalFilePath()))
            return fail(tr("-o names the results file itself."));
        return line;
    }
    // No command was given if control gets here, so options that only serve a command are refused
    // rather than silently ignored.
    if (parser.isSet(o.output))
        return fail(tr("-o goes with --report."));
    if (parser.isSet(o.keyFile))
        return fail(tr("--key-file goes with --verify, --report, --repairs or --compare."));
    // None or one file passes, and the mode is still the default Window. runProgram relies on this
    // when it opens files.first().
    if (line.files.size() > 1)
        return fail(tr("the window opens one FILE; use --verify to check several."));
    return line;
}

// Builds a parser of its own, so it works without an earlier parse(). The exit statuses are
// appended by hand and have to follow what the run functions and refuse() return.
QString CommandLine::helpText()
{
    QCommandLineParser parser;
    Options o;
    setUp(parser, o);
    QString text = parser.helpText();
    text += tr("\nExit status: 0 done; 1 a file did not verify or no report was written, or\n"
               "--compare found pairs still or newly faulty or refused to compare the files;\n"
               "2 a wrong command line or no organisation key to be had.\n");
    return text;
}

// Gives csv the organisation key the command line or the settings name; false (the
// reason told on err) when there is none to be had.
bool keyFor(const CommandLine &line, ExportCSV &csv, QTextStream &err)
{
    QByteArray key;
    QString error;
    if (!organisationKey(line, key, error)) {
        err << "vk620: " << error << '\n';
        return false;
    }
    csv.setKey(key);
    return true;
}

// Without a key it returns 2 before any file is looked at, so there is no output on stdout in that
// case.
int runVerify(const CommandLine &line, QTextStream &out, QTextStream &err)
{
    ExportCSV csv;
    if (!keyFor(line, csv, err))
        return 2;
    // The loop does not stop at a failure: with the second of three files failing, three lines are
    // printed and the status is 1. all can only go from true to false, so a later good file does
    // not hide an earlier bad one.
    bool all = true;
    for (const QString &path : line.files) {
        const ResultsFileCheck check = ResultsFileCheck::of(path, csv);
        out << path << ": " << check.word();
        if (!check.ok())
            out << " (" << check.reason << ')';
        out << '\n';
        all = all && check.ok();
    }
    out.flush();
    return all ? 0 : 1;
}

// Goes through key, seal check, parsing and drawing in that order, and each failure returns before
// the next step, so line.output is not touched for a file that does not verify.
int runReport(const CommandLine &line, QTextStream &out, QTextStream &err)
{
    Q_UNUSED(out);
    ExportCSV csv;
    if (!keyFor(line, csv, err))
        return 2;
    const QString &path = line.files.value(0);
    const ResultsFileCheck check = ResultsFileCheck::of(path, csv);
    if (!check.ok()) {
        err << "vk620: " << path << ": " << check.word() << " (" << check.reason
            << "); no report written\n";
        return 1;
    }
    ResultsHeader values;
    CableTests tests;
    // Parses the bytes the check already holds instead of opening the file again, so the report
    // shows exactly what was verified, even if the file changes meanwhile. The first two line
    // lengths are skipped; readContent() is given what follows them.
    ExportCSV::readContent(check.bytes.mid(2 * ExportCSV::LineLength), values, tests);
    // The window, never shown, makes the report: the same table, views and words as
    // File > Export Report after Open In App.
    TestStatus window;
    window.loadResults(values, tests);
    // The absolute form keeps the file identified independently of the current directory.
    window.setResultsFile(QFileInfo(path).absoluteFilePath());
    QString error;
    if (!window.jobReport().writePdf(line.output, &error)) {
        err << "vk620: " << line.output << ": " << error << "; no report written\n";
        return 1;
    }
    return 0;
}

namespace {

// The verified content of a results file; false (said on err) when it does not verify.
bool readVerified(const QString &path, ExportCSV &csv, ResultsHeader &values, CableTests &tests,
                  QTextStream &err, const QString &refused)
{
    // The caller's refused text closes the message with what was not done, "no repair list" or
    // "not compared", so both commands can share this check.
    const ResultsFileCheck check = ResultsFileCheck::of(path, csv);
    if (!check.ok()) {
        err << "vk620: " << path << ": " << check.word() << " (" << check.reason << "); " << refused
            << '\n';
        return false;
    }
    ExportCSV::readContent(check.bytes.mid(2 * ExportCSV::LineLength), values, tests);
    return true;
}

} // namespace

// Returns 2 without a key and 1 for a file that does not verify; stdout gets text only once the
// list has been made.
int runRepairs(const CommandLine &line, QTextStream &out, QTextStream &err)
{
    ExportCSV csv;
    if (!keyFor(line, csv, err))
        return 2;
    ResultsHeader values;
    CableTests tests;
    if (!readVerified(line.files.value(0), csv, values, tests, err, tr("no repair list")))
        return 1;
    // The list is worked out for one end at a time, the listener's unless --talker-end was given.
    // The layout codes of both ends come from the file's own header, not from the settings.
    const RepairList list =
        makeRepairList(tests, values.talkerLayoutCode(), values.listenerLayoutCode(),
                       line.talkerEnd ? RepairEnd::Talker : RepairEnd::Listener);
    // The csv text is written just as csv() returns it, while the plain lines are joined here and
    // need their last line break added.
    if (line.csv)
        out << list.csv();
    else
        out << list.lines().join(QLatin1Char('\n')) << '\n';
    out.flush();
    return 0;
}

int runCompare(const CommandLine &line, QTextStream &out, QTextStream &err)
{
    ExportCSV csv;
    if (!keyFor(line, csv, err))
        return 2;
    ResultsHeader values[2];
    CableTests tests[2];
    // Both files have to verify before anything is compared. The loop stops at the first that does
    // not, so if both are bad only BEFORE is reported.
    for (int i = 0; i < 2; ++i)
        if (!readVerified(line.files.value(i), csv, values[i], tests[i], err, tr("not compared")))
            return 1;
    ComparedResults sides[2];
    // The initialiser is positional, with the listener's layout ahead of the talker's. Each side
    // is given the address of its tests, so the tests array has to outlive the comparison below.
    for (int i = 0; i < 2; ++i)
        sides[i] = {values[i].exchange, values[i].site, values[i].listenerLayoutCode(),
                    values[i].talkerLayoutCode(), &tests[i]};
    const ResultsComparison comparison = compareResults(sides[0], sides[1]);
    // A refusal is handled before clean() is asked, so files that cannot be compared give a
    // message and status 1 rather than a result.
    if (!comparison.refusal.isEmpty()) {
        err << "vk620: "
            << tr("%1 and %2 are not compared: %3")
                   .arg(line.files[0], line.files[1], comparison.refusal)
            << '\n';
        return 1;
    }
    out << comparison.lines().join(QLatin1Char('\n')) << '\n';
    out.flush();
    // Pairs still or newly faulty also give 1, as a failed check does; a script tells the two
    // apart by stdout, which carries the comparison only in this case.
    return comparison.clean() ? 0 : 1;
}

// Each mode creates its own application object inside its case, since only one may exist at a time
// and its kind differs: QCoreApplication for the text commands, QApplication for the report and
// the window.
int runProgram(int argc, char *argv[])
{
    const CommandLine line = CommandLine::parse(argumentsOf(argc, argv));
    // Done before the first output, so that even a refused command line reaches the console. For
    // the window the console is left alone.
    if (line.mode != CommandLine::Mode::Window)
        reachStartingConsole();
    // Qt reads this attribute while the application object is being constructed, so it has to be
    // set before any of the cases below creates one.
    QCoreApplication::setAttribute(Qt::AA_EnableHighDpiScaling);
    QCoreApplication::setApplicationName(QStringLiteral("vk620"));
    QCoreApplication::setApplicationVersion(QStringLiteral(VK620_VERSION));
    QTextStream out(stdout);
    QTextStream err(stderr);
    switch (line.mode) {
    case CommandLine::Mode::Help: {
        QCoreApplication app(argc, argv);
        if (app.arguments().contains(QStringLiteral("--help-all"))) {
            // Qt's parser alone lists Qt's own options; it prints and exits.
            QCommandLineParser parser;
            Options o;
            setUp(parser, o);
            // process() prints the full list and ends the program, so the ordinary help text below
            // is not printed as well.
            parser.process(app.arguments());
        }
        out << CommandLine::helpText();
        return 0;
    }
    case CommandLine::Mode::Version: {
        QCoreApplication app(argc, argv);
        out << "vk620 " << VK620_VERSION << '\n';
        return 0;
    }
    case CommandLine::Mode::Error: {
        QCoreApplication app(argc, argv);
        return refuse(line.error);
    }
    case CommandLine::Mode::Verify: {
        // No display and no driver: the seal check is QtCore only.
        QCoreApplication app(argc, argv);
        // The arguments are parsed again from the application object, so the file names used are
        // the ones it supplies and the texts can now be translated.
        const CommandLine again = CommandLine::parse(app.arguments());
        return runVerify(again, out, err);
    }
    case CommandLine::Mode::Repairs:
    case CommandLine::Mode::Compare: {
        // Read and worked out in QtCore alone: no display, no driver.
        QCoreApplication app(argc, argv);
        const CommandLine again = CommandLine::parse(app.arguments());
        return again.mode == CommandLine::Mode::Repairs ? runRepairs(again, out, err)
                                                        : runCompare(again, out, err);
    }
    case CommandLine::Mode::Report: {
        // The report is drawn, never shown.
        chooseReportPlatform();
        // The platform choice above is an environment variable that QApplication reads as it is
        // constructed; set any later, it would have no effect on this run.
        QApplication app(argc, argv);
        const CommandLine again = CommandLine::parse(app.arguments());
        return runReport(again, out, err);
    }
    case CommandLine::Mode::Window:
        break;
    }

    QApplication app(argc, argv);
    // QApplication has taken its own options out; the rest is read again from its
    // arguments (on Windows these keep names the local code page cannot).
    const CommandLine again = CommandLine::parse(app.arguments());
    // The controllers' driver: the setting "driver" (d2xx, libftdi; else the vendor's
    // library when it loads, the open one otherwise), which VK620_DRIVER overrides.
    ftd2xxRaw::setDriverChoice(QSettings(QSettings::IniFormat, QSettings::UserScope,
                                         QStringLiteral("Brimwell"), QStringLiteral("VK620"))
                                   .value(QStringLiteral("driver"))
                                   .toString());
    // Declared after app, so the window is destroyed before it. Qt requires widgets to be gone
    // before the application object is.
    TestStatus window;
    window.show();
    if (!again.files.isEmpty()) {
        // Made absolute at once, so the path held for the delayed call does not depend on the
        // current directory at that time. The lambda keeps its own copy, because path goes out of
        // scope before the event loop runs.
        const QString path = QFileInfo(again.files.first()).absoluteFilePath();
        // Once the window is up, so that its boxes have a window to stand on.
        QTimer::singleShot(0, &window, [&window, path] { window.openResultsFile(path); });
    }
    return app.exec();
}
