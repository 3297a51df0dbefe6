// Receive framing: bus frame splitting, per-slot packet assembly, card packet checks.

#include "framesplitter.h"
#include "protocoltestutil.h"
#include "rawpacket.h"
#include "rawpacketgetter.h"

#include <QLoggingCategory>
#include <QRandomGenerator>
#include <QtTest>

using protocoltest::busStream;
using protocoltest::cardPacket;

namespace {

QByteArray hex(const char *text)
{
    return QByteArray::fromHex(text);
}

// What the tests compare of a RawPacket. An errorLength of 0 goes with a good packet; a bad one
// has its byte count there and an empty payload.
struct Received
{
    int card;
    int errorLength;
    QByteArray payload;
    bool operator==(const Received &o) const
    {
        return card == o.card && errorLength == o.errorLength && payload == o.payload;
    }
};

// The receive loop as the controller runs it.
struct Receiver
{
    FrameSplitter splitter;
    RawPacketGetter getter;
    QVector<Received> packets;
    int badFrames = 0;

    // Takes a chunk cut at any point. The splitter keeps an unfinished frame until its delimiter
    // comes, and the getter keeps each card's unfinished packet from frame to frame, so the
    // outcome must not depend on how the bytes were divided.
    void feed(const QByteArray &chunk)
    {
        if (!splitter.appendBytes(chunk))
            return;
        while (splitter.hasFrame()) {
            const QByteArray frame = splitter.nextFrame();
            if (!getter.addFrame(frame))
                ++badFrames;
            // Collected after every frame, even one that addFrame() turned down: a frame of the
            // wrong length can flush an established layout, and those packets are reported here.
            // It also keeps packets in order of completion.
            for (const RawPacket &p : getter.getAllCompletePackets())
                packets.append({p.cardIndex, p.errorLength, p.payload});
        }
    }
};

// The length must be at least 1, as byte 0 is written without a test. About a quarter of the other
// bytes are zero, so most bodies exercise the zero chain.
QByteArray randomBody(QRandomGenerator &rng, int length)
{
    QByteArray body(length, 0);
    body[0] = char(17);
    for (int i = 1; i < length; ++i)
        body[i] = rng.bounded(4) == 0 ? char(0) : char(1 + rng.bounded(255));
    return body;
}

} // namespace

Q_DECLARE_METATYPE(QList<QByteArray>)

class TestProtocolFraming : public QObject
{
    Q_OBJECT

private slots:
    // The splitter tests look at bus frames alone, the getter tests feed ready frames with one
    // byte per card, and severalCardsAnyChunking() runs both stages together through Receiver.
    void splitter_data();
    void splitter();
    void splitterReportsAvailability();
    void splitterBoundsUnterminatedBytes();
    void splitterBoundHoweverChunked_data();
    void splitterBoundHoweverChunked();
    void rawPacket_data();
    void rawPacket();
    void layout_data();
    void layout();
    void matchCountSaturates();
    void corruptEarlyZero();
    void overlongStreamIsBad();
    void restartAndClear();
    void mismatchMessages();
    void severalCardsAnyChunking();
};

void TestProtocolFraming::splitter_data()
{
    QTest::addColumn<QList<QByteArray>>("chunks");
    QTest::addColumn<QList<QByteArray>>("frames");
    QTest::addColumn<QList<bool>>("oks");

    using L = QList<QByteArray>;
    // A code byte gives the distance to the next zero, and the delimiter counts as the last one.
    // 02 11 00 therefore decodes to the single byte 11.
    QTest::newRow("two frames, one card")
        << L{hex("021100022200")} << L{hex("11"), hex("22")} << QList<bool>{true, true};
    // 0x80 is dropped only as the very first byte after construction or reset().
    QTest::newRow("leading 0x80 after reset")
        << L{hex("80021100022200")} << L{hex("11"), hex("22")} << QList<bool>{true, true};
    // Here 0x80 is read as a code byte pointing 128 bytes ahead, beyond the delimiter, so the
    // frame is bad and comes out empty.
    QTest::newRow("0x80 before a later frame is not skipped")
        << L{hex("02110080022200")} << L{hex("11"), QByteArray()} << QList<bool>{true, false};
    // Nothing between two delimiters still counts as a frame, reported as bad; the one after it is
    // unaffected.
    QTest::newRow("two delimiters in a row")
        << L{hex("02110000022200")} << L{hex("11"), QByteArray(), hex("22")}
        << QList<bool>{true, false, true};
    // The second 02 stands where a zero was and points on to the delimiter, so 02 11 02 22 00
    // gives 11 00 22.
    QTest::newRow("encoded zero") << L{hex("0211022200")} << L{hex("110022")} << QList<bool>{true};
    QTest::newRow("encoded zeros, trailing zero")
        << L{protocoltest::encodeBusFrame(hex("1122003300004455000000"))}
        << L{hex("1122003300004455000000")} << QList<bool>{true};
    // A distance of 5 runs past the delimiter. The trailing 02 11 has no delimiter yet, so it
    // yields no frame at all.
    QTest::newRow("distance beyond the frame")
        << L{hex("0511000211")} << L{QByteArray()} << QList<bool>{false};
    // A lone code byte of 1 is well formed but carries no bytes, and the splitter reports such a
    // frame as bad.
    QTest::newRow("encoded empty frame") << L{hex("0100")} << L{QByteArray()} << QList<bool>{false};
    QTest::newRow("stream opens with a delimiter")
        << L{hex("00021100")} << L{QByteArray(), hex("11")} << QList<bool>{false, true};
    QTest::newRow("cut inside frames") << L{hex("02"), hex("11"), hex("0002"), hex("22"), hex("00")}
                                       << L{hex("11"), hex("22")} << QList<bool>{true, true};
    QTest::newRow("three cards") << L{hex("041122330004aabbcc00")}
                                 << L{hex("112233"), hex("aabbcc")} << QList<bool>{true, true};
}

void TestProtocolFraming::splitter()
{
    QFETCH(QList<QByteArray>, chunks);
    QFETCH(QList<QByteArray>, frames);
    QFETCH(QList<bool>, oks);

    FrameSplitter splitter;
    QList<QByteArray> gotFrames;
    QList<bool> gotOks;
    for (const QByteArray &chunk : chunks) {
        splitter.appendBytes(chunk);
        // One chunk can complete several frames or none, so the queue is drained after each
        // append.
        while (splitter.hasFrame()) {
            bool ok = false;
            gotFrames.append(splitter.nextFrame(&ok));
            gotOks.append(ok);
        }
    }
    QCOMPARE(gotFrames, frames);
    QCOMPARE(gotOks, oks);

    // After a reset the same bytes give the same frames.
    splitter.reset();
    gotFrames.clear();
    for (const QByteArray &chunk : chunks) {
        splitter.appendBytes(chunk);
        while (splitter.hasFrame())
            gotFrames.append(splitter.nextFrame());
    }
    QCOMPARE(gotFrames, frames);
}

void TestProtocolFraming::splitterReportsAvailability()
{
    FrameSplitter splitter;
    QVERIFY(!splitter.hasFrame());
    bool ok = true;
    // With nothing to hand out, nextFrame() returns an empty array and sets ok to false, the same
    // answer as for a bad frame. Only hasFrame() tells the two apart.
    QVERIFY(splitter.nextFrame(&ok).isEmpty());
    QVERIFY(!ok);
    QVERIFY(!splitter.appendBytes(hex("0211")));
    QVERIFY(!splitter.hasFrame());
    // The first 00 closes the frame begun in the previous chunk, and the rest adds a second one.
    QVERIFY(splitter.appendBytes(hex("00022200")));
    QCOMPARE(splitter.nextFrame(), hex("11"));
    QVERIFY(splitter.hasFrame());
    // A frame is still unread: more bytes keep it available.
    QVERIFY(splitter.appendBytes(hex("02")));
    QCOMPARE(splitter.nextFrame(), hex("22"));
    QVERIFY(!splitter.hasFrame());
    // 33 joins the 02 left from the earlier append; neither makes a frame until the delimiter
    // arrives.
    QVERIFY(!splitter.appendBytes(hex("33")));
    QVERIFY(splitter.appendBytes(hex("00")));
    QCOMPARE(splitter.nextFrame(), hex("33"));
    splitter.reset();
    QVERIFY(!splitter.hasFrame());
    // The leading 0x80 is accepted again because reset() also restores the start-of-stream state.
    QVERIFY(splitter.appendBytes(hex("80024400")));
    QCOMPARE(splitter.nextFrame(), hex("44"));
}

void TestProtocolFraming::splitterBoundsUnterminatedBytes()
{
    FrameSplitter splitter;
    QVERIFY(splitter.appendBytes(hex("021100")));
    QCOMPARE(splitter.nextFrame(), hex("11"));
    // Code bytes of 1 would form a valid frame of zeros, so it is the bound on undelimited bytes,
    // not a decoding error, that makes this run bad.
    for (int i = 0; i < 10; ++i)
        QVERIFY(!splitter.appendBytes(QByteArray(1000, 0x01)));
    // The first delimiter ends the overflowed run, which is reported as one bad frame however long
    // it grew. The bytes after it decode normally.
    QVERIFY(splitter.appendBytes(hex("0101010002aa00")));
    bool ok = true;
    QCOMPARE(splitter.nextFrame(&ok), QByteArray());
    QVERIFY(!ok);
    QCOMPARE(splitter.nextFrame(&ok), hex("aa"));
    QVERIFY(ok);

    // A reset forgets an overflowed run: the next frame is read normally.
    QVERIFY(!splitter.appendBytes(QByteArray(FrameSplitter::kMaxPendingBytes + 1, 0x01)));
    splitter.reset();
    QVERIFY(splitter.appendBytes(hex("02bb00")));
    QCOMPARE(splitter.nextFrame(&ok), hex("bb"));
    QVERIFY(ok);
}

void TestProtocolFraming::splitterBoundHoweverChunked_data()
{
    QTest::addColumn<int>("runLength"); // bytes between the delimiters
    QTest::addColumn<int>("chunkSize");
    QTest::addColumn<bool>("decoded");

    const int limit = FrameSplitter::kMaxPendingBytes;
    // The limit must apply to the run between delimiters, not to the size of an append or to what
    // happens to be buffered. The largest size delivers the whole stream in one piece; the small
    // ones cut the run at many places.
    for (int chunk : {1 << 20, 1000, 64, 7}) {
        QTest::addRow("run at the limit, chunks of %d", chunk) << limit << chunk << true;
        QTest::addRow("run above the limit, chunks of %d", chunk) << limit + 1 << chunk << false;
    }
}

void TestProtocolFraming::splitterBoundHoweverChunked()
{
    QFETCH(int, runLength);
    QFETCH(int, chunkSize);
    QFETCH(bool, decoded);

    // Code bytes of 1 all the way: a well-formed frame of runLength - 1 zeros.
    const QByteArray wire =
        hex("021100") + QByteArray(runLength, 0x01) + QByteArray(1, 0) + hex("02aa00");
    FrameSplitter splitter;
    QList<QByteArray> frames;
    QList<bool> oks;
    for (int pos = 0; pos < wire.size(); pos += chunkSize) {
        splitter.appendBytes(wire.mid(pos, chunkSize));
        while (splitter.hasFrame()) {
            bool ok = false;
            frames.append(splitter.nextFrame(&ok));
            oks.append(ok);
        }
    }
    // Of n code bytes of 1 the first is only the leading code, and each later one stands for a
    // zero: 01 01 01 decodes to 00 00. The frames on both sides must come through whether or not
    // the run was too long.
    const QByteArray run = decoded ? QByteArray(runLength - 1, 0) : QByteArray();
    QCOMPARE(frames, (QList<QByteArray>{hex("11"), run, hex("aa")}));
    QCOMPARE(oks, (QList<bool>{true, decoded, true}));
}

void TestProtocolFraming::rawPacket_data()
{
    QTest::addColumn<QByteArray>("stream");
    QTest::addColumn<int>("errorLength");
    QTest::addColumn<QByteArray>("payload");

    const QByteArray body = hex("1100220033");
    // Zeros at positions 1 and 3 and the chain code at 5 all become the distance 2: 11 02 22 02 33
    // 02 00 and two check bytes, 9 bytes in all.
    const QByteArray good = cardPacket(body);
    QTest::newRow("good") << good << 0 << body;
    QTest::newRow("no zeros in the body") << cardPacket(hex("04aabb")) << 0 << hex("04aabb");
    // The smallest packet in this table, 5 bytes: the body's zero becomes 01 and the chain code
    // after it is also 01.
    QTest::newRow("single byte body") << cardPacket(hex("00")) << 0 << hex("00");
    // Too short to hold a body, chain code, end marker and check bytes, so all 3 bytes are
    // reported as an error.
    QTest::newRow("three bytes") << hex("010000") << 3 << QByteArray();
    QTest::newRow("empty") << QByteArray() << 0 << QByteArray();
    QByteArray badCheck = good;
    badCheck[badCheck.size() - 1] = char(badCheck[badCheck.size() - 1] ^ 1);
    QTest::newRow("check byte wrong") << badCheck << good.size() << QByteArray();

    // Check bytes right but the chain does not end before the body.
    QByteArray shortChain = hex("11223302");
    shortChain.append(char(0));
    shortChain.append(protocoltest::checkBytes(shortChain));
    QTest::newRow("chain overshoots") << shortChain << shortChain.size() << QByteArray();
    // A distance of 0 would never move the chain back, so it has to be refused outright.
    QByteArray zeroCode = hex("11223300");
    zeroCode.append(char(0));
    zeroCode.append(protocoltest::checkBytes(zeroCode));
    QTest::newRow("chain code 0") << zeroCode << zeroCode.size() << QByteArray();
    // Here the chain code is valid and leads to position 1, but the byte there is itself 0 and
    // gives no way on.
    QByteArray zeroInBody = hex("11000002");
    zeroInBody.append(char(0));
    zeroInBody.append(protocoltest::checkBytes(zeroInBody));
    QTest::newRow("zero left in the body") << zeroInBody << zeroInBody.size() << QByteArray();
}

void TestProtocolFraming::rawPacket()
{
    QFETCH(QByteArray, stream);
    QFETCH(int, errorLength);
    QFETCH(QByteArray, payload);
    const RawPacket packet(5, stream);
    QCOMPARE(packet.cardIndex, 5);
    // An empty stream (never collected from a slot) is too short: nothing decoded.
    QCOMPARE(packet.errorLength, errorLength);
    // Follows from errorLength alone, so an empty stream counts as good with an empty payload.
    QCOMPARE(packet.isGood(), errorLength == 0);
    QCOMPARE(packet.payload.toHex(), payload.toHex());
}

void TestProtocolFraming::layout_data()
{
    QTest::addColumn<int>("moreFrames");
    QTest::addColumn<bool>("dropped");

    // A layout is the number of bytes, and so of cards, in a frame. The first frame sets it
    // tentatively; from 5 matching frames on it is established, and a frame of another length no
    // longer replaces it.
    QTest::newRow("established after 5 matches") << 5 << true;
    QTest::newRow("established long ago") << 40 << true;
    QTest::newRow("still tentative after 4") << 4 << false;
    QTest::newRow("tentative right away") << 0 << false;
}

void TestProtocolFraming::layout()
{
    QFETCH(int, moreFrames);
    QFETCH(bool, dropped);

    RawPacketGetter getter;
    // The first frame returns false because it had no layout to match, yet its bytes are kept,
    // which is why the lengths below are moreFrames + 1.
    QVERIFY(!getter.addFrame(hex("01020304")));
    QCOMPARE(getter.slotCount(), 4);
    for (int i = 0; i < moreFrames; ++i)
        QVERIFY(getter.addFrame(hex("05060708")));
    QCOMPARE(getter.matchCount, moreFrames);
    QVERIFY(getter.getAllCompletePackets().empty());

    // A frame of three bytes against four slots. Established, the frame is dropped and the slots'
    // streams are flushed as bad; tentative, it becomes the new layout.
    QVERIFY(!getter.addFrame(hex("090a0b")));
    const std::vector<RawPacket> packets = getter.getAllCompletePackets();
    if (dropped) {
        QCOMPARE(getter.slotCount(), 4);
        QCOMPARE(int(packets.size()), 4);
        for (int i = 0; i < 4; ++i) {
            QCOMPARE(packets[size_t(i)].cardIndex, i);
            // With 5 more frames each slot holds 6 bytes. None of them is zero, so no packet could
            // end earlier.
            QCOMPARE(packets[size_t(i)].errorLength, moreFrames + 1);
            QVERIFY(packets[size_t(i)].payload.isEmpty());
        }
        // Flushed once only; the layout stays.
        QVERIFY(getter.getAllCompletePackets().empty());
        QVERIFY(getter.addFrame(hex("01010101")));
    } else {
        QCOMPARE(getter.slotCount(), 3);
        // Bytes gathered under a tentative layout are discarded without a report when the layout
        // is replaced.
        QVERIFY(packets.empty());
        QCOMPARE(getter.matchCount, 0);
        QVERIFY(getter.addFrame(hex("010101")));
    }
}

void TestProtocolFraming::matchCountSaturates()
{
    RawPacketGetter getter;
    getter.addFrame(hex("01"));
    for (int i = 0; i < 300; ++i)
        QVERIFY(getter.addFrame(hex("01")));
    // Counting stops at the maximum, while frames of the right length are still accepted.
    QCOMPARE(getter.matchCount, RawPacketGetter::kMaxMatchCount);
    // The owner clears it before changing the frame interval: a new length then
    // replaces the layout.
    getter.matchCount = 0;
    QVERIFY(!getter.addFrame(hex("0101")));
    QCOMPARE(getter.slotCount(), 2);
}

void TestProtocolFraming::corruptEarlyZero()
{
    const QByteArray first = cardPacket(hex("1101020304050607"));
    const QByteArray second = cardPacket(hex("11aa00bb"));
    QByteArray corrupt = first;
    // A zero in a slot's stream is the end marker, and the packet closes two bytes later, where
    // its check bytes belong.
    corrupt[2] = 0; // the card sees its end marker here
    const QByteArray stream = corrupt + second;

    RawPacketGetter getter;
    QVector<Received> got;
    for (char byte : stream) {
        getter.addFrame(QByteArray(1, byte));
        for (const RawPacket &p : getter.getAllCompletePackets())
            got.append({p.cardIndex, p.errorLength, p.payload});
    }
    // The early zero ends a 5-byte packet; the rest of the damaged one runs to its own
    // end marker; the next packet is intact.
    const QVector<Received> expected{
        {0, 5, {}}, {0, first.size() - 5, {}}, {0, 0, hex("11aa00bb")}};
    QCOMPARE(got, expected);
}

void TestProtocolFraming::overlongStreamIsBad()
{
    RawPacketGetter getter;
    std::vector<RawPacket> packets;
    // Non-zero bytes never end a packet, so the slot fills up. The loop stops at the first report,
    // and the length checked below shows that it came exactly at the limit and not before.
    for (int i = 0; i < RawPacketGetter::kMaxPacketBytes && packets.empty(); ++i) {
        getter.addFrame(hex("01"));
        packets = getter.getAllCompletePackets();
    }
    QCOMPARE(int(packets.size()), 1);
    QCOMPARE(packets[0].cardIndex, 0);
    QCOMPARE(packets[0].errorLength, RawPacketGetter::kMaxPacketBytes);
    // The slot starts over; a good packet after it comes through.
    const QByteArray good = cardPacket(hex("0411"));
    for (char byte : good) {
        getter.addFrame(QByteArray(1, byte));
        // Overwritten at every byte, so what remains is the result of the last one: the packet
        // must complete exactly there.
        packets = getter.getAllCompletePackets();
    }
    QCOMPARE(int(packets.size()), 1);
    QVERIFY(packets[0].isGood());
    QCOMPARE(packets[0].payload, hex("0411"));
}

void TestProtocolFraming::restartAndClear()
{
    RawPacketGetter getter;
    // One frame to set the layout and five to match it, just enough to establish it. The shorter
    // frame that follows is therefore dropped and leaves a flush pending.
    for (int i = 0; i < 6; ++i)
        getter.addFrame(hex("0102"));
    getter.addFrame(hex("01")); // dropped, flush pending
    getter.restartPackets();
    // restartPackets() empties the streams but keeps the slots and the match count, so the layout
    // stays established.
    QCOMPARE(getter.slotCount(), 2);
    QCOMPARE(getter.matchCount, 5);
    // Streams were emptied, so the pending flush finds nothing to report.
    QVERIFY(getter.getAllCompletePackets().empty());

    // After a restart a packet is assembled from scratch.
    const QByteArray packet = cardPacket(hex("2100"));
    // A stray byte in each slot. If the restart did not remove it, it would stand at the front of
    // the next packet and spoil its check.
    getter.addFrame(hex("0707"));
    getter.restartPackets();
    std::vector<RawPacket> packets;
    for (char byte : packet) {
        // Both slots get the same byte, so both packets complete on the same frame.
        getter.addFrame(QByteArray(2, byte));
        packets = getter.getAllCompletePackets();
    }
    QCOMPARE(int(packets.size()), 2);
    QVERIFY(packets[0].isGood() && packets[1].isGood());
    QCOMPARE(packets[1].cardIndex, 1);

    // Unlike a restart this forgets the layout too, so the next frame sets a new one and returns
    // false like the very first.
    getter.clearAll();
    QCOMPARE(getter.slotCount(), 0);
    QCOMPARE(getter.matchCount, 0);
    QVERIFY(!getter.addFrame(hex("010203")));
    QCOMPARE(getter.slotCount(), 3);
}

void TestProtocolFraming::mismatchMessages()
{
    // Debug output of this category has to be on for the messages to be produced. The rules apply
    // to the whole process, so they are put back at the end.
    QLoggingCategory::setFilterRules(QStringLiteral("vk620.protocol.rawpacketgetter.debug=true"));
    RawPacketGetter getter;
    getter.addFrame(hex("0102"));
    // Must come before the call that logs, and the test fails if the message never appears. The
    // text gives the new length, the state and length of the old layout, and the frame in hex.
    QTest::ignoreMessage(QtDebugMsg, "ERROR: frame len 3 doesn't match tentative 2:0a0b0c");
    getter.addFrame(hex("0a0b0c"));
    // The three-byte frame above became the new layout, so five matches establish it, and the next
    // mismatch is worded differently.
    for (int i = 0; i < 5; ++i)
        getter.addFrame(hex("010203"));
    QTest::ignoreMessage(QtDebugMsg, "ERROR: frame len 1 doesn't match established 3:ff");
    getter.addFrame(hex("ff"));
    // Expected because the dropped frame left a flush pending.
    QTest::ignoreMessage(QtDebugMsg, "RawPacketGetter::getAllCompletePackets()");
    getter.getAllCompletePackets();
    QLoggingCategory::setFilterRules(QString());
}

void TestProtocolFraming::severalCardsAnyChunking()
{
    // Four cards, each sending packets of different lengths back to back; every card's
    // stream has the same total length, as on the bus.
    QRandomGenerator rng(20);
    // A packet is 4 bytes longer than its body, so each card sends 83 bytes: 71 + 3 * 4, 79 + 4,
    // 63 + 5 * 4 and 67 + 4 * 4. When changing a list, keep the totals equal.
    const QVector<QVector<int>> lengths{{20, 40, 11}, {79}, {1, 30, 9, 8, 15}, {64, 1, 1, 1}};
    QVector<QByteArray> streams;
    QVector<QPair<int, Received>> expected; // (position of the last byte, packet)
    for (int card = 0; card < lengths.size(); ++card) {
        QByteArray stream;
        for (int bodyLength : lengths[card]) {
            const QByteArray body = randomBody(rng, bodyLength);
            stream.append(cardPacket(body));
            expected.append({stream.size() - 1, {card, 0, body}});
        }
        streams.append(stream);
    }
    // busStream() takes the length from the first stream and indexes the others up to it, so a
    // shorter one would be read past its end.
    for (const QByteArray &s : streams)
        QCOMPARE(s.size(), streams.first().size());
    // Packets come out in the order in which their last bytes arrive. The sort must be stable:
    // cards that finish in the same frame, as all four do in the last one, have to stay in card
    // order.
    std::stable_sort(expected.begin(), expected.end(),
                     [](const auto &a, const auto &b) { return a.first < b.first; });
    QVector<Received> expectedPackets;
    for (const auto &e : expected)
        expectedPackets.append(e.second);

    for (bool leading80 : {false, true}) {
        const QByteArray wire = (leading80 ? hex("80") : QByteArray()) + busStream(streams);
        // Tries every place for a single cut, including both ends, where one of the two chunks is
        // empty.
        for (int cut = 0; cut <= wire.size(); ++cut) {
            Receiver r;
            r.feed(wire.left(cut));
            r.feed(wire.mid(cut));
            QCOMPARE(r.packets, expectedPackets);
            QCOMPARE(r.badFrames, 1); // the first frame only sets the layout
        }
        Receiver bytewise;
        for (char byte : wire)
            bytewise.feed(QByteArray(1, byte));
        QCOMPARE(bytewise.packets, expectedPackets);
        for (int round = 0; round < 20; ++round) {
            Receiver r;
            for (int pos = 0; pos < wire.size();) {
                // Chunks of 1 to 40 bytes, so a chunk may end inside a frame or span several;
                // mid() shortens the last one to what is left.
                const int n = 1 + int(rng.bounded(40));
                r.feed(wire.mid(pos, n));
                pos += n;
            }
            QCOMPARE(r.packets, expectedPackets);
        }
    }
}

QTEST_APPLESS_MAIN(TestProtocolFraming)
#include "test_protocol_framing.moc"
