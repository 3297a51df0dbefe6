// The line card update outcomes through the real window, on the virtual controller: offered
// after the card's information is read, run with the progress dialog, and its outcome
// shown.

#include "firmwarewindowtest.h"

using namespace fwtest;

class TstFirmwareOutcomes : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { simtest::useSimulatorAsDriver(); }
    void init() { useEmptyTestStore(); }

    // Outcomes caused by the virtual card's faults.
    void failures_data()
    {
        QTest::addColumn<QByteArray>("bootLoader");
        QTest::addColumn<QString>("message");
        QTest::newRow("unplugged at the second erase")
            << QByteArray(R"({"unplugAtStep": 5})") << "Failed: USB disconnected";
        QTest::newRow("other boot loader")
            << QByteArray(R"({"identity": "%T"})") << "Failed: Firmware not found";
        QTest::newRow("chunk 2 always refused")
            << QByteArray(R"({"refuseChunk": {"chunk": 2}})") << "Failed: Flash Memory Fault";
        QTest::newRow("silent from the receive size on")
            << QByteArray(R"({"silentAtStep": 7})") << "Failed: Step 7";
        // Never acknowledges the unlock: the cards are powered down and up instead.
        QTest::newRow("E2, unlock never acknowledged")
            << QByteArray(R"({"signature": "E10101E2", "ignoreUnlock": true})")
            << "Firmware successfully updated";
        QTest::newRow("E1, unlock never acknowledged")
            << QByteArray(R"({"ignoreUnlock": true})") << "Failed: Step 9";
    }
    void failures()
    {
        QFETCH(QByteArray, bootLoader);
        QFETCH(QString, message);
        QString error;
        QVERIFY2(vc620sim::World::instance().loadScenario(scenario(bootLoader), &error),
                 qPrintable(error));
        TestStatus window;
        window.show();
        window.form()->actionNew_Job->trigger();
        Person person(true);
        window.form()->Talker->click();
        const QString title = message.startsWith(QStringLiteral("Failed"))
                                  ? QStringLiteral("Update Failed")
                                  : QStringLiteral("Update Succeeded");
        QTRY_VERIFY_WITH_TIMEOUT(person.answerer.titles.contains(title), 60000);
        const int at = person.answerer.titles.indexOf(title);
        QCOMPARE(person.answerer.texts.at(at), message);
        // The window has the controller back.
        QTRY_VERIFY_WITH_TIMEOUT(window.conversation()->commsState() != CommsState::HandedOver,
                                 5000);
        if (VC620Controller *controller = window.conversation()->controller())
            QCOMPARE(controller->objectName(), QStringLiteral("vc620Controller"));
    }
};

QTEST_MAIN(TstFirmwareOutcomes)
#include "tst_firmwareoutcomes.moc"
