// The program's controller object and worker thread run a bring-up on the virtual
// controller: select the device, the line card route, the frame interval, the
// information of every card, then the GPS route.

#include "cardinfo.h"
#include "ftd2xxraw.h"
#include "vc620controller.h"
#include "vc620simapi.h"
#include "vc620world.h"

#include <QGeoPositionInfo>
#include <QSignalSpy>
#include <QtTest>

using namespace vc620sim;

// Runs one controller object through a whole bring-up against the default simulated world, after
// simApi's function table has been made the default D2XX interface. Answers arrive as signals, so
// a spy exists before the request whose answer it records, and the test then waits up to five
// seconds for it. The steps build on one another in a fixed order, and the first failed check ends
// the test.
class TestSimController : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // Static storage keeps the table's address valid after this function returns, when the
        // controller is created.
        static const D2xxApi api = simApi();
        ftd2xxRaw::setDefaultApi(&api);
        qRegisterMetaType<QGeoPositionInfo>();
    }
    void bringUp();
};

void TestSimController::bringUp()
{
    World::instance().loadDefault();
    VC620Controller controller;
    QSignalSpy errors(&controller, &VC620Controller::notifySeriousError);

    QSignalSpy selected(&controller, &VC620Controller::notifyDeviceSelected);
    controller.onReqSelectDevice(0);
    QVERIFY(selected.wait(5000));
    QCOMPARE(selected.takeFirst().at(0).toBool(), true);

    QSignalSpy lineCards(&controller, &VC620Controller::notifyLineCardsSelected);
    controller.onReqSelectLineCards();
    QVERIFY(lineCards.wait(5000));
    QCOMPARE(lineCards.takeFirst().at(0).toBool(), true);

    QSignalSpy rate(&controller, &VC620Controller::notifyFrameRate);
    controller.onReqCmdFrameInterval(72417);
    QVERIFY(rate.wait(5000));
    // The expected value matches a tenth of the interval, rounded to nearest: 72417 / 10 = 7241.7,
    // so 7242.
    QCOMPARE(rate.takeFirst().at(1).toInt(), 7242);
    QCOMPARE(controller.cardCount(), 2);

    controller.onReqCmdFastFrames();
    // takeFirst emptied this spy, but wait needs a new signal in any case, so the earlier answer
    // cannot satisfy it.
    QVERIFY(rate.wait(5000));
    QSignalSpy info(&controller, &VC620Controller::notifyLineCardInfo);
    controller.onReqCmdGetLineCardInfo();
    QTRY_VERIFY_WITH_TIMEOUT(info.count() >= 2, 5000);
    for (int card = 0; card < 2; ++card) {
        const CardInfo *ci = controller.cardInfoAt(card);
        QVERIFY(ci);
        QCOMPARE(int(ci->pairCount), 20);
        QCOMPARE(ci->serialNumber, uint32_t(40001 + card));
    }
    QCOMPARE(errors.count(), 0);

    QSignalSpy gps(&controller, &VC620Controller::notifyGpsSelected);
    QSignalSpy position(&controller, &VC620Controller::positionUpdated);
    controller.onReqSelectGps();
    QVERIFY(gps.wait(5000));
    QVERIFY(position.wait(5000));
    const auto fix = position.takeFirst().at(0).value<QGeoPositionInfo>();
    // The expected latitude is -33.853908, southern and so negative; adding its magnitude leaves a
    // difference near zero.
    QVERIFY(std::abs(fix.coordinate().latitude() + 33.853908) < 1e-5);
}

QTEST_GUILESS_MAIN(TestSimController)
#include "tst_simcontroller.moc"
