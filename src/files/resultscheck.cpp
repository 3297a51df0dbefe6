/*
 * Opens a path once, reads a bounded number of bytes and sorts the file into one of four outcomes.
 * The file system is asked first, then the digest line, the size, and last the seal, through the
 * caller's csv. The first check that fails ends the work through refusal, which leaves bytes
 * empty. A file that passes hands on the very bytes that were verified, so it need not be opened
 * again.
 */
#include "resultscheck.h"

#include "exportcsv.h"

#include <QFile>
#include <QFileInfo>

namespace {

ResultsFileCheck refusal(ResultsFileCheck::Outcome o, const QString &reason)
{
    ResultsFileCheck c;
    c.outcome = o;
    c.reason = reason;
    return c;
}

} // namespace

ResultsFileCheck ResultsFileCheck::of(const QString &path, ExportCSV &csv)
{
    using O = Outcome;
    const QFileInfo info(path);
    if (path.isEmpty() || !info.exists())
        return refusal(O::Unreadable, tr("there is no such file"));
    if (info.isDir())
        return refusal(O::Unreadable, tr("it is a folder"));
    if (!info.isFile())
        return refusal(O::Unreadable, tr("it is not a plain file"));
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return refusal(O::Unreadable, file.errorString());

    // One byte past what a results file may hold is enough to tell one that is too
    // large; a larger file of any other kind is not read whole.
    const qint64 limit = 2 * ExportCSV::LineLength + ExportCSV::MaxContentBytes;
    QByteArray bytes;
    char chunk[16384];
    while (bytes.size() <= limit) {
        // The limit is 2 * 72 + 1048576 = 1048720 bytes. At exactly that size one more byte is
        // asked for, and getting it ends the loop at 1048721.
        const qint64 n = file.read(chunk, qMin<qint64>(sizeof chunk, limit + 1 - bytes.size()));
        if (n < 0)
            return refusal(O::Unreadable, file.errorString());
        if (n == 0)
            break;
        bytes.append(chunk, int(n));
    }
    // Tested before the size, so that a huge file of another kind is not called a modified results
    // file.
    if (!ExportCSV::startsWithDigestLine(bytes))
        return refusal(O::NotResults, tr("it does not start with a results file's seal"));
    if (bytes.size() > limit)
        return refusal(O::Modified, tr("it is larger than a results file can be"));
    if (!csv.verifyData(bytes))
        return refusal(O::Modified, tr("its seal does not match its content: changed since it "
                                       "was saved, or sealed with another organisation key"));
    ResultsFileCheck c;
    c.outcome = O::Ok;
    c.bytes = std::move(bytes);
    return c;
}

QString ResultsFileCheck::word() const
{
    switch (outcome) {
    case Outcome::Ok:
        return tr("ok");
    case Outcome::Modified:
        return tr("modified");
    case Outcome::NotResults:
        return tr("not a results file");
    case Outcome::Unreadable:
        break;
    }
    return tr("unreadable");
}
