// The line card update through the real window, on the virtual controller: offered
// after the card's information is read, run with the progress dialog, and its outcome
// shown; or declined.

#include "firmwarewindowtest.h"

using namespace fwtest;

class TstFirmwareWindow : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { simtest::useSimulatorAsDriver(); }
    void init() { useEmptyTestStore(); }

    // Apply: the card's flash holds the record's first block and image, the card runs
    // the new version and the job goes on with it, no longer listed as out of date.
    void applyUpdatesTheCard_data()
    {
        QTest::addColumn<QByteArray>("bootLoader");
        QTest::newRow("E1") << QByteArray("{}");
    }
    void applyUpdatesTheCard()
    {
        QFETCH(QByteArray, bootLoader);
        QString error;
        QVERIFY2(vc620sim::World::instance().loadScenario(scenario(bootLoader), &error),
                 qPrintable(error));
        TestStatus window;
        window.show();
        window.form()->actionNew_Job->trigger();
        ReentryWatch reentry;
        reentry.inject = true;
        Person person(true, &window);
        person.reentry = &reentry;
        window.form()->Talker->click();
        QTRY_VERIFY_WITH_TIMEOUT(
            person.answerer.titles.contains(QStringLiteral("Update Succeeded")), 60000);
        QCOMPARE(person.stuckAtStep, -1);
        // The progress dialog never ran the step machine from inside a progress
        // emission, even with a time-out waiting while the value moved.
        QVERIFY(reentry.emissions > 40);
        QCOMPARE(reentry.depth, 0);
        QCOMPARE(reentry.nested, 0);
        QCOMPARE(person.answerer.titles,
                 (QStringList{QStringLiteral("GPS"),
                              QStringLiteral("Line Card Firmware Update Available"),
                              QStringLiteral("Update Succeeded")}));
        QCOMPARE(person.answerer.texts.last(), QStringLiteral("Firmware successfully updated"));
        QCOMPARE(person.answerer.defaults.at(1), QMessageBox::Cancel);
        QCOMPARE(person.progressDialogs, 1);
        QCOMPARE(person.progressButtons, 0);

        const FirmwareRecord &record = firmwareTable().at(4);
        vc620sim::BootLoader boot;
        QVERIFY(vc620sim::World::instance().bootLoader(kSerial, 0, boot));
        QCOMPARE(QByteArray(reinterpret_cast<const char *>(boot.firstBlock.data()),
                            int(boot.firstBlock.size())),
                 record.firstBlock());
        QVERIFY(
            QByteArray(reinterpret_cast<const char *>(boot.flash.data()) + record.imageAddress(),
                       record.imageLength()) == record.image);

        // The window has its controller back and reads the card again.
        ControllerConversation *conversation = window.conversation();
        QTRY_COMPARE_WITH_TIMEOUT(window.job()->state(), JobState::Ready, 20000);
        QTRY_COMPARE_WITH_TIMEOUT(conversation->commsState(), CommsState::Idle, 20000);
        VC620Controller *controller = conversation->controller();
        QVERIFY(controller);
        QCOMPARE(controller->objectName(), QStringLiteral("vc620Controller"));
        QCOMPARE(controller->parent(), conversation);
        QCOMPARE(int(controller->cardInfoAt(0)->firmwareVersion), 23);
        QVERIFY(!window.job()->oldFirmwareCards().contains(kCardSerial));
        QCOMPARE(person.answerer.titles.size(), 3);
    }

    // Cancel: the controller comes back all the same, and the card is not offered
    // again while it stays listed.
    void declineKeepsTheController()
    {
        QString error;
        QVERIFY2(vc620sim::World::instance().loadScenario(scenario("{}"), &error),
                 qPrintable(error));
        TestStatus window;
        window.show();
        window.form()->actionNew_Job->trigger();
        Person person(false);
        window.form()->Talker->click();
        ControllerConversation *conversation = window.conversation();
        QTRY_COMPARE_WITH_TIMEOUT(window.job()->state(), JobState::Ready, 20000);
        QTRY_COMPARE_WITH_TIMEOUT(conversation->commsState(), CommsState::Idle, 20000);
        QCOMPARE(person.answerer.titles,
                 (QStringList{QStringLiteral("GPS"),
                              QStringLiteral("Line Card Firmware Update Available")}));
        QCOMPARE(person.progressDialogs, 0);
        VC620Controller *controller = conversation->controller();
        QCOMPARE(controller->objectName(), QStringLiteral("vc620Controller"));
        QCOMPARE(controller->parent(), conversation);
        QCOMPARE(int(controller->cardInfoAt(0)->firmwareVersion), 22);
        QVERIFY(window.job()->oldFirmwareCards().contains(kCardSerial));

        window.job()->collectionCompleting();
        QTest::qWait(200);
        QCOMPARE(person.answerer.titles.size(), 2);
        QCOMPARE(conversation->commsState(), CommsState::Idle);
    }
};

QTEST_MAIN(TstFirmwareWindow)
#include "tst_firmwarewindow.moc"
