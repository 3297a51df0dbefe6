// The run buttons' rules as a pure function of the job, the controller status and the
// form: which of the five buttons are checked and enabled after an update.

#include "runbuttons.h"

#include <QtTest>

// Qt Test keeps table cells as meta-type values, so these enums are declared before the first
// addColumn or QFETCH that uses them. The macro has to stand outside every namespace.
Q_DECLARE_METATYPE(JobState)
Q_DECLARE_METATYPE(Mode)
Q_DECLARE_METATYPE(CommsState)

namespace {
// One bit per button, in the buttons' order, for compact table rows.
constexpr int TS = 1 << int(RunButton::TalkerStart);
// Bit for the talker's Stop. The listener's counterpart is LP, for Pause, so the second letter
// does not mean the same word on both sides.
constexpr int TP = 1 << int(RunButton::TalkerStop);
constexpr int LS = 1 << int(RunButton::ListenerStart);
constexpr int LP = 1 << int(RunButton::ListenerPause);
constexpr int SV = 1 << int(RunButton::ListenerSave);
// Also the expected result of the order check in sideInUseIsSetFirst: a button added to the rules'
// order needs its bit here too, or that check fails.
constexpr int AllButtons = TS | TP | LS | LP | SV;
// No button was toggled: the update after a job change.
constexpr int NoToggle = -1;

// The form facts the start buttons need.
enum Form : int
{
    // Powers of two, so one int column can carry any mix of the four facts. TalkerCable |
    // ListenerReady, for example, is 2 | 12 = 14: everything but the talker's start pair.
    TalkerField = 1,
    TalkerCable = 2,
    ListenerField = 4,
    ListenerCable = 8,
    TalkerReady = TalkerField | TalkerCable,
    ListenerReady = ListenerField | ListenerCable,
    BothReady = TalkerReady | ListenerReady,
};

// Folds the five checked flags into one int, so a single comparison covers all the buttons. Bit i
// belongs to buttons[i], which matches TS to SV only while the array is indexed by the RunButton
// value. Talker Start and listener Pause checked give TS | LP.
int checkedMask(const RunButtonStates &buttons)
{
    int mask = 0;
    for (int i = 0; i < RunButtonCount; ++i)
        mask |= buttons[i].checked ? 1 << i : 0;
    return mask;
}

// The same folding for the enabled flags. Both masks must use the same bit order, because the
// table rows write them with the same constants.
int enabledMask(const RunButtonStates &buttons)
{
    int mask = 0;
    for (int i = 0; i < RunButtonCount; ++i)
        mask |= buttons[i].enabled ? 1 << i : 0;
    return mask;
}
} // namespace

// Every test fills a RunButtonsSnapshot by hand, passes it to runButtonRules and examines the
// returned update, so no window or controller is involved. Two tables cover the button states and
// the wording of the reasons. Two single tests cover the order in which buttons are to be set and
// the mode without a side.
class TstRunButtons : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test pairs a slot with its table by the _data suffix: rules() runs once for each row made
    // here. Renaming one without the other breaks the pair.
    void rules_data();
    void rules();
    void reasons_data();
    void reasons();
    void sideInUseIsSetFirst();
    void noSideLeavesTheButtons();
};

// A row reads as situation, buttons before, button toggled, buttons after. Refusal rows mostly
// start with the Start button enabled, so they pass only if the rules switch it off, not if they
// merely leave it alone.
void TstRunButtons::rules_data()
{
    // The values streamed into a row must follow this column order. Qt Test checks their types,
    // but two neighbouring bools or ints that change places go unnoticed.
    QTest::addColumn<JobState>("state");
    QTest::addColumn<Mode>("mode");
    QTest::addColumn<CommsState>("comms");
    QTest::addColumn<bool>("rejected");
    QTest::addColumn<bool>("unsaved");
    // A mix of Form bits, kept as int. The rows cast with int() because a streamed Form value
    // would have its own type and not match the column.
    QTest::addColumn<int>("form");
    // The buttons as they stand when the rules are asked, with a click's own check change already
    // in them: a pressed Stop arrives as TS | TP, both checked.
    QTest::addColumn<int>("checkedBefore");
    QTest::addColumn<int>("enabledBefore");
    QTest::addColumn<int>("toggled"); // a RunButton, or NoToggle
    // The expected masks. They cover all five buttons, so a row also proves that the buttons it
    // does not mention are unchecked and disabled.
    QTest::addColumn<int>("checked");
    QTest::addColumn<int>("enabled");

    using S = JobState;
    using C = CommsState;
    const Mode T = Mode::Talker, L = Mode::Listener;
    // Ints, because the toggled column is an int that must also hold NoToggle.
    const int tStart = int(RunButton::TalkerStart), tStop = int(RunButton::TalkerStop);
    const int lStart = int(RunButton::ListenerStart), lPause = int(RunButton::ListenerPause);
    const int lSave = int(RunButton::ListenerSave);

    // Without a controller at work nothing runs; Save follows the unsaved changes only.
    for (S state : {S::Idle, S::Offline, S::Loaded}) {
        // The state's number keeps the six row names of this loop distinct.
        const QByteArray name = QByteArray::number(int(state));
        // The form is complete and the controller idle, so only the job state can hold the start
        // buttons back. The four checked run buttons must come out unchecked, and Save alone stays
        // enabled.
        QTest::newRow("no run in state " + name + ", unsaved")
            << state << L << C::Idle << false << true << int(BothReady) << (TS | TP | LS | LP)
            << AllButtons << NoToggle << 0 << SV;
        // Talker mode here and listener mode above: with nothing unsaved, Save goes grey as well,
        // although it was enabled before.
        QTest::newRow("no run in state " + name + ", saved")
            << state << T << C::Idle << false << false << int(BothReady) << (LS | SV) << AllButtons
            << NoToggle << 0 << 0;
    }

    // Talker: Start needs Ready or Running, the idle controller, accepted cards, an
    // edited acceptable start pair and a cable.
    QTest::newRow("talker can start") << S::Ready << T << C::Idle << false << false
                                      << int(TalkerReady) << 0 << 0 << NoToggle << 0 << TS;
    // Running with Start unchecked is a stopped run. Stop stays disabled, since there is nothing
    // to stop.
    QTest::newRow("talker can start while running, stopped")
        << S::Running << T << C::Idle << false << false << int(TalkerReady) << 0 << 0 << NoToggle
        << 0 << TS;
    // From here on, each refusal row spoils one condition of the row that can start and leaves the
    // others good, so a failure points to a single rule.
    QTest::newRow("talker: cards being collected")
        << S::Ready << T << C::CollectingInfo << false << false << int(TalkerReady) << 0 << TS
        << NoToggle << 0 << 0;
    QTest::newRow("talker: already talking") << S::Ready << T << C::Talking << false << false
                                             << int(TalkerReady) << 0 << TS << NoToggle << 0 << 0;
    QTest::newRow("talker: cards rejected") << S::Ready << T << C::Idle << true << false
                                            << int(TalkerReady) << 0 << TS << NoToggle << 0 << 0;
    // The listener's half of the form is complete, which shows that it cannot stand in for the
    // talker's missing start pair.
    QTest::newRow("talker: no start pair")
        << S::Ready << T << C::Idle << false << false << int(TalkerCable | ListenerReady) << 0 << TS
        << NoToggle << 0 << 0;
    // The mirror case: 1 | 12 = 13, everything but the talker's cable.
    QTest::newRow("talker: no cable")
        << S::Ready << T << C::Idle << false << false << int(TalkerField | ListenerReady) << 0 << TS
        << NoToggle << 0 << 0;
    QTest::newRow("talker: still acquiring") << S::Acquiring << T << C::Idle << false << false
                                             << int(TalkerReady) << 0 << TS << NoToggle << 0 << 0;
    // The controller is idle and the form complete, so the job state by itself must keep Start
    // disabled.
    QTest::newRow("talker: waiting for a position to save")
        << S::SavePending << T << C::Idle << false << false << int(TalkerReady) << 0 << TS
        << NoToggle << 0 << 0;

    // Talker Start and Stop as exclusive toggles.
    QTest::newRow("talker start pressed") << S::Running << T << C::Idle << false << false
                                          << int(TalkerReady) << TS << TS << tStart << TS << TP;
    // Both buttons are checked on entry and the toggled one wins: TS | TP with Stop toggled
    // becomes TP. The controller is idle, so Start is offered again at once.
    QTest::newRow("talker stop pressed")
        << S::Running << T << C::Idle << false << false << int(TalkerReady) << (TS | TP) << TP
        << tStop << TP << (TS | TP);
    // Stop pressed at once after Start, before the controller went back to idle.
    QTest::newRow("talker stop pressed, controller busy")
        << S::Running << T << C::Talking << false << false << int(TalkerReady) << (TS | TP) << TP
        << tStop << TP << TP;
    // The same checked mask as for Stop, TS | TP, but with Start toggled: now TS remains. Without
    // the toggled button the two cases could not be told apart.
    QTest::newRow("talker start pressed again after stop")
        << S::Running << T << C::Idle << false << false << int(TalkerReady) << (TS | TP)
        << (TS | TP) << tStart << TS << TP;
    // With no button toggled, the checked Start of a running job has to survive; otherwise any job
    // change would appear to end the run.
    QTest::newRow("talker job change while running keeps the run")
        << S::Running << T << C::Talking << false << false << int(TalkerReady) << TS << TP
        << NoToggle << TS << TP;
    // Ready means no run is on, so leftover checks from an earlier run are dropped and Start is
    // offered.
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
    // The form is 3, the talker's two bits, so the listener's start pair and cable are both
    // missing and its Start must go grey.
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
    // Nothing is checked but the controller still listens: neither Start nor Pause may be offered.
    QTest::newRow("listener: controller listening")
        << S::Running << L << C::Listening << false << false << int(ListenerReady) << 0 << LS
        << NoToggle << 0 << 0;

    // Listener Start and Pause as exclusive toggles; Save only while not listening.
    QTest::newRow("listener start pressed")
        << S::Running << L << C::Idle << false << true << int(ListenerReady) << LS << (LS | SV)
        << lStart << LS << LP;
    // LS | LP with Pause toggled becomes LP. Start and Save come back because the controller is
    // idle and there are unsaved changes.
    QTest::newRow("listener pause pressed: start again possible")
        << S::Running << L << C::Idle << false << true << int(ListenerReady) << (LS | LP) << LP
        << lPause << LP << (LS | LP | SV);
    // The changes are still unsaved, yet Save is switched off: the checked Start counts even while
    // the controller still reports idle.
    QTest::newRow("listener start pressed after pause")
        << S::Running << L << C::Idle << false << true << int(ListenerReady) << (LS | LP)
        << (LS | LP | SV) << lStart << LS << LP;
    // Save comes in checked from the click and goes out unchecked. It stays enabled because the
    // snapshot still reports unsaved changes.
    QTest::newRow("listener save is momentary")
        << S::Ready << L << C::Idle << false << true << int(ListenerReady) << SV << (LS | SV)
        << lSave << 0 << (LS | SV);
    // Only Save's own check is dropped; the Pause check beside it must remain, or saving would
    // lose the paused state.
    QTest::newRow("listener save while paused keeps the pause")
        << S::Running << L << C::Idle << false << true << int(ListenerReady) << (LP | SV)
        << (LS | LP | SV) << lSave << LP << (LS | LP | SV);
    // Save was enabled and there is something to save, but a listening controller takes it away
    // while Pause stays available.
    QTest::newRow("listener job change while running keeps the run")
        << S::Running << L << C::Listening << false << true << int(ListenerReady) << LS << (LP | SV)
        << NoToggle << LS << LP;
    // All three listener buttons are checked on entry and none may stay so. Pause is disabled too,
    // as there is no run to pause.
    QTest::newRow("listener job change while ready clears the run")
        << S::Ready << L << C::Idle << false << true << int(ListenerReady) << (LS | LP | SV) << LP
        << NoToggle << 0 << (LS | SV);
    // The job is running, which would keep the checks of the side in use, but these belong to the
    // other side and are cleared.
    QTest::newRow("listener mode: talker buttons off")
        << S::Running << L << C::Idle << false << false << int(BothReady) << (TS | TP) << (TS | TP)
        << NoToggle << 0 << LS;
}

// Turns one row into a snapshot, runs the rules once and compares the masks. Only the presence of
// a reason is tested here; its words are tested in reasons().
void TstRunButtons::rules()
{
    // QFETCH finds a column by the variable's name, so a column and its variable must be renamed
    // together, with the same type.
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
    // The bit only chooses between Ready and Empty. The out-of-range and unconfirmed start fields
    // are covered by reasons_data.
    snapshot.talkerStartField = form & TalkerField ? StartField::Ready : StartField::Empty;
    snapshot.talkerCableChosen = form & TalkerCable;
    snapshot.listenerStartField = form & ListenerField ? StartField::Ready : StartField::Empty;
    snapshot.listenerCableChosen = form & ListenerCable;
    for (int i = 0; i < RunButtonCount; ++i)
        snapshot.buttons[i] = {bool(checkedBefore & (1 << i)), bool(enabledBefore & (1 << i))};
    // NoToggle is -1 and no RunButton, so it must not be cast; the snapshot's toggled member is
    // then left as constructed.
    if (toggled != NoToggle)
        snapshot.toggled = RunButton(toggled);

    const RunButtonsUpdate update = runButtonRules(snapshot);
    // QCOMPARE leaves the function on a failure, so a wrong checked mask hides the results of the
    // checks below it.
    QCOMPARE(checkedMask(update.buttons), checked);
    QCOMPARE(enabledMask(update.buttons), enabled);
    // A Start that cannot be pressed always says why, and one that can says nothing.
    QCOMPARE(update.talkerStartReason.isEmpty(), bool(enabled & TS));
    // Both reasons are checked in every row, whichever side is in use. Where the expected mask is
    // TS, the talker's reason must be empty and the listener's must not.
    QCOMPARE(update.listenerStartReason.isEmpty(), bool(enabled & LS));
}

// Each thing that keeps Start grey has its own words, the first to change first.
void TstRunButtons::reasons_data()
{
    // Unlike in rules_data, a row describes only the side given by its mode; reasons() fills in
    // the other side.
    QTest::addColumn<JobState>("state");
    QTest::addColumn<Mode>("mode");
    QTest::addColumn<CommsState>("comms");
    QTest::addColumn<bool>("rejected");
    // Stored as int and cast back in reasons(), since StartField is not declared as a meta-type
    // above.
    QTest::addColumn<int>("field"); // StartField of the side in use
    // What the start field holds. The out-of-range and unconfirmed messages quote it, so it must
    // agree with the text in the reason column.
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("cable");
    QTest::addColumn<bool>("checked"); // the side's Start is pressed
    // Compared word for word, so a changed message in the rules needs the same change here. An
    // empty string means that Start can be pressed.
    QTest::addColumn<QString>("reason");

    using S = JobState;
    using C = CommsState;
    const Mode T = Mode::Talker, L = Mode::Listener;
    const int ready = int(StartField::Ready);
    QTest::newRow("talker: can start")
        << S::Ready << T << C::Idle << false << ready << "5" << true << false << QString();
    QTest::newRow("listener: can start while paused")
        << S::Running << L << C::Idle << false << ready << "41" << true << false << QString();
    // There is no controller either, but the job state is named first. The next two rows show the
    // same precedence for Offline and Loaded.
    QTest::newRow("no job") << S::Idle << T << C::NoController << false << ready << "5" << true
                            << false << "Choose Talker or Listener to start a job.";
    QTest::newRow("offline") << S::Offline << L << C::NoController << false << ready << "5" << true
                             << false
                             << "The job works offline, without a controller: choose Talker or "
                                "Listener to test with one.";
    QTest::newRow("loaded") << S::Loaded << L << C::NoController << false << ready << "5" << true
                            << false
                            << "Results loaded from a file: choose Talker or Listener to test on.";
    QTest::newRow("listener: start pair missing")
        << S::Ready << L << C::Idle << false << int(StartField::Empty) << "" << true << false
        << "Type the listener start pair (1-9999) and press Enter.";
    QTest::newRow("listener: start pair out of range")
        << S::Ready << L << C::Idle << false << int(StartField::OutOfRange) << "0" << true << false
        << "\"0\" is not a listener start pair: it must be 1-9999.";
    // The field holds a valid number that was not entered, so the advice is to press Enter rather
    // than to type a pair.
    QTest::newRow("talker: start pair not entered")
        << S::Ready << T << C::Idle << false << int(StartField::Unconfirmed) << "12" << true
        << false << "Press Enter in the talker start pair field to use \"12\".";
    QTest::newRow("talker: cable not chosen, after the start pair")
        << S::Ready << T << C::Idle << false << ready << "12" << false << false
        << "Choose the talker cable: X or C.";
    // Start pair and cable are both missing, and only the start pair is named. The cable's turn
    // comes once the pair is ready, as in the row above.
    QTest::newRow("start pair before the cable")
        << S::Ready << T << C::Idle << false << int(StartField::Empty) << "" << false << false
        << "Type the talker start pair (1-9999) and press Enter.";
    QTest::newRow("cards refused")
        << S::Ready << L << C::Idle << true << ready << "1" << true << false
        << "The line cards were refused (see the last message): change the cards or the start "
           "pair.";
    // The same controller status as in the "no job" row, but with a Ready job the missing
    // controller itself becomes the reason.
    QTest::newRow("no controller")
        << S::Ready << T << C::NoController << false << ready << "1" << true << false
        << "No controller is in use: connect one and choose Talker or Listener again.";
    QTest::newRow("cards being read")
        << S::Ready << T << C::CountingCards << false << ready << "1" << true << false
        << "The line cards are being read: wait until they are known.";
    QTest::newRow("controller being set up")
        << S::Ready << L << C::SelectingLineCards << false << ready << "1" << true << false
        << "The controller is being set up: wait until it is ready.";
    QTest::newRow("firmware update")
        << S::Ready << L << C::HandedOver << false << ready << "1" << true << false
        << "The controller is updating line card firmware: wait for the update to end.";
    // Start is unchecked while the controller still listens, as after a press of Pause: the user
    // can only wait. The "listener run on" row differs only in the checked Start, and there the
    // advice is to press Pause.
    QTest::newRow("still listening")
        << S::Running << L << C::Listening << false << ready << "1" << true << false
        << "The controller is still listening: wait until it has paused.";
    QTest::newRow("starting a run") << S::Running << T << C::RunRequested << false << ready << "1"
                                    << true << false << "The controller is starting a run: wait.";
    // In this row and the next two the controller is idle and the form complete, so the words can
    // only come from the job state.
    QTest::newRow("acquiring") << S::Acquiring << T << C::Idle << false << ready << "1" << true
                               << false
                               << "The job is being set up (controller and position): wait.";
    QTest::newRow("resuming") << S::Resuming << L << C::Idle << false << ready << "1" << true
                              << false
                              << "The job's place is being compared with the file's: wait.";
    QTest::newRow("save pending") << S::SavePending << L << C::Idle << false << ready << "1" << true
                                  << false
                                  << "The results are saved once the position is known: wait.";
    // Start is checked, so it is disabled because the run is on, and the words name the button
    // that ends it.
    QTest::newRow("talker run on") << S::Running << T << C::Talking << false << ready << "1" << true
                                   << true << "The talker is talking: press Stop to end the run.";
    QTest::newRow("listener run on")
        << S::Running << L << C::Listening << false << ready << "1" << true << true
        << "The listener is listening: press Pause to stop.";
}

// Puts the row's form on the side in use, asks the rules once and checks both sides' reasons: the
// exact words for the side in use, and for the other side the words that fit the job state.
void TstRunButtons::reasons()
{
    QFETCH(JobState, state);
    QFETCH(Mode, mode);
    QFETCH(CommsState, comms);
    QFETCH(bool, rejected);
    QFETCH(int, field);
    QFETCH(QString, text);
    QFETCH(bool, cable);
    QFETCH(bool, checked);
    QFETCH(QString, reason);

    RunButtonsSnapshot snapshot;
    snapshot.state = state;
    snapshot.mode = mode;
    snapshot.comms = comms;
    snapshot.cardsRejected = rejected;
    // The side in use carries the row's form; the other side is ready, so it cannot
    // lend its reason.
    const bool talker = mode == Mode::Talker;
    snapshot.talkerStartField = talker ? StartField(field) : StartField::Ready;
    snapshot.talkerStartText = talker ? text : QStringLiteral("1");
    snapshot.talkerCableChosen = talker ? cable : true;
    snapshot.listenerStartField = talker ? StartField::Ready : StartField(field);
    snapshot.listenerStartText = talker ? QStringLiteral("1") : text;
    snapshot.listenerCableChosen = talker ? true : cable;
    // The range that the expected field messages name, the same for both sides.
    snapshot.talkerStartRange = snapshot.listenerStartRange = QStringLiteral("1-9999");
    const RunButton start = talker ? RunButton::TalkerStart : RunButton::ListenerStart;
    // The members are checked, then enabled. A pressed Start goes in as checked and disabled, an
    // unpressed one as unchecked and enabled, so the refusal rows again have to switch it off.
    snapshot[start] = {checked, !checked};
    if (checked)
        snapshot.toggled = start;

    const RunButtonsUpdate update = runButtonRules(snapshot);
    QCOMPARE(talker ? update.talkerStartReason : update.listenerStartReason, reason);
    // Ties the words to the button: a reason without a grey Start, or a grey Start without a
    // reason, fails here.
    QCOMPARE(update[start].enabled, reason.isEmpty());
    // The side not in use is grey and says which side the job is on.
    const QString other = talker ? update.listenerStartReason : update.talkerStartReason;
    // In Idle, Offline and Loaded the expected advice is to choose a side, so both sides must give
    // the same words. In the other states the job has its side, and the other Start has to name
    // it.
    if (state != JobState::Idle && state != JobState::Offline && state != JobState::Loaded)
        QVERIFY2(other.contains(talker ? QStringLiteral("as the talker")
                                       : QStringLiteral("as the listener")),
                 qPrintable(other));
    else
        QCOMPARE(other, reason);
}

// A check change reaches a slot at once, so the side in use is set before the other.
void TstRunButtons::sideInUseIsSetFirst()
{
    // Only state and mode are set, as the order is expected to depend on the side.
    RunButtonsSnapshot snapshot;
    snapshot.state = JobState::Ready;
    snapshot.mode = Mode::Listener;
    const RunButtonsUpdate listener = runButtonRules(snapshot);
    QCOMPARE(int(listener.order[0]), int(RunButton::ListenerStart));
    // The other side's buttons come at the end: for a listener job the talker's Stop is last, for
    // a talker job the listener's Save.
    QCOMPARE(int(listener.order[RunButtonCount - 1]), int(RunButton::TalkerStop));
    snapshot.mode = Mode::Talker;
    const RunButtonsUpdate talker = runButtonRules(snapshot);
    QCOMPARE(int(talker.order[0]), int(RunButton::TalkerStart));
    QCOMPARE(int(talker.order[RunButtonCount - 1]), int(RunButton::ListenerSave));
    // Every button once.
    for (const RunButtonsUpdate &update : {listener, talker}) {
        // Collects one bit per button in the order. A button that is left out leaves its bit
        // unset, and its state would then not be applied by a caller that follows the order.
        int seen = 0;
        for (RunButton b : update.order)
            seen |= 1 << int(b);
        QCOMPARE(seen, AllButtons);
    }
}

// Only a side's mode drives the buttons; with none they are left exactly as they are.
void TstRunButtons::noSideLeavesTheButtons()
{
    // Running, idle and unsaved would change the buttons if a side were in use, so only the mode
    // can be what leaves them alone.
    RunButtonsSnapshot snapshot;
    snapshot.state = JobState::Running;
    snapshot.mode = Mode::None;
    snapshot.comms = CommsState::Idle;
    snapshot.unsavedChanges = true;
    // A deliberately uneven pattern, with a checked button that is disabled and an unchecked one
    // that is enabled. Rules that recomputed or cleared the buttons would hardly reproduce it.
    snapshot.buttons = {RunButtonState{true, false}, RunButtonState{false, true},
                        RunButtonState{true, true}, RunButtonState{}, RunButtonState{false, true}};
    // Compares the whole set at once, so a failure does not tell which button changed.
    QVERIFY(runButtonRules(snapshot).buttons == snapshot.buttons);
}

// Creates no application object, which is enough while the tests only call a plain function. A
// test that needs widgets or an event loop would need another main macro.
QTEST_APPLESS_MAIN(TstRunButtons)
#include "tst_runbuttons.moc"
