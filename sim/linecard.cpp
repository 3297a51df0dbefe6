/*
 * Fills card identities from a table of known types and turns an identity into the bytes the card
 * reports. fromCatalogue writes the fields the table holds and leaves the rest, such as serial
 * number and wire count, as they were; infoPayload later lays the whole identity out in a fixed
 * order of 20 bytes.
 */
#include "linecard.h"

#include <QStringList>

namespace vc620sim {

namespace {
// The name is the key a scenario uses; the other fields are copied into the CardIdentity
// unchanged.
struct CatalogueEntry
{
    const char *name;
    uint8_t model;
    uint8_t variantA;
    uint8_t variantB;
    int pairs;
};

// The card types the firmware table knows, all of class 4.
const CatalogueEntry catalogue[] = {
    {"rm-vs-compact-10", 0x01, 0x06, 0x00, 10},
    {"rm-vs-compact-20", 0x03, 0x06, 0x01, 20},
    {"rm-vs-compact-16-splitter", 0x20, 0x06, 0x0b, 16},
    {"quante-sid-c-10", 0x01, 0x05, 0x00, 10},
    {"quante-sid-c-20", 0x03, 0x05, 0x01, 20},
    {"krone-lsaplus-s2-10", 0x01, 0x00, 0x00, 10},
    {"krone-lsaplus-hd180-10", 0x01, 0x08, 0x00, 10},
    {"3m-nc-xd-20", 0x03, 0x01, 0x01, 20},
};
} // namespace

bool CardIdentity::fromCatalogue(const QString &name, CardIdentity &out)
{
    for (const CatalogueEntry &e : catalogue) {
        if (name == QLatin1String(e.name)) {
            out.idClass = 4;
            out.idModel = e.model;
            out.variantA = e.variantA;
            out.variantB = e.variantB;
            out.pairCount = e.pairs;
            return true;
        }
    }
    // An unknown name leaves out untouched.
    return false;
}

QStringList CardIdentity::catalogueNames()
{
    QStringList names;
    for (const CatalogueEntry &e : catalogue)
        names << QLatin1String(e.name);
    return names;
}

std::vector<uint8_t> LineCard::infoPayload() const
{
    const CardIdentity &id = identity;
    // infoValue goes out as two base-255 digits, low one first, with 0 sent as 0xff, the way
    // decodeCommandFrame reads an argument. 600 becomes 90 and 2.
    auto digit = [](unsigned d) { return uint8_t(d == 0 ? 0xff : d); };
    // Bit 7 marks four wires, which leaves seven bits for the count, so 128 pairs are sent as 0.
    // 20 pairs on four wires give 0x94.
    uint8_t pairByte = uint8_t(id.pairCount >= 128 ? 0 : id.pairCount);
    if (id.wireCount == 4)
        pairByte |= 0x80;
    std::vector<uint8_t> p = {4,
                              digit(id.infoValue % 255),
                              digit(id.infoValue / 255),
                              id.idClass,
                              id.idModel,
                              id.variantA,
                              id.variantB,
                              pairByte,
                              id.infoByte8,
                              id.infoByte9,
                              id.infoByte10,
                              id.firmwareVersion};
    // Least significant byte first: serial 40001 (0x9C41) goes out as 41 9C 00 00.
    for (int i = 0; i < 4; ++i)
        p.push_back(uint8_t(id.serialNumber >> (8 * i)));
    for (int i = 0; i < 4; ++i)
        p.push_back(uint8_t(id.infoWord >> (8 * i)));
    return p;
}

} // namespace vc620sim
