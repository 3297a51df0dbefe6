#pragma once

#include "jobtypes.h"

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

// What the run buttons depend on: the job, the controller's status and the form.
struct RunButtonsSnapshot
{
    JobState state = JobState::Idle;
    Mode mode = Mode::Listener;
    CommsState comms = CommsState::NoController;
    bool cardsRejected = false;
    bool unsavedChanges = false;
    // A start pair field counts once it was edited and holds acceptable input.
    bool talkerStartPairReady = false;
    bool talkerCableChosen = false;
    bool listenerStartPairReady = false;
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

    const RunButtonState &operator[](RunButton b) const { return buttons[static_cast<int>(b)]; }
};

// Start and Stop (Start and Pause on the listener side) act as a pair of exclusive
// toggles; a started run cannot be started again until stopped; Save never stays
// checked and is offered whenever there is something unsaved and no listening runs.
RunButtonsUpdate runButtonRules(const RunButtonsSnapshot &snapshot);
