#pragma once

#include "bootloader.h"

#include <QString>

#include <bitset>
#include <cstdint>
#include <vector>

namespace vc620sim {

// What a line card says about itself in its information reply.
struct CardIdentity
{
    uint8_t idClass = 4;
    uint8_t idModel = 3;
    uint8_t variantA = 6;
    uint8_t variantB = 1;
    int pairCount = 20; // 1..128
    int wireCount = 2;  // 2 or 4
    uint8_t firmwareVersion = 23;
    uint32_t serialNumber = 0;
    uint16_t infoValue = 0;
    uint8_t infoByte8 = 0;
    uint8_t infoByte9 = 0;
    uint8_t infoByte10 = 0;
    uint32_t infoWord = 0;

    // Models 0x20 and up are splitter cards: only every second position carries a pair.
    bool halfPairs() const { return idModel == 0x20; }
    // A catalogue entry by name ("rm-vs-compact-20" ...); false for an unknown name.
    static bool fromCatalogue(const QString &name, CardIdentity &out);
    static QStringList catalogueNames();
};

// One leg as a card reports it: the word (pair number with the leg and cable bits, 0xFFFF
// for nothing, 0x7FFF for a shorted leg), the 7-bit counter and the mark bit.
struct LegReport
{
    uint16_t word = 0xffff;
    uint8_t counter = 0;
    bool mark = false;
};

// A line card in a controller slot, and where it is in its current reply stream.
class LineCard
{
public:
    CardIdentity identity;
    bool answering = true; // a card that stops answering leaves the bus
    // Opcodes 0..63 this card's firmware does not know: it answers them with the opcode
    // byte alone and acts on nothing else in them.
    std::bitset<64> unimplemented;

    bool implements(int opcode) const
    {
        return opcode < 0 || opcode >= 64 || !unimplemented.test(size_t(opcode));
    }

    // The boot loader and its flash, and its reply to the command in force (empty: the
    // card's usual answer).
    BootLoader boot;
    std::vector<uint8_t> bootReply;

    // The 20-byte information reply.
    std::vector<uint8_t> infoPayload() const;

    // Reply stream position: the bus frame index at which this card's stream began, and
    // the cached packet of the repetition last built.
    uint64_t streamOrigin = 0;
    int64_t cachedRepetition = -1;
    std::vector<uint8_t> cachedPacket;
    bool finished = false; // a one-shot reply has been sent
    // Whether it implements the command it is answering, taken when the command came.
    bool knowsCommand = true;

    void restartStream(uint64_t origin)
    {
        streamOrigin = origin;
        cachedRepetition = -1;
        cachedPacket.clear();
        finished = false;
    }
};

} // namespace vc620sim
