/*
 * Loads the line card images from the program's resources, checks them against a fixed table and
 * finds the ones that fit a given card. The first call that needs the records registers the
 * resources, parses a file for each table row and keeps the result for the rest of the run. A file
 * that is refused adds a line to the problems and does not stop the others. The search then works
 * on the accepted records and returns pointers into that stored list.
 */
#include "firmwarerecords.h"

#include <QFile>

// The resources live in this static library: they must be registered by hand.
static void registerFirmwareResources()
{
    // The macro declares a function with external linkage, so it must be used outside any
    // namespace; this function therefore stands before the anonymous one.
    Q_INIT_RESOURCE(firmware_images);
}

const QVector<FirmwareSlot> &firmwareSlots()
{
    static const QVector<FirmwareSlot> table{
        {"R&M VS Compact, 10 Pair", "rm-vs-compact-10.bin", 0x04, 0x01, 0x06, 0x00},
        {"R&M VS Compact, 20 Pair", "rm-vs-compact-20.bin", 0x04, 0x03, 0x06, 0x01},
        {"R&M VS COMPACT 16 Pair, (Alcatel splitter pinout)", "rm-vs-compact-16-splitter.bin", 0x04,
         0x20, 0x06, 0x0B},
        {"Quante SID-C, 10 Pair", "quante-sid-c-10.bin", 0x04, 0x01, 0x05, 0x00},
        {"Quante SID-C, 20 Pair", "quante-sid-c-20.bin", 0x04, 0x03, 0x05, 0x01},
        {"ADC Krone LSAPLUS Series 2, 10 Pair", "krone-lsaplus-s2-10.bin", 0x04, 0x01, 0x00, 0x00},
        {"ADC Krone LSAPLUS HD180, 10 Pair", "krone-lsaplus-hd180-10.bin", 0x04, 0x01, 0x08, 0x00},
        {"3M NC XD, 20 Pair (Top Hat / STG2000)", "3m-nc-xd-20.bin", 0x04, 0x03, 0x01, 0x01},
    };
    return table;
}

// Fills a local record and assigns out only after the last check, so a refused file leaves out as
// it was. error may be null.
bool parseFirmwareFile(const QByteArray &bytes, const FirmwareSlot &slot, FirmwareRecord &out,
                       QString *error)
{
    auto refuse = [&](const QString &why) {
        if (error)
            *error = QStringLiteral("%1: %2").arg(QLatin1String(slot.fileName), why);
        return false;
    };
    // This comes first because the header accessors index bytes without a range check of their
    // own.
    if (bytes.size() <= FirmwareRecord::HeaderSize)
        return refuse(QStringLiteral("%1 bytes, too short for the %2-byte header and an image")
                          .arg(bytes.size())
                          .arg(FirmwareRecord::HeaderSize));
    FirmwareRecord record;
    record.productName = QString::fromUtf8(slot.productName);
    record.header = bytes.left(FirmwareRecord::HeaderSize);
    if (record.idClass() != slot.idClass || record.idModel() != slot.idModel ||
        record.variantA() != slot.variantA || record.variantB() != slot.variantB)
        return refuse(QStringLiteral("header names card %1/%2/%3/%4, expected %5/%6/%7/%8")
                          .arg(record.idClass(), 2, 16, QLatin1Char('0'))
                          .arg(record.idModel(), 2, 16, QLatin1Char('0'))
                          .arg(record.variantA(), 2, 16, QLatin1Char('0'))
                          .arg(record.variantB(), 2, 16, QLatin1Char('0'))
                          .arg(slot.idClass, 2, 16, QLatin1Char('0'))
                          .arg(slot.idModel, 2, 16, QLatin1Char('0'))
                          .arg(slot.variantA, 2, 16, QLatin1Char('0'))
                          .arg(slot.variantB, 2, 16, QLatin1Char('0')));
    if (record.identity0() != '%' || record.identity1() != 'S')
        return refuse(QStringLiteral("boot loader identity is not \"%S\""));
    // The length is a 16-bit field. The multiple of 16 matters later: the update sends the image
    // in whole 16-byte blocks, and a remainder would never be sent.
    const int length = record.imageLength();
    if (length == 0 || length % 16 != 0)
        return refuse(
            QStringLiteral("image length %1 is not a positive multiple of 16").arg(length));
    // A header that gives 8192 image bytes needs a file of exactly 32 + 8192 = 8224 bytes.
    if (bytes.size() != FirmwareRecord::HeaderSize + length)
        return refuse(QStringLiteral("header gives %1 image bytes, the file holds %2")
                          .arg(length)
                          .arg(bytes.size() - FirmwareRecord::HeaderSize));
    // Chunk addresses are 16-bit: an image running past 0xFFFF would wrap onto low flash.
    if (int(record.imageAddress()) + length > 0x10000)
        return refuse(QStringLiteral("image at 0x%1 with %2 bytes runs past address 0xFFFF")
                          .arg(record.imageAddress(), 4, 16, QLatin1Char('0'))
                          .arg(length));
    record.image = bytes.mid(FirmwareRecord::HeaderSize);
    out = record;
    return true;
}

namespace {

struct LoadedTable
{
    QVector<FirmwareRecord> records;
    QStringList problems;
};

// The static is initialised once, on the first call, and the language makes later or concurrent
// callers wait for it. The resources are registered inside the same initialiser, before the first
// file is opened.
const LoadedTable &loadedTable()
{
    static const LoadedTable table = [] {
        registerFirmwareResources();
        LoadedTable t;
        for (const FirmwareSlot &slot : firmwareSlots()) {
            QFile file(QStringLiteral(":/firmware/") + QLatin1String(slot.fileName));
            if (!file.open(QIODevice::ReadOnly)) {
                t.problems << QStringLiteral("%1: missing from the program")
                                  .arg(QLatin1String(slot.fileName));
                continue;
            }
            FirmwareRecord record;
            QString error;
            if (parseFirmwareFile(file.readAll(), slot, record, &error))
                t.records.append(record);
            else
                t.problems << error;
        }
        return t;
    }();
    return table;
}

} // namespace

const QVector<FirmwareRecord> &firmwareTable()
{
    return loadedTable().records;
}

QStringList firmwareTableProblems()
{
    return loadedTable().problems;
}

// The pointers stay valid while the program runs, since the table is not changed after loading.
// The arguments are compared as int, so a value outside 0 to 255 matches nothing. With all rows
// loaded, class 0x04 and model 0x01 with both variants 0xFF finds four records, which variantA
// tells apart; adding variantA 0x06 leaves one.
QVector<const FirmwareRecord *> matchingFirmware(int idClass, int idModel, int variantA,
                                                 int variantB, int ident0, int ident1)
{
    QVector<const FirmwareRecord *> found;
    for (const FirmwareRecord &r : firmwareTable()) {
        if (r.idClass() == idClass && r.idModel() == idModel &&
            (variantA == 0xFF || r.variantA() == variantA) &&
            (variantB == 0xFF || r.variantB() == variantB) && r.identity0() == ident0 &&
            r.identity1() == ident1)
            found.append(&r);
    }
    return found;
}

int countMatchingFirmware(int idClass, int idModel, int variantA, int variantB)
{
    // Uses the default identity '%', 'S', which parseFirmwareFile demands of each record, so here
    // it excludes nothing.
    return matchingFirmware(idClass, idModel, variantA, variantB).size();
}
