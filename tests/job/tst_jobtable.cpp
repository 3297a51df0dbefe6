// The job's transition table and request rules as pure functions, and the card
// property bits.

#include "controllerconversation.h"
#include "jobresults.h"
#include "jobtransitions.h"
#include "pairend.h"
#include "startpair.h"
#include "testrecord.h"
#include "validation.h"

#include <QtTest>

// Checks the job's decision rules without a window, a controller or a running job. The transition
// tests pass an event, a state and two guards to findJobTransition, then hand the row found to
// jobRequest to see what the controller would be asked to do. A second table, written by hand in
// expectedRows, is compared with the real one over every event, state and guard, so a change of a
// rule has to be made in both places. The remaining tests feed small value tables to the helpers
// for card bits, start pairs, card and block matching and shifted cables. No state is shared
// between the tests, so they can run in any order.
Q_DECLARE_METATYPE(JobEvent)
Q_DECLARE_METATYPE(JobState)
Q_DECLARE_METATYPE(CommsState)
Q_DECLARE_METATYPE(Mode)

namespace {
// Has to differ from Same and from every real result. An action mask of 0 is a real row that does
// nothing but change or keep the state, so "no row" cannot be written as 0.
constexpr int NoRow = -2;
// The same -1 that a table row carries in newState when it leaves the state alone; states proper
// count from 0.
constexpr int Same = -1;
// Request 0 is a real request, expected by the line card rows below, so "none" needs a value under
// zero.
constexpr int NoRequest = -1;

// The job's documented table, written out again by hand: which actions each event
// runs in each state (guard: -1 either way, else the value the row needs). An event
// in a state no entry names does nothing there.
struct ExpectedRow
{
    // One entry stands for every pairing of its events with its states: two GPS events and two
    // states make four cases.
    std::vector<JobEvent> events;
    std::vector<JobState> states;
    // Compared as an int with the bool guard, so 1 asks for true, 0 for false, and -1 lets both
    // through.
    int cardSetChanged;
    int positionValid;
    // The Act flags joined with OR. 0 still means that the event is accepted there, as for
    // GpsDeltaLarge in Resuming, which changes the state and runs nothing.
    uint32_t actions;
};

// No two entries may match the same event, state and guards, because the lookup takes the first
// match and would hide the second. Where an event has two entries for one state, as
// LineCardsValidate in Running, their guards tell them apart: 1 and 0.
const std::vector<ExpectedRow> &expectedRows()
{
    using E = JobEvent;
    using S = JobState;
    // Has to name every JobState: the stop events use it to say that they are accepted everywhere.
    // A state added to the enum and to the table but not here makes the stop events fail in
    // actionsOfEveryRow.
    const std::vector<S> anyState = {S::Idle,    S::Acquiring,   S::Offline, S::Ready,
                                     S::Running, S::SavePending, S::Loaded,  S::Resuming};
    const std::vector<E> gps = {E::GpsSuccess, E::GpsFailure};
    const std::vector<E> cards = {E::LineCardsInvalidate, E::LineCardsValidate};
    const std::vector<E> modes = {E::TalkerMode, E::ListenerMode};
    const std::vector<E> configs = {E::TalkerConfig, E::ListenerConfig};
    const uint32_t AM = ActApplyMode, Rq = ActRequest, V = ActValidate, RB = ActRunButtons;
    // Settles both sides, whichever side the event belongs to. ActSettleSide, used by the
    // configuration and stop rows, is a flag of its own.
    const uint32_t Settle = ActSettleListener | ActSettleTalker;
    // Emptying and reloading go together in these entries; actionsOfEveryRow checks separately
    // that no row empties the table without reloading it.
    const uint32_t Table = ActEmptyTable | ActReloadTable;
    // Built on the first call and kept for the whole run, so the reference returned stays valid
    // and the many lookups do not build the list again.
    static const std::vector<ExpectedRow> rows = {
        {{E::WorkOffline}, {S::Idle, S::Acquiring}, -1, -1, AM | Rq},
        {{E::WorkOffline}, {S::Offline, S::Running, S::SavePending}, -1, -1, AM | Rq},
        {{E::WorkOffline}, {S::Ready}, -1, -1, AM | Rq | V},
        {{E::WorkOffline}, {S::Loaded, S::Resuming}, -1, -1, AM | Rq},
        {{E::GpsDeltaLarge}, {S::Resuming}, -1, -1, 0},
        {{E::GpsDeltaSmall}, {S::Resuming}, -1, -1, 0},
        {gps, {S::Idle, S::Loaded}, -1, -1, AM | Rq},
        {gps, {S::Acquiring, S::Offline}, -1, -1, AM | Rq | V | RB},
        {gps, {S::Ready}, -1, -1, AM | Rq | V},
        {gps, {S::Running}, -1, -1, AM | Rq | RB},
        {gps, {S::SavePending}, -1, -1, AM | Rq | V | RB | ActSave},
        {{E::GpsSuccess}, {S::Resuming}, -1, -1, AM | Rq},
        {{E::GpsFailure}, {S::Resuming}, -1, -1, AM | Rq | V | RB},
        {{E::LineCardsInvalidate}, {S::Ready}, -1, -1, V | RB},
        {{E::LineCardsValidate}, {S::Ready}, -1, -1, Rq | V | RB},
        {{E::LineCardsValidate}, {S::Running}, 1, -1, Settle | Rq | V | RB},
        {{E::LineCardsValidate}, {S::Running}, 0, -1, Rq},
        {cards, {S::Idle, S::Acquiring, S::Offline, S::Loaded, S::Resuming}, -1, -1, Rq},
        // A save waiting for its position keeps the controller: a change of the cards
        // only counts them again once they are back.
        {{E::LineCardsInvalidate}, {S::SavePending}, -1, -1, 0},
        {{E::LineCardsValidate}, {S::SavePending}, -1, -1, Rq},
        {modes, {S::Idle, S::Acquiring, S::Resuming, S::Loaded}, -1, -1, ActModeEvent | Rq},
        {modes,
         {S::Offline, S::Running, S::SavePending, S::Ready},
         -1,
         -1,
         ActModeEvent | Rq | V | RB},
        {configs, {S::Ready}, -1, -1, ActSettleSide | ActMarkConfigChanged | Rq | V | RB},
        {configs, {S::Running}, -1, -1, ActSettleSide | Table | ActMarkConfigChanged | Rq | V | RB},
        {configs,
         {S::Idle, S::Acquiring, S::Offline, S::SavePending, S::Loaded, S::Resuming},
         -1,
         -1,
         ActSettleSide | Table},
        {{E::TalkerStart, E::ListenerStart}, {S::Ready}, -1, -1, Rq | V},
        {{E::TalkerStart, E::ListenerStart}, {S::Running}, -1, -1, Rq},
        {{E::TalkerStop, E::ListenerStop}, anyState, -1, -1, ActSettleSide | Table | Rq},
        {{E::ListenerSave}, {S::Ready, S::Running}, -1, 0, Table | AM | Rq | ActRecompute | RB},
        {{E::ListenerSave},
         {S::Running},
         -1,
         1,
         Settle | Table | AM | Rq | V | ActRecompute | RB | ActSave},
        {{E::ListenerSave},
         {S::Ready},
         -1,
         1,
         Settle | Table | AM | Rq | ActRecompute | RB | ActSave},
        {{E::CsvSaved}, {S::Ready}, -1, -1, Rq},
        {{E::CsvSaved}, {S::Running, S::SavePending}, -1, -1, Rq | V | RB},
        {{E::CsvLoaded}, {S::Idle}, -1, -1, Table | Rq | ActRecompute},
    };
    return rows;
}

// The expected actions, or NoRow when the event does nothing there.
qint64 expectedActions(JobEvent event, JobState state, bool cardSetChanged, bool positionValid)
{
    // A linear search in which all four conditions must hold. For LineCardsValidate in Running
    // with an unchanged card set, the entry with guard 1 is passed over and the one with guard 0
    // gives ActRequest alone.
    for (const ExpectedRow &row : expectedRows()) {
        // A generic lambda, since it searches a list of events in one call and a list of states in
        // the next.
        const auto has = [](const auto &list, auto item) {
            return std::find(list.begin(), list.end(), item) != list.end();
        };
        if (has(row.events, event) && has(row.states, state) &&
            (row.cardSetChanged < 0 || row.cardSetChanged == int(cardSetChanged)) &&
            (row.positionValid < 0 || row.positionValid == int(positionValid)))
            return row.actions;
    }
    // Reached for pairings that no entry names, such as LineCardsInvalidate in Running. The return
    // type is signed and 64 bits wide, so -2 cannot be mistaken for any 32-bit mask.
    return NoRow;
}
} // namespace

// Qt Test runs each private slot as a test, and a slot ending in _data fills the rows for the slot
// of the same name without the ending. The two names have to be changed together, or the test
// loses its columns.
class TstJobTable : public QObject
{
    Q_OBJECT

private slots:
    void transitions_data();
    void transitions();
    void actionsOfEveryRow_data();
    void actionsOfEveryRow();
    void actionsOfTheModeEvents();
    void cardProperties_data();
    void cardProperties();
    void talkerStartPair_data();
    void talkerStartPair();
    void cardAlignment_data();
    void cardAlignment();
    void deletionRuns_data();
    void deletionRuns();
    void cardsMappedToNewBlocks_data();
    void cardsMappedToNewBlocks();
    void mixedCards_data();
    void mixedCards();
    void firmwareListText();
    void startPairShift_data();
    void startPairShift();
};

using validation::TestedBlock;
using Blocks = std::vector<TestedBlock>;
using CardMap = std::map<int, int>;
// The aliases are needed as well as the declarations: a macro would split std::map<int, int> at
// its comma into two arguments. Without the declarations the types could not be used as test
// columns.
Q_DECLARE_METATYPE(Blocks)
Q_DECLARE_METATYPE(CardMap)
using Runs = QVector<std::pair<int, int>>;
Q_DECLARE_METATYPE(Runs)

void TstJobTable::transitions_data()
{
    // The column names and types have to match the QFETCH lines of transitions(), and each row
    // streams its values in this order. role is the part the controller plays at the moment, mode
    // the one the job is set to.
    QTest::addColumn<JobEvent>("event");
    QTest::addColumn<JobState>("state");
    QTest::addColumn<bool>("cardSetChanged");
    QTest::addColumn<bool>("positionValid");
    QTest::addColumn<CommsState>("comms");
    QTest::addColumn<Mode>("role");
    QTest::addColumn<Mode>("mode");
    QTest::addColumn<bool>("stopChecked");
    // Written as plain numbers of JobState, which transitions() compares with the row's own
    // newState.
    QTest::addColumn<int>("newState"); // NoRow: the event does nothing; Same: unchanged
    QTest::addColumn<int>("request");  // NoRequest: none

    using E = JobEvent;
    using S = JobState;
    using C = CommsState;
    // Short names to keep the rows readable. N goes with the rows where no controller is held, so
    // that role and mode can differ.
    const Mode T = Mode::Talker, L = Mode::Listener, N = Mode::None;

    // Starting and stopping a run.
    QTest::newRow("start while collecting: Running, no request")
        << E::TalkerStart << S::Ready << false << true << C::CollectingInfo << T << T << false << 4
        << NoRequest;
    // The same start as in the row above, but with the controller idle: the state becomes 4 in
    // both, and only here is a request issued at once. A run started while the cards are still
    // being collected gets its 14 from the validate row further down.
    QTest::newRow("start at idle")
        << E::TalkerStart << S::Ready << false << true << C::Idle << T << T << false << 4 << 14;
    // Stopping asks the controller to stop but leaves the job in Running, so the start after it
    // finds Running and changes no state either.
    QTest::newRow("stop keeps Running") << E::TalkerStop << S::Running << false << true
                                        << C::Talking << T << T << true << Same << 13;
    QTest::newRow("start again after stop") << E::TalkerStart << S::Running << false << true
                                            << C::Idle << T << T << false << Same << 14;
    // The controller is listening, yet nothing is asked of it: the state counts as well as what
    // the controller is doing.
    QTest::newRow("stop while not Running") << E::ListenerStop << S::Ready << false << true
                                            << C::Listening << L << L << true << Same << NoRequest;
    // The controller is busy with the other side's work, so the start has to be sent. In the next
    // row it already does what is asked, and nothing is sent.
    QTest::newRow("listener start while the talker talks")
        << E::ListenerStart << S::Running << false << true << C::Talking << L << L << false << Same
        << 14;
    QTest::newRow("talker start while talking")
        << E::TalkerStart << S::Running << false << true << C::Talking << T << T << false << Same
        << NoRequest;
    // Line cards.
    QTest::newRow("validate while Running, same set, stop off: resumes")
        << E::LineCardsValidate << S::Running << false << true << C::Idle << T << T << false << Same
        << 14;
    // Differs from the row above in the stop button alone: with it checked the run is not resumed,
    // and the request is 12 instead of 14.
    QTest::newRow("validate while Running, same set, stop on")
        << E::LineCardsValidate << S::Running << false << true << C::Idle << T << T << true << Same
        << 12;
    // The changed set takes the job from Running to 3, and the request is chosen for that new
    // state. This gives 12 although the stop button is off; read in the old state it would look
    // like the resuming row with its 14.
    QTest::newRow("validate while Running, new set")
        << E::LineCardsValidate << S::Running << true << true << C::Idle << T << T << false << 3
        << 12;
    QTest::newRow("validate while Ready") << E::LineCardsValidate << S::Ready << false << true
                                          << C::Idle << T << T << false << Same << 12;
    QTest::newRow("invalidate while Ready")
        << E::LineCardsInvalidate << S::Ready << false << true << C::CountingCards << T << T
        << false << Same << NoRequest;
    // A save that stopped the talker counts its cards afresh, then asks for the position.
    QTest::newRow("line cards while SavePending: on to the position")
        << E::LineCardsValidate << S::SavePending << false << false << C::Idle << T << T << false
        << Same << 3;
    QTest::newRow("line card change while SavePending: the count goes on")
        << E::LineCardsInvalidate << S::SavePending << false << false << C::CountingCards << T << T
        << false << Same << NoRequest;
    // Five states in which either card event leaves the state as it is and issues request 0. The
    // state number goes into the row name to keep the names apart.
    for (S s : {S::Idle, S::Acquiring, S::Offline, S::Loaded, S::Resuming}) {
        QTest::addRow("line cards in state %d close the controller", toInt(s))
            << E::LineCardsValidate << s << false << false << C::Idle << T << T << false << Same
            << 0;
        QTest::addRow("line card change in state %d closes the controller", toInt(s))
            << E::LineCardsInvalidate << s << false << false << C::CountingCards << T << T << false
            << Same << 0;
    }
    // Mode events.
    QTest::newRow("first mode event") << E::TalkerMode << S::Idle << false << false
                                      << C::NoController << N << L << false << 1 << 15;
    // A controller is held here in the talker role while the listener is asked for, so the request
    // differs from the 15 issued when none is held. When the role already fits, as in the next
    // row, nothing is asked.
    QTest::newRow("other mode while held: 17, not 15")
        << E::ListenerMode << S::Ready << false << true << C::Idle << T << T << false << Same << 17;
    QTest::newRow("mode of the role: no request")
        << E::TalkerMode << S::Ready << false << true << C::Idle << T << T << false << Same
        << NoRequest;
    QTest::newRow("mode from Offline") << E::ListenerMode << S::Offline << false << false
                                       << C::NoController << N << L << false << 3 << 15;
    QTest::newRow("mode on loaded results") << E::ListenerMode << S::Loaded << false << true
                                            << C::NoController << N << L << false << 7 << 15;
    // Offline.
    QTest::newRow("offline from Acquiring: Idle")
        << E::WorkOffline << S::Acquiring << false << false << C::LookingForDevice << T << T
        << false << 0 << 15;
    // Going offline from Ready or Running ends in 2, whereas Acquiring drops back to 0 and
    // Resuming to 6, the state that loading a file leaves, so loaded results are still treated as
    // loaded.
    QTest::newRow("offline from Ready") << E::WorkOffline << S::Ready << false << true
                                        << C::LookingForDevice << T << T << false << 2 << 15;
    QTest::newRow("offline from Running") << E::WorkOffline << S::Running << false << true
                                          << C::LookingForDevice << T << T << false << 2 << 15;
    QTest::newRow("offline from Resuming") << E::WorkOffline << S::Resuming << false << true
                                           << C::LookingForDevice << T << T << false << 6 << 15;
    // GPS.
    QTest::newRow("far fix while Resuming")
        << E::GpsDeltaLarge << S::Resuming << false << true << C::AwaitingPosition << T << T
        << false << 6 << NoRequest;
    // The near fix ends Resuming in 3 and the far one in 6. Both rows carry no actions at all, so
    // no request is looked up.
    QTest::newRow("near fix while Resuming")
        << E::GpsDeltaSmall << S::Resuming << false << true << C::AwaitingPosition << T << T
        << false << 3 << NoRequest;
    // The distance events have a row in Resuming alone. With NoRow the test ends before it looks
    // at the request column.
    QTest::newRow("near fix while Acquiring does nothing")
        << E::GpsDeltaSmall << S::Acquiring << false << true << C::AwaitingPosition << T << T
        << false << NoRow << NoRequest;
    QTest::newRow("GPS success while Acquiring")
        << E::GpsSuccess << S::Acquiring << false << true << C::AwaitingPosition << T << T << false
        << 3 << 6;
    // Success and failure part here: success goes to 6 with request 1, failure to 3 with request
    // 6.
    QTest::newRow("GPS success while Resuming") << E::GpsSuccess << S::Resuming << false << true
                                                << C::AwaitingPosition << T << T << false << 6 << 1;
    QTest::newRow("GPS failure while Resuming") << E::GpsFailure << S::Resuming << false << false
                                                << C::AwaitingPosition << T << T << false << 3 << 6;
    QTest::newRow("GPS result while SavePending")
        << E::GpsFailure << S::SavePending << false << false << C::AwaitingPosition << L << L
        << false << 3 << 6;
    // Configuration.
    QTest::newRow("config while Running and collecting: sleep")
        << E::TalkerConfig << S::Running << false << true << C::CountingCards << T << T << false
        << 3 << 16;
    QTest::newRow("config while Running and talking")
        << E::TalkerConfig << S::Running << false << true << C::Talking << T << T << false << 3
        << 13;
    // The state still moves from Running to 3, because the configuration has changed for the job.
    // The controller plays the listener, so the talker's change gives no reason to interrupt it.
    QTest::newRow("config for a side the controller does not play")
        << E::TalkerConfig << S::Running << false << true << C::Talking << L << T << false << 3
        << NoRequest;
    QTest::newRow("config while Ready and listening")
        << E::ListenerConfig << S::Ready << false << true << C::Listening << L << L << false << Same
        << 13;
    QTest::newRow("config while Idle") << E::ListenerConfig << S::Idle << false << false
                                       << C::NoController << N << L << false << Same << NoRequest;
    // Saving.
    QTest::newRow("save without a position while talking: 9, not 3")
        << E::ListenerSave << S::Running << false << false << C::Talking << L << L << false << 5
        << 9;
    // An idle controller can be asked for the position straight away with 3. In the row above it
    // is talking, so 9 goes first, and the 3 follows from the line card event that arrives in
    // SavePending.
    QTest::newRow("save without a position at idle")
        << E::ListenerSave << S::Ready << false << false << C::Idle << L << L << false << 5 << 3;
    QTest::newRow("save with a position, Running") << E::ListenerSave << S::Running << false << true
                                                   << C::Listening << L << L << false << 3 << 9;
    // The table row does carry ActRequest, but jobRequest finds nothing to ask of an idle
    // controller. A row with that flag may therefore still end without a request.
    QTest::newRow("save with a position, Ready at idle")
        << E::ListenerSave << S::Ready << false << true << C::Idle << L << L << false << Same
        << NoRequest;
    QTest::newRow("save while Idle does nothing")
        << E::ListenerSave << S::Idle << false << true << C::NoController << N << L << false
        << NoRow << NoRequest;
    // Request 9 depends on a controller being there: the next row has the same event and state
    // with none, and nothing is issued.
    QTest::newRow("saved while Ready at idle")
        << E::CsvSaved << S::Ready << false << true << C::Idle << L << L << false << Same << 9;
    QTest::newRow("saved while Ready, no controller")
        << E::CsvSaved << S::Ready << false << true << C::NoController << N << L << false << Same
        << NoRequest;
    QTest::newRow("saved while SavePending")
        << E::CsvSaved << S::SavePending << false << true << C::AwaitingPosition << L << L << false
        << 3 << NoRequest;
    // Loading.
    QTest::newRow("loaded with a controller")
        << E::CsvLoaded << S::Idle << false << true << C::Idle << T << L << false << 6 << 0;
    QTest::newRow("loaded without a controller")
        << E::CsvLoaded << S::Idle << false << true << C::NoController << N << L << false << 6
        << NoRequest;
    // Loading is accepted in Idle alone, so a file cannot replace the results of a job in
    // progress.
    QTest::newRow("loaded into a job does nothing")
        << E::CsvLoaded << S::Ready << false << true << C::Idle << T << L << false << NoRow
        << NoRequest;
}

void TstJobTable::transitions()
{
    QFETCH(JobEvent, event);
    QFETCH(JobState, state);
    QFETCH(bool, cardSetChanged);
    QFETCH(bool, positionValid);
    QFETCH(CommsState, comms);
    QFETCH(Mode, role);
    QFETCH(Mode, mode);
    QFETCH(bool, stopChecked);
    QFETCH(int, newState);
    QFETCH(int, request);

    // The pointer is null when the event does nothing in that state, which is a different answer
    // from a row with no actions.
    const JobTransition *row = findJobTransition(event, state, cardSetChanged, positionValid);
    if (newState == NoRow) {
        QVERIFY(!row);
        return;
    }
    QVERIFY(row);
    QCOMPARE(int(row->newState), newState == Same ? -1 : newState);
    // The request is read in the state the row leaves the job in.
    const JobState after = row->newState >= 0 ? JobState(row->newState) : state;
    // Takes the state after the transition, not the one before. For a changed card set in Running
    // the row says 3, so jobRequest sees Ready; for an unchanged one newState is -1 and it sees
    // Running.
    const RequestContext context{event, after, comms, role, mode, stopChecked};
    // jobRequest is called only for a row with ActRequest, so a row without that flag and a lookup
    // that finds nothing both come out as NoRequest.
    const std::optional<Request> issued =
        (row->actions & ActRequest) ? jobRequest(*row, context) : std::nullopt;
    QCOMPARE(issued ? toInt(*issued) : NoRequest, request);
}

void TstJobTable::actionsOfEveryRow_data()
{
    QTest::addColumn<JobEvent>("event");
    // One row per event, taken from the enum's count, so that an event added later is tested
    // without a change here. It fails until expectedRows names it, if the real table handles it.
    for (int e = 0; e < JobEventCount; ++e)
        QTest::newRow(jobEventName(JobEvent(e))) << JobEvent(e);
}

// Every state and guard of the event: the row found runs exactly the documented
// actions (a missing one, such as the configuration mark, goes unseen otherwise).
void TstJobTable::actionsOfEveryRow()
{
    QFETCH(JobEvent, event);
    for (int s = 0; s < JobStateCount; ++s) {
        for (const bool cardSetChanged : {false, true}) {
            for (const bool positionValid : {false, true}) {
                const JobState state = JobState(s);
                // Looked up with the same four values as the real row below, so the two tables are
                // compared case by case.
                const qint64 expected =
                    expectedActions(event, state, cardSetChanged, positionValid);
                const JobTransition *row =
                    findJobTransition(event, state, cardSetChanged, positionValid);
                const QByteArray where = QByteArray("state ") + QByteArray::number(s) +
                                         ", card set changed " +
                                         QByteArray::number(cardSetChanged) + ", position valid " +
                                         QByteArray::number(positionValid);
                // Fails both ways: for a row the hand-written table does not know and for an entry
                // the real table lacks. The null row is skipped only after this check, and the
                // lines below may use the pointer.
                QVERIFY2(bool(row) == (expected != NoRow), where.constData());
                if (!row)
                    continue;
                // Compares the whole mask, so an action too many fails as well as one too few;
                // both values are printed in hex to show which flag differs.
                QVERIFY2(qint64(row->actions) == expected,
                         (where + ": actions 0x" + QByteArray::number(row->actions, 16) +
                          ", expected 0x" + QByteArray::number(expected, 16))
                             .constData());
                // The table is reloaded whenever it was emptied.
                QVERIFY(!(row->actions & ActEmptyTable) || (row->actions & ActReloadTable));
            }
        }
    }
}

void TstJobTable::actionsOfTheModeEvents()
{
    // Every mode row starts the clock, settles both sides, empties and reloads the
    // table, applies the mode and projects the converse view.
    for (JobState s :
         {JobState::Idle, JobState::Acquiring, JobState::Offline, JobState::Ready,
          JobState::Running, JobState::SavePending, JobState::Loaded, JobState::Resuming}) {
        // The guards are both false because no mode entry depends on them.
        const JobTransition *row = findJobTransition(JobEvent::TalkerMode, s, false, false);
        QVERIFY(row);
        QCOMPARE(row->actions & ActModeEvent, ActModeEvent);
        // The same four states as in the second entry for modes in expectedRows. In the other
        // four, validation and the run buttons must be absent, not merely unchecked.
        const bool validates = s == JobState::Offline || s == JobState::Ready ||
                               s == JobState::Running || s == JobState::SavePending;
        QCOMPARE(bool(row->actions & ActValidate), validates);
        QCOMPARE(bool(row->actions & ActRunButtons), validates);
    }
    // The save is the last action, so the saved event sees the new state.
    QCOMPARE(jobActionOrder[std::size(jobActionOrder) - 1], ActSave);
    // Validation reads the configuration mark, so the mark comes first.
    const auto at = [](JobAction a) {
        // Gives the position of an action in the run order, counted from 0; one that is not in the
        // list gets the position just past the end.
        return std::find(std::begin(jobActionOrder), std::end(jobActionOrder), a) -
               std::begin(jobActionOrder);
    };
    QVERIFY(at(ActMarkConfigChanged) < at(ActValidate));
    QVERIFY(at(ActApplyMode) < at(ActRequest));
    QVERIFY(at(ActRequest) < at(ActValidate));
}

void TstJobTable::cardProperties_data()
{
    QTest::addColumn<int>("pairs");
    QTest::addColumn<int>("wires");
    QTest::addColumn<int>("model");
    QTest::addColumn<int>("firmware");
    QTest::addColumn<int>("idClass");
    QTest::addColumn<int>("bits");

    // The row with all six bits set; each of the later rows with another result clears two of
    // them, which shows what they depend on.
    QTest::newRow("20 pairs, current firmware") << 20 << 2 << 3 << 23 << 4 << 0x3F;
    QTest::newRow("10 pairs counts as 20") << 10 << 2 << 3 << 23 << 4 << 0x3F;
    // 0x3A lacks 0x01 and 0x04: 16 pairs cost the size bit and model 32 the model bit.
    QTest::newRow("16-pair splitter") << 16 << 2 << 32 << 23 << 4 << 0x3A;
    // 0x35 lacks 0x02 for the four wires and 0x08 for firmware 22. Firmware 24 in the next row
    // keeps 0x08 and loses 0x10, so firmware 23 is the one that has both.
    QTest::newRow("four wires, old firmware") << 20 << 4 << 3 << 22 << 4 << 0x35;
    QTest::newRow("newer firmware, other class") << 20 << 2 << 31 << 24 << 3 << 0x0F;
}

void TstJobTable::cardProperties()
{
    QFETCH(int, pairs);
    QFETCH(int, wires);
    QFETCH(int, model);
    QFETCH(int, firmware);
    QFETCH(int, idClass);
    // A static call, so no conversation with a controller has to exist.
    QTEST(ControllerConversation::cardProperties(pairs, wires, model, firmware, idClass), "bits");
}

void TstJobTable::talkerStartPair_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("layout");
    QTest::addColumn<int>("value");

    // Upper and lower case are alike. In this layout each LT step is 96 pairs: LT3 starts at 2 *
    // 96 + 1 = 193 and LT8, the last one accepted, at 7 * 96 + 1 = 673.
    QTest::newRow("lt3, NBN decimal") << "lt3" << 2 << 193;
    QTest::newRow("LT1, NBN row+pair") << "LT1" << 4 << 1;
    QTest::newRow("LT8") << "LT8" << 2 << 673;
    QTest::newRow("LT9: none") << "LT9" << 2 << -1;
    QTest::newRow("LT0: none") << "LT0" << 2 << -1;
    QTest::newRow("LT under the normal layout: none") << "LT3" << 0 << -1;
    // A block number, not a pair number: 4 * 16 + 1 = 65. The same text is taken as the pair
    // itself in the layouts of the two rows that follow.
    QTest::newRow("5, row+pair: block 5") << "5" << 4 << 65;
    QTest::newRow("250, normal") << "250" << 0 << 250;
    QTest::newRow("7, loopback") << "7" << 6 << 7;
    QTest::newRow("empty") << "" << 0 << -1;
    QTest::newRow("not a number") << "x12" << 2 << -1;
}

void TstJobTable::talkerStartPair()
{
    QFETCH(QString, text);
    QFETCH(int, layout);
    QTEST(talkerStartPairValue(text, layout), "value");
}

void TstJobTable::cardAlignment_data()
{
    QTest::addColumn<QVector<int>>("sizes");
    QTest::addColumn<int>("start");
    QTest::addColumn<Blocks>("blocks");
    QTest::addColumn<CardMap>("aligned");
    QTest::addColumn<QVector<int>>("conflicts");

    // Each block is its index, its first pair and its size, so these two cover pairs 1-20 and
    // 21-40. The aligned map goes from the card's position to the block's index.
    const Blocks two = {{0, 1, 20}, {1, 21, 20}};
    QTest::newRow("exactly on the tested blocks")
        << QVector<int>{20, 20} << 1 << two << CardMap{{0, 0}, {1, 1}} << QVector<int>{};
    // The cards cover 2-21 and 22-41. They touch both blocks without starting on either, so
    // nothing is aligned and both blocks are in conflict.
    QTest::newRow("shifted by one: both conflict")
        << QVector<int>{20, 20} << 2 << two << CardMap{} << QVector<int>{0, 1};
    QTest::newRow("second card on the first block")
        << QVector<int>{20} << 21 << two << CardMap{{0, 1}} << QVector<int>{};
    QTest::newRow("range starts right after the last block")
        << QVector<int>{20} << 41 << two << CardMap{} << QVector<int>{};
    // The card covers 41-60 and the block starts at 61: neighbours do not conflict. Starting at 42
    // in the next row, the card reaches pair 61, and that one shared pair is enough.
    QTest::newRow("range ends right before a block")
        << QVector<int>{20} << 41 << Blocks{{0, 61, 10}} << CardMap{} << QVector<int>{};
    QTest::newRow("range ends one pair into a block")
        << QVector<int>{20} << 42 << Blocks{{0, 61, 10}} << CardMap{} << QVector<int>{0};
    QTest::newRow("block starting inside, range reaching into it")
        << QVector<int>{20} << 52 << Blocks{{0, 61, 10}} << CardMap{} << QVector<int>{0};
    // The second card starts on pair 11 like the block, but holds 10 pairs against its 20. The
    // same first pair alone does not align them.
    QTest::newRow("card starts on the block with another size")
        << QVector<int>{10, 10} << 1 << Blocks{{0, 11, 20}} << CardMap{} << QVector<int>{0};
    // The conflict is reported as 3, the block's own index, and not as its place in the list,
    // which is 0.
    QTest::newRow("block inside a card")
        << QVector<int>{20} << 1 << Blocks{{3, 5, 10}} << CardMap{} << QVector<int>{3};
    // The order of the list must not matter: card 1 is matched with block 1 although that block
    // comes first, and block 0 conflicts because it holds 16 pairs and not 20.
    QTest::newRow("blocks visited out of order")
        << QVector<int>{20, 20} << 1 << Blocks{{1, 21, 20}, {0, 1, 16}} << CardMap{{1, 1}}
        << QVector<int>{0};
}

void TstJobTable::cardAlignment()
{
    QFETCH(QVector<int>, sizes);
    QFETCH(int, start);
    QFETCH(Blocks, blocks);
    const validation::Alignment result = validation::alignCards(sizes, start, blocks);
    QTEST(result.cardBlocks, "aligned");
    QTEST(result.conflicts, "conflicts");
}

void TstJobTable::deletionRuns_data()
{
    QTest::addColumn<QVector<int>>("blocks");
    QTest::addColumn<Runs>("runs");
    QTest::newRow("none") << QVector<int>{} << Runs{};
    QTest::newRow("one") << QVector<int>{4} << Runs{{4, 4}};
    // Both ends of a run are included, and the input need not be sorted: 5, 6 and 7 become one
    // run. Working from the highest down, removing a run leaves the indexes of those still to go
    // unchanged.
    QTest::newRow("runs, highest first")
        << QVector<int>{7, 1, 2, 3, 5, 6, 9} << Runs{{9, 9}, {5, 7}, {1, 3}};
    QTest::newRow("repeats count once") << QVector<int>{2, 2, 3} << Runs{{2, 3}};
}

void TstJobTable::deletionRuns()
{
    QFETCH(QVector<int>, blocks);
    QTEST(validation::deletionRuns(blocks), "runs");
}

void TstJobTable::cardsMappedToNewBlocks_data()
{
    QTest::addColumn<QVector<int>>("sizes");
    QTest::addColumn<int>("start");
    QTest::addColumn<Blocks>("blocks");
    QTest::addColumn<CardMap>("mapped");
    QTest::newRow("all new") << QVector<int>{20, 10} << 101 << Blocks{{2, 101, 20}, {3, 121, 10}}
                             << CardMap{{0, 2}, {1, 3}};
    // The cards start at 1, 21 and 41. The one at 21 has no block, but its 20 pairs still have to
    // be counted, or the third card would not meet the block at 41.
    QTest::newRow("a skipped card leaves a gap")
        << QVector<int>{20, 20, 20} << 1 << Blocks{{0, 1, 20}, {1, 41, 20}}
        << CardMap{{0, 0}, {2, 1}};
    QTest::newRow("a block before the first card is passed over")
        << QVector<int>{20} << 21 << Blocks{{0, 1, 20}, {1, 21, 20}} << CardMap{{0, 1}};
    // Unlike alignCards this mapping reports no conflict; a card whose size does not fit is simply
    // left out.
    QTest::newRow("size differs") << QVector<int>{20} << 1 << Blocks{{0, 1, 10}} << CardMap{};
    QTest::newRow("no blocks") << QVector<int>{20} << 1 << Blocks{} << CardMap{};
}

void TstJobTable::cardsMappedToNewBlocks()
{
    QFETCH(QVector<int>, sizes);
    QFETCH(int, start);
    QFETCH(Blocks, blocks);
    QTEST(validation::mapCardsToBlocks(sizes, start, blocks), "mapped");
}

void TstJobTable::mixedCards_data()
{
    QTest::addColumn<int>("all");
    QTest::addColumn<int>("missing");
    QTest::addColumn<bool>("mixed");
    QTest::newRow("alike") << 0x3F << 0x00 << false;
    QTest::newRow("sizes mixed") << 0x3F << 0x01 << true;
    // The first value holds the bits that some card has, the second those that some card lacks; a
    // bit in both means the cards differ. Here 0x3E and 0x03 share 0x02, the wires bit.
    QTest::newRow("wires mixed") << 0x3E << 0x03 << true;
    QTest::newRow("models mixed") << 0x3C << 0x07 << true;
    // Both firmware bits, 0x08 and 0x10, are in the two values, yet the cards do not count as
    // mixed: size, wires and model decide.
    QTest::newRow("firmware mixed is fine") << 0x3F << 0x18 << false;
    // Every card lacks the size bit, so they agree on it: 0x3E and 0x01 have no bit in common.
    QTest::newRow("none has the size bit") << 0x3E << 0x01 << false;
}

void TstJobTable::mixedCards()
{
    QFETCH(int, all);
    QFETCH(int, missing);
    QTEST(validation::mixedCards(all, missing), "mixed");
}

void TstJobTable::firmwareListText()
{
    // Each serial number gets a line of its own with the line break in front, so the text has none
    // at its end, and an empty list leaves just the heading.
    QCOMPARE(validation::firmwareListText(QStringLiteral("Head"), {810001u, 7u}),
             QStringLiteral("Head\nLine card serial number ending in:810001"
                            "\nLine card serial number ending in:7"));
    QCOMPARE(validation::firmwareListText(QStringLiteral("Head"), {}), QStringLiteral("Head"));
}

// A listener's records as (own pair, far pair): far 0 reached nothing, own 0 is an empty
// slot (a loaded file's gap, a purged block), a negative own pair a placeholder whose
// far end is shifted too.
using OwnFar = QVector<QPoint>;
Q_DECLARE_METATYPE(OwnFar)

void TstJobTable::startPairShift_data()
{
    QTest::addColumn<OwnFar>("records");
    QTest::addColumn<int>("offset"); // 0: nothing told
    QTest::addColumn<QPoint>("talker");
    QTest::addColumn<QPoint>("listener");
    // Builds pairs that are each heard by pairs lower by the given number: shifted(41, 43, 40)
    // gives 41-1, 42-2 and 43-3.
    const auto shifted = [](int first, int last, int by) {
        OwnFar list;
        for (int own = first; own <= last; ++own)
            list << QPoint(own, own - by);
        return list;
    };
    QTest::newRow("shifted by 40") << shifted(41, 46, 40) << 40 << QPoint(1, 6) << QPoint(41, 46);
    QTest::newRow("shifted, empty slots between and after")
        << (OwnFar{{0, 0}} + shifted(41, 43, 40) + OwnFar{{0, 0}} + shifted(44, 46, 40) +
            OwnFar{{0, 0}})
        << 40 << QPoint(1, 6) << QPoint(41, 46);
    // Pair 47 is shifted by 40 too, but as a placeholder it must not count: the ranges end at 5
    // and 45, not at 7 and 47.
    QTest::newRow("a placeholder does not widen the range")
        << (shifted(41, 45, 40) + OwnFar{{-47, 7}}) << 40 << QPoint(1, 5) << QPoint(41, 45);
    QTest::newRow("straight") << shifted(1, 10, 0) << 0 << QPoint() << QPoint();
    QTest::newRow("three shifted are the cable's fault")
        << (shifted(41, 43, 40) + OwnFar{{0, 0}}) << 0 << QPoint() << QPoint();
    // Four of the eight heard pairs are shifted, and exactly half is not enough. In the next row
    // four are shifted and five reached nothing; those five are left out, so all the heard pairs
    // agree.
    QTest::newRow("half shifted is not most")
        << (shifted(41, 44, 40) + shifted(45, 48, 0)) << 0 << QPoint() << QPoint();
    QTest::newRow("unheard pairs do not count against it")
        << (shifted(41, 44, 40) + OwnFar{{45, 0}, {46, 0}, {47, 0}, {48, 0}, {49, 0}}) << 40
        << QPoint(1, 4) << QPoint(41, 44);
}

void TstJobTable::startPairShift()
{
    QFETCH(OwnFar, records);
    // Keeps the records alive while inSlots holds plain pointers to them. The two lists differ in
    // length as soon as there is an empty slot.
    std::vector<std::unique_ptr<TestRecord>> owned;
    std::vector<const TestRecord *> inSlots;
    for (const QPoint &ownFar : records) {
        if (ownFar.x() == 0) {
            inSlots.push_back(nullptr);
            continue;
        }
        auto record = std::make_unique<TestRecord>();
        record->ownEnd.pairA = qAbs(ownFar.x());
        record->farEnd.pairA = ownFar.y();
        // A far pair of 0 gets no cable flag, which makes it a pair that reached nothing.
        if (ownFar.y() > 0)
            record->farEnd.flagsA = FLAG_CABLE_X;
        // Added to the cable flag, not put in its place, so a placeholder differs from a heard
        // pair by this flag alone.
        if (ownFar.x() < 0)
            record->farEnd.flagsA |= FLAG_PLACEHOLDER;
        // The pointer has to be taken before the record is moved into owned. The move hands over
        // the ownership and leaves the record where it is, so the pointer stays good.
        inSlots.push_back(record.get());
        owned.push_back(std::move(record));
    }
    const std::optional<StartPairShift> shift = findStartPairShift(inSlots);
    QFETCH(int, offset);
    // An offset of 0 in the row stands for no finding at all, so the straight cable and the cases
    // with too few shifted pairs are checked here and end below.
    QCOMPARE(shift.has_value(), offset != 0);
    if (!shift)
        return;
    QCOMPARE(shift->offset, offset);
    QFETCH(QPoint, talker);
    QFETCH(QPoint, listener);
    QCOMPARE(QPoint(shift->talkerFirst, shift->talkerLast), talker);
    QCOMPARE(QPoint(shift->listenerFirst, shift->listenerLast), listener);
}

// Runs without a GUI application, which is enough because these tests open no widget.
QTEST_GUILESS_MAIN(TstJobTable)
#include "tst_jobtable.moc"
