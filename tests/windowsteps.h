#pragma once

// The person's steps through the real window that the window tests and the listener
// benchmark share: bring a side's controller up, then enter the start pair, choose the
// cable and press Start. Each step returns what went wrong, empty when it went through,
// so a test can fail with it and a benchmark can skip with it.
#include "controllerconversation.h"
#include "pairevaluation.h"
#include "recordstore.h"
#include "teststatus.h"
#include "ui_teststatus.h"

#include <QLineEdit>
#include <QPushButton>
#include <QStatusBar>
#include <QTest>

#include <functional>

namespace windowsteps {

enum class Side
{
    Talker,
    Listener
};

// What the status bar says once a side's cards are counted.
inline QString detectedText(Side side, int pairs, int cards)
{
    return QStringLiteral("%1 line cards detected: %2 pairs spread over %3 cards.")
        .arg(side == Side::Talker ? QStringLiteral("Talker") : QStringLiteral("Listener"))
        .arg(pairs)
        .arg(cards);
}

// Presses the side's mode button and waits for the detected text on the status bar and
// an idle controller in that role.
inline QString bringUp(TestStatus &window, Side side, const QString &detected,
                       int timeoutMs = 20000)
{
    Ui::TestStatus *ui = window.form();
    const bool talker = side == Side::Talker;
    (talker ? ui->Talker : ui->Listener)->click();
    if (!QTest::qWaitFor([&] { return window.statusBar()->currentMessage() == detected; },
                         timeoutMs))
        return QStringLiteral("the status bar says \"%1\", not \"%2\"")
            .arg(window.statusBar()->currentMessage(), detected);
    const Mode role = talker ? Mode::Talker : Mode::Listener;
    ControllerConversation *c = window.conversation();
    if (!QTest::qWaitFor(
            [&] { return c->controllerRole() == role && c->commsState() == CommsState::Idle; },
            5000))
        return QStringLiteral("the controller is not idle in its role (state %1)")
            .arg(int(c->commsState()));
    return {};
}

// Types the start pair and Return, chooses the cable, presses Start once it is enabled
// (beforeStart runs just before the press) and waits until the cards talk or listen.
inline QString startRun(TestStatus &window, Side side, const QString &cable = QStringLiteral("X"),
                        const QString &startPair = QStringLiteral("1"),
                        const std::function<void()> &beforeStart = {})
{
    Ui::TestStatus *ui = window.form();
    const bool talker = side == Side::Talker;
    QLineEdit *pair =
        talker ? static_cast<QLineEdit *>(ui->TalkerStartPair) : ui->ListenerStartPair;
    const bool onC = cable == QLatin1String("C");
    QPushButton *cableButton = talker ? (onC ? ui->TalkerCableC : ui->TalkerCableX)
                                      : (onC ? ui->ListenerCableC : ui->ListenerCableX);
    QPushButton *start = talker ? ui->TalkerStartButton : ui->ListenerStartButton;
    pair->setFocus();
    QTest::keyClicks(pair, startPair);
    QTest::keyClick(pair, Qt::Key_Return);
    cableButton->click();
    if (!QTest::qWaitFor([&] { return start->isEnabled(); }, 5000))
        return QStringLiteral("Start stays disabled");
    if (beforeStart)
        beforeStart();
    start->click();
    const CommsState running = talker ? CommsState::Talking : CommsState::Listening;
    if (!QTest::qWaitFor([&] { return window.conversation()->commsState() == running; }, 5000))
        return QStringLiteral("the cards do not %1 (state %2)")
            .arg(talker ? QStringLiteral("talk") : QStringLiteral("listen"))
            .arg(int(window.conversation()->commsState()));
    return {};
}

// Both ends up through the window on the tests' usual world (40 pairs on 2 cards at each
// end): the talker's controller brought up and talking, then the listener's brought up
// and listening on listenerCable from listenerStart.
inline QString talkAndListen(TestStatus &window, const QString &listenerCable = QStringLiteral("X"),
                             const QString &listenerStart = QStringLiteral("1"),
                             int bringUpMs = 20000)
{
    QString wrong = bringUp(window, Side::Talker, detectedText(Side::Talker, 40, 2), bringUpMs);
    if (wrong.isEmpty())
        wrong = startRun(window, Side::Talker);
    if (wrong.isEmpty())
        wrong = bringUp(window, Side::Listener, detectedText(Side::Listener, 40, 2), bringUpMs);
    if (wrong.isEmpty())
        wrong = startRun(window, Side::Listener, listenerCable, listenerStart);
    return wrong;
}

// Every pair of the listener's blocks on cable has a result (two blocks, as the test
// cables have).
inline bool allHeard(TestStatus &window, const QString &cable = QStringLiteral("X"))
{
    const TestsList *list = window.store()->testsFor(1, cable);
    if (!list || list->size() != 2)
        return false;
    for (const Block &block : *list)
        for (const auto &r : block)
            if (!r || r->status == STATUS_NONE)
                return false;
    return true;
}

} // namespace windowsteps

// Fails the test function with the step's complaint.
#define WINDOW_STEP(step)                                                                          \
    do {                                                                                           \
        const QString stepFailed = (step);                                                         \
        QVERIFY2(stepFailed.isEmpty(), qPrintable(stepFailed));                                    \
    } while (false)
