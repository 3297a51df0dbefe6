// Command frame builder, Fletcher check bytes and the command set.

#include "commandframe.h"
#include "commands.h"
#include "protocoltestutil.h"
#include "rawpacket.h"

#include <QRandomGenerator>
#include <QtTest>

namespace {

QByteArray hex(const char *text)
{
    return QByteArray::fromHex(text);
}

// Writes byte 1 whole instead of going through setOpcode(), and leaves the frame unsealed so that
// the row's test makes the sealFrame() call itself.
QByteArray unsealed(int opcodeByte, const QByteArray &payload)
{
    QByteArray frame = newCommandFrame();
    frame[1] = char(opcodeByte);
    insertPayload(frame, payload);
    return frame;
}

} // namespace

// Qt Test runs a slot once for each row that the slot of the same name plus "_data" adds, so a
// case is added there and the checks stay in one place. Expected check bytes come either from
// literals or from protocoltest::checkBytes(), which shares no code with the functions under test.
class TestProtocolFrames : public QObject
{
    Q_OBJECT

private slots:
    void sealing_data();
    void sealing();
    void sealingRefuses_data();
    void sealingRefuses();
    void argument_data();
    void argument();
    void opcodeAndFlagsKeepEachOther();
    void fletcher_data();
    void fletcher();
    void fletcherLongInput();
    void commands_data();
    void commands();
    void argumentEncodings_data();
    void argumentEncodings();
    void roundTripAsCardPacket();
    void corruptedByteIsDetected();
};

void TestProtocolFrames::sealing_data()
{
    QTest::addColumn<QByteArray>("frame");
    QTest::addColumn<QByteArray>("sealed");

    // The last four bytes are room for the trailer: chain code 04, end marker 00 and check bytes
    // db 1c. The chain code is the distance back to the previous zero, counted from position -1
    // with the opcode at 0. Here it sits at position 3, hence 3 - (-1) = 4.
    QTest::newRow("no payload, opcode 4") << hex("5504ffffffffffff") << hex("5504ffff0400db1c");
    QByteArray withZeros = hex("5511ffff");
    insertPayload(withZeros, hex("000100"));
    // The payload's zeros lie at positions 3 and 5 and the chain code at 6, so they become the
    // distances 4, 2 and 1.
    QByteArray expected = hex("5511ffff0401020100");
    expected.append(protocoltest::checkBytes(expected.mid(1)));
    QTest::newRow("payload with zeros") << withZeros << expected;
    QByteArray noZero = hex("5502ffff");
    insertPayload(noZero, hex("0a0b"));
    // With no zero in opcode, argument or payload, the chain code at position 5 reaches back to -1
    // and is 6.
    expected = hex("5502ffff0a0b0600");
    expected.append(protocoltest::checkBytes(expected.mid(1)));
    QTest::newRow("payload without zeros") << noZero << expected;
}

void TestProtocolFrames::sealing()
{
    QFETCH(QByteArray, frame);
    QFETCH(QByteArray, sealed);
    const QByteArray out = sealFrame(frame);
    QCOMPARE(out.toHex(), sealed.toHex());
    // The leading 0x55 is outside the check, so verification starts at byte 1.
    QVERIFY(fletcherVerify(out.mid(1)));
    // The end marker must be the only zero in the whole frame, with just the two check bytes after
    // it. The check bytes cannot be zero themselves, as both lie in 1 to 255.
    QCOMPARE(out.count(char(0)), 1);
    QCOMPARE(out.indexOf(char(0)), out.size() - 3);
}

void TestProtocolFrames::sealingRefuses_data()
{
    QTest::addColumn<QByteArray>("frame");
    QTest::addColumn<bool>("sealable");

    // A distance must fit a byte. Opcode and argument are 3 non-zero bytes, so 251 more put the
    // chain code at position 254, a distance of 255 from -1; one more byte would need 256.
    QTest::newRow("251 bytes before the chain code") << unsealed(2, QByteArray(251, 7)) << true;
    QTest::newRow("252 bytes before the chain code") << unsealed(2, QByteArray(252, 7)) << false;
    QTest::newRow("251 before the first zero")
        << unsealed(2, QByteArray(251, 7) + QByteArray(1, 0) + QByteArray(10, 7)) << true;
    QTest::newRow("252 before the first zero")
        << unsealed(2, QByteArray(252, 7) + QByteArray(1, 0) + QByteArray(10, 7)) << false;
    // Between two zeros the three head bytes no longer count: zeros at positions 3 and 258 enclose
    // 254 bytes and are 255 apart.
    QTest::newRow("254 between zeros")
        << unsealed(2, QByteArray(1, 0) + QByteArray(254, 7) + QByteArray(1, 0)) << true;
    QTest::newRow("255 between zeros")
        << unsealed(2, QByteArray(1, 0) + QByteArray(255, 7) + QByteArray(1, 0)) << false;
    QTest::newRow("254 after the last zero")
        << unsealed(2, QByteArray(1, 0) + QByteArray(254, 7)) << true;
    QTest::newRow("255 after the last zero")
        << unsealed(2, QByteArray(1, 0) + QByteArray(255, 7)) << false;
    // Total length is not what limits sealing: 599 payload bytes pass because the distances are
    // only 203, 200 and 200.
    QTest::newRow("long payload, zero every 200")
        << unsealed(2, QByteArray(199, 7) + QByteArray(1, 0) + QByteArray(199, 7) +
                           QByteArray(1, 0) + QByteArray(199, 7))
        << true;
    // The opcode byte is still 0 in a new frame, and a zero in the head is refused rather than
    // chained. The same holds for the zero argument digit in the next row.
    QTest::newRow("no opcode") << newCommandFrame() << false;
    QTest::newRow("zero argument digit") << hex("550400ffffffffff") << false;
    QTest::newRow("too short") << hex("5504ffffffffff") << false;
    QTest::newRow("empty") << QByteArray() << false;
}

void TestProtocolFrames::sealingRefuses()
{
    QFETCH(QByteArray, frame);
    QFETCH(bool, sealable);
    const QByteArray out = sealFrame(frame);
    // An empty result is how sealFrame() reports a refusal.
    QCOMPARE(!out.isEmpty(), sealable);
    if (sealable) {
        QCOMPARE(out.size(), frame.size());
        QCOMPARE(out.count(char(0)), 1);
        QVERIFY(fletcherVerify(out.mid(1)));
    }
}

void TestProtocolFrames::argument_data()
{
    QTest::addColumn<int>("value");
    QTest::addColumn<QByteArray>("digits");

    // The argument is two base 255 digits, low digit first, with a digit of 0 sent as 0xff so that
    // no zero byte appears. 300 is 1 * 255 + 45, giving 2d 01; 255 is 1 * 255 + 0, giving ff 01.
    QTest::newRow("0") << 0 << hex("ffff");
    QTest::newRow("1") << 1 << hex("01ff");
    QTest::newRow("254") << 254 << hex("feff");
    QTest::newRow("255") << 255 << hex("ff01");
    QTest::newRow("300") << 300 << hex("2d01");
    QTest::newRow("510") << 510 << hex("ff02");
    QTest::newRow("7242") << 7242 << hex("661c");
    // 254 * 255 + 254 = 65024 is the most two digits can hold. Only the low 16 bits of the value
    // are used, and what is still above 65024 is held there.
    QTest::newRow("largest") << 65024 << hex("fefe");
    QTest::newRow("above largest") << 65025 << hex("fefe");
    QTest::newRow("low 16 bits above largest") << 0x1ffff << hex("fefe");
    QTest::newRow("only the low 16 bits") << 0x10000 + 300 << hex("2d01");
}

void TestProtocolFrames::argument()
{
    QFETCH(int, value);
    QFETCH(QByteArray, digits);
    QByteArray frame = newCommandFrame();
    setOpcode(frame, 3);
    setArgument(frame, value);
    QCOMPARE(frame.mid(2, 2).toHex(), digits.toHex());
    QCOMPARE(frame.size(), 8);
    // Sealing refuses a zero digit, so this also shows that the argument left none in the head.
    QVERIFY(!sealFrame(frame).isEmpty());
}

void TestProtocolFrames::opcodeAndFlagsKeepEachOther()
{
    QByteArray frame = newCommandFrame();
    QCOMPARE(frame.toHex(), QByteArray("5500ffffffffffff"));
    // Flags own the top two bits of byte 1 and the opcode the lower six, so 0xff leaves just 0xc0.
    // Each setter must keep the other's bits whatever the order of calls.
    setCommandFlags(frame, 0xff);
    QCOMPARE(uchar(frame[1]), uchar(0xc0));
    // 0x51 loses its bit 6 and becomes 0x11; together with the flags 0xc0 that makes 0xd1.
    setOpcode(frame, 0x51); // bits above 5 are not the opcode's
    QCOMPARE(uchar(frame[1]), uchar(0xd1));
    setCommandFlags(frame, 0x80);
    QCOMPARE(uchar(frame[1]), uchar(0x91));
    setOpcode(frame, 4);
    QCOMPARE(uchar(frame[1]), uchar(0x84));
}

void TestProtocolFrames::fletcher_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<int>("a");
    QTest::addColumn<int>("b");

    QTest::newRow("empty") << QByteArray() << 0xff << 0xff;
    // 0xff counts as 0 modulo 255, so both sums stay 0 as for empty input, and a second check byte
    // of 0 is replaced by 0xff.
    QTest::newRow("B would be 0") << hex("ff") << 0xff << 0xff;
    QTest::newRow("one byte") << hex("01") << 0xfd << 0x01;
    // The running sums end at 8 and 28: the first check byte is 255 - (8 + 28) = 219, or 0xdb, and
    // the second is 28, or 0x1c.
    QTest::newRow("opcode 4 frame") << hex("04ffff0400") << 0xdb << 0x1c;
}

void TestProtocolFrames::fletcher()
{
    QFETCH(QByteArray, data);
    QFETCH(int, a);
    QFETCH(int, b);
    const quint16 check = fletcherCheckBytes(data);
    // The first byte on the wire is the low half of the result, the second the high half.
    QCOMPARE(int(check & 0xff), a);
    QCOMPARE(int(check >> 8), b);
    QByteArray whole = data;
    whole.append(char(a));
    whole.append(char(b));
    QVERIFY(fletcherVerify(whole));
    // Empty input passes the check, so a caller that needs data has to test the length itself.
    QVERIFY(fletcherVerify(QByteArray()));
}

void TestProtocolFrames::fletcherLongInput()
{
    // Long enough for unreduced 32-bit sums to wrap.
    QByteArray data(100000, char(0xfe));
    for (int i = 0; i < data.size(); i += 7)
        data[i] = char(i);
    // The reference reduces its sums at every byte, so it cannot wrap and shows whether the tested
    // code reduces often enough.
    QCOMPARE(fletcherCheckBytes(data), quint16(uchar(protocoltest::checkBytes(data)[0]) |
                                               uchar(protocoltest::checkBytes(data)[1]) << 8));
    QVERIFY(fletcherVerify(data + protocoltest::checkBytes(data)));
    QVERIFY(!fletcherVerify(data + hex("0101")));
}

void TestProtocolFrames::commands_data()
{
    QTest::addColumn<QByteArray>("frame");
    QTest::addColumn<QByteArray>("head"); // bytes 1-3

    QTest::newRow("sleep") << sleepCommand() << hex("01ffff");
    QTest::newRow("line card info") << lineCardInfoCommand() << hex("04ffff");
    // The interval goes out in steps of 10 us, rounded up: 7242 = 28 * 255 + 102, so the digits
    // are 66 1c.
    QTest::newRow("frame interval 72417 us") << frameIntervalCommand(72417) << hex("03661c");
    QTest::newRow("fast frames, 3 cards") << fastFramesCommand(3) << hex("033f02");
    QTest::newRow("fast frames, no cards") << fastFramesCommand(0) << hex("036505");
    QTest::newRow("fast frames, negative count") << fastFramesCommand(-4) << hex("036505");
    QTest::newRow("beacon") << beaconCommand() << hex("10ffff");
    // Naming a pair sets flag 0x80 in the opcode byte: 0x10 becomes 0x90.
    QTest::newRow("beacon from pair 5") << beaconCommand(5) << hex("9005ff");
    QTest::newRow("listen") << listenCommand() << hex("11ffff");
    // Pair 0 has the same digits as no pair at all, so only the flag tells the two apart. A
    // negative pair counts as none.
    QTest::newRow("listen from pair 0") << listenCommand(0) << hex("91ffff");
    QTest::newRow("listen from pair 300") << listenCommand(300) << hex("912d01");
    QTest::newRow("listen, negative pair") << listenCommand(-7) << hex("11ffff");
    QTest::newRow("led off") << ledOffCommand() << hex("20ffff");
    QTest::newRow("led red") << ledRedCommand() << hex("21ffff");
    QTest::newRow("led green") << ledGreenCommand() << hex("22ffff");
    QTest::newRow("led yellow") << ledYellowCommand() << hex("23ffff");
    QTest::newRow("led on") << ledOnCommand() << hex("29ffff");
}

void TestProtocolFrames::commands()
{
    QFETCH(QByteArray, frame);
    QFETCH(QByteArray, head);
    QCOMPARE(frame.size(), 8);
    QCOMPARE(uchar(frame[0]), uchar(0x55));
    QCOMPARE(frame.mid(1, 3).toHex(), head.toHex());
    // Past the 0x55 a sealed command has the layout of a card packet, so the receive decoder can
    // check it. Without a payload it must give back just the opcode and the two digits.
    const RawPacket packet(0, frame.mid(1));
    QVERIFY(packet.isGood());
    QCOMPARE(packet.payload.toHex(), head.toHex());
}

void TestProtocolFrames::argumentEncodings_data()
{
    QTest::addColumn<bool>("fast");
    QTest::addColumn<qint64>("input");
    QTest::addColumn<int>("argument");

    QTest::newRow("interval 0") << false << qint64(0) << 0;
    QTest::newRow("interval 1 us") << false << qint64(1) << 1;
    QTest::newRow("interval 10 us") << false << qint64(10) << 1;
    // A started step counts as a whole one: 11 us gives 2, while 10 us gives 1.
    QTest::newRow("interval 11 us") << false << qint64(11) << 2;
    QTest::newRow("interval 72417 us") << false << qint64(72417) << 7242;
    QTest::newRow("interval negative") << false << qint64(-50) << 0;
    QTest::newRow("interval beyond the argument") << false << qint64(10000000) << 65024;
    // Adding 9 before dividing would overflow a 32-bit int here, so this row needs wider
    // arithmetic as well as the upper limit.
    QTest::newRow("interval near int max") << false << qint64(2147483647) << 65024;
    QTest::newRow("fast, 1 card") << true << qint64(1) << 344;
    QTest::newRow("fast, 3 cards") << true << qint64(3) << 573;
    QTest::newRow("fast, 0 cards") << true << qint64(0) << 1376;
    QTest::newRow("fast, huge count") << true << qint64(2000000000) << 65024;
}

void TestProtocolFrames::argumentEncodings()
{
    QFETCH(bool, fast);
    QFETCH(qint64, input);
    QFETCH(int, argument);
    QCOMPARE(fast ? encodeFastFrames(int(input)) : encodeFrameInterval(input), argument);
}

void TestProtocolFrames::roundTripAsCardPacket()
{
    // The fixed seed gives the same 400 payloads on each run, so the round number in a failure
    // message identifies the case.
    QRandomGenerator rng(620);
    for (int round = 0; round < 400; ++round) {
        const int zeroPercent = QList<int>{0, 3, 30, 90}.at(round % 4);
        const int length = int(rng.bounded(600));
        QByteArray payload(length, 0);
        int run = 0;
        int limit = 251; // non-zero bytes allowed before the first zero
        for (int i = 0; i < length; ++i) {
            // A zero is forced once a run reaches the limit, so each payload stays sealable: at
            // most 251 non-zero bytes after the 3-byte head, then at most 254 after any zero.
            const bool zero = int(rng.bounded(100)) < zeroPercent || run == limit;
            payload[i] = zero ? char(0) : char(1 + rng.bounded(255));
            run = zero ? 0 : run + 1;
            if (zero)
                limit = 254;
        }

        QByteArray frame = newCommandFrame();
        // Opcodes start at 1, since sealing refuses 0. The argument stays below 65025, the first
        // value that would be cut to the largest one.
        setOpcode(frame, 1 + int(rng.bounded(63)));
        setCommandFlags(frame, int(rng.bounded(4)) << 6);
        setArgument(frame, int(rng.bounded(65025)));
        insertPayload(frame, payload);
        const QByteArray sealed = sealFrame(frame);
        QVERIFY2(!sealed.isEmpty(), qPrintable(QString::number(round)));
        QCOMPARE(sealed.count(char(0)), 1);

        const RawPacket packet(3, sealed.mid(1));
        QVERIFY2(packet.isGood(), qPrintable(QString::number(round)));
        QCOMPARE(packet.cardIndex, 3);
        // Leaves out the 0x55 in front and the four trailer bytes at the end, which the decoder
        // strips.
        QCOMPARE(packet.payload, frame.mid(1, frame.size() - 5));
    }
}

void TestProtocolFrames::corruptedByteIsDetected()
{
    QByteArray frame = newCommandFrame();
    setOpcode(frame, 2);
    insertPayload(frame, hex("00112200330000ff"));
    const QByteArray packet = sealFrame(frame).mid(1);
    QVERIFY(RawPacket(0, packet).isGood());
    for (int i = 0; i < packet.size(); ++i) {
        // None of these flips can turn 0x00 into 0xff or back. That matters because the two are
        // equal modulo 255, so the sums alone would not see such a change.
        for (int flip : {0x01, 0x5a, 0x80}) {
            QByteArray bad = packet;
            bad[i] = char(bad[i] ^ flip);
            const RawPacket decoded(0, bad);
            QVERIFY2(!decoded.isGood(), qPrintable(QStringLiteral("byte %1").arg(i)));
            // A bad packet reports its full length and no payload, never a partly decoded one.
            QCOMPARE(decoded.errorLength, packet.size());
            QVERIFY(decoded.payload.isEmpty());
        }
    }
}

QTEST_APPLESS_MAIN(TestProtocolFrames)
#include "test_protocol_frames.moc"
