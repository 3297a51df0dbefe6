#pragma once

#include "vn620updater.h"

#include <QEventLoop>
#include <QString>

// How the job reaches the person at the window. The window implements it with its
// form and message boxes; tests implement it with a script. Everything runs in the
// GUI thread; the modal calls run a nested event loop, so controller notifications
// keep arriving while they wait.
class JobPerson
{
public:
    enum class Kind
    {
        Information,
        Warning,
        Critical,
        Question,
    };

    // The buttons a question can offer (values of the usual message box buttons).
    enum Button : int
    {
        NoButton = 0,
        Ok = 0x00000400,
        Apply = 0x02000000,
        Cancel = 0x00400000,
    };

    // The waits the job can end from outside.
    enum class Wait
    {
        Controller, // a controller must be attached
        GpsFix,     // a position is awaited
    };

    // How a wait ended. The job ends a wait with a code of its own (endWait); a wait
    // with a time limit ends with WaitTimedOut when the time runs out.
    enum WaitEnd : int
    {
        WaitAccepted = 1,   // the time limit ran out, or the awaited thing came
        WaitCancelled = 2,  // the person gave up
        WaitAbandoned = 10, // the job ended the wait without an outcome
        GpsFixFar = 11,     // a fix farther than the threshold from the job position
        GpsFixNear = 12,    // a fix within the threshold
    };

    virtual ~JobPerson() = default;

    // Asks or tells the person something modally; returns the button chosen
    // (defaultButton's counterpart Cancel when the box is closed otherwise).
    virtual Button ask(Kind kind, const QString &title, const QString &text, int buttons,
                       Button defaultButton) = 0;
    virtual void showStatus(const QString &text, int timeoutMs) = 0;
    // Takes text back from the status bar if it still shows it: guidance whose
    // condition has ended must not stay behind and mislead.
    virtual void withdrawStatus(const QString &text) { Q_UNUSED(text) }
    // Busy while the controller selects or collects.
    virtual void setBusy(bool busy) = 0;

    // Runs a modal box with only a Cancel button until the person cancels
    // (WaitCancelled), the time limit runs out (WaitAccepted; 0 = no limit) or endWait
    // gives its code. At most one wait of each kind runs at a time.
    virtual int runWait(Wait wait, const QString &title, const QString &text, int timeLimitMs) = 0;
    // Replaces the text of the wait's box while it runs (the time left, the time waited).
    virtual void updateWaitText(Wait wait, const QString &text)
    {
        Q_UNUSED(wait)
        Q_UNUSED(text)
    }
    // True while the wait's box exists and is shown.
    virtual bool isWaiting(Wait wait) const = 0;
    // Ends the wait, if it runs, with code; its runWait returns after the caller.
    virtual void endWait(Wait wait, int code) = 0;

    // Form facts. Mode numbers: 0 talker, 1 listener.
    // The side's stop button (talker Stop, listener Pause) is checked.
    virtual bool stopButtonChecked(int mode) const = 0;
    // Layout ids of the two layout drop-downs.
    virtual int talkerLayout() const = 0;
    virtual int listenerLayout() const = 0;
    // The side's start pair field was edited and holds acceptable input, and a cable
    // button of the side is checked.
    virtual bool startPairFieldReady(int mode) const = 0;
    // Empties the side's start pair field (its start pair was forgotten).
    virtual void clearStartPairField(int mode) = 0;
    // Selects a talker layout in the form (a configuration change of the talker side).
    virtual void chooseTalkerLayout(int layoutId) = 0;

    // Presses the side's Start button (start) or its Stop or Pause button as the person
    // would, so that the form shows what the job does; a Start already shown pressed (a
    // run a fault stopped under it) is pressed again in effect. The job uses it to take a
    // run up again by itself, or to show one it had to give up. False when the form
    // refuses the press (the button is disabled).
    virtual bool pressRunButton(int mode, bool start) = 0;

    // Saves the job's results where the person chooses and tells the outcome; true
    // when they were written. A person without a results file writer saves nothing.
    virtual bool saveResults() { return false; }

    // Shows a line card update's progress modally, without a way to cancel it, until
    // the progress reaches 100. A person without a window just waits for the end.
    virtual void showUpdateProgress(VN620Updater &updater, const QString &label)
    {
        Q_UNUSED(label)
        if (updater.step() == UpdateProcedure::FinishedStep)
            return;
        QEventLoop loop;
        QObject::connect(&updater, &VN620Updater::finished, &loop, &QEventLoop::quit);
        loop.exec();
    }
};
