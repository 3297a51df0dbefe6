// The image records built into the program: the table, the matching, and the checks
// that keep a malformed image file from ever being sent.

#include "firmwarerecords.h"

#include <QtTest>

// Checks the built-in image table first as a whole, then through lookups by model and variants,
// and last through the parser that accepts or refuses an image file. The parser cases start from
// the table's record at index 4 and damage a copy of it, so they rely on that record being sound.
// The data functions supply the rows, and Qt Test runs the function of the same name once for
// each.
class TstFirmwareRecords : public QObject
{
    Q_OBJECT

private slots:
    // All eight load, in table order, each with the header its row gives.
    void tableLoads()
    {
        QCOMPARE(firmwareTableProblems(), QStringList());
        const QVector<FirmwareRecord> &table = firmwareTable();
        // A wrong size ends the test here, before at(i) could index past the end of the table.
        QCOMPARE(table.size(), 8);
        for (int i = 0; i < 8; ++i) {
            const FirmwareRecord &r = table.at(i);
            const FirmwareSlot &slot = firmwareSlots().at(i);
            QCOMPARE(r.productName, QString::fromUtf8(slot.productName));
            QCOMPARE(r.idModel(), slot.idModel);
            QCOMPARE(r.variantA(), slot.variantA);
            QCOMPARE(r.variantB(), slot.variantB);
            QCOMPARE(r.imageAddress(), uint16_t(0xD000));
            QCOMPARE(r.eraseBase(), uint16_t(0x0200));
            QCOMPARE(r.image.size(), 8192);
            QCOMPARE(r.firstBlock().size(), 16);
        }
        // Pins the row that refusesMalformedFiles() takes as its good file.
        QCOMPARE(table.at(4).productName, QStringLiteral("Quante SID-C, 20 Pair"));
    }

    void countMatching_data()
    {
        QTest::addColumn<int>("model");
        QTest::addColumn<int>("variantA");
        QTest::addColumn<int>("variantB");
        QTest::addColumn<int>("count");
        QTest::newRow("Quante 20") << 0x03 << 0x05 << 0x01 << 1;
        // 0xFF matches every value of a variant, so a lookup can find several records; 0x09 below
        // is an ordinary value that no record has.
        QTest::newRow("any variant A, 20 pair") << 0x03 << 0xFF << 0x01 << 3;
        QTest::newRow("any variants, 10 pair") << 0x01 << 0xFF << 0xFF << 4;
        QTest::newRow("splitter") << 0x20 << 0x06 << 0x0B << 1;
        QTest::newRow("unknown variant") << 0x03 << 0x09 << 0x01 << 0;
        QTest::newRow("variant B differs") << 0x03 << 0x05 << 0x00 << 0;
    }
    void countMatching()
    {
        QFETCH(int, model);
        QFETCH(int, variantA);
        QFETCH(int, variantB);
        QFETCH(int, count);
        QCOMPARE(countMatchingFirmware(0x04, model, variantA, variantB), count);
        // Same model and variants as above, but a first argument of 0x05 must rule out every
        // record.
        QCOMPARE(countMatchingFirmware(0x05, model, variantA, variantB), 0);
        // The boot loader identity takes part in the step's choice.
        QCOMPARE(matchingFirmware(0x04, model, variantA, variantB, '%', 'T').size(), 0);
    }

    // A file the program could not send faithfully is refused, with the reason.
    void refusesMalformedFiles_data()
    {
        QTest::addColumn<int>("offset");
        QTest::addColumn<int>("value");
        QTest::addColumn<int>("size");
        QTest::addColumn<QString>("reason");
        // 8224 is the 32-byte header plus the 8192-byte image. An offset of -1 leaves the bytes
        // unchanged, so only the size matters.
        QTest::newRow("good") << -1 << 0 << 8224 << QString();
        QTest::newRow("header only") << -1 << 0 << 32 << "too short";
        // The reason counts image bytes without the header: 8000 - 32 = 7968, and 8240 - 32 = 8208
        // in the next row.
        QTest::newRow("truncated image") << -1 << 0 << 8000 << "the file holds 7968";
        QTest::newRow("trailing bytes") << -1 << 0 << 8240 << "the file holds 8208";
        QTest::newRow("other model") << 1 << 0x01 << 8224 << "expected 04/03/05/01";
        QTest::newRow("other variant B") << 3 << 0x00 << 8224 << "expected 04/03/05/01";
        QTest::newRow("boot loader identity") << 7 << int('T') << 8224 << "identity";
        // Byte 14 is the low byte of the image length: 0x2000 becomes 0x2008, which is 8200. The
        // file then also has the wrong size, yet the reason expected is the multiple of 16.
        QTest::newRow("length not a multiple of 16") << 14 << 0x08 << 8224 << "multiple of 16";
        // Byte 13 is the high byte of the image address: 0xD000 becomes 0xF000, and 0xF000 +
        // 0x2000 = 0x11000 no longer fits in 16 bits.
        QTest::newRow("image past 0xFFFF") << 13 << 0xF0 << 8224 << "past address 0xFFFF";
    }
    void refusesMalformedFiles()
    {
        QFETCH(int, offset);
        QFETCH(int, value);
        QFETCH(int, size);
        QFETCH(QString, reason);
        const FirmwareRecord &good = firmwareTable().at(4);
        // The concatenation is a new array, so resizing and patching it leave the shared table
        // intact for later rows.
        QByteArray bytes = good.header + good.image;
        bytes.resize(size);
        if (offset >= 0)
            bytes[offset] = char(value);
        FirmwareRecord out;
        QString error;
        const bool accepted = parseFirmwareFile(bytes, firmwareSlots().at(4), out, &error);
        // An empty reason marks the row whose file must be accepted.
        QCOMPARE(accepted, reason.isEmpty());
        if (accepted) {
            QCOMPARE(out.image, good.image);
            QCOMPARE(out.header, good.header);
        } else {
            // The message must name the file of the slot passed in, as well as the reason.
            QVERIFY2(error.startsWith(QStringLiteral("quante-sid-c-20.bin: ")), qPrintable(error));
            QVERIFY2(error.contains(reason), qPrintable(error));
        }
    }

    // The development images say what they are.
    void developmentImagesAreLabelled()
    {
        for (const FirmwareRecord &r : firmwareTable()) {
            QVERIFY(r.image.startsWith("DEVELOPMENT IMAGE - NOT LINE CARD FIRMWARE"));
            QVERIFY(r.firstBlock().startsWith("VK620DEV"));
        }
    }
};

QTEST_GUILESS_MAIN(TstFirmwareRecords)
#include "tst_firmwarerecords.moc"
