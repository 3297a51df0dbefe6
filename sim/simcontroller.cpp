/*
 * Simulates a serial adapter and the equipment behind it in nanosecond world time, computing bytes
 * only when they are asked for. A transmit pulse wakes the cards, a break arms the next write, and
 * that write is echoed, decoded and answered by a card stream. advance merges echo, card and GPS
 * bytes by arrival time through deliver into chipBuffer, flush moves them to hostQueue, and take
 * hands them out. nextDelivery rehearses the same merge without consuming anything, so frames and
 * sentences can exist before their time, and changes to cards, route or receiver must take them
 * back.
 */
#include "simcontroller.h"

#include "vc620world.h"

#include <QDateTime>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace vc620sim {

namespace {
constexpr size_t kUsbPayload = 62;          // data bytes in one full USB packet
constexpr size_t kDriverQueueLimit = 65536; // the driver's receive buffer
constexpr SimTime kTurnaround = 1000000;    // cards answer 1 ms after a command
constexpr SimTime kLookahead = 1000000000;  // how far ahead a delivery is predicted
constexpr SimTime kStartBreak = 2000000;    // shortest break the cards take as a start
constexpr SimTime kWakePulse = 2000000;     // shortest transmit-enable pulse that wakes them
constexpr SimTime kSecond = 1000000000;

// The checksum is the XOR of the characters between the dollar sign and the asterisk, so body must
// contain neither. The tail needs six bytes with its terminator.
QByteArray nmea(const QByteArray &body)
{
    uint8_t sum = 0;
    for (char c : body)
        sum ^= uint8_t(c);
    char tail[8];
    std::snprintf(tail, sizeof tail, "*%02X\r\n", sum);
    return QByteArray("$") + body + QByteArray(tail);
}

// Gives degrees and minutes run together, the degrees padded to degreeDigits: 48.5 with 2 digits
// becomes 4830.0000, and -7.25 with 3 becomes 00715.0000. The sign is lost here, so the caller
// adds the hemisphere letter.
QByteArray coordinate(double value, int degreeDigits)
{
    const double a = std::fabs(value);
    int degrees = int(a);
    double minutes = (a - degrees) * 60.0;
    if (minutes >= 59.99995) { // keep the rounding from printing 60 minutes
        minutes = 0;
        ++degrees;
    }
    char text[32];
    std::snprintf(text, sizeof text, "%0*d%07.4f", degreeDigits, degrees, minutes);
    return text;
}
} // namespace

// The pointer is kept without ownership: the world has to outlive the controller.
SimController::SimController(World *w) : world(w) {}

// Card list, GPS settings and fault counters survive this reset. The chip comes back with one stop
// bit, so lineSettingsMatch fails and bytes arrive garbled until the host sets two.
void SimController::resetChip(SimTime now)
{
    latencyMs = 16;
    bitMask = 0;
    bitMode = 0;
    baud = 9600;
    wordLength = FT_BITS_8;
    stopBits = FT_STOP_BITS_1;
    parity = FT_PARITY_NONE;
    eventChar = 0;
    eventCharEnabled = false;
    errorChar = 0;
    errorCharEnabled = false;
    flowControl = FT_FLOW_NONE;
    readTimeoutMs = writeTimeoutMs = 0;
    eventMask = 0;
    eventHandle = nullptr;
    hostQueue.clear();
    chipBuffer.clear();
    echo.clear();
    txBusyUntil = now;
    rts = breakOn = startArmed = rtsClean = false;
    frames.clear();
    frontPos = 0;
    // The pins come up as inputs: the route is released and the cards unpowered.
    cardsState = CardsState::Dormant;
    for (LineCard &card : cards)
        card.boot.powerOff();
    lineSignal = false;
    commandOp = 0;
    intervalUnits = 0;
    ledOp = 0;
    gpsBlocks.clear();
    gpsPos = 0;
    gpsActive = false;
}

// Chip settings are kept as they were; only waiting bytes go, and skipTo moves the streams up so
// that the first advance does not replay the closed time.
void SimController::openHandle(SimTime now)
{
    opened = true;
    hostQueue.clear();
    chipBuffer.clear();
    skipTo(now);
}

void SimController::skipTo(SimTime now)
{
    // Nobody takes the bytes (closed, or the driver's queue is full): jump the streams
    // to now instead of computing what would be thrown away.
    chipBuffer.clear();
    // Echo bytes still on their way stay queued, as they can arrive after the host listens again.
    while (!echo.empty() && echo.front().t <= now)
        echo.pop_front();
    txBusyUntil = std::max(txBusyUntil, now);
    frames.clear();
    frontPos = 0;
    if (cardsState == CardsState::Streaming && nextFrameStart < now) {
        const size_t answering = size_t(std::count_if(
            cards.begin(), cards.end(), [](const LineCard &c) { return c.answering; }));
        // The frame length is estimated as one byte per answering card plus two, without building
        // a frame. Three answering cards and no interval give 5 bytes, or 5729166 ns.
        const SimTime period =
            std::max<SimTime>(SimTime(intervalUnits) * 10000, byteTime(int64_t(answering) + 2));
        // The extra one puts the next start strictly after now: 12000000 ns behind with a period
        // of 5729166 gives 2 + 1 = 3 frames. The index moves by the same count because cardByte
        // derives the position in the packet from it.
        const int64_t skip = (now - nextFrameStart) / period + 1;
        nextFrameStart += skip * period;
        nextFrameIndex += uint64_t(skip);
        // A single reply whose time has passed is lost, not postponed; with its cards finished,
        // the next generateFrame finds nothing to send and the bus goes idle.
        if (oneShot) {
            for (LineCard &card : cards)
                card.finished = true;
        }
    }
    gpsBlocks.clear();
    gpsPos = 0;
    // Bursts start on whole seconds: at 2.5 s the next one is at 3 s, and at exactly 2 s it is
    // also 3 s. A later start already planned is kept.
    if (gpsActive)
        nextSecond = std::max(nextSecond, (now / kSecond + 1) * kSecond);
}

// The streams are left alone here; while the handle is closed, advance calls skipTo in place of
// delivering.
void SimController::closeHandle()
{
    opened = false;
    handle = 0;
    eventMask = 0;
    eventHandle = nullptr;
    hostQueue.clear();
    chipBuffer.clear();
}

// The result picks what the serial line is connected to: 0 is the card bus, 1 the GPS receiver. In
// the mask the high nibble marks outputs and the low nibble holds their levels, so 0x30 gives 0
// and 0x31 gives 1. Mask 0x20 also gives 1, since CBUS0 is then an input and reads high.
int SimController::route() const
{
    // CBUS0 and CBUS1 drive the route when they are bit-bang outputs; inputs read high.
    int levels = 3;
    if (bitMode == FT_BITMODE_CBUS_BITBANG) {
        if (bitMask & 0x10)
            levels = (levels & ~1) | (bitMask & 1);
        if (bitMask & 0x20)
            levels = (levels & ~2) | (bitMask & 2);
    }
    return levels;
}

uint8_t SimController::pinLevels() const
{
    return uint8_t(route());
}

// One start bit, eight data bits and two stop bits are the 11 bits that byteTime counts.
bool SimController::lineSettingsMatch() const
{
    return baud == 9600 && wordLength == FT_BITS_8 && stopBits == FT_STOP_BITS_2 &&
           parity == FT_PARITY_NONE;
}

// Used in both directions, for what the host receives and for what the cards hear. The garbling is
// a fixed rotation by three bits and an XOR, so it is repeatable: 0x80 becomes 0x5e.
uint8_t SimController::lineByte(uint8_t b) const
{
    if (lineSettingsMatch())
        return b;
    // A UART sampling at the wrong rate or framing sees something else entirely.
    return uint8_t(((b << 3) | (b >> 5)) ^ 0x5a);
}

void SimController::flush(std::vector<void *> &events)
{
    if (chipBuffer.empty())
        return;
    // The inner minimum keeps the unsigned subtraction from wrapping. Bytes beyond the room are
    // dropped, as in a driver overrun: with 65500 queued, 36 of a 62-byte packet fit and 26 are
    // lost.
    const size_t room = kDriverQueueLimit - std::min(kDriverQueueLimit, hostQueue.size());
    const size_t n = std::min(room, chipBuffer.size());
    hostQueue.insert(hostQueue.end(), chipBuffer.begin(), chipBuffer.begin() + long(n));
    chipBuffer.clear();
    // The event is signalled only when bytes really reached the queue, and the caller does the
    // signalling from the list.
    if (n > 0 && (eventMask & FT_EVENT_RXCHAR) && eventHandle)
        events.push_back(eventHandle);
}

// Bytes must come in order of time, since chipFirst, the arrival of the oldest buffered byte,
// starts the latency timer for the whole batch.
void SimController::deliver(SimTime t, uint8_t b, std::vector<void *> &events)
{
    if (!opened)
        return;
    const SimTime latency = SimTime(latencyMs) * 1000000;
    // One advance may cover a long stretch, so the timer can have run out between two bytes. The
    // older batch leaves first and this byte opens a new one.
    if (!chipBuffer.empty() && t >= chipFirst + latency)
        flush(events);
    b = lineByte(b);
    if (chipBuffer.empty())
        chipFirst = t;
    chipBuffer.push_back(b);
    // The event character is compared after lineByte, as the chip would see it; it sends the batch
    // at once without waiting for the latency timer.
    if ((eventCharEnabled && b == eventChar) || chipBuffer.size() >= kUsbPayload)
        flush(events);
}

void SimController::advance(SimTime now, std::vector<void *> &events)
{
    if (!plugged)
        return;
    if (!opened || hostQueue.size() >= kDriverQueueLimit) {
        skipTo(now);
        return;
    }
    for (;;) {
        SimTime te = echo.empty() ? kNever : echo.front().t;
        // A frame emptied by a drop fault stays in the queue until its start has passed, so
        // dropFramesAfter can still undo it and give the fault back.
        while (!frames.empty() && frontPos >= frames.front().bytes.size() &&
               frames.front().start <= now) {
            frames.pop_front();
            frontPos = 0;
        }
        if (frames.empty() && cardsState == CardsState::Streaming && nextFrameStart <= now)
            generateFrame();
        SimTime tb = kNever;
        // A byte counts as arrived when its last stop bit ends, hence the plus one.
        if (!frames.empty() && frontPos < frames.front().bytes.size())
            tb = frames.front().start + byteTime(int64_t(frontPos) + 1);
        if (gpsActive && (gpsBlocks.empty() || gpsPos >= gpsBlocks.front().bytes.size())) {
            if (!gpsBlocks.empty()) {
                gpsBlocks.pop_front();
                gpsPos = 0;
            }
            if (gpsBlocks.empty())
                generateGps(now);
        }
        SimTime tg = kNever;
        if (!gpsBlocks.empty() && gpsPos < gpsBlocks.front().bytes.size())
            tg = gpsBlocks.front().start + byteTime(int64_t(gpsPos) + 1);
        // On equal times the echo goes first, then the bus, then GPS. nextDelivery uses the same
        // order, and the two must agree or the prediction drifts from the delivery.
        const SimTime t = std::min({te, tb, tg});
        if (t > now)
            break;
        if (t == te) {
            deliver(t, echo.front().b, events);
            echo.pop_front();
        } else if (t == tb) {
            deliver(t, frames.front().bytes[frontPos++], events);
        } else {
            deliver(t, gpsBlocks.front().bytes[gpsPos++], events);
        }
    }
    // No later byte may come to trigger the timer check in deliver, so the rest of the batch is
    // released here once its latency is over.
    if (!chipBuffer.empty() && now >= chipFirst + SimTime(latencyMs) * 1000000)
        flush(events);
}

// Walks the streams with its own cursors and leaves the queues' read positions alone. It does
// generate frames and GPS bursts up to the horizon, which is why it is not const and why those may
// need to be withdrawn later.
SimTime SimController::nextDelivery(SimTime now)
{
    if (!plugged || !opened)
        return kNever;
    const SimTime latency = SimTime(latencyMs) * 1000000;
    const SimTime horizon = now + kLookahead;
    size_t count = chipBuffer.size();
    SimTime first = chipFirst;
    size_t ei = 0;
    size_t fi = 0;
    size_t fpos = frontPos;
    size_t gi = 0;
    size_t gpos = gpsPos;
    for (;;) {
        const SimTime te = ei < echo.size() ? echo[ei].t : kNever;
        while (fi < frames.size() && fpos >= frames[fi].bytes.size()) {
            ++fi;
            fpos = 0;
        }
        if (fi >= frames.size() && cardsState == CardsState::Streaming &&
            nextFrameStart <= horizon) {
            // The loop starts over even for a frame without bytes, which the skipping loop above
            // then passes. When no card has anything left the state turns idle and the walk goes
            // on with the other streams.
            if (generateFrame())
                continue;
        }
        const SimTime tb =
            fi < frames.size() ? frames[fi].start + byteTime(int64_t(fpos) + 1) : kNever;
        while (gi < gpsBlocks.size() && gpos >= gpsBlocks[gi].bytes.size()) {
            ++gi;
            gpos = 0;
        }
        // Asks for one second at a time; nextSecond moves on even when a log has no burst for it,
        // so the loop ends.
        if (gi >= gpsBlocks.size() && gpsActive && nextSecond <= horizon) {
            generateGps(nextSecond);
            continue;
        }
        const SimTime tg =
            gi < gpsBlocks.size() ? gpsBlocks[gi].start + byteTime(int64_t(gpos) + 1) : kNever;
        const SimTime t = std::min({te, tb, tg});
        // On a continuous stream with 16 ms latency the timer wins: bytes are 1.146 ms apart, so
        // the fifteenth comes 16.04 ms after the first and 14 have been batched by then. A full
        // packet would take about 70 ms.
        if (count > 0 && t >= first + latency)
            return first + latency;
        // With bytes waiting, the timer decides. Otherwise a byte known to lie past the horizon
        // yields the horizon itself, an early guess after which the caller can ask again.
        if (t > horizon)
            return count > 0 ? first + latency : (t == kNever ? kNever : horizon);
        uint8_t b;
        if (t == te) {
            b = echo[ei++].b;
        } else if (t == tb) {
            b = frames[fi].bytes[fpos++];
        } else {
            b = gpsBlocks[gi].bytes[gpos++];
        }
        // The same conversion as in deliver, or the event character test would give a different
        // answer there.
        b = lineByte(b);
        if (count++ == 0)
            first = t;
        if ((eventCharEnabled && b == eventChar) || count >= kUsbPayload)
            return t;
    }
}

// Hands out the oldest bytes first and returns how many, 0 for an empty queue. It does not wait,
// and out needs room for count bytes.
size_t SimController::take(uint8_t *out, size_t count)
{
    const size_t n = std::min(count, hostQueue.size());
    std::copy(hostQueue.begin(), hostQueue.begin() + long(n), out);
    hostQueue.erase(hostQueue.begin(), hostQueue.begin() + long(n));
    return n;
}

void SimController::purge(SimTime now, uint32_t mask)
{
    if (mask & FT_PURGE_RX) {
        hostQueue.clear();
        chipBuffer.clear();
    }
    if (mask & FT_PURGE_TX) {
        // Only echo bytes not yet fully on the line are withdrawn. The cards took the whole
        // command in write, so their answer still comes.
        while (!echo.empty() && echo.back().t > now)
            echo.pop_back();
        txBusyUntil = now;
    }
}

// The new mask and mode are stored in any case, but streams and card power react only when the
// resulting route differs.
void SimController::setBitMode(SimTime now, uint8_t mask, uint8_t mode)
{
    const int before = route();
    bitMask = mask;
    bitMode = mode;
    const int after = route();
    if (before == after)
        return;
    if (before == 0) {
        // Off the bus the cards lose their supply; they need the wake pulse again.
        stopStream(now);
        cardsState = CardsState::Dormant;
        for (LineCard &card : cards)
            card.boot.powerOff();
        lineSignal = false;
        startArmed = false;
    }
    if (after == 1 && gps.present) {
        gpsActive = true;
        gpsBlocks.clear();
        gpsPos = 0;
        nextSecond = (now / kSecond + 1) * kSecond;
    } else if (before == 1) {
        gpsActive = false;
        // A burst already begun runs to its end after the switch; those not yet begun are
        // withdrawn.
        while (!gpsBlocks.empty() && gpsBlocks.back().start > now)
            gpsBlocks.pop_back();
        // gpsPos counts within the front burst, so it may be cleared only when that burst is gone.
        if (gpsBlocks.empty())
            gpsPos = 0;
    }
}

void SimController::setGps(SimTime now, const GpsSettings &settings)
{
    gps = settings;
    // Sentences computed ahead of time were made with the old settings.
    while (!gpsBlocks.empty() && gpsBlocks.back().start > now) {
        // Goes back to the earliest withdrawn second so it is made again: at 4.3 s, dropping the
        // bursts for 6 s and 5 s takes nextSecond from 7 s to 5 s.
        nextSecond = std::min(nextSecond, gpsBlocks.back().start);
        gpsBlocks.pop_back();
    }
    if (gpsBlocks.empty())
        gpsPos = 0;
    const bool active = route() == 1 && gps.present;
    // Only a receiver that was silent starts afresh; a running one keeps the second restored
    // above.
    if (active && !gpsActive)
        nextSecond = (now / kSecond + 1) * kSecond;
    gpsActive = active;
}

// The wake pulse is judged when transmit goes off. Enabled at 5 ms and released at 7 ms it wakes
// dormant cards, released at 6.9 ms it does not, and a break or a write in between spoils it.
void SimController::setRts(SimTime now, bool on)
{
    if (on == rts)
        return;
    rts = on;
    if (on) {
        rtsSince = now;
        rtsClean = !breakOn;
        return;
    }
    // Releasing transmit also forfeits a start break that no write has used yet.
    startArmed = false;
    if (rtsClean && route() == 0 && now - rtsSince >= kWakePulse &&
        cardsState == CardsState::Dormant) {
        cardsState = CardsState::Idle;
        for (LineCard &card : cards)
            card.boot.powerOn();
    }
    rtsClean = false;
}

void SimController::setBreak(SimTime now, bool on)
{
    if (on == breakOn)
        return;
    breakOn = on;
    if (on) {
        breakSince = now;
        // Remembers whether transmit was on when the break began, so enabling it halfway does not
        // make a valid start.
        breakWithTx = rts;
        rtsClean = false;
        startArmed = false;
        if (rts && route() == 0 && cardsState != CardsState::Dormant) {
            // The break takes the bus: the cards stop talking and wait for a command.
            stopStream(now);
        }
        return;
    }
    // The break counts once it ends, on the card bus with transmit on; the write that follows uses
    // it up.
    startArmed = breakWithTx && rts && route() == 0 && now - breakSince >= kStartBreak;
}

void SimController::write(SimTime now, const uint8_t *bytes, size_t count)
{
    // Even a write that drives nothing ends the chance of a wake pulse.
    rtsClean = false;
    if (count == 0 || route() != 0 || !rts)
        return; // the transceiver only drives the bus with transmit enabled
    // Bytes queue behind a transmission still running, so several writes follow each other without
    // overlap.
    const SimTime start = std::max(now, txBusyUntil);
    for (size_t i = 0; i < count; ++i)
        echo.push_back({start + byteTime(int64_t(i) + 1), bytes[i]});
    txBusyUntil = start + byteTime(int64_t(count));
    // Without a start break the bytes are echoed but the cards do not read them as a command.
    if (!startArmed)
        return;
    // One break admits one write, so the command has to be complete in a single call; the rest in
    // a second call would only be echoed.
    startArmed = false;
    // The cards get their own copy, so a corruption fault changes what they hear and not what the
    // host reads back as echo.
    std::vector<uint8_t> received(bytes, bytes + count);
    for (uint8_t &b : received)
        b = lineByte(b);
    if (corruptCommands > 0 && !received.empty()) {
        CommandFrame frame;
        // With a chosen opcode the frame is decoded before the bit is flipped, and other commands
        // pass without using up the counter.
        const bool chosen =
            corruptOpcode < 0 ||
            (decodeCommandFrame(received.data(), received.size(), frame) == FrameCheck::Complete &&
             frame.opcode == corruptOpcode);
        if (chosen) {
            --corruptCommands;
            received[received.size() / 2] ^= 0x20;
        }
    }
    // The cards' answer is timed from the end of the last byte on the line, not from the call.
    processCommand(received.data(), received.size(), txBusyUntil);
}

void SimController::processCommand(const uint8_t *bytes, size_t count, SimTime end)
{
    // Sleeping cards pass this test, so a command after a break reaches them; dormant ones need
    // the wake pulse first.
    if (cardsState == CardsState::Dormant)
        return;
    CommandFrame frame;
    const FrameCheck check = decodeCommandFrame(bytes, count, frame);
    if (check == FrameCheck::Incomplete)
        return;
    if (check == FrameCheck::Corrupted) {
        // The answer to a damaged command is the single byte 0, sent once and not repeated.
        startStream(end + kTurnaround, 0, true);
        return;
    }
    const uint8_t op = frame.opcode;
    // What the command does to the whole bus happens only if some card takes it; a card
    // without the opcode just answers with it.
    const bool taken =
        cards.empty() || std::any_of(cards.begin(), cards.end(),
                                     [op](const LineCard &c) { return c.implements(op); });
    // Interval, start pair and LED state stay untouched here, and the boot loaders are not told,
    // but a beacon still ends.
    if (!taken) {
        lineSignal = false;
        startStream(end + kTurnaround, op, false);
        return;
    }
    switch (op) {
    case 1: // sleep
        // The call stands before the or so that it runs for each card even after one has asked for
        // the unplug. Sleep starts no reply.
        for (LineCard &card : cards)
            unplugRequested = card.boot.command(frame, card.identity).unplug || unplugRequested;
        stopStream(end);
        cardsState = CardsState::Asleep;
        lineSignal = false;
        commandOp = op;
        return;
    case 3:
        // The interval outlasts this command and paces later streams too, until it is set again or
        // the chip is reset.
        intervalUnits = frame.argument;
        break;
    case 16:
    case 17:
        // Without the flag the earlier start pair and cable stay in force. With it, an argument of
        // 0x4005 means pair 5 on cable X.
        if (frame.flags & 0x80) {
            startPair = frame.argument & 0x3fff;
            startCableX = (frame.argument & 0x4000) != 0;
        }
        break;
    case 32:
    case 33:
    case 34:
    case 35:
    case 40:
    case 41:
        ledOp = op;
        break;
    default:
        break;
    }
    // Any other command that is taken switches the beacon off.
    lineSignal = op == 16;
    // The boot loader sees every command: it answers its own and follows the
    // conversation through the others. A card it keeps silent sends nothing.
    std::vector<bool> silent(cards.size(), false);
    for (size_t i = 0; i < cards.size(); ++i) {
        LineCard &card = cards[i];
        BootLoader::Outcome outcome = card.boot.command(frame, card.identity);
        card.bootReply = std::move(outcome.reply);
        silent[i] = outcome.silent;
        unplugRequested = unplugRequested || outcome.unplug;
    }
    startStream(end + kTurnaround, op, false);
    // Done after startStream, which restarts the cards' streams. No frame has been generated yet,
    // so not a byte of a silent card gets out.
    for (size_t i = 0; i < cards.size(); ++i) {
        if (silent[i])
            cards[i].finished = true;
    }
}

// Only sets the schedule; frames are built later by advance or nextDelivery. Frame numbers begin
// at 0 and the cards restart with them.
void SimController::startStream(SimTime t0, uint8_t op, bool once)
{
    frames.clear();
    frontPos = 0;
    commandOp = op;
    oneShot = once;
    cardsState = CardsState::Streaming;
    nextFrameStart = t0;
    nextFrameIndex = 0;
    for (LineCard &card : cards) {
        card.restartStream(0);
        card.knowsCommand = card.implements(op);
    }
    switch (leading80) {
    case Leading80::Never:
        leadPending = false;
        break;
    case Leading80::Always:
        leadPending = true;
        break;
    case Leading80::Alternate:
        // Flips at every stream start, so under this setting the first stream gets the extra byte,
        // the second does not, and so on.
        leadToggle = !leadToggle;
        leadPending = leadToggle;
        break;
    }
}

void SimController::stopStream(SimTime now)
{
    dropFramesAfter(now);
    // The frame on the wire is cut off where the cards stop.
    if (!frames.empty()) {
        BusFrame &f = frames.back();
        size_t sent = 0;
        // A byte cut in the middle is lost: for a frame begun at 10 ms and stopped at 13 ms, two
        // bytes are complete.
        while (sent < f.bytes.size() && f.start + byteTime(int64_t(sent) + 1) <= now)
            ++sent;
        // The frame being delivered is never cut below frontPos, which would leave the cursor past
        // its end.
        f.bytes.resize(std::max(sent, frames.size() == 1 ? frontPos : size_t(0)));
    }
    // Dormant and sleeping cards keep their state.
    if (cardsState == CardsState::Streaming)
        cardsState = CardsState::Idle;
}

// Takes back frames generated ahead, newest first, so the schedule ends at the earliest one
// removed. A front frame that is partly delivered stays. Faults used up by a removed frame are
// returned and strike the rebuilt one.
void SimController::dropFramesAfter(SimTime now)
{
    while (!frames.empty() && frames.back().start > now && (frames.size() > 1 || frontPos == 0)) {
        BusFrame &f = frames.back();
        nextFrameStart = f.start;
        nextFrameIndex = f.index;
        if (f.usedCorrupt)
            ++corruptBytes;
        if (f.usedDrop)
            ++dropFrames;
        noiseFrames += f.usedNoise;
        if (f.index == 0 && !f.bytes.empty() && f.bytes[0] == 0x80 && leading80 != Leading80::Never)
            leadPending = true;
        frames.pop_back();
    }
    if (frames.empty())
        frontPos = 0;
}

void SimController::cardsChanged(SimTime now, int addedSlot)
{
    // Must come first: it rewinds nextFrameIndex, which then marks where an added card begins.
    // Read earlier, it could make the card join late.
    dropFramesAfter(now);
    // A card that joins a running stream starts its reply with the next bus frame.
    if (addedSlot >= 0 && size_t(addedSlot) < cards.size()) {
        LineCard &card = cards[size_t(addedSlot)];
        card.restartStream(nextFrameIndex);
        card.knowsCommand = card.implements(commandOp);
    }
}

// Finds the card's byte for one bus frame, or -1 when it has none. With origin 4 and a 5-byte
// packet, frame 16 is position 12: repetition 2, byte 2.
int SimController::cardByte(size_t slot, uint64_t frameIndex)
{
    LineCard &card = cards[slot];
    if (card.finished || frameIndex < card.streamOrigin)
        return -1;
    const uint64_t pos = frameIndex - card.streamOrigin;
    if (card.cachedPacket.empty()) {
        card.cachedPacket = sealCardPacket(replyPayload(slot, 0));
        card.cachedRepetition = 0;
        // An empty packet ends the stream here, before its size is used as a divisor.
        if (card.cachedPacket.empty()) {
            card.finished = true;
            return -1;
        }
    }
    const uint64_t m = card.cachedPacket.size();
    const int64_t rep = int64_t(pos / m);
    if (oneShot && rep >= 1) {
        card.finished = true;
        return -1;
    }
    // Tests for a difference, not an increase, because withdrawn frames can take the index back to
    // an earlier repetition.
    if (rep != card.cachedRepetition) {
        std::vector<uint8_t> packet = sealCardPacket(replyPayload(slot, rep));
        // The repetition number is worked out from one constant packet size, so a card whose
        // packet changes length stops.
        if (packet.size() != m) {
            card.finished = true;
            return -1;
        }
        card.cachedPacket.swap(packet);
        card.cachedRepetition = rep;
    }
    return card.cachedPacket[pos % m];
}

bool SimController::generateFrame()
{
    if (cardsState != CardsState::Streaming)
        return false;
    std::vector<uint8_t> data;
    data.reserve(cards.size());
    bool any = false;
    for (size_t slot = 0; slot < cards.size(); ++slot) {
        // A card that does not answer takes no place in the frame, while a finished one keeps its
        // place with 0xff so the others do not shift.
        if (!cards[slot].answering)
            continue;
        const int b = cardByte(slot, nextFrameIndex);
        any = any || b >= 0;
        data.push_back(b >= 0 ? uint8_t(b) : 0xff);
    }
    if (!any) {
        cardsState = CardsState::Idle;
        return false;
    }
    BusFrame frame{nextFrameStart, nextFrameIndex, {}, false, false, 0};
    if (leadPending) {
        frame.bytes.push_back(0x80);
        leadPending = false;
    }
    encodeBusFrame(data.data(), data.size(), frame.bytes);
    if (corruptBytes > 0 && frame.bytes.size() > 2) {
        --corruptBytes;
        frame.usedCorrupt = true;
        uint8_t &b = frame.bytes[frame.bytes.size() - 2];
        // The damaged byte never becomes 0: 0x24 would, and turns into 0x42 instead.
        b = (b ^ 0x24) ? uint8_t(b ^ 0x24) : 0x42;
    }
    // Measured before a drop fault empties the frame, so a dropped frame still takes up its time
    // on the bus.
    SimTime length = byteTime(int64_t(frame.bytes.size()));
    if (dropFrames > 0) {
        --dropFrames;
        frame.usedDrop = true;
        frame.bytes.clear();
    }
    if (noiseFrames > 0) {
        const std::vector<uint8_t> stray(data.size() + 1, 0x55);
        const size_t before = frame.bytes.size();
        // All waiting stray frames go out in one burst, and their number is noted so
        // dropFramesAfter can return them.
        for (; noiseFrames > 0; --noiseFrames, ++frame.usedNoise)
            encodeBusFrame(stray.data(), stray.size(), frame.bytes);
        length += byteTime(int64_t(frame.bytes.size() - before));
    }
    // The interval counts from start to start and cannot make frames overlap: 500 units are 5 ms,
    // but a frame of 5 bytes needs 5.73 ms and wins.
    const SimTime period = std::max<SimTime>(SimTime(intervalUnits) * 10000, length);
    frames.push_back(std::move(frame));
    nextFrameStart += period;
    ++nextFrameIndex;
    return true;
}

// Builds the content that cardByte seals into a packet, anew for each repetition. The length must
// not depend on the repetition, or the card falls silent.
std::vector<uint8_t> SimController::replyPayload(size_t slot, int64_t repetition) const
{
    const LineCard &card = cards[slot];
    const CardIdentity &id = card.identity;
    if (!card.knowsCommand)
        return {commandOp};
    switch (commandOp) {
    case 0:
        return {0};
    case 3:
        // The interval is sent in base 255, low digit first: 1000 becomes 235 and 3.
        return {3, uint8_t(intervalUnits % 255), uint8_t(intervalUnits / 255)};
    case 2:
    case 6:
    case 7:
        return card.bootReply.empty() ? std::vector<uint8_t>{commandOp} : card.bootReply;
    case 4:
        return card.infoPayload();
    case 16:
    case 17: {
        std::vector<uint8_t> p{commandOp};
        const int offset = cardOffset(slot);
        // Four-wire cards send both leg reports twice, 12 bytes a pair in place of 6.
        const int reportsPerPair = id.wireCount == 4 ? 2 : 1;
        for (int i = 0; i < id.pairCount; ++i) {
            LegReport legs[2];
            // A beacon card reports what it drives itself, the second leg marked by the top bit:
            // pair 5 on cable X gives 0x4005 and 0xc005. For the other opcode the world says what
            // the position hears, counted from 1.
            if (commandOp == 16) {
                const int pair = beaconPair(slot, i);
                if (pair > 0) {
                    const uint16_t cable = startCableX ? 0x4000 : 0;
                    legs[0].word = uint16_t((pair & 0x3fff) | cable);
                    legs[1].word = uint16_t((pair & 0x3fff) | cable | 0x8000);
                }
            } else {
                for (int leg = 0; leg < 2; ++leg)
                    legs[leg] = world->hear(*this, offset + i + 1, leg, repetition);
            }
            for (int r = 0; r < reportsPerPair; ++r) {
                for (const LegReport &leg : legs) {
                    // Three bytes a leg: the word with its low byte first, then a 7-bit counter
                    // with the mark on top.
                    p.push_back(uint8_t(leg.word & 0xff));
                    p.push_back(uint8_t(leg.word >> 8));
                    p.push_back(uint8_t((leg.counter & 0x7f) | (leg.mark ? 0x80 : 0)));
                }
            }
        }
        return p;
    }
    default:
        return {commandOp};
    }
}

// An idle bus still drives: a break stops the replies but leaves lineSignal set, so the beacon
// lasts until another command, sleep or a change of route.
bool SimController::drivingBeacon() const
{
    return plugged && lineSignal && route() == 0 && cardsState != CardsState::Dormant &&
           cardsState != CardsState::Asleep;
}

// With cards of 24 and 12 pairs, slot 1 gives 24 and slot 2 gives 36; a slot past the end gives
// the total.
int SimController::cardOffset(size_t slot) const
{
    int offset = 0;
    for (size_t i = 0; i < slot && i < cards.size(); ++i)
        offset += cards[i].identity.pairCount;
    return offset;
}

int SimController::beaconPair(size_t slot, int index) const
{
    if (slot >= cards.size() || index < 0 || index >= cards[slot].identity.pairCount)
        return 0;
    if (!cards[slot].knowsCommand)
        return 0; // a card without the beacon drives nothing
    // Splitter cards drive only every second position.
    if (cards[slot].identity.halfPairs() && index % 2 == 0)
        return 0;
    // Numbers run on across the cards: start pair 1, slot 1 behind a 24-pair card and index 1 give
    // 26.
    return startPair + cardOffset(slot) + index;
}

// The reverse of cardOffset: with cards of 24 and 12 pairs, position 30 is slot 1, index 5. When
// it returns false, slot and index are unchanged.
bool SimController::locate(int position, size_t &slot, int &index) const
{
    int first = 1;
    for (size_t i = 0; i < cards.size(); ++i) {
        const int n = cards[i].identity.pairCount;
        if (position >= first && position < first + n) {
            slot = i;
            index = position - first;
            return true;
        }
        first += n;
    }
    return false;
}

void SimController::generateGps(SimTime until)
{
    while (gpsActive && gps.log && nextSecond <= until) {
        // The log's bursts keep their own seconds, counted from the world's start, so
        // the receiver goes on at its pace whether anyone listens or not.
        if (const NmeaLog::Epoch *epoch = gps.log->epochAt(nextSecond / kSecond))
            gpsBlocks.push_back({nextSecond, epoch->bytes});
        nextSecond += kSecond;
    }
    while (gpsActive && !gps.log && nextSecond <= until) {
        const QDateTime utc = QDateTime::fromMSecsSinceEpoch(world->utcMsAt(nextSecond), Qt::UTC);
        QDate date = utc.date();
        // 7168 days are 1024 weeks; only the date shifts, the time of day stays right.
        if (gps.weekRollover)
            date = date.addDays(-7168);
        const QByteArray hhmmss = utc.time().toString(QStringLiteral("hhmmss")).toLatin1();
        const QByteArray ddmmyy = date.toString(QStringLiteral("ddMMyy")).toLatin1();
        const QByteArray lat = coordinate(gps.latitude, 2);
        const QByteArray ns = gps.latitude < 0 ? "S" : "N";
        const QByteArray lon = coordinate(gps.longitude, 3);
        const QByteArray ew = gps.longitude < 0 ? "W" : "E";
        const QByteArray talker = gps.talker.toLatin1();
        QByteArray text;
        // Without a fix the position fields are empty and the status is V, but time and date are
        // still reported. The talker setting affects the RMC sentence alone.
        if (gps.fix) {
            text += nmea(talker + "RMC," + hhmmss + ".00,A," + lat + ',' + ns + ',' + lon + ',' +
                         ew + ",0.02,," + ddmmyy + ",,,A");
            text += nmea("GPGGA," + hhmmss + ".00," + lat + ',' + ns + ',' + lon + ',' + ew +
                         ",1,08,1.01,42.0,M,22.1,M,,");
            text += nmea("GPGSV,2,1,08,02,45,120,38,05,30,210,41,12,60,045,44,15,12,300,30");
        } else {
            text += nmea(talker + "RMC," + hhmmss + ".00,V,,,,,,," + ddmmyy + ",,,N");
            text += nmea("GPGGA," + hhmmss + ".00,,,,,0,00,99.99,,,,,,");
            text += nmea("GPGSV,1,1,00");
        }
        // The second's sentences form one block, sent byte after byte from the start of that
        // second.
        gpsBlocks.push_back({nextSecond, std::vector<uint8_t>(text.begin(), text.end())});
        nextSecond += kSecond;
    }
}

} // namespace vc620sim
