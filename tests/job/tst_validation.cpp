// The line card validation on the virtual controllers with a scripted person: the
// refusals, the alignment with blocks tested before, the firmware lists and the
// result blocks the cards report into.

#include "jobtestworld.h"

#include "cardinfo.h"
#include "linecard.h"
#include "pairlayout.h"
#include "qtesttablemodel.h"
#include "vc620controller.h"

#include <QtTest>

#include <memory>

using namespace jobtest;
using vc620sim::World;

namespace {
constexpr int BringUpMs = 20000;
constexpr int Talker = 0;
constexpr int Listener = 1;

// One controller holding the given cards (a JSON list), with a GPS fix.
QByteArray oneController(const QByteArray &cards)
{
    return R"({ "controllers": [ { "serial": "51001", "plugged": false, "cards": )" + cards +
           R"(, "gps": { "fix": true, "latitude": -33.85, "longitude": 151.2 } } ] })";
}

const QByteArray kTwoTwenties = R"([
  { "type": "rm-vs-compact-20", "serial": 1, "firmware": 23 },
  { "type": "rm-vs-compact-20", "serial": 2, "firmware": 23 } ])";

QVector<int> blockSizes(RecordStore &store, int side, const QString &cable)
{
    QVector<int> sizes;
    if (const TestsList *list = store.testsFor(side, cable))
        for (const Block &block : *list)
            sizes << int(block.size());
    return sizes;
}

QVector<int> firstAddresses(RecordStore &store, int side, const QString &cable)
{
    QVector<int> firsts;
    if (const AddressIndex *index = store.indexFor(side, cable))
        for (const auto &entry : *index)
            firsts << entry.second;
    return firsts;
}

QStringList titles(const ScriptedPerson &person)
{
    QStringList list;
    for (const ScriptedPerson::Asked &a : person.asked)
        list << a.title;
    return list;
}
} // namespace

using CardMap = std::map<int, int>;
Q_DECLARE_METATYPE(CardMap)
Q_DECLARE_METATYPE(JobPerson::Button)

class TstValidation : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    void checks_data();
    void checks();
    void alignmentWithTestedBlocks_data();
    void alignmentWithTestedBlocks();
    void firmwareLists();
    void recordingAfterDeletedBlocks();
    void cardsSwappedAfterBlocksWereMade();
    void cardSwappedForAnotherSizeDuringARun_data();
    void cardSwappedForAnotherSizeDuringARun();

private:
    // Loads the scenario, readies the side's start pair and brings the controller up.
    bool bringUp(const QByteArray &scenario, int side, int start, bool fieldReady = true);

    std::unique_ptr<JobWorld> job;
};

void TstValidation::initTestCase()
{
    qRegisterMetaType<QGeoPositionInfo>();
}

void TstValidation::cleanup()
{
    job.reset();
}

bool TstValidation::bringUp(const QByteArray &scenario, int side, int start, bool fieldReady)
{
    QString error;
    if (!loadWorld(scenario, &error)) {
        qWarning() << error;
        return false;
    }
    if (!job)
        job = std::make_unique<JobWorld>();
    ScriptedPerson &person = job->person;
    job->typeStartPair(side, start);
    person.startFieldReady[side] = fieldReady;
    World::instance().setPlugged(kFirst, true);
    job->session.processJobEvent(side == Talker ? JobEvent::TalkerMode : JobEvent::ListenerMode);
    const QString said = side == Talker ? QStringLiteral("Talker line cards detected")
                                        : QStringLiteral("Listener line cards detected");
    auto detected = [&] {
        for (const QString &text : person.statusTexts)
            if (text.startsWith(said))
                return true;
        return false;
    };
    return QTest::qWaitFor(detected, BringUpMs) &&
           QTest::qWaitFor([&] { return job->conversation.commsState() == CommsState::Idle; },
                           2000);
}

void TstValidation::checks_data()
{
    QTest::addColumn<QByteArray>("cards");
    QTest::addColumn<int>("side");
    QTest::addColumn<bool>("fieldReady");
    // Property words of the card sets tested on the cable before (all, missing).
    QTest::addColumn<int>("testedAll");
    QTest::addColumn<int>("testedMissing");
    QTest::addColumn<QStringList>("asked");
    QTest::addColumn<bool>("rejected");
    QTest::addColumn<QVector<int>>("blocks");
    QTest::addColumn<int>("talkerLayout");

    const QByteArray sixteenAndTwenty = R"([
      { "type": "rm-vs-compact-16-splitter", "serial": 1, "firmware": 23 },
      { "type": "rm-vs-compact-20", "serial": 2, "firmware": 23 } ])";
    const QByteArray twoSixteens = R"([
      { "type": "rm-vs-compact-16-splitter", "serial": 1, "firmware": 23 },
      { "type": "rm-vs-compact-16-splitter", "serial": 2, "firmware": 23 } ])";
    const QByteArray oneSixteen = R"([
      { "type": "rm-vs-compact-16-splitter", "serial": 1, "firmware": 23 } ])";
    const QByteArray foreignCard = R"([
      { "type": "rm-vs-compact-20", "serial": 1, "firmware": 23 },
      { "type": "rm-vs-compact-20", "class": 3, "serial": 2, "firmware": 23 } ])";
    // The second card answers the information command with its opcode alone: no pairs.
    const QByteArray silentCard = R"([
      { "type": "rm-vs-compact-20", "serial": 1, "firmware": 23 },
      { "type": "rm-vs-compact-20", "serial": 2, "firmware": 23, "unimplemented": [4] } ])";
    const QStringList none;

    QTest::newRow("talker, two 20-pair cards: two blocks")
        << kTwoTwenties << Talker << true << 0 << 0 << none << false << QVector<int>{20, 20} << 0;
    QTest::newRow("listener, two 20-pair cards: two blocks")
        << kTwoTwenties << Listener << true << 0 << 0 << none << false << QVector<int>{20, 20} << 0;
    QTest::newRow("start field not edited: nothing validated")
        << kTwoTwenties << Talker << false << 0 << 0 << none << false << QVector<int>{} << 0;
    QTest::newRow("unsupported card")
        << foreignCard << Talker << true << 0 << 0
        << QStringList{QStringLiteral("Unsupported Line Card(s)")} << true << QVector<int>{} << 0;
    QTest::newRow("card without information: not counted")
        << silentCard << Talker << true << 0 << 0 << none << false << QVector<int>{20} << 0;
    QTest::newRow("16 and 20 pairs on one bus")
        << sixteenAndTwenty << Talker << true << 0 << 0
        << QStringList{QStringLiteral("Unsupported Line Card Combination")} << true
        << QVector<int>{} << 0;
    QTest::newRow("16 pairs on a cable tested with 10-pair cards")
        << oneSixteen << Talker << true << 0x3F << 0x00
        << QStringList{QStringLiteral("Unsupported Line Card Combination")} << true
        << QVector<int>{} << 0;
    QTest::newRow("splitter cards cannot listen")
        << twoSixteens << Listener << true << 0 << 0 << QStringList{QStringLiteral("Cannot Listen")}
        << true << QVector<int>{} << 0;
    QTest::newRow("splitter cards talk under the NBN layout")
        << twoSixteens << Talker << true << 0 << 0 << none << false << QVector<int>{16, 16}
        << int(TALKER_LAYOUT_NBN_DECIMAL);
}

void TstValidation::checks()
{
    QFETCH(QByteArray, cards);
    QFETCH(int, side);
    QFETCH(bool, fieldReady);
    QFETCH(int, testedAll);
    QFETCH(int, testedMissing);
    job = std::make_unique<JobWorld>();
    if (testedAll || testedMissing) {
        job->store.cableCardFlagsAll[side][QStringLiteral("X")] = testedAll;
        job->store.cableCardFlagsMissing[side][QStringLiteral("X")] = testedMissing;
    }
    QVERIFY(bringUp(oneController(cards), side, 1, fieldReady));
    JobSession &session = job->session;
    QTEST(titles(job->person), "asked");
    QTEST(session.cardsRejected(), "rejected");
    QTEST(blockSizes(job->store, side, QStringLiteral("X")), "blocks");
    QTEST(job->person.talkerLayoutId, "talkerLayout");
    QVERIFY(!session.cardSetChanged());

    // A refusal is said once; validating again for the same reason keeps it quiet.
    const int asked = job->person.asked.size();
    session.processJobEvent(side == Talker ? JobEvent::TalkerConfig : JobEvent::ListenerConfig);
    QCOMPARE(job->person.asked.size(), asked);
    QTEST(session.cardsRejected(), "rejected");
    QTEST(blockSizes(job->store, side, QStringLiteral("X")), "blocks");

    // The cards of made blocks are linked to them, so their reports land there.
    const QVector<int> blocks = blockSizes(job->store, side, QStringLiteral("X"));
    for (int card = 0; card < blocks.size(); ++card) {
        const CardBlock found = job->store.findCardBlock(side, QStringLiteral("X"), card, nullptr);
        QVERIFY2(found.block, qPrintable(QString::number(card)));
        QCOMPARE(found.blockIndex, card);
    }
}

void TstValidation::alignmentWithTestedBlocks_data()
{
    QTest::addColumn<int>("start");
    QTest::addColumn<QList<JobPerson::Button>>("answers");
    QTest::addColumn<QString>("question"); // empty: none asked
    QTest::addColumn<QVector<int>>("firsts");
    QTest::addColumn<CardMap>("cardBlocks");
    QTest::addColumn<bool>("startKept");
    // Tested blocks as (first, size); empty: 1..60 in 20-pair blocks and 81..100.
    QTest::addColumn<QVector<int>>("tested");

    const QString conflict =
        QStringLiteral("Some line cards are misaligned with previous blocks tested\n"
                       "continuing will delete the 3 conflicting blocks");
    QTest::newRow("cards on the tested blocks")
        << 1 << QList<JobPerson::Button>{} << QString() << QVector<int>{1, 21, 41, 81}
        << CardMap{{0, 0}, {1, 1}} << true << QVector<int>{};
    QTest::newRow("cards on the later blocks, one new")
        << 41 << QList<JobPerson::Button>{} << QString() << QVector<int>{1, 21, 41, 61, 81}
        << CardMap{{0, 2}, {1, 3}} << true << QVector<int>{};
    QTest::newRow("shifted by one, Ok deletes the conflicting blocks")
        << 2 << QList<JobPerson::Button>{JobPerson::Ok} << conflict << QVector<int>{2, 22, 81}
        << CardMap{{0, 0}, {1, 1}} << true << QVector<int>{};
    QTest::newRow("shifted by one, Cancel forgets the start pair")
        << 2 << QList<JobPerson::Button>{JobPerson::Cancel} << conflict
        << QVector<int>{1, 21, 41, 81} << CardMap{} << false << QVector<int>{};
    // Three cards from 1: blocks 0, 1 and 3 conflict (two runs), block 2 at 21 is the
    // second card's, block 4 at 61 lies beyond the cards.
    QTest::newRow("two runs of conflicts, Ok")
        << 1 << QList<JobPerson::Button>{JobPerson::Ok}
        << QStringLiteral("Some line cards are misaligned with previous blocks tested\n"
                          "continuing will delete the 3 conflicting blocks")
        << QVector<int>{1, 21, 41, 61} << CardMap{{0, 0}, {1, 1}, {2, 2}} << true
        << QVector<int>{1, 10, 11, 10, 21, 20, 41, 10, 61, 20};
}

void TstValidation::alignmentWithTestedBlocks()
{
    QFETCH(int, start);
    QFETCH(QList<JobPerson::Button>, answers);
    QFETCH(QString, question);
    QFETCH(bool, startKept);
    const QString x = QStringLiteral("X");
    job = std::make_unique<JobWorld>();
    // Blocks tested before with 20-pair cards: 1..60 in a row, and 81..100.
    RecordStore &store = job->store;
    QFETCH(QVector<int>, tested);
    if (tested.isEmpty()) {
        store.addBlocks(Talker, x, 1, {20, 20, 20}, 0x10, 0x10 | FLAG_PLACEHOLDER, 0);
        store.addBlocks(Talker, x, 81, {20}, 0x10, 0x10 | FLAG_PLACEHOLDER, 0);
    }
    for (int i = 0; i + 1 < tested.size(); i += 2)
        store.addBlocks(Talker, x, tested[i], {tested[i + 1]}, 0x10, 0x10 | FLAG_PLACEHOLDER, 0);
    for (Block &block : *store.testsFor(Talker, x))
        for (auto &record : block)
            record->farEnd.flagsA = 0x10; // a real result
    store.cableCardFlagsAll[Talker][x] = 0x3F;
    store.cableCardFlagsMissing[Talker][x] = 0;
    if (tested.isEmpty())
        QCOMPARE(firstAddresses(store, Talker, x), (QVector<int>{1, 21, 41, 81}));
    job->person.answers = answers;

    const QByteArray threeTwenties = R"([
      { "type": "rm-vs-compact-20", "serial": 1, "firmware": 23 },
      { "type": "rm-vs-compact-20", "serial": 2, "firmware": 23 },
      { "type": "rm-vs-compact-20", "serial": 3, "firmware": 23 } ])";
    QVERIFY(bringUp(oneController(tested.isEmpty() ? kTwoTwenties : threeTwenties), Talker, start));
    const ScriptedPerson &person = job->person;
    if (question.isEmpty()) {
        QVERIFY(person.asked.isEmpty());
    } else {
        QCOMPARE(person.asked.size(), 1);
        QCOMPARE(person.asked[0].kind, JobPerson::Kind::Warning);
        QCOMPARE(person.asked[0].title, QStringLiteral("Line card alignment conflict"));
        QCOMPARE(person.asked[0].text, question);
    }
    QTEST(firstAddresses(store, Talker, x), "firsts");
    QTEST(store.cardBlocks[Talker][x], "cardBlocks");
    QCOMPARE(job->session.results()->startPairs(Mode::Talker).contains(x), startKept);
    QVERIFY(!job->session.cardsRejected());
    for (const auto &entry : store.cardBlocks[Talker][x]) {
        const CardBlock found = store.findCardBlock(Talker, x, entry.first, nullptr);
        QVERIFY(found.block);
        QCOMPARE(found.firstAddress, start + 20 * entry.first);
    }
}

void TstValidation::firmwareLists()
{
    const QByteArray cards = R"([
      { "type": "rm-vs-compact-20", "serial": 810001, "firmware": 22 },
      { "type": "rm-vs-compact-20", "serial": 810002, "firmware": 24 } ])";
    job = std::make_unique<JobWorld>();
    QVERIFY(bringUp(oneController(cards), Talker, 1));
    ScriptedPerson &person = job->person;
    QCOMPARE(titles(person), (QStringList{QStringLiteral("Firmware out of date"),
                                          QStringLiteral("Firmware newer than application")}));
    QCOMPARE(person.asked[0].text,
             QStringLiteral("The following line card(s) require a firmware upgrade"
                            "\nLine card serial number ending in:810001"));
    QCOMPARE(person.asked[1].text,
             QStringLiteral("The following line card(s) may have features\n"
                            "unsupported by this program. Check for an update."
                            "\nLine card serial number ending in:810002"));
    QCOMPARE(blockSizes(job->store, Talker, QStringLiteral("X")), (QVector<int>{20, 20}));

    // A second card with old firmware plugged later: the box lists both; the newer
    // one is not reported again.
    person.asked.clear();
    person.statusTexts.clear();
    vc620sim::CardIdentity identity;
    QVERIFY(vc620sim::CardIdentity::fromCatalogue(QStringLiteral("rm-vs-compact-20"), identity));
    identity.firmwareVersion = 21;
    identity.serialNumber = 810003;
    QVERIFY(World::instance().addCard(kFirst, identity));
    QTRY_VERIFY_WITH_TIMEOUT(job->statusSaid(QStringLiteral(
                                 "Talker line cards detected: 60 pairs spread over 3 cards.")),
                             BringUpMs);
    QTRY_COMPARE_WITH_TIMEOUT(person.asked.size(), 1, 2000);
    QCOMPARE(person.asked[0].title, QStringLiteral("Firmware out of date"));
    QCOMPARE(person.asked[0].text,
             QStringLiteral("The following line card(s) require a firmware upgrade"
                            "\nLine card serial number ending in:810001"
                            "\nLine card serial number ending in:810003"));
    QCOMPARE(blockSizes(job->store, Talker, QStringLiteral("X")), (QVector<int>{20, 20, 20}));
}

// After Ok deleted the misaligned blocks, the cards' acknowledgements land in the
// blocks made for their addresses, and the table, which showed the list all along,
// puts each repainted cell where its address belongs.
void TstValidation::recordingAfterDeletedBlocks()
{
    const QString x = QStringLiteral("X");
    job = std::make_unique<JobWorld>();
    RecordStore &store = job->store;
    store.addBlocks(Talker, x, 1, {20, 20, 20}, 0x10, 0x10 | FLAG_PLACEHOLDER, 0);
    store.addBlocks(Talker, x, 81, {20}, 0x10, 0x10 | FLAG_PLACEHOLDER, 0);
    for (Block &block : *store.testsFor(Talker, x))
        for (auto &record : block)
            record->farEnd.flagsA = 0x10; // a real result
    store.cableCardFlagsAll[Talker][x] = 0x3F;
    store.cableCardFlagsMissing[Talker][x] = 0;
    constexpr int columns = 10;
    qTestTableModel model;
    model.watch(&store);
    model.setSource(*store.testsFor(Talker, x), *store.indexFor(Talker, x), columns);

    // Two 20-pair cards from pair 2 overlap the first three blocks.
    job->person.answers = {JobPerson::Ok};
    QVERIFY(bringUp(oneController(kTwoTwenties), Talker, 2));
    QCOMPARE(titles(job->person), QStringList{QStringLiteral("Line card alignment conflict")});
    QCOMPARE(firstAddresses(store, Talker, x), (QVector<int>{2, 22, 81}));
    QCOMPARE(model.firstAddress(), 2);
    QCOMPARE(model.endAddress(), qint64(101));

    const TestsList &list = *store.testsFor(Talker, x);
    for (int cardIndex = 0; cardIndex < 2; ++cardIndex) {
        const int first = 2 + 20 * cardIndex;
        // Every pair acknowledges a talker pair far from its own, so the recorded cells
        // cannot pass for placeholders.
        CardInfo card;
        card.pairCount = 20;
        for (int i = 0; i < 20; ++i) {
            auto report = std::make_unique<PairState>();
            report->valueA = report->valueB = uint16_t(first + i + 1000);
            report->statusA = FLAG_CABLE_X;
            report->statusB = FLAG_CABLE_X | FLAG_LEG_B;
            card.primaryReports.push_back(std::move(report));
        }
        const RecordingResult result = store.recordTalkerAcks(&card, cardIndex, x, 0, 0, true);
        QVERIFY(result.recorded);
        QCOMPARE(result.cells.size(), 20);
        for (const CellChange &change : result.cells) {
            const int address = first + change.pair;
            const TestRecord *record = list[size_t(change.block)][size_t(change.pair)].get();
            QVERIFY(record);
            QCOMPARE(record->farEnd.pairA, address + 1000);
            QCOMPARE(list[size_t(change.block)][0]->ownEnd.pairA, first);
            const QModelIndex cell = model.indexOf(change.block, change.pair);
            const int offset = address - 2;
            QCOMPARE(cell.row(), model.rowCount() - 1 - offset / columns);
            QCOMPARE(cell.column(), offset % columns);
            QCOMPARE(model.data(cell).toString(), record->text);
            QVERIFY2(record->text.contains(QString::number(address + 1000)),
                     qPrintable(record->text));
        }
    }
    // The block beyond the cards keeps its result and its place.
    const QModelIndex kept = model.indexOf(2, 0);
    QCOMPARE(kept.row(), model.rowCount() - 1 - (81 - 2) / columns);
    QCOMPARE(kept.column(), (81 - 2) % columns);
    QCOMPARE(list[2][0]->farEnd.flagsA, 0x10);
}

// The cable's card properties come from the blocks the job made itself: 10-pair cards
// validated first, then a 16-pair card in their place is refused, and the tested block
// stays.
void TstValidation::cardsSwappedAfterBlocksWereMade()
{
    job = std::make_unique<JobWorld>();
    QVERIFY(bringUp(oneController(R"([
      { "type": "quante-sid-c-10", "serial": 1, "firmware": 23 } ])"),
                    Talker, 1));
    QVERIFY(job->person.asked.isEmpty());
    QCOMPARE(blockSizes(job->store, Talker, QStringLiteral("X")), (QVector<int>{10}));
    for (Block &block : *job->store.testsFor(Talker, QStringLiteral("X")))
        for (auto &record : block)
            record->farEnd.flagsA = 0x10; // tested: a real result

    job->person.statusTexts.clear();
    vc620sim::CardIdentity sixteen;
    QVERIFY(vc620sim::CardIdentity::fromCatalogue(QStringLiteral("rm-vs-compact-16-splitter"),
                                                  sixteen));
    sixteen.firmwareVersion = 23;
    // The cards are counted, not identified: a swap is seen once the bus has been empty
    // for a few of the controller's polls (nothing of the job shows that moment).
    QVERIFY(World::instance().removeCard(kFirst, 0));
    QTest::qWait(3000);
    QVERIFY(World::instance().addCard(kFirst, sixteen));
    QTRY_VERIFY2_WITH_TIMEOUT(job->statusSaid(QStringLiteral(
                                  "Talker line cards detected: 16 pairs spread over 1 cards.")),
                              qPrintable(job->person.statusTexts.join(QLatin1Char('|'))),
                              BringUpMs);
    QTRY_COMPARE_WITH_TIMEOUT(titles(job->person),
                              QStringList{QStringLiteral("Unsupported Line Card Combination")},
                              2000);
    QVERIFY(job->session.cardsRejected());
    QCOMPARE(blockSizes(job->store, Talker, QStringLiteral("X")), (QVector<int>{10}));
}

void TstValidation::cardSwappedForAnotherSizeDuringARun_data()
{
    QTest::addColumn<QByteArray>("cards");
    QTest::addColumn<int>("side");
    QTest::addColumn<int>("slot");
    QTest::addColumn<QString>("newType");
    QTest::addColumn<QString>("question");
    QTest::addColumn<QVector<int>>("firsts");
    QTest::addColumn<QVector<int>>("sizes");

    const QByteArray twoTens = R"([
      { "type": "quante-sid-c-10", "serial": 1, "firmware": 23 },
      { "type": "quante-sid-c-10", "serial": 2, "firmware": 23 } ])";
    const QString ten = QStringLiteral("quante-sid-c-10");
    const QString twenty = QStringLiteral("rm-vs-compact-20");
    const QString conflict =
        QStringLiteral("Some line cards are misaligned with previous blocks tested\n"
                       "continuing will delete the %1 conflicting blocks");
    QTest::newRow("talker, second card for a 10-pair card")
        << kTwoTwenties << Talker << 1 << ten << conflict.arg(1) << QVector<int>{1, 21}
        << QVector<int>{20, 10};
    QTest::newRow("listener, first card for a 10-pair card")
        << kTwoTwenties << Listener << 0 << ten << conflict.arg(2) << QVector<int>{1, 11}
        << QVector<int>{10, 20};
    QTest::newRow("talker, first of two 10-pair cards for a 20-pair card")
        << twoTens << Talker << 0 << twenty << conflict.arg(2) << QVector<int>{1, 21}
        << QVector<int>{20, 10};
}

// A card swapped for one of another size while the cards talk or listen: the card
// count stays the same, but the replies of the slot no longer fit the card that was
// accepted. The cards are collected and validated again; no reply of the new card
// goes into the old card's block, and once started again it reports into its own.
void TstValidation::cardSwappedForAnotherSizeDuringARun()
{
    QFETCH(QByteArray, cards);
    QFETCH(int, side);
    QFETCH(int, slot);
    QFETCH(QString, newType);
    const QString x = QStringLiteral("X");
    job = std::make_unique<JobWorld>();
    QVERIFY(bringUp(oneController(cards), side, 1));
    QCOMPARE(blockSizes(job->store, side, x).size(), 2);
    ControllerConversation &c = job->conversation;
    RecordStore &store = job->store;
    ScriptedPerson &person = job->person;

    // The job's recording of every reply, noting for the swapped slot how many pairs
    // the reply had and the size of the block it went into.
    QSet<int> recorded;
    QStringList slotRecordings;
    // As a window showing the side's cable: the recording names the cells it changed.
    job->session.results()->showing(side, x, true, Mode(side));
    auto record = [&](int, int card, const RecordingResult &result) {
        VC620Controller *controller = c.controller();
        const CardInfo *info = controller->cardInfoAt(card);
        if (!result.recorded || result.cells.isEmpty())
            return;
        recorded.insert(card);
        if (card == slot)
            slotRecordings
                << QStringLiteral("%1/%2")
                       .arg(info->primaryReports.size())
                       .arg((*store.testsFor(side, x))[size_t(result.cells[0].block)].size());
    };
    connect(job->session.results(), &JobResults::replyRecorded, this, record);
    const JobEvent start = side == Talker ? JobEvent::TalkerStart : JobEvent::ListenerStart;
    job->session.processJobEvent(start);
    // Both blocks hold results: they are not placeholders that a validation would drop.
    QTRY_COMPARE_WITH_TIMEOUT(recorded, (QSet<int>{0, 1}), 5000);
    QCOMPARE(job->session.state(), JobState::Running);

    person.statusTexts.clear();
    slotRecordings.clear();
    vc620sim::CardIdentity swapped;
    QVERIFY(vc620sim::CardIdentity::fromCatalogue(newType, swapped));
    swapped.firmwareVersion = 23;
    swapped.serialNumber = 3;
    QVERIFY(World::instance().replaceCard(kFirst, slot, swapped));

    QTRY_VERIFY2_WITH_TIMEOUT(
        job->statusSaid(QStringLiteral("Line card configuration has changed...")),
        qPrintable(person.statusTexts.join(QLatin1Char('|'))), 5000);
    const QString detected = side == Talker ? QStringLiteral("Talker") : QStringLiteral("Listener");
    QTRY_VERIFY2_WITH_TIMEOUT(
        job->statusSaid(detected +
                        QStringLiteral(" line cards detected: 30 pairs spread over 2 cards.")),
        qPrintable(person.statusTexts.join(QLatin1Char('|'))), BringUpMs);
    QTRY_COMPARE_WITH_TIMEOUT(titles(person),
                              QStringList{QStringLiteral("Line card alignment conflict")}, 2000);
    QTEST(person.asked[0].text, "question");
    // The run stopped with the change; Ok made the blocks of the cards as they are now.
    QCOMPARE(job->session.state(), JobState::Ready);
    QTEST(firstAddresses(store, side, x), "firsts");
    QTEST(blockSizes(store, side, x), "sizes");

    job->session.processJobEvent(start);
    const QString ownBlock = QStringLiteral("%1/%1").arg(swapped.pairCount);
    QTRY_VERIFY_WITH_TIMEOUT(slotRecordings.contains(ownBlock), 5000);
    // Every reply of the slot went into a block of its own size, none into the old one.
    for (const QString &entry : slotRecordings)
        QCOMPARE(entry, ownBlock);
}

QTEST_GUILESS_MAIN(TstValidation)
#include "tst_validation.moc"
