#pragma once

#include <QString>
#include <QStringList>

class QTextStream;

// What the program was asked to do on its command line.
struct CommandLine
{
    enum class Mode
    {
        Window, // the window, with the file to open (if any) in files
        Help,
        Version,
        Verify,  // check the seal of every file in files
        Report,  // the PDF report of files[0] into output
        Repairs, // the repair list of files[0] (csv: as a csv table)
        Compare, // files[0] before, files[1] after a repair
        Error,   // refused: error says why
    };

    Mode mode = Mode::Window;
    QString error;
    QStringList files;
    QString output;
    QString keyFile;
    bool csv = false;
    bool talkerEnd = false;

    // Needs no application object, so that the kind of application (none, offscreen,
    // on the display) can be chosen from the result.
    static CommandLine parse(const QStringList &arguments);
    // The usage text (an application object must exist).
    static QString helpText();
};

// The two office commands. Both print to out and err and return the exit status:
// 0 done, 1 a file did not verify (or the report could not be written), 2 the key
// could not be had. The report needs a QApplication, the check only QCoreApplication.
int runVerify(const CommandLine &line, QTextStream &out, QTextStream &err);
int runReport(const CommandLine &line, QTextStream &out, QTextStream &err);
// The repair list of a results file: 0 written, 1 the file did not verify, 2 no key.
int runRepairs(const CommandLine &line, QTextStream &out, QTextStream &err);
// Before and after: 0 only when nothing is still or newly faulty; 1 otherwise, or
// when a file did not verify or the two cannot be compared; 2 no key.
int runCompare(const CommandLine &line, QTextStream &out, QTextStream &err);

// The whole program: the command line, then the window or an office command.
int runProgram(int argc, char *argv[]);
