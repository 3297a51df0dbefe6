#pragma once

// Encoders for what the line cards send, written independently of the receive code
// so that tests and benchmarks can produce bus byte streams.

#include <QByteArray>
#include <QList>
#include <QVector>

namespace protocoltest {

// Fletcher check bytes the straightforward way (sums reduced at every byte).
inline QByteArray checkBytes(const QByteArray &covered)
{
    int s1 = 0;
    int s2 = 0;
    for (char c : covered) {
        s1 = (s1 + uchar(c)) % 255;
        s2 = (s2 + s1) % 255;
    }
    const int a = 255 - ((s1 + s2) % 255);
    const int b = s2 == 0 ? 255 : s2;
    QByteArray out;
    out.append(char(a));
    out.append(char(b));
    return out;
}

// A card packet carrying body (reply opcode byte first): zero chain from position -1,
// chain code, end marker, check bytes. Distances must fit a byte.
inline QByteArray cardPacket(const QByteArray &body)
{
    QByteArray p = body;
    p.append(char(0)); // chain code
    int prev = -1;
    for (int i = 0; i < p.size(); ++i) {
        if (p.at(i) == 0) {
            Q_ASSERT(i - prev <= 255);
            p[i] = char(i - prev);
            prev = i;
        }
    }
    p.append(char(0)); // end marker
    p.append(checkBytes(p));
    return p;
}

// One bus frame as it travels between two delimiters (code byte + stuffed bytes),
// followed by its closing 0x00.
inline QByteArray encodeBusFrame(const QByteArray &frame)
{
    QByteArray out(1, char(0));
    out.append(frame);
    out.append(char(0));
    int prev = 0;
    for (int i = 1; i < out.size(); ++i) {
        if (out.at(i) == 0) {
            Q_ASSERT(i - prev <= 255);
            out[prev] = char(i - prev);
            prev = i;
        }
    }
    return out;
}

// Interleaves per-card byte streams (all of the same length) into bus frames, one
// byte of each card per frame, and encodes them into one wire stream.
inline QByteArray busStream(const QVector<QByteArray> &cardStreams)
{
    QByteArray wire;
    if (cardStreams.isEmpty())
        return wire;
    const int length = cardStreams.first().size();
    QByteArray frame(cardStreams.size(), 0);
    for (int j = 0; j < length; ++j) {
        for (int c = 0; c < cardStreams.size(); ++c)
            frame[c] = cardStreams[c].at(j);
        wire.append(encodeBusFrame(frame));
    }
    return wire;
}

} // namespace protocoltest
