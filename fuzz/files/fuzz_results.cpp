// Any file given to the import: verifying and reading it never crashes, a file that
// does not verify leaves the caller's values alone, one that does reads as its content, and
// whatever the line reader makes of the bytes stays within what a job can hold.

#include "exportcsv.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <cstddef>
#include <cstdint>

namespace {

void checkTests(const CableTests &tests)
{
    for (const auto &e : tests) {
        if (e.first != QLatin1String("X") && e.first != QLatin1String("C"))
            __builtin_trap();
        if (e.second.empty() || e.second.size() > size_t(ExportCSV::MaxBlocks))
            __builtin_trap();
        for (const Block &b : e.second) {
            if (b.size() > size_t(ExportCSV::MaxRecordsPerBlock))
                __builtin_trap();
            if (!b.empty() && !b.back())
                __builtin_trap();
            for (const auto &r : b) {
                if (!r)
                    continue;
                if (!r->settled || (r->status != 1 && (r->status & 1)) || r->status > 7)
                    __builtin_trap();
                const PairEnd &o = r->ownEnd;
                if (o.pairA < 0 || o.pairA > ExportCSV::MaxPair || o.pairB < 0 ||
                    o.pairB > ExportCSV::MaxPair)
                    __builtin_trap();
            }
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), int(size));

    // The whole input as the content after the hash lines, as a sealed file gives it.
    ResultsHeader values;
    CableTests tests;
    ExportCSV::readContent(bytes, values, tests);
    checkTests(tests);

    ExportCSV csv;
    const bool sealed = csv.verifyData(bytes);
    // The whole input as a file, for sealed inputs (the seeds) and one in sixteen
    // others: opening files costs more than the rest of a run.
    if (!sealed && (size == 0 || data[size - 1] % 16 != 0))
        return 0;
    // One file per fuzzing process, removed when it ends.
    static const struct TempFile
    {
        QString path =
            QDir::tempPath() +
            QStringLiteral("/fuzz_results_%1.csv").arg(QCoreApplication::applicationPid());
        ~TempFile() { QFile::remove(path); }
    } temp;
    const QString &path = temp.path;
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return 0;
    file.write(bytes);
    file.close();
    if (csv.verifyFile(path) != sealed)
        __builtin_trap();
    ResultsHeader kept;
    kept.site = QStringLiteral("kept");
    CableTests keptTests;
    const ExportCSV::ReadResult r = csv.readResults(path, kept, keptTests);
    if (sealed) {
        // A real file (the seeds): read as its content is read.
        ResultsHeader v;
        CableTests t;
        ExportCSV::readContent(bytes.mid(2 * ExportCSV::LineLength), v, t);
        if (r != ExportCSV::ReadResult::Ok || kept != v || keptTests.size() != t.size())
            __builtin_trap();
        checkTests(keptTests);
    } else if (r != ExportCSV::ReadResult::Modified || kept.site != QLatin1String("kept") ||
               !keptTests.empty()) {
        __builtin_trap();
    }
    return 0;
}
