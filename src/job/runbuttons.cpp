/*
 * Works out the check and enabled states of the five run buttons, and the words that tell the
 * person why Start is grey, from a snapshot of the job, the controller and the form.
 * runButtonRules asks startBlockedReason about both sides, and an empty answer is what lets a
 * Start button be enabled. startBlockedReason goes through the obstacles in a fixed order and
 * leaves the controller's own status to controllerReason at the end. Nothing is kept between
 * calls, so the caller has to pass in the present check states and the button just toggled.
 */
#include "runbuttons.h"

#include <QCoreApplication>

namespace {
// Free functions have no class to take a translation context from, so the context is named here;
// changing it would detach the existing translations.
QString trButtons(const char *text)
{
    return QCoreApplication::translate("RunButtons", text);
}

QString sideName(Mode side)
{
    return side == Mode::Talker ? trButtons("talker") : trButtons("listener");
}

// Only an idle controller gives an empty reason. Any state without a case of its own still ends in
// a wait message, so a newly added one blocks Start until it is handled here.
QString controllerReason(CommsState comms)
{
    switch (comms) {
    case CommsState::Idle:
        return QString();
    case CommsState::NoController:
        return trButtons(
            "No controller is in use: connect one and choose Talker or Listener again.");
    case CommsState::HandedOver:
        return trButtons(
            "The controller is updating line card firmware: wait for the update to end.");
    case CommsState::Talking:
        return trButtons("The controller is still talking: wait until it has stopped.");
    case CommsState::Listening:
        return trButtons("The controller is still listening: wait until it has paused.");
    case CommsState::RunRequested:
    case CommsState::FastFramesForRun:
        return trButtons("The controller is starting a run: wait.");
    default:
        break;
    }
    // Asked before the general set-up message, which would otherwise hide the more exact one.
    if (isCollecting(comms))
        return trButtons("The line cards are being read: wait until they are known.");
    return trButtons("The controller is being set up: wait until it is ready.");
}
} // namespace

// The order of the checks decides what the person reads: the first obstacle found is returned and
// later ones stay unmentioned until it is gone.
QString startBlockedReason(const RunButtonsSnapshot &in, Mode side)
{
    switch (in.state) {
    case JobState::Idle:
        return trButtons("Choose Talker or Listener to start a job.");
    case JobState::Offline:
        return trButtons(
            "The job works offline, without a controller: choose Talker or Listener to "
            "test with one.");
    case JobState::Loaded:
        return trButtons("Results loaded from a file: choose Talker or Listener to test on.");
    default:
        break;
    }
    // Mode::None gets the general request, as there is no other side to name.
    if (in.mode != side) {
        if (in.mode == Mode::None)
            return trButtons("Choose Talker or Listener to start a job.");
        return side == Mode::Talker
                   ? trButtons("This controller works as the listener: choose Talker to talk.")
                   : trButtons("This controller works as the talker: choose Listener to listen.");
    }
    const bool talker = side == Mode::Talker;
    const StartField field = talker ? in.talkerStartField : in.listenerStartField;
    const QString text = talker ? in.talkerStartText : in.listenerStartText;
    const QString range = talker ? in.talkerStartRange : in.listenerStartRange;
    // The field is judged before the cable, so with both missing the person is sent to the start
    // pair first.
    switch (field) {
    case StartField::Empty:
        return trButtons("Type the %1 start pair (%2) and press Enter.").arg(sideName(side), range);
    case StartField::OutOfRange:
        // All three values go into one arg call, which replaces the markers in a single pass.
        // Chained calls would also replace a marker such as %2 that the person had typed into the
        // text.
        return trButtons("\"%1\" is not a %2 start pair: it must be %3.")
            .arg(text, sideName(side), range);
    case StartField::Unconfirmed:
        return trButtons("Press Enter in the %1 start pair field to use \"%2\".")
            .arg(sideName(side), text);
    case StartField::Ready:
        break;
    }
    if (!(talker ? in.talkerCableChosen : in.listenerCableChosen))
        return trButtons("Choose the %1 cable: X or C.").arg(sideName(side));
    // These states pass without the person's doing, so they are named only once the field and the
    // cable are in order.
    switch (in.state) {
    case JobState::Acquiring:
        return trButtons("The job is being set up (controller and position): wait.");
    case JobState::Resuming:
        return trButtons("The job's place is being compared with the file's: wait.");
    case JobState::SavePending:
        return trButtons("The results are saved once the position is known: wait.");
    default:
        break;
    }
    if (in.cardsRejected)
        return trButtons("The line cards were refused (see the last message): change the cards or "
                         "the start pair.");
    // During a run this gives a wait message; runButtonRules replaces it while Start is checked.
    return controllerReason(in.comms);
}

RunButtonsUpdate runButtonRules(const RunButtonsSnapshot &in)
{
    RunButtonsUpdate out;
    // Starting from the present states keeps the buttons unchanged in a mode that has no branch
    // below.
    out.buttons = in.buttons;
    auto set = [&out](RunButton b, bool checked, bool enabled) {
        out.buttons[static_cast<int>(b)] = {checked, enabled};
    };
    auto isToggled = [&in](RunButton b) { return in.toggled && *in.toggled == b; };

    const bool running = in.state == JobState::Running;
    // Start is offered exactly when nothing is left to say against it.
    out.talkerStartReason = startBlockedReason(in, Mode::Talker);
    // The side not in use gets its text too: in a talker's job this one says that the controller
    // works as the talker.
    out.listenerStartReason = startBlockedReason(in, Mode::Listener);

    if (in.state == JobState::Idle || in.state == JobState::Offline ||
        in.state == JobState::Loaded) {
        set(RunButton::TalkerStart, false, false);
        set(RunButton::TalkerStop, false, false);
        set(RunButton::ListenerStart, false, false);
        set(RunButton::ListenerPause, false, false);
        set(RunButton::ListenerSave, false, in.unsavedChanges);
    } else if (in.mode == Mode::Talker) {
        const bool canStart = out.talkerStartReason.isEmpty();
        // The toggled button decides and its partner takes the opposite state. Pressing Start
        // gives Start checked and grey, Stop unchecked and enabled; pressing Stop reverses the
        // checks, and Start is enabled again if nothing blocks it. A refresh without a toggle
        // clears both unless the job is Running, when they keep their state.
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
        const bool canStart = out.listenerStartReason.isEmpty();
        // Start and Pause follow the same rule as the talker's pair. A toggled Save is unchecked
        // again and leaves those two alone; it is enabled only while Start is unchecked and
        // something is unsaved.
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
        // The default order puts the talker's buttons first, so only this branch has to replace
        // it.
        out.order = {RunButton::ListenerStart, RunButton::ListenerPause, RunButton::ListenerSave,
                     RunButton::TalkerStart, RunButton::TalkerStop};
    }
    // No side (a role only, never a job's mode): the buttons stay as they are.
    // A pressed Start is grey because its run is on.
    if (in.mode == Mode::Talker && out[RunButton::TalkerStart].checked)
        out.talkerStartReason = trButtons("The talker is talking: press Stop to end the run.");
    // Done last, because the check states above have to be settled before a pressed Start can be
    // told from a blocked one.
    if (in.mode == Mode::Listener && out[RunButton::ListenerStart].checked)
        out.listenerStartReason = trButtons("The listener is listening: press Pause to stop.");
    return out;
}
