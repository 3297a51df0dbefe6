#include "runbuttons.h"

RunButtonsUpdate runButtonRules(const RunButtonsSnapshot &in)
{
    RunButtonsUpdate out;
    out.buttons = in.buttons;
    auto set = [&out](RunButton b, bool checked, bool enabled) {
        out.buttons[static_cast<int>(b)] = {checked, enabled};
    };
    auto isToggled = [&in](RunButton b) { return in.toggled && *in.toggled == b; };

    const bool running = in.state == JobState::Running;
    const bool ready = (in.state == JobState::Ready || running) && in.comms == CommsState::Idle &&
                       !in.cardsRejected;

    if (in.state == JobState::Idle || in.state == JobState::Offline ||
        in.state == JobState::Loaded) {
        set(RunButton::TalkerStart, false, false);
        set(RunButton::TalkerStop, false, false);
        set(RunButton::ListenerStart, false, false);
        set(RunButton::ListenerPause, false, false);
        set(RunButton::ListenerSave, false, in.unsavedChanges);
    } else if (in.mode == Mode::Talker) {
        const bool canStart = ready && in.talkerStartPairReady && in.talkerCableChosen;
        bool start = in[RunButton::TalkerStart].checked;
        bool stop = in[RunButton::TalkerStop].checked;
        if (isToggled(RunButton::TalkerStart))
            stop = !start;
        else if (isToggled(RunButton::TalkerStop))
            start = !stop;
        else if (!in.toggled && !running)
            start = stop = false;
        set(RunButton::TalkerStart, start, !start && canStart);
        set(RunButton::TalkerStop, stop, start || stop);
        set(RunButton::ListenerStart, false, false);
        set(RunButton::ListenerPause, false, false);
        set(RunButton::ListenerSave, false, in.unsavedChanges);
    } else if (in.mode == Mode::Listener) {
        const bool canStart = ready && in.listenerStartPairReady && in.listenerCableChosen;
        bool start = in[RunButton::ListenerStart].checked;
        bool pause = in[RunButton::ListenerPause].checked;
        bool save = in[RunButton::ListenerSave].checked;
        if (isToggled(RunButton::ListenerStart))
            pause = !start;
        else if (isToggled(RunButton::ListenerPause))
            start = !pause;
        else if (isToggled(RunButton::ListenerSave))
            save = false;
        else if (!in.toggled && !running)
            start = pause = save = false;
        set(RunButton::ListenerStart, start, !start && canStart);
        set(RunButton::ListenerPause, pause, start || pause);
        set(RunButton::ListenerSave, save, !start && in.unsavedChanges);
        set(RunButton::TalkerStart, false, false);
        set(RunButton::TalkerStop, false, false);
        out.order = {RunButton::ListenerStart, RunButton::ListenerPause, RunButton::ListenerSave,
                     RunButton::TalkerStart, RunButton::TalkerStop};
    }
    // No side (a role only, never a job's mode): the buttons stay as they are.
    return out;
}
