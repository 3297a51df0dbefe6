// Bytes from the GPS route, cut into chunks, through the NMEA parser.

#include "gpsgetter.h"

#include <QGeoCoordinate>
#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    // The first byte sets a fixed chunk size of 1 to 256 bytes, so sentences get split at varying
    // places.
    const int maxChunk = 1 + data[0];
    data += 1;
    size -= 1;

    GpsGetter gps;
    gps.setReferenceDate(QDate(2025, 6, 1));
    size_t pos = 0;
    while (pos < size) {
        const size_t n = std::min<size_t>(size - pos, size_t(maxChunk));
        // Whenever the parser reports a position, both its coordinate and its time must be valid.
        if (gps.addBytes(QByteArray(reinterpret_cast<const char *>(data + pos), int(n)))) {
            if (!gps.position().coordinate().isValid() || !gps.position().timestamp().isValid())
                __builtin_trap();
        }
        pos += n;
    }
    // The same bytes once more as a single sentence, bypassing the chunking.
    gps.parseSentence(QString::fromLatin1(reinterpret_cast<const char *>(data), int(size)));
    return 0;
}
