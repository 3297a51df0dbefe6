#pragma once

#include "d2xx.h"
#include "linecard.h"
#include "simcable.h"
#include "simcontroller.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>


namespace vc620sim {

// The chip settings of one controller, as the USB requests leave them (for tests).
struct ChipState
{
    uint32_t baud = 0;
    uint8_t wordLength = 0;
    uint8_t stopBits = 0;
    uint8_t parity = 0;
    bool breakOn = false;
    bool rts = false;
    uint16_t flowControl = 0;
    uint8_t eventChar = 0;
    bool eventCharEnabled = false;
    uint8_t errorChar = 0;
    bool errorCharEnabled = false;
    uint8_t latencyMs = 0;
    uint8_t bitMask = 0;
    uint8_t bitMode = 0;
    bool opened = false;
};

// The virtual controllers on this computer and the cables between them. The D2XX calls
// of the simulator act on the one process-wide world; tests load a scenario into it and
// change it while the program runs. Every method is thread-safe.
class World
{
public:
    // The process-wide world, started from the file named by VC620SIM_SCENARIO (see
    // start()).
    static World &instance();

    World();
    ~World();
    World(const World &) = delete;
    World &operator=(const World &) = delete;

    // Replace the whole world. Open handles become invalid. On error the world is left
    // as it was and error says why.
    bool loadScenarioFile(const QString &path, QString *error = nullptr);
    // Relative paths in the scenario (a receiver's log) are taken from baseDir, the
    // current directory when empty; a file's are taken from the file's folder.
    bool loadScenario(const QByteArray &json, QString *error = nullptr,
                      const QString &baseDir = QString());
    void loadDefault();
    // The driver's start: the scenario file at path, or the built-in world when path is
    // empty. A file that is refused leaves no controllers and every D2XX call failing with
    // FT_OTHER_ERROR; the message (file, key, what was expected) goes to stderr and stays
    // in refusal(). Any scenario loaded later ends the refusal.
    void start(const QString &path);
    bool refusing() const { return refused; }
    QString refusal() const;

    // Control. Controllers are named by their serial number text; false when unknown.
    QStringList serials() const;
    bool setPlugged(const QString &serial, bool plugged);
    bool isPlugged(const QString &serial) const;
    // Changes each time the controller is plugged in or out; -1 for an unknown serial.
    int64_t plugGeneration(const QString &serial) const;
    bool addCard(const QString &serial, const CardIdentity &card, int slot = -1);
    bool removeCard(const QString &serial, int slot);
    // Another card in the slot in one step, the card count unchanged: the new card joins
    // the running stream with its own reply from the next bus frame.
    bool replaceCard(const QString &serial, int slot, const CardIdentity &card);
    bool setCardAnswering(const QString &serial, int slot, bool answering);
    // The opcodes (0..63) the card in slot leaves unimplemented, replacing any earlier
    // set; an empty list makes it implement everything again. False for an opcode out of
    // range.
    bool setUnimplemented(const QString &serial, int slot, const std::vector<int> &opcodes);
    bool corruptNextByte(const QString &serial, int count = 1);
    bool dropNextBusFrame(const QString &serial, int count = 1);
    // The frames still to be dropped are sent after all: a silence ends now.
    bool stopDroppingBusFrames(const QString &serial);
    // The next count command frames (of that opcode only, when one is given) reach the
    // cards with a bit flipped on the bus.
    bool corruptNextCommand(const QString &serial, int count = 1, int opcode = -1);
    // A burst of count stray bus frames, each one byte longer than the cards' frames,
    // right after the cards' next frame; the cards' streams go on undisturbed.
    bool injectNoiseFrames(const QString &serial, int count);
    bool failReads(const QString &serial, int count);
    bool failWrites(const QString &serial, int count);
    bool setGps(const QString &serial, const GpsSettings &gps);
    // Carries the receiver elsewhere, its other settings kept: the next sentence not yet
    // begun reports the new place. False also for a receiver that replays a log (its
    // sentences say where they were recorded).
    bool moveGps(const QString &serial, double latitude, double longitude);
    bool setLeading80(const QString &serial, Leading80 mode);
    void setCables(const std::vector<Cable> &cables);
    std::vector<Cable> cables() const;
    // Called (outside the world's lock) whenever a controller is plugged or unplugged.
    // Where the system announces device changes to programs by itself (Windows), the
    // world also does so, as a real chip's plug would be announced.
    static bool announcesDeviceChanges();
    void setDeviceChangeCallback(std::function<void()> callback);

    // Observation, for tests.
    int cardCount(const QString &serial) const;
    int ledOpcode(const QString &serial) const;
    int frameIntervalUnits(const QString &serial) const;
    bool cardsAwake(const QString &serial) const;
    bool chipState(const QString &serial, ChipState &out) const;
    // A copy of the card's boot loader: its settings, its flash and what it was sent.
    bool bootLoader(const QString &serial, int slot, BootLoader &out) const;
    // Replaces the card's boot loader (settings, flash and state).
    bool setBootLoader(const QString &serial, int slot, const BootLoader &loader);
    // The card's identity as it reports it now (its firmware version after an update).
    bool cardIdentity(const QString &serial, int slot, CardIdentity &out) const;

    // The D2XX calls.
    FT_STATUS getLibraryVersion(LPDWORD version);
    FT_STATUS createDeviceInfoList(LPDWORD count);
    FT_STATUS getDeviceInfoList(FT_DEVICE_LIST_INFO_NODE *dest, LPDWORD count);
    FT_STATUS open(int index, FT_HANDLE *handle);
    FT_STATUS close(FT_HANDLE handle);
    FT_STATUS setLatencyTimer(FT_HANDLE handle, UCHAR ms);
    FT_STATUS getLatencyTimer(FT_HANDLE handle, UCHAR *ms);
    FT_STATUS setBaudRate(FT_HANDLE handle, ULONG baud);
    FT_STATUS setDataCharacteristics(FT_HANDLE handle, UCHAR bits, UCHAR stop, UCHAR parity);
    FT_STATUS setFlowControl(FT_HANDLE handle, USHORT flow, UCHAR xon, UCHAR xoff);
    FT_STATUS setChars(FT_HANDLE handle, UCHAR eventChar, UCHAR eventEnable, UCHAR errorChar,
                       UCHAR errorEnable);
    FT_STATUS purge(FT_HANDLE handle, ULONG mask);
    FT_STATUS setTimeouts(FT_HANDLE handle, ULONG readMs, ULONG writeMs);
    FT_STATUS getQueueStatus(FT_HANDLE handle, DWORD *rxBytes);
    FT_STATUS read(FT_HANDLE handle, LPVOID buffer, DWORD toRead, LPDWORD returned);
    FT_STATUS write(FT_HANDLE handle, LPVOID buffer, DWORD toWrite, LPDWORD written);
    FT_STATUS setEventNotification(FT_HANDLE handle, DWORD mask, LPVOID param);
    FT_STATUS setBitMode(FT_HANDLE handle, UCHAR mask, UCHAR mode);
    FT_STATUS getBitMode(FT_HANDLE handle, UCHAR *mode);
    FT_STATUS setRts(FT_HANDLE handle, bool on);
    FT_STATUS setBreak(FT_HANDLE handle, bool on);
    FT_STATUS getModemStatus(FT_HANDLE handle, ULONG *status);

    // For the controllers: what a listener leg hears, and the clock.
    LegReport hear(const SimController &listener, int position, int leg, int64_t repetition) const;
    SimTime now() const;
    int64_t utcMsAt(SimTime t) const;
    // CPU time the world's timer thread has used, for the cost benchmark.
    double timerCpuSeconds() const;

private:
    struct Locked;
    SimController *controllerOf(const QString &serial) const;
    // Resolves a handle; status is FT_INVALID_HANDLE or FT_IO_ERROR (device gone) on failure.
    SimController *resolve(FT_HANDLE handle, FT_STATUS &status) const;
    void replaceWorld(std::vector<std::unique_ptr<SimController>> controllers,
                      std::vector<Cable> cables);
    void signal(const std::vector<void *> &events);
    void signalOutside(const std::vector<void *> &events);
    void rearm(); // world locked
    void wakeTimer();
    // The test's callback, and the system's own notice where it has one (Windows).
    static void tellDeviceChange(const std::function<void()> &callback);
    void timerLoop();
    template <typename F> FT_STATUS withController(FT_HANDLE handle, F &&f);

    mutable std::mutex mutex;
    std::mutex signalMutex; // after mutex, never before
    std::set<void *> armedEvents;
    std::condition_variable changed; // readers and the timer wait on it
    std::vector<std::unique_ptr<SimController>> controllers;
    std::vector<SimController *> listed; // the last device list
    std::vector<Cable> cableList;
    std::map<uintptr_t, std::pair<SimController *, uint32_t>> handles;
    uintptr_t nextHandle = 0x5c0000;
    std::function<void()> deviceChange;
    int64_t utcOriginMs = 0;
    std::thread timer;
    bool stopping = false;
    std::atomic<bool> timerReady{false};
    std::atomic<bool> refused{false};
    QString refusalText; // under mutex
    std::atomic<std::intptr_t> timerClock{-1};
    uint64_t timerGeneration = 0;
};

} // namespace vc620sim
