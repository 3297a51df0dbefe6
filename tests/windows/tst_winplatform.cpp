// What the Windows build does its own way, under the Win32 calls themselves: the
// driver's receive event, device arrival and removal, the notice without FTD2XX.dll,
// the settings file and save folder in their Windows places, paths as Windows writes
// them, and results files in the one format both platforms share.

// The simulator's headers name a parameter "signals": they go before any QObject header.
#include "simtestutil.h"
#include "vc620simapi.h"
#include "vc620world.h"

#include "configpage.h"
#include "d2xxevent.h"
#include "devicechangefilter.h"
#include "exportcsv.h"
#include "pairevaluation.h"
#include "protocol/cardinfo.h"
#include "ftd2xxraw.h"
#include "modalanswerer.h"
#include "recordstore.h"
#include "resultsheader.h"
#include "settings.h"
#include "teststatus.h"

#include <QDir>
#include <QFile>
#include <QGeoCoordinate>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QtTest>

#include "win32calls.h"

namespace {

QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A listener block of pairs on cable X, each heard on its own talker pair, leg for leg,
// but pair 2 with its legs reversed.
void recordStraightCable(RecordStore &store, int pairs)
{
    const int p = PERSPECTIVE_LISTENER;
    const QString x = QStringLiteral("X");
    store.cardPairCounts[p][x][0] = pairs;
    store.cardFirstAddresses[p][x][0] = 1;
    store.cardBlocks[p][x][0] =
        store.addBlocks(p, x, 1, {pairs}, FLAG_CABLE_X, FLAG_PLACEHOLDER | FLAG_CABLE_X, 1);
    CardInfo card;
    card.pairCount = uint8_t(pairs);
    for (int i = 1; i <= pairs; ++i) {
        auto q = std::make_unique<PairState>();
        q->valueA = q->valueB = uint16_t(i);
        q->statusA = uint8_t(FLAG_CABLE_X | (i == 2 ? FLAG_LEG_B : 0));
        q->statusB = uint8_t(FLAG_CABLE_X | (i == 2 ? 0 : FLAG_LEG_B));
        card.primaryReports.push_back(std::move(q));
    }
    for (int n = 0; n < 3; ++n)
        store.recordListenerResults(&card, 0, x, 0, 0, 1000000, 2, false);
    store.settleResults(p);
}

} // namespace

class TestWinPlatform : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void driverSignalsTheWin32Event();
    void plugAndUnplugReachTheNativeFilter();
    void driverNotice_data();
    void driverNotice();
    void settingsAndSaveFolderInTheirWindowsPlaces();
    void savedFileHasTheSharedFormat();
};

void TestWinPlatform::init()
{
    vc620sim::World::instance().loadDefault();
    vc620sim::World::instance().setDeviceChangeCallback(nullptr);
    ftd2xxRaw::setDefaultApi(nullptr);
    ftd2xxRaw::setDefaultLibraryPath(QString());
    useEmptyTestStore();
    QSettings(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("Brimwell"),
              QStringLiteral("VK620"))
        .clear();
}

// The driver's receive event is a Win32 manual-reset event: the driver sets it when bytes
// reach the queue, and it stays set, for any number of waits, until it is reset.
void TestWinPlatform::driverSignalsTheWin32Event()
{
    using namespace vc620sim::testutil;
    const D2xxApi api = vc620sim::simApi();
    D2xxEvent event;
    QVERIFY(event.isValid());
    void *const handle = event.nativeHandle();
    QVERIFY(!win32::waitForEvent(handle, 0));

    FT_HANDLE h = nullptr;
    QCOMPARE(api.Open(0, &h), FT_OK);
    QVERIFY(configurePort(api, h, 0, 16));
    QCOMPARE(api.SetEventNotification(h, FT_EVENT_RXCHAR, handle), FT_OK);
    int route = 3;
    QVERIFY(walkRoute(api, h, route, 1)); // the GPS receiver talks once a second
    QVERIFY(win32::waitForEvent(handle, 2500));
    DWORD queued = 0;
    QCOMPARE(api.GetQueueStatus(h, &queued), FT_OK);
    QVERIFY(queued > 0);
    // Manual reset: still set for the next wait, until reset.
    QVERIFY(win32::waitForEvent(handle, 0));
    QVERIFY(event.isSignalled());
    event.reset();
    QVERIFY(!win32::waitForEvent(handle, 0));
    api.Close(h);
}

// The virtual controller's plug and unplug reach the program as a real chip's do on
// Windows: a WM_DEVICECHANGE the native event filter sees (no callback is set).
void TestWinPlatform::plugAndUnplugReachTheNativeFilter()
{
    DeviceChangeFilter filter;
    filter.install();
    QSignalSpy spy(&filter, &DeviceChangeFilter::deviceNodesChanged);
    QVERIFY(!filter.isChanged());
    auto &world = vc620sim::World::instance();
    QVERIFY(world.setPlugged(QStringLiteral("620101"), false));
    QVERIFY(spy.wait(2000));
    QVERIFY(filter.isChanged());
    filter.setChanged(false);
    QTest::qWait(100); // one change is told once; nothing else follows
    const int told = spy.count();
    QVERIFY(world.setPlugged(QStringLiteral("620101"), true));
    QTRY_VERIFY_WITH_TIMEOUT(spy.count() > told, 2000);
    QVERIFY(filter.isChanged());
}

void TestWinPlatform::driverNotice_data()
{
    QTest::addColumn<QString>("library");
    QTest::addColumn<QString>("text");
    // No FTD2XX.dll anywhere the loader looks (the wine prefix has none).
    QTest::newRow("no FTD2XX.dll")
        << QString()
        << "No driver (FTD2XX.dll): get it from ftdichip.com/drivers/d2xx-drivers";
    // The virtual controller built as FTD2XX.dll, loaded as the vendor's would be.
    QTest::newRow("the virtual controller's FTD2XX.dll") << VK620_SIM_DRIVER << "Driver: D2XX";
}

void TestWinPlatform::driverNotice()
{
    QFETCH(QString, library);
    QFETCH(QString, text);
    ftd2xxRaw::setDefaultLibraryPath(library);
    TestStatus window;
    window.show();
    QLabel *notice = window.statusBar()->findChild<QLabel *>(QStringLiteral("DriverNotice"));
    QVERIFY(notice);
    QCOMPARE(notice->text(), text);
    if (library.isEmpty()) {
        // The whole story in the tip; no open driver to offer on Windows.
        QVERIFY2(notice->toolTip().contains(QStringLiteral("FTDI's D2XX driver for Windows")),
                 qPrintable(notice->toolTip()));
        QVERIFY(notice->toolTip().contains(QStringLiteral("https://ftdichip.com/drivers/d2xx-drivers/")));
        QVERIFY2(!notice->toolTip().contains(QStringLiteral("libftdi")), qPrintable(notice->toolTip()));
    }
}

// The settings file in the roaming application data, the save folder in Documents (made
// on first use), and the folder shown with its drive letter and backslashes.
void TestWinPlatform::settingsAndSaveFolderInTheirWindowsPlaces()
{
    const QString roaming = win32::roamingAppData();
    const QString documents = win32::documents();
    QVERIFY(!roaming.isEmpty() && !documents.isEmpty());
    QVERIFY2(QRegularExpression(QStringLiteral("^[A-Z]:\\\\")).match(documents).hasMatch(),
             qPrintable(documents));

    Settings settings(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("Brimwell"),
                      QStringLiteral("VK620"));
    QCOMPARE(QDir::toNativeSeparators(settings.fileName()),
             roaming + QStringLiteral("\\Brimwell\\VK620.ini"));
    QCOMPARE(QDir::toNativeSeparators(settings.saveFolder()), documents);
    QVERIFY(QFileInfo(documents).isDir());

    ConfigPage page(settings);
    auto *shown = page.findChild<QLineEdit *>(QStringLiteral("saveLocationEdit"));
    QVERIFY(shown);
    QCOMPARE(shown->text(), documents);

    // A folder the person stored is kept as Qt writes paths and shown as Windows does.
    const QString chosen = documents + QStringLiteral("\\VK620 jobs");
    QVERIFY(settings.setFileSaveLocation(QDir::fromNativeSeparators(chosen)));
    QCOMPARE(settings.saveFolder(), QDir::fromNativeSeparators(chosen));
    ConfigPage again(settings);
    QCOMPARE(again.findChild<QLineEdit *>(QStringLiteral("saveLocationEdit"))->text(), chosen);
}

// A file saved here has the bytes a Linux build writes: line feeds only, decimal points
// whatever the locale, the same seal. The Linux build checks one such file
// (tests/files/samples/saved_on_windows.csv); this build reads the Linux-made samples
// in test_files. VK620_KEEP_SAMPLE names a place to keep the file written here.
void TestWinPlatform::savedFileHasTheSharedFormat()
{
    const QLocale before;
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    QTemporaryDir dir;
    RecordStore store;
    recordStraightCable(store, 10);
    QGeoPositionInfo fix(QGeoCoordinate(-33.865143, 151.2099),
                         QDateTime(QDate(2026, 12, 18), QTime(3, 7, 9), Qt::UTC));
    const ResultsHeader header = ResultsHeader::fromJob(
        QDateTime(QDate(2026, 12, 18), QTime(14, 7, 9)), fix, QStringLiteral("Exch: West"),
        QStringLiteral("Frame \"7\""), 0, 0);
    const QString path = ExportCSV::defaultPath(header, dir.path());
    ExportCSV csv;
    const bool written = csv.writeResults(header, store.tests[PERSPECTIVE_LISTENER], path);
    QLocale::setDefault(before);
    QVERIFY2(written, qPrintable(csv.errorString()));

    const QByteArray bytes = readAll(path);
    QVERIFY(!bytes.isEmpty());
    QVERIFY(!bytes.contains('\r'));
    QVERIFY(bytes.contains("33.865143S"));
    QVERIFY(bytes.contains("151.209900E"));
    QVERIFY(ExportCSV().verifyData(bytes));
    ResultsHeader read;
    CableTests tests;
    QCOMPARE(ExportCSV().readResults(path, read, tests), ExportCSV::ReadResult::Ok);
    QVERIFY(read == header);

    const QString keep = qEnvironmentVariable("VK620_KEEP_SAMPLE");
    if (!keep.isEmpty()) {
        QFile::remove(keep);
        QVERIFY(QFile::copy(path, keep));
    }
}

QTEST_MAIN(TestWinPlatform)
#include "tst_winplatform.moc"
