#pragma once

#include "buscodec.h"

#include <cstdint>
#include <vector>

namespace vc620sim {

struct CardIdentity;

// A line card's boot loader: it answers the firmware update conversation, keeps in its
// flash what it was sent, and after a commit the card runs (and reports the version
// of) the image it now holds. Faults make it misbehave at a given point of the
// conversation.
class BootLoader
{
public:
    // Settings (scenario "bootLoader").
    uint32_t signature = 0xE10101E1;
    int receiveSize = 244; // w: the largest write request payload it takes
    uint8_t identity0 = '%';
    uint8_t identity1 = 'S';
    int refuseChunk = -1;     // the chunk (0-based, in write order) refused ...
    int refuseChunkTimes = 0; // ... this many times
    int ignoreChunk = -1;     // the chunk left unanswered ...
    int ignoreChunkTimes = 0; // ... this many times
    int refuseCommitTimes = 0;
    bool ignoreUnlock = false; // never acknowledges the unlock request
    int silentAtStep = -1;     // stops answering for good at this step (2..19)
    int unplugAtStep = -1;     // the controller is pulled out at this step (2..19)
    enum class RunCheck
    {
        Short, // 7-byte opcode 6 reply
        Equal, // 11 bytes, both groups equal
        Differ // 11 bytes, groups differ: the confirmation (opcode 7) follows
    };
    RunCheck runCheck = RunCheck::Short;
    // The flash areas its erase requests name, in the order the conversation erases
    // them: the application (from here to the end of flash), the vector page and the
    // information word. Any other address is refused.
    static constexpr int kApplicationArea = 0xD000;
    static constexpr int kEraseAddresses[3] = {kApplicationArea, 0x03FE, 0x01B4};

    // Flash contents.
    std::vector<uint8_t> flash = std::vector<uint8_t>(65536, 0xFF);
    std::vector<uint8_t> firstBlock;
    bool committed = false;

    // What a command does to the boot loader. reply is the card's reply payload (empty:
    // the card's usual answer), silent says the card does not answer this command,
    // unplug that the controller is pulled out now.
    struct Outcome
    {
        std::vector<uint8_t> reply;
        bool silent = false;
        bool unplug = false;
    };
    Outcome command(const CommandFrame &frame, CardIdentity &identity);

    // The card's supply is cut (its route is released) and comes back (woken on the
    // route again). An unlock does not survive the cut; signatures E2 and E3 take the
    // unlock only when they start again, so they need the cut to be unlocked at all.
    void powerOff();
    void powerOn();

    // The step of the conversation the command belongs to (0 when none), as the
    // updater numbers them.
    int stepOf(const CommandFrame &frame) const;

private:
    std::vector<uint8_t> bootAnswer(const CommandFrame &frame, CardIdentity &identity,
                                    bool &silent);

    bool inUpdate = false;
    bool unlocked = false;
    bool unlockArmed = false; // E2, E3: asked, taken at the next start
    bool powered = true;
    int erased = 0; // bit i: kEraseAddresses[i] erased in this conversation
    int lastChunkAddress = -1;
    int chunkIndex = -1;
    bool gone = false;      // silent for good
    bool unplugged = false; // the unplug fault fired
};

} // namespace vc620sim
