/*
 * Checks how results files are written, sealed, verified and read back, and how results text is
 * parsed. The file tests build a RecordStore from a repeating pattern of cable faults, write it
 * through ExportCSV into a temporary folder, then inspect the raw bytes, alter them, or read them
 * back and compare with the store. The parsing tests skip the seal and hand text straight to
 * readContent. The expected positions rest on one layout: two hash lines of 72 bytes, then header
 * lines, a column line and one line per listener pair. A store has to be settled before writing,
 * since unsettled records are left out.
 */
#include "exportcsv.h"
#include "pairevaluation.h"
#include "pairlayout.h"
#include "protocol/cardinfo.h"
#include "recordstore.h"
#include "resultsheader.h"
#include "writefaults.h"

#include <QGeoCoordinate>
#include <QTemporaryDir>
#include <QtTest>


namespace {

// The two cable names serve as map keys in the store and in the tables read back, and appear as
// the second letter of leg names such as AX or BC.
const QString X = QStringLiteral("X");
const QString C = QStringLiteral("C");

// One leg's reading, before it is narrowed into a PairState by recordJob.
struct Leg
{
    // The talker code heard on this leg, or 0 where heardAt has the leg shorted or hearing
    // nothing. It is stored in 16 bits.
    int value;
    // FLAG_ bits for cable, leg, mark, shorted or not heard. recordJob casts them to 8 bits, so a
    // bit above 0xff added in heardAt would be lost.
    int status;
};

// What one listener pair hears, leg A and leg B.
struct Heard
{
    // What the listener's own leg A hears. This may be the talker's leg B, in which case
    // FLAG_LEG_B is set here.
    Leg a;
    Leg b;
};

// A mix of what a cable gives: straight pairs, reversed legs, a wrong pair, the other
// cable, open and shorted legs, nothing at all, a marked leg.
Heard heardAt(int address, const QString &cable, int talkerCode)
{
    // The listener's own cable bit; a leg carrying the opposite bit is one wired across to the
    // other cable.
    const int x = cable == X ? FLAG_CABLE_X : FLAG_CABLE_C;
    const int other = cable == X ? FLAG_CABLE_C : FLAG_CABLE_X;
    // NBN talker codes are twice the address: address 8 on a straight pair hears 16, where a
    // normal layout hears 8.
    const int p = isNbnLayout(talkerCode) ? 2 * address : address;
    // The pattern repeats every nine addresses, so 1, 10 and 19 behave alike and a card of 20
    // holds at least two of each kind. Remainders 8 and 0 take the default, a straight pair.
    // Expected texts and lines further down depend on this order, so changing a case changes them
    // too.
    switch (address % 9) {
    case 1:
        // Reversed: leg A hears the talker's leg B and leg B hears leg A.
        return {{p, x | FLAG_LEG_B}, {p, x}};
    case 2:
        // Two codes further on: address 2 hears 4 in a normal layout. With doubled NBN codes it
        // hears 2 * 2 + 2 = 6, which is the next pair's code.
        return {{p + 2, x}, {p + 2, x | FLAG_LEG_B}};
    case 3:
        return {{p, other}, {p, other | FLAG_LEG_B}};
    case 4:
        // Half a pair: leg A hears nothing while leg B is straight, so a reader must keep the two
        // legs apart.
        return {{0, FLAG_N}, {p, x | FLAG_LEG_B}};
    case 5:
        return {{0, FLAG_D}, {0, FLAG_N}};
    case 6:
        // Straight apart from the mark on leg A, which has to be reported several times before the
        // store holds it; see the repeated replies in recordJob.
        return {{p, x | FLAG_MARK}, {p, x | FLAG_LEG_B}};
    case 7:
        return {{0, FLAG_N}, {0, FLAG_N}};
    default:
        return {{p, x}, {p, x | FLAG_LEG_B}};
    }
}

// Places listener cards on a cable as the validation does and records one listen
// reply for each, as the job does; then settles.
void recordJob(RecordStore &store, const QString &cable, const QVector<int> &sizes, int talkerCode,
               int listenerCode)
{
    const int p = PERSPECTIVE_LISTENER;
    const int cableBit = cable == X ? FLAG_CABLE_X : FLAG_CABLE_C;
    // Addresses run on across the cards of a cable, starting at 1. Sizes 20, 20, 10 and 16
    // therefore begin at 1, 21, 41 and 51.
    int first = 1;
    for (int k = 0; k < sizes.size(); ++k) {
        store.cardPairCounts[p][cable][k] = sizes[k];
        store.cardFirstAddresses[p][cable][k] = first;
        // One block per card, filled with placeholders that count as not written until a reply
        // replaces them. The layout code joins both sides' codes and sets the lowest bit.
        const int b = store.addBlocks(p, cable, first, {sizes[k]}, cableBit,
                                      FLAG_PLACEHOLDER | cableBit, talkerCode | listenerCode | 1);
        // The block index is kept under the same card number k that the replies carry in the
        // second pass.
        store.cardBlocks[p][cable][k] = b;
        first += sizes[k];
    }
    // The second pass walks the same addresses again. Placement of the whole cable is finished
    // before the first reply arrives.
    first = 1;
    for (int k = 0; k < sizes.size(); ++k) {
        CardInfo card;
        // The count is 8 bits wide, so a card size passed to this helper must stay below 256.
        card.pairCount = uint8_t(sizes[k]);
        for (int i = 0; i < sizes[k]; ++i) {
            const Heard h = heardAt(first + i, cable, talkerCode);
            // The card owns the reports; a fresh one is made per pair and moved in, in address
            // order, so index i stands for address first + i.
            auto q = std::make_unique<PairState>();
            q->valueA = uint16_t(h.a.value);
            q->valueB = uint16_t(h.b.value);
            q->statusA = uint8_t(h.a.status);
            q->statusB = uint8_t(h.b.status);
            card.primaryReports.push_back(std::move(q));
        }
        // Three replies so that a marked leg is held.
        for (int n = 0; n < 3; ++n)
            QVERIFY(store
                        .recordListenerResults(&card, k, cable, talkerCode, listenerCode, 1000000,
                                               2, false)
                        .recorded);
        first += sizes[k];
    }
    // Without settling, writeResults would skip these records. A failed QVERIFY above leaves this
    // helper, not the calling test: the test is marked as failed but goes on with a store that was
    // never settled.
    store.settleResults(p);
}

// The fault-mark letter F stands for both mark bits; the flag columns keep the
// exact word. Either way a marked leg reads back as marked.
int markNormalised(int flags)
{
    // If either mark bit is present both are set, and a word with neither comes back unchanged, so
    // two words differing only in which mark bit they carry compare equal.
    return (flags & (FLAG_MARK_HELD | FLAG_ACTIVE)) ? flags | FLAG_MARK_HELD | FLAG_ACTIVE : flags;
}

// Flattens one end of a record to text so that a failed comparison prints all its fields at once.
// Flag words are in hex and go through markNormalised first.
QString describe(const PairEnd &e)
{
    // The arguments fill the markers in rising order; the four-string call takes 6 to 9 and the
    // last one 12 to 15. A field added in the middle means renumbering the markers after it.
    return QStringLiteral("code %1 flags %2/%3 pairs %4/%5 sides %6/%7 cables %8/%9 shown %10/%11 "
                          "%12/%13 %14/%15")
        .arg(e.layoutCode)
        .arg(markNormalised(e.flagsA), 0, 16)
        .arg(markNormalised(e.flagsB), 0, 16)
        .arg(e.pairA)
        .arg(e.pairB)
        .arg(e.sideA, e.sideB, e.cableA, e.cableB)
        .arg(e.shownPairA)
        .arg(e.shownPairB)
        .arg(e.shownSideA, e.shownSideB, e.shownCableA, e.shownCableB);
}

// Covers both ends plus the settled text and status, so roundTrip can compare a record that was
// read with the one that was written in a single step.
QString describe(const TestRecord &r)
{
    return describe(r.ownEnd) + QStringLiteral(" | ") + describe(r.farEnd) +
           QStringLiteral(" | %1 %2 %3").arg(r.text).arg(r.status).arg(r.settled);
}

// Gives an empty array both for a file that cannot be opened and for one that is empty, so callers
// that need the bytes check for content or size themselves.
QByteArray readAll(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return QByteArray();
    return f.readAll();
}

// Replaces whatever the path held. The result is true only if the file opened and the write took
// the full byte count.
bool writeAll(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

// Fixed values, so that names and header lines can be compared literally. The exchange and site
// hold characters that a file name may not carry: the default name becomes
// 20240305_140709_A_1_B_2.csv.
ResultsHeader sampleHeader()
{
    // The position time is given in UTC and the test time in local time; they are separate header
    // values and need not agree.
    QGeoPositionInfo fix(QGeoCoordinate(-33.865143, 151.2099),
                         QDateTime(QDate(2024, 3, 5), QTime(3, 7, 9), Qt::UTC));
    return ResultsHeader::fromJob(QDateTime(QDate(2024, 3, 5), QTime(14, 7, 9)), fix,
                                  QStringLiteral("A-1"), QStringLiteral("B/2"),
                                  LISTENER_LAYOUT_48_50, TALKER_LAYOUT_NBN_DECIMAL);
}

// A small sealed file: two records on each cable.
QByteArray sampleFile(ExportCSV &csv, const QString &dir)
{
    // Addresses 1 and 2 give one reversed and one wrong pair per cable. Keeping this small matters
    // to the test that verifies the file once for each possible byte change.
    RecordStore store;
    recordJob(store, X, {2}, 0, 0);
    recordJob(store, C, {2}, 0, 0);
    // The name is fixed, so a second call with the same folder replaces the first file. Callers
    // that need the earlier one keep its bytes or finish with it first.
    const QString path = dir + QStringLiteral("/sample.csv");
    // Sealed with whichever key the given object holds at this moment. An empty result means the
    // write failed.
    if (!csv.writeResults(sampleHeader(), store.tests[PERSPECTIVE_LISTENER], path))
        return QByteArray();
    return readAll(path);
}

} // namespace

// Qt Test runs each private slot as a test, except that a slot ending in _data supplies the rows
// for its namesake and runs just before it. The tests share no members and make their own
// temporary folders, so they can run singly or in another order.
class TestFiles : public QObject
{
    Q_OBJECT

private slots:
    void roundTrip_data();
    void roundTrip();
    void unwrittenRecords();
    void dataLines();
    void everyByteChangeRefused();
    void tamperingRefused_data();
    void tamperingRefused();
    void organisationKey();
    void storedFilesStillOpen_data();
    void storedFilesStillOpen();
    void contentSizeBound_data();
    void contentSizeBound();
    void failedWriteKeepsOldFile_data();
    void failedWriteKeepsOldFile();
    void fileNames_data();
    void fileNames();
    void sameSecondReplaces();
    void refusedCharactersSaveUnderAValidName();
    void importLines_data();
    void importLines();
    void headerLines();
    void headerValues_data();
    void headerValues();
};

void TestFiles::roundTrip_data()
{
    // Layout codes change both the codes heard and the way pairs are shown, so the same cables are
    // written and read under three combinations.
    QTest::addColumn<int>("talkerCode");
    QTest::addColumn<int>("listenerCode");
    QTest::newRow("normal") << 0 << 0;
    QTest::newRow("48/50 and NBN row+pair") << TALKER_LAYOUT_NBN_ROW_PAIR << LISTENER_LAYOUT_48_50;
    QTest::newRow("96/100 and loopback") << TALKER_LAYOUT_LOOPBACK << LISTENER_LAYOUT_96_100;
}

void TestFiles::roundTrip()
{
    QFETCH(int, talkerCode);
    QFETCH(int, listenerCode);
    QTemporaryDir dir;
    RecordStore store;
    // 66 records on X and 36 on C, with different card sizes, so that blocks of unequal length
    // have to come back with their own lengths.
    recordJob(store, X, {20, 20, 10, 16}, talkerCode, listenerCode);
    recordJob(store, C, {16, 20}, talkerCode, listenerCode);

    // Both coordinates have six decimals, as many as the written form keeps, so they survive to
    // within 1e-9. The small negative longitude checks that the sign returns through the W letter.
    const QGeoPositionInfo fix(QGeoCoordinate(51.477928, -0.001545),
                               QDateTime(QDate(2025, 7, 1), QTime(9, 30, 15), Qt::UTC));
    // The names hold a colon, a comma and a hash sign, all of which also have a role in the file's
    // own syntax, and must come back unchanged.
    const ResultsHeader header =
        ResultsHeader::fromJob(QDateTime::currentDateTime(), fix, QStringLiteral("Exch: 1, east"),
                               QStringLiteral("Site #2"), listenerCode, talkerCode);
    ExportCSV out;
    const QString path = ExportCSV::defaultPath(header, dir.path());
    QVERIFY(out.writeResults(header, store.tests[PERSPECTIVE_LISTENER], path));

    // A separate object reads the file, so nothing remembered from writing can help it.
    ExportCSV in;
    ResultsHeader read;
    CableTests tests;
    // An empty path has its own result, apart from Modified, which stands for a file that was
    // looked for and refused.
    QCOMPARE(in.readResults(QString(), read, tests), ExportCSV::ReadResult::BadFilename);
    QCOMPARE(in.readResults(path, read, tests), ExportCSV::ReadResult::Ok);
    QCOMPARE(in.fileName(), path);
    QVERIFY(read == header);
    QCOMPARE(read.listenerLayoutCode(), listenerCode);
    QCOMPARE(read.talkerLayoutCode(), talkerCode);
    const QGeoPositionInfo pos = read.position();
    QCOMPARE(pos.timestamp(), fix.timestamp());
    QVERIFY(qAbs(pos.coordinate().latitude() - 51.477928) < 1e-9);
    QVERIFY(qAbs(pos.coordinate().longitude() + 0.001545) < 1e-9);

    // Counted before the loop indexes the map, because indexing adds an entry for a cable that is
    // missing.
    QCOMPARE(int(tests.size()), 2);
    int faults = 0;
    for (const QString &cable : {X, C}) {
        const TestsList &want = store.tests[PERSPECTIVE_LISTENER][cable];
        const TestsList &got = tests[cable];
        QCOMPARE(got.size(), want.size());
        for (size_t b = 0; b < want.size(); ++b) {
            QCOMPARE(got[b].size(), want[b].size());
            for (size_t j = 0; j < want[b].size(); ++j) {
                // No slot may be empty here, as recordJob reports for every pair it places. The
                // gaps that unwritten records leave are covered by the next test.
                QVERIFY(got[b][j]);
                QVERIFY(want[b][j]->settled);
                QCOMPARE(describe(*got[b][j]), describe(*want[b][j]));
                faults += want[b][j]->status == STATUS_FAULT_SETTLED;
            }
        }
    }
    // Of the 102 records more than 20 must have settled as faults, or the comparison above would
    // have said little about fault flags and texts.
    QVERIFY(faults > 20);
}

void TestFiles::unwrittenRecords()
{
    QTemporaryDir dir;
    RecordStore store;
    recordJob(store, X, {10, 10}, 0, 0);
    // A third card never heard: its block holds only placeholders.
    store.cardPairCounts[PERSPECTIVE_LISTENER][X][2] = 10;
    // The block starts at address 21, after the two cards of ten, and gets no reply, so its
    // records keep their placeholder flag.
    store.addBlocks(PERSPECTIVE_LISTENER, X, 21, {10}, FLAG_CABLE_X,
                    FLAG_PLACEHOLDER | FLAG_CABLE_X, 1);
    TestsList &list = store.tests[PERSPECTIVE_LISTENER][X];
    // Three ways for a record to be left out: unsettled, void and absent. Index 3 of the first
    // block is pair 4; the second block starts at 11, so its indexes 4 and 5 are pairs 15 and 16.
    list[0][3]->settled = false;
    list[1][4]->farEnd.flagsB |= FLAG_VOID;
    list[1][5].reset();

    ExportCSV csv;
    const QString path = dir.filePath(QStringLiteral("u.csv"));
    QVERIFY(csv.writeResults(ResultsHeader(), store.tests[PERSPECTIVE_LISTENER], path));
    const QList<QByteArray> lines = readAll(path).split('\n');
    QStringList pairs;
    for (int i = 11; i < lines.size() - 1; ++i)
        pairs << QString::fromUtf8(lines[i].split(',').value(0));
    QCOMPARE(pairs.join(QLatin1Char(' ')),
             QStringLiteral("1 2 3 5 6 7 8 9 10 11 12 13 14 17 18 19 20"));

    // Read back, every record keeps its place in its block; the block never heard
    // is gone.
    ResultsHeader v;
    CableTests t;
    QCOMPARE(csv.readResults(path, v, t), ExportCSV::ReadResult::Ok);
    QCOMPARE(t[X].size(), size_t(2));
    QStringList places;
    for (const Block &b : t[X])
        for (const auto &r : b)
            places << (r ? QString::number(r->ownEnd.pairA) : QStringLiteral("_"));
    // The underscores stand at pairs 4, 15 and 16: the reader turns a jump in pair number within a
    // block back into empty slots.
    QCOMPARE(places.join(QLatin1Char(' ')),
             QStringLiteral("1 2 3 _ 5 6 7 8 9 10 11 12 13 14 _ _ 17 18 19 20"));
}

void TestFiles::dataLines()
{
    QTemporaryDir dir;
    RecordStore store;
    // Listener 48/50: addresses 49 and 50 are pads.
    recordJob(store, X, {20, 20, 20}, 0, LISTENER_LAYOUT_48_50);
    ExportCSV csv;
    const QString path = dir.filePath(QStringLiteral("d.csv"));
    ResultsHeader header = sampleHeader();
    // The line feed and the carriage return each turn into one space, hence the trailing space in
    // the expected header line. The comma stays, as header values are not split into fields.
    header.exchange = QStringLiteral("North\nEnd,2\r");
    QVERIFY(csv.writeResults(header, store.tests[PERSPECTIVE_LISTENER], path));
    const QByteArray bytes = readAll(path);
    // A hash line is a lead of 7 characters, 64 hex digits and a line feed, 72 bytes in all.
    // Slices at 72 and 144 in these tests rely on it.
    QCOMPARE(bytes.left(ExportCSV::LineLength).size(), 72);
    QCOMPARE(bytes.at(71), '\n');
    QCOMPARE(bytes.at(143), '\n');
    QVERIFY(!bytes.left(144).contains(','));
    // Lines end in a bare line feed on every platform. The seal covers the raw bytes, so a text
    // mode that added carriage returns on writing would change what is checked.
    QVERIFY(!bytes.contains('\r'));
    // Skipping both hash lines makes index 0 the first header line and index 8 the column line.
    const QList<QByteArray> lines = bytes.mid(144).split('\n');
    QCOMPARE(lines[0], QByteArray("# DateTime Test Done:2024-03-05 14:07:09"));
    // The hemisphere letter replaces the minus sign, and six decimals are written even where they
    // are zeros: 151.2099 becomes 151.209900E.
    QCOMPARE(lines[2], QByteArray("# Latitude:33.865143S"));
    QCOMPARE(lines[3], QByteArray("# Longitude:151.209900E"));
    // A line break in a value must not start a line of its own.
    QCOMPARE(lines[4], QByteArray("# Listener Exchange:North End,2 "));
    QCOMPARE(lines[6], QByteArray("# Listener Layout:48/50-Terminations"));
    QCOMPARE(lines[7], QByteArray("# Talker Layout:NBN-Splitter (Decimal)"));
    // Five columns for each leg, then the block and two flag words: 13 fields.
    QCOMPARE(lines[8],
             QByteArray("ListenerPair,ListenerSide,Status,TalkerPair,TalkerSide,ListenerPair,"
                        "ListenerSide,Status,TalkerPair,TalkerSide,Linecard Block Number,"
                        "Linecard A Leg Flag,Linecard B Leg Flag"));
    QCOMPARE(lines.last(), QByteArray());
    // address 1: legs reversed; 4: leg A open; 5: shorted and open; 9: straight;
    // 27: straight, in block 1; 49: a pad whose leg B hears its pair (kept);
    // 50: a pad with a shorted and an open leg.
    QHash<int, QByteArray> want;
    // In the flag words 16 is cable X and 8 is the talker's leg B. A straight pair thus ends in 16
    // and 24, while the reversed pair has these swapped and 2048 added: 2072 and 2064.
    want[1] = "1,AX,V,1,BX,1,BX,V,1,AX,0,2072,2064";
    want[4] = "4,AX,N,?,,4,BX,-,4,BX,0,2,24";
    want[5] = "5,AX,D,?,,5,BX,N,?,,0,1,2";
    want[9] = "9,AX,-,9,AX,9,BX,-,9,BX,0,16,24";
    want[27] = "27,AX,-,27,AX,27,BX,-,27,BX,1,16,24";
    // A pad adds 1024 to both words: 1024 + 2 for the silent leg A and 1024 + 24 for leg B.
    // Hearing nothing is no fault on a pad, so the status is a dash where pair 4 has N.
    want[49] = "49,AX,-,PAD,,49,BX,-,49,BX,2,1026,1048";
    want[50] = "50,AX,D,PAD,,50,BX,-,PAD,,2,1025,1026";
    int seen = 0;
    for (int i = 9; i < lines.size() - 1; ++i) {
        const int pair = lines[i].split(',').value(0).toInt();
        if (want.contains(pair)) {
            QCOMPARE(lines[i], want[pair]);
            ++seen;
        }
    }
    // A wanted line that is absent would never reach the comparison in the loop, so the count is
    // what proves that all seven were found.
    QCOMPARE(seen, want.size());
}

void TestFiles::everyByteChangeRefused()
{
    QTemporaryDir dir;
    ExportCSV csv;
    const QByteArray file = sampleFile(csv, dir.path());
    // The hash lines take 144 bytes, so this makes sure there is real content for the loop below
    // to change.
    QVERIFY(file.size() > 300);
    QVERIFY(csv.verifyData(file));
    QVERIFY(csv.verifyFile(dir.filePath(QStringLiteral("sample.csv"))));
    // Every position, every other value: hash lines and content alike.
    int accepted = 0;
    for (int i = 0; i < file.size(); ++i) {
        // A fresh copy for each position, so a changed file differs from the original in a single
        // byte.
        QByteArray changed = file;
        for (int v = 1; v < 256; ++v) {
            // Values 1 to 255 combined with the original byte give each other value once; 0 is
            // left out because it would restore the file. The cost is 255 checks per byte, or
            // 127,500 for a file of 500 bytes.
            changed[i] = char(uchar(file[i]) ^ v);
            accepted += csv.verifyData(changed);
        }
    }
    QCOMPARE(accepted, 0);
    // The object still accepts the real file after all those refusals, so the zero above does not
    // come from state left by an earlier failure.
    QVERIFY(csv.verifyData(file));
}

void TestFiles::tamperingRefused_data()
{
    // Each text is both the row's name and the key of a branch in the test, so the spellings must
    // agree. The row for a missing file has no branch, because nothing is written for it.
    QTest::addColumn<QString>("how");
    for (const char *how :
         {"salt line edited", "salt line in upper case", "hash lines swapped", "empty",
          "truncated to 71", "truncated to 143", "hash lines only", "last byte missing",
          "half the content", "line appended", "extended and rehashed without the key",
          "sealed with another key", "line feeds as CRLF", "too large", "missing file"})
        QTest::newRow(how) << QString::fromLatin1(how);
}

void TestFiles::tamperingRefused()
{
    QFETCH(QString, how);
    QTemporaryDir dir;
    ExportCSV csv;
    const QByteArray file = sampleFile(csv, dir.path());
    QVERIFY(!file.isEmpty());
    // Digest line, salt line and content are cut apart so that the cases can change one part and
    // leave the others as sealed.
    const QByteArray digest = file.left(72);
    const QByteArray salt = file.mid(72, 72);
    const QByteArray content = file.mid(144);

    QByteArray forged;
    if (how == "salt line edited") {
        QByteArray s = salt;
        // Whatever digit stands here, the result differs from it: 0 becomes 1 and anything else
        // becomes 0.
        s[20] = s[20] == '0' ? '1' : '0';
        forged = digest + s + content;
    } else if (how == "salt line in upper case") {
        forged = digest + salt.toUpper() + content;
        // Makes sure the salt line held a lower case letter; otherwise the forged file would equal
        // the original and rightly verify.
        QVERIFY(forged != file);
    } else if (how == "hash lines swapped") {
        forged = salt + digest + content;
    } else if (how == "empty") {
        forged = QByteArray();
    } else if (how == "truncated to 71") {
        // One byte short of a full digest line. The next case is one byte short of two, and the
        // one after has both hash lines whole with nothing behind them.
        forged = file.left(71);
    } else if (how == "truncated to 143") {
        forged = file.left(143);
    } else if (how == "hash lines only") {
        forged = file.left(144);
    } else if (how == "last byte missing") {
        forged = file.left(file.size() - 1);
    } else if (how == "half the content") {
        forged = file.left(144 + content.size() / 2);
    } else if (how == "line appended") {
        forged = file + "7,AX,-,7,AX,7,BX,-,7,BX,0,16,24\n";
    } else if (how == "extended and rehashed without the key") {
        // What can be made without the key: a digest over salt and content alone,
        // and one over the old digest line followed by the extension.
        const QByteArray ext = "7,AX,-,7,AX,7,BX,-,7,BX,0,16,24\n";
        const QByteArray h1 =
            QCryptographicHash::hash(salt + content + ext, QCryptographicHash::Sha256).toHex();
        const QByteArray h2 =
            QCryptographicHash::hash(digest + ext, QCryptographicHash::Sha256).toHex();
        // The first forgery is checked here, as forged can carry just one on to the common checks.
        // Keeping the 7 leading characters gives both a digest line of the right form and length,
        // so only the digest itself is wrong.
        QVERIFY(!csv.verifyData(digest.left(7) + h1 + '\n' + salt + content + ext));
        forged = digest.left(7) + h2 + '\n' + salt + content + ext;
    } else if (how == "sealed with another key") {
        ExportCSV other;
        other.setKey("another organisation");
        // This replaces sample.csv in the same folder, but the original lives on in memory and is
        // verified again at the end.
        forged = sampleFile(other, dir.path());
        // The file is good under its own key, so the refusal below comes from the key and not from
        // a damaged file.
        QVERIFY(other.verifyData(forged));
    } else if (how == "line feeds as CRLF") {
        QByteArray c = content;
        forged = digest + salt + c.replace("\n", "\r\n");
    } else if (how == "too large") {
        // Sealed correctly, but more than a file may hold after its hash lines.
        QByteArray big = content;
        while (big.size() <= ExportCSV::MaxContentBytes)
            big += "# padding line of a file larger than any job writes\n";
        const QString path = dir.filePath(QStringLiteral("big.csv"));
        RecordStore store;
        ResultsHeader h = sampleHeader();
        // Line breaks in a value are written as spaces one for one, so the text becomes a single
        // long site line of the same length.
        h.site = QString::fromLatin1(big);
        // Writing has no upper bound of its own. The write succeeds, and it is the checks on
        // reading that refuse the file.
        QVERIFY(csv.writeResults(h, store.tests[PERSPECTIVE_LISTENER], path));
        forged = readAll(path);
        QVERIFY(forged.size() > 144 + ExportCSV::MaxContentBytes);
    }

    const QString path = dir.filePath(QStringLiteral("forged.csv"));
    if (how != "missing file")
        QVERIFY(writeAll(path, forged));
    // For the missing file forged is still empty and says nothing about the file on disk, so this
    // check is waived and the path is tested below.
    QVERIFY(!csv.verifyData(forged) || how == "missing file");
    QVERIFY(!csv.verifyFile(path));
    // The path is remembered for a refused file as well, so a caller can still name it.
    QCOMPARE(csv.fileName(), path);
    ResultsHeader v;
    // Known values that must outlast the refusal: reading may change the caller's header and
    // records only once the file has verified.
    v.site = QStringLiteral("kept");
    CableTests t;
    t[X].resize(3);
    // A missing file gives the same result as an altered one; BadFilename is for an empty path.
    QCOMPARE(csv.readResults(path, v, t), ExportCSV::ReadResult::Modified);
    QCOMPARE(v.site, QStringLiteral("kept"));
    QCOMPARE(t[X].size(), size_t(3));
    // The untouched file still verifies with the same object.
    QVERIFY(csv.verifyData(file));
}

void TestFiles::organisationKey()
{
    QTemporaryDir dir;
    ExportCSV org;
    org.setKey("Brimwell North depot key 2026");
    const QByteArray orgFile = sampleFile(org, dir.path());
    const QString path = dir.filePath(QStringLiteral("sample.csv"));
    // The checks through the path come before the second sampleFile call, which writes to this
    // same file.
    QVERIFY(org.verifyFile(path));
    ResultsHeader v;
    CableTests t;
    QCOMPARE(org.readResults(path, v, t), ExportCSV::ReadResult::Ok);
    QCOMPARE(int(t.size()), 2);

    ExportCSV builtIn;
    QVERIFY(!builtIn.verifyFile(path));
    QCOMPARE(builtIn.readResults(path, v, t), ExportCSV::ReadResult::Modified);
    ExportCSV otherOrg;
    // Differs from the first key in its last character alone, so the whole key has to count.
    otherOrg.setKey("Brimwell North depot key 2027");
    QVERIFY(!otherOrg.verifyFile(path));

    // And the other way: a file of the built-in key does not load under the
    // organisation's key, until the key is taken away again.
    const QByteArray plain = sampleFile(builtIn, dir.path());
    QVERIFY(builtIn.verifyData(plain));
    QVERIFY(!org.verifyData(plain));
    // An empty key puts the object back on the built-in key; it does not switch sealing off. The
    // organisation's file is then refused by the very object that wrote it.
    org.setKey(QByteArray());
    QVERIFY(org.verifyData(plain));
    QVERIFY(!org.verifyData(orgFile));
    // The key never reaches the file.
    QVERIFY(!orgFile.contains("depot"));
}

// Files sealed by earlier builds and kept by technicians must open with every later
// build: these were sealed with the built-in key or an organisation's key and are
// checked in as they were written. A change to the key words, the markers or the MAC
// makes them refuse to open here first.
void TestFiles::storedFilesStillOpen_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QByteArray>("key"); // empty: the built-in key
    // Eight texts in the order the test collects them: test time, position time, latitude,
    // longitude, exchange, site, listener layout, talker layout.
    QTest::addColumn<QStringList>("header");
    QTest::addColumn<QString>("cellsX"); // the records' cell texts, blocks split by " | "
    QTest::addColumn<QString>("cellsC");
    // Both folder macros must expand to string literals, since the slash is joined to them at
    // compile time.
    const QString samples = QStringLiteral(VK620_SAMPLES_DIR "/");
    const QString seeds = QStringLiteral(VK620_RESULTS_SEEDS_DIR "/");
    // The cells follow heardAt: pair 1 reversed reads B1/A1, pair 2 hearing 4 reads A4/B4, pair 3
    // on the other cable reads CA3/CB3, and a straight pair such as 8 shows its number alone.
    QTest::newRow("built-in key") << samples + "built_in_key.csv" << QByteArray()
                                  << QStringList{"2026-03-05 14:07:09",
                                                 "2026-03-05 03:07:09",
                                                 "33.865143S",
                                                 "151.209900E",
                                                 "Central",
                                                 "Frame 3",
                                                 "Normal",
                                                 "Normal"}
                                  << "B1/A1 A4/B4 CA3/CB3 N/B4 D/N A6/B6 N/N 8 9 B10/A10 | "
                                     "A13/B13 CA12/CB12 N/B13 D/N A15/B15 N/N"
                                  << "B1/A1 A4/B4 XA3/XB3 N/B4";
    // A job without a position leaves three header values empty. Codes are doubled in this layout,
    // so the second pair reads A6/B6 and the eighth reads 16.
    QTest::newRow("organisation key")
        << samples + "organisation_key.csv" << QByteArray("Brimwell North depot 2026")
        << QStringList{"2026-03-06 09:30:00",   "", "", "", "North", "MDF 2", "48/50-Terminations",
                       "NBN-Splitter (Decimal)"}
        << "B2/A2 A6/B6 CA6/CB6 N/B8 D/N A12/B12 N/N 16 18 B20/A20 A24/B24 CA24/CB24"
        << "";
    // Loopback expects the other cable, which turns the usual picture round: the third pair hears
    // X from its place on C and shows a plain 3, while legs that hear C are shown with their
    // cable.
    QTest::newRow("organisation key with a comma")
        << samples + "organisation_key_with_comma.csv" << QByteArray("n0rth,7Q")
        << QStringList{"2026-03-07 16:45:30",
                       "2026-03-05 03:07:09",
                       "33.865143S",
                       "151.209900E",
                       "South",
                       "Pit 4",
                       "Normal",
                       "Loopback"}
        << ""
        << "CB1/CA1 CA4/CB4 3 N/CB4 D/N";
    // Written by the Windows build (tests/windows), under a German locale.
    QTest::newRow("saved on Windows")
        << samples + "saved_on_windows.csv" << QByteArray()
        << QStringList{"2026-12-18 14:07:09", "2026-12-18 03:07:09", "33.865143S", "151.209900E",
                       "Exch: West", "Frame \"7\"", "Normal", "Normal"}
        << "1 B2/A2 3 4 5 6 7 8 9 10"
        << "";
    // The six values the first two seed rows share; each adds its own two layout names. The
    // terminations row has no position and spells out its list.
    const QStringList seedHeader{"2026-12-15 15:05:06",
                                 "2026-12-15 04:05:06",
                                 "33.865143S",
                                 "151.209900E",
                                 "Central",
                                 "Frame 3"};
    // The seed files repeat every five pairs, not nine: reversed, nothing heard, leg A shorted,
    // then two straight ones.
    QTest::newRow("seed: two cables")
        << seeds + "normal_two_cables.csv" << QByteArray()
        << seedHeader + QStringList{"Normal", "Normal"}
        << "B1/A1 N/N D/B3 4 5 B6/A6 N/N D/B8 9 10 B11/A11 N/N D/B13 14 15 B16/A16 N/N D/B18 19 "
           "20 | B21/A21 N/N D/B23 24 25 B26/A26 N/N D/B28 29 30"
        << "B1/A1 N/N D/B3 4 5 B6/A6 N/N D/B8 9 10 B11/A11 N/N D/B13 14 15 B16/A16";
    // Pairs 4 and 5 are straight but hear their own cable C, which loopback does not expect, so
    // both legs are spelled out.
    QTest::newRow("seed: loopback")
        << seeds + "loopback_c_only.csv" << QByteArray()
        << seedHeader + QStringList{"96/100-Terminations", "Loopback"} << ""
        << "CB1/CA1 N/N D/CB3 CA4/CB4 CA5/CB5 CB6/CA6 N/N D/CB8 CA9/CB9 CA10/CB10 | "
           "CB11/CA11 N/N D/CB13 CA14/CB14 CA15/CB15 CB16/CA16 N/N D/CB18 CA19/CB19 CA20/CB20";
    // Row and position are two digits each, with sixteen codes to a row. Address 8 has code 16 and
    // reads 0116; address 9 has code 18 and reads 0202.
    QTest::newRow("seed: terminations")
        << seeds + "terminations_nbn.csv" << QByteArray() << QStringList{"2026-12-15 15:05:06",
                                                                         "",
                                                                         "",
                                                                         "",
                                                                         "Central",
                                                                         "Frame 3",
                                                                         "48/50-Terminations",
                                                                         "NBN-Splitter (Row+Pair)"}
        << "B0102/A0102 N/N D/B0106 0108 0110 B0112/A0112 N/N D/B0116 0202 0204 B0206/A0206 N/N "
           "D/B0210 0212 0214 B0216/A0216 N/N D/B0304 0306 0308 | B0310/A0310 N/N D/B0314 0316 "
           "0402 B0404/A0404 N/N D/B0408 0410 0412 B0414/A0414 N/N D/B0502 0504 0506 B0508/A0508 "
           "N/N D/B0512 0514 0516 | B0602/A0602 N/N D/B0606 0608 0610 B0612/A0612 N/N D/B0616 "
           "A0702/B0702 A0704/B0704 B0706/A0706 N/N D/B0710 A0712/B0712 A0714/B0714 B0716/A0716 "
           "N/N D/B0804 A0806/B0806 A0808/B0808"
        << "";
}

void TestFiles::storedFilesStillOpen()
{
    QFETCH(QString, path);
    QFETCH(QByteArray, key);
    // Builds the same text form as the table: a space between records, a bar between blocks and a
    // dash for an empty slot.
    const auto cells = [](const TestsList &list) {
        QStringList blocks;
        for (const auto &block : list) {
            QStringList texts;
            for (const auto &r : block)
                texts << (r ? r->text : QStringLiteral("-"));
            blocks << texts.join(QLatin1Char(' '));
        }
        return blocks.join(QStringLiteral(" | "));
    };

    ExportCSV csv;
    // Rows for the built-in key carry an empty key, which setKey takes as a return to the built-in
    // one.
    csv.setKey(key);
    QVERIFY(csv.verifyFile(path));
    ResultsHeader v;
    CableTests t;
    QCOMPARE(csv.readResults(path, v, t), ExportCSV::ReadResult::Ok);
    // QTEST compares with the column of that name in the current row, so these names must match
    // those added in the data slot.
    QTEST((QStringList{v.testDone, v.gpsTime, v.latitude, v.longitude, v.exchange, v.site,
                       v.listenerLayout, v.talkerLayout}),
          "header");
    QTEST(cells(t[X]), "cellsX");
    QTEST(cells(t[C]), "cellsC");

    // Under any other key (the built-in one included) the same file is refused.
    ExportCSV other;
    // Picks a key of the other sort: an organisation's for a built-in file, the built-in one for
    // an organisation's file.
    other.setKey(key.isEmpty() ? QByteArray("Brimwell North depot 2026") : QByteArray());
    QVERIFY(!other.verifyFile(path));
    // The right key with one character added. For built-in rows the key is empty, so this is
    // simply the key x.
    other.setKey(key + 'x');
    QVERIFY(!other.verifyFile(path));
}

// What follows the two hash lines may be 1 MiB exactly; one byte more is refused,
// however well sealed.
void TestFiles::contentSizeBound_data()
{
    QTest::addColumn<int>("beyond");
    QTest::addColumn<bool>("loads");
    QTest::newRow("exactly the bound") << 0 << true;
    QTest::newRow("one byte more") << 1 << false;
    QTest::newRow("one byte less") << -1 << true;
}

void TestFiles::contentSizeBound()
{
    QFETCH(int, beyond);
    QFETCH(bool, loads);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("big.csv"));
    RecordStore store;
    recordJob(store, X, {4}, 0, 0);
    ResultsHeader h = sampleHeader();
    // With the site empty, the first write measures everything in the content except the site's
    // own text.
    h.site.clear();
    ExportCSV csv;
    QVERIFY(csv.writeResults(h, store.tests[PERSPECTIVE_LISTENER], path));
    const qint64 without = QFileInfo(path).size() - 2 * ExportCSV::LineLength;
    // The site line takes the rest, so the content is the bound plus beyond.
    h.site = QString(int(ExportCSV::MaxContentBytes - without + beyond), QLatin1Char('s'));
    QVERIFY(csv.writeResults(h, store.tests[PERSPECTIVE_LISTENER], path));
    const QByteArray bytes = readAll(path);
    // Confirms that the file really has the intended size before its acceptance or refusal is
    // judged.
    QCOMPARE(bytes.size() - 2 * ExportCSV::LineLength, ExportCSV::MaxContentBytes + beyond);

    QCOMPARE(csv.verifyData(bytes), loads);
    QCOMPARE(csv.verifyFile(path), loads);
    ResultsHeader v;
    CableTests t;
    QCOMPARE(csv.readResults(path, v, t),
             loads ? ExportCSV::ReadResult::Ok : ExportCSV::ReadResult::Modified);
    if (loads) {
        // A file at the bound has to load in full, with the long site line uncut and the four
        // records behind it intact.
        QCOMPARE(v.site, h.site);
        QCOMPARE(t[X].size(), size_t(1));
        QCOMPARE(t[X][0].size(), size_t(4));
    }
}

void TestFiles::failedWriteKeepsOldFile_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("cancelled dialog") << "cancelled";
    QTest::newRow("no such folder") << "nofolder";
    QTest::newRow("path is a folder") << "folder";
    QTest::newRow("read-only folder") << "readonly";
    QTest::newRow("device full") << "full";
}

void TestFiles::failedWriteKeepsOldFile()
{
    QFETCH(QString, how);
    QTemporaryDir dir;
    RecordStore store;
    recordJob(store, X, {20, 20}, 0, 0);
    const QString old = dir.filePath(QStringLiteral("job.csv"));
    const QByteArray oldBytes = "an earlier file\n";
    // The earlier file sits at the path that some cases write to, and in the same folder as the
    // others. Its bytes are compared after the failure.
    QVERIFY(writeAll(old, oldBytes));

    QString path = old;
    ExportCSV csv;
    // Starts as true so that a row without a matching branch fails at the check below and does not
    // pass by doing nothing.
    bool ok = true;
    if (how == "cancelled") {
        ok = csv.writeResults(sampleHeader(), store.tests[PERSPECTIVE_LISTENER], QString());
    } else if (how == "nofolder") {
        path = dir.filePath(QStringLiteral("gone/job.csv"));
        ok = csv.writeResults(sampleHeader(), store.tests[PERSPECTIVE_LISTENER], path);
    } else if (how == "folder") {
        ok = csv.writeResults(sampleHeader(), store.tests[PERSPECTIVE_LISTENER], dir.path());
    } else if (how == "readonly") {
        // A non-empty answer is the reason why the permission would not stop a write here, and the
        // case is skipped with that reason.
        const QString why = writefaults::whyReadOnlyFolderDoesNotBind();
        if (!why.isEmpty())
            QSKIP(qPrintable(why));
        QVERIFY(QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::ExeOwner));
        ok = csv.writeResults(sampleHeader(), store.tests[PERSPECTIVE_LISTENER], old);
        // Restored before any check can leave the function, because the retry below and the
        // removal of the temporary folder both need write permission.
        QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    } else if (how == "full") {
        // A file size limit makes every write past 200 bytes fail as on a full disk.
        if (!writefaults::limitFileSize(200))
            QSKIP("no file size limit on this platform to stand in for a full disk");
        ok = csv.writeResults(sampleHeader(), store.tests[PERSPECTIVE_LISTENER], old);
        // Lifted before the checks: the retry at the end must be able to write the whole file.
        writefaults::clearFileSizeLimit();
    }
    QVERIFY(!ok);
    QCOMPARE(readAll(old), oldBytes);
    // The folder lists the old file alone, so a failed write leaves no partial or temporary file
    // beside it.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{QStringLiteral("job.csv")});
    // The same object writes the same file once the obstacle is gone.
    QVERIFY(csv.writeResults(sampleHeader(), store.tests[PERSPECTIVE_LISTENER], old));
    QVERIFY(csv.verifyFile(old));
}

void TestFiles::fileNames_data()
{
    QTest::addColumn<QString>("time");
    QTest::addColumn<QString>("exchange");
    QTest::addColumn<QString>("site");
    QTest::addColumn<QString>("name");
    // The time loses its dashes and colons, and its space becomes an underscore. In the exchange
    // and site a banned character becomes an underscore, and the three parts are joined with
    // underscores.
    QTest::newRow("example") << "2024-03-05 14:07:09"
                             << "A-1"
                             << "B/2"
                             << "20240305_140709_A_1_B_2.csv";
    // Twelve banned characters give twelve underscores, none merged or dropped. With the two
    // separators that makes fourteen in a row.
    QTest::newRow("every banned character") << "2024-03-05 14:07:09"
                                            << "<>:\"/\\|?*%@-"
                                            << "ok"
                                            << "20240305_140709______________ok.csv";
    QTest::newRow("control characters") << "2024-03-05 14:07:09"
                                        << QStringLiteral("E\t1")
                                        << QStringLiteral("S\x01")
                                        << "20240305_140709_E_1_S_.csv";
    // In the time, banned characters vanish where the names would get an underscore, so the
    // question mark and star leave no trace.
    QTest::newRow("banned characters leave the time") << "2024-03-05 14:07:09?*"
                                                      << "E"
                                                      << "S"
                                                      << "20240305_140709_E_S.csv";
    // The separators stay even when there is nothing to separate.
    QTest::newRow("empty values") << ""
                                  << ""
                                  << ""
                                  << "__.csv";
    QTest::newRow("spaces kept in names") << "2024-03-05 14:07:09"
                                          << "North End"
                                          << "a.b"
                                          << "20240305_140709_North End_a.b.csv";
    // Dots are allowed, but the slash is replaced, so the result stays a single name inside the
    // chosen folder.
    QTest::newRow("no climbing out") << "2024-03-05 14:07:09"
                                     << "../.."
                                     << "x"
                                     << "20240305_140709_.._.._x.csv";
}

void TestFiles::fileNames()
{
    QFETCH(QString, time);
    QFETCH(QString, exchange);
    QFETCH(QString, site);
    QFETCH(QString, name);
    ResultsHeader v;
    v.testDone = time;
    v.exchange = exchange;
    v.site = site;
    QCOMPARE(ExportCSV::defaultPath(v, QStringLiteral("/data/saves")),
             QStringLiteral("/data/saves/") + name);
}

// Every character Windows refuses in a name, in the exchange and site: the default
// name is one the file system takes, and the file keeps the names as typed, sealed.
void TestFiles::refusedCharactersSaveUnderAValidName()
{
    QTemporaryDir dir;
    RecordStore store;
    recordJob(store, X, {4}, 0, 0);
    ResultsHeader v = sampleHeader();
    v.exchange = QStringLiteral("Exch: \"North\" <1>");
    v.site = QStringLiteral("Frame|3? *");
    const QString path = ExportCSV::defaultPath(v, dir.path());
    // Each refused character gives one underscore and spaces stay, so the colon and the space
    // after it become an underscore and a space.
    QCOMPARE(QFileInfo(path).fileName(),
             QStringLiteral("20240305_140709_Exch_ _North_ _1__Frame_3_ _.csv"));
    ExportCSV csv;
    QVERIFY2(csv.writeResults(v, store.tests[PERSPECTIVE_LISTENER], path),
             qPrintable(csv.errorString()));
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{QFileInfo(path).fileName()});
    ResultsHeader read;
    CableTests tests;
    // A new object with the built-in key reads the file, so the names come from the file itself
    // and not from the header that was written.
    QCOMPARE(ExportCSV().readResults(path, read, tests), ExportCSV::ReadResult::Ok);
    QCOMPARE(read.exchange, v.exchange);
    QCOMPARE(read.site, v.site);
}

void TestFiles::sameSecondReplaces()
{
    QTemporaryDir dir;
    RecordStore store;
    recordJob(store, X, {10}, 0, 0);
    // The default path is built from the time, exchange and site, so using one header for both
    // writes gives one path.
    const ResultsHeader v = sampleHeader();
    ExportCSV csv;
    QVERIFY(csv.writeResults(v, store.tests[PERSPECTIVE_LISTENER],
                             ExportCSV::defaultPath(v, dir.path())));
    // Read before the second write, which replaces this file.
    const QByteArray first = readAll(ExportCSV::defaultPath(v, dir.path()));
    recordJob(store, X, {10, 10}, 0, 0);
    QVERIFY(csv.writeResults(v, store.tests[PERSPECTIVE_LISTENER],
                             ExportCSV::defaultPath(v, dir.path())));
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files).size(), 1);
    const QByteArray second = readAll(ExportCSV::defaultPath(v, dir.path()));
    QVERIFY(second.size() > first.size());
    QVERIFY(first.mid(72, 72) != second.mid(72, 72)); // a new salt for every file
    QVERIFY(csv.verifyFile(ExportCSV::defaultPath(v, dir.path())));
}

void TestFiles::importLines_data()
{
    QTest::addColumn<QStringList>("lines");
    // cable:records per block, then the last record as "pair text status".
    QTest::addColumn<QString>("shape");
    QTest::addColumn<QString>("record");
    // Three column names are enough: the line is recognised by its beginning, and records are read
    // by position and not by column name.
    const QString head = QStringLiteral("ListenerPair,ListenerSide,Status");
    const QString good = QStringLiteral("5,AX,-,5,AX,5,BX,-,5,BX,0,16,24");

    // The record is given as pair, text and status; 6 is what a straight pair settles to, 4 a
    // fault and 2 a pair where nothing is heard.
    QTest::newRow("plain") << QStringList{head, good} << "X:1"
                           << "5 5 6";
    // The column line opens the body. Without it even a well-formed record line is passed over.
    QTest::newRow("no column header: nothing") << QStringList{good} << ""
                                               << "";
    QTest::newRow("fewer than 9 fields") << QStringList{head, "5,AX,-,5,AX,5,BX,-"} << ""
                                         << "";
    // Nine fields are the minimum. Leg B's talker side is then absent, so that leg reads as a bare
    // 5 without side or cable, and the pair settles as a fault.
    QTest::newRow("exactly 9 fields") << QStringList{head, "5,AX,-,5,AX,5,BX,-,5"} << "X:1"
                                      << "5 XA5/5 4";
    // The leg letter decides where a half belongs, not its place in the line: A heard 9 and B
    // heard 7 although B comes first.
    QTest::newRow("legs written B first")
        << QStringList{head, "5,BX,P,7,BX,5,AX,P,9,AX,0,8216,8208"} << "X:1"
        << "5 A9/B7 4";
    // A leg name without a cable letter puts the record on C.
    QTest::newRow("no cable: C list") << QStringList{head, "5,A,N,?,,5,B,N,?,,0,2,2"} << "C:1"
                                      << "5 N/N 2";
    QTest::newRow("pair not a number reads 0")
        << QStringList{head, "x,AX,-,5,AX,5,BX,-,5,BX,0,16,24"} << "X:1"
        << "0 A5/B5 4";
    // The highest block number accepted. The 999 blocks before it are created empty, so the number
    // in a line sets how much is allocated and has to be bounded.
    QTest::newRow("block 999") << QStringList{head, "5,AX,-,5,AX,5,BX,-,5,BX,999,16,24"}
                               << "X:1000 blocks, last 1"
                               << "5 5 6";
    // A number past the bound drops the whole line. The next row does the same with one too large
    // for 32 bits.
    QTest::newRow("block 1000") << QStringList{head, "5,AX,-,5,AX,5,BX,-,5,BX,1000,16,24"} << ""
                                << "";
    QTest::newRow("block four billion")
        << QStringList{head, "5,AX,-,5,AX,5,BX,-,5,BX,4000000000,16,24"} << ""
        << "";
    // Text that does not parse as an unsigned number, here 2^64 and below -3, is treated
    // differently from a number that is too large: the record stays and goes into the current
    // block.
    QTest::newRow("block 2^64 is no number")
        << QStringList{head, "5,AX,-,5,AX,5,BX,-,5,BX,18446744073709551616,16,24"} << "X:1"
        << "5 5 6";
    QTest::newRow("block not a number keeps the block")
        << QStringList{head, "5,AX,-,5,AX,5,BX,-,5,BX,-3,16,24"} << "X:1"
        << "5 5 6";
    // Pairs up to 65535 are read. Larger or negative listener pairs, and a talker pair of 65536,
    // drop the line; they are not cut down to 16 bits.
    QTest::newRow("listener pair 65535")
        << QStringList{head, "65535,AX,-,65535,AX,65535,BX,-,65535,BX,0,16,24"} << "X:1"
        << "65535 65535 6";
    QTest::newRow("listener pair 2^31-1")
        << QStringList{head, "2147483647,AX,-,1,AX,2147483647,BX,-,1,BX,0,16,24"} << ""
        << "";
    QTest::newRow("negative listener pair")
        << QStringList{head, "-1,AX,-,1,AX,-1,BX,-,1,BX,0,16,24"} << ""
        << "";
    QTest::newRow("talker pair 65536")
        << QStringList{head, "5,AX,-,65536,AX,5,BX,-,5,BX,0,16,24"} << ""
        << "";
    // Unreadable flag words do not cost the record: it still reads as straight from the other
    // fields.
    QTest::newRow("flag word not a number")
        << QStringList{head, "5,AX,-,5,AX,5,BX,-,5,BX,0,zz,99999999999"} << "X:1"
        << "5 5 6";
    QTest::newRow("PAD far pair, nothing heard")
        << QStringList{head, "49,AX,-,PAD,,49,BX,-,PAD,,0"} << "X:1"
        << "49 N/N 2";
    QTest::newRow("status letters without flag columns")
        << QStringList{head, "5,AX,FP,9,AX,5,BX,-,5,BX"} << "X:1"
        << "5 A9/B5 4";
    // Lines without a block column are dealt out ten to a block, so eleven of them give blocks of
    // 10 and 1.
    QStringList eleven{head};
    for (int i = 1; i <= 11; ++i)
        eleven << QStringLiteral("%1,AX,-,%1,AX,%1,BX,-,%1,BX").arg(i);
    QTest::newRow("no block column: ten per block") << eleven << "X:10,1"
                                                    << "11 11 6";
    // A block holds 32 slots. The 33rd record is dropped and does not start a new block.
    QStringList full{head};
    for (int i = 1; i <= 33; ++i)
        full << QStringLiteral("%1,AX,-,%1,AX,%1,BX,-,%1,BX,0,16,24").arg(i);
    QTest::newRow("33 records in one block") << full << "X:32"
                                             << "32 32 6";
    // Block 999 already holds one record, and nine more fill it to ten. The tenth line would need
    // block 1000 and is dropped with the one after it, so pair 9 is last.
    QTest::newRow("no block column past block 999")
        << (QStringList{head, "1,AX,-,1,AX,1,BX,-,1,BX,999,16,24"} + eleven.mid(1))
        << "X:1000 blocks, last 10"
        << "9 9 6";
    // Block 2 arrives before block 0, and block 1 is never named but still exists, empty. C is
    // listed before X, so the last record comes from X's third block.
    QTest::newRow("blocks 0 and 2 on both cables")
        << QStringList{head, "1,AX,-,1,AX,1,BX,-,1,BX,2,16,24", "2,AC,-,2,AC,2,BC,-,2,BC,0,32,40",
                       "3,AX,-,3,AX,3,BX,-,3,BX,0,16,24"}
        << "C:1 X:1,0,1"
        << "1 1 6";
    // The first record takes slot 0 whatever its pair. Pair 4 then skips one slot and pair 7 two,
    // while a repeated or lower pair takes the next slot: 2 _ 4 _ _ 7 7 1, eight slots with three
    // empty.
    QTest::newRow("positions not written stay empty")
        << QStringList{head,
                       "2,AX,-,2,AX,2,BX,-,2,BX,0,16,24",
                       "4,AX,-,4,AX,4,BX,-,4,BX,0,16,24",
                       "7,AX,-,7,AX,7,BX,-,7,BX,0,16,24",
                       "7,AX,-,7,AX,7,BX,-,7,BX,0,16,24",
                       "1,AX,-,1,AX,1,BX,-,1,BX,0,16,24"}
        << "X:8---"
        << "1 1 6";
    // Pair 33 would land in slot 32, past the last one, and is dropped without moving the place
    // reached. Pair 32 then goes to slot 31, leaving 30 empty slots after pair 1.
    QTest::newRow("a gap beyond 32 slots")
        << QStringList{head, "1,AX,-,1,AX,1,BX,-,1,BX,0,16,24",
                       "33,AX,-,33,AX,33,BX,-,33,BX,0,16,24", "32,AX,-,32,AX,32,BX,-,32,BX,0,16,24"}
        << "X:32" + QString(30, QLatin1Char('-')) << "32 32 6";
    QTest::newRow("CRLF line ends") << QStringList{head + "\r", good + "\r"} << "X:1"
                                    << "5 5 6";
    // Blank and unreadable lines are passed over both before and after the column line, and do not
    // end the body.
    QTest::newRow("empty and odd lines")
        << QStringList{"", head, "", ",,,,", "\xff\xfe", good} << "X:1"
        << "5 5 6";
}

void TestFiles::importLines()
{
    QFETCH(QStringList, lines);
    QFETCH(QString, shape);
    QFETCH(QString, record);
    ResultsHeader v;
    CableTests tests;
    tests[X].resize(2); // replaced, never added to
    // The text goes straight to the parser without hash lines, so these rows can hold content that
    // writeResults would not produce.
    ExportCSV::readContent(lines.join(QLatin1Char('\n')).toUtf8() + '\n', v, tests);

    QStringList got;
    // Ends up at the last filled slot in map order. It points into tests, so tests must not be
    // changed before it is used.
    const TestRecord *last = nullptr;
    for (const auto &e : tests) {
        QStringList sizes;
        for (const Block &b : e.second) {
            // The size counts empty slots too; each of them then adds a dash to the same entry.
            sizes << QString::number(b.size());
            for (const auto &r : b) {
                if (!r) {
                    sizes.last() += QLatin1Char('-'); // an empty slot
                    continue;
                }
                QVERIFY(r->settled);
                last = r.get();
            }
        }
        // Long lists are shortened to a count and the last size, as the rows that reach block 999
        // would otherwise print a thousand numbers.
        if (sizes.size() > 5)
            got << QStringLiteral("%1:%2 blocks, last %3")
                       .arg(e.first)
                       .arg(sizes.size())
                       .arg(sizes.last());
        else
            got << e.first + QLatin1Char(':') + sizes.join(QLatin1Char(','));
    }
    QCOMPARE(got.join(QLatin1Char(' ')), shape);
    const QString lastText =
        last ? QStringLiteral("%1 %2 %3").arg(last->ownEnd.pairA).arg(last->text).arg(last->status)
             : QString();
    QCOMPARE(lastText, record);
}

void TestFiles::headerLines()
{
    // A value runs from the first colon to the line's end, so A:B stays whole, and a doubled hash
    // sign is tolerated. A line without a colon sets nothing, and a header line after the column
    // line no longer counts.
    const QByteArray content = "# DateTime Test Done:2024-03-05 14:07:09\n"
                               "# Listener Exchange:A:B\n"
                               "# Listener Site:\n"
                               "# # Latitude:1.5N\n"
                               "# Listener Layout:96/100-Terminations\n"
                               "# Talker Layout:Loopback\n"
                               "# Unknown:x\n"
                               "# Longitude\n"
                               "ListenerPair,ListenerSide\n"
                               "# Listener Site:after the body began\n"
                               "97,AX,-,97,AX,97,BX,-,97,BX,0,16,24\n";
    ResultsHeader v;
    // An old value that must be gone afterwards, since the file gives an empty site.
    v.site = QStringLiteral("old");
    CableTests t;
    ExportCSV::readContent(content, v, t);
    QCOMPARE(v.testDone, QStringLiteral("2024-03-05 14:07:09"));
    QCOMPARE(v.exchange, QStringLiteral("A:B"));
    QCOMPARE(v.site, QString());
    QCOMPARE(v.latitude, QStringLiteral("1.5N"));
    QCOMPARE(v.longitude, QString());
    QCOMPARE(v.listenerLayoutCode(), LISTENER_LAYOUT_96_100);
    QCOMPARE(v.talkerLayoutCode(), TALKER_LAYOUT_LOOPBACK);
    // The record is mapped with the file's layouts: 97 is a pad under 96/100, and
    // loopback expects the other cable.
    QCOMPARE(int(t[X].size()), 1);
    // The single record sits in slot 0 although its pair is 97: leading positions are not padded.
    const TestRecord &r = *t[X][0][0];
    QCOMPARE(r.ownEnd.shownCableA, QStringLiteral("PAD"));
    // The layout code of a record read back is made from the two header lines. Its lowest bit is
    // the one recordJob also adds to the codes it places.
    QCOMPARE(r.ownEnd.layoutCode, uint32_t(0x80 | 32 | 6 | 1));
}

void TestFiles::headerValues_data()
{
    QTest::addColumn<QString>("gps");
    QTest::addColumn<QString>("lat");
    QTest::addColumn<QString>("lon");
    QTest::addColumn<QDateTime>("time");
    QTest::addColumn<bool>("coordinate");
    QTest::addColumn<double>("latitude");
    QTest::addColumn<double>("longitude");
    const QDateTime t(QDate(2024, 3, 5), QTime(14, 7, 9));
    QTest::newRow("written form") << "2024-03-05 14:07:09"
                                  << "33.865143S"
                                  << "151.209900E" << t << true << -33.865143 << 151.2099;
    // A time in the form used for file names is read as well. The W letter makes the longitude
    // negative.
    QTest::newRow("file name form") << "20240305_140709"
                                    << "1N"
                                    << "2W" << t << true << 1.0 << -2.0;
    // The date is day, month and two-digit year, read as 2024. A minus sign together with S still
    // gives -5 and does not flip back to 5, and a number without a letter keeps its sign.
    QTest::newRow("short year form") << "05/03/24 14:07:09"
                                     << "-5S"
                                     << "7" << t << true << -5.0 << 7.0;
    QTest::newRow("no fix") << ""
                            << ""
                            << "" << QDateTime() << false << 0.0 << 0.0;
    // One unreadable half makes the whole coordinate invalid, even though the longitude could be
    // read alone.
    QTest::newRow("latitude not a number") << "x"
                                           << "abcN"
                                           << "2E" << QDateTime() << false << 0.0 << 0.0;
    // A latitude of 91 parses as a number but lies outside -90 to 90, so the coordinate is not
    // valid.
    QTest::newRow("beyond the poles") << ""
                                      << "91N"
                                      << "2E" << QDateTime() << false << 0.0 << 0.0;
}

void TestFiles::headerValues()
{
    QFETCH(QString, gps);
    QFETCH(QString, lat);
    QFETCH(QString, lon);
    QFETCH(QDateTime, time);
    QFETCH(bool, coordinate);
    QFETCH(double, latitude);
    QFETCH(double, longitude);
    ResultsHeader v;
    v.gpsTime = gps;
    v.latitude = lat;
    v.longitude = lon;
    const QGeoPositionInfo p = v.position();
    QCOMPARE(p.timestamp(), time);
    QCOMPARE(p.coordinate().isValid(), coordinate);
    // The numbers are compared for valid rows alone, as an invalid QGeoCoordinate returns NaN and
    // fails any comparison.
    if (coordinate) {
        QVERIFY(qAbs(p.coordinate().latitude() - latitude) < 1e-9);
        QVERIFY(qAbs(p.coordinate().longitude() - longitude) < 1e-9);
    }
    // Without a fix the written values are empty.
    const ResultsHeader none =
        ResultsHeader::fromJob(time, QGeoPositionInfo(), QString(), QString(), 0x40, 0x08);
    QCOMPARE(none.gpsTime, QString());
    QCOMPARE(none.latitude, QString());
    QCOMPARE(none.longitude, QString());
    // Codes 0x40 and 0x08, given to fromJob above, are both written under the name Normal.
    QCOMPARE(none.listenerLayout, QStringLiteral("Normal"));
    QCOMPARE(none.talkerLayout, QStringLiteral("Normal"));
}

// Runs on a core application without a display. The generated moc source is included after it
// because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestFiles)
#include "tst_files.moc"
