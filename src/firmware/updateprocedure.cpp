/*
 * Updates the firmware of a single line card as a state machine of numbered steps, with one
 * request outstanding at a time. Packets and notifications come in through run, which tests the
 * conditions that end everything and then lets check judge the event for the current step. check
 * either moves on with enter or sends the same request again, which uses up one of a limited
 * number of sends. Two timers cover silence: the reply guard for frames and the power wait for
 * steps 10 and 11. Refused programming starts again at step 9, and most endings pass through step
 * 19, which asks the card for a normal answer before finish.
 */
#include "updateprocedure.h"

#include "commandframe.h"

namespace {

constexpr int DefaultExtraMs = 200;
constexpr int OpcodeSleep = 1;
constexpr int OpcodeBootLoader = 2;
constexpr int OpcodeFrameInterval = 3;
constexpr int OpcodeLineCardInfo = 4;
constexpr int OpcodeRunCheck = 6;
constexpr int OpcodeRunConfirm = 7;

// Drops the top two bits of the first byte, so 0xC2 gives 2. The -1 for an empty payload equals no
// opcode, which lets such a packet reach step 16.
int opcodeOf(const QByteArray &payload)
{
    return payload.isEmpty() ? -1 : uint8_t(payload.at(0)) & 0x3F;
}

uint8_t at(const QByteArray &bytes, int i)
{
    return uint8_t(bytes.at(i));
}

// Low byte first: 0x81FE becomes FE 81. Bits above the sixteenth are dropped.
QByteArray littleEndian16(int value)
{
    QByteArray b(2, '\0');
    b[0] = char(value & 0xFF);
    b[1] = char((value >> 8) & 0xFF);
    return b;
}

} // namespace

UpdateProcedure::UpdateProcedure(UpdateLink *link, int variantA, int variantB, QObject *parent)
    : QObject(parent), m_link(link), m_variantA(uint8_t(variantA)), m_variantB(uint8_t(variantB))
{
    m_powerWait.setSingleShot(true);
    connect(&m_powerWait, &QTimer::timeout, this, &UpdateProcedure::onPowerWaitExpired);
    m_replyGuard.setSingleShot(true);
    connect(&m_replyGuard, &QTimer::timeout, this, &UpdateProcedure::onReplyOverdue);
}

// Rounds up: 100 blocks at 15 per write give (99 + 15) / 15 = 7 chunks.
int UpdateProcedure::chunkCount(int blocks, int perWrite)
{
    return perWrite > 0 ? (blocks - 1 + perWrite) / perWrite : 0;
}

// Spreads the blocks evenly rather than leaving a short last chunk: with 100 blocks in 7 chunks,
// chunk 2 covers blocks 28 to 41 and chunk 3 covers 42 to 56. The end of one chunk is the start of
// the next, so there is no gap. chunks must not be 0.
void UpdateProcedure::chunkBlocks(int blocks, int chunks, int c, int &first, int &end)
{
    first = c * blocks / chunks;
    end = (c + 1) * blocks / chunks;
}

// A chunk's payload is 4 bytes plus 16 per block, as sendChunk builds it, so w = 100 allows 96 /
// 16 = 6 blocks. The result stays within 1 to 15 and can therefore be divided by.
int UpdateProcedure::blocksPerWriteFor(int w)
{
    if (w <= 20)
        return 1;
    if (w >= 244)
        return 15;
    return (w - 4) / 16;
}

QString UpdateProcedure::resultMessage(int result)
{
    switch (result) {
    case ResultSuccess:
        return QStringLiteral("Firmware successfully updated");
    case ResultUsbDisconnected:
        return QStringLiteral("Failed: USB disconnected");
    case ResultNoLineCards:
        return QStringLiteral("Failed: No line cards");
    case ResultMultipleLineCards:
        return QStringLiteral("Failed: Multiple line cards");
    case ResultFirmwareNotFound:
        return QStringLiteral("Failed: Firmware not found");
    case ResultMultipleFirmwares:
        return QStringLiteral("Failed: Multiple firmwares found");
    case ResultFlashMemoryFault:
        return QStringLiteral("Failed: Flash Memory Fault");
    default:
        return QStringLiteral("Failed: Step %1").arg(result - ResultStepBase);
    }
}

void UpdateProcedure::start()
{
    run(nullptr);
}

void UpdateProcedure::onPacket(const RawPacket &packet)
{
    run(&packet);
}

void UpdateProcedure::onNotification(int event)
{
    // Stored before the filter, because check reads the event from here when run is given no
    // packet.
    m_lastEvent = event;
    switch (event) {
    case 0: // none
    case 2: // bad frame
    case 5: // corrupted reply: the controller's time-out follows
    case 7: // the other controller stalled: not ours
        return;
    default:
        break;
    }
    if (event == EventDeviceSelected || event == EventDeviceSelected + 1)
        return;
    run(nullptr);
}

// A null packet means that the cause is the start or the event in m_lastEvent. The card count is
// tested again on each pass, so a card added or removed midway ends the update.
void UpdateProcedure::run(const RawPacket *packet)
{
    if (m_step == FinishedStep)
        return;
    // Sleep replies belong to no step.
    if (packet && opcodeOf(packet->payload) == OpcodeSleep)
        return;
    if (!packet && m_lastEvent == EventUsbFailed) {
        m_result = ResultUsbDisconnected;
        finish();
        return;
    }
    if (endsOnCardCount())
        return;
    check(packet);
}

// When this returns true, finish has already run and the caller must return without sending
// anything.
bool UpdateProcedure::endsOnCardCount()
{
    const int cards = m_link->cardCount();
    if (cards == 1)
        return false;
    m_result = cards > 1 ? ResultMultipleLineCards : ResultNoLineCards;
    finish();
    return true;
}

// In the switch, return means the event has been dealt with, while break leads to the resend at
// the end. A new case that forgets its return would send the request twice.
void UpdateProcedure::check(const RawPacket *packet)
{
    const QByteArray payload = packet ? packet->payload : QByteArray();
    const int op = opcodeOf(payload);
    // A boot loader answer starts at byte 3 of the payload. It is ';' with a status byte, where 0
    // acknowledges and anything else refuses, or ':' followed by data; the size given to data()
    // includes the ':'.
    const QByteArray answer =
        packet && payload.size() >= 4 && op == OpcodeBootLoader ? payload.mid(3) : QByteArray();
    const bool ack = answer.size() == 2 && answer.at(0) == ';' && answer.at(1) == 0;
    const bool refusal = answer.size() == 2 && answer.at(0) == ';' && answer.at(1) != 0;
    auto data = [&](int size) { return answer.size() == size && answer.at(0) == ':'; };

    switch (m_step) {
    case 0:
        m_progress = 0;
        enter(1);
        return;
    case 1:
    case 12:
        if (packet && payload.size() == 3 && op == OpcodeFrameInterval) {
            // m_step still names the step that was answered; it changes only inside enter.
            m_progress = m_step == 1 ? 1 : 9;
            enter(m_step + 1);
            return;
        }
        break;
    case 2:
        if (data(3)) {
            m_cardClass = at(answer, 1);
            m_cardModel = at(answer, 2);
            m_progress = 1;
            enter(3);
            return;
        }
        break;
    case 3:
        if (data(17)) {
            const auto found = matchingFirmware(m_cardClass, m_cardModel, m_variantA, m_variantB,
                                                at(answer, 1), at(answer, 2));
            // Exactly one record must fit. With variants of 0xFF several can, and the run then
            // ends instead of picking one.
            if (found.size() == 1) {
                m_record = found.first();
                m_progress = 2;
                enter(4);
            } else {
                m_result = found.isEmpty() ? ResultFirmwareNotFound : ResultMultipleFirmwares;
                finish();
            }
            return;
        }
        break;
    case 4:
    case 5:
    case 6:
        if (ack) {
            m_progress = 2;
            enter(m_step + 1);
            return;
        }
        break;
    case 7:
        if (data(3)) {
            // Low byte first, so the answer bytes 64 00 (hexadecimal) mean 100 and give 6 blocks
            // per write. The signature in step 8 comes high byte first.
            m_blocksPerWrite = blocksPerWriteFor(at(answer, 1) | (at(answer, 2) << 8));
            m_progress = 3;
            enter(8);
            return;
        }
        break;
    case 8:
        if (data(5)) {
            m_deviceSignature = uint32_t(at(answer, 1)) << 24 | uint32_t(at(answer, 2)) << 16 |
                                uint32_t(at(answer, 3)) << 8 | at(answer, 4);
            // Five restarts on top of the first pass, so programming is tried at most six times.
            m_attemptsLeft = 5;
            startProgramming();
            return;
        }
        break;
    case 9:
        if (ack) {
            step9Passed();
            return;
        }
        break;
    case 10:
        if (!packet && m_lastEvent == EventLineCardsDeselected + 1) {
            m_powerWait.stop();
            m_progress = 7;
            enter(11);
        }
        return; // anything else is ignored while the cards power down
    case 11:
        // For selecting, the event value plus one counts as done and the plain value as failed.
        // Other events are ignored here, and the power wait bounds the step.
        if (!packet && m_lastEvent == EventLineCardsSelected + 1) {
            m_powerWait.stop();
            if (m_result != ResultSuccess) {
                // The route is back after a failed power-down: the card can now be
                // asked to answer normally.
                enter(19);
                return;
            }
            m_progress = 8;
            enter(12);
        } else if (!packet && m_lastEvent == EventLineCardsSelected) {
            m_powerWait.stop();
            failStep();
        }
        return;
    case 13:
        if (ack) {
            m_progress = 10;
            // sendChunk sets step 14 itself, so enter is not used and the sends are restored here.
            // Chunk 0 gets three sends in all; a later chunk gets four, as its first one is free.
            m_retries = 3;
            sendChunk(0, true);
            return;
        }
        break;
    case 14: {
        const int j = currentChunk();
        if (ack) {
            if (j + 1 >= chunks()) {
                m_progress = 90;
                enter(15);
            } else {
                // The acknowledgement restores the sends without using one.
                m_retries = 3;
                sendChunk(j + 1, false);
            }
        } else if (refusal) {
            restartProgramming();
        } else {
            sendChunk(j, true);
        }
        return;
    }
    case 15:
        if (ack) {
            m_progress = 91;
            enter(16);
            return;
        }
        if (refusal) {
            restartProgramming();
            return;
        }
        break;
    case 16:
        // Silence is a pass here: an empty payload or the card's time-out moves on, where in other
        // steps it would cost a send.
        if ((packet && payload.isEmpty()) || (!packet && m_lastEvent == EventLineCardTimeout)) {
            m_progress = 94;
            enter(17);
            return;
        }
        break;
    case 17:
        if (packet && op == OpcodeRunCheck && payload.size() == 7) {
            done();
            return;
        }
        // The long form carries two four-byte fields. When they are equal the card needs no
        // confirmation and step 18 is skipped.
        if (packet && op == OpcodeRunCheck && payload.size() == 11) {
            if (payload.mid(3, 4) == payload.mid(7, 4)) {
                done();
            } else {
                m_progress = 95;
                enter(18);
            }
            return;
        }
        break;
    case 18:
        if (packet && op == OpcodeRunConfirm && payload.size() == 4 && at(payload, 3) == 1) {
            done();
            return;
        }
        break;
    case 19:
        if (packet && !payload.isEmpty() && op == OpcodeLineCardInfo) {
            finish();
            return;
        }
        break;
    default:
        return;
    }
    // The check failed: the same request again, using one of its sends.
    sendRequest(m_step);
}

// Gives the step a fresh set of three sends. A resend must call sendRequest instead, or the count
// would never run out.
void UpdateProcedure::enter(int step)
{
    m_retries = 3;
    sendRequest(step);
}

void UpdateProcedure::sendRequest(int step, bool consumes)
{
    // Set before the sends are counted, because sendsUsedUp and failStep decide by m_step.
    m_step = step;
    if (step == 14) {
        sendChunk(currentChunk(), consumes);
        return;
    }
    if (consumes) {
        if (m_retries == 0) {
            sendsUsedUp();
            return;
        }
        --m_retries;
    }
    if (step == 10 || step == 11) {
        // The power wait bounds these; no frame is out.
        m_replyGuard.stop();
        if (step == 10)
            m_link->deselectLineCards();
        else
            m_link->selectLineCards();
        m_powerWait.start(m_powerWaitMs);
        emit updateProgress(m_progress);
        return;
    }
    int extraMs = DefaultExtraMs;
    const QByteArray frame = requestFrame(step, extraMs);
    emit updateProgress(m_progress);
    sendFrame(frame, extraMs);
}

void UpdateProcedure::sendFrame(const QByteArray &frame, int extraMs)
{
    // The controller's supervision reports a silent card, but not a bus that never
    // falls quiet nor a route it is releasing; the guard ends those waits too.
    const int transmitMs = (frame.size() * 11000 + 9599) / 9600 + 2;
    // A byte counts as 11000 / 9600 ms, rounded up over the frame, plus 2 ms: 40 bytes give 46 + 2
    // = 48 ms. Starting the timer again replaces the wait for the previous frame.
    m_replyGuard.start(extraMs + transmitMs + m_replyGuardMs);
    m_link->sendFrame(frame, extraMs);
}

// Starts as a boot loader frame; steps with another opcode replace it and clear the payload.
// extraMs keeps the caller's value except in steps 9, 16 and 18, which allow the card longer.
QByteArray UpdateProcedure::requestFrame(int step, int &extraMs) const
{
    QByteArray frame = newCommandFrame();
    setOpcode(frame, OpcodeBootLoader);
    QByteArray payload(1, '\0');
    const int imageAddress = m_record ? m_record->imageAddress() : 0;
    switch (step) {
    case 1:
    case 12:
        setOpcode(frame, OpcodeFrameInterval);
        // With the single card the procedure insists on, this is (1146 + 2301) / 10 = 344.
        setArgument(frame, (1146 * m_link->cardCount() + 2301) / 10);
        payload.clear();
        break;
    case 2:
        payload = QByteArray(1, char(0x1D));
        break;
    case 3:
        payload = QByteArray(1, char(0x1E));
        break;
    case 4:
        payload = char(0x1F) + littleEndian16(imageAddress) + '\0';
        break;
    case 5:
        // An erase base of 0x8000 gives 0x81FE, sent as 1F FE 81 00.
        payload =
            char(0x1F) + littleEndian16((m_record ? m_record->eraseBase() : 0) + 0x01FE) + '\0';
        break;
    case 6:
        payload = QByteArray::fromHex("1fb40100");
        break;
    case 7:
        payload = QByteArray(1, char(0x1A));
        break;
    case 8:
        payload = QByteArray(1, char(0x19));
        break;
    case 9:
        payload = QByteArray(1, char(0x15));
        extraMs = 1000;
        break;
    case 13:
        // m_offset is 0 at this step, since startProgramming clears it and no chunk has been sent
        // since, so the address is the image's start. The 16 data bytes come from the header, not
        // from the image.
        payload = char(0x21) + littleEndian16(imageAddress + m_offset) + '\0';
        if (m_record)
            payload += m_record->firstBlock();
        break;
    case 15:
        payload = QByteArray(1, char(0x20));
        break;
    case 16:
        setOpcode(frame, OpcodeSleep);
        payload.clear();
        extraMs = 1250;
        break;
    case 17:
        setOpcode(frame, OpcodeRunCheck);
        payload.clear();
        break;
    case 18:
        setOpcode(frame, OpcodeRunConfirm);
        payload.clear();
        extraMs = 1000;
        break;
    case 19:
        setOpcode(frame, OpcodeLineCardInfo);
        payload.clear();
        break;
    default:
        break;
    }
    insertPayload(frame, payload);
    return frame;
}

int UpdateProcedure::imageBlocks() const
{
    return m_record ? m_record->imageLength() / 16 : 0;
}

int UpdateProcedure::chunks() const
{
    return chunkCount(imageBlocks(), m_blocksPerWrite);
}

// Undoes chunkBlocks by rounding up, so that m_offset alone records the position. With 100 blocks
// in 7 chunks, block 42 gives (294 + 99) / 100 = 3, the chunk that starts there. This holds
// because there are never more chunks than blocks.
int UpdateProcedure::currentChunk() const
{
    const int blocks = imageBlocks();
    if (blocks == 0)
        return 0;
    const int k = m_offset / 16;
    return (k * chunks() + blocks - 1) / blocks;
}

// Needs a record and the block count from step 7; without them the divisions here and in
// chunkBlocks would be by zero.
void UpdateProcedure::sendChunk(int c, bool consumes)
{
    m_step = 14;
    if (consumes) {
        if (m_retries == 0) {
            sendsUsedUp();
            return;
        }
        --m_retries;
    }
    const int blocks = imageBlocks();
    const int length = blocks * 16;
    int first = 0;
    int end = 0;
    chunkBlocks(blocks, chunks(), c, first, end);
    // Taken before m_offset moves, so it reflects the chunk sent last: offset 672 of 1600 bytes
    // gives 10 + 33 = 43.
    m_progress = 10 + 80 * m_offset / length;
    // Kept for currentChunk, so that a resend finds the same chunk. The cast loses nothing, as the
    // image length itself fits in 16 bits.
    m_offset = uint16_t(16 * first);
    QByteArray payload = char(0x22) + littleEndian16(m_record->imageAddress() + m_offset) + '\0';
    payload += m_record->image.mid(16 * first, 16 * (end - first));
    QByteArray frame = newCommandFrame();
    setOpcode(frame, OpcodeBootLoader);
    insertPayload(frame, payload);
    emit updateProgress(m_progress);
    sendFrame(frame, DefaultExtraMs);
}

void UpdateProcedure::sendsUsedUp()
{
    if (m_step == 9 && (m_deviceSignature == SignatureE2 || m_deviceSignature == SignatureE3)) {
        // These boot loaders may not acknowledge the unlock; the power cycle follows.
        step9Passed();
        return;
    }
    if (m_step == 14) {
        // A chunk that stays unanswered is treated like a refused one: erasing and writing begin
        // again from step 9.
        restartProgramming();
        return;
    }
    if (m_step == 19) {
        if (m_result == ResultSuccess) {
            // The card took the image but does not answer: three more tries.
            m_result = ResultStepBase + 19;
            m_retries = 3;
            sendRequest(19);
            return;
        }
        finish();
        return;
    }
    failStep();
}

void UpdateProcedure::failStep()
{
    // A result already set means this is a second failure, such as step 11 after a failed step 10.
    // The first cause is kept and the run ends without step 19.
    if (m_result != ResultSuccess) {
        finish();
        return;
    }
    m_result = ResultStepBase + m_step;
    // Ask the card to answer normally before the outcome is shown.
    m_progress = 99;
    enter(19);
}

// Only the two signatures tested here take the power cycle of steps 10 and 11; other cards go
// straight to step 12.
void UpdateProcedure::step9Passed()
{
    m_progress = 5;
    if (m_deviceSignature == SignatureE2 || m_deviceSignature == SignatureE3) {
        enter(10);
        return;
    }
    m_progress = 8; // through 7 and 8 without the power cycle
    enter(12);
}

// Leaves m_attemptsLeft alone, since restarts come through here too. On a restart the progress
// falls back to 4.
void UpdateProcedure::startProgramming()
{
    m_progress = 4;
    m_offset = 0;
    m_retries = 3;
    sendRequest(9);
}

void UpdateProcedure::restartProgramming()
{
    if (m_attemptsLeft == 0) {
        m_result = ResultFlashMemoryFault;
        finish();
        return;
    }
    --m_attemptsLeft;
    startProgramming();
}

// Leaves m_result as it is; the outcome is reported only after step 19 has been answered or has
// used up its sends.
void UpdateProcedure::done()
{
    m_progress = 99;
    enter(19);
}

void UpdateProcedure::onPowerWaitExpired()
{
    if (m_step == 10) {
        // The controller is still releasing the route, so the information requests
        // could not reach the card and its supervision would end without a word.
        // The step has failed; the route is selected again before they go out.
        m_result = ResultStepBase + 10;
        m_progress = 99;
        enter(11);
        return;
    }
    // If step 10 had failed before, failStep finishes at once; otherwise it records step 11 and
    // goes on to step 19.
    if (m_step == 11)
        failStep();
}

// Does not go through run, because m_lastEvent may be an old event and check would judge the step
// by it. Steps 10 and 11 belong to the power wait.
void UpdateProcedure::onReplyOverdue()
{
    if (m_step == FinishedStep || m_step == 10 || m_step == 11)
        return;
    if (endsOnCardCount())
        return;
    // Nothing came that the step can use: the request again, using one of its sends.
    sendRequest(m_step);
}

void UpdateProcedure::finish()
{
    m_powerWait.stop();
    m_replyGuard.stop();
    // Set before the signals, so that a slot calling back into start or onPacket finds the run
    // closed.
    m_step = FinishedStep;
    m_progress = 100;
    emit updateProgress(100);
    emit finished();
}
