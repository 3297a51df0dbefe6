// The driver loaded the way the program loads the vendor's: the virtual controller's
// shared library, by path, through the same loader.

#include "commsworker.h"
#include "d2xxlibrary.h"
#include "ftd2xxraw.h"
#include "workerthread.h"

#include <QFileInfo>
#include <QLibrary>
#include <QScopeGuard>
#include <QTest>
#include <QVector>

class TestD2xxLibrary : public QObject
{
    Q_OBJECT
private slots:
    void resolvesEveryCall();
    void enumeratesAndOpensThroughTheLibrary();
    void workerUsesTheDefaultPath();
    void libraryWithoutTheCalls();
};

static const QString driverPath = QStringLiteral(VK620_SIM_DRIVER);

void TestD2xxLibrary::resolvesEveryCall()
{
    D2xxLibrary lib;
    QVERIFY2(lib.load(driverPath), qPrintable(lib.errorString()));
    int calls = 0;
#define VK620_COUNT(name) ++calls;
    VK620_D2XX_SYMBOLS(VK620_COUNT)
#undef VK620_COUNT
    QCOMPARE(lib.resolvedCount(), calls);
    QVERIFY(lib.api().Open && lib.api().GetModemStatus);
    // The virtual controller is built under the name the platform's driver has.
    QCOMPARE(D2xxLibrary::platformFileName(), QFileInfo(driverPath).fileName());
}

void TestD2xxLibrary::enumeratesAndOpensThroughTheLibrary()
{
    ftd2xxRaw raw;
    raw.setLibraryPath(driverPath);
    QVERIFY(raw.enumerateDevices());
    QVERIFY(raw.version() != 0);
    int index = -1;
    for (int i = 0; i < raw.deviceCount(); ++i)
        if (raw.isController(i, QStringLiteral("VC620")) && index < 0)
            index = i;
    QVERIFY(index >= 0);
    QVERIFY(raw.openDevice(index));
    QCOMPARE(raw.probeOpenDevice(), raw.nodeSerial(index));
    QVERIFY(raw.configureForLineCards());
    QVERIFY(raw.selectLineCardRoute());
    QCOMPARE(raw.currentRoute(), 0);
    QVERIFY(raw.writeFrame(QByteArray::fromHex("5504ffff0400db1c")));
    raw.closeDevice();
    QCOMPARE(raw.probeOpenDevice(), -1);
}

void TestD2xxLibrary::workerUsesTheDefaultPath()
{
    ftd2xxRaw::setDefaultLibraryPath(driverPath);
    WorkerThread thread;
    auto *worker = new CommsWorker(QStringLiteral("VC620"));
    thread.start();
    worker->moveToThread(&thread);
    // Stops the thread and restores the default however the test ends.
    const auto done = qScopeGuard([&] {
        thread.shutDown(worker);
        ftd2xxRaw::setDefaultLibraryPath(QString());
    });
    // Taken in this thread, as the controller takes it.
    QObject receiver;
    QVector<QPair<int, bool>> selected;
    connect(
        worker, &CommsWorker::notifyCWDeviceSelected, &receiver,
        [&](int seq, bool ok) {
            selected.append({seq, ok});
        },
        Qt::QueuedConnection);
    QMetaObject::invokeMethod(worker, [worker] { worker->onCWReqSelectDevice(7, 0); });
    QTRY_VERIFY_WITH_TIMEOUT(!selected.isEmpty(), 3000);
    QCOMPARE(selected.at(0).first, 7);
    QVERIFY(selected.at(0).second);
    QVERIFY(worker->probeOpenDevice() > 0);
}

void TestD2xxLibrary::libraryWithoutTheCalls()
{
    // A loadable library that is no driver: every call missing, every operation false.
    // The C maths library on Linux, the kernel's own on Windows.
    QString other;
    for (const char *name : {"libm.so.6", "kernel32.dll"}) {
        if (QLibrary(QString::fromLatin1(name)).load()) {
            other = QString::fromLatin1(name);
            break;
        }
    }
    QVERIFY(!other.isEmpty());
    D2xxLibrary lib;
    QVERIFY(lib.load(other));
    QCOMPARE(lib.resolvedCount(), 0);
    ftd2xxRaw raw;
    raw.setLibraryPath(other);
    QVERIFY(!raw.loadLibrary());
    QVERIFY(!raw.enumerateDevices());
    QVERIFY(!raw.openDevice(0));
    QCOMPARE(raw.probeOpenDevice(), -1);
}

QTEST_MAIN(TestD2xxLibrary)
#include "tst_d2xxlibrary.moc"
