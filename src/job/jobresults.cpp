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

int JobResults::startPair(Mode side) const
{
    return m_startPairs[index(side)].value(cable(side), 1);
}

int JobResults::storedStartPair(Mode side) const
{
    return m_startPairs[index(side)].value(cable(side), -1);
}

void JobResults::chooseCable(Mode side, const QString &cable, int startPair)
{
    m_cables[index(side)] = cable;
    m_startPairs[index(side)].clear();
    m_startPairs[index(side)].insert(cable, startPair);
}

void JobResults::setStartPair(Mode side, int startPair)
{
    m_startPairs[index(side)].insert(cable(side), startPair);
}

void JobResults::forgetStartPair(Mode side)
{
    m_startPairs[index(side)].remove(cable(side));
}

void JobResults::showing(int perspective, const QString &cable, bool hasSource, Mode mode)
{
    m_live = hasSource && perspective == toInt(mode) &&
             (perspective == toInt(Mode::Talker) || perspective == toInt(Mode::Listener)) &&
             cable == this->cable(Mode(perspective));
}

void JobResults::clearErrors()
{
    m_rowErrorCounts.clear();
    m_errorCount = 0;
}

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
    m_unsaved = true;
    takeCells(result);
    if (result.errorDelta != 0) {
        m_errorCount += result.errorDelta;
        emit errorCountChanged(m_errorCount);
    }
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
            if (m_rowErrorCounts.size() < m_model->rowCount())
                m_rowErrorCounts.resize(m_model->rowCount());
            m_rowErrorCounts[cell.row()] += change.errorDelta;
        }
        cells.append(cell);
    }
    if (!cells.isEmpty())
        emit cellsChanged(cells);
}
