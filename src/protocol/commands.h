#pragma once

// The commands the host sends to all line cards at once, each as a sealed command
// frame ready for transmission (empty only if it could not be sealed), and the
// encodings of their arguments.

#include <QByteArray>
#include <QtGlobal>

enum Opcode : int
{
    OPCODE_SLEEP = 1,
    OPCODE_FRAME_INTERVAL = 3,
    OPCODE_LINE_CARD_INFO = 4,
    OPCODE_BEACON = 16,
    OPCODE_LISTEN = 17,
    OPCODE_LED_BLACK = 32,
    OPCODE_LED_RED = 33,
    OPCODE_LED_GREEN = 34,
    OPCODE_LED_YELLOW = 35,
    OPCODE_LED_ON = 41,
};

// Command flag: the argument carries a start pair.
constexpr int kCommandFlagStartPair = 0x80;

// Reply time allowed to the line cards on top of a command's transmission time.
constexpr int kCommandExtraReplyMs = 200;

// Frame interval argument in 10 µs units, rounded up, kept within what the argument
// can carry (0 for a negative interval).
int encodeFrameInterval(qint64 microseconds);

// Shortest frame interval (10 µs units) for cardCount cards: n bytes of 11 bits at
// 9600 baud plus two framing bytes per bus frame. A count of 0 or less means 10.
int encodeFastFrames(int cardCount);

// Generic form: the opcode, an argument (none when negative) and the flag bits.
QByteArray commandFrame(int opcode, int argument = -1, int flags = 0);

QByteArray sleepCommand();
QByteArray frameIntervalCommand(qint64 microseconds);
QByteArray fastFramesCommand(int cardCount);
QByteArray lineCardInfoCommand();
// A start pair of 0 or more is sent as the argument with the start pair flag; a
// negative one sends neither.
QByteArray beaconCommand(int startPair = -1);
QByteArray listenCommand(int startPair = -1);
QByteArray ledOffCommand();
QByteArray ledRedCommand();
QByteArray ledGreenCommand();
QByteArray ledYellowCommand();
QByteArray ledOnCommand();
