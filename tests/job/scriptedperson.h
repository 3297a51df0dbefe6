#pragma once

// The person at the window, played by a script: answers questions by button, records
// every text, and runs the modal waits as nested event loops that the job ends from
// outside, that time out, or that the script cancels.

#include "jobperson.h"
#include "jobsession.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QHash>
#include <QList>
#include <QPair>
#include <QPointer>
#include <QStringList>
#include <QTimer>

#include <functional>

class ScriptedPerson : public JobPerson
{
public:
    struct Asked
    {
        Kind kind;
        QString title;
        QString text;
    };
    struct Waited
    {
        Wait wait;
        QString title;
        QString text;
        int timeLimitMs;
        int end;
    };

    // What the person does when a wait of this kind starts (run from inside its loop);
    // by default nothing: the wait lasts until the job ends it.
    QHash<int, std::function<void()>> onWait;
    // Answers to the questions, in order; Ok when the script runs out.
    QList<Button> answers;

    QList<Asked> asked;
    QList<Waited> waits;
    QStringList statusTexts;
    int busyOn = 0;
    int busyOff = 0;
    bool busy = false;
    // Time spent inside waits, so that a measurement can leave out the person.
    qint64 waitedMs = 0;

    // Form facts.
    bool stopChecked[2] = {false, false};
    int talkerLayoutId = 0;
    // The start pair field was edited, holds acceptable input and a cable is chosen.
    bool startFieldReady[2] = {false, false};
    int listenerLayoutId = 0;

    Button ask(Kind kind, const QString &title, const QString &text, int, Button) override
    {
        asked.append({kind, title, text});
        return answers.isEmpty() ? Ok : answers.takeFirst();
    }
    void showStatus(const QString &text, int) override { statusTexts << text; }
    void setBusy(bool on) override
    {
        // The cursor is set and restored in pairs.
        (on ? busyOn : busyOff)++;
        busy = on;
    }
    // As the window's box: one wait of a kind at a time (a second one ends the first
    // without an outcome), waiting only while the box is shown, which ending it stops at
    // once, though runWait returns only after its caller.
    int runWait(Wait wait, const QString &title, const QString &text, int timeLimitMs) override
    {
        const int kind = int(wait);
        if (boxes[kind])
            boxes[kind]->done(WaitAbandoned);
        QEventLoop loop;
        Box box{&loop};
        boxes[kind] = &box;
        QTimer limit;
        if (timeLimitMs > 0) {
            limit.setSingleShot(true);
            QObject::connect(&limit, &QTimer::timeout, &loop, [&box] { box.done(WaitAccepted); });
            limit.start(timeLimitMs);
        }
        if (std::function<void()> action = onWait.value(kind))
            QTimer::singleShot(0, &loop, action);
        QElapsedTimer clock;
        clock.start();
        loop.exec();
        waitedMs += clock.elapsed();
        if (boxes[kind] == &box)
            boxes[kind] = nullptr;
        waits.append({wait, title, text, timeLimitMs, box.code});
        return box.code;
    }
    bool isWaiting(Wait wait) const override
    {
        const Box *box = boxes[int(wait)];
        return box && box->shown;
    }
    void endWait(Wait wait, int code) override
    {
        if (Box *box = boxes[int(wait)])
            box->done(code);
    }
    // The person presses Cancel on the wait.
    void cancel(Wait wait) { endWait(wait, WaitCancelled); }

    bool stopButtonChecked(int mode) const override { return stopChecked[mode & 1]; }
    int talkerLayout() const override { return talkerLayoutId; }
    int listenerLayout() const override { return listenerLayoutId; }
    bool startPairFieldReady(int mode) const override { return startFieldReady[mode & 1]; }
    void clearStartPairField(int mode) override { startFieldReady[mode & 1] = false; }
    void chooseTalkerLayout(int layoutId) override { talkerLayoutId = layoutId; }
    // Saves asked for; each one succeeds when saveWrites is set.
    int saves = 0;
    bool saveWrites = false;
    bool saveResults() override
    {
        ++saves;
        return saveWrites;
    }
    // The job's own presses of the run buttons, as (mode, start).
    QList<QPair<int, bool>> presses;
    // The job the run buttons raise their events on; none: a press is refused.
    JobSession *session = nullptr;
    bool pressRunButton(int mode, bool start) override
    {
        if (!session || (start && !startFieldReady[mode & 1]))
            return false;
        presses.append({mode & 1, start});
        stopChecked[mode & 1] = !start;
        const bool talker = (mode & 1) == 0;
        session->processJobEvent(start ? (talker ? JobEvent::TalkerStart : JobEvent::ListenerStart)
                                       : (talker ? JobEvent::TalkerStop : JobEvent::ListenerStop));
        return true;
    }

private:
    struct Box
    {
        QEventLoop *loop;
        int code = WaitCancelled;
        bool shown = true;
        void done(int end)
        {
            code = end;
            shown = false;
            loop->quit();
        }
    };
    // The latest wait of each kind, until its runWait returns.
    Box *boxes[2] = {nullptr, nullptr};
};
