#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// The card side of the line card bus encoding: what the cards check in a command frame
// and how they wrap their replies (card packets) and the bus frames that carry them.
namespace vc620sim {

// Fletcher check bytes over data (A in the low byte, B in the high byte), each never 0.
uint16_t fletcherCheckBytes(const uint8_t *data, size_t length);
// Both Fletcher sums over the bytes are 0 modulo 255.
bool fletcherVerify(const uint8_t *data, size_t length);

// A card packet for a reply payload: body with the zero chain, chain code, end marker,
// check bytes. Distances that do not fit a byte make the packet empty.
std::vector<uint8_t> sealCardPacket(const std::vector<uint8_t> &payload);

// Appends one bus frame (code byte, zero-stuffed data, 0x00 delimiter). At most 253
// data bytes; more are refused (false).
bool encodeBusFrame(const uint8_t *data, size_t count, std::vector<uint8_t> &out);

struct CommandFrame
{
    uint8_t opcode = 0;
    uint8_t flags = 0;
    uint16_t argument = 0;
    std::vector<uint8_t> payload;
};

enum class FrameCheck
{
    Complete,
    Incomplete,
    Corrupted
};

// Checks and decodes what a card received after the start condition. Incomplete when
// no end marker (with its two check bytes) has arrived yet.
FrameCheck decodeCommandFrame(const uint8_t *bytes, size_t count, CommandFrame &frame);

} // namespace vc620sim
