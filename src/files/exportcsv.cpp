#include "exportcsv.h"

#include "pairevaluation.h"
#include "pairlayout.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator64>
#include <QRegularExpression>
#include <QSaveFile>

#include <array>
#include <charconv>
#include <cstdint>

namespace {

// Marker and key words of this program. The texts are built from them at run time
// so that they do not stand in the binary as plain strings.
constexpr std::array<uint32_t, 3> digestWords = {0x5b1e03c7u, 0x9a24e15du, 0x3c6f0b82u};
constexpr std::array<uint32_t, 3> saltWords = {0x71d4a90eu, 0x0c83f25bu, 0xe6475d19u};
constexpr std::array<uint32_t, 3> keyMarkerWords = {0xa3097c64u, 0x58e1b2d3u, 0x16fc4e07u};
constexpr std::array<uint32_t, 8> keyWords = {0x8e3b14f9u, 0x2d7a60c5u, 0xf0519e3bu, 0x643cd8a1u,
                                              0xb95e07d2u, 0x1a8fc346u, 0x7706e2bcu, 0xc4d1985fu};

// 7 characters from letters and digits only: no zero byte, line feed or comma.
QByteArray markerFrom(const std::array<uint32_t, 3> &w)
{
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    uint64_t x = (uint64_t(w[0]) << 32 | w[1]) ^ (uint64_t(w[2]) * 0x9e3779b97f4a7c15ull);
    QByteArray m;
    for (int i = 0; i < 7; ++i) {
        m.append(alphabet[x % 62]);
        x /= 62;
        x ^= uint64_t(w[size_t(i) % 3]) << 7;
    }
    return m;
}

const QByteArray &digestMarker()
{
    static const QByteArray m = markerFrom(digestWords);
    return m;
}

const QByteArray &saltMarker()
{
    static const QByteArray m = markerFrom(saltWords);
    return m;
}

// A hash-line shaped block: marker, 64 lowercase hex digits, line feed.
QByteArray hashLine(const QByteArray &marker, const QByteArray &bytes32)
{
    return marker + bytes32.toHex() + '\n';
}

QByteArray builtInKeyBlock()
{
    QByteArray raw;
    for (uint32_t w : keyWords)
        for (int s = 24; s >= 0; s -= 8)
            raw.append(char((w >> s) & 0xff));
    return hashLine(markerFrom(keyMarkerWords), raw);
}

// Compares without stopping at the first difference, so the time taken does not
// tell how much of a forged digest line was right.
bool sameBytes(const QByteArray &a, const QByteArray &b)
{
    if (a.size() != b.size())
        return false;
    unsigned char d = 0;
    for (int i = 0; i < a.size(); ++i)
        d |= static_cast<unsigned char>(a[i] ^ b[i]);
    return d == 0;
}

QString sanitisedHeader(QString v)
{
    // A line break in a value would start a line of its own in the file.
    v.replace(QLatin1Char('\r'), QLatin1Char(' '));
    v.replace(QLatin1Char('\n'), QLatin1Char(' '));
    return v;
}

void appendHeader(QByteArray &out, const char *name, const QString &value)
{
    out += "# ";
    out += name;
    out += ':';
    out += sanitisedHeader(value).toUtf8();
    out += '\n';
}

// The writers below append in place: a large job has tens of thousands of lines.
void appendNumber(QByteArray &out, long long v)
{
    char buf[24];
    const auto end = std::to_chars(buf, buf + sizeof buf, v).ptr;
    out.append(buf, int(end - buf));
}

void appendText(QByteArray &out, const QString &s)
{
    for (const QChar c : s) {
        if (c.unicode() >= 0x80) {
            out += s.toUtf8(); // not only ASCII: the slow path, rare
            return;
        }
    }
    for (const QChar c : s)
        out.append(char(c.unicode()));
}

void appendPair(QByteArray &out, const QString &ownShownCable, int farFlags, int farPair)
{
    // A pad that heard a pair keeps its number: PAD alone would lose it.
    if (ownShownCable == QLatin1String("PAD") && !legReached(farFlags))
        out += "PAD";
    else if (farPair == 0)
        out += '?';
    else
        appendNumber(out, farPair);
}

void appendLetters(QByteArray &out, const QStringRef &letters)
{
    if (letters.isEmpty())
        out += '-';
    else
        for (const QChar c : letters)
            out.append(char(c.unicode()));
}

void appendRecord(QByteArray &out, const TestRecord &r, size_t block)
{
    const PairEnd &o = r.ownEnd;
    const PairEnd &f = r.farEnd;
    const QString letters = statusLetters(f);
    const int slash = letters.indexOf(QLatin1Char('/'));
    appendNumber(out, o.pairA);
    out += ',';
    appendText(out, o.sideA);
    appendText(out, o.cableA);
    out += ',';
    appendLetters(out, letters.leftRef(slash));
    out += ',';
    appendPair(out, o.shownCableA, f.flagsA, f.pairA);
    out += ',';
    appendText(out, f.sideA);
    appendText(out, f.cableA);
    out += ',';
    appendNumber(out, o.pairB);
    out += ',';
    appendText(out, o.sideB);
    appendText(out, o.cableB);
    out += ',';
    appendLetters(out, letters.midRef(slash + 1));
    out += ',';
    appendPair(out, o.shownCableB, f.flagsB, f.pairB);
    out += ',';
    appendText(out, f.sideB);
    appendText(out, f.cableB);
    out += ',';
    appendNumber(out, static_cast<long long>(block));
    out += ',';
    appendNumber(out, f.flagsA);
    out += ',';
    appendNumber(out, f.flagsB);
    out += '\n';
}

QByteArray contentOf(const ResultsHeader &v, const CableTests &tests)
{
    QByteArray out;
    appendHeader(out, "DateTime Test Done", v.testDone);
    appendHeader(out, "DateTime GPS", v.gpsTime);
    appendHeader(out, "Latitude", v.latitude);
    appendHeader(out, "Longitude", v.longitude);
    appendHeader(out, "Listener Exchange", v.exchange);
    appendHeader(out, "Listener Site", v.site);
    appendHeader(out, "Listener Layout", v.listenerLayout);
    appendHeader(out, "Talker Layout", v.talkerLayout);
    out += "ListenerPair,ListenerSide,Status,TalkerPair,TalkerSide,"
           "ListenerPair,ListenerSide,Status,TalkerPair,TalkerSide,"
           "Linecard Block Number,Linecard A Leg Flag,Linecard B Leg Flag\n";
    constexpr int unwritten = FLAG_PLACEHOLDER | FLAG_VOID;
    size_t records = 0;
    for (const auto &e : tests)
        for (const Block &b : e.second)
            records += b.size();
    out.reserve(out.size() + int(qMin<size_t>(records * 56, 64u << 20)));
    for (const char *cable : {"X", "C"}) {
        const auto it = tests.find(QLatin1String(cable));
        if (it == tests.end())
            continue;
        for (size_t b = 0; b < it->second.size(); ++b)
            for (const auto &r : it->second[b])
                if (r && r->settled && !((r->farEnd.flagsA | r->farEnd.flagsB) & unwritten))
                    appendRecord(out, *r, b);
    }
    return out;
}

// Leg letter and cable bits of a side column such as "AX" or "BC".
int sideFlags(const QString &s)
{
    int flags = 0;
    if (s.contains(QLatin1Char('B')) && !s.contains(QLatin1Char('A')))
        flags |= FLAG_LEG_B;
    if (s.contains(QLatin1Char('X')))
        flags |= FLAG_CABLE_X;
    else if (s.contains(QLatin1Char('C')))
        flags |= FLAG_CABLE_C;
    return flags;
}

int letterFlags(const QString &s)
{
    int flags = 0;
    if (s.contains(QLatin1Char('N')))
        flags |= FLAG_N;
    if (s.contains(QLatin1Char('D')))
        flags |= FLAG_D;
    if (s.contains(QLatin1Char('F')))
        flags |= FLAG_MARK_HELD | FLAG_ACTIVE;
    if (s.contains(QLatin1Char('P')))
        flags |= FLAG_P;
    if (s.contains(QLatin1Char('V')))
        flags |= FLAG_V;
    if (s.contains(QLatin1Char('S')))
        flags |= FLAG_S;
    return flags;
}

int intOrZero(const QString &s)
{
    bool ok = false;
    const int v = s.toInt(&ok);
    return ok ? v : 0;
}

void padFlags(int &flags, const QString &pairText)
{
    if (pairText != QLatin1String("PAD"))
        return;
    flags |= FLAG_PAD;
    if (!(flags & (FLAG_D | FLAG_N | FLAG_CABLE_ANY)))
        flags |= FLAG_N;
}

struct ReadState
{
    size_t block = 0;
    int inBlock = 0;
    int listenerCode = 0;
    int talkerCode = 0;
    bool body = false;
    TestsList x;
    TestsList c;
};

void readHeaderLine(const QString &line, ResultsHeader &v, ReadState &st)
{
    const int colon = line.indexOf(QLatin1Char(':'));
    QString key = colon < 0 ? line : line.left(colon);
    key.remove(QStringLiteral("# "));
    const QString value = colon < 0 ? QString() : line.mid(colon + 1);
    if (key == QLatin1String("DateTime Test Done")) {
        v.testDone = value;
    } else if (key == QLatin1String("DateTime GPS")) {
        v.gpsTime = value;
    } else if (key == QLatin1String("Latitude")) {
        v.latitude = value;
    } else if (key == QLatin1String("Longitude")) {
        v.longitude = value;
    } else if (key == QLatin1String("Listener Exchange")) {
        v.exchange = value;
    } else if (key == QLatin1String("Listener Site")) {
        v.site = value;
    } else if (key == QLatin1String("Listener Layout")) {
        v.listenerLayout = value;
        if (const int code = listenerLayoutCode(value))
            st.listenerCode = code;
    } else if (key == QLatin1String("Talker Layout")) {
        v.talkerLayout = value;
        if (const int code = talkerLayoutCode(value))
            st.talkerCode = code;
    }
}

bool pairInRange(int p)
{
    return p >= 0 && p <= ExportCSV::MaxPair;
}

void readDataLine(const QString &line, ReadState &st)
{
    const QStringList f = line.split(QLatin1Char(','));
    if (f.size() < 9)
        return;
    const int n = int(f.size());
    const QString empty;
    const QString &f9 = n > 9 ? f[9] : empty;

    PairEnd o;
    PairEnd far;
    o.flagsA = sideFlags(f[1]);
    o.flagsB = sideFlags(f[6]);
    far.flagsA = sideFlags(f[4]);
    far.flagsB = sideFlags(f9);
    // Side and cable texts follow the side columns, as a line card's report gives them.
    o.sideA = legSideText(o.flagsA);
    o.sideB = legSideText(o.flagsB);
    o.cableA = legCableText(o.flagsA);
    o.cableB = legCableText(o.flagsB);
    far.sideA = legSideText(far.flagsA);
    far.sideB = legSideText(far.flagsB);
    far.cableA = legCableText(far.flagsA);
    far.cableB = legCableText(far.flagsB);
    o.pairA = intOrZero(f[0]);
    o.pairB = intOrZero(f[5]);
    far.pairA = intOrZero(f[3]);
    far.pairB = intOrZero(f[8]);
    // Pair numbers beyond a line card's pair field cannot come from a job.
    if (!pairInRange(o.pairA) || !pairInRange(o.pairB) || !pairInRange(far.pairA) ||
        !pairInRange(far.pairB))
        return;

    bool numbered = false;
    size_t block = st.block;
    if (n >= 11) {
        bool ok = false;
        const qulonglong b = f[10].toULongLong(&ok);
        if (ok) {
            // Kept below the bound here; the block check below skips the line.
            block = size_t(qMin(b, qulonglong(ExportCSV::MaxBlocks)));
            numbered = true;
        }
    }
    // Every ten records without a block column start a new block.
    int inBlock = st.inBlock;
    if (inBlock > 9) {
        if (!numbered)
            ++block;
        inBlock = 0;
    }
    if (block >= size_t(ExportCSV::MaxBlocks))
        return;

    const QString cableKey =
        legCableText(o.flagsA).isEmpty() ? QStringLiteral("C") : legCableText(o.flagsA);
    TestsList &list = cableKey == QLatin1String("C") ? st.c : st.x;
    // Positions that were not written (void positions of half-pair cards, results
    // never settled) stay empty slots, so that every record keeps its address.
    const size_t used = block < list.size() ? list[block].size() : 0;
    const bool legBFirst = (o.flagsA & FLAG_LEG_B) && !(o.flagsB & FLAG_LEG_B);
    const long long address = legBFirst ? o.pairB : o.pairA;
    size_t gap = 0;
    if (used > 0) {
        const long long d = address - list[block].back()->ownEnd.pairA - 1;
        if (d > 0)
            gap = size_t(d);
    }
    if (used + gap >= size_t(ExportCSV::MaxRecordsPerBlock))
        return;
    st.block = block;
    st.inBlock = inBlock + 1;

    far.flagsA |= letterFlags(f[2]);
    if (n >= 12)
        far.flagsA |= intOrZero(f[11]);
    if (n >= 13)
        far.flagsB |= intOrZero(f[12]);
    far.flagsB |= letterFlags(f[7]);
    // After the letters and flag words, so that a shorted pad stays shorted.
    padFlags(far.flagsA, f[3]);
    padFlags(far.flagsB, f[8]);

    // Legs written the other way round.
    if (legBFirst) {
        for (PairEnd *e : {&o, &far}) {
            std::swap(e->flagsA, e->flagsB);
            std::swap(e->pairA, e->pairB);
            std::swap(e->sideA, e->sideB);
            std::swap(e->cableA, e->cableB);
        }
    }

    applyLayout(o, st.talkerCode, st.listenerCode, LAYOUT_LISTENER_SIDE, 1);
    applyLayout(far, st.talkerCode, st.listenerCode, 0, 1);
    compareEnds(far, o);

    auto r = std::make_unique<TestRecord>();
    r->ownEnd = std::move(o);
    r->farEnd = std::move(far);
    r->status = statusForVerdict(verdictOf(r->farEnd));
    settleRecord(*r, true);
    makeCellText(*r);

    if (list.size() <= block)
        list.resize(block + 1);
    list[block].resize(used + gap);
    list[block].push_back(std::move(r));
}

} // namespace

ExportCSV::ExportCSV(QObject *parent)
    : QObject(parent), m_mac(QCryptographicHash::Sha256, builtInKeyBlock())
{
}

void ExportCSV::setKey(const QByteArray &organisationKey)
{
    if (organisationKey.isEmpty()) {
        m_mac.setKey(builtInKeyBlock());
        return;
    }
    // Any key given is brought into the shape of the key block.
    const QByteArray digest = QCryptographicHash::hash(organisationKey, QCryptographicHash::Sha256);
    m_mac.setKey(hashLine(markerFrom(keyMarkerWords), digest));
}

QString ExportCSV::defaultPath(const ResultsHeader &values, const QString &directory)
{
    // What no file system the program saves on takes in a name (Windows refuses
    // < > : " / \ | ? * and control characters), and the separators of the time.
    static const QRegularExpression banned(QStringLiteral("[<>:\"/\\\\|?*%@\\x00-\\x1f-]"));
    QString time = values.testDone;
    time.remove(banned);
    time.replace(QLatin1Char(' '), QLatin1Char('_'));
    QString rest = QLatin1Char('_') + values.exchange + QLatin1Char('_') + values.site +
                   QStringLiteral(".csv");
    rest.replace(banned, QStringLiteral("_"));
    return directory + QLatin1Char('/') + time + rest;
}

void ExportCSV::startHash(QByteArray &saltLine)
{
    m_mac.reset();
    m_saltOk = true;
    QByteArray salt;
    if (saltLine.size() == LineLength) {
        salt = QByteArray::fromHex(saltLine.mid(7, 64));
    } else {
        QRandomGenerator64 *g = QRandomGenerator64::system();
        for (int i = 0; i < 4; ++i) {
            const quint64 w = g->generate();
            for (int s = 56; s >= 0; s -= 8)
                salt.append(char((w >> s) & 0xff));
        }
    }
    const QByteArray line = hashLine(saltMarker(), salt);
    m_mac.addData(line);
    if (saltLine.isEmpty())
        saltLine = line;
    else if (!sameBytes(saltLine, line))
        m_saltOk = false;
}

bool ExportCSV::finishHash(QByteArray &digestLine)
{
    const QByteArray line = hashLine(digestMarker(), m_mac.result());
    m_mac.reset();
    const bool saltOk = m_saltOk;
    m_saltOk = true;
    if (digestLine.isEmpty()) {
        digestLine = line;
        return false;
    }
    return saltOk && sameBytes(digestLine, line);
}

bool ExportCSV::loadFile(const QString &path, QByteArray &bytes)
{
    QFile file(path);
    if (!file.exists() || !file.open(QIODevice::ReadOnly))
        return false;
    const qint64 limit = 2 * LineLength + MaxContentBytes;
    if (file.size() > limit)
        return false;
    // One byte more than a file may hold tells a file that grew (or was no plain
    // file) after its size was taken. Read in pieces: the buffer grows with the
    // file, not to the limit.
    bytes.clear();
    char chunk[16384];
    while (bytes.size() <= limit) {
        const qint64 n = file.read(chunk, sizeof chunk);
        if (n < 0)
            return false;
        if (n == 0)
            break;
        bytes.append(chunk, int(n));
    }
    return bytes.size() <= limit;
}

bool ExportCSV::verifyData(const QByteArray &bytes)
{
    if (bytes.size() < 2 * LineLength || bytes.size() > 2 * LineLength + MaxContentBytes)
        return false;
    QByteArray digest = bytes.left(LineLength);
    QByteArray salt = bytes.mid(LineLength, LineLength);
    startHash(salt);
    m_mac.addData(bytes.constData() + 2 * LineLength, bytes.size() - 2 * LineLength);
    return finishHash(digest);
}

bool ExportCSV::startsWithDigestLine(const QByteArray &bytes)
{
    if (bytes.size() < LineLength || !bytes.startsWith(digestMarker()) ||
        bytes[LineLength - 1] != '\n')
        return false;
    for (int i = digestMarker().size(); i < LineLength - 1; ++i) {
        const char c = bytes[i];
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    }
    return true;
}

bool ExportCSV::verifyFile(const QString &path)
{
    m_fileName = path;
    QByteArray bytes;
    return loadFile(path, bytes) && verifyData(bytes);
}

ExportCSV::ReadResult ExportCSV::readResults(const QString &path, ResultsHeader &values,
                                             CableTests &tests)
{
    if (path.isEmpty())
        return ReadResult::BadFilename;
    m_fileName = path;
    // The bytes verified are the bytes read: the file is read once.
    QByteArray bytes;
    if (!loadFile(path, bytes) || !verifyData(bytes))
        return ReadResult::Modified;
    ResultsHeader v;
    CableTests t;
    readContent(bytes.mid(2 * LineLength), v, t);
    values = std::move(v);
    tests = std::move(t);
    return ReadResult::Ok;
}

void ExportCSV::readContent(const QByteArray &content, ResultsHeader &values, CableTests &tests)
{
    values = ResultsHeader();
    ReadState st;
    const QString text = QString::fromUtf8(content);
    for (QStringRef ref : text.splitRef(QLatin1Char('\n'))) {
        if (ref.endsWith(QLatin1Char('\r')))
            ref.chop(1);
        const QString line = ref.toString();
        if (st.body)
            readDataLine(line, st);
        else if (line.startsWith(QLatin1String("# ")))
            readHeaderLine(line, values, st);
        else if (line.contains(QLatin1Char(',')))
            st.body = true;
    }
    tests.clear();
    if (!st.x.empty())
        tests[QStringLiteral("X")] = std::move(st.x);
    if (!st.c.empty())
        tests[QStringLiteral("C")] = std::move(st.c);
}

bool ExportCSV::writeResults(const ResultsHeader &values, const CableTests &tests,
                             const QString &path)
{
    m_error.clear();
    if (path.isEmpty()) {
        m_error = tr("No file name");
        return false;
    }
    QByteArray salt;
    startHash(salt);
    const QByteArray content = contentOf(values, tests);
    m_mac.addData(content);
    QByteArray digest;
    finishHash(digest);

    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        m_error = file.errorString();
        return false;
    }
    const QByteArray *parts[] = {&digest, &salt, &content};
    for (const QByteArray *part : parts) {
        if (file.write(*part) != part->size()) {
            m_error = file.errorString();
            file.cancelWriting();
            return false;
        }
    }
    // commit() only looks at errors of the writes themselves: one that shows when
    // the buffer is flushed (a full disk) would let it replace the old file with a
    // cut-off one. So flush first and give up on any error.
    if (!file.flush()) {
        m_error = file.errorString();
        file.cancelWriting();
        return false;
    }
    if (!file.commit()) {
        m_error = file.errorString();
        return false;
    }
    return true;
}
