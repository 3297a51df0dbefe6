#pragma once

#include <QByteArray>
#include <QCoreApplication>
#include <QString>

class ExportCSV;

// What a file given by name turns out to be: a results file whose seal holds, one
// whose seal does not, some other file, or nothing that can be read. Used wherever a
// path comes from outside a file dialog (the command line, a drop, the recent list)
// so that each says the same thing about the same file. No widgets, no display.
struct ResultsFileCheck
{
    Q_DECLARE_TR_FUNCTIONS(ResultsFileCheck)

public:
    enum class Outcome
    {
        Ok,
        Modified,   // starts as a results file, but its seal does not hold
        NotResults, // does not start with a results file's digest line
        Unreadable, // missing, a folder, not a plain file, or refused by the system
    };

    Outcome outcome = Outcome::Unreadable;
    QString reason;   // why, in words for the person; empty when Ok
    QByteArray bytes; // the whole file when it verified, read once

    // Checks the file at path with the key csv holds.
    static ResultsFileCheck of(const QString &path, ExportCSV &csv);

    bool ok() const { return outcome == Outcome::Ok; }
    // "ok", "modified", "not a results file", "unreadable".
    QString word() const;
};
