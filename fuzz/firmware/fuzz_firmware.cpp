// Any bytes as an image file of every record: the check never crashes, and a file it
// accepts is exactly what the updater relies on (its card, whole blocks, addresses
// within 16 bits, the image bytes unchanged).

#include "firmwarerecords.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), int(size));
    for (const FirmwareSlot &slot : firmwareSlots()) {
        FirmwareRecord record;
        QString error;
        if (!parseFirmwareFile(bytes, slot, record, &error)) {
            if (error.isEmpty() || !record.image.isEmpty())
                __builtin_trap();
            continue;
        }
        if (record.idClass() != slot.idClass || record.idModel() != slot.idModel ||
            record.variantA() != slot.variantA || record.variantB() != slot.variantB)
            __builtin_trap();
        const int length = record.imageLength();
        if (length == 0 || length % 16 != 0 || record.image.size() != length ||
            int(record.imageAddress()) + length > 0x10000 ||
            record.header.size() != FirmwareRecord::HeaderSize ||
            record.header + record.image != bytes)
            __builtin_trap();
    }
    return 0;
}
