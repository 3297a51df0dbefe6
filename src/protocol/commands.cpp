/*
 * Turns each host command into a sealed frame through commandFrame, which fills a fresh frame and
 * seals it last. The named commands only choose opcode, argument and flags.
 */
#include "commands.h"

#include "commandframe.h"

int encodeFrameInterval(qint64 microseconds)
{
    if (microseconds <= 0)
        return 0;
    // Adding 9 rounds up: 101 µs becomes 11 units.
    return int(qMin<qint64>((microseconds + 9) / 10, kMaxCommandArgument));
}

int encodeFastFrames(int cardCount)
{
    const qint64 n = cardCount > 0 ? cardCount : 10;
    // A byte takes about 1146 µs. The 2301 is two more bytes (2292) plus 9 for rounding up, so 10
    // cards give 1376 units.
    return int(qMin<qint64>((n * 1146 + 2301) / 10, kMaxCommandArgument));
}

QByteArray commandFrame(int opcode, int argument, int flags)
{
    QByteArray frame = newCommandFrame();
    setOpcode(frame, opcode);
    if (argument >= 0)
        setArgument(frame, argument);
    setCommandFlags(frame, flags);
    return sealFrame(frame);
}

namespace {

QByteArray startPairCommand(int opcode, int startPair)
{
    // Without an argument the frame keeps ff ff, the same bytes as argument 0, so only the flag
    // tells start pair 0 from none.
    if (startPair < 0)
        return commandFrame(opcode);
    return commandFrame(opcode, startPair, kCommandFlagStartPair);
}

} // namespace

QByteArray sleepCommand()
{
    return commandFrame(OPCODE_SLEEP);
}

QByteArray frameIntervalCommand(qint64 microseconds)
{
    return commandFrame(OPCODE_FRAME_INTERVAL, encodeFrameInterval(microseconds));
}

QByteArray fastFramesCommand(int cardCount)
{
    return commandFrame(OPCODE_FRAME_INTERVAL, encodeFastFrames(cardCount));
}

QByteArray lineCardInfoCommand()
{
    return commandFrame(OPCODE_LINE_CARD_INFO);
}

QByteArray beaconCommand(int startPair)
{
    return startPairCommand(OPCODE_BEACON, startPair);
}

QByteArray listenCommand(int startPair)
{
    return startPairCommand(OPCODE_LISTEN, startPair);
}

QByteArray ledOffCommand()
{
    return commandFrame(OPCODE_LED_BLACK);
}

QByteArray ledRedCommand()
{
    return commandFrame(OPCODE_LED_RED);
}

QByteArray ledGreenCommand()
{
    return commandFrame(OPCODE_LED_GREEN);
}

QByteArray ledYellowCommand()
{
    return commandFrame(OPCODE_LED_YELLOW);
}

QByteArray ledOnCommand()
{
    return commandFrame(OPCODE_LED_ON);
}
