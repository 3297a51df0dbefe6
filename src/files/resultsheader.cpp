/*
 * Turns a job's times, coordinates and layout codes into the texts of a results header and back.
 * fromJob writes them through the text helpers; position and the layout code methods read them
 * again. Times are kept as local time without a zone and coordinates as six decimals with a
 * compass letter, so anything finer is lost on the way.
 */
#include "resultsheader.h"

#include "pairlayout.h"

#include <QGeoCoordinate>

namespace {

const QString timeFormat = QStringLiteral("yyyy-MM-dd hh:mm:ss");

// The sign moves into the letter: -33.865143 with N and S gives 33.865143S. Zero takes the
// positive letter.
QString degreesText(double degrees, char positive, char negative)
{
    return QString::number(qAbs(degrees), 'f', 6) + QLatin1Char(degrees < 0 ? negative : positive);
}

// A text without either letter keeps its own sign. degrees is written only on success.
bool readDegrees(QString text, QChar positive, QChar negative, double &degrees)
{
    bool flip = false;
    if (text.endsWith(positive)) {
        text.chop(1);
    } else if (text.endsWith(negative)) {
        text.chop(1);
        flip = true;
    }
    bool ok = false;
    double v = text.toDouble(&ok);
    if (!ok)
        return false;
    // A number already written with a minus stays as it is, so -33.5S reads as -33.5 and not as
    // 33.5.
    if (flip && v > 0)
        v = -v;
    degrees = v;
    return true;
}

} // namespace

QString headerTimeText(const QDateTime &t)
{
    return t.isValid() ? t.toLocalTime().toString(timeFormat) : QString();
}

QString latitudeText(double degrees)
{
    return degreesText(degrees, 'N', 'S');
}

QString longitudeText(double degrees)
{
    return degreesText(degrees, 'E', 'W');
}

QDateTime headerTime(const QString &text)
{
    // The form headerTimeText writes is tried first; each later form is tried only when those
    // before it did not read.
    QDateTime t = QDateTime::fromString(text, timeFormat);
    if (!t.isValid())
        t = QDateTime::fromString(text, QStringLiteral("yyyyMMdd_hhmmss"));
    if (!t.isValid()) {
        // Two-digit years read as 19yy; no fix is that old.
        t = QDateTime::fromString(text, QStringLiteral("dd/MM/yy hh:mm:ss"));
        if (t.isValid())
            t = t.addYears(100);
    }
    return t;
}

bool readLatitude(const QString &text, double &degrees)
{
    return readDegrees(text, QLatin1Char('N'), QLatin1Char('S'), degrees);
}

bool readLongitude(const QString &text, double &degrees)
{
    return readDegrees(text, QLatin1Char('E'), QLatin1Char('W'), degrees);
}

ResultsHeader ResultsHeader::fromJob(const QDateTime &testDone, const QGeoPositionInfo &position,
                                     const QString &exchange, const QString &site, int listenerCode,
                                     int talkerCode)
{
    ResultsHeader v;
    v.testDone = headerTimeText(testDone);
    v.gpsTime = headerTimeText(position.timestamp());
    const QGeoCoordinate c = position.coordinate();
    if (c.isValid()) {
        v.latitude = latitudeText(c.latitude());
        v.longitude = longitudeText(c.longitude());
    }
    v.exchange = exchange;
    v.site = site;
    // The masks keep bits 4 to 6 of the listener code and bits 1 to 3 of the talker code, so a
    // listener code of 0x35 is looked up as 0x30.
    v.listenerLayout = listenerLayoutName(listenerCode & 0x70);
    v.talkerLayout = talkerLayoutName(talkerCode & 0x0E);
    return v;
}

QGeoPositionInfo ResultsHeader::position() const
{
    QGeoPositionInfo p;
    p.setTimestamp(headerTime(gpsTime));
    double lat = 0;
    double lon = 0;
    if (readLatitude(latitude, lat) && readLongitude(longitude, lon))
        p.setCoordinate(QGeoCoordinate(lat, lon));
    return p;
}

int ResultsHeader::listenerLayoutCode() const
{
    // The :: is needed because this member hides the free function of the same name.
    return ::listenerLayoutCode(listenerLayout);
}

int ResultsHeader::talkerLayoutCode() const
{
    return ::talkerLayoutCode(talkerLayout);
}

bool ResultsHeader::operator==(const ResultsHeader &o) const
{
    return testDone == o.testDone && gpsTime == o.gpsTime && latitude == o.latitude &&
           longitude == o.longitude && exchange == o.exchange && site == o.site &&
           listenerLayout == o.listenerLayout && talkerLayout == o.talkerLayout;
}
