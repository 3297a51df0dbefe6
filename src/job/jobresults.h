#pragma once

#include "jobtypes.h"

#include <QHash>
#include <QModelIndexList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QVector>

#include <optional>
#include <vector>

struct CardInfo;
class RecordStore;
struct RecordingResult;
class qTestTableModel;
struct TestRecord;

// Most heard listener pairs reach talker pairs one constant offset away: each far end is
// the listener pair's own number minus offset. The usual cause is a start pair typed for
// the wrong block, not the cable.
struct StartPairShift
{
    int offset = 0;
    int talkerFirst = 0, talkerLast = 0;     // the talker pairs heard shifted
    int listenerFirst = 0, listenerLast = 0; // where the listener hears them
    // "The listener hears talker pairs 1-40 at 41-80: is the start pair right?"
    QString text() const;
};
// The shift over the listener's records (leg A reached), when at least 4 and more than
// half of the heard pairs share one offset other than 0.
std::optional<StartPairShift> findStartPairShift(const std::vector<const TestRecord *> &records);

// What one job has to show for itself besides the record store: the cable and start
// pairs of each side, the unsaved flag, and the error counts of the table shown, in
// total and per row. The replies of a run are recorded here; the window repaints the
// cells it is told about and shows the counts.
class JobResults : public QObject
{
    Q_OBJECT

public:
    JobResults(RecordStore *store, qTestTableModel *model, QObject *parent = nullptr);

    // The side's cable ("X" or "C").
    QString cable(Mode side) const;
    // The side's start pairs by cable: only the cable chosen last has one.
    const QHash<QString, int> &startPairs(Mode side) const;
    // The start pair of the side's cable: 1 when none is stored (startPair), -1
    // (storedStartPair).
    int startPair(Mode side) const;
    int storedStartPair(Mode side) const;
    // A cable chosen: its start pair replaces those of the side.
    void chooseCable(Mode side, const QString &cable, int startPair);
    void setStartPair(Mode side, int startPair);
    void forgetStartPair(Mode side);
    // The side's cable alone (a loaded file, a test's set-up).
    void setCable(Mode side, const QString &cable) { m_cables[index(side)] = cable; }

    bool unsaved() const { return m_unsaved; }
    void setUnsaved(bool unsaved);

    // The table now shows this perspective and cable (hasSource: it has a tests list);
    // it is live when that is the side in use and its cable.
    void showing(int perspective, const QString &cable, bool hasSource, Mode mode);
    bool live() const { return m_live; }

    int errorCount() const { return m_errorCount; }
    const QVector<int> &rowErrorCounts() const { return m_rowErrorCounts; }
    // Counts the faulty pairs of the perspective and cable afresh.
    void recountErrors(int perspective, const QString &cable);

    // One card's reply of a run, recorded into the side's blocks. The listener's
    // results are an unsaved change.
    void recordTalkerAcks(const CardInfo *info, int card, int talkerLayout, int listenerLayout);
    void recordListenerResults(const CardInfo *info, int card, int talkerLayout, int listenerLayout,
                               int frameIntervalUs, int packetLength);

signals:
    // Cells whose records changed, to repaint.
    void cellsChanged(const QModelIndexList &cells);
    void errorCountChanged(int count);
    // A reply was taken into the record store (side 0 talker, 1 listener).
    void replyRecorded(int side, int card, const RecordingResult &result);
    // The listener's results look like a shifted start pair (once per listener cable,
    // start pair and offset); the results themselves stand as heard.
    void startPairShifted(const QString &text);
    // The unsaved flag changed.
    void unsavedChanged(bool unsaved);

public:
    // The shift last told, with the listener cable it was heard on.
    const std::optional<StartPairShift> &lastShift() const { return m_lastShift; }
    const QString &lastShiftCable() const { return m_lastShiftCable; }

private:
    void takeCells(const RecordingResult &result);
    // Judged once every card has answered (the first card alone would name part of
    // the range), again after a change of the listener's cable or start pair.
    void checkStartPairShift();
    void newListenerRound();
    static int index(Mode side) { return side == Mode::Talker ? 0 : 1; }

    RecordStore *m_store;
    QPointer<qTestTableModel> m_model;
    QString m_cables[2] = {QStringLiteral("X"), QStringLiteral("X")};
    QHash<QString, int> m_startPairs[2];
    bool m_unsaved = false;
    bool m_live = false;
    int m_errorCount = 0;
    QVector<int> m_rowErrorCounts;
    // The cable, start pair and offset last told as a shift.
    QString m_shiftTold;
    std::optional<StartPairShift> m_lastShift;
    QString m_lastShiftCable;
    QSet<int> m_cardsHeard;
    bool m_roundHeard = false;
};
