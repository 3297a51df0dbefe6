// Any payload the builder accepts must come back unchanged as a good card packet.

#include "commandframe.h"
#include "rawpacket.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 3)
        return 0;
    QByteArray frame = newCommandFrame();
    setOpcode(frame, data[0]);
    setCommandFlags(frame, data[0]);
    // High byte first: 0x12 then 0x34 gives the argument 0x1234.
    setArgument(frame, data[1] << 8 | data[2]);
    insertPayload(frame, QByteArray(reinterpret_cast<const char *>(data + 3), int(size - 3)));

    const QByteArray sealed = sealFrame(frame);
    if (sealed.isEmpty())
        return 0;
    // Sealing keeps the length, and the first zero byte stands third from the end, at index 17 of
    // a 20-byte frame.
    if (sealed.size() != frame.size() || sealed.indexOf('\0') != sealed.size() - 3)
        __builtin_trap();
    const RawPacket packet(0, sealed.mid(1));
    // The payload lies between one leading byte and four trailing ones.
    if (!packet.isGood() || packet.payload != frame.mid(1, frame.size() - 5))
        __builtin_trap();
    return 0;
}
