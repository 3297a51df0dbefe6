#pragma once

#include <QByteArray>
#include <QDate>
#include <QGeoPositionInfo>
#include <QLoggingCategory>
#include <QString>

Q_DECLARE_LOGGING_CATEGORY(lcGpsGetter)

// Turns the GPS receiver's NMEA output into a position: cuts lines, checks each
// sentence's checksum, decodes RMC sentences with a valid fix ("GPRMC", "GNRMC"),
// repairs dates reported a whole number of 1024-week periods too early, and keeps the
// last fix.
class GpsGetter
{
public:
    // Longest line kept, line feed excluded; an NMEA sentence is at most 82 characters
    // with its CR LF, so anything longer is noise and is dropped up to its line feed.
    static constexpr int kMaxLineLength = 128;

    GpsGetter();

    // Returns true when a sentence of the chunk produced a fix and no unreadable fix
    // came after it; position() then holds the last one.
    bool addBytes(const QByteArray &chunk);

    // Decodes one sentence body (the text between "$" and "*").
    bool parseSentence(const QString &sentence);

    // Forgets the partial line and the fix, and takes today's UTC date again.
    void reset();

    const QGeoPositionInfo &position() const { return pos; }

    // The date against which roll-over is judged (today's UTC date after a reset).
    QDate referenceDate() const { return refDate; }
    void setReferenceDate(const QDate &date) { refDate = date; }

private:
    bool takeLine(const char *line, int length);

    QByteArray lineBuffer;
    bool discarding = false; // inside an overlong line, dropping up to its line feed
    QGeoPositionInfo pos;
    QDate refDate;
};
