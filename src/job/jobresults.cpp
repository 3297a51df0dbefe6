/*
 * Holds the chosen cable and start pairs of each side, passes card replies to the record store,
 * and keeps error counts, the unsaved flag and the table cells in step with what was recorded. A
 * full recount sets the error counts, and later replies change them only by their differences.
 * Listener replies are also checked for a wrong start pair, once a card has answered twice since
 * the listener's cable or start pair was last set.
 */
#include "jobresults.h"

#include "pairevaluation.h"
#include "qtesttablemodel.h"
#include "recordstore.h"

JobResults::JobResults(RecordStore *store, qTestTableModel *model, QObject *parent)
    : QObject(parent), m_store(store), m_model(model)
{
}

QString JobResults::cable(Mode side) const
{
    return m_cables[index(side)];
}

const QHash<QString, int> &JobResults::startPairs(Mode side) const
{
    return m_startPairs[index(side)];
}

// Falls back to pair 1 when nothing is stored for the side's cable; storedStartPair gives -1
// instead, so that a caller can tell a missing start pair from a chosen 1.
int JobResults::startPair(Mode side) const
{
    return m_startPairs[index(side)].value(cable(side), 1);
}

int JobResults::storedStartPair(Mode side) const
{
    return m_startPairs[index(side)].value(cable(side), -1);
}

// Choosing a cable drops the start pairs of the side's other cables as well, whereas setStartPair
// replaces only the entry of the current cable.
void JobResults::chooseCable(Mode side, const QString &cable, int startPair)
{
    if (side == Mode::Listener)
        newListenerRound();
    m_cables[index(side)] = cable;
    m_startPairs[index(side)].clear();
    m_startPairs[index(side)].insert(cable, startPair);
}

void JobResults::setStartPair(Mode side, int startPair)
{
    if (side == Mode::Listener)
        newListenerRound();
    m_startPairs[index(side)].insert(cable(side), startPair);
}

void JobResults::forgetStartPair(Mode side)
{
    m_startPairs[index(side)].remove(cable(side));
}

void JobResults::showing(int perspective, const QString &cable, bool hasSource, Mode mode)
{
    // Live means that the view shows the very side and cable being recorded. The range check must
    // come before the conversion to Mode, because cable() uses the side as an array index.
    m_live = hasSource && perspective == toInt(mode) &&
             (perspective == toInt(Mode::Talker) || perspective == toInt(Mode::Listener)) &&
             cable == this->cable(Mode(perspective));
}

// Starts from zero and emits nothing. Without a list for the cable the counts stay zero, one for
// each row of the model.
void JobResults::recountErrors(int perspective, const QString &cable)
{
    const int rows = m_model ? m_model->rowCount() : 0;
    m_rowErrorCounts = QVector<int>(rows, 0);
    m_errorCount = 0;
    const TestsList *list = m_store ? m_store->testsFor(perspective, cable) : nullptr;
    if (!list)
        return;
    for (int block = 0; block < int(list->size()); ++block) {
        const Block &records = (*list)[block];
        for (int pair = 0; pair < int(records.size()); ++pair) {
            const TestRecord *record = records[pair].get();
            if (!record || !isErrorStatus(record->status))
                continue;
            ++m_errorCount;
            // An error whose pair has no cell in the model counts in the total but in no row, so
            // the rows can add up to less than the total.
            const QModelIndex cell = m_model ? m_model->indexOf(block, pair) : QModelIndex();
            if (cell.isValid() && cell.row() < m_rowErrorCounts.size())
                ++m_rowErrorCounts[cell.row()];
        }
    }
}

void JobResults::recordTalkerAcks(const CardInfo *info, int card, int talkerLayout,
                                  int listenerLayout)
{
    if (!m_store)
        return;
    const RecordingResult result = m_store->recordTalkerAcks(info, card, cable(Mode::Talker),
                                                             talkerLayout, listenerLayout, m_live);
    // Sent even when nothing was recorded, so that receivers can see from the result what became
    // of the reply.
    emit replyRecorded(toInt(Mode::Talker), card, result);
    takeCells(result);
}

void JobResults::recordListenerResults(const CardInfo *info, int card, int talkerLayout,
                                       int listenerLayout, int frameIntervalUs, int packetLength)
{
    if (!m_store)
        return;
    const RecordingResult result =
        m_store->recordListenerResults(info, card, cable(Mode::Listener), talkerLayout,
                                       listenerLayout, frameIntervalUs, packetLength, m_live);
    emit replyRecorded(toInt(Mode::Listener), card, result);
    if (!result.recorded)
        return;
    // A card answering again means every card of the listener has answered once.
    if (m_cardsHeard.contains(card))
        m_roundHeard = true;
    // With cards 0, 1 and 2 answering in turn, the fourth reply, from card 0 again, completes the
    // round; replies that were not recorded do not count.
    m_cardsHeard.insert(card);
    setUnsaved(true);
    takeCells(result);
    if (result.errorDelta != 0) {
        m_errorCount += result.errorDelta;
        emit errorCountChanged(m_errorCount);
    }
    if (m_roundHeard)
        checkStartPairShift();
}

// Forgets who has answered but leaves the stored records alone. Until the round is complete these
// may still stem from the former start pair, so no shift is judged from them.
void JobResults::newListenerRound()
{
    m_cardsHeard.clear();
    m_roundHeard = false;
}

// Needs a store, which the caller has checked. Empty slots are passed on as null pointers and
// skipped by findStartPairShift.
void JobResults::checkStartPairShift()
{
    const TestsList *list = m_store->testsFor(toInt(Mode::Listener), cable(Mode::Listener));
    if (!list)
        return;
    std::vector<const TestRecord *> records;
    for (const Block &block : *list)
        for (const auto &record : block)
            records.push_back(record.get());
    const std::optional<StartPairShift> shift = findStartPairShift(records);
    if (!shift)
        return;
    const QString key = QStringLiteral("%1 %2 %3")
                            .arg(cable(Mode::Listener))
                            .arg(startPair(Mode::Listener))
                            .arg(shift->offset);
    // The same cable, start pair and offset are told once in a row, not at each reply; a different
    // start pair or offset makes a new key and is told again.
    if (key == m_shiftTold)
        return;
    m_shiftTold = key;
    m_lastShift = shift;
    m_lastShiftCable = cable(Mode::Listener);
    emit startPairShifted(shift->text());
}

void JobResults::setUnsaved(bool unsaved)
{
    if (m_unsaved == unsaved)
        return;
    m_unsaved = unsaved;
    emit unsavedChanged(unsaved);
}

QString StartPairShift::text() const
{
    auto range = [](int first, int last) {
        return first == last ? QString::number(first)
                             : QStringLiteral("%1-%2").arg(first).arg(last);
    };
    return JobResults::tr("The listener hears talker pairs %1 at %2: is the start pair right?")
        .arg(range(talkerFirst, talkerLast), range(listenerFirst, listenerLast));
}

std::optional<StartPairShift> findStartPairShift(const std::vector<const TestRecord *> &records)
{
    // A few pairs heard shifted by chance (a crossed pair or two) are a fault of the
    // cable, not of the start pair.
    constexpr int MinPairs = 4;
    QHash<int, int> counts;
    int heard = 0;
    // Empty slots (a loaded file's gaps, a purged block) and placeholders count nowhere.
    const auto heardAt = [](const TestRecord *r) {
        return r && !(r->farEnd.flagsA & FLAG_PLACEHOLDER) && legReached(r->farEnd.flagsA);
    };
    for (const TestRecord *r : records) {
        if (!heardAt(r))
            continue;
        ++heard;
        // The offset is the listener's pair minus the talker's: pairs 26 to 50 hearing 1 to 25 all
        // count under 25.
        ++counts[r->ownEnd.pairA - r->farEnd.pairA];
    }
    int offset = 0, most = 0;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
        if (it.value() > most) {
            offset = it.key();
            most = it.value();
        }
    }
    // The offset must hold for more than half of the pairs heard: 6 of 10 pass, 5 of 10 do not.
    // Two offsets can't both reach that, so the order of the hash does not matter. With nothing
    // heard, offset is still 0 and ends here too.
    if (offset == 0 || most < MinPairs || 2 * most <= heard)
        return std::nullopt;
    StartPairShift shift;
    shift.offset = offset;
    bool first = true;
    for (const TestRecord *r : records) {
        if (!heardAt(r) || r->ownEnd.pairA - r->farEnd.pairA != offset)
            continue;
        const int own = r->ownEnd.pairA, far = r->farEnd.pairA;
        // The first matching record seeds all four limits. They are smallest and largest values,
        // so a range may include pairs that were not heard at this offset.
        shift.listenerFirst = first ? own : qMin(shift.listenerFirst, own);
        shift.listenerLast = first ? own : qMax(shift.listenerLast, own);
        shift.talkerFirst = first ? far : qMin(shift.talkerFirst, far);
        shift.talkerLast = first ? far : qMax(shift.talkerLast, far);
        first = false;
    }
    return shift;
}

void JobResults::takeCells(const RecordingResult &result)
{
    if (!m_model || result.cells.isEmpty())
        return;
    QModelIndexList cells;
    for (const CellChange &change : result.cells) {
        const QModelIndex cell = m_model->indexOf(change.block, change.pair);
        if (!cell.isValid())
            continue;
        if (change.errorDelta != 0) {
            // The model may have gained rows since the last recount; the added counts start at 0.
            if (m_rowErrorCounts.size() < m_model->rowCount())
                m_rowErrorCounts.resize(m_model->rowCount());
            m_rowErrorCounts[cell.row()] += change.errorDelta;
        }
        cells.append(cell);
    }
    // One signal covers the whole reply and goes out after the row counts are updated, so
    // receivers read the new values.
    if (!cells.isEmpty())
        emit cellsChanged(cells);
}
