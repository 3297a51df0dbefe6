#pragma once

#include "testrecord.h"

#include <QColor>
#include <QString>
#include <QStringList>
#include <QVector>

class QTextDocument;
class qTestTableModel;

// The printable report of a job: its header values, the results table of one
// perspective and cable with the table's colours, a legend and a fault summary.
// Filled from the window's state, then laid out as a text document and written as PDF.
struct JobReport
{
    // Header
    QString version;
    QString exchange;
    QString site;
    QString latitude; // empty without a position
    QString longitude;
    QString mapLink;
    QString gpsTime;
    QString startTime;
    QString elapsedTime;
    // A saved or loaded job: its results file and the file's "DateTime Test Done".
    QString resultsFile;
    QString testDone;
    QString reportTime;
    QString listenerLayout;
    QString talkerLayout;
    QString talkerCable;
    QString listenerCable;
    QString view; // perspective and cable of the table, e.g. "Listener, cable X"
    QStringList cablesWithResults;

    // The table as shown: visible columns only, top row first.
    struct Cell
    {
        QString text;
        QColor colour;
    };
    QStringList columnLabels;
    QStringList rowLabels;
    QVector<QVector<Cell>> rows;

    // Summary, over every record of the shown list.
    int good = 0;
    int faulty = 0;
    int nothingReached = 0;
    int noResult = 0;
    // What the window's error button counts: faulty and nothing reached together.
    int errors() const { return faulty + nothingReached; }
    // The pairs the error button counts, in pair order, each with its cell text and
    // what that means in plain words (as the cell's tooltip says it).
    struct FaultyPair
    {
        qint64 pair = 0;
        QString text;
        QString meaning;
    };
    QVector<FaultyPair> faultyPairs;
    // The repair list of the job as the window's panel has it, one row per group of
    // moves ("Swap pairs 11 and 12", "12A > 11A, 12B > 11B, ...") and one for the faults
    // no re-termination mends (their meaning is in the fault list above).
    struct RepairRow
    {
        QString work;
        QString conductors;
    };
    QString repairEnd; // "at the listener's end"
    QVector<RepairRow> repairRows;

    // Takes the grid from the model (skipping the columns hiddenColumn marks) and the
    // summary from the list the model shows, worded for the model's perspective.
    void fillTable(const qTestTableModel &model, const QVector<bool> &hiddenColumn,
                   const TestsList &tests);

    // The report as HTML, and as a document of it; the caller chooses the page size.
    // Pages break only inside the grid or the fault list, whose headers repeat.
    QString html() const;
    void layOut(QTextDocument &document) const;
    // Writes the PDF (A4 landscape). False, with errorText, when the file cannot be
    // written.
    bool writePdf(const QString &path, QString *errorText = nullptr) const;
};
