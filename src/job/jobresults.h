#pragma once

#include "jobtypes.h"

#include <QHash>
#include <QModelIndexList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVector>

struct CardInfo;
class RecordStore;
struct RecordingResult;
class qTestTableModel;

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
    void setUnsaved(bool unsaved) { m_unsaved = unsaved; }

    // The table now shows this perspective and cable (hasSource: it has a tests list);
    // it is live when that is the side in use and its cable.
    void showing(int perspective, const QString &cable, bool hasSource, Mode mode);
    bool live() const { return m_live; }

    int errorCount() const { return m_errorCount; }
    const QVector<int> &rowErrorCounts() const { return m_rowErrorCounts; }
    // Counts the faulty pairs of the perspective and cable afresh.
    void recountErrors(int perspective, const QString &cable);
    void clearErrors();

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

private:
    void takeCells(const RecordingResult &result);
    static int index(Mode side) { return side == Mode::Talker ? 0 : 1; }

    RecordStore *m_store;
    QPointer<qTestTableModel> m_model;
    QString m_cables[2] = {QStringLiteral("X"), QStringLiteral("X")};
    QHash<QString, int> m_startPairs[2];
    bool m_unsaved = false;
    bool m_live = false;
    int m_errorCount = 0;
    QVector<int> m_rowErrorCounts;
};
