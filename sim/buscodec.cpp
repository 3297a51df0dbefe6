/*
 * Builds and checks the byte formats on the card's side of the bus. Zero bytes in a body are
 * replaced by distances that link them into a chain, so that a 0x00 in a packet can only be its
 * end marker. sealCardPacket builds that chain first and the check bytes last; decodeCommandFrame
 * goes the other way, verifying the sums before it unwinds the chain. encodeBusFrame wraps bytes
 * with distances that point forward instead. The functions share no state.
 */
#include "buscodec.h"

namespace vc620sim {

uint16_t fletcherCheckBytes(const uint8_t *data, size_t length)
{
    uint32_t s1 = 0;
    uint32_t s2 = 0;
    // The sums are reduced only after the loop; 32 bits hold them for up to about 5800 bytes of
    // 0xFF.
    for (size_t i = 0; i < length; ++i) {
        s1 += data[i];
        s2 += s1;
    }
    // Both results lie in 1..255 and bring the two sums back to 0 modulo 255. For the single byte
    // 1, s1 = s2 = 1 gives a = 253 and b = 1; fletcherVerify then ends with both sums at 0.
    const uint32_t a = 255 - ((s1 + s2) % 255);
    const uint32_t b = ((s2 + 254) % 255) + 1;
    return uint16_t(a | (b << 8));
}

bool fletcherVerify(const uint8_t *data, size_t length)
{
    uint32_t s1 = 0;
    uint32_t s2 = 0;
    for (size_t i = 0; i < length; ++i) {
        s1 = (s1 + data[i]) % 255;
        s2 = (s2 + s1) % 255;
    }
    return s1 == 0 && s2 == 0;
}

std::vector<uint8_t> sealCardPacket(const std::vector<uint8_t> &payload)
{
    std::vector<uint8_t> packet(payload);
    packet.push_back(0); // chain code
    // The chain runs back from the chain code to one before the first body byte.
    long previous = -1;
    for (size_t i = 0; i < packet.size(); ++i) {
        if (packet[i] != 0)
            continue;
        // The payload 5 0 7 becomes 5 2 7 2: the zero at index 1 lies 2 after index -1, the chain
        // code at index 3 lies 2 after index 1.
        const long distance = long(i) - previous;
        if (distance > 255)
            return {};
        packet[i] = uint8_t(distance);
        previous = long(i);
    }
    packet.push_back(0); // end marker
    // The end marker is inside the summed bytes, as it is when a command is verified.
    const uint16_t check = fletcherCheckBytes(packet.data(), packet.size());
    packet.push_back(uint8_t(check & 0xff));
    packet.push_back(uint8_t(check >> 8));
    return packet;
}

bool encodeBusFrame(const uint8_t *data, size_t count, std::vector<uint8_t> &out)
{
    // 253 bytes without a zero give a code of 254, the largest this frame can hold.
    if (count > 253)
        return false;
    const size_t codePos = out.size();
    out.push_back(0);
    size_t last = codePos;
    for (size_t i = 0; i < count; ++i) {
        if (data[i] == 0) {
            const size_t here = out.size();
            // A zero's place is filled in once the next one is known: 5 0 7 goes out as 02 05 02
            // 07 00.
            out[last] = uint8_t(here - last);
            out.push_back(0);
            last = here;
        } else {
            out.push_back(data[i]);
        }
    }
    const size_t delimiter = out.size();
    out[last] = uint8_t(delimiter - last);
    out.push_back(0);
    return true;
}

FrameCheck decodeCommandFrame(const uint8_t *bytes, size_t count, CommandFrame &frame)
{
    if (count == 0)
        return FrameCheck::Incomplete;
    size_t end = 0; // offset of the end marker
    // The search starts behind the start byte, so end can use 0 for "not found".
    for (size_t i = 1; i < count; ++i) {
        if (bytes[i] == 0) {
            end = i;
            break;
        }
    }
    if (end == 0 || end + 2 >= count)
        return FrameCheck::Incomplete;
    const size_t n = end + 3;
    // Eight bytes are the least: start byte, opcode, two argument bytes, chain code, end marker
    // and two check bytes.
    if (bytes[0] != 0x55 || n < 8 || !fletcherVerify(bytes + 1, n - 1))
        return FrameCheck::Corrupted;
    std::vector<uint8_t> body(bytes, bytes + end); // start byte .. chain code
    // Walks the chain from its code back to the start byte, restoring zeros. It must land exactly
    // on 0; a zero distance would never move on.
    long f = long(end - 1) - long(body[end - 1]);
    body[end - 1] = 0;
    while (f > 0) {
        const uint8_t g = body[size_t(f)];
        if (g == 0)
            return FrameCheck::Corrupted;
        body[size_t(f)] = 0;
        f -= g;
    }
    if (f != 0 || body[1] == 0 || body[2] == 0 || body[3] == 0)
        return FrameCheck::Corrupted;
    frame.opcode = body[1] & 0x3f;
    frame.flags = body[1] & 0xc0;
    const unsigned low = body[2] == 0xff ? 0 : body[2];
    const unsigned high = body[3] == 0xff ? 0 : body[3];
    // The argument has two base-255 digits with 0xff standing for 0: the bytes 45 and 1 give 45 +
    // 1 * 255 = 300.
    frame.argument = uint16_t(low + high * 255);
    frame.payload.assign(body.begin() + 4, body.end() - 1);
    return FrameCheck::Complete;
}

} // namespace vc620sim
