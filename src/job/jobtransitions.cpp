/*
 * Decides how the job reacts to an event, without carrying anything out. A constant table pairs
 * sets of events and states with a guard, a new state, a set of actions and a request rule.
 * findJobTransition scans it for the first row that fits; the caller then hands that row to
 * jobRequest, which weighs the row's rule against the controller's status, role and mode to pick a
 * request or none. Nothing here changes or remembers state, so the answers depend on the arguments
 * alone. A null result from the lookup has to be handled before jobRequest, which takes the row by
 * reference.
 */
#include "jobtransitions.h"

#include <iterator>

namespace {

// One bit per event number, so a row can list several events in one mask: WorkOffline gives 1,
// ListenerSave (15) gives 32768. The 18 events fit in the 32 bits with room to spare.
constexpr uint32_t ev(JobEvent e)
{
    return 1u << toInt(e);
}
// One bit per state number. The eight states fill the byte exactly, Resuming (7) taking 128; a
// ninth would be cut to 0 by the cast without an error and its rows would never match, so
// JobTransition::states must be widened first.
constexpr uint8_t st(JobState s)
{
    return uint8_t(1u << toInt(s));
}

using E = JobEvent;
using S = JobState;
using R = RequestRule;
using G = JobGuard;
using Q = Request;

// Cannot clash with a real state, as those are numbered from 0.
constexpr int8_t Unchanged = -1;
// Narrows a state to the signed type of the new state column, which must also hold -1.
constexpr int8_t to(S s)
{
    return int8_t(toInt(s));
}

// All eight state bits. It has to grow along with the mask type if states are added.
constexpr uint8_t AnyState = 0xFF;
// Every state but Ready and Running: bits 0, 1, 2, 5, 6 and 7, or 0xE7. SavePending is included,
// so the general line card row that uses this mask also covers it. The two rows specific to
// SavePending must therefore stay above that row; below it they would never be reached, and a
// waiting save would get Close instead of SelectGps.
constexpr uint8_t NotReadyOrRunning = st(S::Idle) | st(S::Acquiring) | st(S::Offline) |
                                      st(S::SavePending) | st(S::Loaded) | st(S::Resuming);
// Success and failure share their rows in every state except Resuming, where success leads to
// Loaded with a restart and failure to Ready with the line cards selected. Once a delta event has
// moved a resumed job to Loaded or Ready, a following result matches the rows of that state
// instead.
constexpr uint32_t GpsResult = ev(E::GpsSuccess) | ev(E::GpsFailure);
constexpr uint32_t LineCards = ev(E::LineCardsInvalidate) | ev(E::LineCardsValidate);
constexpr uint32_t ModeEvents = ev(E::TalkerMode) | ev(E::ListenerMode);
constexpr uint32_t ConfigEvents = ev(E::TalkerConfig) | ev(E::ListenerConfig);
// These have rows for Ready and Running only; a start in any other state finds no row and does
// nothing.
constexpr uint32_t StartEvents = ev(E::TalkerStart) | ev(E::ListenerStart);
// Accepted in every state, so the StopEvent rule itself checks that the job is Running before it
// asks for a stop.
constexpr uint32_t StopEvents = ev(E::TalkerStop) | ev(E::ListenerStop);

// clang-format off
constexpr JobTransition table[] = {
// events                 in states                                         guard                 new state            actions                                              request
{ev(E::WorkOffline),      st(S::Idle) | st(S::Acquiring),                   G::Always,            to(S::Idle),         ActApplyMode | ActRequest,                           R::Fixed, Q::RestartHoldingNone},
{ev(E::WorkOffline),      st(S::Offline) | st(S::Running) | st(S::SavePending), G::Always,        to(S::Offline),      ActApplyMode | ActRequest,                           R::Fixed, Q::RestartHoldingNone},
{ev(E::WorkOffline),      st(S::Ready),                                     G::Always,            to(S::Offline),      ActApplyMode | ActRequest | ActValidate,             R::Fixed, Q::RestartHoldingNone},
{ev(E::WorkOffline),      st(S::Loaded) | st(S::Resuming),                  G::Always,            to(S::Loaded),       ActApplyMode | ActRequest,                           R::Fixed, Q::RestartHoldingNone},
{ev(E::GpsDeltaLarge),    st(S::Resuming),                                  G::Always,            to(S::Loaded),       0,                                                   R::None},
{ev(E::GpsDeltaSmall),    st(S::Resuming),                                  G::Always,            to(S::Ready),        0,                                                   R::None},
{GpsResult,               st(S::Idle) | st(S::Loaded),                      G::Always,            Unchanged,           ActApplyMode | ActRequest,                           R::Fixed, Q::Restart},
{GpsResult,               st(S::Acquiring) | st(S::Offline),                G::Always,            to(S::Ready),        ActApplyMode | ActRequest | ActValidate | ActRunButtons, R::Fixed, Q::SelectLineCards},
{GpsResult,               st(S::Ready),                                     G::Always,            Unchanged,           ActApplyMode | ActRequest | ActValidate,             R::Fixed, Q::SelectLineCards},
{GpsResult,               st(S::Running),                                   G::Always,            Unchanged,           ActApplyMode | ActRequest | ActRunButtons,           R::Fixed, Q::SelectLineCards},
{GpsResult,               st(S::SavePending),                               G::Always,            to(S::Ready),        ActApplyMode | ActRequest | ActValidate | ActRunButtons | ActSave, R::Fixed, Q::SelectLineCards},
{ev(E::GpsSuccess),       st(S::Resuming),                                  G::Always,            to(S::Loaded),       ActApplyMode | ActRequest,                           R::Fixed, Q::Restart},
{ev(E::GpsFailure),       st(S::Resuming),                                  G::Always,            to(S::Ready),        ActApplyMode | ActRequest | ActValidate | ActRunButtons, R::Fixed, Q::SelectLineCards},
{ev(E::LineCardsInvalidate), st(S::Ready),                                  G::Always,            Unchanged,           ActValidate | ActRunButtons,                         R::None},
{ev(E::LineCardsValidate), st(S::Ready),                                    G::Always,            Unchanged,           ActRequest | ActValidate | ActRunButtons,            R::Fixed, Q::Idle},
{ev(E::LineCardsValidate), st(S::Running),                                  G::CardSetChanged,    to(S::Ready),        ActSettleListener | ActSettleTalker | ActRequest | ActValidate | ActRunButtons, R::Fixed, Q::Idle},
{ev(E::LineCardsValidate), st(S::Running),                                  G::CardSetUnchanged,  Unchanged,           ActRequest,                                          R::ResumeRun},
// A save while the talker talks stops the run by counting the cards afresh (request 9):
// the count and the collection that follow lead on to the position the save waits for,
// instead of closing the controller under the save.
{ev(E::LineCardsInvalidate), st(S::SavePending),                            G::Always,            Unchanged,           0,                                                   R::None},
{ev(E::LineCardsValidate), st(S::SavePending),                              G::Always,            Unchanged,           ActRequest,                                          R::Fixed, Q::SelectGps},
{LineCards,               NotReadyOrRunning,                                G::Always,            Unchanged,           ActRequest,                                          R::Fixed, Q::Close},
{ModeEvents,              st(S::Idle),                                      G::Always,            to(S::Acquiring),    ActModeEvent | ActRequest,                           R::ModeEvent},
{ModeEvents,              st(S::Acquiring) | st(S::Resuming),               G::Always,            Unchanged,           ActModeEvent | ActRequest,                           R::ModeEvent},
{ModeEvents,              st(S::Offline) | st(S::Running) | st(S::SavePending), G::Always,        to(S::Ready),        ActModeEvent | ActRequest | ActValidate | ActRunButtons, R::ModeEvent},
{ModeEvents,              st(S::Ready),                                     G::Always,            Unchanged,           ActModeEvent | ActRequest | ActValidate | ActRunButtons, R::ModeEvent},
{ModeEvents,              st(S::Loaded),                                    G::Always,            to(S::Resuming),     ActModeEvent | ActRequest,                           R::ModeEvent},
{ConfigEvents,            st(S::Ready),                                     G::Always,            Unchanged,           ActSettleSide | ActMarkConfigChanged | ActRequest | ActValidate | ActRunButtons, R::ConfigReady},
{ConfigEvents,            st(S::Running),                                   G::Always,            to(S::Ready),        ActSettleSide | ActEmptyTable | ActMarkConfigChanged | ActRequest | ActValidate | ActReloadTable | ActRunButtons, R::ConfigRunning},
{ConfigEvents,            NotReadyOrRunning,                                G::Always,            Unchanged,           ActSettleSide | ActEmptyTable | ActReloadTable,      R::None},
{StartEvents,             st(S::Ready),                                     G::Always,            to(S::Running),      ActRequest | ActValidate,                            R::StartEvent},
{StartEvents,             st(S::Running),                                   G::Always,            Unchanged,           ActRequest,                                          R::StartEvent},
{StopEvents,              AnyState,                                         G::Always,            Unchanged,           ActSettleSide | ActEmptyTable | ActRequest | ActReloadTable, R::StopEvent},
{ev(E::ListenerSave),     st(S::Ready) | st(S::Running),                    G::PositionInvalid,   to(S::SavePending),  ActEmptyTable | ActApplyMode | ActRequest | ActRecompute | ActReloadTable | ActRunButtons, R::SaveWithoutFix},
{ev(E::ListenerSave),     st(S::Running),                                   G::PositionValid,     to(S::Ready),        ActSettleListener | ActSettleTalker | ActEmptyTable | ActApplyMode | ActRequest | ActValidate | ActRecompute | ActReloadTable | ActRunButtons | ActSave, R::SaveWithFix},
{ev(E::ListenerSave),     st(S::Ready),                                     G::PositionValid,     Unchanged,           ActSettleListener | ActSettleTalker | ActEmptyTable | ActApplyMode | ActRequest | ActRecompute | ActReloadTable | ActRunButtons | ActSave, R::SaveWithFix},
{ev(E::CsvSaved),         st(S::Ready),                                     G::Always,            Unchanged,           ActRequest,                                          R::Saved},
{ev(E::CsvSaved),         st(S::Running) | st(S::SavePending),              G::Always,            to(S::Ready),        ActRequest | ActValidate | ActRunButtons,            R::Saved},
{ev(E::CsvLoaded),        st(S::Idle),                                      G::Always,            to(S::Loaded),       ActEmptyTable | ActRequest | ActRecompute | ActReloadTable, R::Loaded},
};
// clang-format on

bool guardHolds(JobGuard guard, bool cardSetChanged, bool positionValid)
{
    // No default label, so compilers can warn when a new guard is left out here.
    switch (guard) {
    case JobGuard::Always:
        return true;
    case JobGuard::CardSetChanged:
        return cardSetChanged;
    case JobGuard::CardSetUnchanged:
        return !cardSetChanged;
    case JobGuard::PositionInvalid:
        return !positionValid;
    case JobGuard::PositionValid:
        return positionValid;
    }
    // Reached only by a value outside the enumeration; such a row never matches.
    return false;
}

} // namespace

// The first matching row wins, so table order matters wherever rows overlap. ListenerSave in
// Running, for example, reaches SavePending when positionValid is false and Ready when it is true.
// The result points into the constant table: it stays valid for the whole program and must not be
// freed.
const JobTransition *findJobTransition(JobEvent event, JobState state, bool cardSetChanged,
                                       bool positionValid)
{
    const int e = toInt(event);
    const int s = toInt(state);
    // Must come before the shifts below: shifting by a negative count, or by the width of the type
    // or more, is undefined.
    if (e < 0 || e >= JobEventCount || s < 0 || s >= JobStateCount)
        return nullptr;
    // The guard is evaluated last, and a row whose guard fails does not end the search. That is
    // how two rows for the same event and state can split on cardSetChanged or positionValid.
    for (const JobTransition &row : table) {
        if ((row.events & (1u << e)) && (row.states & (1u << s)) &&
            guardHolds(row.guard, cardSetChanged, positionValid))
            return &row;
    }
    return nullptr;
}

// An empty result means that no request goes out, which differs from Request::Close, whose value
// is 0. Test the optional itself, not the number in it.
std::optional<Request> jobRequest(const JobTransition &row, const RequestContext &c)
{
    // Compares the side the controller plays with the side the job is on. The configuration rules
    // need it so that a run is stopped only when both agree.
    const bool roleIsMode = c.role == c.currentMode;
    switch (row.rule) {
    case R::None:
        return std::nullopt;
    case R::Fixed:
        // The code defaults to Close, so a Fixed row that leaves it out would close the
        // controller.
        return row.code;
    case R::ModeEvent: {
        // Anything but TalkerMode counts as listener. This holds because only the mode event rows
        // use this rule.
        const Mode wanted = c.event == E::TalkerMode ? Mode::Talker : Mode::Listener;
        if (c.role == wanted)
            return std::nullopt;
        return c.role == Mode::None ? Request::RestartHoldingNone : Request::RestartHoldingThis;
    }
    case R::StartEvent:
        // While the cards are still being collected (8-11) neither test holds: the job can go to
        // Running with no request sent.
        if (c.comms == CommsState::Idle)
            return Request::Run;
        // Starting the other side during a run asks for a run again. TalkerStart while Talking
        // gives none, as do RunRequested and FastFramesForRun for either side.
        if ((c.comms == CommsState::Talking && c.event == E::ListenerStart) ||
            (c.comms == CommsState::Listening && c.event == E::TalkerStart))
            return Request::Run;
        return std::nullopt;
    case R::ResumeRun:
        // Used when the cards validate unchanged during Running: the run goes on unless the user
        // has stopped it.
        return c.stopButtonChecked ? Request::Idle : Request::Run;
    case R::ConfigReady:
        if (isRunning(c.comms) && roleIsMode)
            return Request::StopRun;
        return std::nullopt;
    case R::ConfigRunning:
        // The two ranges, 8-12 and 13-16, do not overlap, so the order of the tests is free. Below
        // 8 there is nothing to put to sleep or stop.
        if (isCollectingOrIdle(c.comms))
            return Request::Sleep;
        if (isRunning(c.comms) && roleIsMode)
            return Request::StopRun;
        return std::nullopt;
    case R::StopEvent:
        // The stop rows leave the state unchanged, so this is the state the event arrived in.
        if (c.state == JobState::Running && isRunning(c.comms))
            return Request::StopRun;
        return std::nullopt;
    case R::SaveWithoutFix:
        // During a run the position is reached in two steps: Discover counts the cards first, and
        // the LineCardsValidate that arrives in SavePending then asks for SelectGps. Without a
        // run, SelectGps is asked for at once.
        return isRunning(c.comms) ? Request::Discover : Request::SelectGps;
    case R::SaveWithFix:
        // The position is already there, so only a run in progress needs ending; otherwise the
        // save proceeds with no request.
        if (isRunning(c.comms))
            return Request::Discover;
        return std::nullopt;
    case R::Saved:
        if (cardsInUse(c.comms))
            return Request::Discover;
        return std::nullopt;
    case R::Loaded:
        // Any status but NoController counts, even one still restarting, because loaded results
        // need no controller.
        if (c.comms != CommsState::NoController)
            return Request::Close;
        return std::nullopt;
    }
    // Reached only by a rule outside the enumeration.
    return std::nullopt;
}

const char *jobEventName(JobEvent event)
{
    // Indexed by event number, so the order must follow JobEvent exactly: TalkerStart is 9 and
    // finds the tenth name. An event added in the middle needs its name at the same place.
    static const char *const names[] = {
        "TU_WorkOffline",    "TU_GpsDeltaLarge",       "TU_GpsDeltaSmall",     "TU_GpsSuccess",
        "TU_GpsFailure",     "TU_LineCardsInvalidate", "TU_LineCardsValidate", "UI_TalkerMode",
        "UI_TalkerConfig",   "UI_TalkerStart",         "UI_TalkerStop",        "UI_ListenerMode",
        "UI_ListenerConfig", "UI_ListenerStart",       "UI_ListenerStop",      "UI_ListenerSave",
        "UI_CSVSaved",       "UI_CSVLoaded",
    };
    const int e = toInt(event);
    // The bound comes from the array itself, so an event without a name gets the fallback instead
    // of a read past the end.
    return e >= 0 && e < int(std::size(names)) ? names[e] : "";
}
