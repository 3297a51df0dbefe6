#pragma once

#include <QElapsedTimer>

// Judges a silence on the wire only by time the program was awake to watch it. A watch
// timer that fires well after it was due was held up with the rest of the process (a
// loaded machine), and what the controller sent meanwhile may not have been queued yet:
// such a silence is let pass once, and the next expiry judges it.
class SilenceWatch
{
public:
    // The watch timer was started, or has just fired and goes on.
    void armed() { clock.start(); }
    // Whether the timer, started intervalMs ago, fires late now.
    bool late(int intervalMs) const
    {
        return clock.isValid() && clock.elapsed() > intervalMs + LateMs;
    }
    // Something was heard: a later silence is a new one.
    void heard() { passed = false; }
    // A silence found by an expiry: true when it is let pass (the expiry was late and
    // this silence was not let pass before).
    bool letPass(bool lateExpiry)
    {
        if (!lateExpiry || passed)
            return false;
        passed = true;
        return true;
    }

private:
    static constexpr int LateMs = 50;
    QElapsedTimer clock;
    bool passed = false;
};
