// The update's step machine against the virtual card's boot loader, without the bus:
// every frame it sends is answered at once (or times out), so whole updates with
// faults run in milliseconds.

// The simulator's headers name a parameter "signals": they go before any QObject header.
#include "bootloader.h"
#include "buscodec.h"
#include "linecard.h"

#include "commandframe.h"
#include "firmwarerecords.h"
#include "updateprocedure.h"

#include <QtTest>

#include <functional>

namespace {

constexpr int kQuante20 = 4; // index of "Quante SID-C, 20 Pair" in the table

// The controller as the procedure sees it, plus what it was asked to do.
struct Link : UpdateLink
{
    UpdateProcedure *procedure = nullptr;
    int cards = 1;
    struct Sent
    {
        QByteArray frame; // unsealed
        int extraMs;
        int step;
        int progress;
    };
    QList<Sent> sent;
    QList<int> power; // 10 deselect, 11 select, in order

    int cardCount() const override { return cards; }
    void sendFrame(const QByteArray &frame, int extraMs) override
    {
        sent.append({frame, extraMs, procedure->step(), procedure->progress()});
    }
    void deselectLineCards() override { power << 10; }
    void selectLineCards() override { power << 11; }

    static int opcode(const Sent &s) { return uint8_t(s.frame.at(1)) & 0x3F; }
    static QByteArray payload(const Sent &s) { return s.frame.mid(4, s.frame.size() - 8); }
    int countSteps(int step) const
    {
        return int(std::count_if(sent.begin(), sent.end(),
                                 [step](const Sent &s) { return s.step == step; }));
    }
};

// One procedure, one card with a boot loader, and the answers in between.
struct Bench
{
    Link link;
    UpdateProcedure procedure;
    vc620sim::LineCard card;
    QList<int> progress;
    bool selectSucceeds = true;
    int usbFailsAtFrame = -1; // 1-based frame number whose send fails the USB
    // The controller reports the cards' power-down, their power-up, and reply time-outs
    // of the requests before this step.
    bool deselectReported = true;
    bool selectReported = true;
    int timeoutsUnreportedFrom = 100;
    int handled = 0;
    int powerHandled = 0;
    // Whether the power requests reach the card, and what happens to a frame (and the
    // card) before the card takes it.
    bool powerReachesCard = true;
    std::function<void(int step, vc620sim::CommandFrame &, vc620sim::BootLoader &)> beforeCard;

    explicit Bench(int variantA = 0x05) : procedure(&link, variantA, 0x01)
    {
        link.procedure = &procedure;
        QObject::connect(&procedure, &UpdateProcedure::updateProgress,
                         [this](int p) { progress << p; });
        vc620sim::CardIdentity::fromCatalogue(QStringLiteral("quante-sid-c-20"), card.identity);
        card.identity.firmwareVersion = 22;
        card.identity.serialNumber = 4711;
    }

    // Answers until the procedure finishes or waits for something nobody sends.
    void run()
    {
        procedure.start();
        answer();
    }

    void answer()
    {
        for (int guard = 0; guard < 100000 && procedure.step() != UpdateProcedure::FinishedStep;
             ++guard) {
            if (powerHandled < link.power.size()) {
                // Deselecting cuts the cards' supply; a selection that fails leaves them
                // off.
                if (link.power.at(powerHandled++) == 10) {
                    if (powerReachesCard)
                        card.boot.powerOff();
                    procedure.onNotification(260);
                    if (deselectReported)
                        procedure.onNotification(261);
                } else {
                    if (selectSucceeds && powerReachesCard)
                        card.boot.powerOn();
                    if (selectReported)
                        procedure.onNotification(selectSucceeds ? 259 : 258);
                }
                continue;
            }
            if (handled >= link.sent.size())
                return;
            const Link::Sent s = link.sent.at(handled++);
            if (handled == usbFailsAtFrame) {
                procedure.onNotification(1);
                continue;
            }
            const QByteArray sealed = sealFrame(s.frame);
            vc620sim::CommandFrame frame;
            QVERIFY(vc620sim::decodeCommandFrame(reinterpret_cast<const uint8_t *>(sealed.data()),
                                                 size_t(sealed.size()),
                                                 frame) == vc620sim::FrameCheck::Complete);
            if (beforeCard)
                beforeCard(s.step, frame, card.boot);
            const vc620sim::BootLoader::Outcome outcome = card.boot.command(frame, card.identity);
            std::vector<uint8_t> reply = outcome.reply;
            if (outcome.silent || frame.opcode == 1) {
                if (s.step < timeoutsUnreportedFrom)
                    procedure.onNotification(3); // the controller's reply time-out
                continue;
            }
            if (reply.empty()) {
                if (frame.opcode == 3)
                    reply = {3, uint8_t(frame.argument % 255), uint8_t(frame.argument / 255)};
                else if (frame.opcode == 4)
                    reply = card.infoPayload();
                else
                    reply = {frame.opcode};
            }
            procedure.onPacket(RawPacket(
                0, 0, QByteArray(reinterpret_cast<const char *>(reply.data()), int(reply.size()))));
        }
    }

    const FirmwareRecord &record() const { return firmwareTable().at(kQuante20); }
    QByteArray flashImage() const
    {
        const FirmwareRecord &r = record();
        return QByteArray(reinterpret_cast<const char *>(card.boot.flash.data()) + r.imageAddress(),
                          r.imageLength());
    }
    QByteArray firstBlock() const
    {
        return QByteArray(reinterpret_cast<const char *>(card.boot.firstBlock.data()),
                          int(card.boot.firstBlock.size()));
    }
    int opcodeCount(int op, int fromFrame = 0) const
    {
        int n = 0;
        for (int i = fromFrame; i < link.sent.size(); ++i)
            n += Link::opcode(link.sent.at(i)) == op;
        return n;
    }
    // Frames sent for chunk writes at the image offset.
    int chunkSends(int offset) const
    {
        const int address = record().imageAddress() + offset;
        int n = 0;
        for (const Link::Sent &s : link.sent) {
            const QByteArray p = Link::payload(s);
            n += s.step == 14 && uint8_t(p.at(1)) == (address & 0xFF) &&
                 uint8_t(p.at(2)) == (address >> 8);
        }
        return n;
    }
};

} // namespace

class TstUpdateProcedure : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { QVERIFY(firmwareTableProblems().isEmpty()); }

    void chunkArithmetic_data()
    {
        QTest::addColumn<int>("w");
        QTest::addColumn<int>("perWrite");
        QTest::addColumn<int>("chunks");
        QTest::addColumn<int>("lastFirst");
        QTest::newRow("w 244") << 244 << 15 << 35 << 497;
        QTest::newRow("w 260") << 260 << 15 << 35 << 497;
        QTest::newRow("w 1000") << 1000 << 15 << 35 << 497;
        QTest::newRow("w 243") << 243 << 14 << 37 << 498;
        QTest::newRow("w 36") << 36 << 2 << 256 << 510;
        QTest::newRow("w 35") << 35 << 1 << 512 << 511;
        QTest::newRow("w 20") << 20 << 1 << 512 << 511;
        QTest::newRow("w 4") << 4 << 1 << 512 << 511;
    }
    void chunkArithmetic()
    {
        QFETCH(int, w);
        QFETCH(int, perWrite);
        QFETCH(int, chunks);
        QFETCH(int, lastFirst);
        QCOMPARE(UpdateProcedure::blocksPerWriteFor(w), perWrite);
        const int blocks = 8192 / 16;
        QCOMPARE(UpdateProcedure::chunkCount(blocks, perWrite), chunks);
        // The chunks cover every block once, in order, none wider than the loader takes.
        int expectedFirst = 0;
        for (int c = 0; c < chunks; ++c) {
            int first = 0;
            int end = 0;
            UpdateProcedure::chunkBlocks(blocks, chunks, c, first, end);
            QCOMPARE(first, expectedFirst);
            QVERIFY(end > first && end - first <= perWrite);
            expectedFirst = end;
            if (c == chunks - 1)
                QCOMPARE(first, lastFirst);
        }
        QCOMPARE(expectedFirst, blocks);
    }

    // Whole updates: the card's flash ends up holding the record byte for byte.
    void updatesTheCard_data()
    {
        QTest::addColumn<int>("w");
        QTest::addColumn<int>("runCheck");
        QTest::addColumn<int>("confirmations");
        QTest::newRow("w 244") << 244 << 0 << 0;
        QTest::newRow("w 36") << 36 << 0 << 0;
        QTest::newRow("w 20") << 20 << 0 << 0;
        QTest::newRow("11-byte run check, equal groups") << 244 << 1 << 0;
        QTest::newRow("11-byte run check, groups differ") << 244 << 2 << 1;
    }
    void updatesTheCard()
    {
        QFETCH(int, w);
        QFETCH(int, runCheck);
        QFETCH(int, confirmations);
        Bench b;
        b.card.boot.receiveSize = w;
        b.card.boot.runCheck = vc620sim::BootLoader::RunCheck(runCheck);
        b.run();
        QCOMPARE(b.procedure.step(), UpdateProcedure::FinishedStep);
        QCOMPARE(b.procedure.result(), 0);
        QCOMPARE(b.procedure.record(), &b.record());
        QCOMPARE(b.firstBlock(), b.record().firstBlock());
        QVERIFY(b.flashImage() == b.record().image);
        QCOMPARE(int(b.card.identity.firmwareVersion), 23);
        // One send per chunk, each within the loader's receive size.
        const int perWrite = UpdateProcedure::blocksPerWriteFor(w);
        QCOMPARE(b.link.countSteps(14), UpdateProcedure::chunkCount(512, perWrite));
        for (const Link::Sent &s : b.link.sent)
            QVERIFY(Link::payload(s).size() <= std::max(w, 20));
        QCOMPARE(b.opcodeCount(7), confirmations);
        QCOMPARE(b.link.power.size(), 0);
        // Reply times: 1000 ms for the unlock and the confirmation, 1250 for the sleep.
        for (const Link::Sent &s : b.link.sent)
            QCOMPARE(s.extraMs, s.step == 9 || s.step == 18 ? 1000 : s.step == 16 ? 1250 : 200);
        // Progress only grows in a clean run and ends at 100.
        QVERIFY(std::is_sorted(b.progress.begin(), b.progress.end()));
        QCOMPARE(b.progress.last(), 100);
        QVERIFY(b.progress.contains(90) && b.progress.contains(99));
    }

    // Every progress value a whole update shows, in order: one with each request sent
    // (or each power request), then 100 at the end.
    void progressSequence_data()
    {
        QTest::addColumn<QString>("signature");
        QTest::addColumn<bool>("ignoreUnlock");
        QTest::addColumn<int>("runCheck");
        QTest::addColumn<QList<int>>("beforeChunks");
        QTest::addColumn<QList<int>>("afterChunks");
        const QList<int> identify{0, 1, 1, 2, 2, 2, 2, 3};
        const QList<int> finish{90, 91, 94, 99, 100};
        QTest::newRow("E1") << "E1" << false << 0 << identify + QList<int>{4, 8, 9} << finish;
        QTest::newRow("E2, unlock never acknowledged: power cycle")
            << "E2" << true << 0 << identify + QList<int>{4, 4, 4, 5, 7, 8, 9} << finish;
        QTest::newRow("run check groups differ: confirmation")
            << "E1" << false << 2 << identify + QList<int>{4, 8, 9}
            << QList<int>{90, 91, 94, 95, 99, 100};
    }
    void progressSequence()
    {
        QFETCH(QString, signature);
        QFETCH(bool, ignoreUnlock);
        QFETCH(int, runCheck);
        QFETCH(QList<int>, beforeChunks);
        QFETCH(QList<int>, afterChunks);
        Bench b;
        b.card.boot.signature = 0xE10101E1 + uint32_t(signature.at(1).digitValue() - 1);
        b.card.boot.ignoreUnlock = ignoreUnlock;
        b.card.boot.runCheck = vc620sim::BootLoader::RunCheck(runCheck);
        b.run();
        QCOMPARE(b.procedure.result(), 0);
        // 35 chunks of 8192 bytes, each shown with the bytes acknowledged before it.
        QList<int> expected = beforeChunks;
        int acknowledged = 0;
        for (int c = 0; c < 35; ++c) {
            expected << 10 + 80 * acknowledged / 8192;
            acknowledged = 16 * (c * 512 / 35);
        }
        expected += afterChunks;
        QCOMPARE(b.progress, expected);
    }

    // A chunk's sends: three for the first, four for a later one (the acknowledgement
    // of the one before restores the sends without using one); then a restart.
    void chunkSends_data()
    {
        QTest::addColumn<int>("chunk");
        QTest::addColumn<int>("unanswered");
        QTest::addColumn<int>("sendsInFirstRun");
        QTest::addColumn<bool>("restarted");
        QTest::newRow("first chunk, 2 lost") << 0 << 2 << 3 << false;
        QTest::newRow("first chunk, 3 lost") << 0 << 3 << 3 << true;
        QTest::newRow("later chunk, 3 lost: fourth send") << 5 << 3 << 4 << false;
        QTest::newRow("later chunk, 4 lost") << 5 << 4 << 4 << true;
    }
    void chunkSends()
    {
        QFETCH(int, chunk);
        QFETCH(int, unanswered);
        QFETCH(int, sendsInFirstRun);
        QFETCH(bool, restarted);
        Bench b;
        b.card.boot.ignoreChunk = chunk;
        b.card.boot.ignoreChunkTimes = unanswered;
        b.run();
        QCOMPARE(b.procedure.result(), 0);
        QVERIFY(b.flashImage() == b.record().image);
        int first = 0;
        int end = 0;
        UpdateProcedure::chunkBlocks(512, 35, chunk, first, end);
        const int offset = 16 * first;
        QCOMPARE(b.chunkSends(offset), restarted ? sendsInFirstRun + 1 : sendsInFirstRun);
        QCOMPARE(b.link.countSteps(9), restarted ? 2 : 1);
        QCOMPARE(b.procedure.attemptsLeft(), restarted ? 4 : 5);
    }

    // Refusals restart the programming at its first step with progress 4; the sixth
    // failed run ends with a flash memory fault, at once.
    void refusals_data()
    {
        QTest::addColumn<int>("commitRefusals");
        QTest::addColumn<int>("chunkRefusals");
        QTest::addColumn<int>("result");
        QTest::addColumn<int>("runs");
        QTest::newRow("commit refused once") << 1 << 0 << 0 << 2;
        QTest::newRow("commit refused 5 times") << 5 << 0 << 0 << 6;
        QTest::newRow("commit refused 6 times") << 6 << 0 << 6 << 6;
        QTest::newRow("chunk 3 refused once") << 0 << 1 << 0 << 2;
        QTest::newRow("chunk 3 always refused") << 0 << 1000 << 6 << 6;
    }
    void refusals()
    {
        QFETCH(int, commitRefusals);
        QFETCH(int, chunkRefusals);
        QFETCH(int, result);
        QFETCH(int, runs);
        Bench b;
        b.card.boot.refuseCommitTimes = commitRefusals;
        b.card.boot.refuseChunk = 3;
        b.card.boot.refuseChunkTimes = chunkRefusals;
        b.run();
        QCOMPARE(b.procedure.step(), UpdateProcedure::FinishedStep);
        QCOMPARE(b.procedure.result(), result);
        QCOMPARE(b.link.countSteps(9), runs);
        // After each refusal the next request is the unlock (step 9), sent at progress 4.
        for (int i = 1; i < b.link.sent.size(); ++i) {
            const int before = b.link.sent.at(i - 1).step;
            if (b.link.sent.at(i).step == 9 && before != 9 && before != 8)
                QCOMPARE(b.link.sent.at(i - 1).step, commitRefusals ? 15 : 14);
        }
        QCOMPARE(b.progress.count(4), runs);
        // A flash memory fault ends without asking the card for its information.
        QCOMPARE(b.opcodeCount(4), result == 0 ? 1 : 0);
    }

    // An unlock request never acknowledged: fatal for E1 boot loaders, while E2 and E3
    // go on after a power cycle of the cards.
    void unlockNeverAcknowledged_data()
    {
        QTest::addColumn<QString>("signature");
        QTest::addColumn<bool>("selectSucceeds");
        QTest::addColumn<int>("result");
        QTest::addColumn<QList<int>>("power");
        QTest::newRow("E1") << "E1" << true << 15 << QList<int>{};
        QTest::newRow("E2") << "E2" << true << 0 << QList<int>{10, 11};
        QTest::newRow("E3") << "E3" << true << 0 << QList<int>{10, 11};
        QTest::newRow("E2, selection fails") << "E2" << false << 17 << QList<int>{10, 11};
    }
    void unlockNeverAcknowledged()
    {
        QFETCH(QString, signature);
        QFETCH(bool, selectSucceeds);
        QFETCH(int, result);
        QFETCH(QList<int>, power);
        Bench b;
        b.card.boot.signature = 0xE10101E1 + uint32_t(signature.at(1).digitValue() - 1);
        b.card.boot.ignoreUnlock = true;
        b.selectSucceeds = selectSucceeds;
        b.run();
        QCOMPARE(b.procedure.result(), result);
        QCOMPARE(b.link.countSteps(9), 3);
        QCOMPARE(b.link.power, power);
        if (result == 0) {
            QVERIFY(b.flashImage() == b.record().image);
            // Deselected at 5, selected at 7, then the frame interval again at 8.
            QVERIFY(b.progress.indexOf(5) < b.progress.indexOf(7));
            QVERIFY(b.progress.indexOf(7) < b.progress.indexOf(8));
        } else {
            // A failed step ends with information requests; the card answers the first.
            QCOMPARE(b.opcodeCount(4), 1);
            QCOMPARE(b.procedure.step(), UpdateProcedure::FinishedStep);
        }
    }

    // The card only takes the conversation it expects: erases at its own three areas,
    // and writes only while unlocked, an unlock that a power cut takes away and that E2
    // and E3 loaders take only after one. A procedure that strays fails at that step.
    void bootLoaderHoldsTheConversation_data()
    {
        QTest::addColumn<QString>("signature");
        QTest::addColumn<int>("tamperStep");
        QTest::addColumn<int>("address"); // the erase address sent instead; 0: cut the power
        QTest::addColumn<bool>("powerReachesCard");
        QTest::addColumn<int>("result");
        QTest::newRow("application erased elsewhere") << "E1" << 4 << 0xD200 << true << 10;
        QTest::newRow("vector page erased elsewhere") << "E1" << 5 << 0x0200 << true << 11;
        QTest::newRow("information word erased elsewhere") << "E1" << 6 << 0x01B5 << true << 12;
        QTest::newRow("E1, power cut after the unlock") << "E1" << 13 << 0 << true << 19;
        QTest::newRow("E2, no power cycle after the unlock") << "E2" << -1 << 0 << false << 19;
        QTest::newRow("E3, no power cycle after the unlock") << "E3" << -1 << 0 << false << 19;
        QTest::newRow("E2, power cycle") << "E2" << -1 << 0 << true << 0;
    }
    void bootLoaderHoldsTheConversation()
    {
        QFETCH(QString, signature);
        QFETCH(int, tamperStep);
        QFETCH(int, address);
        QFETCH(bool, powerReachesCard);
        QFETCH(int, result);
        Bench b;
        b.card.boot.signature = 0xE10101E1 + uint32_t(signature.at(1).digitValue() - 1);
        b.powerReachesCard = powerReachesCard;
        bool cut = false;
        b.beforeCard = [&](int step, vc620sim::CommandFrame &frame, vc620sim::BootLoader &boot) {
            if (step != tamperStep)
                return;
            if (address) {
                frame.payload[1] = uint8_t(address);
                frame.payload[2] = uint8_t(address >> 8);
            } else if (!cut) {
                cut = true;
                boot.powerOff();
                boot.powerOn();
            }
        };
        b.run();
        QCOMPARE(b.procedure.result(), result);
        if (result == 0) {
            QVERIFY(b.flashImage() == b.record().image);
            return;
        }
        QCOMPARE(b.link.countSteps(result - 6), 3);
        // Nothing was written: the flash holds no image.
        QVERIFY(b.flashImage() != b.record().image);
    }

    // The cards may never come back from the power cycle: each wait is bounded and
    // fails its step. A power-down still under way has the route selected again
    // before the card is asked for its information; without the route nothing is
    // asked.
    void powerWaitIsBounded_data()
    {
        QTest::addColumn<bool>("deselectReported");
        QTest::addColumn<bool>("selectReported");
        QTest::addColumn<int>("result");
        QTest::addColumn<int>("infoRequests");
        QTest::newRow("power-down never reported") << false << true << 16 << 1;
        QTest::newRow("power-down and power-up never reported") << false << false << 16 << 0;
        QTest::newRow("power-up never reported") << true << false << 17 << 1;
    }
    void powerWaitIsBounded()
    {
        QFETCH(bool, deselectReported);
        QFETCH(bool, selectReported);
        QFETCH(int, result);
        QFETCH(int, infoRequests);
        Bench b;
        // Well beyond the 50 ms poll below that reports the selection: a shorter wait
        // can run out first on a busy machine.
        b.procedure.setPowerWaitMs(300);
        b.card.boot.signature = 0xE10101E2;
        b.deselectReported = deselectReported;
        b.selectReported = selectReported;
        b.run();
        QCOMPARE(b.procedure.step(), deselectReported ? 11 : 10);
        const int framesBefore = b.link.sent.size();
        QTRY_VERIFY((b.answer(), b.procedure.step() == UpdateProcedure::FinishedStep));
        QCOMPARE(b.procedure.result(), result);
        QCOMPARE(b.link.power, (QList<int>{10, 11}));
        QCOMPARE(b.opcodeCount(4), infoRequests);
        // Only the information requests follow the power cycle.
        QCOMPARE(b.link.sent.size() - framesBefore, infoRequests);
        QCOMPARE(b.progress.last(), 100);
    }

    // The controller's supervision ends without a time-out when its route is not the
    // line card route, and never reports one while the bus stays busy: the procedure
    // bounds every wait for a reply itself.
    void unreportedSilence_data()
    {
        QTest::addColumn<int>("atStep");
        QTest::addColumn<int>("result");
        QTest::addColumn<int>("infoRequests");
        QTest::newRow("7") << 7 << 13 << 3;
        QTest::newRow("19") << 19 << 25 << 6;
    }
    void unreportedSilence()
    {
        QFETCH(int, atStep);
        QFETCH(int, result);
        QFETCH(int, infoRequests);
        Bench b;
        b.procedure.setReplyGuardMs(10);
        b.timeoutsUnreportedFrom = atStep;
        b.card.boot.silentAtStep = atStep;
        b.run();
        QTRY_VERIFY_WITH_TIMEOUT((b.answer(), b.procedure.step() == UpdateProcedure::FinishedStep),
                                 10000);
        QCOMPARE(b.procedure.result(), result);
        QCOMPARE(b.link.countSteps(atStep), atStep == 19 ? 6 : 3);
        QCOMPARE(b.opcodeCount(4), infoRequests);
    }

    // A card that stops answering fails the step it stops at; the card is then asked
    // for its information three times (six, with code 25, when that is the step).
    void silentCard_data()
    {
        QTest::addColumn<int>("atStep");
        QTest::addColumn<int>("result");
        QTest::addColumn<int>("infoRequests");
        QTest::newRow("2") << 2 << 8 << 3;
        QTest::newRow("3") << 3 << 9 << 3;
        QTest::newRow("7") << 7 << 13 << 3;
        QTest::newRow("8") << 8 << 14 << 3;
        QTest::newRow("13") << 13 << 19 << 3;
        // A chunk's sends used up restart the programming, whose unlock then fails.
        QTest::newRow("14") << 14 << 15 << 3;
        QTest::newRow("15") << 15 << 21 << 3;
        // The sleep request expects the silence; the run check does not.
        QTest::newRow("16") << 16 << 23 << 3;
        QTest::newRow("17") << 17 << 23 << 3;
        QTest::newRow("19") << 19 << 25 << 6;
    }
    void silentCard()
    {
        QFETCH(int, atStep);
        QFETCH(int, result);
        QFETCH(int, infoRequests);
        Bench b;
        b.card.boot.silentAtStep = atStep;
        b.run();
        QCOMPARE(b.procedure.step(), UpdateProcedure::FinishedStep);
        QCOMPARE(b.procedure.result(), result);
        QCOMPARE(b.opcodeCount(4), infoRequests);
        QCOMPARE(UpdateProcedure::resultMessage(result),
                 QStringLiteral("Failed: Step %1").arg(result - 6));
        QCOMPARE(b.progress.last(), 100);
    }

    // A USB failure ends at once, whatever the step, without information requests.
    void usbFailure_data()
    {
        QTest::addColumn<int>("atFrame");
        QTest::newRow("step 1") << 1;
        QTest::newRow("erase") << 5;
        QTest::newRow("chunk") << 20;
        QTest::newRow("commit") << 47;
    }
    void usbFailure()
    {
        QFETCH(int, atFrame);
        Bench b;
        b.usbFailsAtFrame = atFrame;
        b.run();
        QCOMPARE(b.procedure.step(), UpdateProcedure::FinishedStep);
        QCOMPARE(b.procedure.result(), 1);
        QCOMPARE(b.link.sent.size(), atFrame);
        QCOMPARE(b.progress.last(), 100);
    }

    // Before anything is written: the card count and the choice of the record.
    void endsBeforeWriting_data()
    {
        QTest::addColumn<int>("cards");
        QTest::addColumn<QString>("identity");
        QTest::addColumn<int>("variantA");
        QTest::addColumn<int>("result");
        QTest::addColumn<int>("frames");
        QTest::newRow("no card") << 0 << "%S" << 5 << 2 << 0;
        QTest::newRow("two cards") << 2 << "%S" << 5 << 3 << 0;
        QTest::newRow("other boot loader") << 1 << "%T" << 5 << 4 << 3;
        QTest::newRow("unknown variant") << 1 << "%S" << 9 << 4 << 3;
        QTest::newRow("any variant: three records") << 1 << "%S" << 0xFF << 5 << 3;
    }
    void endsBeforeWriting()
    {
        QFETCH(int, cards);
        QFETCH(QString, identity);
        QFETCH(int, variantA);
        QFETCH(int, result);
        QFETCH(int, frames);
        Bench b(variantA);
        b.link.cards = cards;
        b.card.boot.identity0 = uint8_t(identity.at(0).toLatin1());
        b.card.boot.identity1 = uint8_t(identity.at(1).toLatin1());
        b.run();
        QCOMPARE(b.procedure.step(), UpdateProcedure::FinishedStep);
        QCOMPARE(b.procedure.result(), result);
        QCOMPARE(b.link.sent.size(), frames);
        QCOMPARE(b.procedure.record(), nullptr);
    }

    // The requests' bytes as the boot loader gets them.
    void requestBytes()
    {
        Bench b;
        b.run();
        auto payloadOf = [&](int step) {
            for (const Link::Sent &s : b.link.sent)
                if (s.step == step)
                    return Link::payload(s).toHex();
            return QByteArray();
        };
        QCOMPARE(payloadOf(2), QByteArray("1d"));
        QCOMPARE(payloadOf(4), QByteArray("1f00d000"));
        QCOMPARE(payloadOf(5), QByteArray("1ffe0300"));
        QCOMPARE(payloadOf(6), QByteArray("1fb40100"));
        QCOMPARE(payloadOf(13), QByteArray("2100d000") + b.record().firstBlock().toHex());
        QCOMPARE(payloadOf(15), QByteArray("20"));
        // Step 1: frame interval with the fast-frames argument for one card, 344.
        const Link::Sent first = b.link.sent.first();
        QCOMPARE(Link::opcode(first), 3);
        QCOMPARE(uint8_t(first.frame.at(2)) + 255 * uint8_t(first.frame.at(3)), 344);
        QCOMPARE(first.frame.size(), 8);
        // The last chunk: blocks 497..511 at 0xD000 + 16 * 497.
        const QByteArray last = Link::payload(b.link.sent.at(b.link.sent.size() - 5));
        QCOMPARE(last.left(4).toHex(), QByteArray("2210ef00"));
        QCOMPARE(last.mid(4), b.record().image.mid(16 * 497));
        // A chunk is sent with the progress of the bytes acknowledged before it: none
        // for the first two, 16 x 482 (chunk 33's start) for the last.
        const int firstChunk = b.link.sent.size() - 5 - 34;
        QCOMPARE(b.link.sent.at(firstChunk).step, 14);
        QCOMPARE(b.link.sent.at(firstChunk).progress, 10);
        QCOMPARE(b.link.sent.at(firstChunk + 1).progress, 10);
        QCOMPARE(b.link.sent.at(firstChunk + 2).progress, 10 + 80 * 16 * 14 / 8192);
        QCOMPARE(b.link.sent.at(b.link.sent.size() - 5).progress, 10 + 80 * 16 * 482 / 8192);
    }
};

QTEST_GUILESS_MAIN(TstUpdateProcedure)
#include "tst_updateprocedure.moc"
