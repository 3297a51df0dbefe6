// The program's D2XX layer drives the virtual controller as it would drive the hardware.

#include "cardrecords.h"
#include "commandframe.h"
#include "d2xxlibrary.h"
#include "devicechangefilter.h"
#include "framesplitter.h"
#include "ftd2xxraw.h"
#include "rawpacketgetter.h"
#include "vc620simapi.h"
#include "vc620world.h"

#include <QElapsedTimer>
#include <QThread>
#include <QtTest>

using namespace vc620sim;

// Exercises the D2XX path in three ways: through an in-process function table, through a driver
// library loaded at run time, and through plug events passed on to the device change filter. In
// the first test one sealed command frame goes out, and the raw bytes that return are cut into
// frames by the splitter and joined into packets by the getter. The in-process tests share the
// single World object, so they load its default state before doing anything else.
class TestSimLink : public QObject
{
    Q_OBJECT

private slots:
    void linkLayerReadsCardReplies();
    void sharedLibraryIsADriver();
    void plugAndUnplugReachTheDeviceChangeNotice();
};

void TestSimLink::linkLayerReadsCardReplies()
{
    World::instance().loadDefault();
    const D2xxApi api = simApi();
    ftd2xxRaw raw(&api);
    QVERIFY(raw.enumerateDevices());
    QCOMPARE(raw.deviceCount(), 2);
    QVERIFY(raw.isController(0, QStringLiteral("VC620")));
    QVERIFY(raw.openDevice(0));
    QCOMPARE(int(raw.cbusMask()), 0x33); // fresh: starts from route 3
    QVERIFY(raw.configureForLineCards());
    QVERIFY(raw.selectLineCardRoute());
    QVERIFY(raw.wakePulse());

    QByteArray frame = newCommandFrame();
    setOpcode(frame, 4);
    // Sealing comes after the opcode is set, so that the sealed frame covers the final contents.
    frame = sealFrame(frame);
    QVERIFY(raw.writeFrame(frame));

    // The read drops the last two echoed bytes; what follows is the cards' bus frames.
    QByteArray bytes;
    QElapsedTimer t;
    t.start();
    // Reading goes on for a fixed 200 ms rather than until a byte count is reached, because both
    // cards' replies have to be in before the splitter runs. Each pass hands over the same array
    // without clearing it.
    while (t.elapsed() < 200) {
        QVERIFY(raw.read(bytes));
        QThread::msleep(10);
    }
    FrameSplitter splitter;
    RawPacketGetter getter;
    QVERIFY(splitter.appendBytes(bytes));
    int good = 0;
    while (splitter.hasFrame()) {
        // A frame that addFrame turns down is tolerated only once both card slots exist.
        QVERIFY(getter.addFrame(splitter.nextFrame()) || getter.slotCount() == 2);
        for (const RawPacket &p : getter.getAllCompletePackets()) {
            QVERIFY(p.isGood());
            QCOMPARE(int(decodeLineCardInfo(p.payload, p.cardIndex).pairCount), 20);
            ++good;
        }
    }
    QVERIFY(good >= 2);
    QCOMPARE(getter.slotCount(), 2);

    // Configured before: a second open keeps the route.
    raw.closeDevice();
    QVERIFY(raw.enumerateDevices());
    QVERIFY(raw.openDevice(0));
    QCOMPARE(raw.currentRoute(), 0);
    QVERIFY(raw.probeOpenDevice() > 0);
    World::instance().setPlugged(QStringLiteral("620101"), false);
    // The device is still open here, so the probe has to notice the removal on a live handle.
    QCOMPARE(raw.probeOpenDevice(), -1);
}

void TestSimLink::sharedLibraryIsADriver()
{
    // The shared library keeps a world of its own, loaded from the scenario file.
    qputenv("VC620SIM_SCENARIO", VC620SIM_SCENARIO_DIR "/gps-nofix.json");
    D2xxLibrary library;
    QVERIFY2(library.load(QStringLiteral(VC620SIM_DRIVER)), qPrintable(library.errorString()));
    QCOMPARE(library.resolvedCount(), 24);
    ftd2xxRaw raw(&library.api());
    QVERIFY(raw.enumerateDevices());
    QCOMPARE(raw.deviceCount(), 1);
    QCOMPARE(raw.nodeSerial(0), 620101);
    QVERIFY(raw.openDevice(0));
    QVERIFY(raw.configureForGps());
    QVERIFY(raw.selectGpsRoute());
    QByteArray bytes;
    QElapsedTimer t;
    t.start();
    // The loop ends early once an RMC sentence has begun to arrive; otherwise it gives up after
    // 1.5 seconds and the check below decides.
    while (t.elapsed() < 1500 && !bytes.contains("RMC")) {
        QVERIFY(raw.read(bytes));
        QThread::msleep(20);
    }
    QVERIFY(bytes.contains(",V,")); // the scenario's receiver has no fix
}

void TestSimLink::plugAndUnplugReachTheDeviceChangeNotice()
{
    World::instance().loadDefault();
    World::instance().setDeviceChangeCallback(&DeviceChangeFilter::raiseDeviceChange);
    DeviceChangeFilter filter;
    QSignalSpy spy(&filter, &DeviceChangeFilter::deviceNodesChanged);
    QVERIFY(World::instance().setPlugged(QStringLiteral("620102"), false));
    QVERIFY(spy.wait(3000));
    QVERIFY(filter.isChanged());
    filter.setChanged(false);
    QVERIFY(World::instance().setPlugged(QStringLiteral("620102"), true));
    // The spy still holds the unplug notice, so the replug makes two. The count is looked at first
    // because wait would time out if the second signal had already been delivered.
    QVERIFY(spy.count() == 2 || spy.wait(3000));
    QVERIFY(filter.isChanged());
    // World outlives this test, so the callback is taken out before the filter goes away.
    World::instance().setDeviceChangeCallback(nullptr);
}

QTEST_GUILESS_MAIN(TestSimLink)
#include "tst_simlink.moc"
