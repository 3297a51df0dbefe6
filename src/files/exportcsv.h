#pragma once

#include "resultsheader.h"
#include "testrecord.h"

#include <QByteArray>
#include <QMessageAuthenticationCode>
#include <QObject>
#include <QString>

#include <map>

// The listener tests of a job by cable ("X", "C"), as written to and read from a file.
using CableTests = std::map<QString, TestsList>;

// Writes, verifies and reads sealed results files. A file starts with a digest line
// and a salt line (72 bytes each); the digest is an HMAC-SHA256 under the key block
// of the salt line and everything after it, so a file changed outside the program,
// or extended, or sealed with another key, no longer verifies.
//
// No dialogs here: the caller chooses the path and shows the outcome.
class ExportCSV : public QObject
{
    Q_OBJECT

public:
    static constexpr int LineLength = 72;
    static constexpr qint64 MaxContentBytes = 1048576;
    // What a real job can hold; lines beyond it are skipped when reading.
    static constexpr int MaxBlocks = 1000;
    static constexpr int MaxRecordsPerBlock = 32;
    static constexpr int MaxPair = 65535;

    enum class ReadResult
    {
        Ok,
        BadFilename, // no file chosen
        Modified,    // cannot be opened, too large, or does not verify
    };

    explicit ExportCSV(QObject *parent = nullptr);

    // An organisation's own key replaces the built-in key block; an empty key restores
    // it. The key itself is never written anywhere.
    void setKey(const QByteArray &organisationKey);

    // D/<test time>_<exchange>_<site>.csv with the characters a file name cannot
    // carry taken out of the time and replaced by "_" in the rest.
    static QString defaultPath(const ResultsHeader &values, const QString &directory);

    // Writes the settled listener results to path, replacing any file there only
    // once the whole new file is written. False when the path is empty or any step
    // of the write fails (an earlier file is then left as it was).
    bool writeResults(const ResultsHeader &values, const CableTests &tests, const QString &path);

    // Primes the digest with a salt line: a new one when saltLine is empty (saltLine
    // receives it), else the given one, which must be well formed.
    void startHash(QByteArray &saltLine);
    // Completes the digest. With an empty digestLine it receives the digest line and
    // the result is false; otherwise true when it matches the digest line.
    bool finishHash(QByteArray &digestLine);

    bool verifyFile(const QString &path);
    // Verifies the bytes of a whole file.
    bool verifyData(const QByteArray &fileBytes);
    // Whether the bytes open with a digest line (marker, 64 lowercase hexadecimal
    // digits, line feed): what tells a results file from any other file, before and
    // whatever its seal says.
    static bool startsWithDigestLine(const QByteArray &fileBytes);
    // Verifies and reads the file at path; on success values and tests are replaced by
    // what it holds, on failure they are left untouched.
    ReadResult readResults(const QString &path, ResultsHeader &values, CableTests &tests);
    // Reads the content of a file (what follows the two hash lines) without
    // verifying it. Lines that do not describe a record a job can hold are skipped.
    static void readContent(const QByteArray &content, ResultsHeader &values, CableTests &tests);

    // The file last verified or read.
    QString fileName() const { return m_fileName; }
    // Why the last write failed, for the log.
    QString errorString() const { return m_error; }

private:
    // Whole file, or empty when it cannot be opened or exceeds the bound.
    bool loadFile(const QString &path, QByteArray &bytes);

    QMessageAuthenticationCode m_mac;
    bool m_saltOk = true;
    QString m_fileName;
    QString m_error;
};
