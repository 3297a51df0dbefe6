// Scenario files: the JSON description of a world (see README.md).
//
// The reader is strict: a wrong type, a value out of range, a missing key or a key it
// does not know refuses the whole file, with a message that names the key (as a path,
// "controllers[0].gps.fix") and what was expected there. A scenario that loaded with a
// typo quietly ignored would test something other than what its author wrote.

#include "vc620world.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cmath>
#include <cstdio>
#include <initializer_list>
#include <limits>
#include <utility>

namespace vc620sim {

namespace {

constexpr int kMaxControllers = 16;
constexpr int kMaxCards = 253;
constexpr int kMaxPosition = 16383; // what a 14-bit pair number can name
// A double, because ranges are compared before conversion; a double holds every 32-bit whole
// number exactly.
constexpr double kMaxU32 = 4294967295.0;
// Serves both as a list size that never refuses and as a fault count that means every time.
constexpr int kNoLimit = std::numeric_limits<int>::max();

QString quoted(const QString &text)
{
    return QLatin1Char('"') + text + QLatin1Char('"');
}

// A value as the person wrote it, for "got ..." in a message.
QString describe(const QJsonValue &v)
{
    switch (v.type()) {
    case QJsonValue::Bool:
        return v.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    case QJsonValue::Double: {
        const double x = v.toDouble();
        // JSON has one number type, so whole values are printed without fraction or exponent. The
        // size bound also keeps the conversion to qint64 within its range.
        if (x == std::floor(x) && std::fabs(x) < 1e15)
            return QString::number(qint64(x));
        return QString::number(x, 'g', 10);
    }
    case QJsonValue::String: {
        QString s = v.toString();
        // Long texts are cut to 40 characters to keep the message readable.
        if (s.size() > 40)
            s = s.left(40) + QStringLiteral("...");
        return quoted(s);
    }
    case QJsonValue::Array:
        return QStringLiteral("a list");
    case QJsonValue::Object:
        return QStringLiteral("an object");
    case QJsonValue::Null:
        return QStringLiteral("null");
    // Undefined is what a lookup of an absent key gives; it is described as "nothing".
    case QJsonValue::Undefined:
        break;
    }
    return QStringLiteral("nothing");
}

QString joined(std::initializer_list<const char *> names)
{
    QStringList list;
    for (const char *n : names)
        list << QLatin1String(n);
    return list.join(QStringLiteral(", "));
}

// One JSON object of the file and where it is, with readers for its keys. Every reader
// leaves its output untouched when the key is absent (the default stands) and returns
// false, with the message in *error, when the value is not what the key takes.
class Node
{
public:
    // Keeps its own copy of the object and path but shares the error pointer, so nodes made from
    // one another report into the same string. That string must outlive them; a null pointer turns
    // messages off.
    Node(const QJsonObject &object, const QString &path, QString *error)
        : o(object), where(path), error(error)
    {
    }

    QString pathOf(const QString &key) const
    {
        // The root has an empty path, which avoids a leading dot: "gps" below "controllers[0]"
        // gives "controllers[0].gps".
        return where.isEmpty() ? key : where + QLatin1Char('.') + key;
    }
    QString pathOf(const char *key) const { return pathOf(QLatin1String(key)); }
    Node child(const QJsonObject &object, const char *key) const
    {
        return Node(object, pathOf(key), error);
    }
    bool has(const char *key) const { return o.contains(QLatin1String(key)); }
    QJsonValue value(const char *key) const { return o.value(QLatin1String(key)); }

    bool failAt(const QString &path, const QString &expected, const QJsonValue &got) const
    {
        // The three texts go into one arg() call, which replaces the markers in a single pass.
        // Chained calls would also replace a %2 that came in with a key or value from the file.
        if (error)
            *error = QStringLiteral("%1: expected %2, got %3").arg(path, expected, describe(got));
        return false;
    }
    bool fail(const char *key, const QString &expected) const
    {
        return failAt(pathOf(key), expected, value(key));
    }

    // Refuses any key outside known: a misspelt key would otherwise be a silent default.
    bool onlyKeys(std::initializer_list<const char *> known) const
    {
        // Stops at the first unknown key, so a message names one mistake at a time. The comparison
        // is case-sensitive.
        for (auto it = o.begin(); it != o.end(); ++it) {
            bool found = false;
            for (const char *k : known)
                found = found || it.key() == QLatin1String(k);
            if (!found) {
                if (error)
                    *error = QStringLiteral("%1: unknown key, expected one of: %2")
                                 .arg(pathOf(it.key()), joined(known));
                return false;
            }
        }
        return true;
    }

    bool require(const char *key, const QString &expected) const
    {
        // Presence alone counts here. A null or a value of the wrong type passes and is refused by
        // the typed reader that callers run next.
        if (has(key))
            return true;
        if (error)
            *error = QStringLiteral("%1: missing, expected %2").arg(pathOf(key), expected);
        return false;
    }

    bool boolean(const char *key, bool &out) const
    {
        const QJsonValue v = value(key);
        // Only an absent key is undefined. An explicit null is a value, so it goes on to the type
        // check and is refused.
        if (v.isUndefined())
            return true;
        if (!v.isBool())
            return fail(key, QStringLiteral("true or false"));
        out = v.toBool();
        return true;
    }

    // A whole number within lo..hi. The range is checked on the double, so that nothing
    // out of range is ever converted (which would be undefined).
    template <typename T>
    bool whole(const char *key, double lo, double hi, T &out, const QString &expected = {}) const
    {
        const QJsonValue v = value(key);
        if (v.isUndefined())
            return true;
        if (!wholeValue(v, lo, hi))
            return fail(key, expected.isEmpty() ? range(lo, hi) : expected);
        // The caller must choose lo and hi so that T can hold both, such as 0..255 for a uint8_t;
        // nothing here checks the type's own limits.
        out = T(v.toDouble());
        return true;
    }

    bool number(const char *key, double lo, double hi, double &out) const
    {
        const QJsonValue v = value(key);
        if (v.isUndefined())
            return true;
        const double x = v.toDouble();
        if (!v.isDouble() || !(x >= lo && x <= hi))
            return fail(key, QStringLiteral("a number %1..%2").arg(lo).arg(hi));
        out = x;
        return true;
    }

    bool text(const char *key, int minLength, int maxLength, QString &out) const
    {
        const QJsonValue v = value(key);
        if (v.isUndefined())
            return true;
        const QString s = v.toString();
        // The length counts UTF-16 units, so a character outside the basic plane counts as two.
        if (!v.isString() || s.size() < minLength || s.size() > maxLength)
            return fail(
                key, QStringLiteral("a text of %1..%2 characters").arg(minLength).arg(maxLength));
        out = s;
        return true;
    }

    // One of the given texts; index is its place in the list.
    bool choice(const char *key, std::initializer_list<const char *> choices, int &index) const
    {
        const QJsonValue v = value(key);
        if (v.isUndefined())
            return true;
        // Callers turn the index into an enumerator or a leg number, so the order of the choices
        // is part of their meaning. When the key is absent, index keeps the caller's value, which
        // is thereby the default.
        int i = 0;
        for (const char *c : choices) {
            if (v.isString() && v.toString() == QLatin1String(c)) {
                index = i;
                return true;
            }
            ++i;
        }
        return fail(key, QStringLiteral("one of %1").arg(joined(choices)));
    }

    bool list(const char *key, int maxSize, QJsonArray &out) const
    {
        const QJsonValue v = value(key);
        if (v.isUndefined())
            return true;
        if (!v.isArray())
            return fail(key, QStringLiteral("a list"));
        // The "got" part shows the number of entries instead of "a list": 17 controllers give
        // "expected at most 16 entries, got 17".
        if (v.toArray().size() > maxSize)
            return failAt(pathOf(key), QStringLiteral("at most %1 entries").arg(maxSize),
                          QJsonValue(double(v.toArray().size())));
        out = v.toArray();
        return true;
    }

    // The object in key (absent: an empty one).
    bool object(const char *key, QJsonObject &out) const
    {
        const QJsonValue v = value(key);
        // Success does not tell an absent key from an empty object; callers that care ask has() as
        // well.
        if (v.isUndefined())
            return true;
        if (!v.isObject())
            return fail(key, QStringLiteral("an object"));
        out = v.toObject();
        return true;
    }

    // Entry i of a list that holds objects.
    bool entry(const QJsonArray &array, const char *key, int i, Node &out) const
    {
        // Entries are numbered from 0 in the path, as in "cards[1]". The node written to out is
        // complete, so errors found further down carry the whole path.
        const QString path = pathOf(key) + QStringLiteral("[%1]").arg(i);
        if (!array.at(i).isObject())
            return failAt(path, QStringLiteral("an object"), array.at(i));
        out = Node(array.at(i).toObject(), path, error);
        return true;
    }

    static bool wholeValue(const QJsonValue &v, double lo, double hi)
    {
        const double x = v.toDouble();
        return v.isDouble() && x >= lo && x <= hi && x == std::floor(x);
    }
    static QString range(double lo, double hi)
    {
        // Converted to integers first, since a double as large as 4294967295 would be printed in
        // exponent form.
        return QStringLiteral("a whole number %1..%2").arg(qint64(lo)).arg(qint64(hi));
    }

private:
    QJsonObject o;
    QString where;
    QString *error;
};

// A chunk fault: {"chunk": k, "times": n}; times defaults to every send.
bool readChunkFault(const Node &n, int &chunk, int &times)
{
    if (!n.onlyKeys({"chunk", "times"}) || !n.require("chunk", QStringLiteral("a chunk number")))
        return false;
    // Set before reading, so that an absent "times" leaves it in place. {"chunk": 3, "times": 2}
    // hits the fourth chunk twice; without "times" the fault does not run out in practice.
    times = kNoLimit;
    return n.whole("chunk", 0, 4095, chunk) && n.whole("times", 1, 1000000, times);
}

// Writes straight into boot as it goes. After a failure boot may be half filled, which does no
// harm because loadScenario then drops everything it has built.
bool readBootLoader(const Node &n, BootLoader &boot)
{
    if (!n.onlyKeys({"signature", "receiveSize", "identity", "refuseChunk", "ignoreChunk",
                     "refuseCommit", "ignoreUnlock", "silentAtStep", "unplugAtStep",
                     "runCheck"}))
        return false;
    int signature = 0;
    if (!n.choice("signature", {"E10101E1", "E10101E2", "E10101E3"}, signature))
        return false;
    // The three signatures are consecutive numbers in the order of the choices: "E10101E3" is
    // index 2, and 0xE10101E1 + 2 is 0xE10101E3.
    boot.signature = 0xE10101E1 + uint32_t(signature);
    QString identity = QStringLiteral("%S");
    if (!n.text("identity", 2, 2, identity))
        return false;
    // Each of the two characters is stored as one byte, so anything above 0xFF would lose its
    // upper bits.
    if (identity.at(0).unicode() > 0xFF || identity.at(1).unicode() > 0xFF)
        return n.fail("identity", QStringLiteral("two Latin-1 characters"));
    boot.identity0 = uint8_t(identity.at(0).unicode());
    boot.identity1 = uint8_t(identity.at(1).unicode());
    int runCheck = 0;
    if (!n.choice("runCheck", {"short", "equal", "differ"}, runCheck))
        return false;
    // The cast needs the choices in the order of the RunCheck enumerators: Short, Equal, Differ.
    boot.runCheck = BootLoader::RunCheck(runCheck);
    QJsonObject fault;
    // object() checks the type, and has() decides whether there is a fault to read. An empty
    // object is therefore refused for its missing "chunk" instead of being taken as no fault.
    if (!n.object("refuseChunk", fault) ||
        (n.has("refuseChunk") &&
         !readChunkFault(n.child(fault, "refuseChunk"), boot.refuseChunk, boot.refuseChunkTimes)))
        return false;
    // object() leaves its output alone for an absent key, so the first fault's object is cleared
    // before the variable is used again.
    fault = QJsonObject();
    if (!n.object("ignoreChunk", fault) ||
        (n.has("ignoreChunk") &&
         !readChunkFault(n.child(fault, "ignoreChunk"), boot.ignoreChunk, boot.ignoreChunkTimes)))
        return false;
    return n.whole("receiveSize", 20, 1024, boot.receiveSize) &&
           n.whole("refuseCommit", 0, 1000000, boot.refuseCommitTimes) &&
           n.boolean("ignoreUnlock", boot.ignoreUnlock) &&
           n.whole("silentAtStep", 2, 19, boot.silentAtStep) &&
           n.whole("unplugAtStep", 2, 19, boot.unplugAtStep);
}

// line comes in with its defaults, and a key left out keeps them. The order matters in one place:
// the catalogue type must be applied before the single fields are read.
bool readCard(const Node &n, LineCard &line)
{
    if (!n.onlyKeys({"type", "class", "model", "variantA", "variantB", "pairs", "wires", "firmware",
                     "serial", "infoValue", "infoByte8", "infoByte9", "infoByte10", "infoWord",
                     "answering", "unimplemented", "bootLoader"}))
        return false;
    CardIdentity &card = line.identity;
    if (n.has("type")) {
        // The catalogue entry first; the other keys override its fields.
        const QJsonValue type = n.value("type");
        // A value that is not a text is caught before the lookup, and the message lists the names
        // the catalogue knows.
        if (!type.isString() || !CardIdentity::fromCatalogue(type.toString(), card))
            return n.fail("type",
                          QStringLiteral("a card type (%1)")
                              .arg(CardIdentity::catalogueNames().join(QStringLiteral(", "))));
    }
    // Read into a local variable because the range 2..4 also lets 3 through; card.wireCount is set
    // only after that has been ruled out.
    int wires = card.wireCount;
    // The limit of infoValue is the largest number with two base-255 digits of at most 254: 254 *
    // 255 + 254 = 65024. One more would need a digit of 255, which infoPayload would send as 0xff,
    // its code for 0. Reading a key that is absent keeps the catalogue's value, so a type with
    // "pairs": 8 changes the pair count alone.
    if (!n.whole("class", 0, 255, card.idClass) || !n.whole("model", 0, 255, card.idModel) ||
        !n.whole("variantA", 0, 255, card.variantA) ||
        !n.whole("variantB", 0, 255, card.variantB) ||
        !n.whole("firmware", 0, 255, card.firmwareVersion) ||
        !n.whole("infoByte8", 0, 255, card.infoByte8) ||
        !n.whole("infoByte9", 0, 255, card.infoByte9) ||
        !n.whole("infoByte10", 0, 255, card.infoByte10) ||
        !n.whole("pairs", 1, 128, card.pairCount) ||
        !n.whole("wires", 2, 4, wires, QStringLiteral("2 or 4")) ||
        !n.whole("serial", 0, kMaxU32, card.serialNumber) ||
        !n.whole("infoValue", 0, 65024, card.infoValue) ||
        !n.whole("infoWord", 0, kMaxU32, card.infoWord) || !n.boolean("answering", line.answering))
        return false;
    if (wires == 3)
        return n.fail("wires", QStringLiteral("2 or 4"));
    card.wireCount = wires;
    QJsonArray unimplemented;
    if (!n.list("unimplemented", kNoLimit, unimplemented))
        return false;
    // These entries are numbers, not objects, so entry() does not fit and the path is put together
    // here. The range check must come before set(), which throws for a bit beyond 63. An opcode
    // listed twice has the same effect as once.
    for (int i = 0; i < unimplemented.size(); ++i) {
        if (!Node::wholeValue(unimplemented.at(i), 0, 63))
            return n.failAt(n.pathOf("unimplemented") + QStringLiteral("[%1]").arg(i),
                            QStringLiteral("an opcode 0..63"), unimplemented.at(i));
        line.unimplemented.set(size_t(unimplemented.at(i).toDouble()));
    }
    QJsonObject boot;
    if (!n.object("bootLoader", boot))
        return false;
    // Without the key the boot loader keeps its default settings, which hold no faults.
    return n.has("bootLoader") ? readBootLoader(n.child(boot, "bootLoader"), line.boot) : true;
}

// The receiver's log: a path relative to the scenario's folder (or absolute), read and
// cut into bursts now, so that a missing or unreadable log refuses the scenario.
bool readGpsLog(const Node &n, const QString &baseDir, GpsSettings &gps)
{
    const QJsonValue v = n.value("log");
    // Called when the key is present, so a null or a number ends up here too and is refused.
    if (!v.isString() || v.toString().isEmpty() || v.toString().size() > 4096)
        return n.fail("log", QStringLiteral("the path of an NMEA log file"));
    // absoluteFilePath() returns an absolute path as it is. Without a base folder, as for a
    // scenario loaded from memory, a relative path starts at the working directory.
    const QString path =
        QDir(baseDir.isEmpty() ? QDir::currentPath() : baseDir).absoluteFilePath(v.toString());
    QFile file(path);
    // isFile() comes first, so a folder is refused before an attempt to open it.
    if (!QFileInfo(path).isFile() || !file.open(QIODevice::ReadOnly))
        return n.fail("log", QStringLiteral("an NMEA log file that can be read (%1: %2)")
                                 .arg(path, QFileInfo::exists(path) ? file.errorString()
                                                                    : QStringLiteral("missing")));
    // Checked before reading, so that a huge file is not pulled into memory just to be refused by
    // parse.
    if (file.size() > NmeaLog::maxBytes)
        return n.fail("log", QStringLiteral("a log of at most %1 bytes (%2 has %3)")
                                 .arg(NmeaLog::maxBytes)
                                 .arg(path)
                                 .arg(file.size()));
    auto log = std::make_shared<NmeaLog>();
    QString why;
    if (!NmeaLog::parse(file.readAll(), *log, &why))
        return n.fail("log", QStringLiteral("an NMEA log (%1: %2)").arg(path, why));
    // Handed over only after parse succeeded; a refused log leaves gps.log as it was.
    gps.log = std::move(log);
    return true;
}

bool readGps(const Node &n, const QString &baseDir, GpsSettings &gps)
{
    // A log replaces the generated sentences: keys describing those would be ignored.
    if (n.has("log"))
        return n.onlyKeys({"present", "log"}) && n.boolean("present", gps.present) &&
               readGpsLog(n, baseDir, gps);
    // "log" cannot be present at this point. It is in the list so that the message about an
    // unknown key names it as a possible one.
    if (!n.onlyKeys({"present", "fix", "latitude", "longitude", "weekRollover", "talker", "log"}))
        return false;
    if (!n.boolean("present", gps.present) || !n.boolean("fix", gps.fix) ||
        !n.number("latitude", -90, 90, gps.latitude) ||
        !n.number("longitude", -180, 180, gps.longitude) ||
        !n.boolean("weekRollover", gps.weekRollover))
        return false;
    if (n.has("talker")) {
        // It starts every sentence: anything but two capitals would garble them.
        const QString t = n.value("talker").toString();
        // Only ASCII capitals pass: "GN" does, "gp" and "GPS" do not. A value that is not a text
        // becomes an empty one and fails on its length.
        const bool ok = t.size() == 2 && t.at(0) >= QLatin1Char('A') &&
                        t.at(0) <= QLatin1Char('Z') && t.at(1) >= QLatin1Char('A') &&
                        t.at(1) <= QLatin1Char('Z');
        if (!ok)
            return n.fail("talker", QStringLiteral("two capital letters such as GP or GN"));
        gps.talker = t;
    }
    return true;
}

// serials holds the controllers read before this one. c is filled in place and must be dropped by
// the caller when this returns false.
bool readController(const Node &n, const QStringList &serials, const QString &baseDir,
                    SimController &c)
{
    if (!n.onlyKeys({"serial", "description", "plugged", "leading80", "cards", "gps"}))
        return false;
    if (!n.require("serial", QStringLiteral("the controller's serial number text")) ||
        !n.text("serial", 1, 15, c.serial))
        return false;
    // Cables name their two ends by serial, so a second controller with the same one would make
    // them ambiguous.
    if (serials.contains(c.serial))
        return n.fail("serial", QStringLiteral("a serial number no other controller has"));
    // Index 2, "alternate", is the default when the key is absent.
    int leading80 = 2;
    if (!n.text("description", 0, 63, c.description) || !n.boolean("plugged", c.plugged) ||
        !n.choice("leading80", {"never", "always", "alternate"}, leading80))
        return false;
    c.leading80 = leading80 == 0   ? Leading80::Never
                  : leading80 == 1 ? Leading80::Always
                                   : Leading80::Alternate;
    QJsonArray cards;
    if (!n.list("cards", kMaxCards, cards))
        return false;
    for (int i = 0; i < cards.size(); ++i) {
        // Node has no default constructor, so a copy of the parent gives entry() something to
        // overwrite. The same is done for the other lists.
        Node card = n;
        LineCard line;
        if (!n.entry(cards, "cards", i, card) || !readCard(card, line))
            return false;
        // Cards keep the order of the file.
        c.cards.push_back(line);
    }
    // No "gps" key means no receiver. An empty object is different: it leaves all receiver
    // settings, present included, at their defaults.
    if (!n.has("gps")) {
        c.gps.present = false;
        return true;
    }
    QJsonObject gps;
    return n.object("gps", gps) && readGps(n.child(gps, "gps"), baseDir, c.gps);
}

// Leg A is 0 and leg B is 1. An absent key returns the caller's value unchanged, which readFault
// uses to tell "both legs" from a named one.
bool readLeg(const Node &n, const char *key, int &leg)
{
    int index = leg;
    if (!n.choice(key, {"A", "B"}, index))
        return false;
    leg = index;
    return true;
}

// One listener pair's legs as given: each leg an object naming the talker pair and leg it
// reaches; a leg left out, or an empty object, is not connected.
bool readWiring(const Node &n, Cable &cable)
{
    // Unlike a fault, an entry here describes both legs of the pair completely, so a leg that is
    // not mentioned loses the connection it would have had.
    if (!n.onlyKeys({"pair", "A", "B"}))
        return false;
    int pair = 0;
    if (!n.require("pair", Node::range(1, kMaxPosition)) || !n.whole("pair", 1, kMaxPosition, pair))
        return false;
    std::array<LegLink, 2> legs;
    const char *names[2] = {"A", "B"};
    for (int i = 0; i < 2; ++i) {
        QJsonObject o;
        if (!n.object(names[i], o))
            return false;
        // Covers the absent leg and the empty object alike; the link stays as LegLink starts out.
        if (o.isEmpty())
            continue;
        const Node l = n.child(o, names[i]);
        LegLink &link = legs[size_t(i)];
        // "pair" is required once a leg's object has any key, so {"leg": "B"} alone is refused. An
        // absent "leg" keeps the default talkerLeg.
        if (!l.onlyKeys({"pair", "leg"}) ||
            !l.require(
                "pair",
                QStringLiteral("the talker pair 0..%1 (0: not connected)").arg(kMaxPosition)) ||
            !l.whole("pair", 0, kMaxPosition, link.talkerPosition) ||
            !readLeg(l, "leg", link.talkerLeg))
            return false;
    }
    // Assigned as a whole, so when two entries name the same pair the later one replaces the
    // earlier.
    cable.wiring[pair] = legs;
    return true;
}

// Changes the links the pair has at this moment, so faults add up in the order of the file. The
// kind is read first, because it decides which other keys are allowed.
bool readFault(const Node &n, Cable &cable)
{
    if (!n.require("kind", QStringLiteral("one of open, shorted, noisy, marked, otherCable, "
                                          "reversed, wrongPair, split")))
        return false;
    int kind = 0;
    if (!n.choice(
            "kind",
            {"open", "shorted", "noisy", "marked", "otherCable", "reversed", "wrongPair", "split"},
            kind))
        return false;
    // The enumerators must stay in the order of the choices above, as kind is the index into them.
    enum
    {
        Open,
        Shorted,
        Noisy,
        Marked,
        OtherCable,
        Reversed,
        WrongPair,
        Split
    };
    // Each kind takes only the keys that mean something to it.
    const bool known = kind == Reversed    ? n.onlyKeys({"kind", "pair"})
                       : kind == Split     ? n.onlyKeys({"kind", "pair", "with"})
                       : kind == WrongPair ? n.onlyKeys({"kind", "pair", "leg", "to"})
                                           : n.onlyKeys({"kind", "pair", "leg"});
    if (!known)
        return false;
    int pair = 0;
    if (!n.require("pair", Node::range(1, kMaxPosition)) || !n.whole("pair", 1, kMaxPosition, pair))
        return false;
    // For a kind that takes no "leg" the key has been refused above, so the value stays -1.
    int leg = -1; // both
    if (!readLeg(n, "leg", leg))
        return false;
    // Gives the pair's links to be changed. A pair without an entry of its own first gets one
    // copied from linksFor, which a later fault on the same pair then finds and changes further.
    // The reference must stay good when another pair is added, because Split holds two at once.
    auto links = [&](int p) -> std::array<LegLink, 2> & {
        auto it = cable.wiring.find(p);
        if (it == cable.wiring.end())
            it = cable.wiring.emplace(p, cable.linksFor(p)).first;
        return it->second;
    };
    // Applies the change to the named leg, or to both when leg is -1.
    auto forLegs = [&](auto &&apply) {
        auto &l = links(pair);
        for (int i = 0; i < 2; ++i) {
            if (leg < 0 || leg == i)
                apply(l[size_t(i)]);
        }
    };
    switch (kind) {
    case Open:
        forLegs([](LegLink &l) { l.fault = LegFault::Open; });
        break;
    case Shorted:
        forLegs([](LegLink &l) { l.fault = LegFault::Shorted; });
        break;
    case Noisy:
        forLegs([](LegLink &l) { l.fault = LegFault::Noisy; });
        break;
    case Marked:
        forLegs([](LegLink &l) { l.fault = LegFault::Marked; });
        break;
    case OtherCable:
        forLegs([](LegLink &l) { l.otherCable = true; });
        break;
    case Reversed: {
        auto &l = links(pair);
        // Whole links change places, with any fault set on them before. A short on leg A followed
        // by "reversed" ends up on leg B; in the other order it stays on A.
        std::swap(l[0], l[1]);
        break;
    }
    case WrongPair: {
        int to = 0;
        if (!n.require("to", QStringLiteral("the talker pair 1..%1").arg(kMaxPosition)) ||
            !n.whole("to", 1, kMaxPosition, to))
            return false;
        // Only the talker pair changes; the talker leg and a fault already set stay.
        forLegs([to](LegLink &l) { l.talkerPosition = to; });
        break;
    }
    case Split: {
        int with = 0;
        const QString expected =
            QStringLiteral("a pair 1..%1 other than %2").arg(kMaxPosition).arg(pair);
        // expected is passed to both checks, so that a missing value and one out of range are told
        // the same rule, including the pair that is not allowed.
        if (!n.require("with", expected) || !n.whole("with", 1, kMaxPosition, with, expected))
            return false;
        // Swapping a pair's leg with itself would change nothing, and the fault would vanish
        // without notice.
        if (with == pair)
            return n.fail("with", expected);
        // Leg B of the two pairs is crossed over.
        std::swap(links(pair)[1], links(with)[1]);
        break;
    }
    }
    return true;
}

// Runs after all controllers are read, so serials is complete and a cable may name any of them,
// whatever the order of the keys in the file.
bool readCable(const Node &n, const QStringList &serials, Cable &cable)
{
    if (!n.onlyKeys({"talker", "listener", "pairs", "wiring", "faults"}))
        return false;
    const QString controller = QStringLiteral("the serial of a controller in this file (%1)")
                                   .arg(serials.join(QStringLiteral(", ")));
    // Pairs each key with the field it fills, so both ends go through the same checks in one loop.
    const std::pair<const char *, QString *> ends[] = {{"talker", &cable.talkerSerial},
                                                       {"listener", &cable.listenerSerial}};
    for (const auto &end : ends) {
        if (!n.require(end.first, controller))
            return false;
        const QJsonValue v = n.value(end.first);
        if (!v.isString() || !serials.contains(v.toString()))
            return n.fail(end.first, controller);
        *end.second = v.toString();
    }
    QJsonArray wiring;
    QJsonArray faults;
    if (!n.whole("pairs", 0, kMaxPosition, cable.pairs) || !n.list("wiring", kNoLimit, wiring) ||
        !n.list("faults", kNoLimit, faults))
        return false;
    // Explicit wiring first, faults on top of it.
    for (int i = 0; i < wiring.size(); ++i) {
        Node w = n;
        if (!n.entry(wiring, "wiring", i, w) || !readWiring(w, cable))
            return false;
    }
    // Faults are applied in file order, each seeing the result of those before it.
    for (int i = 0; i < faults.size(); ++i) {
        Node f = n;
        if (!n.entry(faults, "faults", i, f) || !readFault(f, cable))
            return false;
    }
    return true;
}

} // namespace

// Adds to loadScenario what a file needs: reading it, the folder that relative log paths start
// from, and its path in front of the message.
bool World::loadScenarioFile(const QString &path, QString *error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        if (error)
            *error = QStringLiteral("%1: cannot open: %2").arg(path, file.errorString());
        return false;
    }
    // Scenario files are small; refuse anything that is plainly not one.
    if (file.size() > 4 * 1024 * 1024) {
        if (error)
            *error = QStringLiteral("%1: too large for a scenario (over 4 MiB)").arg(path);
        return false;
    }
    if (loadScenario(file.readAll(), error, QFileInfo(path).absolutePath()))
        return true;
    // loadScenario has filled in the reason by now; the path goes in front, as in "world.json:
    // cables[0].pairs: expected ...".
    if (error)
        *error = path + QStringLiteral(": ") + *error;
    return false;
}

// All or nothing: the new controllers and cables are built in local lists and take the world's
// place in a single step at the end. A scenario refused at any point before that leaves the
// running world as it was.
bool World::loadScenario(const QByteArray &json, QString *error, const QString &baseDir)
{
    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(json, &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        // Where the reader stopped, as an editor shows it.
        const QByteArray before = json.left(parseError.offset);
        // Lines and columns count from 1. In the first line lastIndexOf() gives -1, so the column
        // is the offset plus 1; with the last line break at 9 and an offset of 12 it is 12 - 10 +
        // 1 = 3.
        const int line = before.count('\n') + 1;
        const int column = parseError.offset - (before.lastIndexOf('\n') + 1) + 1;
        if (error)
            *error = QStringLiteral("line %1, column %2: not valid JSON: %3")
                         .arg(line)
                         .arg(column)
                         .arg(parseError.errorString());
        return false;
    }
    // A document that parsed without error holds an object or a list, so "got a list" is the only
    // case left.
    if (!doc.isObject()) {
        if (error)
            *error = QStringLiteral("expected an object with \"controllers\", got a list");
        return false;
    }
    const Node root(doc.object(), QString(), error);
    QJsonArray list;
    QJsonArray cableList;
    if (!root.onlyKeys({"controllers", "cables"}) ||
        !root.require("controllers", QStringLiteral("a list of controllers")) ||
        !root.list("controllers", kMaxControllers, list) ||
        !root.list("cables", kNoLimit, cableList))
        return false;
    std::vector<std::unique_ptr<SimController>> next;
    QStringList serials;
    // Numbered in file order and started afresh on each load, so the same file gives its
    // controllers the same ids each time.
    uint32_t locId = 0x11;
    for (int i = 0; i < list.size(); ++i) {
        Node n = root;
        auto c = std::make_unique<SimController>(this);
        if (!root.entry(list, "controllers", i, n) || !readController(n, serials, baseDir, *c))
            return false;
        c->locId = locId++;
        // Added after the controller has been read, or its own serial would count as taken.
        serials << c->serial;
        next.push_back(std::move(c));
    }
    std::vector<Cable> nextCables;
    for (int i = 0; i < cableList.size(); ++i) {
        Node n = root;
        Cable cable;
        if (!root.entry(cableList, "cables", i, n) || !readCable(n, serials, cable))
            return false;
        nextCables.push_back(cable);
    }
    replaceWorld(std::move(next), std::move(nextCables));
    // Ends the state an earlier refused scenario left behind.
    refused = false;
    return true;
}

// An empty path gives the built-in world. A path that fails gives an empty one, with the reason
// kept for refusal() and printed to stderr.
void World::start(const QString &path)
{
    if (path.isEmpty()) {
        loadDefault();
        return;
    }
    QString error;
    if (loadScenarioFile(path, &error))
        return;
    // No fallback world: one that looked like the file's would hide the mistake.
    replaceWorld({}, {});
    {
        std::lock_guard<std::mutex> lock(mutex);
        // Stored before refused is set, so that refusal() does not report a refusal with an old or
        // empty text.
        refusalText = error;
    }
    refused = true;
    std::fprintf(stderr,
                 "vc620sim: scenario refused: %s\n"
                 "vc620sim: no virtual controllers; every D2XX call fails\n",
                 qUtf8Printable(error));
    std::fflush(stderr);
}

QString World::refusal() const
{
    std::lock_guard<std::mutex> lock(mutex);
    // Returns a copy made under the lock. The text of an earlier refusal may still be stored, so
    // the flag decides whether it counts.
    return refused ? refusalText : QString();
}

void World::loadDefault()
{
    // Two controllers with two 20-pair cards each, a straight 40-pair cable between them.
    static const char json[] = R"({
      "controllers": [
        {"serial": "620101", "cards": [
          {"type": "rm-vs-compact-20", "serial": 40001, "firmware": 23},
          {"type": "rm-vs-compact-20", "serial": 40002, "firmware": 23}],
         "gps": {"fix": true, "latitude": -33.853908, "longitude": 151.20576}},
        {"serial": "620102", "cards": [
          {"type": "rm-vs-compact-20", "serial": 40003, "firmware": 23},
          {"type": "rm-vs-compact-20", "serial": 40004, "firmware": 23}],
         "gps": {"fix": true, "latitude": -33.853908, "longitude": 151.20576}}
      ],
      "cables": [{"talker": "620101", "listener": "620102", "pairs": 40}]
    })";
    // The built-in text goes through the same strict reader as a file, so an edit must keep to its
    // keys and ranges. No message is asked for here and the result is not looked at.
    loadScenario(QByteArray(json));
}

} // namespace vc620sim
