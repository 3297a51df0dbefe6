/*
 * Builds command frames in a byte array and seals them for sending, so that the end marker is the
 * only zero byte. The setters edit an unsealed frame in place, and sealFrame works on a copy,
 * adding the zero chain first and the check bytes last because they cover the chain.
 */
#include "commandframe.h"

namespace {

constexpr char kStartByte = 0x55;

// Sums folded every this many bytes keep S2 well inside 32 bits whatever the length.
constexpr int kFletcherBlock = 4096;

void fletcherSums(const char *data, int length, quint32 &s1, quint32 &s2)
{
    s1 = 0;
    s2 = 0;
    const auto *p = reinterpret_cast<const uchar *>(data);
    while (length > 0) {
        const int block = qMin(length, kFletcherBlock);
        for (int i = 0; i < block; ++i) {
            s1 += p[i];
            s2 += s1;
        }
        // From remainders below 255, a full block of 0xff bytes brings S2 to about 2.14 billion,
        // within quint32.
        s1 %= 255;
        s2 %= 255;
        p += block;
        length -= block;
    }
}

} // namespace

QByteArray newCommandFrame()
{
    QByteArray frame(kCommandFrameMinSize, char(0xff));
    frame[0] = kStartByte;
    frame[1] = 0;
    return frame;
}

void setOpcode(QByteArray &frame, int opcode)
{
    if (frame.size() < 2)
        return;
    frame[1] = char((uchar(frame[1]) & 0xc0) | (opcode & 0x3f));
}

void setCommandFlags(QByteArray &frame, int flags)
{
    if (frame.size() < 2)
        return;
    frame[1] = char((uchar(frame[1]) & 0x3f) | (flags & 0xc0));
}

void setArgument(QByteArray &frame, int value)
{
    if (frame.size() < 4)
        return;
    // Example: 1000 is 3 * 255 + 235 and travels as eb 03. The limit 65024 gives 254 for both
    // digits, so neither collides with the 0xff that means zero.
    const int v = qMin(value & 0xffff, kMaxCommandArgument);
    const int low = v % 255;
    const int high = v / 255;
    frame[2] = char(low == 0 ? 0xff : low);
    frame[3] = char(high == 0 ? 0xff : high);
}

void insertPayload(QByteArray &frame, const QByteArray &payload)
{
    QByteArray head = frame.left(4);
    if (head.size() < 4)
        head.append(4 - head.size(), char(0xff));
    frame = head + payload + QByteArray(4, char(0xff));
}

QByteArray sealFrame(const QByteArray &frame)
{
    const int n = frame.size();
    if (n < kCommandFrameMinSize)
        return {};
    // Bytes 1-3 are outside the zero chain; a zero there would end the frame early.
    if (frame[1] == 0 || frame[2] == 0 || frame[3] == 0)
        return {};

    QByteArray out = frame;
    char *d = out.data();
    d[n - 4] = 0;
    d[n - 3] = 0;
    // Each zero is replaced by its distance from the previous link, starting at the start byte.
    // Payload 01 00 02 puts 5 at offset 5 and 2 in the chain code at offset 7.
    int p = 0;
    for (int i = 4; i <= n - 4; ++i) {
        if (d[i] != 0)
            continue;
        const int distance = i - p;
        if (distance > 255)
            return {};
        d[i] = char(distance);
        p = i;
    }

    const quint16 check = fletcherCheckBytes(d + 1, n - 3);
    d[n - 2] = char(check & 0xff);
    d[n - 1] = char(check >> 8);
    return out;
}

quint16 fletcherCheckBytes(const char *data, int length)
{
    quint32 s1 = 0;
    quint32 s2 = 0;
    fletcherSums(data, length, s1, s2);
    // A cancels S1 + S2 and B equals S2, modulo 255, so running both sums on over A and B ends at
    // 0. A remainder of 0 is written as 255.
    const quint32 a = 255 - ((s1 + s2) % 255);
    const quint32 b = ((s2 + 254) % 255) + 1;
    return quint16(a | (b << 8));
}

quint16 fletcherCheckBytes(const QByteArray &data)
{
    return fletcherCheckBytes(data.constData(), data.size());
}

bool fletcherVerify(const QByteArray &bytes)
{
    quint32 s1 = 0;
    quint32 s2 = 0;
    fletcherSums(bytes.constData(), bytes.size(), s1, s2);
    return s1 == 0 && s2 == 0;
}
