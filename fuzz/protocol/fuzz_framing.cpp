// Bytes from the line card route, cut into chunks, through the splitter, the packet
// assembler and the reply decoders.

#include "cardrecords.h"
#include "framesplitter.h"
#include "rawpacketgetter.h"

#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // Two steering bytes come before the stream, so a shorter input is dropped.
    if (size < 2)
        return 0;
    // The first byte picks the chunk sizes and when the owner restarts the packets.
    uint32_t rng = data[0] * 2654435761u + 1;
    const int maxChunk = 1 + data[1];
    data += 2;
    size -= 2;

    FrameSplitter splitter;
    RawPacketGetter getter;
    std::vector<CardInfo> cards;
    size_t pos = 0;
    while (pos < size) {
        rng = rng * 1103515245u + 12345u;
        // The added 1 keeps each chunk non-empty, so the loop advances. With data[1] = 9, chunks
        // run from 1 to 10 bytes, cut short at the end of the input.
        const size_t n = std::min<size_t>(size - pos, 1 + (rng >> 16) % maxChunk);
        // Bits 8 to 13 of the generator give 64 cases: 0 restarts splitter and getter together, 1
        // clears the match count alone, the rest change nothing. The seed comes from the input, so
        // a failure replays.
        if (((rng >> 8) & 0x3f) == 0) {
            splitter.reset();
            getter.restartPackets();
        } else if (((rng >> 8) & 0x3f) == 1) {
            getter.matchCount = 0;
        }
        const QByteArray chunk(reinterpret_cast<const char *>(data + pos), int(n));
        pos += n;
        if (!splitter.appendBytes(chunk))
            continue;
        while (splitter.hasFrame()) {
            bool ok = false;
            const QByteArray frame = splitter.nextFrame(&ok);
            // A frame reported as not ok has to be empty, and the getter is still given it.
            if (!ok && !frame.isEmpty())
                __builtin_trap();
            getter.addFrame(frame);
            // This follows addFrame() because a frame may change the slot count. Keeping the
            // vector at slotCount() entries makes the index check below enough for cards[].
            if (cards.size() != size_t(getter.slotCount()))
                cards = std::vector<CardInfo>(size_t(getter.slotCount()));
            for (const RawPacket &packet : getter.getAllCompletePackets()) {
                if (packet.cardIndex < 0 || packet.cardIndex >= getter.slotCount())
                    __builtin_trap();
                if (!packet.isGood()) {
                    if (!packet.payload.isEmpty() || packet.errorLength > 4096)
                        __builtin_trap();
                    continue;
                }
                CardInfo &card = cards[size_t(packet.cardIndex)];
                // The low six bits select the decoder, so 0x43 and 0x03 both give 3. An empty
                // payload counts as 0.
                const int op = packet.payload.isEmpty() ? 0 : uint8_t(packet.payload[0]) & 0x3f;
                if (op == 3)
                    decodeFrameRate(packet.payload, packet.cardIndex);
                else if (op == 4)
                    applyLineCardInfo(card, packet.payload);
                else if (op == 16 || op == 17)
                    applyPairReports(card, packet.payload);
                else if (op == 0)
                    resetReportTotals(card);
            }
        }
    }
    return 0;
}
