// NMEA line cutting, checksum and RMC decoding into a position.

#include "gpsgetter.h"

#include <QGeoCoordinate>
#include <QtTest>

namespace {

const QByteArray kSydney = "$GNRMC,081530.00,A,3351.2345,S,15112.3456,E,0.0,0.0,150624,,,A*50\r\n";
// 30 October 2004 is exactly 7168 days (1024 weeks) before 15 June 2024, so once the roll-over is
// corrected this sentence must give the same moment as kSydney.
const QByteArray kSydneyRolledOver =
    "$GNRMC,081530.00,A,3351.2345,S,15112.3456,E,0.0,0.0,301004,,,A*52\r\n";
// Second 08 instead of 30 turns the checksum into 5B. A letter among the check digits is needed to
// tell upper from lower case.
const QByteArray kSydneyHexLetter =
    "$GNRMC,081508.00,A,3351.2345,S,15112.3456,E,0.0,0.0,150624,,,A*5B\r\n";
// A fixed date keeps the roll-over correction independent of the day the tests run. kSydney lies
// 259 days before it and is left alone; kSydneyRolledOver lies 7427 days before it and is moved.
const QDate kReference(2025, 3, 1);

// A sentence with its checksum and CR LF.
QByteArray nmea(const QByteArray &body)
{
    // The checksum is the XOR of the characters between the dollar and the asterisk, both
    // excluded.
    int sum = 0;
    for (char c : body)
        sum ^= uchar(c);
    // A sum below 16 prints as one digit, hence the padding to two. Upper case matters because
    // GpsGetter is expected to refuse lower-case check digits.
    return "$" + body + "*" + QByteArray::number(sum, 16).rightJustified(2, '0').toUpper() + "\r\n";
}

// Builds an RMC sentence whose checksum always fits its fields, so a refusal comes from the field
// under test and not from the checksum. The date comes first because it has no default.
QByteArray rmc(const QByteArray &date, const QByteArray &lat = "4807.038",
               const QByteArray &ns = "N", const QByteArray &lon = "01131.000",
               const QByteArray &ew = "E", const QByteArray &time = "123519",
               const QByteArray &status = "A", const QByteArray &type = "GPRMC")
{
    return nmea(type + "," + time + "," + status + "," + lat + "," + ns + "," + lon + "," + ew +
                ",022.4,084.4," + date + ",003.1,W");
}

QDateTime utc(int y, int mo, int d, int h, int mi, int s)
{
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s), Qt::UTC);
}

} // namespace

Q_DECLARE_METATYPE(QList<QByteArray>)

class TestProtocolGps : public QObject
{
    Q_OBJECT

private slots:
    void chunks_data();
    void chunks();
    void hemispheres_data();
    void hemispheres();
    void rollOver_data();
    void rollOver();
    void unreadableFixInvalidates_data();
    void unreadableFixInvalidates();
    void statusVKeepsPosition();
    void overlongLinesAreDropped();
    void resetForgets();
};

// Each row holds the chunks in order of arrival, the addBytes result expected for each of them,
// and whether a valid position stands at the end. The two lists must have the same length.
void TestProtocolGps::chunks_data()
{
    QTest::addColumn<QList<QByteArray>>("chunks");
    QTest::addColumn<QList<bool>>("results");
    QTest::addColumn<bool>("valid");

    using L = QList<QByteArray>;
    QTest::newRow("one sentence") << L{kSydney} << QList<bool>{true} << true;
    QTest::newRow("rolled-over date") << L{kSydneyRolledOver} << QList<bool>{true} << true;
    QTest::newRow("no carriage return")
        << L{kSydney.left(kSydney.size() - 2) + "\n"} << QList<bool>{true} << true;
    // The first piece has no line feed, so it yields nothing yet and has to be kept until the
    // second completes the line.
    QTest::newRow("half, then the rest")
        << L{kSydney.left(30), kSydney.mid(30)} << QList<bool>{false, true} << true;
    QTest::newRow("byte by byte tail")
        << L{kSydney.left(kSydney.size() - 1), "\n"} << QList<bool>{false, true} << true;
    QTest::newRow("after another sentence")
        << L{nmea("GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,") + kSydney}
        << QList<bool>{true} << true;
    QTest::newRow("check digits in lower case")
        << L{QByteArray(kSydneyHexLetter).replace("*5B", "*5b")} << QList<bool>{false} << false;
    QTest::newRow("check digits upper case") << L{kSydneyHexLetter} << QList<bool>{true} << true;
    QTest::newRow("wrong checksum")
        << L{QByteArray(kSydney).replace("*50", "*51")} << QList<bool>{false} << false;
    QTest::newRow("no dollar") << L{kSydney.mid(1)} << QList<bool>{false} << false;
    QTest::newRow("GGA only")
        << L{nmea("GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,")}
        << QList<bool>{false} << false;
    // GN and GP sentences are taken, GL is not, although the fields here are readable and the
    // checksum is right.
    QTest::newRow("other system's RMC")
        << L{rmc("150624", "3351.2345", "S", "15112.3456", "E", "081530", "A", "GLRMC")}
        << QList<bool>{false} << false;
    // One chunk with four lines: empty, a lone carriage return, and two sentences with nothing
    // between dollar and asterisk. 00 is the correct checksum of an empty body, so that line must
    // fail for another reason.
    QTest::newRow("short lines") << L{"\n\r\n$*\n$*00\n"} << QList<bool>{false} << false;
    // The nine fields stop just before the date, which would be the tenth.
    QTest::newRow("too few fields") << L{nmea("GPRMC,081530,A,3351.2345,S,15112.3456,E,0.0,0.0")}
                                    << QList<bool>{false} << false;
    // When a chunk holds several sentences, the last fix decides both the result and the position,
    // so an unreadable one undoes the good one before it. The next row is the reverse order.
    QTest::newRow("fix, then an unreadable fix")
        << L{kSydney + rmc("150624", "")} << QList<bool>{false} << false;
    QTest::newRow("unreadable fix, then a fix")
        << L{rmc("150624", "") + kSydney} << QList<bool>{true} << true;
    QTest::newRow("status V") << L{rmc("150624", "3351.2345", "S", "15112.3456", "E", "081530",
                                       "V")}
                              << QList<bool>{false} << false;
}

void TestProtocolGps::chunks()
{
    QFETCH(QList<QByteArray>, chunks);
    QFETCH(QList<bool>, results);
    QFETCH(bool, valid);

    GpsGetter gps;
    gps.setReferenceDate(kReference);
    QList<bool> got;
    for (const QByteArray &chunk : chunks)
        got.append(gps.addBytes(chunk));
    QCOMPARE(got, results);
    const QGeoPositionInfo &p = gps.position();
    QCOMPARE(p.coordinate().isValid() && p.timestamp().isValid(), valid);
    if (valid) {
        // The expected degrees are rounded to six decimals, hence the tolerance of 1e-6.
        QVERIFY(qAbs(p.coordinate().latitude() - -33.853908) < 1e-6);
        QVERIFY(qAbs(p.coordinate().longitude() - 151.205760) < 1e-6);
        // The row name selects the expected second: only the valid row with "upper" in its name
        // uses kSydneyHexLetter. Renaming rows can break this.
        const int second = QByteArray(QTest::currentDataTag()).contains("upper") ? 8 : 30;
        QCOMPARE(p.timestamp(), utc(2024, 6, 15, 8, 15, second));
        // QDateTime compares moments, so a local time for the same moment would pass the check
        // above; the time spec needs its own.
        QCOMPARE(p.timestamp().timeSpec(), Qt::UTC);
    }
}

void TestProtocolGps::hemispheres_data()
{
    QTest::addColumn<QByteArray>("ns");
    QTest::addColumn<QByteArray>("ew");
    QTest::addColumn<double>("latitude");
    QTest::addColumn<double>("longitude");

    // 4807.038 is 48 degrees and 7.038 minutes, and 01131.000 is 11 degrees and 31 minutes, the
    // defaults of rmc().
    const double lat = 48 + 7.038 / 60;
    const double lon = 11 + 31.0 / 60;
    QTest::newRow("N E") << QByteArray("N") << QByteArray("E") << lat << lon;
    QTest::newRow("S W") << QByteArray("S") << QByteArray("W") << -lat << -lon;
    QTest::newRow("empty counts as N E") << QByteArray() << QByteArray() << lat << lon;
    // Only capital S and W turn the sign; other content leaves the coordinate positive instead of
    // making the fix unreadable.
    QTest::newRow("lower case counts as N E") << QByteArray("s") << QByteArray("w") << lat << lon;
}

void TestProtocolGps::hemispheres()
{
    QFETCH(QByteArray, ns);
    QFETCH(QByteArray, ew);
    QFETCH(double, latitude);
    QFETCH(double, longitude);
    GpsGetter gps;
    gps.setReferenceDate(kReference);
    QVERIFY(gps.addBytes(rmc("230324", "4807.038", ns, "01131.000", ew)));
    QVERIFY(qAbs(gps.position().coordinate().latitude() - latitude) < 1e-9);
    QVERIFY(qAbs(gps.position().coordinate().longitude() - longitude) < 1e-9);
    QCOMPARE(gps.position().timestamp(), utc(2024, 3, 23, 12, 35, 19));
}

void TestProtocolGps::rollOver_data()
{
    QTest::addColumn<int>("daysBefore"); // fix date relative to the reference date
    QTest::addColumn<int>("moved");      // days the date is moved forward

    QTest::newRow("today") << 0 << 0;
    QTest::newRow("a year ago") << 365 << 0;
    // The limit lies at 512 weeks, half of the 1024-week cycle: 3583 days stay, 3584 are moved
    // forward by 7168 and so land 3584 days after the reference.
    QTest::newRow("3583 days ago") << 3583 << 0;
    QTest::newRow("512 weeks ago") << 3584 << 7168;
    QTest::newRow("1024 weeks ago") << 7168 << 7168;
    QTest::newRow("1024 weeks and 500 days ago") << 7668 << 7168;
    // Dates after the reference are never moved back, however far ahead they lie.
    QTest::newRow("in the future") << -400 << 0;
    QTest::newRow("far in the future") << -5000 << 0;
}

void TestProtocolGps::rollOver()
{
    QFETCH(int, daysBefore);
    QFETCH(int, moved);
    const QDate reference(2025, 6, 1);
    const QDate reported = reference.addDays(-daysBefore);
    GpsGetter gps;
    gps.setReferenceDate(reference);
    // The sentence carries only two digits of the year. The rows run from 2004 to 2039, so the
    // century can be restored without doubt.
    QVERIFY(gps.addBytes(rmc(reported.toString(QStringLiteral("ddMMyy")).toLatin1())));
    QCOMPARE(gps.position().timestamp().date(), reported.addDays(moved));
}

void TestProtocolGps::unreadableFixInvalidates_data()
{
    QTest::addColumn<QByteArray>("sentence");

    QTest::newRow("date letters") << rmc("15xx24");
    QTest::newRow("date short") << rmc("1506");
    QTest::newRow("no such date") << rmc("310224");
    QTest::newRow("time letters") << rmc("150624", "4807.038", "N", "01131.000", "E", "12ab19");
    // Hour 25, minute 61 and second 99 are digits throughout, so only a range check can refuse
    // them.
    QTest::newRow("no such time") << rmc("150624", "4807.038", "N", "01131.000", "E", "256199");
    QTest::newRow("empty time") << rmc("150624", "4807.038", "N", "01131.000", "E", "");
    QTest::newRow("empty latitude") << rmc("150624", "");
    QTest::newRow("latitude minutes missing") << rmc("150624", "48");
    QTest::newRow("latitude beyond 90") << rmc("150624", "9100.000");
    QTest::newRow("longitude beyond 180") << rmc("150624", "4807.038", "N", "18100.000");
    QTest::newRow("longitude letters") << rmc("150624", "4807.038", "N", "0x131.000");
}

void TestProtocolGps::unreadableFixInvalidates()
{
    QFETCH(QByteArray, sentence);
    GpsGetter gps;
    gps.setReferenceDate(kReference);
    // A good fix goes in first; otherwise the invalid position at the end could simply be the
    // initial state.
    QVERIFY(gps.addBytes(kSydney));
    QVERIFY(!gps.addBytes(sentence));
    QVERIFY(!gps.position().coordinate().isValid());
    QVERIFY(!gps.position().timestamp().isValid());
}

void TestProtocolGps::statusVKeepsPosition()
{
    GpsGetter gps;
    gps.setReferenceDate(kReference);
    QVERIFY(gps.addBytes(kSydney));
    // Unlike an active fix that cannot be read, a sentence with status V or too few fields gives
    // no fix but leaves the last position standing.
    QVERIFY(!gps.addBytes(rmc("150624", "4807.038", "N", "01131.000", "E", "123519", "V")));
    QVERIFY(!gps.parseSentence(QStringLiteral("GPRMC,1,2,3")));
    QVERIFY(gps.position().coordinate().isValid());
    QCOMPARE(gps.position().timestamp(), utc(2024, 6, 15, 8, 15, 30));
    // Both sentences in one chunk: the last fix wins.
    QVERIFY(gps.addBytes(kSydney + rmc("230324")));
    // Order of arrival counts, not the timestamp: March replaces the later June fix.
    QCOMPARE(gps.position().timestamp(), utc(2024, 3, 23, 12, 35, 19));
}

void TestProtocolGps::overlongLinesAreDropped()
{
    GpsGetter gps;
    gps.setReferenceDate(kReference);
    // Noise without a line feed, in pieces, then a sentence after the line feed.
    for (int i = 0; i < 50; ++i)
        QVERIFY(!gps.addBytes(QByteArray(100, 'x')));
    QVERIFY(gps.addBytes("yyy\n" + kSydney));

    // The tail of an overlong line may itself look like a sentence: it is not taken.
    GpsGetter cut;
    cut.setReferenceDate(kReference);
    QVERIFY(!cut.addBytes(QByteArray(GpsGetter::kMaxLineLength + 1, 'x')));
    // This sentence only ends the overlong line and is dropped with it. Its line feed lets the
    // identical sentence below through.
    QVERIFY(!cut.addBytes(kSydney));
    QVERIFY(cut.addBytes(kSydney));

    // An overlong line inside one chunk is dropped, the next line is taken.
    GpsGetter inChunk;
    inChunk.setReferenceDate(kReference);
    QVERIFY(!inChunk.addBytes(QByteArray(500, '$') + "\n"));
    QVERIFY(inChunk.addBytes(QByteArray(500, '$') + "\n" + kSydney));
    // A sentence of ordinary length is well within the bound.
    QVERIFY(kSydney.size() < GpsGetter::kMaxLineLength);
}

void TestProtocolGps::resetForgets()
{
    GpsGetter gps;
    QCOMPARE(gps.referenceDate(), QDateTime::currentDateTimeUtc().date());
    gps.setReferenceDate(kReference);
    QVERIFY(gps.addBytes(kSydney));
    // Leaves 20 bytes of an unfinished line for reset() to discard.
    QVERIFY(!gps.addBytes(kSydney.left(20)));
    gps.reset();
    QVERIFY(!gps.position().coordinate().isValid());
    QVERIFY(!gps.position().timestamp().isValid());
    QCOMPARE(gps.referenceDate(), QDateTime::currentDateTimeUtc().date());
    // The partial line is gone: its rest alone is not a sentence.
    QVERIFY(!gps.addBytes(kSydney.mid(20)));

    // A reset inside an overlong line starts afresh: the next line is read.
    QVERIFY(!gps.addBytes(QByteArray(GpsGetter::kMaxLineLength + 1, 'x')));
    gps.reset();
    // reset() also put the reference date back to today, so it is set again before the next fix.
    gps.setReferenceDate(kReference);
    QVERIFY(gps.addBytes(kSydney));
}

// No application object is created; the tests call GpsGetter directly and need no event loop.
QTEST_APPLESS_MAIN(TestProtocolGps)
#include "test_protocol_gps.moc"
