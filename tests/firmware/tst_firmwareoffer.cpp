// Which cards are offered the update: one card of old firmware with exactly one image
// for it, nothing else. The job runs on the virtual controller with a scripted person
// who declines.

#include "jobtestworld.h"

#include "vc620controller.h"

#include <QtTest>

using namespace jobtest;

class TstFirmwareOffer : public QObject
{
    Q_OBJECT

private slots:
    void offered_data()
    {
        QTest::addColumn<QByteArray>("cards");
        QTest::addColumn<bool>("offered");
        QTest::newRow("Quante 20, firmware 22")
            << QByteArray(R"([{"type": "quante-sid-c-20", "serial": 7001, "firmware": 22}])")
            << true;
        QTest::newRow("firmware 23")
            << QByteArray(R"([{"type": "quante-sid-c-20", "serial": 7001, "firmware": 23}])")
            << false;
        // Records 2, 5 and 8 all match a card that names no variant A.
        QTest::newRow("any variant A: three images")
            << QByteArray(R"([{"type": "quante-sid-c-20", "serial": 7001, "firmware": 22,
                               "variantA": 255}])")
            << false;
        QTest::newRow("no image for the card")
            << QByteArray(R"([{"type": "quante-sid-c-20", "serial": 7001, "firmware": 22,
                               "variantA": 9}])")
            << false;
        QTest::newRow("two cards")
            << QByteArray(R"([{"type": "quante-sid-c-20", "serial": 7001, "firmware": 22},
                              {"type": "quante-sid-c-20", "serial": 7002, "firmware": 23}])")
            << false;
    }
    void offered()
    {
        QFETCH(QByteArray, cards);
        QFETCH(bool, offered);
        const QByteArray scenario =
            R"({"controllers": [{"serial": "51001", "cards": )" + cards +
            R"(, "gps": {"fix": true, "latitude": -33.85, "longitude": 151.2}}]})";
        QString error;
        QVERIFY2(loadWorld(scenario, &error), qPrintable(error));
        JobWorld job;
        job.person.answers = {JobPerson::Cancel};
        job.session.processJobEvent(JobEvent::TalkerMode);
        QTRY_COMPARE_WITH_TIMEOUT(job.session.state(), JobState::Ready, 20000);
        QTRY_COMPARE_WITH_TIMEOUT(job.conversation.commsState(), CommsState::Idle, 5000);
        int questions = 0;
        for (const ScriptedPerson::Asked &a : job.person.asked)
            questions += a.title == QStringLiteral("Line Card Firmware Update Available");
        QCOMPARE(questions, offered ? 1 : 0);
        QCOMPARE(job.conversation.controller()->objectName(), QStringLiteral("vc620Controller"));
    }
};

QTEST_GUILESS_MAIN(TstFirmwareOffer)
#include "tst_firmwareoffer.moc"
