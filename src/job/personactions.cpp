// The person's actions that are job rules: the window forwards them and shows the
// outcome. Also the job clock and the recording of a run's replies.
#include "jobsession.h"

#include "controllerconversation.h"
#include "jobperson.h"
#include "jobresults.h"
#include "recordstore.h"
#include "vc620controller.h"

#include <QTimer>

namespace {
// A far-end flag word with this bit clear is a real result, not a placeholder.
constexpr int PlaceholderBit = int(0x80000000u);

JobEvent configEvent(Mode side)
{
    return side == Mode::Talker ? JobEvent::TalkerConfig : JobEvent::ListenerConfig;
}
} // namespace

// When the listener moves, results are settled and blocks purged while the old cable is still the
// chosen one, so this has to come before m_results takes the new cable. The configuration event
// goes out last, whichever side the job works as.
void JobSession::chooseCable(Mode side, const QString &cable, int startPair, bool moving)
{
    if (moving && side == Mode::Listener && m_store) {
        m_store->settleResults(PERSPECTIVE_LISTENER);
        m_store->purgeBlocks(false);
    }
    m_results->chooseCable(side, cable, startPair);
    // The hint is compared with the cable just stored, so choosing the hint's own cable again,
    // with its start pair unchanged, keeps it.
    if (side == Mode::Listener)
        withdrawShiftHint(false);
    emit cableChosen(toInt(side), cable);
    processJobEvent(configEvent(side));
}

// The person is asked only when the new cable has no results and the other one has: with results
// on C alone, a move to X asks and a move back to C does not. Without a store or a person the move
// simply goes ahead.
bool JobSession::confirmListenerCableMove(const QString &cable)
{
    if (!m_store || !m_person)
        return true;
    const QString other = cable == QLatin1String("C") ? QStringLiteral("X") : QStringLiteral("C");
    // Moving to a cable without results away from one with results is confirmed.
    if (m_store->hasResultsMatching(cable, 0, PlaceholderBit) ||
        !m_store->hasResultsMatching(other, 0, PlaceholderBit))
        return true;
    return m_person->ask(JobPerson::Kind::Warning, tr("Cable already set"),
                         tr("Are you sure? Results have already been collected for the other "
                            "cable."),
                         JobPerson::Ok | JobPerson::Cancel, JobPerson::Cancel) == JobPerson::Ok;
}

// The value is stored for either side, but the job gets the event only when it works as that side;
// chooseCable raises it regardless.
void JobSession::enterStartPair(Mode side, int startPair)
{
    m_results->setStartPair(side, startPair);
    if (side == Mode::Listener)
        withdrawShiftHint(false);
    if (m_mode == side)
        processJobEvent(configEvent(side));
}

void JobSession::changeLayout(Mode side)
{
    m_results->setUnsaved(true);
    if (m_store && m_person)
        m_store->applyLayoutsToResults(m_person->talkerLayout(), m_person->listenerLayout());
    emit tableReloadNeeded();
    processJobEvent(configEvent(side));
}

void JobSession::choosePerspective()
{
    if (m_mode != Mode::Listener || !m_store || !m_person)
        return;
    // Settled before the rebuild, so that the converse is made from settled results.
    m_store->settleResults(PERSPECTIVE_LISTENER);
    m_store->rebuildConverse(m_person->talkerLayout(), m_person->listenerLayout());
}

void JobSession::save(const QString &exchange, const QString &site)
{
    // One empty field is enough to stop the save; the job then gets no event.
    if (exchange.isEmpty() || site.isEmpty()) {
        if (m_person)
            m_person->ask(JobPerson::Kind::Critical, tr("Required Fields Missing..."),
                          tr("Please fill the Listener Exchange and Site details to save the "
                             "results!"),
                          JobPerson::Ok, JobPerson::Ok);
        return;
    }
    processJobEvent(JobEvent::ListenerSave);
}

void JobSession::headerEdited()
{
    m_results->setUnsaved(true);
}

// With always false the hint stays while the listener's cable and start pair are still the ones it
// was given for, and goes once either differs.
void JobSession::withdrawShiftHint(bool always)
{
    if (m_shiftHint.isEmpty())
        return;
    if (!always && m_results->cable(Mode::Listener) == m_shiftHintCable &&
        m_results->startPair(Mode::Listener) == m_shiftHintStartPair)
        return;
    // The status is withdrawn by its text, so this has to precede the clearing.
    if (m_person)
        m_person->withdrawStatus(m_shiftHint);
    m_shiftHint.clear();
    emit shiftHintChanged(QString());
}

// Takes out whole blocks, even where the range touches only some of their pairs. Returns true only
// after a deletion; on the earlier returns nothing has been changed.
bool JobSession::discardListenerResults(const QString &cable, int firstPair, int lastPair)
{
    TestsList *list = m_store ? m_store->testsFor(PERSPECTIVE_LISTENER, cable) : nullptr;
    const AddressIndex *index = m_store ? m_store->indexFor(PERSPECTIVE_LISTENER, cable) : nullptr;
    if (!list || !index || !m_person)
        return false;
    // The blocks that hold a pair of the range, highest first, so that the indexes of
    // the ones still to go stay as they are.
    QVector<int> blocks;
    int low = 0, high = 0;
    for (int b = int(list->size()) - 1; b >= 0; --b) {
        const auto at = index->find(b);
        const int size = int((*list)[size_t(b)].size());
        if (at == index->end() || size == 0)
            continue;
        // Both ends are inclusive. A block of 32 pairs from 33 spans 33 to 64: a range of 60-70
        // takes it, and the question then names 33-64, while 65-96 passes it by.
        const qint64 first = at->second, last = first + size - 1;
        if (last < firstPair || first > lastPair)
            continue;
        // The first block found sets both bounds and later ones widen them, so this has to run
        // before the block is appended.
        low = blocks.isEmpty() ? int(first) : qMin(low, int(first));
        high = blocks.isEmpty() ? int(last) : qMax(high, int(last));
        blocks << b;
    }
    if (blocks.isEmpty())
        return false;
    const QString range =
        low == high ? QString::number(low) : QStringLiteral("%1-%2").arg(low).arg(high);
    if (m_person->ask(JobPerson::Kind::Warning, tr("Discard results"),
                      tr("Discard the listener's results of pairs %1 on cable %2?\nThey are "
                         "taken out of this job; a file saved before keeps them.")
                          .arg(range, cable),
                      JobPerson::Ok | JobPerson::Cancel, JobPerson::Cancel) != JobPerson::Ok)
        return false;
    // A block the listener's cards are placed on is placed again, empty: the same as
    // entering the start pair anew.
    bool cardsPlacedThere = false;
    // Looked up before the deletion, while the block numbers in the card map and in the list still
    // mean the same blocks.
    const auto links = m_store->cardBlocks[PERSPECTIVE_LISTENER].find(cable);
    if (links != m_store->cardBlocks[PERSPECTIVE_LISTENER].end())
        for (const auto &link : links->second)
            cardsPlacedThere = cardsPlacedThere || blocks.contains(link.second);
    for (int b : blocks)
        m_store->deleteBlocks(PERSPECTIVE_LISTENER, cable, b, b);
    // Deleting a block shifts the ones behind it, so the address indexes are rebuilt before the
    // converse is.
    m_store->rebuildAddressIndexes();
    m_store->rebuildConverse(m_person->talkerLayout(), m_person->listenerLayout());
    m_results->setUnsaved(true);
    withdrawShiftHint(true);
    m_person->showStatus(
        tr("The listener's results of pairs %1 on cable %2 were discarded.").arg(range, cable),
        StatusTimeoutMs);
    // The event is raised only if the job listens on this very cable and is Ready or Running.
    if (cardsPlacedThere && m_mode == Mode::Listener && m_results->cable(Mode::Listener) == cable &&
        (m_state == JobState::Ready || m_state == JobState::Running))
        processJobEvent(JobEvent::ListenerConfig);
    emit tableReloadNeeded();
    return true;
}

bool JobSession::discardShiftedResults()
{
    // Works only while the hint stands. A successful discard withdraws the hint, so a second call
    // returns false.
    const std::optional<StartPairShift> &shift = m_results->lastShift();
    if (m_shiftHint.isEmpty() || !shift)
        return false;
    return discardListenerResults(m_results->lastShiftCable(), shift->listenerFirst,
                                  shift->listenerLast);
}

// Gives -1 while the field is not ready, even if a start pair is stored; validateLineCards ends
// its pass on a value below 1.
int JobSession::validatedStartPair(Mode side) const
{
    if (!m_person || !m_person->startPairFieldReady(toInt(side)))
        return -1;
    return m_results->storedStartPair(side);
}

// Stored value and field are cleared together, so the field does not go on showing a pair the job
// has dropped.
void JobSession::forgetStartPair(Mode side)
{
    m_results->forgetStartPair(side);
    if (m_person)
        m_person->clearStartPairField(toInt(side));
}

// ---------------------------------------------------------------------------------
// The job clock and the auto-save

void JobSession::startJobClock()
{
    // A running clock is left alone: a repeated call neither resets the elapsed time nor emits the
    // signal again.
    if (m_clock.isValid())
        return;
    m_clock.start();
    // Minutes set before the clock was valid were only stored; this call starts the timer for
    // them.
    setAutoSaveMinutes(m_autoSaveMinutes);
    emit jobClockStarted();
}

qint64 JobSession::jobElapsedMs() const
{
    // A clock source, when set, takes precedence even if the job clock has not started.
    if (m_clockSource)
        return m_clockSource();
    return m_clock.isValid() ? m_clock.elapsed() : 0;
}

void JobSession::setAutoSaveMinutes(int minutes)
{
    m_autoSaveMinutes = minutes;
    // The auto-save runs only once the job clock does.
    if (!m_clock.isValid())
        return;
    if (minutes == 0) {
        delete m_autoSaveTimer;
        m_autoSaveTimer = nullptr;
        return;
    }
    if (!m_autoSaveTimer) {
        m_autoSaveTimer = new QTimer(this);
        connect(m_autoSaveTimer, &QTimer::timeout, this, &JobSession::autoSaveDue);
    }
    // Starting a timer that already runs begins its interval anew: 5 minutes set now means 300000
    // ms from now, whatever had passed before.
    m_autoSaveTimer->start(minutes * 60000);
}

// ---------------------------------------------------------------------------------
// Recording

void JobSession::onBeaconAck(int card)
{
    VC620Controller *controller = m_conversation ? m_conversation->controller() : nullptr;
    if (!controller || !m_person)
        return;
    // Recorded before onRunReply, so that the reply is in the results when the run moves on.
    // Without a controller or a person neither step happens.
    m_results->recordTalkerAcks(controller->cardInfoAt(card), card, m_person->talkerLayout(),
                                m_person->listenerLayout());
    onRunReply();
}

void JobSession::onListenResult(int card)
{
    VC620Controller *controller = m_conversation ? m_conversation->controller() : nullptr;
    if (!controller || !m_person)
        return;
    // Frame interval and packet length are read from the controller here, while it still stands at
    // this reply.
    m_results->recordListenerResults(controller->cardInfoAt(card), card, m_person->talkerLayout(),
                                     m_person->listenerLayout(), controller->frameIntervalUs(),
                                     controller->lastPacketLength());
    onRunReply();
}

// ---------------------------------------------------------------------------------
// A results file loaded

int JobSession::takeLoadedResults()
{
    // A file holds the listener's results: the job is the listener's, on cable C when
    // the file has results for it.
    m_mode = Mode::Listener;
    // What was just read is what the file holds, even where it chose other layouts
    // than the stored defaults: nothing is unsaved.
    m_results->setUnsaved(false);
    // With listener results for neither cable the choice falls on X.
    const bool cableC = m_store && m_store->tests[PERSPECTIVE_LISTENER].count(QStringLiteral("C"));
    m_results->setCable(Mode::Listener, cableC ? QStringLiteral("C") : QStringLiteral("X"));
    int firstAddress = 1;
    if (const AddressIndex *index =
            m_store ? m_store->indexFor(PERSPECTIVE_LISTENER, m_results->cable(Mode::Listener))
                    : nullptr) {
        // The caller gets the first address of block 0, or 1 when the store, the index or that
        // block is missing.
        const auto first = index->find(0);
        if (first != index->end())
            firstAddress = first->second;
    }
    return firstAddress;
}
