/*
 * Simulates a card's boot loader during a firmware update. command() takes one frame, works out
 * its step with stepOf(), applies any fault planned for that step and builds the reply; opcode 2
 * goes on to bootAnswer(), which holds the update's rules. The first block, the data chunks and
 * the commit are accepted only once the loader is unlocked and the needed areas are erased. For
 * some signatures the unlock takes effect only after powerOff() and powerOn(), so those calls are
 * part of the sequence.
 */
#include "bootloader.h"

#include "linecard.h"

#include <algorithm>
#include <cstring>
#include <iterator>

namespace vc620sim {

namespace {

// An answer starting with ';' carries a result code: 0 accepts, and refusal() puts its reason
// there instead.
const std::vector<uint8_t> kAck{';', 0};

std::vector<uint8_t> refusal(uint8_t why)
{
    return {';', why};
}

} // namespace

// Numbers the step of the update a command belongs to, so that faults can be set for one point of
// it. 0 means no step, as for opcode 1 before the commit, and sets off no fault.
int BootLoader::stepOf(const CommandFrame &frame) const
{
    const std::vector<uint8_t> &p = frame.payload;
    switch (frame.opcode) {
    case 1:
        return inUpdate && committed ? 16 : 0;
    case 3:
        return inUpdate && unlocked ? 12 : 0;
    case 4:
        return inUpdate ? 19 : 0;
    case 6:
        return inUpdate ? 17 : 0;
    case 7:
        return inUpdate ? 18 : 0;
    case 2:
        break;
    default:
        return 0;
    }
    if (p.empty())
        return 0;
    switch (p[0]) {
    case 0x1D:
        return 2;
    case 0x1E:
        return 3;
    case 0x1F:
        if (p.size() >= 3) {
            // Addresses come low byte first: 0x00 then 0x12 is 0x1200.
            const int a = p[1] | (p[2] << 8);
            for (int i = 0; i < 3; ++i) {
                if (a == kEraseAddresses[i])
                    return 4 + i;
            }
        }
        // A stray address still belongs to the erase the conversation is at.
        return (erased & 1) == 0 ? 4 : (erased & 2) == 0 ? 5 : 6;
    case 0x1A:
        return 7;
    case 0x19:
        return 8;
    case 0x15:
        return 9;
    case 0x21:
        return 13;
    case 0x22:
        return 14;
    case 0x20:
        return 15;
    default:
        return 0;
    }
}

// Loses the unlock and the chunk tracking but keeps unlockArmed, erased and committed, so an
// update can go on after the power returns.
void BootLoader::powerOff()
{
    powered = false;
    unlocked = false;
    lastChunkAddress = -1;
    chunkIndex = -1;
}

void BootLoader::powerOn()
{
    // A repeated call must stop here, or it would replace a working unlock with the already spent
    // unlockArmed.
    if (powered)
        return;
    powered = true;
    unlocked = unlockArmed;
    unlockArmed = false;
}

BootLoader::Outcome BootLoader::command(const CommandFrame &frame, CardIdentity &identity)
{
    Outcome out;
    // Taken before the command runs, because bootAnswer() changes the erased and committed state
    // that stepOf() reads.
    const int step = stepOf(frame);
    // The unplugging happens once, and the command is still processed unless the card is also
    // silent.
    if (step != 0 && step == unplugAtStep && !unplugged) {
        unplugged = true;
        out.unplug = true;
    }
    if (step != 0 && step == silentAtStep)
        gone = true;
    // Once set, gone silences this and all later commands, and none of them changes the state.
    if (gone) {
        out.silent = true;
        return out;
    }
    switch (frame.opcode) {
    case 2: {
        const std::vector<uint8_t> answer = bootAnswer(frame, identity, out.silent);
        // Boot loader replies: opcode, answer length, a spare byte, then the answer.
        out.reply = {2, uint8_t(answer.size()), 0};
        out.reply.insert(out.reply.end(), answer.begin(), answer.end());
        break;
    }
    case 6: {
        static const uint8_t groupA[4] = {0x17, 0x00, 0x5A, 0xA5};
        static const uint8_t groupB[4] = {0x16, 0x00, 0x5A, 0xA5};
        out.reply = {6, 0, 0};
        out.reply.insert(out.reply.end(), groupA, groupA + 4);
        // Equal repeats the first group, Differ sends one with another first byte, and any other
        // setting leaves the reply with a single group.
        if (runCheck == RunCheck::Equal)
            out.reply.insert(out.reply.end(), groupA, groupA + 4);
        else if (runCheck == RunCheck::Differ)
            out.reply.insert(out.reply.end(), groupB, groupB + 4);
        break;
    }
    case 7:
        out.reply = {7, 0, 0, 1};
        break;
    case 4:
        // The card runs its application again and answers as usual.
        inUpdate = false;
        break;
    default:
        break;
    }
    return out;
}

std::vector<uint8_t> BootLoader::bootAnswer(const CommandFrame &frame, CardIdentity &identity,
                                            bool &silent)
{
    const std::vector<uint8_t> &p = frame.payload;
    if (p.empty())
        return refusal(1);
    // A payload too short to hold an address yields -1, which the callers refuse.
    auto address = [&p]() { return p.size() >= 3 ? int(p[1] | (p[2] << 8)) : -1; };
    switch (p[0]) {
    case 0x1D:
        // A new conversation: the loader starts from the top.
        inUpdate = true;
        // Progress flags are cleared, but the flash keeps its contents until an erase.
        unlocked = unlockArmed = false;
        committed = false;
        erased = 0;
        return {':', identity.idClass, identity.idModel};
    case 0x1E: {
        std::vector<uint8_t> a{':', identity0, identity1};
        // The signature goes out high byte first, the serial number low byte first. With the
        // marker and two identity bytes that makes 11 bytes, padded with zeros to 17.
        for (int i = 0; i < 4; ++i)
            a.push_back(uint8_t(signature >> (24 - 8 * i)));
        for (int i = 0; i < 4; ++i)
            a.push_back(uint8_t(identity.serialNumber >> (8 * i)));
        a.resize(17, 0x00);
        return a;
    }
    case 0x1F: {
        const int a = address();
        if (a < 0)
            return refusal(1);
        const int *known = std::find(std::begin(kEraseAddresses), std::end(kEraseAddresses), a);
        if (known == std::end(kEraseAddresses))
            return refusal(6);
        const int area = int(known - std::begin(kEraseAddresses));
        // The application area is erased through to the end of the flash, the other areas by two
        // bytes each.
        if (a == kApplicationArea)
            std::fill(flash.begin() + a, flash.end(), uint8_t(0xFF));
        else
            std::fill(flash.begin() + a, flash.begin() + a + 2, uint8_t(0xFF));
        // One bit per entry of kEraseAddresses, so repeating an erase does no harm and all three
        // make 7.
        erased |= 1 << area;
        return kAck;
    }
    case 0x1A:
        return {':', uint8_t(receiveSize & 0xFF), uint8_t(receiveSize >> 8)};
    case 0x19:
        return {':', uint8_t(signature >> 24), uint8_t(signature >> 16), uint8_t(signature >> 8),
                uint8_t(signature)};
    case 0x15:
        // These two signatures only arm the unlock, which powerOn() then puts into effect; others
        // unlock at once.
        if (signature == 0xE10101E2 || signature == 0xE10101E3)
            unlockArmed = true;
        else
            unlocked = true;
        lastChunkAddress = -1;
        chunkIndex = -1;
        // The unlock has already been recorded; only its answer is withheld.
        if (ignoreUnlock)
            silent = true;
        return kAck;
    case 0x21:
        if (!unlocked)
            return refusal(4);
        if ((erased & 1) == 0)
            return refusal(7);
        if (p.size() != 4 + 16)
            return refusal(3);
        firstBlock.assign(p.begin() + 4, p.end());
        lastChunkAddress = -1;
        chunkIndex = -1;
        return kAck;
    case 0x22: {
        const int a = address();
        if (!unlocked)
            return refusal(4);
        if ((erased & 1) == 0 || a < kApplicationArea)
            return refusal(7);
        if (p.size() < 4)
            return refusal(3);
        // Only a new address advances the index, so a chunk sent again keeps its number and uses
        // up the remaining ignore or refuse count. The first chunk moves it from -1 to 0.
        if (a != lastChunkAddress) {
            lastChunkAddress = a;
            ++chunkIndex;
        }
        if (chunkIndex == ignoreChunk && ignoreChunkTimes > 0) {
            --ignoreChunkTimes;
            silent = true;
            return {};
        }
        if (chunkIndex == refuseChunk && refuseChunkTimes > 0) {
            --refuseChunkTimes;
            return refusal(2);
        }
        const size_t data = p.size() - 4;
        // The receive size limits the whole payload including its 4-byte head, while the data must
        // be whole 16-byte blocks: 36 bytes carry two. The end is checked before the copy so that
        // it stays inside the flash.
        if (int(p.size()) > receiveSize || data % 16 != 0 || size_t(a) + data > flash.size())
            return refusal(3);
        std::copy(p.begin() + 4, p.end(), flash.begin() + a);
        return kAck;
    }
    case 0x20:
        if (!unlocked)
            return refusal(4);
        // 7 is 1 + 2 + 4: all three areas have been erased.
        if (erased != 7)
            return refusal(7);
        if (refuseCommitTimes > 0) {
            --refuseCommitTimes;
            return refusal(5);
        }
        // From here stepOf() counts opcode 1 as step 16.
        committed = true;
        // Development images name their version in the first block; the card reports
        // it from now on.
        if (firstBlock.size() == 16 && std::memcmp(firstBlock.data(), "VK620DEV", 8) == 0)
            identity.firmwareVersion = firstBlock[12];
        return kAck;
    default:
        return refusal(1);
    }
}

} // namespace vc620sim
