#pragma once

#include <QByteArray>

// First receive layer of the line card route: cuts the byte stream at its 0x00
// delimiters and undoes the zero stuffing of each bus frame. A bus frame holds one
// byte per line card slot.
//
// Feed every received chunk to appendBytes; when it returns true, take frames with
// nextFrame while hasFrame. Frames are decoded in place in the buffer, so the work is
// constant per byte.
class FrameSplitter
{
public:
    // Longest run between two delimiters taken as a bus frame. A longer run comes out
    // as undecodable however it was chunked, and is not kept while it is still open.
    // Real bus frames carry one byte per card.
    static constexpr int kMaxPendingBytes = 4096;

    FrameSplitter() = default;

    // Forgets all bytes; the next frame taken may again be preceded by one 0x80 byte.
    void reset();

    // Returns true when at least one complete bus frame is now available.
    bool appendBytes(const QByteArray &bytes);

    bool hasFrame() const { return frameEnd < buffer.size(); }

    // The next decoded bus frame (possibly empty). ok (optional) is set to true only
    // when the frame decoded cleanly; an undecodable frame comes back empty.
    QByteArray nextFrame(bool *ok = nullptr);

private:
    QByteArray buffer;       // received bytes not yet consumed
    bool firstSeen = false;  // a frame was taken since the last reset
    bool overflowed = false; // the frame now being received lost its start
    int frameEnd = 0;        // delimiter ending the next unread frame, or buffer size
    int prevDelimiter = -1;  // delimiter ending the last frame taken
};
