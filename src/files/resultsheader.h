#pragma once

#include <QDateTime>
#include <QGeoPositionInfo>
#include <QString>

// The eight header values of a results file, as texts. The window fills them from
// the job before a save and reads them back after a load; the helpers convert the
// job's own values to and from these texts.
struct ResultsHeader
{
    QString testDone;  // time of writing, local
    QString gpsTime;   // the job position's timestamp, local; empty without a fix
    QString latitude;  // e.g. 33.865143S; empty without a fix
    QString longitude; // e.g. 151.209900E
    QString exchange;
    QString site;
    QString listenerLayout; // layout names
    QString talkerLayout;

    // Header values of a job saved at testDone. The layout codes are the drop-downs'
    // item data; only their layout bits are used.
    static ResultsHeader fromJob(const QDateTime &testDone, const QGeoPositionInfo &position,
                                 const QString &exchange, const QString &site, int listenerCode,
                                 int talkerCode);

    // The job position the values describe: the timestamp and the coordinate are each
    // invalid when their texts do not read.
    QGeoPositionInfo position() const;
    // Layout codes named by the texts, 0 for any other text.
    int listenerLayoutCode() const;
    int talkerLayoutCode() const;

    bool operator==(const ResultsHeader &o) const;
    bool operator!=(const ResultsHeader &o) const { return !(*this == o); }
};

// Texts of a header line value.
QString headerTimeText(const QDateTime &t);
QString latitudeText(double degrees);
QString longitudeText(double degrees);
// Reads a header time in any of the forms the program has written; invalid otherwise.
QDateTime headerTime(const QString &text);
// Reads a latitude (N/S suffix) or longitude (E/W suffix); false when it is no number.
bool readLatitude(const QString &text, double &degrees);
bool readLongitude(const QString &text, double &degrees);
