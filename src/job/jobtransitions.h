#pragma once

#include "jobtypes.h"

#include <cstdint>
#include <optional>

// The job state machine as data: one row per (events, states, guard), giving the new
// state, the actions and the rule that picks the controller request. A reader can
// hold the rows against the job's documented table line by line; JobSession runs them.

// Actions, run in the order of jobActionOrder whatever order they are named in.
enum JobAction : uint32_t
{
    ActStartClock = 1u << 0,         // only when the job clock does not exist yet
    ActSettleListener = 1u << 1,     // settle the listener perspective's results
    ActSettleTalker = 1u << 2,       // settle the talker perspective's results
    ActSettleSide = 1u << 3,         // the event's side: talker for 8-10, listener for 12-14
    ActEmptyTable = 1u << 4,         // the table emptied, scroll pending cleared
    ActApplyMode = 1u << 5,          // the event's mode for 7 and 11, else the current one
    ActRequest = 1u << 6,            // the row's request rule (rows without one name none)
    ActValidate = 1u << 7,           // validate the line cards
    ActRecompute = 1u << 8,          // project the converse perspective again
    ActReloadTable = 1u << 9,        // reload the table for the checked perspective
    ActRunButtons = 1u << 10,        // re-evaluate the run buttons
    ActSave = 1u << 11,              // save the job (raises CsvSaved on success)
    ActMarkConfigChanged = 1u << 12, // the configuration changed (before validation)
};

// The mode events' set of actions.
constexpr uint32_t ActModeEvent = ActStartClock | ActSettleListener | ActSettleTalker |
                                  ActEmptyTable | ActApplyMode | ActRecompute | ActReloadTable;

// Execution order. The new state is set before all of them; the configuration mark
// goes before validation, which reads and clears it.
constexpr JobAction jobActionOrder[] = {
    ActStartClock,  ActSettleListener,    ActSettleTalker, ActSettleSide, ActEmptyTable,
    ActApplyMode,   ActMarkConfigChanged, ActRequest,      ActValidate,   ActRecompute,
    ActReloadTable, ActRunButtons,        ActSave,
};

// How a row picks its request, read when the request action runs.
enum class RequestRule : uint8_t
{
    None,
    Fixed,          // the row's code
    ModeEvent,      // none when the role already is the event's mode; 15 with no
                    // role; 17 when the controller holds the other role
    StartEvent,     // 14 at idle, or when the other side's run is on; else none
    ResumeRun,      // 12 when the side's stop button is checked, else 14
    ConfigReady,    // 13 while a run is on and the role is the current mode
    ConfigRunning,  // 16 while 8-12; 13 while a run is on and the role is the mode
    StopEvent,      // 13 when Running and a run is on
    SaveWithoutFix, // 9 while a run is on, else 3
    SaveWithFix,    // 9 while a run is on
    Saved,          // 9 while 8-16
    Loaded,         // 0 while a controller status exists
};

enum class JobGuard : uint8_t
{
    Always,
    CardSetChanged,
    CardSetUnchanged,
    PositionInvalid,
    PositionValid,
};

struct JobTransition
{
    uint32_t events; // bit per event number
    uint8_t states;  // bit per state number
    JobGuard guard;
    int8_t newState; // -1: unchanged
    uint32_t actions;
    RequestRule rule;
    Request code = Request::Close; // for RequestRule::Fixed
};

// What the request rules read.
struct RequestContext
{
    JobEvent event;
    JobState state; // when the request action runs
    CommsState comms;
    Mode role;
    Mode currentMode;
    bool stopButtonChecked; // the current mode's stop button
};

// The row for event in state, or nullptr when the event does nothing there.
const JobTransition *findJobTransition(JobEvent event, JobState state, bool cardSetChanged,
                                       bool positionValid);
// The request a row issues in the given context, if any.
std::optional<Request> jobRequest(const JobTransition &row, const RequestContext &context);
// The event's log name.
const char *jobEventName(JobEvent event);
