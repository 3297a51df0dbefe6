/*
 * Plays the part of the D2XX driver: it holds a set of simulated controllers and answers driver
 * calls on them in nanoseconds counted from a steady-clock start. One mutex guards the
 * controllers, the cables and the open handles. Many calls go through withController(), which
 * resolves the handle, advances the controller to the present, runs the call's own code and then
 * wakes the timer thread. That thread advances just the controllers armed for receive events; the
 * others catch up when a call reaches them. Events gathered on these paths are signalled once the
 * mutex is free, and only if still armed.
 */
#include "vc620world.h"

#include "simplatform.h"

#include <QDateTime>
#include <QFile>
#include <QLoggingCategory>

#include <algorithm>
#include <bitset>
#include <chrono>
#include <cstring>

namespace vc620sim {

namespace {
// On: whoever runs the program on the simulator needs to know which world it got.
Q_LOGGING_CATEGORY(lcWorld, "vc620sim.world", QtDebugMsg)

using Clock = std::chrono::steady_clock;

// Time zero of the simulation, fixed by the first call. The waits turn a SimTime back into a clock
// time by adding it to this, so both directions must use the same origin.
const Clock::time_point &epoch()
{
    static const Clock::time_point start = Clock::now();
    return start;
}

constexpr ULONG kDeviceId = 0x04036015; // USB vendor 0x0403, product 0x6015
constexpr DWORD kLibraryVersion = 0x00010448;
// In nanoseconds, the unit of now(): 2 ms.
constexpr SimTime kCoalesce = 2000000;
} // namespace

// The first caller builds the world and reads the scenario path from the environment; the language
// makes other threads wait until that is done. Without the variable, start() gets an empty path
// and nothing is logged.
World &World::instance()
{
    static World *world = [] {
        auto *w = new World;
        const QString path = QString::fromLocal8Bit(qgetenv("VC620SIM_SCENARIO"));
        w->start(path);
        if (!path.isEmpty() && !w->refusing())
            qCDebug(lcWorld) << "scenario loaded:" << path;
        return w;
    }();
    // Never destroyed: the driver outlives every static object that might still call it.
    return *world;
}

World::World()
{
    // Fixes time zero before the origin below is worked out and before the timer thread asks for
    // the time.
    epoch();
    // The UTC time that belongs to SimTime 0: if the wall clock reads 5250 ms and 250 ms have
    // passed since the epoch, the origin is 5000. Later changes to the wall clock do not move it.
    utcOriginMs =
        QDateTime::currentMSecsSinceEpoch() -
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - epoch()).count();
    timer = std::thread([this] {
        timerClock = platform::currentThreadClock();
        timerReady = true;
        timerLoop();
    });
}

// Does not run for the world that instance() hands out. The flag is set under the mutex so that
// the timer thread cannot miss it between testing its condition and going to sleep, and the join
// keeps the members alive until the thread has left them.
World::~World()
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        stopping = true;
    }
    changed.notify_all();
    if (timer.joinable())
        timer.join();
}

// Gives 0 until the timer thread has stored its own clock, which it does before it sets
// timerReady.
double World::timerCpuSeconds() const
{
    return timerReady ? platform::threadCpuSeconds(timerClock) : 0;
}

SimTime World::now() const
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - epoch()).count();
}

// Cuts off to whole milliseconds: 2999999 ns lies 2 ms after the origin.
int64_t World::utcMsAt(SimTime t) const
{
    return utcOriginMs + t / 1000000;
}

// Swaps controllers and cables in one step under the lock. Reads blocked in the old world are
// woken, look their handle up again, find it gone and return FT_INVALID_HANDLE.
void World::replaceWorld(std::vector<std::unique_ptr<SimController>> next,
                         std::vector<Cable> nextCables)
{
    std::function<void()> callback;
    {
        std::lock_guard<std::mutex> lock(mutex);
        const SimTime t = now();
        for (auto &c : next)
            c->resetChip(t);
        controllers = std::move(next);
        cableList = std::move(nextCables);
        // Both containers hold bare pointers to the old controllers, which the move above has
        // destroyed, so they must be emptied before the lock is released.
        handles.clear();
        listed.clear();
        rearm();
        callback = deviceChange;
    }
    changed.notify_all();
    tellDeviceChange(callback);
}

// The caller must hold the mutex, and the pointer is good only while it does: replaceWorld()
// destroys controllers. An unknown serial gives null.
SimController *World::controllerOf(const QString &serial) const
{
    for (const auto &c : controllers) {
        if (c->serial == serial)
            return c.get();
    }
    return nullptr;
}

// Turns a handle into its controller, with the mutex held by the caller. A handle remembers the
// plug generation it was opened in: opened at 4, it fails with FT_IO_ERROR after an unplug makes
// that 5, and still does after the replug makes it 6. Status is set on each path, so callers can
// return it as it is.
SimController *World::resolve(FT_HANDLE handle, FT_STATUS &status) const
{
    const auto it = handles.find(reinterpret_cast<uintptr_t>(handle));
    if (it == handles.end()) {
        status = FT_INVALID_HANDLE;
        return nullptr;
    }
    SimController *c = it->second.first;
    if (!c->plugged || c->plugGeneration != it->second.second) {
        status = FT_IO_ERROR;
        return nullptr;
    }
    status = FT_OK;
    return c;
}

// With the world locked (the rare control calls) or through signalOutside. Nothing
// locks the world while holding an event's mutex.
void World::signal(const std::vector<void *> &events)
{
    platform::signalEvents(events);
}

// Outside the world's lock: whoever is told may look at the world at once.
void World::tellDeviceChange(const std::function<void()> &callback)
{
    // An empty std::function would throw when called, and having no callback is normal.
    if (callback)
        callback();
    platform::announceDeviceChange();
}

// Call with the mutex held. The counter tells the timer that its computed wake-up is out of date;
// the notification also reaches reads blocked on the same condition variable, which then look at
// the queue again.
void World::wakeTimer()
{
    ++timerGeneration;
    changed.notify_all();
}

// Advances the armed controllers, signals what became due, then sleeps until the next delivery or
// until wakeTimer() is called.
void World::timerLoop()
{
    std::unique_lock<std::mutex> lock(mutex);
    while (!stopping) {
        const SimTime t = now();
        std::vector<void *> events;
        std::vector<SimTime> due;
        for (auto &c : controllers) {
            // A controller without an armed receive event has nobody to wake, so it costs the
            // timer no work.
            if (!c->opened || !c->eventHandle || !(c->eventMask & FT_EVENT_RXCHAR))
                continue;
            c->advance(t, events);
            due.push_back(c->nextDelivery(t));
        }
        // Deliveries due within 2 ms of the first are handed over together, as a host
        // polling the USB would see them: one wake-up serves several controllers.
        SimTime next = kNever;
        for (SimTime d : due)
            next = std::min(next, d);
        if (next != kNever) {
            // The window is measured from the earliest delivery and does not slide. With
            // deliveries at 10, 11.5 and 12.5 ms it ends at 12, so the timer wakes at 11.5 and
            // leaves the last one for another round.
            const SimTime first = next;
            for (SimTime d : due) {
                if (d > next && d <= first + kCoalesce)
                    next = d;
            }
        }
        if (!events.empty()) {
            // The mutex is let go first so that a woken reader can enter at once.
            lock.unlock();
            signalOutside(events);
            lock.lock();
        }
        const uint64_t generation = timerGeneration;
        if (next == kNever) {
            // With no delivery in sight there is no deadline. The condition sends the thread back
            // to sleep after a spurious wake-up or a notification that was not meant for it.
            changed.wait(lock, [&] { return stopping || generation != timerGeneration; });
        } else {
            changed.wait_until(lock, epoch() + std::chrono::nanoseconds(next),
                               [&] { return stopping || generation != timerGeneration; });
        }
    }
}

// The common frame of the driver calls: f runs with the mutex held and gets the controller and the
// time it was advanced to. It must not call a World method that locks the mutex, which is not
// recursive. A bad or stale handle returns its error without running f.
template <typename F> FT_STATUS World::withController(FT_HANDLE handle, F &&f)
{
    std::vector<void *> events;
    FT_STATUS status;
    {
        std::lock_guard<std::mutex> lock(mutex);
        SimController *c = resolve(handle, status);
        if (!c)
            return status;
        const SimTime t = now();
        // Comes before f, so that time already passed is dealt with under the old settings and f's
        // change counts from t on.
        c->advance(t, events);
        status = f(*c, t);
        // f may have changed the event handle or mask, so the armed set is rebuilt before the lock
        // is released. The timer is woken because f may also have moved the next delivery.
        rearm();
        wakeTimer();
    }
    signalOutside(events);
    return status;
}

// --- control ------------------------------------------------------------------

QStringList World::serials() const
{
    // Unplugged controllers are listed too, in the order the world holds them.
    std::lock_guard<std::mutex> lock(mutex);
    QStringList list;
    for (const auto &c : controllers)
        list << c->serial;
    return list;
}

// Returns false only for an unknown serial. Asking for the state the controller already has
// succeeds quietly: no new generation, no reset and no announcement.
bool World::setPlugged(const QString &serial, bool plugged)
{
    std::function<void()> callback;
    {
        std::lock_guard<std::mutex> lock(mutex);
        SimController *c = controllerOf(serial);
        if (!c)
            return false;
        if (c->plugged == plugged)
            return true;
        c->plugged = plugged;
        // Makes handles from before the change stale, on unplugging as well as on plugging in.
        ++c->plugGeneration;
        c->closeHandle();
        // Whatever was plugged in comes up as a fresh device.
        c->resetChip(now());
        rearm();
        // Copied under the lock and called after it, so the callback may itself call into the
        // world without deadlocking.
        callback = deviceChange;
        wakeTimer();
    }
    tellDeviceChange(callback);
    return true;
}

// The hot paths signal after letting go of the world, so that the woken reader does not
// run straight into the lock. An event is signalled only while it is armed: disarming
// takes signalMutex, so once FT_SetEventNotification returns its old event is never
// touched again and its owner may free it.
void World::signalOutside(const std::vector<void *> &events)
{
    if (events.empty())
        return;
    // Held until the signalling is over, which makes rearm() wait for it. It is taken here without
    // the world's mutex, while rearm() takes it inside that mutex, so the two cannot block each
    // other.
    std::lock_guard<std::mutex> lock(signalMutex);
    std::vector<void *> live;
    for (void *e : events) {
        // The event may have been disarmed between being gathered and this point; it is then
        // dropped.
        if (armedEvents.count(e))
            live.push_back(e);
    }
    signal(live);
}

// Rebuilds the armed set from the controllers' present state; the caller holds the mutex. It has
// to follow a change to a handle, a mask or the open state, or signalOutside() would go by the old
// set.
void World::rearm()
{
    std::lock_guard<std::mutex> lock(signalMutex);
    armedEvents.clear();
    for (const auto &c : controllers) {
        if (c->opened && c->eventHandle && (c->eventMask & FT_EVENT_RXCHAR))
            armedEvents.insert(c->eventHandle);
    }
}

bool World::isPlugged(const QString &serial) const
{
    std::lock_guard<std::mutex> lock(mutex);
    const SimController *c = controllerOf(serial);
    return c && c->plugged;
}

// Refuses an unknown serial, a pair count outside 1 to 128, and a controller that already has 253
// cards.
bool World::addCard(const QString &serial, const CardIdentity &card, int slot)
{
    std::lock_guard<std::mutex> lock(mutex);
    SimController *c = controllerOf(serial);
    if (!c || card.pairCount < 1 || card.pairCount > 128 || c->cards.size() >= 253)
        return false;
    std::vector<void *> events;
    // Brings the controller up to date with the old set of cards before the set changes. The other
    // card edits do the same.
    c->advance(now(), events);
    signal(events);
    // A slot out of range means the end. With three cards, slot 1 pushes the last two up by one,
    // while 3, 7 and -1 all append as slot 3.
    if (slot < 0 || size_t(slot) > c->cards.size())
        slot = int(c->cards.size());
    LineCard added;
    added.identity = card;
    c->cards.insert(c->cards.begin() + slot, added);
    c->cardsChanged(now(), slot);
    wakeTimer();
    return true;
}

bool World::removeCard(const QString &serial, int slot)
{
    std::lock_guard<std::mutex> lock(mutex);
    SimController *c = controllerOf(serial);
    if (!c || slot < 0 || size_t(slot) >= c->cards.size())
        return false;
    std::vector<void *> events;
    c->advance(now(), events);
    signal(events);
    // The cards behind the removed one move down a slot, so slot numbers a caller has kept for
    // them are off by one afterwards.
    c->cards.erase(c->cards.begin() + slot);
    c->cardsChanged(now());
    wakeTimer();
    return true;
}

bool World::replaceCard(const QString &serial, int slot, const CardIdentity &card)
{
    std::lock_guard<std::mutex> lock(mutex);
    SimController *c = controllerOf(serial);
    if (!c || slot < 0 || size_t(slot) >= c->cards.size() || card.pairCount < 1 ||
        card.pairCount > 128)
        return false;
    std::vector<void *> events;
    c->advance(now(), events);
    signal(events);
    // A fresh LineCard, so the old card's answering flag, boot loader and set of unimplemented
    // opcodes do not carry over.
    LineCard swapped;
    swapped.identity = card;
    c->cards[size_t(slot)] = swapped;
    c->cardsChanged(now(), slot);
    wakeTimer();
    return true;
}

bool World::setCardAnswering(const QString &serial, int slot, bool answering)
{
    std::lock_guard<std::mutex> lock(mutex);
    SimController *c = controllerOf(serial);
    if (!c || slot < 0 || size_t(slot) >= c->cards.size())
        return false;
    std::vector<void *> events;
    c->advance(now(), events);
    signal(events);
    c->cards[size_t(slot)].answering = answering;
    // The card keeps its slot whether it answers or not; the controller is only told that its
    // cards have changed.
    c->cardsChanged(now());
    wakeTimer();
    return true;
}

// Hands out a copy taken under the lock. On failure out is left as it was.
bool World::bootLoader(const QString &serial, int slot, BootLoader &out) const
{
    std::lock_guard<std::mutex> lock(mutex);
    SimController *c = controllerOf(serial);
    if (!c || slot < 0 || size_t(slot) >= c->cards.size())
        return false;
    out = c->cards[size_t(slot)].boot;
    return true;
}

// Only stores the loader: the controller is not advanced, told of a change or given a new wake-up.
bool World::setBootLoader(const QString &serial, int slot, const BootLoader &loader)
{
    std::lock_guard<std::mutex> lock(mutex);
    SimController *c = controllerOf(serial);
    if (!c || slot < 0 || size_t(slot) >= c->cards.size())
        return false;
    c->cards[size_t(slot)].boot = loader;
    return true;
}

bool World::cardIdentity(const QString &serial, int slot, CardIdentity &out) const
{
    std::lock_guard<std::mutex> lock(mutex);
    SimController *c = controllerOf(serial);
    if (!c || slot < 0 || size_t(slot) >= c->cards.size())
        return false;
    out = c->cards[size_t(slot)].identity;
    return true;
}

// Replaces the whole set rather than adding to it, so an empty list makes the card implement
// everything again. The opcodes are checked before anything is touched: one outside 0 to 63 leaves
// the old set in place.
bool World::setUnimplemented(const QString &serial, int slot, const std::vector<int> &opcodes)
{
    std::bitset<64> set;
    for (int op : opcodes) {
        if (op < 0 || op > 63)
            return false;
        set.set(size_t(op));
    }
    std::lock_guard<std::mutex> lock(mutex);
    SimController *c = controllerOf(serial);
    if (!c || slot < 0 || size_t(slot) >= c->cards.size())
        return false;
    std::vector<void *> events;
    c->advance(now(), events);
    signal(events);
    // Takes effect from the next command: the running stream keeps its reply.
    c->cards[size_t(slot)].unimplemented = set;
    wakeTimer();
    return true;
}

// The common body of the setters below; it expects a parameter named serial. The body runs with
// the mutex held, after the controller has caught up, and may hold several statements or return
// early. A comma in it must stand inside parentheses, or the preprocessor takes it for the start
// of another argument.
#define VC620SIM_SETTER(body)                                                                      \
    std::lock_guard<std::mutex> lock(mutex);                                                       \
    SimController *c = controllerOf(serial);                                                       \
    if (!c)                                                                                        \
        return false;                                                                              \
    std::vector<void *> events;                                                                    \
    c->advance(now(), events);                                                                     \
    signal(events);                                                                                \
    body;                                                                                          \
    wakeTimer();                                                                                   \
    return true;

// Counts add up over calls: 2 and then 3 leave five more bytes to corrupt, less those already
// used. A negative count adds nothing.
bool World::corruptNextByte(const QString &serial, int count)
{
    VC620SIM_SETTER(c->corruptBytes += std::max(0, count); c->cardsChanged(now()))
}

bool World::dropNextBusFrame(const QString &serial, int count)
{
    VC620SIM_SETTER(c->dropFrames += std::max(0, count); c->cardsChanged(now()))
}

bool World::stopDroppingBusFrames(const QString &serial)
{
    // Frames made ahead are taken back first, which counts their drops again.
    VC620SIM_SETTER(c->cardsChanged(now()); c->dropFrames = 0)
}

// Sets the count instead of adding to it, so a second call replaces what is left of the first and
// 0 cancels it. The opcode is replaced along with it.
bool World::corruptNextCommand(const QString &serial, int count, int opcode)
{
    VC620SIM_SETTER(c->corruptCommands = std::max(0, count); c->corruptOpcode = opcode)
}

bool World::injectNoiseFrames(const QString &serial, int count)
{
    VC620SIM_SETTER(c->noiseFrames += std::max(0, count); c->cardsChanged(now()))
}

// The next count reads fail with FT_IO_ERROR; read() counts them down. A new call overrides the
// remainder, and 0 ends the failures.
bool World::failReads(const QString &serial, int count)
{
    VC620SIM_SETTER(c->failReads = std::max(0, count))
}

bool World::failWrites(const QString &serial, int count)
{
    VC620SIM_SETTER(c->failWrites = std::max(0, count))
}

bool World::setGps(const QString &serial, const GpsSettings &gps)
{
    VC620SIM_SETTER(c->setGps(now(), gps))
}

bool World::moveGps(const QString &serial, double latitude, double longitude)
{
    // Written as a negated range test so that NaN, for which every comparison is false, is refused
    // too.
    if (!(latitude >= -90 && latitude <= 90 && longitude >= -180 && longitude <= 180))
        return false;
    // Refused while the settings carry a log. Otherwise a copy is changed and handed back, which
    // keeps the other settings and lets setGps() see the move as a whole.
    VC620SIM_SETTER(if (c->gps.log) return false; GpsSettings moved = c->gps;
                    moved.latitude = latitude; moved.longitude = longitude; c->setGps(now(), moved))
}

bool World::setLeading80(const QString &serial, Leading80 mode)
{
    VC620SIM_SETTER(c->leading80 = mode)
}

#undef VC620SIM_SETTER

// The order of the list matters: hear() takes the first cable that yields a report.
void World::setCables(const std::vector<Cable> &cables)
{
    std::lock_guard<std::mutex> lock(mutex);
    cableList = cables;
}

std::vector<Cable> World::cables() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return cableList;
}

bool World::announcesDeviceChanges()
{
    return platform::announcesDeviceChanges();
}

// May be given an empty function to stop the calls, since tellDeviceChange() tests for that.
void World::setDeviceChangeCallback(std::function<void()> callback)
{
    std::lock_guard<std::mutex> lock(mutex);
    deviceChange = std::move(callback);
}

// Tells an unknown serial, -1, from a controller without cards, 0.
int World::cardCount(const QString &serial) const
{
    std::lock_guard<std::mutex> lock(mutex);
    const SimController *c = controllerOf(serial);
    return c ? int(c->cards.size()) : -1;
}

int World::ledOpcode(const QString &serial) const
{
    std::lock_guard<std::mutex> lock(mutex);
    const SimController *c = controllerOf(serial);
    return c ? c->ledOp : -1;
}

int World::frameIntervalUnits(const QString &serial) const
{
    std::lock_guard<std::mutex> lock(mutex);
    const SimController *c = controllerOf(serial);
    return c ? int(c->intervalUnits) : -1;
}

bool World::cardsAwake(const QString &serial) const
{
    std::lock_guard<std::mutex> lock(mutex);
    const SimController *c = controllerOf(serial);
    return c && c->cardsState != SimController::CardsState::Dormant;
}

// Goes up by one with each real change of the plug state, so a caller can notice an unplug and
// replug that happened between two looks. An unknown serial gives -1.
int64_t World::plugGeneration(const QString &serial) const
{
    std::lock_guard<std::mutex> lock(mutex);
    const SimController *c = controllerOf(serial);
    return c ? int64_t(c->plugGeneration) : -1;
}

// Copies the settings under one lock, so they belong together. The controller is not advanced for
// it. On false, out is untouched.
bool World::chipState(const QString &serial, ChipState &out) const
{
    std::lock_guard<std::mutex> lock(mutex);
    const SimController *c = controllerOf(serial);
    if (!c)
        return false;
    out.baud = c->baud;
    out.wordLength = c->wordLength;
    out.stopBits = c->stopBits;
    out.parity = c->parity;
    out.breakOn = c->breakIsOn();
    out.rts = c->rtsOn();
    out.flowControl = c->flowControl;
    out.eventChar = c->eventChar;
    out.eventCharEnabled = c->eventCharEnabled;
    out.errorChar = c->errorChar;
    out.errorCharEnabled = c->errorCharEnabled;
    out.latencyMs = c->latencyMs;
    out.bitMask = c->bitMask;
    out.bitMode = c->bitMode;
    out.opened = c->opened;
    return true;
}

// --- what a listener hears -------------------------------------------------------

LegReport World::hear(const SimController &listener, int position, int leg,
                      int64_t repetition) const
{
    for (const Cable &cable : cableList) {
        if (cable.listenerSerial != listener.serial)
            continue;
        // Only the lowest bit of leg counts, which keeps the index at 0 or 1.
        const LegLink link = cable.linksFor(position)[size_t(leg & 1)];
        if (link.talkerPosition <= 0)
            continue;
        // The talker has to be present in the world and driving its beacon, and the position must
        // fall on one of its pairs; otherwise the search goes on with the next cable.
        const SimController *talker = controllerOf(cable.talkerSerial);
        if (!talker || !talker->drivingBeacon())
            continue;
        size_t slot;
        int index;
        if (!talker->locate(link.talkerPosition, slot, index))
            continue;
        const int pair = talker->beaconPair(slot, index);
        if (pair <= 0)
            continue;
        LegReport report;
        // Crossing over to the other cable flips the talker's own cable bit. Pair 5 on the
        // talker's second leg with cableX true gives 0x8000 | 0x4000 | 5 = 0xC005.
        const bool cableX = talker->beaconCableX() != link.otherCable;
        report.word =
            uint16_t((pair & 0x3fff) | (link.talkerLeg ? 0x8000 : 0) | (cableX ? 0x4000 : 0));
        switch (link.fault) {
        case LegFault::None:
            break;
        // An open leg carries nothing, but the continue belongs to the loop over the cables, so
        // another cable to the same listener can still be heard.
        case LegFault::Open:
            continue;
        case LegFault::Shorted:
            // Replaces the whole word, so pair, leg and cable can no longer be told from it.
            report.word = 0x7fff;
            break;
        case LegFault::Noisy:
            // Noise makes the leg's counter run well past the quiet threshold per report.
            report.counter = uint8_t((repetition * 23) & 0x7f);
            break;
        case LegFault::Marked:
            report.mark = true;
            break;
        }
        return report;
    }
    return LegReport();
}

// --- the D2XX calls ---------------------------------------------------------------

FT_STATUS World::getLibraryVersion(LPDWORD version)
{
    if (!version)
        return FT_INVALID_PARAMETER;
    *version = kLibraryVersion;
    return FT_OK;
}

// Takes the snapshot that getDeviceInfoList() later fills in from. A plug change does not alter it
// until the next call here, but replaceWorld() empties it.
FT_STATUS World::createDeviceInfoList(LPDWORD count)
{
    std::lock_guard<std::mutex> lock(mutex);
    listed.clear();
    for (const auto &c : controllers) {
        if (c->plugged)
            listed.push_back(c.get());
    }
    if (count)
        *count = DWORD(listed.size());
    return FT_OK;
}

FT_STATUS World::getDeviceInfoList(FT_DEVICE_LIST_INFO_NODE *dest, LPDWORD count)
{
    if (!dest || !count)
        return FT_INVALID_PARAMETER;
    std::lock_guard<std::mutex> lock(mutex);
    // The caller sized its array from the last list it created; never write beyond it.
    for (size_t i = 0; i < listed.size(); ++i) {
        const SimController *c = listed[i];
        FT_DEVICE_LIST_INFO_NODE &node = dest[i];
        // Together with the cut to one less than the array size below, zeroing the node leaves
        // both strings terminated.
        std::memset(&node, 0, sizeof node);
        node.Flags = c->opened ? ULONG(FT_FLAGS_OPENED) : ULONG(0);
        node.Type = FT_DEVICE_X_SERIES;
        node.ID = kDeviceId;
        node.LocId = c->locId;
        const QByteArray s = c->serial.toLatin1().left(sizeof node.SerialNumber - 1);
        std::memcpy(node.SerialNumber, s.constData(), size_t(s.size()));
        const QByteArray d = c->description.toLatin1().left(sizeof node.Description - 1);
        std::memcpy(node.Description, d.constData(), size_t(d.size()));
        node.ftHandle = c->opened ? reinterpret_cast<FT_HANDLE>(c->handle) : nullptr;
    }
    *count = DWORD(listed.size());
    return FT_OK;
}

// The index counts the controllers plugged in at this moment: with A unplugged and B and C
// present, 0 opens B. The stored device list plays no part.
FT_STATUS World::open(int index, FT_HANDLE *handle)
{
    if (!handle)
        return FT_INVALID_PARAMETER;
    std::lock_guard<std::mutex> lock(mutex);
    std::vector<SimController *> present;
    for (const auto &c : controllers) {
        if (c->plugged)
            present.push_back(c.get());
    }
    if (index < 0 || size_t(index) >= present.size())
        return FT_DEVICE_NOT_FOUND;
    SimController *c = present[size_t(index)];
    // One controller has one open handle at a time; a second open is refused until the first is
    // closed or the device is replugged.
    if (c->opened)
        return FT_DEVICE_NOT_OPENED;
    // Handle values are not reused after a close, so a handle kept too long is not found instead
    // of reaching a later opening.
    const uintptr_t h = nextHandle;
    nextHandle += 0x10;
    c->handle = h;
    c->openHandle(now());
    handles[h] = {c, c->plugGeneration};
    *handle = reinterpret_cast<FT_HANDLE>(h);
    return FT_OK;
}

FT_STATUS World::close(FT_HANDLE handle)
{
    std::lock_guard<std::mutex> lock(mutex);
    const auto it = handles.find(reinterpret_cast<uintptr_t>(handle));
    if (it == handles.end())
        return FT_INVALID_HANDLE;
    SimController *c = it->second.first;
    // After an unplug the controller may have been opened again under a new handle. Closing the
    // old one then only removes its entry, still with FT_OK, and leaves the new opening alone.
    if (c->plugGeneration == it->second.second)
        c->closeHandle();
    handles.erase(it);
    rearm();
    wakeTimer();
    return FT_OK;
}

FT_STATUS World::setLatencyTimer(FT_HANDLE handle, UCHAR ms)
{
    return withController(handle, [&](SimController &c, SimTime) -> FT_STATUS {
        // The type already limits the value to 255, so 0 is all there is to refuse.
        if (ms < 1)
            return FT_INVALID_PARAMETER;
        c.latencyMs = ms;
        return FT_OK;
    });
}

FT_STATUS World::getLatencyTimer(FT_HANDLE handle, UCHAR *ms)
{
    return withController(handle, [&](SimController &c, SimTime) -> FT_STATUS {
        if (!ms)
            return FT_INVALID_PARAMETER;
        *ms = c.latencyMs;
        return FT_OK;
    });
}

FT_STATUS World::setBaudRate(FT_HANDLE handle, ULONG baud)
{
    return withController(handle, [&](SimController &c, SimTime) -> FT_STATUS {
        // A rate within the limits is kept exactly as asked, without rounding to a divisor.
        if (baud < 183 || baud > 3000000)
            return FT_INVALID_BAUD_RATE;
        c.baud = baud;
        return FT_OK;
    });
}

FT_STATUS World::setDataCharacteristics(FT_HANDLE handle, UCHAR bits, UCHAR stop, UCHAR parity)
{
    return withController(handle, [&](SimController &c, SimTime) -> FT_STATUS {
        // The three values are checked together before the first is stored, so a refused call
        // leaves the old format whole. One and a half stop bits are not accepted.
        if ((bits != FT_BITS_7 && bits != FT_BITS_8) ||
            (stop != FT_STOP_BITS_1 && stop != FT_STOP_BITS_2) || parity > FT_PARITY_SPACE)
            return FT_INVALID_PARAMETER;
        c.wordLength = bits;
        c.stopBits = stop;
        c.parity = parity;
        return FT_OK;
    });
}

// The XON and XOFF characters are ignored, and the flow value is stored unchecked.
FT_STATUS World::setFlowControl(FT_HANDLE handle, USHORT flow, UCHAR, UCHAR)
{
    return withController(handle, [&](SimController &c, SimTime) -> FT_STATUS {
        c.flowControl = flow;
        return FT_OK;
    });
}

FT_STATUS World::setChars(FT_HANDLE handle, UCHAR eventChar, UCHAR eventEnable, UCHAR errorChar,
                          UCHAR errorEnable)
{
    return withController(handle, [&](SimController &c, SimTime) -> FT_STATUS {
        c.eventChar = eventChar;
        c.eventCharEnabled = eventEnable != 0;
        c.errorChar = errorChar;
        c.errorCharEnabled = errorEnable != 0;
        return FT_OK;
    });
}

FT_STATUS World::purge(FT_HANDLE handle, ULONG mask)
{
    return withController(handle, [&](SimController &c, SimTime t) -> FT_STATUS {
        c.purge(t, mask);
        return FT_OK;
    });
}

// A read takes its time-out when it starts, so one already waiting keeps its old deadline.
FT_STATUS World::setTimeouts(FT_HANDLE handle, ULONG readMs, ULONG writeMs)
{
    return withController(handle, [&](SimController &c, SimTime) -> FT_STATUS {
        c.readTimeoutMs = readMs;
        c.writeTimeoutMs = writeMs;
        return FT_OK;
    });
}

// Does without withController() because it changes no settings: programs that poll the queue do
// not wake the timer or rebuild the armed set each time.
FT_STATUS World::getQueueStatus(FT_HANDLE handle, DWORD *rxBytes)
{
    if (!rxBytes)
        return FT_INVALID_PARAMETER;
    std::vector<void *> events;
    FT_STATUS status;
    {
        std::lock_guard<std::mutex> lock(mutex);
        SimController *c = resolve(handle, status);
        if (!c)
            return status;
        c->advance(now(), events);
        *rxBytes = DWORD(c->queued());
    }
    signalOutside(events);
    return FT_OK;
}

// Blocks until toRead bytes are queued or the time-out is over, then takes what is there. Asking
// for 64 with 10 queued at the deadline ends with FT_OK and returned set to 10, so callers must
// look at the count.
FT_STATUS World::read(FT_HANDLE handle, LPVOID buffer, DWORD toRead, LPDWORD returned)
{
    if (returned)
        *returned = 0;
    if (!buffer && toRead > 0)
        return FT_INVALID_PARAMETER;
    std::vector<void *> events;
    FT_STATUS status;
    size_t got = 0;
    {
        std::unique_lock<std::mutex> lock(mutex);
        SimController *c = resolve(handle, status);
        if (!c)
            return status;
        // Tested once per call and before waiting, so an injected failure comes back at once and
        // leaves the queued bytes alone.
        if (c->failReads > 0) {
            --c->failReads;
            return FT_IO_ERROR;
        }
        // A read time-out of 0 waits for every byte asked for.
        const SimTime deadline =
            c->readTimeoutMs ? now() + SimTime(c->readTimeoutMs) * 1000000 : kNever;
        for (;;) {
            // The wait lets go of the mutex, and meanwhile the device may have been unplugged, the
            // handle closed or the world replaced. The old pointer must not be used until the
            // handle has been resolved again; if that fails, the read ends with that error and no
            // bytes.
            c = resolve(handle, status);
            if (!c)
                break;
            const SimTime t = now();
            c->advance(t, events);
            if (c->queued() >= toRead || t >= deadline) {
                got = c->take(static_cast<uint8_t *>(buffer), toRead);
                break;
            }
            const SimTime wake = std::min(deadline, c->nextDelivery(t));
            if (!events.empty()) {
                // Signals what advancing produced before sleeping, then starts over, as the
                // controller may have changed while the lock was open.
                lock.unlock();
                signalOutside(events);
                events.clear();
                lock.lock();
                continue;
            }
            if (wake == kNever)
                changed.wait(lock);
            else
                changed.wait_until(lock, epoch() + std::chrono::nanoseconds(wake));
        }
    }
    signalOutside(events);
    if (returned)
        *returned = DWORD(got);
    return status;
}

// Hands the whole buffer to the controller at once, so a successful write reports all of toWrite.
// An injected failure returns before the controller sees the data.
FT_STATUS World::write(FT_HANDLE handle, LPVOID buffer, DWORD toWrite, LPDWORD written)
{
    if (written)
        *written = 0;
    if (!buffer && toWrite > 0)
        return FT_INVALID_PARAMETER;
    QString unplug;
    const FT_STATUS status = withController(handle, [&](SimController &c, SimTime t) -> FT_STATUS {
        if (c.failWrites > 0) {
            --c.failWrites;
            return FT_IO_ERROR;
        }
        c.write(t, static_cast<const uint8_t *>(buffer), toWrite);
        // The data can make the controller ask to be unplugged. The request is only noted here,
        // because setPlugged() locks the mutex that is held now; it is carried out below, and the
        // write itself still succeeds.
        if (c.unplugRequested) {
            c.unplugRequested = false;
            unplug = c.serial;
        }
        if (written)
            *written = toWrite;
        return FT_OK;
    });
    if (!unplug.isEmpty())
        setPlugged(unplug, false);
    return status;
}

FT_STATUS World::setEventNotification(FT_HANDLE handle, DWORD mask, LPVOID param)
{
    return withController(handle, [&](SimController &c, SimTime) -> FT_STATUS {
        // A null event turns notification off whatever the mask says. The rearm() in
        // withController() then takes the old event out of the armed set before this call returns.
        c.eventMask = param ? mask : 0;
        c.eventHandle = param;
        return FT_OK;
    });
}

FT_STATUS World::setBitMode(FT_HANDLE handle, UCHAR mask, UCHAR mode)
{
    return withController(handle, [&](SimController &c, SimTime t) -> FT_STATUS {
        c.setBitMode(t, mask, mode);
        return FT_OK;
    });
}

// Despite its name it gives the levels of the pins, not the mode last set.
FT_STATUS World::getBitMode(FT_HANDLE handle, UCHAR *mode)
{
    return withController(handle, [&](SimController &c, SimTime) -> FT_STATUS {
        if (!mode)
            return FT_INVALID_PARAMETER;
        *mode = c.pinLevels();
        return FT_OK;
    });
}

FT_STATUS World::setRts(FT_HANDLE handle, bool on)
{
    return withController(handle, [&](SimController &c, SimTime t) -> FT_STATUS {
        c.setRts(t, on);
        return FT_OK;
    });
}

FT_STATUS World::setBreak(FT_HANDLE handle, bool on)
{
    return withController(handle, [&](SimController &c, SimTime t) -> FT_STATUS {
        c.setBreak(t, on);
        return FT_OK;
    });
}

// The levels are fixed and the controller is not consulted, but going through withController()
// still reports a closed or unplugged handle.
FT_STATUS World::getModemStatus(FT_HANDLE handle, ULONG *status)
{
    return withController(handle, [&](SimController &, SimTime) -> FT_STATUS {
        if (!status)
            return FT_INVALID_PARAMETER;
        *status = 0x30; // CTS and DSR
        return FT_OK;
    });
}

} // namespace vc620sim
