// The run buttons' rules as a pure function of the job, the controller status and the
// form: which of the five buttons are checked and enabled after an update.

#include "runbuttons.h"

#include <QtTest>

Q_DECLARE_METATYPE(JobState)
Q_DECLARE_METATYPE(Mode)
Q_DECLARE_METATYPE(CommsState)

namespace {
// One bit per button, in the buttons' order, for compact table rows.
constexpr int TS = 1 << int(RunButton::TalkerStart);
constexpr int TP = 1 << int(RunButton::TalkerStop);
constexpr int LS = 1 << int(RunButton::ListenerStart);
constexpr int LP = 1 << int(RunButton::ListenerPause);
constexpr int SV = 1 << int(RunButton::ListenerSave);
constexpr int AllButtons = TS | TP | LS | LP | SV;
// No button was toggled: the update after a job change.
constexpr int NoToggle = -1;

// The form facts the start buttons need.
enum Form : int
{
    TalkerField = 1,
    TalkerCable = 2,
    ListenerField = 4,
    ListenerCable = 8,
    TalkerReady = TalkerField | TalkerCable,
    ListenerReady = ListenerField | ListenerCable,
    BothReady = TalkerReady | ListenerReady,
};

int checkedMask(const RunButtonStates &buttons)
{
    int mask = 0;
    for (int i = 0; i < RunButtonCount; ++i)
        mask |= buttons[i].checked ? 1 << i : 0;
    return mask;
}

int enabledMask(const RunButtonStates &buttons)
{
    int mask = 0;
    for (int i = 0; i < RunButtonCount; ++i)
        mask |= buttons[i].enabled ? 1 << i : 0;
    return mask;
}
} // namespace

class TstRunButtons : public QObject
{
    Q_OBJECT

private slots:
    void rules_data();
    void rules();
    void sideInUseIsSetFirst();
    void noSideLeavesTheButtons();
};

void TstRunButtons::rules_data()
{
    QTest::addColumn<JobState>("state");
    QTest::addColumn<Mode>("mode");
    QTest::addColumn<CommsState>("comms");
    QTest::addColumn<bool>("rejected");
    QTest::addColumn<bool>("unsaved");
    QTest::addColumn<int>("form");
    QTest::addColumn<int>("checkedBefore");
    QTest::addColumn<int>("enabledBefore");
    QTest::addColumn<int>("toggled"); // a RunButton, or NoToggle
    QTest::addColumn<int>("checked");
    QTest::addColumn<int>("enabled");

    using S = JobState;
    using C = CommsState;
    const Mode T = Mode::Talker, L = Mode::Listener;
    const int tStart = int(RunButton::TalkerStart), tStop = int(RunButton::TalkerStop);
    const int lStart = int(RunButton::ListenerStart), lPause = int(RunButton::ListenerPause);
    const int lSave = int(RunButton::ListenerSave);

    // Without a controller at work nothing runs; Save follows the unsaved changes only.
    for (S state : {S::Idle, S::Offline, S::Loaded}) {
        const QByteArray name = QByteArray::number(int(state));
        QTest::newRow("no run in state " + name + ", unsaved")
            << state << L << C::Idle << false << true << int(BothReady) << (TS | TP | LS | LP)
            << AllButtons << NoToggle << 0 << SV;
        QTest::newRow("no run in state " + name + ", saved")
            << state << T << C::Idle << false << false << int(BothReady) << (LS | SV) << AllButtons
            << NoToggle << 0 << 0;
    }

    // Talker: Start needs Ready or Running, the idle controller, accepted cards, an
    // edited acceptable start pair and a cable.
    QTest::newRow("talker can start") << S::Ready << T << C::Idle << false << false
                                      << int(TalkerReady) << 0 << 0 << NoToggle << 0 << TS;
    QTest::newRow("talker can start while running, stopped")
        << S::Running << T << C::Idle << false << false << int(TalkerReady) << 0 << 0 << NoToggle
        << 0 << TS;
    QTest::newRow("talker: cards being collected")
        << S::Ready << T << C::CollectingInfo << false << false << int(TalkerReady) << 0 << TS
        << NoToggle << 0 << 0;
    QTest::newRow("talker: already talking") << S::Ready << T << C::Talking << false << false
                                             << int(TalkerReady) << 0 << TS << NoToggle << 0 << 0;
    QTest::newRow("talker: cards rejected") << S::Ready << T << C::Idle << true << false
                                            << int(TalkerReady) << 0 << TS << NoToggle << 0 << 0;
    QTest::newRow("talker: no start pair")
        << S::Ready << T << C::Idle << false << false << int(TalkerCable | ListenerReady) << 0 << TS
        << NoToggle << 0 << 0;
    QTest::newRow("talker: no cable")
        << S::Ready << T << C::Idle << false << false << int(TalkerField | ListenerReady) << 0 << TS
        << NoToggle << 0 << 0;
    QTest::newRow("talker: still acquiring") << S::Acquiring << T << C::Idle << false << false
                                             << int(TalkerReady) << 0 << TS << NoToggle << 0 << 0;
    QTest::newRow("talker: waiting for a position to save")
        << S::SavePending << T << C::Idle << false << false << int(TalkerReady) << 0 << TS
        << NoToggle << 0 << 0;

    // Talker Start and Stop as exclusive toggles.
    QTest::newRow("talker start pressed") << S::Running << T << C::Idle << false << false
                                          << int(TalkerReady) << TS << TS << tStart << TS << TP;
    QTest::newRow("talker stop pressed")
        << S::Running << T << C::Idle << false << false << int(TalkerReady) << (TS | TP) << TP
        << tStop << TP << (TS | TP);
    // Stop pressed at once after Start, before the controller went back to idle.
    QTest::newRow("talker stop pressed, controller busy")
        << S::Running << T << C::Talking << false << false << int(TalkerReady) << (TS | TP) << TP
        << tStop << TP << TP;
    QTest::newRow("talker start pressed again after stop")
        << S::Running << T << C::Idle << false << false << int(TalkerReady) << (TS | TP)
        << (TS | TP) << tStart << TS << TP;
    QTest::newRow("talker job change while running keeps the run")
        << S::Running << T << C::Talking << false << false << int(TalkerReady) << TS << TP
        << NoToggle << TS << TP;
    QTest::newRow("talker job change while ready clears the run")
        << S::Ready << T << C::Idle << false << false << int(TalkerReady) << (TS | TP) << TP
        << NoToggle << 0 << TS;
    // The listener's buttons are off in talker mode, Save excepted.
    QTest::newRow("talker mode: listener buttons off, save offered")
        << S::Ready << T << C::Talking << false << true << int(BothReady) << (LS | LP | SV)
        << (LS | LP | SV) << NoToggle << 0 << SV;

    // Listener: the same start conditions, on the listener's own fields.
    QTest::newRow("listener can start") << S::Ready << L << C::Idle << false << false
                                        << int(ListenerReady) << 0 << 0 << NoToggle << 0 << LS;
    QTest::newRow("listener: talker fields do not count")
        << S::Ready << L << C::Idle << false << false << int(TalkerReady) << 0 << LS << NoToggle
        << 0 << 0;
    QTest::newRow("listener: no cable") << S::Ready << L << C::Idle << false << false
                                        << int(ListenerField) << 0 << LS << NoToggle << 0 << 0;
    QTest::newRow("listener: no start pair") << S::Ready << L << C::Idle << false << false
                                             << int(ListenerCable) << 0 << LS << NoToggle << 0 << 0;
    QTest::newRow("listener: cards rejected")
        << S::Ready << L << C::Idle << true << false << int(ListenerReady) << 0 << LS << NoToggle
        << 0 << 0;
    QTest::newRow("listener: controller listening")
        << S::Running << L << C::Listening << false << false << int(ListenerReady) << 0 << LS
        << NoToggle << 0 << 0;

    // Listener Start and Pause as exclusive toggles; Save only while not listening.
    QTest::newRow("listener start pressed")
        << S::Running << L << C::Idle << false << true << int(ListenerReady) << LS << (LS | SV)
        << lStart << LS << LP;
    QTest::newRow("listener pause pressed: start again possible")
        << S::Running << L << C::Idle << false << true << int(ListenerReady) << (LS | LP) << LP
        << lPause << LP << (LS | LP | SV);
    QTest::newRow("listener start pressed after pause")
        << S::Running << L << C::Idle << false << true << int(ListenerReady) << (LS | LP)
        << (LS | LP | SV) << lStart << LS << LP;
    QTest::newRow("listener save is momentary")
        << S::Ready << L << C::Idle << false << true << int(ListenerReady) << SV << (LS | SV)
        << lSave << 0 << (LS | SV);
    QTest::newRow("listener save while paused keeps the pause")
        << S::Running << L << C::Idle << false << true << int(ListenerReady) << (LP | SV)
        << (LS | LP | SV) << lSave << LP << (LS | LP | SV);
    QTest::newRow("listener job change while running keeps the run")
        << S::Running << L << C::Listening << false << true << int(ListenerReady) << LS << (LP | SV)
        << NoToggle << LS << LP;
    QTest::newRow("listener job change while ready clears the run")
        << S::Ready << L << C::Idle << false << true << int(ListenerReady) << (LS | LP | SV) << LP
        << NoToggle << 0 << (LS | SV);
    QTest::newRow("listener mode: talker buttons off")
        << S::Running << L << C::Idle << false << false << int(BothReady) << (TS | TP) << (TS | TP)
        << NoToggle << 0 << LS;
}

void TstRunButtons::rules()
{
    QFETCH(JobState, state);
    QFETCH(Mode, mode);
    QFETCH(CommsState, comms);
    QFETCH(bool, rejected);
    QFETCH(bool, unsaved);
    QFETCH(int, form);
    QFETCH(int, checkedBefore);
    QFETCH(int, enabledBefore);
    QFETCH(int, toggled);
    QFETCH(int, checked);
    QFETCH(int, enabled);

    RunButtonsSnapshot snapshot;
    snapshot.state = state;
    snapshot.mode = mode;
    snapshot.comms = comms;
    snapshot.cardsRejected = rejected;
    snapshot.unsavedChanges = unsaved;
    snapshot.talkerStartPairReady = form & TalkerField;
    snapshot.talkerCableChosen = form & TalkerCable;
    snapshot.listenerStartPairReady = form & ListenerField;
    snapshot.listenerCableChosen = form & ListenerCable;
    for (int i = 0; i < RunButtonCount; ++i)
        snapshot.buttons[i] = {bool(checkedBefore & (1 << i)), bool(enabledBefore & (1 << i))};
    if (toggled != NoToggle)
        snapshot.toggled = RunButton(toggled);

    const RunButtonsUpdate update = runButtonRules(snapshot);
    QCOMPARE(checkedMask(update.buttons), checked);
    QCOMPARE(enabledMask(update.buttons), enabled);
}

// A check change reaches a slot at once, so the side in use is set before the other.
void TstRunButtons::sideInUseIsSetFirst()
{
    RunButtonsSnapshot snapshot;
    snapshot.state = JobState::Ready;
    snapshot.mode = Mode::Listener;
    const RunButtonsUpdate listener = runButtonRules(snapshot);
    QCOMPARE(int(listener.order[0]), int(RunButton::ListenerStart));
    QCOMPARE(int(listener.order[RunButtonCount - 1]), int(RunButton::TalkerStop));
    snapshot.mode = Mode::Talker;
    const RunButtonsUpdate talker = runButtonRules(snapshot);
    QCOMPARE(int(talker.order[0]), int(RunButton::TalkerStart));
    QCOMPARE(int(talker.order[RunButtonCount - 1]), int(RunButton::ListenerSave));
    // Every button once.
    for (const RunButtonsUpdate &update : {listener, talker}) {
        int seen = 0;
        for (RunButton b : update.order)
            seen |= 1 << int(b);
        QCOMPARE(seen, AllButtons);
    }
}

// Only a side's mode drives the buttons; with none they are left exactly as they are.
void TstRunButtons::noSideLeavesTheButtons()
{
    RunButtonsSnapshot snapshot;
    snapshot.state = JobState::Running;
    snapshot.mode = Mode::None;
    snapshot.comms = CommsState::Idle;
    snapshot.unsavedChanges = true;
    snapshot.buttons = {RunButtonState{true, false}, RunButtonState{false, true},
                        RunButtonState{true, true}, RunButtonState{}, RunButtonState{false, true}};
    QVERIFY(runButtonRules(snapshot).buttons == snapshot.buttons);
}

QTEST_APPLESS_MAIN(TstRunButtons)
#include "tst_runbuttons.moc"
