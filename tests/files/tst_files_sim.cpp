// A listener job recorded from the virtual controllers, both cables, saved and read
// back: the same records, block by block.

// The simulator's headers name a parameter "signals": they go before any QObject header.
#include "vc620simapi.h"
#include "vc620world.h"
#include "simdriver.h"

#include "devicechangefilter.h"
#include "exportcsv.h"
#include "ftd2xxraw.h"
#include "pairevaluation.h"
#include "recordstore.h"
#include "vc620controller.h"

#include <QGeoCoordinate>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

using vc620sim::World;

namespace {

// Both serials must agree with the "serial" entries of kScenario: the test converts them with
// toInt() to select the talker, to trap it and to check which device opens next.
const QString kTalker = QStringLiteral("42001");
const QString kListener = QStringLiteral("42002");

// Two 20-pair cards at each end; a 40-pair cable with a fault of every kind.
const char kScenario[] = R"({
  "controllers": [
    { "serial": "42001",
      "cards": [
        { "class": 4, "model": 3, "variantA": 6, "variantB": 1, "pairs": 20, "wires": 2,
          "firmware": 23, "serial": 710101 },
        { "class": 4, "model": 3, "variantA": 6, "variantB": 1, "pairs": 20, "wires": 2,
          "firmware": 23, "serial": 710102 } ],
      "gps": { "fix": true, "latitude": -33.853908, "longitude": 151.205760 } },
    { "serial": "42002",
      "cards": [
        { "class": 4, "model": 3, "variantA": 6, "variantB": 1, "pairs": 20, "wires": 2,
          "firmware": 23, "serial": 710201 },
        { "class": 4, "model": 3, "variantA": 6, "variantB": 1, "pairs": 20, "wires": 2,
          "firmware": 23, "serial": 710202 } ] }
  ],
  "cables": [
    { "talker": "42001", "listener": "42002", "pairs": 38,
      "faults": [
        { "kind": "wrongPair", "pair": 5, "to": 7 },
        { "kind": "open", "pair": 9, "leg": "A" },
        { "kind": "shorted", "pair": 10, "leg": "B" },
        { "kind": "reversed", "pair": 14 },
        { "kind": "otherCable", "pair": 22 },
        { "kind": "split", "pair": 25, "with": 26 },
        { "kind": "marked", "pair": 30, "leg": "A" },
        { "kind": "noisy", "pair": 33, "leg": "B" } ] }
  ]
})";

} // namespace

// One controller object plays both ends in turn. It beacons as the talker, is closed while that
// device stays trapped, then opens the listener and records its replies into a RecordStore, which
// is written, read back and compared.
class TestFilesSim : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void recordedJobRoundTrip();

private:
    bool select(VC620Controller &c, int serial);
    bool fastFrames(VC620Controller &c);
};

void TestFilesSim::initTestCase()
{
    // QSignalSpy and queued connections can only carry argument types the meta-object system
    // knows, so both are registered before any controller exists.
    qRegisterMetaType<RawPacket>();
    qRegisterMetaType<QGeoPositionInfo>();
    simtest::useSimulatorAsDriver();
    QString error;
    // A scenario that does not load fails here with the loader's own message, and Qt Test then
    // skips the test functions.
    QVERIFY2(World::instance().loadScenario(QByteArray(kScenario), &error), qPrintable(error));
}

// Opens a device, then selects its line cards. Each step succeeds only if its signal arrives
// within 3 s with true as first argument. wait() counts only signals that arrive after it starts,
// so this relies on answers delivered through the event loop and not from inside the request call.
bool TestFilesSim::select(VC620Controller &c, int serial)
{
    QSignalSpy selected(&c, &VC620Controller::notifyDeviceSelected);
    c.onReqSelectDevice(serial);
    if (!selected.wait(3000) || !selected.last().at(0).toBool())
        return false;
    QSignalSpy ready(&c, &VC620Controller::notifyLineCardsSelected);
    c.onReqSelectLineCards();
    return ready.wait(3000) && ready.last().at(0).toBool();
}

// Asks for the card details first and for fast frames only once they are in. The threshold of two
// matches the two cards each controller has in kScenario; a scenario with other card counts needs
// another number here.
bool TestFilesSim::fastFrames(VC620Controller &c)
{
    QSignalSpy info(&c, &VC620Controller::notifyLineCardInfo);
    c.onReqCmdGetLineCardInfo();
    if (!QTest::qWaitFor([&] { return info.size() >= 2; }, 4000))
        return false;
    QSignalSpy rates(&c, &VC620Controller::notifyFrameRate);
    c.onReqCmdFastFrames();
    return QTest::qWaitFor([&] { return rates.size() >= 2; }, 4000);
}

void TestFilesSim::recordedJobRoundTrip()
{
    VC620Controller c;
    QVERIFY(select(c, kTalker.toInt()));
    QVERIFY(fastFrames(c));
    QSignalSpy acks(&c, &VC620Controller::notifyBeaconAck);
    c.onReqCmdBeacon(1); // cable C
    QVERIFY(QTest::qWaitFor([&] { return acks.size() >= 2; }, 4000));
    // The talker keeps beaconing, held, while the listener works.
    QSignalSpy closed(&c, &VC620Controller::notifyDeviceClosed);
    // The trap is set before the clean slate, so it is already in force when the talker is closed
    // and when the next selection looks for a device.
    c.setTrapSerial(kTalker.toInt());
    c.onReqCleanSlate();
    QVERIFY(closed.wait(2000));
    // Serial 0 names neither controller. The probe below then shows that the trapped talker was
    // passed over and the listener opened.
    QVERIFY(select(c, 0));
    QCOMPARE(c.probeOpenDevice(), kListener.toInt());
    QVERIFY(fastFrames(c));

    // The listener's cards placed as the validation places them, on both cables.
    RecordStore store;
    const int p = PERSPECTIVE_LISTENER;
    const int talkerCode = 0;
    const int listenerCode = 0;
    for (const QString &cable : {QStringLiteral("X"), QStringLiteral("C")}) {
        const int bit = cable == QLatin1String("X") ? FLAG_CABLE_X : FLAG_CABLE_C;
        // Card k covers addresses 1 + 20k to 20 + 20k: card 0 has 1 to 20, card 1 has 21 to 40.
        // The cable has 38 pairs, so the last two addresses have no pair of it behind them.
        for (int k = 0; k < 2; ++k) {
            store.cardPairCounts[p][cable][k] = 20;
            store.cardFirstAddresses[p][cable][k] = 1 + 20 * k;
            store.cardBlocks[p][cable][k] =
                store.addBlocks(p, cable, 1 + 20 * k, {20}, bit, FLAG_PLACEHOLDER | bit,
                                talkerCode | listenerCode | 1);
        }
    }
    // The handler below captures this by reference and files each reply under its current value,
    // so it has to be set before the listen command goes out.
    QString cable;
    QMap<QString, int> recorded;
    // Here k is the index of the card that replied. Only replies the store reports as recorded are
    // counted, so the wait below cannot be satisfied by replies it turned down.
    connect(&c, &VC620Controller::notifyListenResult, this, [&](int k) {
        if (store
                .recordListenerResults(c.cardInfoAt(k), k, cable, talkerCode, listenerCode, 72417,
                                       c.lastPacketLength(), false)
                .recorded)
            ++recorded[cable];
    });
    for (const QString &next : {QStringLiteral("X"), QStringLiteral("C")}) {
        cable = next;
        // The argument is 1 for cable C and 1 | 0x4000 = 0x4001 for cable X.
        c.onReqCmdListen(1 | (cable == QLatin1String("X") ? 0x4000 : 0));
        // Several replies per card, so that the counters and marks have run.
        QVERIFY2(QTest::qWaitFor([&] { return recorded.value(cable) >= 8; }, 10000),
                 qPrintable(cable));
    }
    c.setTrapSerial(0);
    // Settling comes before the export because the comparison below requires every record, stored
    // and read back, to be settled.
    store.settleResults(p);

    QTemporaryDir dir;
    // The position repeats the talker's "gps" entry, and the time is fixed in UTC, so the header
    // does not depend on the machine's time zone here.
    const QGeoPositionInfo fix(QGeoCoordinate(-33.853908, 151.205760),
                               QDateTime(QDate(2026, 12, 15), QTime(4, 5, 6), Qt::UTC));
    const ResultsHeader header =
        ResultsHeader::fromJob(QDateTime::currentDateTime(), fix, QStringLiteral("Central"),
                               QStringLiteral("MDF 2"), listenerCode, talkerCode);
    const QString path = ExportCSV::defaultPath(header, dir.path());
    ExportCSV out;
    QVERIFY(out.writeResults(header, store.tests[p], path));
    // A second ExportCSV does the reading, so what comes back can only stem from the file and not
    // from state left in the writer.
    ExportCSV in;
    ResultsHeader read;
    CableTests tests;
    QCOMPARE(in.readResults(path, read, tests), ExportCSV::ReadResult::Ok);
    QVERIFY(read == header);

    // Keys are the cable and the fault text: pair 5 wired to 7 appears as "C:A7/B7". They are
    // taken from the stored records, but status and text have been compared with the read ones by
    // then, so they hold for both.
    QSet<QString> faultTexts;
    for (const QString &k : {QStringLiteral("X"), QStringLiteral("C")}) {
        const TestsList &want = store.tests[p][k];
        const TestsList &got = tests[k];
        // The sizes are compared before anything is indexed: a failed QCOMPARE leaves the
        // function, so the loops never reach past the end of the lists read back.
        QCOMPARE(got.size(), want.size());
        for (size_t b = 0; b < want.size(); ++b) {
            QCOMPARE(got[b].size(), want[b].size());
            for (size_t j = 0; j < want[b].size(); ++j) {
                const TestRecord &w = *want[b][j];
                const TestRecord &g = *got[b][j];
                QVERIFY(w.settled);
                QVERIFY(g.settled);
                QCOMPARE(g.status, w.status);
                QCOMPARE(g.text, w.text);
                QCOMPARE(g.ownEnd.pairA, w.ownEnd.pairA);
                QCOMPARE(g.farEnd.pairA, w.farEnd.pairA);
                QCOMPARE(g.farEnd.pairB, w.farEnd.pairB);
                QCOMPARE(statusLetters(g.farEnd), statusLetters(w.farEnd));
                if (w.status == STATUS_FAULT_SETTLED)
                    faultTexts.insert(k + QLatin1Char(':') + w.text);
            }
        }
    }
    // The faults of the cable came through. The talker beacons on cable C (no cable
    // X flag), so on the X list every pair is on the other cable.
    for (const char *t : {"C:A7/B7", "C:N/B9", "C:A10/D", "C:B14/A14", "C:XA22/XB22", "C:A25/B26",
                          "C:A30/B30", "C:A33/B33", "X:CA1/CB1", "X:CB14/CA14"})
        QVERIFY2(faultTexts.contains(QLatin1String(t)),
                 qPrintable(QStringList(faultTexts.values()).join(QLatin1Char(' '))));
}

// The spies and waits need an event loop but no window, so a QCoreApplication is enough.
QTEST_GUILESS_MAIN(TestFilesSim)
#include "tst_files_sim.moc"
