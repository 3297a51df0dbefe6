/*
 * Collects received bytes into lines, checks each line's checksum and keeps the position and time
 * of the latest valid RMC sentence in pos. addBytes cuts the lines, takeLine verifies them and
 * parseSentence reads the fields. An incomplete line stays in lineBuffer for the next chunk, while
 * an overlong one is skipped up to its line feed.
 */
#include "gpsgetter.h"

#include <QDateTime>
#include <QGeoCoordinate>
#include <QStringList>
#include <QVector>
#include <cstring>

Q_LOGGING_CATEGORY(lcGpsGetter, "vk620.protocol.gpsgetter", QtWarningMsg)

namespace {

// 1024 GPS weeks.
constexpr qint64 kRollOverDays = 7168;

int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1; // lower case does not count
}

} // namespace

GpsGetter::GpsGetter()
{
    reset();
}

void GpsGetter::reset()
{
    lineBuffer.clear();
    discarding = false;
    pos = QGeoPositionInfo();
    // Read once per reset and then used as the reference for correcting the week rollover.
    refDate = QDateTime::currentDateTimeUtc().date();
}

bool GpsGetter::addBytes(const QByteArray &chunk)
{
    const int oldSize = lineBuffer.size();
    lineBuffer.append(chunk);
    const char *data = lineBuffer.constData();
    const int size = lineBuffer.size();

    bool fix = false;
    int s = 0;
    // The scan starts at the new bytes, since those kept from earlier calls hold no line feed.
    for (int i = oldSize; i < size; ++i) {
        if (data[i] != '\n')
            continue;
        if (discarding)
            discarding = false; // the tail of an overlong line ends here
        else if (i - s <= kMaxLineLength)
            fix = takeLine(data + s, i - s) || fix;
        s = i + 1;
    }

    lineBuffer.remove(0, s);
    // An unfinished line beyond the limit is dropped at once to bound memory, and discarding makes
    // the loop skip the rest of it when its line feed arrives.
    if (lineBuffer.size() > kMaxLineLength) {
        lineBuffer.clear();
        discarding = true;
    } else if (discarding) {
        lineBuffer.clear();
    }
    // A later unreadable fix in the same chunk has invalidated the earlier one: there
    // is nothing to report then.
    return fix && pos.coordinate().isValid() && pos.timestamp().isValid();
}

bool GpsGetter::takeLine(const char *line, int length)
{
    if (length > 0 && line[length - 1] == '\r')
        --length;
    // The shortest form accepted is $*hh without content, but 4 characters already make these
    // index reads valid.
    bool ok = length >= 4 && line[0] == '$' && line[length - 3] == '*';
    if (ok) {
        int sum = 0;
        // The checksum is the XOR of the characters between $ and *, both left out.
        for (int i = 1; i < length - 3; ++i)
            sum ^= uchar(line[i]);
        const int high = hexDigit(line[length - 2]);
        const int low = hexDigit(line[length - 1]);
        ok = high >= 0 && low >= 0 && (high << 4 | low) == sum;
    }
    if (!ok) {
        qCDebug(lcGpsGetter) << "GpsGetter: Checksum failed!";
        return false;
    }
    return parseSentence(QString::fromLatin1(line + 1, length - 4));
}

bool GpsGetter::parseSentence(const QString &sentence)
{
    const QVector<QStringRef> fields = sentence.splitRef(QLatin1Char(','));
    qCDebug(lcGpsGetter).noquote() << "GpsGetter:" << sentence;

    // The date is field 9, so fewer than 10 fields cannot give a fix.
    if (fields.size() < 10)
        return false;
    if (fields[0] != QLatin1String("GPRMC") && fields[0] != QLatin1String("GNRMC"))
        return false;
    if (!fields[2].startsWith(QLatin1Char('A')))
        return false;

    // From here on a fix is claimed: an unreadable one must not leave a stale position.
    pos = QGeoPositionInfo();

    bool okDay = false;
    bool okMonth = false;
    bool okYear = false;
    const QStringRef date = fields[9];
    const int day = date.mid(0, 2).toInt(&okDay);
    const int month = date.mid(2, 2).toInt(&okMonth);
    const int year = date.mid(4, 2).toInt(&okYear) + 2000;
    if (!okDay || !okMonth || !okYear)
        return false;
    QDate fixDate(year, month, day);
    if (!fixDate.isValid())
        return false;
    // Dates 3584 or more days behind refDate move forward by whole rollovers: one 7168 days behind
    // gives a shift of 10752, which is one rollover and lands on refDate. Later dates, including
    // future ones, stay as they are.
    const qint64 shift = qMax<qint64>(fixDate.daysTo(refDate) + kRollOverDays / 2, 0);
    fixDate = fixDate.addDays(shift / kRollOverDays * kRollOverDays);

    bool okHour = false;
    bool okMinute = false;
    bool okSecond = false;
    const QStringRef time = fields[1];
    const int hour = time.mid(0, 2).toInt(&okHour);
    const int minute = time.mid(2, 2).toInt(&okMinute);
    // Only the first six characters are read, so fractions of a second are dropped.
    const int second = time.mid(4, 2).toInt(&okSecond);
    if (!okHour || !okMinute || !okSecond)
        return false;
    // Checked on its own: a date with an invalid time would quietly become midnight.
    const QTime timeOfDay(hour, minute, second);
    if (!timeOfDay.isValid())
        return false;
    const QDateTime timestamp(fixDate, timeOfDay, Qt::UTC);
    if (!timestamp.isValid())
        return false;

    bool okA = false;
    bool okB = false;
    // Two digits of degrees, then minutes: 4807.038 is 48 + 7.038 / 60 = 48.1173. Longitude has
    // three degree digits.
    double latitude = fields[3].mid(0, 2).toDouble(&okA);
    latitude += fields[3].mid(2).toDouble(&okB) / 60.0;
    if (!okA || !okB)
        return false;
    double longitude = fields[5].mid(0, 3).toDouble(&okA);
    longitude += fields[5].mid(3).toDouble(&okB) / 60.0;
    if (!okA || !okB)
        return false;
    if (fields[4].startsWith(QLatin1Char('S')))
        latitude = -latitude;
    if (fields[6].startsWith(QLatin1Char('W')))
        longitude = -longitude;

    const QGeoCoordinate coordinate(latitude, longitude);
    if (!coordinate.isValid())
        return false;
    // pos is filled only after every check has passed, so a failed sentence leaves it empty, not
    // half set.
    pos.setTimestamp(timestamp);
    pos.setCoordinate(coordinate);
    return true;
}
