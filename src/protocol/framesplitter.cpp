#include "framesplitter.h"

#include <cstring>

void FrameSplitter::reset()
{
    buffer.clear();
    firstSeen = false;
    overflowed = false;
    frameEnd = 0;
    prevDelimiter = -1;
}

bool FrameSplitter::appendBytes(const QByteArray &bytes)
{
    if (frameEnd < buffer.size()) {
        buffer.append(bytes);
        return true;
    }
    if (prevDelimiter >= 0) {
        buffer.remove(0, prevDelimiter + 1);
        prevDelimiter = -1;
        frameEnd = buffer.size();
    }

    const void *zero = std::memchr(bytes.constData(), 0, size_t(bytes.size()));
    if (zero) {
        frameEnd += int(static_cast<const char *>(zero) - bytes.constData());
        buffer.append(bytes);
        return true;
    }

    frameEnd += bytes.size();
    if (frameEnd > kMaxPendingBytes) {
        // Nothing but noise, or a frame far longer than any bus can carry: keep memory
        // bounded and let the frame this run ends come out as undecodable.
        buffer.clear();
        frameEnd = 0;
        overflowed = true;
        return false;
    }
    buffer.append(bytes);
    return false;
}

QByteArray FrameSplitter::nextFrame(bool *ok)
{
    if (ok)
        *ok = false;
    if (frameEnd >= buffer.size())
        return {};

    char *d = buffer.data();
    const int size = buffer.size();
    const int e = frameEnd;
    const int start = prevDelimiter + 1;
    int s = start;

    const void *next = e + 1 < size ? std::memchr(d + e + 1, 0, size_t(size - e - 1)) : nullptr;
    prevDelimiter = e;
    frameEnd = next ? int(static_cast<const char *>(next) - d) : size;

    int c = uchar(d[s]);
    if (!firstSeen) {
        firstSeen = true;
        if (c == 0x80) {
            ++s;
            c = uchar(d[s]);
        }
    }
    // A run that lost its start, or one too long for any bus, whether it came in one
    // chunk or in many: the outcome must not depend on how the driver cut the bytes.
    if (overflowed || e - start > kMaxPendingBytes) {
        overflowed = false;
        return {};
    }

    int z = s + c;
    ++s;
    if (s >= e)
        return {};
    // Every byte between the delimiters is non-zero, so each step moves forward.
    while (z < e) {
        c = uchar(d[z]);
        d[z] = 0;
        z += c;
    }
    if (z != e)
        return {};
    if (ok)
        *ok = true;
    return QByteArray(d + s, e - s);
}
