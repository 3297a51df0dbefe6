// Scenario files: the JSON description of a world (see README.md).

#include "vc620world.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace vc620sim {

namespace {

constexpr int kMaxControllers = 16;
constexpr int kMaxPosition = 16383; // what a 14-bit pair number can name

bool fail(QString *error, const QString &text)
{
    if (error)
        *error = text;
    return false;
}

bool readLeg(const QJsonValue &v, int &leg)
{
    const QString s = v.toString(QStringLiteral("A"));
    if (s == QLatin1String("A")) {
        leg = 0;
        return true;
    }
    if (s == QLatin1String("B")) {
        leg = 1;
        return true;
    }
    return false;
}

// An unsigned 32-bit field; absent keeps 0. Anything outside 0..2^32-1 is refused
// rather than converted, which would be undefined for a double out of range.
bool readU32(const QJsonObject &o, const char *name, uint32_t &field)
{
    const double x = o.value(QLatin1String(name)).toDouble(0);
    if (!(x >= 0 && x <= 4294967295.0))
        return false;
    field = uint32_t(x);
    return true;
}

bool readCard(const QJsonObject &o, LineCard &line, QString *error)
{
    CardIdentity &card = line.identity;
    const QString type = o.value(QStringLiteral("type")).toString();
    if (!type.isEmpty() && !CardIdentity::fromCatalogue(type, card))
        return fail(error, QStringLiteral("unknown card type \"%1\"").arg(type));
    auto byteField = [&](const char *name, uint8_t &field) {
        const QJsonValue v = o.value(QLatin1String(name));
        if (v.isUndefined())
            return true;
        const int x = v.toInt(-1);
        if (x < 0 || x > 255)
            return false;
        field = uint8_t(x);
        return true;
    };
    if (!byteField("class", card.idClass) || !byteField("model", card.idModel) ||
        !byteField("variantA", card.variantA) || !byteField("variantB", card.variantB) ||
        !byteField("firmware", card.firmwareVersion) || !byteField("infoByte8", card.infoByte8) ||
        !byteField("infoByte9", card.infoByte9) || !byteField("infoByte10", card.infoByte10))
        return fail(error, QStringLiteral("card field out of range 0..255"));
    card.pairCount = o.value(QStringLiteral("pairs")).toInt(card.pairCount);
    card.wireCount = o.value(QStringLiteral("wires")).toInt(card.wireCount);
    if (card.pairCount < 1 || card.pairCount > 128)
        return fail(error, QStringLiteral("card pairs must be 1..128"));
    if (card.wireCount != 2 && card.wireCount != 4)
        return fail(error, QStringLiteral("card wires must be 2 or 4"));
    if (!readU32(o, "serial", card.serialNumber))
        return fail(error, QStringLiteral("card serial out of range"));
    const int infoValue = o.value(QStringLiteral("infoValue")).toInt(0);
    if (infoValue < 0 || infoValue > 65024)
        return fail(error, QStringLiteral("infoValue must be 0..65024"));
    card.infoValue = uint16_t(infoValue);
    if (!readU32(o, "infoWord", card.infoWord))
        return fail(error, QStringLiteral("infoWord out of range"));
    line.answering = o.value(QStringLiteral("answering")).toBool(true);
    const QJsonValue unimplemented = o.value(QStringLiteral("unimplemented"));
    if (!unimplemented.isUndefined()) {
        if (!unimplemented.isArray())
            return fail(error, QStringLiteral("card unimplemented must be a list of opcodes"));
        for (const QJsonValue &v : unimplemented.toArray()) {
            const int op = v.toInt(-1);
            if (!v.isDouble() || op < 0 || op > 63 || double(op) != v.toDouble())
                return fail(error, QStringLiteral("card unimplemented opcodes must be 0..63"));
            line.unimplemented.set(size_t(op));
        }
    }
    return true;
}

bool readGps(const QJsonObject &o, GpsSettings &gps, QString *error)
{
    gps.present = o.value(QStringLiteral("present")).toBool(true);
    gps.fix = o.value(QStringLiteral("fix")).toBool(true);
    gps.latitude = o.value(QStringLiteral("latitude")).toDouble(0);
    gps.longitude = o.value(QStringLiteral("longitude")).toDouble(0);
    gps.weekRollover = o.value(QStringLiteral("weekRollover")).toBool(false);
    gps.talker = o.value(QStringLiteral("talker")).toString(QStringLiteral("GP"));
    if (gps.latitude < -90 || gps.latitude > 90 || gps.longitude < -180 || gps.longitude > 180)
        return fail(error, QStringLiteral("GPS position out of range"));
    if (gps.talker.size() != 2)
        return fail(error, QStringLiteral("GPS talker must be two letters"));
    return true;
}

bool readFault(const QJsonObject &f, Cable &cable, QString *error)
{
    const QString kind = f.value(QStringLiteral("kind")).toString();
    const int pair = f.value(QStringLiteral("pair")).toInt(0);
    if (pair < 1 || pair > kMaxPosition)
        return fail(error, QStringLiteral("fault \"%1\": pair out of range").arg(kind));
    auto links = [&](int p) -> std::array<LegLink, 2> & {
        auto it = cable.wiring.find(p);
        if (it == cable.wiring.end())
            it = cable.wiring.emplace(p, cable.linksFor(p)).first;
        return it->second;
    };
    int leg = -1; // both
    if (f.contains(QStringLiteral("leg"))) {
        if (!readLeg(f.value(QStringLiteral("leg")), leg))
            return fail(error, QStringLiteral("fault \"%1\": leg must be A or B").arg(kind));
    }
    auto forLegs = [&](auto &&apply) {
        auto &l = links(pair);
        for (int i = 0; i < 2; ++i) {
            if (leg < 0 || leg == i)
                apply(l[size_t(i)]);
        }
    };
    if (kind == QLatin1String("open")) {
        forLegs([](LegLink &l) { l.fault = LegFault::Open; });
    } else if (kind == QLatin1String("shorted")) {
        forLegs([](LegLink &l) { l.fault = LegFault::Shorted; });
    } else if (kind == QLatin1String("noisy")) {
        forLegs([](LegLink &l) { l.fault = LegFault::Noisy; });
    } else if (kind == QLatin1String("marked")) {
        forLegs([](LegLink &l) { l.fault = LegFault::Marked; });
    } else if (kind == QLatin1String("otherCable")) {
        forLegs([](LegLink &l) { l.otherCable = true; });
    } else if (kind == QLatin1String("reversed")) {
        auto &l = links(pair);
        std::swap(l[0], l[1]);
    } else if (kind == QLatin1String("wrongPair")) {
        const int to = f.value(QStringLiteral("to")).toInt(0);
        if (to < 1 || to > kMaxPosition)
            return fail(error, QStringLiteral("fault \"wrongPair\": \"to\" out of range"));
        forLegs([to](LegLink &l) { l.talkerPosition = to; });
    } else if (kind == QLatin1String("split")) {
        const int with = f.value(QStringLiteral("with")).toInt(0);
        if (with < 1 || with > kMaxPosition || with == pair)
            return fail(error, QStringLiteral("fault \"split\": \"with\" out of range"));
        // Leg B of the two pairs is crossed over.
        std::swap(links(pair)[1], links(with)[1]);
    } else {
        return fail(error, QStringLiteral("unknown fault kind \"%1\"").arg(kind));
    }
    return true;
}

bool readCable(const QJsonObject &o, Cable &cable, const QStringList &serials, QString *error)
{
    cable.talkerSerial = o.value(QStringLiteral("talker")).toString();
    cable.listenerSerial = o.value(QStringLiteral("listener")).toString();
    if (!serials.contains(cable.talkerSerial) || !serials.contains(cable.listenerSerial))
        return fail(error, QStringLiteral("cable names an unknown controller"));
    cable.pairs = o.value(QStringLiteral("pairs")).toInt(0);
    if (cable.pairs < 0 || cable.pairs > kMaxPosition)
        return fail(error, QStringLiteral("cable pairs out of range"));
    // Explicit wiring first, faults on top of it.
    for (const QJsonValue &v : o.value(QStringLiteral("wiring")).toArray()) {
        const QJsonObject w = v.toObject();
        const int pair = w.value(QStringLiteral("pair")).toInt(0);
        if (pair < 1 || pair > kMaxPosition)
            return fail(error, QStringLiteral("wiring: pair out of range"));
        std::array<LegLink, 2> legs;
        for (int i = 0; i < 2; ++i) {
            const QJsonObject l =
                w.value(i == 0 ? QStringLiteral("A") : QStringLiteral("B")).toObject();
            if (l.isEmpty())
                continue; // not connected
            legs[size_t(i)].talkerPosition = l.value(QStringLiteral("pair")).toInt(0);
            if (legs[size_t(i)].talkerPosition < 0 ||
                legs[size_t(i)].talkerPosition > kMaxPosition ||
                !readLeg(l.value(QStringLiteral("leg")), legs[size_t(i)].talkerLeg))
                return fail(error, QStringLiteral("wiring: bad leg link"));
        }
        cable.wiring[pair] = legs;
    }
    for (const QJsonValue &v : o.value(QStringLiteral("faults")).toArray()) {
        if (!readFault(v.toObject(), cable, error))
            return false;
    }
    return true;
}

} // namespace

bool World::loadScenarioFile(const QString &path, QString *error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return fail(error, QStringLiteral("cannot open %1: %2").arg(path, file.errorString()));
    // Scenario files are small; refuse anything that is plainly not one.
    if (file.size() > 4 * 1024 * 1024)
        return fail(error, QStringLiteral("%1 is too large for a scenario").arg(path));
    return loadScenario(file.readAll(), error);
}

bool World::loadScenario(const QByteArray &json, QString *error)
{
    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(json, &parseError);
    if (!doc.isObject())
        return fail(error, QStringLiteral("not a JSON object: %1").arg(parseError.errorString()));
    const QJsonObject root = doc.object();
    const QJsonArray list = root.value(QStringLiteral("controllers")).toArray();
    if (list.size() > kMaxControllers)
        return fail(error, QStringLiteral("too many controllers"));
    std::vector<std::unique_ptr<SimController>> next;
    QStringList serials;
    uint32_t locId = 0x11;
    for (const QJsonValue &v : list) {
        const QJsonObject o = v.toObject();
        auto c = std::make_unique<SimController>(this);
        c->serial = o.value(QStringLiteral("serial")).toString();
        if (c->serial.isEmpty() || c->serial.size() > 15 || serials.contains(c->serial))
            return fail(error, QStringLiteral("controller serial missing, too long or repeated"));
        c->description = o.value(QStringLiteral("description")).toString(c->description);
        if (c->description.size() > 63)
            return fail(error, QStringLiteral("controller description too long"));
        c->plugged = o.value(QStringLiteral("plugged")).toBool(true);
        c->locId = locId++;
        const QString lead =
            o.value(QStringLiteral("leading80")).toString(QStringLiteral("alternate"));
        if (lead == QLatin1String("never"))
            c->leading80 = Leading80::Never;
        else if (lead == QLatin1String("always"))
            c->leading80 = Leading80::Always;
        else if (lead == QLatin1String("alternate"))
            c->leading80 = Leading80::Alternate;
        else
            return fail(error, QStringLiteral("leading80 must be never, always or alternate"));
        const QJsonArray cards = o.value(QStringLiteral("cards")).toArray();
        if (cards.size() > 253)
            return fail(error, QStringLiteral("too many cards"));
        for (const QJsonValue &cv : cards) {
            LineCard card;
            if (!readCard(cv.toObject(), card, error))
                return false;
            c->cards.push_back(card);
        }
        if (o.contains(QStringLiteral("gps"))) {
            if (!readGps(o.value(QStringLiteral("gps")).toObject(), c->gps, error))
                return false;
        } else {
            c->gps.present = false;
        }
        serials << c->serial;
        next.push_back(std::move(c));
    }
    std::vector<Cable> nextCables;
    for (const QJsonValue &v : root.value(QStringLiteral("cables")).toArray()) {
        Cable cable;
        if (!readCable(v.toObject(), cable, serials, error))
            return false;
        nextCables.push_back(cable);
    }
    replaceWorld(std::move(next), std::move(nextCables));
    return true;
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
    loadScenario(QByteArray(json));
}

} // namespace vc620sim
