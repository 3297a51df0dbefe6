// What a file named from outside a file dialog turns out to be, and the MIME type's
// magic against the files the program writes.
#include "exportcsv.h"
#include "resultscheck.h"

#include <QTemporaryDir>
#include <QXmlStreamReader>
#include <QtTest>

namespace {

using Outcome = ResultsFileCheck::Outcome;
// The rows that expect organisation_key.csv to verify hand this to setKey(), so it has to stay in
// step with that sample.
const QByteArray orgKey = "Brimwell North depot 2026";

// A file that cannot be opened gives a null array, so callers notice a missing sample by its size
// or content.
QByteArray bytesOf(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The directory macro is joined to "/" at compile time, so the build has to define it as a quoted
// string.
QString sample(const char *name)
{
    return QStringLiteral(VK620_SAMPLES_DIR "/") + QLatin1String(name);
}

// One match of the MIME package's magic: bytes expected at an offset.
struct Match
{
    int offset;
    QByteArray value;
};

// Collects the match elements in document order and drops their nesting. In a MIME package nested
// matches must all hold while siblings are alternatives; matches() requires all of them, so the
// result is only right for a single nested chain.
QList<Match> magicOf(const QString &package)
{
    QFile f(package);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    QList<Match> out;
    QXmlStreamReader xml(&f);
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement ||
            xml.name() != QLatin1String("match"))
            continue;
        const auto a = xml.attributes();
        const QString type = a.value(QLatin1String("type")).toString();
        const QString value = a.value(QLatin1String("value")).toString();
        // Text values become one byte per character. A "byte" value is read as hexadecimal
        // instead, so 0x23 gives the single byte '#'.
        QByteArray bytes = value.toLatin1();
        if (type == QLatin1String("byte"))
            bytes = QByteArray(1, char(value.toInt(nullptr, 16)));
        out << Match{a.value(QLatin1String("offset")).toInt(), bytes};
    }
    return out;
}

// A file too short for a match yields fewer bytes from mid() and so fails the comparison. An empty
// list matches nothing, so an unreadable package cannot pass as a match.
bool matches(const QByteArray &file, const QList<Match> &magic)
{
    for (const Match &m : magic)
        if (file.mid(m.offset, m.value.size()) != m.value)
            return false;
    return !magic.isEmpty();
}

} // namespace

// outcomes() derives good, damaged and foreign files from the stored samples and checks the
// verdict on each. The other test holds the MIME package against freshly written files and the
// samples, so a change to the seal's format shows up in both places.
class TestResultsCheck : public QObject
{
    Q_OBJECT

private slots:
    // Runs before each test function and each data row, so every row starts with an empty folder
    // and "gone.csv" is sure to be missing.
    void init()
    {
        tmp = std::make_unique<QTemporaryDir>();
        QVERIFY(tmp->isValid());
    }

    void outcomes_data()
    {
        QTest::addColumn<QString>("make"); // how the file is made from the sealed sample
        QTest::addColumn<QByteArray>("key");
        QTest::addColumn<int>("outcome");
        QTest::addColumn<QString>("reason");
        // The outcome is stored as int to fit its column, and the reason is only a part of the
        // text expected, not the whole.
        const auto row = [](const char *name, const char *make, const QByteArray &key, Outcome o,
                            const char *reason) {
            QTest::newRow(name) << QString::fromLatin1(make) << key << int(o)
                                << QString::fromLatin1(reason);
        };
        row("sealed, built-in key", "sample", "", Outcome::Ok, "");
        row("sealed with the organisation key", "org", orgKey, Outcome::Ok, "");
        row("organisation's file, built-in key", "org", "", Outcome::Modified,
            "another organisation key");
        row("built-in file, organisation key", "sample", orgKey, Outcome::Modified,
            "another organisation key");
        row("a flag word changed", "digit", "", Outcome::Modified, "does not match its content");
        row("a line added", "append", "", Outcome::Modified, "does not match its content");
        row("cut inside the salt line", "cut100", "", Outcome::Modified, "does not match");
        row("grown past the bound", "huge", "", Outcome::Modified, "larger than a results file");
        row("plain CSV", "plain", "", Outcome::NotResults,
            "does not start with a results file's seal");
        row("PNG image", "png", "", Outcome::NotResults, "does not start");
        row("empty", "empty", "", Outcome::NotResults, "does not start");
        row("the marker without its digest", "marker", "", Outcome::NotResults, "does not start");
        row("missing", "missing", "", Outcome::Unreadable, "there is no such file");
        row("a folder", "folder", "", Outcome::Unreadable, "it is a folder");
        row("a device", "device", "", Outcome::Unreadable, "not a plain file");
    }
    // Each outcome with its reason; only a file that verifies hands its bytes on.
    void outcomes()
    {
        QFETCH(QString, make);
        QFETCH(QByteArray, key);
        QFETCH(int, outcome);
        QFETCH(QString, reason);
        const QByteArray sealed = bytesOf(sample("built_in_key.csv"));
        // Stops here if the sample is missing or too short; the rows that cut or alter it rely on
        // its having more than 100 bytes.
        QVERIFY(sealed.size() > 200);
        QString path = tmp->filePath(QStringLiteral("file.csv"));
        QByteArray bytes;
        if (make == QLatin1String("sample")) {
            bytes = sealed;
        } else if (make == QLatin1String("org")) {
            bytes = bytesOf(sample("organisation_key.csv"));
        } else if (make == QLatin1String("digit")) {
            bytes = sealed;
            // Takes the first character after the last comma, in the last field of the file. A '1'
            // becomes '2' and anything else becomes '1', so the byte always changes while the
            // length stays the same.
            const int at = bytes.lastIndexOf(',') + 1;
            bytes[at] = bytes[at] == '1' ? '2' : '1';
        } else if (make == QLatin1String("append")) {
            bytes = sealed + "1,AX,-,1,AX,1,BX,-,1,BX,0,0,0\n";
        } else if (make == QLatin1String("cut100")) {
            bytes = sealed.left(100);
        } else if (make == QLatin1String("huge")) {
            // The padding alone is as long as the bound, so the file exceeds it by the full length
            // of the sealed sample.
            bytes = sealed + QByteArray(int(ExportCSV::MaxContentBytes), '#');
        } else if (make == QLatin1String("plain")) {
            bytes = "ListenerPair,ListenerSide,Status\n1,AX,-\n";
        } else if (make == QLatin1String("png")) {
            bytes = QByteArray::fromHex("89504e470d0a1a0a0000000d49484452") + QByteArray(200, '\0');
        } else if (make == QLatin1String("marker")) {
            // Keeps the first seven bytes of the sealed file and goes on as ordinary CSV, so a
            // check of the opening characters alone would take it for a results file.
            bytes = sealed.left(7) + ",status\n1,good\n";
        } else if (make == QLatin1String("missing")) {
            path = tmp->filePath(QStringLiteral("gone.csv"));
        } else if (make == QLatin1String("folder")) {
            path = tmp->path();
        } else if (make == QLatin1String("device")) {
            path = QStringLiteral("/dev/null");
            if (!QFileInfo::exists(path))
                QSKIP("no device in the file system to name (Windows keeps them out of it)");
        }
        // Null bytes mean the row names a path that is not to be written: the missing file, the
        // folder or the device. "empty" leaves the bytes null too, so it is named here to get its
        // file of length zero.
        if (!bytes.isNull() || make == QLatin1String("empty")) {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            QCOMPARE(f.write(bytes), qint64(bytes.size()));
        }

        ExportCSV csv;
        csv.setKey(key);
        const ResultsFileCheck check = ResultsFileCheck::of(path, csv);
        QCOMPARE(int(check.outcome), outcome);
        // An empty expected reason is contained in any text, so the next line is what insists that
        // a reason is given exactly when the check fails.
        QVERIFY2(check.reason.contains(reason), qPrintable(check.reason));
        QCOMPARE(check.reason.isEmpty(), check.ok());
        QCOMPARE(check.bytes, check.ok() ? bytes : QByteArray());
        // Indexed by the outcome's number, so the order has to follow the enum's values: Ok,
        // Modified, NotResults, Unreadable.
        static const char *const words[] = {"ok", "modified", "not a results file", "unreadable"};
        QCOMPARE(check.word(), QString::fromLatin1(words[outcome]));
    }

    void mimeMagicMatchesTheSeal_data()
    {
        QTest::addColumn<QByteArray>("key");
        QTest::newRow("built-in key") << QByteArray();
        QTest::newRow("an organisation key") << orgKey;
    }
    // The MIME package names the seal lines' markers as plain bytes: every file the
    // program writes, and every stored sample, must carry them where it says, and a
    // plain CSV file must not.
    void mimeMagicMatchesTheSeal()
    {
        QFETCH(QByteArray, key);
        const QList<Match> magic = magicOf(QStringLiteral(VK620_MIME_PACKAGE));
        // The fixed count catches a package that could not be read, which gives an empty list, as
        // well as one whose matches were added or removed.
        QCOMPARE(magic.size(), 3);
        const QString path = tmp->filePath(QStringLiteral("new.csv"));
        ExportCSV csv;
        csv.setKey(key);
        // A default header and no tests are enough, since only the seal lines at the start of the
        // file matter here.
        QVERIFY(csv.writeResults(ResultsHeader(), CableTests(), path));
        QVERIFY(matches(bytesOf(path), magic));
        for (const char *name :
             {"built_in_key.csv", "organisation_key.csv", "organisation_key_with_comma.csv"})
            QVERIFY2(matches(bytesOf(sample(name)), magic), name);
        // The counterpart to the checks above: magic loose enough to claim any CSV file would fail
        // here.
        QVERIFY(!matches("ListenerPair,ListenerSide\n1,AX\n", magic));
    }

private:
    // Assigning a new folder in init() destroys the previous one, which removes its files from
    // disk.
    std::unique_ptr<QTemporaryDir> tmp;
};

QTEST_GUILESS_MAIN(TestResultsCheck)
#include "tst_resultscheck.moc"
