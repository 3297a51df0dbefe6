/*
 * Accepts the bytes of one card packet if their Fletcher sums hold, then follows the chain of
 * distances from the body's end back to its start, putting a zero byte back at each stop.
 */
#include "rawpacket.h"

#include "commandframe.h"

RawPacket::RawPacket(int cardIndex, const QByteArray &stream)
    : cardIndex(cardIndex), errorLength(stream.size())
{
    const int m = stream.size();
    if (m < 4 || !fletcherVerify(stream))
        return;

    const int bodyLength = m - 4;
    const int code = uchar(stream[m - 4]);
    QByteArray body = stream.left(bodyLength);
    char *b = body.data();
    // Stored body 05 02 07 with code 2: f = 3 - 2 = 1, b[1] becomes 0, and 1 - 2 = -1 ends the
    // walk with 05 00 07.
    int f = bodyLength - code;
    // A zero code would point at the code itself; a zero distance would never end.
    if (code == 0)
        return;
    while (f >= 0) {
        const int g = uchar(b[f]);
        if (g == 0)
            return;
        b[f] = 0;
        f -= g;
    }
    if (f != -1)
        return;
    payload = body;
    errorLength = 0;
}

RawPacket::RawPacket(int cardIndex, int errorLength, const QByteArray &payload)
    : cardIndex(cardIndex), errorLength(errorLength), payload(payload)
{
}
