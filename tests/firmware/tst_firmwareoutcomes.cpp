// The line card update outcomes through the real window, on the virtual controller: offered
// after the card's information is read, run with the progress dialog, and its outcome
// shown.

#include "firmwarewindowtest.h"

using namespace fwtest;

Q_DECLARE_METATYPE(CommsState)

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
        QTest::addColumn<QByteArray>("cardKeys");
        QTest::addColumn<int>("powerWaitMs");
        QTest::addColumn<QString>("message");
        QTest::addColumn<CommsState>("settled"); // where the conversation comes to rest
        const QByteArray none;
        const CommsState idle = CommsState::Idle;
        QTest::newRow("unplugged at the second erase")
            << QByteArray(R"({"unplugAtStep": 5})") << none << 0 << "Failed: USB disconnected"
            << idle;
        QTest::newRow("other boot loader") << QByteArray(R"({"identity": "%T"})") << none << 0
                                           << "Failed: Firmware not found" << idle;
        QTest::newRow("chunk 2 always refused")
            << QByteArray(R"({"refuseChunk": {"chunk": 2}})") << none << 0
            << "Failed: Flash Memory Fault" << idle;
        QTest::newRow("silent from the receive size on")
            << QByteArray(R"({"silentAtStep": 7})") << none << 0 << "Failed: Step 7"
            << CommsState::CountingCards;
        // Never acknowledges the unlock: the cards are powered down and up instead.
        const QByteArray e2(R"({"signature": "E10101E2", "ignoreUnlock": true})");
        QTest::newRow("E2, unlock never acknowledged")
            << e2 << none << 0 << "Firmware successfully updated" << idle;
        QTest::newRow("E1, unlock never acknowledged")
            << QByteArray(R"({"ignoreUnlock": true})") << none << 0 << "Failed: Step 9" << idle;
        // The controller reports the power-down 5 s after it releases the route; a
        // shorter limit runs out while the route is still being released.
        QTest::newRow("E2, power-down outlasts its limit")
            << e2 << none << 1000 << "Failed: Step 10" << idle;
        // The new image answers the sleep request instead of going quiet: the bus
        // never falls silent, so the controller never reports a time-out.
        QTest::newRow("sleep answered instead of obeyed")
            << QByteArray("{}") << QByteArray(R"("unimplemented": [1],)") << 0 << "Failed: Step 16"
            << idle;
    }
    void failures()
    {
        QFETCH(QByteArray, bootLoader);
        QFETCH(QByteArray, cardKeys);
        QFETCH(int, powerWaitMs);
        QFETCH(QString, message);
        QString error;
        QVERIFY2(vc620sim::World::instance().loadScenario(scenario(bootLoader, cardKeys), &error),
                 qPrintable(error));
        TestStatus window;
        window.show();
        window.form()->actionNew_Job->trigger();
        Person person(true, &window);
        person.powerWaitMs = powerWaitMs;
        window.form()->Talker->click();
        const QString title = message.startsWith(QStringLiteral("Failed"))
                                  ? QStringLiteral("Update Failed")
                                  : QStringLiteral("Update Succeeded");
        // Either outcome ends the wait, so a wrong one shows its own message at once.
        const QStringList outcomes{QStringLiteral("Update Failed"),
                                   QStringLiteral("Update Succeeded")};
        auto outcomeAt = [&] {
            for (int i = 0; i < person.answerer.titles.size(); ++i)
                if (outcomes.contains(person.answerer.titles.at(i)))
                    return i;
            return -1;
        };
        QTRY_VERIFY_WITH_TIMEOUT(outcomeAt() >= 0, 60000);
        QCOMPARE(person.stuckAtStep, -1);
        const int at = outcomeAt();
        const bool failed = title == QStringLiteral("Update Failed");
        // A failure names the card and says what to do.
        const QString text = person.answerer.texts.at(at);
        QCOMPARE(text.section(QStringLiteral("\n\n"), 0, 0), message);
        QCOMPARE(text.contains(QStringLiteral("Line card serial number 7001 was not updated")),
                 failed);
        QCOMPARE(person.answerer.titles.at(at), title);
        // The window has the controller back.
        QTRY_VERIFY_WITH_TIMEOUT(window.conversation()->commsState() != CommsState::HandedOver,
                                 5000);
        if (VC620Controller *controller = window.conversation()->controller())
            QCOMPARE(controller->objectName(), QStringLiteral("vc620Controller"));
        // The controller pulled out during the update is plugged back in.
        if (message == QStringLiteral("Failed: USB disconnected"))
            vc620sim::World::instance().setPlugged(kSerial, true);

        // Back to a job that can start: the card counted again and polled at idle (a
        // card that never answers again is looked for), no busy cursor, and a failed
        // card not offered again in this job.
        QFETCH(CommsState, settled);
        QTRY_COMPARE_WITH_TIMEOUT(window.conversation()->commsState(), settled, 30000);
        QTRY_COMPARE_WITH_TIMEOUT(window.job()->state(), JobState::Ready, 5000);
        QVERIFY(!QApplication::overrideCursor());
        QTest::qWait(1000);
        QCOMPARE(window.conversation()->commsState(), settled);
        QCOMPARE(
            person.answerer.titles.count(QStringLiteral("Line Card Firmware Update Available")), 1);
    }
};

QTEST_MAIN(TstFirmwareOutcomes)
#include "tst_firmwareoutcomes.moc"
