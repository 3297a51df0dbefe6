// Reply decoding into frame rates, line card identities and pair reports, and how
// the reports accumulate in a card's CardInfo.

#include "cardrecords.h"

#include <QtTest>

namespace {

// Writing bytes as hex digits allows zero bytes, which would end a plain C string.
QByteArray hex(const char *text)
{
    return QByteArray::fromHex(text);
}

// Packs one six-byte entry: word A low byte first, counter A, then the same for B. For example
// entry(0x4001, 0x85, 5, 6) gives 01 40 85 05 00 06. Bit 7 of a counter byte is the mark; the
// count itself has seven bits.
QByteArray entry(int wordA, int counterA, int wordB, int counterB)
{
    QByteArray e;
    e.append(char(wordA & 0xff));
    e.append(char(wordA >> 8));
    e.append(char(counterA));
    e.append(char(wordB & 0xff));
    e.append(char(wordB >> 8));
    e.append(char(counterB));
    return e;
}

// Reply with one entry per (wordA, counterA, wordB, counterB).
QByteArray reportReply(int opcode, const QVector<QVector<int>> &entries)
{
    // The opcode takes one byte and each entry six, so n entries make 1 + 6n bytes.
    QByteArray payload(1, char(opcode));
    for (const QVector<int> &e : entries)
        payload.append(entry(e[0], e[1], e[2], e[3]));
    return payload;
}

// Flattens the identity in the column order given in lineCardInfo_data. The order must stay the
// same as in cardFields, because both are compared with the same expected row. qint64 holds a
// 32-bit serial number such as 0xdeadbeef without turning it negative.
QVector<qint64> identityFields(const LineCardIdentity &id)
{
    return {id.infoValue,    id.idVariantA, id.idVariantB,      id.pairCount,    id.infoByte8,
            id.infoByte9,    id.infoByte10, id.firmwareVersion, id.idClass,      id.idModel,
            id.serialNumber, id.infoWord,   id.wireCount,       id.halfPairCount};
}

QVector<qint64> cardFields(const CardInfo &c)
{
    return {c.infoValue,    c.idVariantA, c.idVariantB,      c.pairCount,    c.infoByte8,
            c.infoByte9,    c.infoByte10, c.firmwareVersion, c.idClass,      c.idModel,
            c.serialNumber, c.infoWord,   c.wireCount,       c.halfPairCount};
}

// Full 20-byte information reply: infoValue digits 05 02, class 0a, model 20,
// variants 03 04, pair byte, info bytes 11 12 13, firmware 17, serial, info word.
QByteArray fullInfo(const char *pairByte)
{
    // Offsets: opcode 0, digits 1 and 2, class 3, model 4, variants 5 and 6, pair byte 7, info
    // bytes 8 to 10, firmware 11, serial 12 to 15, info word 16 to 19. The last two are low byte
    // first, so 78 56 34 12 reads as 0x12345678. The rows below cut or patch the reply by these
    // offsets.
    return hex("04") + hex("0502") + hex("0a200304") + hex(pairByte) + hex("111213") + hex("17") +
           hex("78563412") + hex("01020304");
}

} // namespace

// Each test builds its own CardInfo, so no counters or lists carry over from one test to the next.
class TestProtocolRecords : public QObject
{
    Q_OBJECT

private slots:
    void frameRate_data();
    void frameRate();
    void lineCardInfo_data();
    void lineCardInfo();
    void pairReports_data();
    void pairReports();
    void reportCount_data();
    void reportCount();
    void countersAccumulate();
    void rebuildOnNewEntryCount();
    void fourWireInterleaves();
    void halfPairModel();
    void emptyReplies();
    void resetTotalsKeepsValues();
    void wireCountChangeKeepsListsConsistent();
    void infoReplyKeepsReports();
};

void TestProtocolRecords::frameRate_data()
{
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<int>("opcode");
    QTest::addColumn<int>("value");
    QTest::addColumn<bool>("missing");

    // The value is two digits in base 255, low digit first: 01 02 gives 1 + 2 * 255 = 511.
    QTest::newRow("value") << hex("030102") << 3 << 511 << false;
    // 255 + 255 * 255 = 65280. Here 0xff counts as 255, whereas the information reply reads the
    // same digit as 0.
    QTest::newRow("digits taken as they are") << hex("03ffff") << 3 << 65280 << false;
    // 0xc3 yields opcode 3 once its two top bits are dropped, and 01 00 gives 1.
    QTest::newRow("flag bits ignored, extra bytes ignored") << hex("c3010099") << 3 << 1 << false;
    // A reply without both digits is reported as missing with value 0; its opcode is still read if
    // there is one.
    QTest::newRow("two bytes") << hex("0305") << 3 << 0 << true;
    QTest::newRow("one byte") << hex("03") << 3 << 0 << true;
    QTest::newRow("empty") << QByteArray() << 0 << 0 << true;
}

void TestProtocolRecords::frameRate()
{
    QFETCH(QByteArray, payload);
    QFETCH(int, opcode);
    QFETCH(int, value);
    QFETCH(bool, missing);
    const FrameRateReply reply = decodeFrameRate(payload, 7);
    QCOMPARE(reply.cardIndex, 7);
    QCOMPARE(reply.opcode, opcode);
    QCOMPARE(int(reply.value), value);
    QCOMPARE(reply.missing, missing);
}

void TestProtocolRecords::lineCardInfo_data()
{
    QTest::addColumn<QByteArray>("payload");
    // infoValue, variantA, variantB, pairs, info 8 9 10, firmware, class, model, serial,
    // infoWord, wires, half pairs
    QTest::addColumn<QVector<qint64>>("fields");

    // What stays when a reply is too short to carry a field: 0xff for variant A, class and model,
    // 0 for the rest.
    const QVector<qint64> defaults{0, 0xff, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 0, 0, 0, 0};
    // Pair byte 0x94 splits into bit 7, which means 4-wire, and the low seven bits, 0x14 = 20
    // pairs. The digits 05 02 give 5 + 2 * 255 = 515.
    const QByteArray full = fullInfo("94");

    QTest::newRow("full, 4-wire 20 pairs")
        << full << QVector<qint64>{515,  3,    4,    20,         0x11,       0x12, 0x13,
                                   0x17, 0x0a, 0x20, 0x12345678, 0x04030201, 4,    10};
    // A count of 0 in the low seven bits stands for 128, which seven bits cannot hold. Bit 7 is
    // clear, so the card is 2-wire; the next row sets it.
    QTest::newRow("full, pair byte 0")
        << fullInfo("00") << QVector<qint64>{515,  3,    4,    128,        0x11,       0x12, 0x13,
                                             0x17, 0x0a, 0x20, 0x12345678, 0x04030201, 2,    64};
    QTest::newRow("full, 4-wire pair count 0")
        << fullInfo("80") << QVector<qint64>{515,  3,    4,    128,        0x11,       0x12, 0x13,
                                             0x17, 0x0a, 0x20, 0x12345678, 0x04030201, 4,    64};
    // Only model 0x20 gets a half pair count, which is half the pair count; with 0x21 it stays 0.
    // Bytes 1 and 2 are the digits of infoValue.
    QByteArray otherModel = full;
    otherModel[4] = 0x21;
    otherModel[1] = char(0xff);
    otherModel[2] = char(0xff);
    QTest::newRow("digits 0xff read as 0, no half pairs")
        << otherModel << QVector<qint64>{0,    3,    4,    20,         0x11,       0x12, 0x13,
                                         0x17, 0x0a, 0x21, 0x12345678, 0x04030201, 4,    0};
    // The expected fields come from decoding the 20-byte reply itself, so this row only shows that
    // the extra bytes change nothing.
    QTest::newRow("longer than full")
        << full + hex("aabbcc") << identityFields([&] { return decodeLineCardInfo(full, 0); }());
    // A field of several bytes is read whole or not at all: three of the four info word bytes are
    // here, and the word stays 0.
    QTest::newRow("19 bytes: no info word")
        << full.left(19)
        << QVector<qint64>{515, 3, 4, 20, 0x11, 0x12, 0x13, 0x17, 0x0a, 0x20, 0x12345678, 0, 4, 10};
    // Lengths 18 and 16 select layouts of their own, while 17 and 19 are read as a cut full reply.
    QTest::newRow("17 bytes: no info word")
        << full.left(17)
        << QVector<qint64>{515, 3, 4, 20, 0x11, 0x12, 0x13, 0x17, 0x0a, 0x20, 0x12345678, 0, 4, 10};
    // This layout has no infoValue digits: class, model and variants follow the opcode directly,
    // and the pair byte moves to offset 5. 0x14 has bit 7 clear, hence 2 wires and 20 pairs.
    QTest::newRow("18-byte layout")
        << hex("04") + hex("0a20030414") + hex("212223") + hex("16") + hex("efbeadde") +
               hex("44332211")
        << QVector<qint64>{0,    3,    4,    20,         0x21,       0x22, 0x23,
                           0x16, 0x0a, 0x20, 0xdeadbeef, 0x11223344, 2,    10};
    // Here class and model are absent too, so they keep 0xff, and without the model there is no
    // half pair count although 0x90 says 4-wire with 16 pairs.
    QTest::newRow("16-byte layout")
        << hex("04") + hex("0304") + hex("90") + hex("212223") + hex("16") + hex("efbeadde") +
               hex("44332211")
        << QVector<qint64>{0,    3,    4,    16,         0x21,       0x22, 0x23,
                           0x16, 0xff, 0xff, 0xdeadbeef, 0x11223344, 4,    0};
    // Three of the four serial bytes are present, so the serial number stays 0.
    QTest::newRow("15 bytes: up to the firmware")
        << full.left(15)
        << QVector<qint64>{515, 3, 4, 20, 0x11, 0x12, 0x13, 0x17, 0x0a, 0x20, 0, 0, 4, 10};
    QTest::newRow("12 bytes: up to the firmware")
        << full.left(12)
        << QVector<qint64>{515, 3, 4, 20, 0x11, 0x12, 0x13, 0x17, 0x0a, 0x20, 0, 0, 4, 10};
    QTest::newRow("8 bytes: up to the pair byte")
        << full.left(8) << QVector<qint64>{515, 3, 4, 20, 0, 0, 0, 0, 0x0a, 0x20, 0, 0, 4, 10};
    // A missing pair byte is not the same as a zero one: pair and wire counts stay 0 instead of
    // becoming 128 and 2.
    QTest::newRow("7 bytes: no pair byte")
        << full.left(7) << QVector<qint64>{515, 3, 4, 0, 0, 0, 0, 0, 0x0a, 0x20, 0, 0, 0, 0};
    QTest::newRow("2 bytes: low digit only")
        << full.left(2) << QVector<qint64>{5, 0xff, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 0, 0, 0, 0};
    QTest::newRow("1 byte") << full.left(1) << defaults;
    QTest::newRow("empty") << QByteArray() << defaults;
}

void TestProtocolRecords::lineCardInfo()
{
    QFETCH(QByteArray, payload);
    QFETCH(QVector<qint64>, fields);
    const LineCardIdentity id = decodeLineCardInfo(payload, 2);
    QCOMPARE(id.cardIndex, 2);
    QCOMPARE(identityFields(id), fields);
    // Applying the reply to a fresh card must give the same fields as decoding it, including the
    // defaults for whatever is missing.
    CardInfo card;
    applyLineCardInfo(card, payload);
    QCOMPARE(cardFields(card), fields);
}

void TestProtocolRecords::pairReports_data()
{
    QTest::addColumn<QByteArray>("entryBytes");
    // valueA, valueB, counterA, counterB, statusA, statusB
    QTest::addColumn<QVector<int>>("report");

    // The words 0xffff and 0x7fff are special: both give value 0, with status 0x02 for the first
    // and 0x01 for the second. All other words carry their value in the low 14 bits.
    QTest::newRow("A 0xffff") << entry(0xffff, 0x05, 0x0005, 0x06)
                              << QVector<int>{0, 5, 5, 6, 0x02, 0x24};
    // The mark, bit 7 of the counter byte, becomes status 0x40 and is taken off the counter: 0x85
    // gives 5.
    QTest::newRow("A 0xffff, marked")
        << entry(0xffff, 0x85, 0x0005, 0x06) << QVector<int>{0, 5, 5, 6, 0x42, 0x24};
    QTest::newRow("A 0x7fff, B 0xffff")
        << entry(0x7fff, 0x00, 0xffff, 0xff) << QVector<int>{0, 0, 0, 0x7f, 0x01, 0x42};
    // Bit 14 gives 0x10 when set and 0x20 when clear. Bit 15 differs by side: on A it adds 0x0c
    // when set and nothing when clear, on B 0x08 when set and 0x04 when clear. So A 0xc005 gives
    // 0x10 | 0x0c = 0x1c, and B 0x4005 gives 0x10 | 0x04 = 0x14.
    QTest::newRow("A bits 15 and 14, B bit 14")
        << entry(0xc005, 0x01, 0x4005, 0x02) << QVector<int>{5, 5, 1, 2, 0x1c, 0x14};
    QTest::newRow("A plain, B bit 15")
        << entry(0x0005, 0x7f, 0x8005, 0x80) << QVector<int>{5, 5, 0x7f, 0, 0x20, 0x68};
    QTest::newRow("A bit 15 only, B both")
        << entry(0x8123, 0x10, 0xc123, 0x11) << QVector<int>{0x123, 0x123, 0x10, 0x11, 0x2c, 0x18};
    // 0x3fff is an ordinary value; only with bit 14 set as well does it become one of the special
    // words.
    QTest::newRow("largest 14-bit values")
        << entry(0x3fff, 0, 0xbfff, 0) << QVector<int>{0x3fff, 0x3fff, 0, 0, 0x20, 0x28};
}

void TestProtocolRecords::pairReports()
{
    QFETCH(QByteArray, entryBytes);
    QFETCH(QVector<int>, report);
    const std::vector<PairReport> reports = decodePairReports(hex("11") + entryBytes, 0);
    QCOMPARE(int(reports.size()), 1);
    const PairReport &r = reports[0];
    // The extra parentheses keep the commas of the braced list from splitting the QCOMPARE macro's
    // arguments.
    QCOMPARE((QVector<int>{r.valueA, r.valueB, r.counterA, r.counterB, r.statusA, r.statusB}),
             report);
}

void TestProtocolRecords::reportCount_data()
{
    QTest::addColumn<int>("length");
    QTest::addColumn<int>("entries");

    QTest::newRow("empty") << 0 << 0;
    QTest::newRow("opcode only") << 1 << 0;
    QTest::newRow("partial entry") << 6 << 0;
    QTest::newRow("one entry") << 7 << 1;
    // The count is (length - 1) / 6 rounded down: 11 bytes after the opcode hold one entry, and
    // the five left over are ignored.
    QTest::newRow("one entry and a bit") << 12 << 1;
    QTest::newRow("two entries") << 13 << 2;
    QTest::newRow("20 pairs") << 121 << 20;
}

void TestProtocolRecords::reportCount()
{
    QFETCH(int, length);
    QFETCH(int, entries);
    // The fill byte also lands in the opcode position; only the length matters here.
    QByteArray payload(length, char(0x33));
    QCOMPARE(int(decodePairReports(payload, 0).size()), entries);
}

void TestProtocolRecords::countersAccumulate()
{
    CardInfo card;
    card.wireCount = 2;
    applyPairReports(card, reportReply(17, {{5, 120, 6, 0}}));
    QCOMPARE(int(card.primaryReports.size()), 1);
    QVERIFY(card.secondaryReports.empty());
    // The reference stays usable through the test because replies with the same number of entries
    // update the existing pair state instead of replacing it.
    PairState &s = *card.primaryReports[0];
    // Counting starts from a last counter of 0, so the first reply adds its whole counter. After
    // that only the difference is added: 127 - 120 = 7.
    QCOMPARE(s.totalA, 120u);
    applyPairReports(card, reportReply(17, {{5, 127, 6, 0x82}}));
    QCOMPARE(s.totalA, 127u);
    // 0x82 is counter 2 with the mark; the mark must not enter the total. The same counter again
    // adds nothing.
    QCOMPARE(s.totalB, 2u);
    // 127 to 2 rolls over: 3 more.
    applyPairReports(card, reportReply(17, {{5, 2, 6, 0x82}}));
    // Counters run modulo 128: 2 - 127 + 128 = 3, which brings 127 to 130.
    QCOMPARE(s.totalA, 130u);
    QCOMPARE(s.totalB, 2u);
    QCOMPARE(int(s.lastCounterA), 2);
    QCOMPARE(int(s.lastCounterB), 2);
    QCOMPARE(int(s.statusB), 0x64); // marked, bit 15 clear, bit 14 clear
}

void TestProtocolRecords::rebuildOnNewEntryCount()
{
    CardInfo card;
    card.wireCount = 2;
    const QByteArray empty = reportReply(16, {{0xffff, 0, 0xffff, 0}, {0xffff, 0, 0xffff, 0}});
    applyPairReports(card, empty);
    applyPairReports(card, empty);
    QCOMPARE(card.emptyReportCount, 2);
    // This pointer belongs to the two-entry list and must not be used after the three-entry reply
    // below replaces it.
    PairState *before = card.primaryReports[0].get();
    QCOMPARE(before->totalA, 0u);

    applyPairReports(
        card,
        reportReply(16, {{0xffff, 9, 0xffff, 0}, {0xffff, 0, 0xffff, 0}, {0xffff, 0, 0xffff, 0}}));
    QCOMPARE(int(card.primaryReports.size()), 3);
    QCOMPARE(card.emptyReportCount, 1); // restarted, then this empty reply
    // The new state starts from 0, so 9 is added in full. Counters are summed even when the word
    // is 0xffff.
    QCOMPARE(card.primaryReports[0]->totalA, 9u);
}

void TestProtocolRecords::fourWireInterleaves()
{
    CardInfo card;
    card.wireCount = 4;
    // Five entries: two pairs; the fifth is ignored.
    applyPairReports(
        card, reportReply(
                  17, {{1, 0, 11, 0}, {2, 0, 12, 0}, {3, 0, 13, 0}, {4, 0, 14, 0}, {5, 0, 15, 0}}));
    // Entries alternate between the lists: 0 and 2 go to the primary, 1 and 3 to the secondary.
    // Five entries give 5 / 2 = 2 pairs.
    QCOMPARE(int(card.primaryReports.size()), 2);
    QCOMPARE(int(card.secondaryReports.size()), 2);
    QCOMPARE(int(card.primaryReports[0]->valueA), 1);
    QCOMPARE(int(card.secondaryReports[0]->valueA), 2);
    QCOMPARE(int(card.primaryReports[1]->valueA), 3);
    QCOMPARE(int(card.secondaryReports[1]->valueB), 14);
}

void TestProtocolRecords::halfPairModel()
{
    CardInfo card;
    card.wireCount = 4;
    // The model alone switches the special status on; halfPairCount is not set in this test.
    card.idModel = kHalfPairModel;
    const int marked = 0x85;
    applyPairReports(card, reportReply(17, {{0x4001, marked, 0x4001, marked},
                                            {0x4001, marked, 0x4001, marked},
                                            {0x4001, marked, 0x4001, marked},
                                            {0x4001, marked, 0x4001, marked}}));
    // Pair 0 (even): 0x80 set, 0x40 cleared on both lists; pair 1 as reported.
    QCOMPARE(int(card.primaryReports[0]->statusA), 0x80 | 0x10);
    // As reported, side B would be 0x40 | 0x10 | 0x04: mark, bit 14 set, bit 15 clear. The even
    // pair swaps 0x40 for 0x80 and keeps the rest.
    QCOMPARE(int(card.primaryReports[0]->statusB), 0x80 | 0x10 | 0x04);
    // Even and odd go by the pair's index within its list, not by the entry: this is entry 1 of
    // the reply, yet pair 0.
    QCOMPARE(int(card.secondaryReports[0]->statusA), 0x80 | 0x10);
    QCOMPARE(int(card.primaryReports[1]->statusA), 0x40 | 0x10);
    QCOMPARE(int(card.secondaryReports[1]->statusB), 0x40 | 0x10 | 0x04);
    QCOMPARE(card.primaryReports[0]->totalA, 5u);
}

void TestProtocolRecords::emptyReplies()
{
    CardInfo card;
    card.wireCount = 2;
    // A marked counter byte (0x80) does not make a reply count as having data; the words decide.
    const QByteArray none = reportReply(17, {{0xffff, 0, 0xffff, 0}, {0xffff, 0x80, 0xffff, 0}});
    for (int i = 1; i <= 3; ++i) {
        applyPairReports(card, none);
        QVERIFY(!card.hasReportData);
        QCOMPARE(card.emptyReportCount, i);
    }
    // One side of one pair heard something (0x7fff is not "nothing").
    applyPairReports(card, reportReply(17, {{0xffff, 0, 0xffff, 0}, {0xffff, 0, 0x7fff, 0}}));
    QVERIFY(card.hasReportData);
    // A single word other than 0xffff is enough to end the run of empty replies and set the count
    // back to 0.
    QCOMPARE(card.emptyReportCount, 0);
    // A reply without entries is empty too.
    applyPairReports(card, hex("11"));
    QVERIFY(!card.hasReportData);
    QCOMPARE(card.emptyReportCount, 1);
    // With no entries the list shrinks to match, so the two earlier pairs are gone.
    QVERIFY(card.primaryReports.empty());
}

void TestProtocolRecords::resetTotalsKeepsValues()
{
    CardInfo card;
    card.wireCount = 4;
    applyPairReports(card, reportReply(16, {{0x4007, 9, 8, 10}, {6, 11, 0xc005, 12}}));
    resetReportTotals(card);
    // With two entries on a 4-wire card each list holds one pair, and the reset has to reach both.
    for (const auto *list : {&card.primaryReports, &card.secondaryReports}) {
        QCOMPARE(int(list->size()), 1);
        const PairState &s = *list->front();
        QCOMPARE(s.totalA + s.totalB, 0u);
        QCOMPARE(s.lastCounterA + s.lastCounterB, 0);
    }
    // Value and status survive the reset: 0x4007 without bit 14 is 7, and bit 14 gives status
    // 0x10.
    QCOMPARE(int(card.primaryReports[0]->valueA), 7);
    QCOMPARE(int(card.primaryReports[0]->statusA), 0x10);
    QCOMPARE(int(card.secondaryReports[0]->statusB), 0x18);
    // Counting starts over from 0.
    applyPairReports(card, reportReply(16, {{0x4007, 12, 8, 10}, {6, 11, 0xc005, 12}}));
    // The last counter was cleared as well, so 12 is added in full; had 9 been kept, only 3 would
    // be.
    QCOMPARE(card.primaryReports[0]->totalA, 12u);
}

void TestProtocolRecords::wireCountChangeKeepsListsConsistent()
{
    CardInfo card;
    card.wireCount = 2;
    applyPairReports(card, reportReply(17, {{1, 0, 1, 0}, {2, 0, 2, 0}}));
    QCOMPARE(int(card.primaryReports.size()), 2);
    // The card now says it is 4-wire, and the reply still yields two pairs.
    card.wireCount = 4;
    // The primary list has two pairs before and after, so its size alone does not show that the
    // secondary list has to be created.
    applyPairReports(card,
                     reportReply(17, {{1, 0, 1, 0}, {2, 0, 2, 0}, {3, 0, 3, 0}, {4, 0, 4, 0}}));
    QCOMPARE(int(card.primaryReports.size()), 2);
    QCOMPARE(int(card.secondaryReports.size()), 2);
    QCOMPARE(int(card.secondaryReports[1]->valueA), 4);
    // And back to 2-wire: no stale second list.
    card.wireCount = 2;
    // Again two pairs in the primary list, while the secondary one has to be emptied.
    applyPairReports(card, reportReply(17, {{1, 0, 1, 0}, {2, 0, 2, 0}}));
    QVERIFY(card.secondaryReports.empty());
}

void TestProtocolRecords::infoReplyKeepsReports()
{
    CardInfo card;
    card.wireCount = 2;
    card.corruptCount = 3;
    applyPairReports(card, reportReply(17, {{0xffff, 0, 0xffff, 0}}));
    // Pair byte 0x14 means 2-wire with 20 pairs. The reply rewrites the identity fields only; the
    // list keeps its single pair although pairCount is now 20.
    applyLineCardInfo(card, fullInfo("14"));
    QCOMPARE(card.corruptCount, 3);
    QCOMPARE(card.emptyReportCount, 1);
    QCOMPARE(int(card.primaryReports.size()), 1);
    QCOMPARE(int(card.pairCount), 20);
    QCOMPARE(int(card.wireCount), 2);
    QCOMPARE(card.serialNumber, 0x12345678u);
}

QTEST_APPLESS_MAIN(TestProtocolRecords)
#include "test_protocol_records.moc"
