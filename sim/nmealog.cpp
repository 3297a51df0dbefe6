// The NMEA log a receiver replays (see nmealog.h).

#include "nmealog.h"

#include <QList>

#include <algorithm>

namespace vc620sim {

namespace {

// True when count characters from index from on are ASCII digits; a text that ends too early is
// false, so callers need no length check of their own.
bool digits(const QByteArray &s, int from, int count)
{
    if (s.size() < from + count)
        return false;
    for (int i = from; i < from + count; ++i) {
        if (s[i] < '0' || s[i] > '9')
            return false;
    }
    return true;
}

// The time of day a sentence reports, in hundredths of a second, or -1 when it reports
// none (or none that reads as a time).
int64_t sentenceTime(const QByteArray &line)
{
    if (line.size() < 7 || line[0] != '$')
        return -1;
    // Skips the '$' and the two talker letters, so that $GPRMC and $GNRMC both give RMC.
    const QByteArray type = line.mid(3, 3);
    int field;
    if (type == "RMC" || type == "GGA" || type == "GNS" || type == "ZDA")
        field = 1;
    else if (type == "GLL")
        field = 5;
    else
        return -1;
    const int star = line.indexOf('*');
    // The checksum is cut off first, since it would otherwise stick to the last field; it is not
    // verified here.
    const QList<QByteArray> fields = (star < 0 ? line : line.left(star)).split(',');
    if (fields.size() <= field)
        return -1;
    const QByteArray &t = fields[field];
    if (!digits(t, 0, 6))
        return -1;
    const int hh = t.mid(0, 2).toInt();
    const int mm = t.mid(2, 2).toInt();
    const int ss = t.mid(4, 2).toInt();
    // A second of 60 is let through for leap seconds.
    if (hh > 23 || mm > 59 || ss > 60)
        return -1;
    int hundredths = 0;
    if (t.size() > 6) {
        if (t[6] != '.' || t.size() > 10 || !digits(t, 7, t.size() - 7))
            return -1;
        // Padding with zeros before cutting to two digits makes ".5" count as 50 and ".123" as 12.
        hundredths = (t.mid(7) + "00").left(2).toInt();
    }
    // 12:35:19.5 gives 45319 seconds and 50 hundredths, so 4531950.
    return ((int64_t(hh) * 60 + mm) * 60 + ss) * 100 + hundredths;
}

bool refuse(QString *error, const QString &text)
{
    if (error)
        *error = text;
    return false;
}

} // namespace

bool NmeaLog::parse(const QByteArray &data, NmeaLog &out, QString *error)
{
    // Clears what out held, so a log can be parsed into a used object; after a failure it may hold
    // the bursts read so far.
    out = NmeaLog();
    if (data.size() > maxBytes)
        return refuse(error, QStringLiteral("expected a log of at most %1 bytes, got %2 bytes")
                                 .arg(maxBytes)
                                 .arg(data.size()));
    const QList<QByteArray> lines = data.split('\n');
    int64_t epochTime = -1;
    bool anySentence = false;
    for (int i = 0; i < lines.size(); ++i) {
        QByteArray line = lines[i];
        if (line.endsWith('\r'))
            line.chop(1);
        if (line.isEmpty())
            continue;
        if (line.size() > maxLineLength)
            return refuse(error, QStringLiteral("line %1: expected a sentence of at most %2 "
                                                "characters, got %3")
                                     .arg(i + 1)
                                     .arg(maxLineLength)
                                     .arg(line.size()));
        anySentence = anySentence || line[0] == '$';
        const int64_t t = sentenceTime(line);
        // The first line kept opens the burst at offset 0, whether it has a time or not.
        if (out.epochs.empty()) {
            out.epochs.emplace_back();
            epochTime = t;
        } else if (t >= 0 && epochTime < 0) {
            epochTime = t; // the burst's first time
        } else if (t >= 0 && t != epochTime) {
            // Whole seconds between the two times, across midnight too.
            const int64_t day = 24 * 3600;
            // The second modulo makes a negative difference positive: 23:59:59 to 00:00:01 is
            // -86398, which becomes 2. A clock that steps back one second gives 86399, which the
            // clamp below cuts to maxGapSeconds, while two times within the same second give 0 and
            // are raised to 1.
            const int64_t seconds = ((t / 100 - epochTime / 100) % day + day) % day;
            NmeaLog::Epoch next;
            next.offsetSeconds =
                out.epochs.back().offsetSeconds + std::clamp<int64_t>(seconds, 1, maxGapSeconds);
            out.epochs.push_back(std::move(next));
            epochTime = t;
        }
        std::vector<uint8_t> &bytes = out.epochs.back().bytes;
        bytes.insert(bytes.end(), line.begin(), line.end());
        bytes.push_back('\r');
        bytes.push_back('\n');
        // Checked after the line and its CR LF are added, so the line named is the one that went
        // over the limit.
        if (int(bytes.size()) > maxEpochBytes)
            return refuse(error, QStringLiteral("line %1: expected at most %2 bytes of sentences "
                                                "in one second (what 9600 baud carries), got "
                                                "more")
                                     .arg(i + 1)
                                     .arg(maxEpochBytes));
    }
    // This also catches input with no lines to keep, so that epochs has a last entry below.
    if (!anySentence)
        return refuse(error, QStringLiteral("expected NMEA sentences (lines beginning with $), "
                                            "got none"));
    // The last burst gets its own second before the log starts again: with bursts at 0 and 9 the
    // cycle is 10.
    out.cycleSeconds = out.epochs.back().offsetSeconds + 1;
    return true;
}

const NmeaLog::Epoch *NmeaLog::epochAt(int64_t seconds) const
{
    if (epochs.empty() || cycleSeconds <= 0)
        return nullptr;
    // Adding the cycle once more keeps a negative time in range: -1 in a cycle of 10 is phase 9.
    const int64_t phase = ((seconds % cycleSeconds) + cycleSeconds) % cycleSeconds;
    // The binary search relies on offsets that rise by at least 1 from burst to burst, which parse
    // ensures. A phase that falls into a gap finds the next burst, and the comparison below then
    // turns that into null.
    const auto it = std::lower_bound(epochs.begin(), epochs.end(), phase,
                                     [](const Epoch &e, int64_t s) { return e.offsetSeconds < s; });
    return it != epochs.end() && it->offsetSeconds == phase ? &*it : nullptr;
}

} // namespace vc620sim
