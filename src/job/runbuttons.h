#pragma once

#include "jobtypes.h"

#include <QString>

#include <array>
#include <optional>

// The five run buttons below the two panels, in the order the window lays them out.
enum class RunButton : int
{
    TalkerStart = 0,
    TalkerStop = 1,
    ListenerStart = 2,
    ListenerPause = 3,
    ListenerSave = 4,
};
constexpr int RunButtonCount = 5;

struct RunButtonState
{
    bool checked = false;
    bool enabled = false;

    bool operator==(const RunButtonState &other) const
    {
        return checked == other.checked && enabled == other.enabled;
    }
    bool operator!=(const RunButtonState &other) const { return !(*this == other); }
};

using RunButtonStates = std::array<RunButtonState, RunButtonCount>;

// Where a side's start pair field stands.
enum class StartField : int
{
    Empty = 0,       // nothing typed
    OutOfRange = 1,  // text the field's validator does not accept as a start pair
    Unconfirmed = 2, // acceptable text, not yet entered (Enter or leaving the field)
    Ready = 3,       // an entered, acceptable start pair
};

// What the run buttons depend on: the job, the controller's status and the form.
struct RunButtonsSnapshot
{
    JobState state = JobState::Idle;
    Mode mode = Mode::Listener;
    CommsState comms = CommsState::NoController;
    bool cardsRejected = false;
    bool unsavedChanges = false;
    // A start pair field counts once it was entered and holds acceptable input; its
    // text and accepted range are for the reason given when it does not.
    StartField talkerStartField = StartField::Empty;
    QString talkerStartText;
    QString talkerStartRange;
    bool talkerCableChosen = false;
    StartField listenerStartField = StartField::Empty;
    QString listenerStartText;
    QString listenerStartRange;
    bool listenerCableChosen = false;
    // The buttons as they are now; a toggled button already shows its new check state.
    RunButtonStates buttons{};
    std::optional<RunButton> toggled;

    RunButtonState &operator[](RunButton b) { return buttons[static_cast<int>(b)]; }
    const RunButtonState &operator[](RunButton b) const { return buttons[static_cast<int>(b)]; }
};

struct RunButtonsUpdate
{
    RunButtonStates buttons{};
    // The order in which to set them, the side in use first: a check change emits
    // toggled, which can reach a slot while the others are still unchanged.
    std::array<RunButton, RunButtonCount> order{RunButton::TalkerStart, RunButton::TalkerStop,
                                                RunButton::ListenerStart, RunButton::ListenerPause,
                                                RunButton::ListenerSave};

    // Why each side's Start button cannot be pressed, in words for the person; empty
    // when it can.
    QString talkerStartReason;
    QString listenerStartReason;

    const RunButtonState &operator[](RunButton b) const { return buttons[static_cast<int>(b)]; }
};

// Start and Stop (Start and Pause on the listener side) act as a pair of exclusive
// toggles; a started run cannot be started again until stopped; Save never stays
// checked and is offered whenever there is something unsaved and no listening runs.
RunButtonsUpdate runButtonRules(const RunButtonsSnapshot &snapshot);

// Why the side's Start button cannot be pressed under the snapshot (the first thing the
// person has to change or wait for), or empty when nothing keeps it from being pressed.
// Leaves out whether it is already pressed: runButtonRules adds that.
QString startBlockedReason(const RunButtonsSnapshot &snapshot, Mode side);
