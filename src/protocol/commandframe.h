#pragma once

// The command frame every host transmission on the line card route is made of, and
// the Fletcher check bytes shared by command frames and card packets.
//
//   55 | op+flags | arg lo | arg hi | payload... | chain | 00 | A | B
//
// Build a frame with newCommandFrame, setOpcode, setCommandFlags, setArgument and
// insertPayload, then send only what sealFrame returns, and only when it has at least
// 8 bytes.

#include <QByteArray>
#include <QtGlobal>

// Smallest command frame: start byte, opcode, two argument digits, chain code, end
// marker and the two check bytes.
constexpr int kCommandFrameMinSize = 8;

// Largest argument two base-255 digits can carry when a zero digit travels as 0xff.
constexpr int kMaxCommandArgument = 65024;

// 55 00 ff ff ff ff ff ff: no opcode yet, argument 0.
QByteArray newCommandFrame();

// Replaces the opcode bits (0-5) of byte 1, keeping the flag bits.
void setOpcode(QByteArray &frame, int opcode);

// Replaces the flag bits (6-7) of byte 1 with bits 6-7 of flags, keeping the opcode.
void setCommandFlags(QByteArray &frame, int flags);

// Writes the low 16 bits of value as two base-255 digits (low first), a zero digit as
// 0xff. Values above kMaxCommandArgument are sent as kMaxCommandArgument, since a
// larger one cannot be told apart on the card's side.
void setArgument(QByteArray &frame, int value);

// Places payload at offset 4 and makes the frame payload.size() + 8 bytes long.
void insertPayload(QByteArray &frame, const QByteArray &payload);

// Returns the finished frame: chain code and end marker, zero chain, check bytes.
// Returns an empty array for a frame that cannot be sealed: shorter than 8 bytes, a
// zero in bytes 1-3, or a zero-chain distance above 255.
QByteArray sealFrame(const QByteArray &frame);

// Fletcher check bytes (mod 255) for check bytes placed after the covered bytes:
// A in the low byte, B in the high byte. Neither is ever 0.
quint16 fletcherCheckBytes(const char *data, int length);
quint16 fletcherCheckBytes(const QByteArray &data);

// True when both Fletcher sums over bytes are 0 mod 255 (an empty array passes).
bool fletcherVerify(const QByteArray &bytes);
