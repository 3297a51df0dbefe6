#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVector>

#include <cstdint>

// The line card images the program carries: eight records, each a product name, a
// 32-byte header and the image. The images are data files built into the program's
// resources; their bytes are sent as they are and never interpreted.
struct FirmwareRecord
{
    static constexpr int HeaderSize = 32;
    static constexpr int FirstBlockSize = 16;

    QString productName;
    QByteArray header; // HeaderSize bytes
    QByteArray image;  // imageLength() bytes

    uint8_t idClass() const { return byteAt(0); }
    uint8_t idModel() const { return byteAt(1); }
    uint8_t variantA() const { return byteAt(2); }
    uint8_t variantB() const { return byteAt(3); }
    // The firmware version of the image (byte 5; the procedure does not read it).
    uint8_t version() const { return byteAt(5); }
    uint8_t identity0() const { return byteAt(6); }
    uint8_t identity1() const { return byteAt(7); }
    uint16_t eraseBase() const { return wordAt(10); }
    uint16_t imageAddress() const { return wordAt(12); }
    uint16_t imageLength() const { return wordAt(14); }
    QByteArray firstBlock() const { return header.mid(16, FirstBlockSize); }

private:
    uint8_t byteAt(int i) const { return uint8_t(header.at(i)); }
    uint16_t wordAt(int i) const { return uint16_t(byteAt(i) | (byteAt(i + 1) << 8)); }
};

// One row of the record table: what its image file must say about itself.
struct FirmwareSlot
{
    const char *productName;
    const char *fileName; // in the resources under :/firmware/
    uint8_t idClass;
    uint8_t idModel;
    uint8_t variantA;
    uint8_t variantB;
};

// The eight rows, in table order.
const QVector<FirmwareSlot> &firmwareSlots();

// Checks one image file (header then image) against its row. Refuses, with the reason
// in error, a file of the wrong size, identification or boot loader identity, an image
// length that is not a positive multiple of 16 or disagrees with the file, and an image
// that would run past the 16-bit flash address range.
bool parseFirmwareFile(const QByteArray &bytes, const FirmwareSlot &slot, FirmwareRecord &out,
                       QString *error);

// The records whose files were accepted, in table order. Loaded once from the
// resources; a refused file leaves its record out (see firmwareTableProblems).
const QVector<FirmwareRecord> &firmwareTable();
// One line per refused image file (empty when all eight loaded).
QStringList firmwareTableProblems();

// Records whose class and model equal the arguments, whose variants equal them or the
// argument is 0xFF (any), and whose boot loader identity is ident0, ident1.
QVector<const FirmwareRecord *> matchingFirmware(int idClass, int idModel, int variantA,
                                                 int variantB, int ident0 = '%', int ident1 = 'S');
int countMatchingFirmware(int idClass, int idModel, int variantA, int variantB);
