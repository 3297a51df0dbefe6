#pragma once

// The numbers the job works with. Their values are fixed: they appear in the
// diagnostics and in the order of the transition table.

enum class JobState : int
{
    Idle = 0,        // no mode chosen
    Acquiring = 1,   // a mode was chosen for a new job; controller and position coming
    Offline = 2,     // a job without a controller
    Ready = 3,       // controller and line cards in use for the current side
    Running = 4,     // a run was started (it stays so while paused)
    SavePending = 5, // a save waits for a position
    Loaded = 6,      // results from a file, no controller work
    Resuming = 7,    // a mode was chosen on loaded results; the position is compared
};
constexpr int JobStateCount = 8;

enum class JobEvent : int
{
    WorkOffline = 0,
    GpsDeltaLarge = 1,
    GpsDeltaSmall = 2,
    GpsSuccess = 3,
    GpsFailure = 4,
    LineCardsInvalidate = 5,
    LineCardsValidate = 6,
    TalkerMode = 7,
    TalkerConfig = 8,
    TalkerStart = 9,
    TalkerStop = 10,
    ListenerMode = 11,
    ListenerConfig = 12,
    ListenerStart = 13,
    ListenerStop = 14,
    ListenerSave = 15,
    CsvSaved = 16,
    CsvLoaded = 17,
};
constexpr int JobEventCount = 18;

// The side of the cable the job works on; also the role a controller plays.
enum class Mode : int
{
    Talker = 0,
    Listener = 1,
    None = 2, // a role only: the controller was not (yet) taken for a side
};

// Where the conversation with the controller stands.
enum class CommsState : int
{
    NoController = 0,
    Restarting = 1,         // clean slate asked for
    LookingForDevice = 2,   // select device or rescan
    SelectingGps = 3,       // switching to the GPS receiver
    AwaitingPosition = 4,   // GPS receiver selected, a fix is awaited
    Deselecting = 5,        // line cards being deselected
    SelectingLineCards = 6, // line cards being selected, or put to sleep
    HandedOver = 7,         // lent to the firmware update, connections cut
    CollectingInfo = 8,     // collecting the line card information
    DiscoveryRequested = 9, // left at once by the follow-up step
    CountingCards = 10,
    FastFramesForInfo = 11, // fast frames asked for before the information request
    Idle = 12,              // line cards known, frame interval polling
    RunRequested = 13,
    FastFramesForRun = 14,
    Talking = 15,
    Listening = 16,
};

// The steps of the conversation, each carried out by ControllerConversation::requestComms.
enum class Request : int
{
    Close = 0,
    Restart = 1,
    SelectDevice = 2,
    SelectGps = 3,
    AwaitPosition = 4,
    DeselectLineCards = 5,
    SelectLineCards = 6,
    HandOver = 7,
    TakeBack = 8,
    Discover = 9,
    CheckCardCount = 10,
    CollectionComplete = 11,
    Idle = 12,
    StopRun = 13,
    Run = 14,
    RestartHoldingNone = 15,
    Sleep = 16,
    RestartHoldingThis = 17,
};
constexpr int RequestCount = 18;

// The status ranges the job's rules speak of.
// Looking for a controller or its position (1-4).
constexpr bool isBringingUp(CommsState s)
{
    return s >= CommsState::Restarting && s <= CommsState::AwaitingPosition;
}
// The cards are being counted or their information collected (8-11).
constexpr bool isCollecting(CommsState s)
{
    return s >= CommsState::CollectingInfo && s <= CommsState::FastFramesForInfo;
}
// The cards are known or being learnt, and no run is on (8-12).
constexpr bool isCollectingOrIdle(CommsState s)
{
    return isCollecting(s) || s == CommsState::Idle;
}
// A run was asked for or is on (13-16).
constexpr bool isRunning(CommsState s)
{
    return s >= CommsState::RunRequested && s <= CommsState::Listening;
}
// The line cards are in use: collected, idle or running (8-16).
constexpr bool cardsInUse(CommsState s)
{
    return isCollectingOrIdle(s) || isRunning(s);
}

// How long the job's status bar messages stay.
constexpr int StatusTimeoutMs = 30000;

// Line card property bits, from one card's information record.
enum CardProperty : int
{
    CardTenOrTwentyPairs = 0x01,
    CardTwoWires = 0x02,
    CardModelBelow32 = 0x04,
    CardFirmwareCurrentOrNewer = 0x08,
    CardFirmwareCurrentOrOlder = 0x10,
    CardClass4 = 0x20,
    CardAllProperties = 0x3F,
};

// Below this a card's firmware is old, above it newer than the program knows.
constexpr int CurrentFirmwareVersion = 23;

inline constexpr int toInt(JobState s)
{
    return static_cast<int>(s);
}
inline constexpr int toInt(JobEvent e)
{
    return static_cast<int>(e);
}
inline constexpr int toInt(Mode m)
{
    return static_cast<int>(m);
}
inline constexpr int toInt(CommsState s)
{
    return static_cast<int>(s);
}
inline constexpr int toInt(Request r)
{
    return static_cast<int>(r);
}
