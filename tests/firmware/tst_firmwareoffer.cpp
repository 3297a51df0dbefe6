// Which cards are offered the update: one card of old firmware with exactly one image
// for it, nothing else. The job runs on the virtual controller with a scripted person
// who declines.

#include "jobtestworld.h"

#include "vc620controller.h"

#include <QtTest>

using namespace jobtest;

namespace {

const QString kQuestion = QStringLiteral("Line Card Firmware Update Available");

// Does something to the card while the question is up.
struct QuestionedPerson : ScriptedPerson
{
    std::function<void()> whileAsked;
    Button ask(Kind kind, const QString &title, const QString &text, int buttons,
               Button defaultButton) override
    {
        if (title == kQuestion && whileAsked)
            whileAsked();
        return ScriptedPerson::ask(kind, title, text, buttons, defaultButton);
    }
};

// The job of JobWorld with that person.
struct QuestionedJob
{
    QuestionedPerson person;
    RecordStore store;
    ControllerConversation conversation{&person};
    JobSession session{&conversation, &person, &store};

    ~QuestionedJob() { conversation.newJob(); }
};

} // namespace

class TstFirmwareOffer : public QObject
{
    Q_OBJECT

private slots:
    void offered_data()
    {
        QTest::addColumn<QByteArray>("cards");
        QTest::addColumn<bool>("offered");
        QTest::addColumn<QString>("names"); // the line naming the card in the question
        QTest::newRow("Quante 20, firmware 22")
            << QByteArray(R"([{"type": "quante-sid-c-20", "serial": 7001, "firmware": 22}])")
            << true
            << "Line card in slot 1, serial number 7001: firmware version 22, update to version "
               "23.";
        QTest::newRow("firmware 9, serial 4051234")
            << QByteArray(R"([{"type": "quante-sid-c-20", "serial": 4051234, "firmware": 9}])")
            << true
            << "Line card in slot 1, serial number 4051234: firmware version 9, update to "
               "version 23.";
        QTest::newRow("firmware 23")
            << QByteArray(R"([{"type": "quante-sid-c-20", "serial": 7001, "firmware": 23}])")
            << false << QString();
        // Records 2, 5 and 8 all match a card that names no variant A.
        QTest::newRow("any variant A: three images")
            << QByteArray(R"([{"type": "quante-sid-c-20", "serial": 7001, "firmware": 22,
                               "variantA": 255}])")
            << false << QString();
        QTest::newRow("no image for the card")
            << QByteArray(R"([{"type": "quante-sid-c-20", "serial": 7001, "firmware": 22,
                               "variantA": 9}])")
            << false << QString();
        QTest::newRow("two cards")
            << QByteArray(R"([{"type": "quante-sid-c-20", "serial": 7001, "firmware": 22},
                              {"type": "quante-sid-c-20", "serial": 7002, "firmware": 23}])")
            << false << QString();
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
        QStringList questions;
        for (const ScriptedPerson::Asked &a : job.person.asked)
            if (a.title == QStringLiteral("Line Card Firmware Update Available"))
                questions << a.text;
        QCOMPARE(questions.size(), offered ? 1 : 0);
        if (offered) {
            QFETCH(QString, names);
            const QStringList lines = questions.first().split('\n');
            QCOMPARE(lines.value(0),
                     QStringLiteral("A Firmware update is available for the attached line card."));
            QCOMPARE(lines.value(1), names);
            QCOMPARE(lines.value(2),
                     QStringLiteral("To apply the update, set everything down on a clean, dry"));
        }
        QCOMPARE(job.conversation.controller()->objectName(), QStringLiteral("vc620Controller"));
    }

    // Apply updates only the card that was asked about, still there with old firmware
    // and still listed where it was.
    void recheckedAfterTheQuestion_data()
    {
        QTest::addColumn<int>("change");
        QTest::addColumn<bool>("updated");
        QTest::newRow("same card") << 0 << true;
        QTest::newRow("another card of old firmware") << 1 << false;
        QTest::newRow("card now of firmware 23") << 2 << false;
    }
    void recheckedAfterTheQuestion()
    {
        QFETCH(int, change);
        QFETCH(bool, updated);
        // A boot loader of another kind ends the update at its third request.
        const QByteArray scenario =
            R"({"controllers": [{"serial": "51001", "cards": [{"type": "quante-sid-c-20",
                "serial": 7001, "firmware": 22, "bootLoader": {"identity": "%T"}}],
                "gps": {"fix": true, "latitude": -33.85, "longitude": 151.2}}]})";
        QString error;
        QVERIFY2(loadWorld(scenario, &error), qPrintable(error));
        QuestionedJob job;
        job.person.answers = {JobPerson::Apply};
        job.person.whileAsked = [&job, change] {
            CardInfo *card = job.conversation.controller()->cardInfoAt(0);
            if (change == 1)
                card->serialNumber = 7002;
            else if (change == 2)
                card->firmwareVersion = 23;
        };
        job.session.processJobEvent(JobEvent::TalkerMode);
        auto titles = [&job] {
            QStringList t;
            for (const ScriptedPerson::Asked &a : job.person.asked)
                t << a.title;
            return t;
        };
        // The offer has ended when the window has the controller back.
        QTRY_VERIFY_WITH_TIMEOUT(titles().contains(kQuestion) &&
                                     job.conversation.commsState() != CommsState::HandedOver,
                                 30000);
        QCOMPARE(titles().count(kQuestion), 1);
        QCOMPARE(titles().contains(QStringLiteral("Update Failed")), updated);
        // An update not run leaves the card listed.
        if (!updated)
            QVERIFY(job.session.oldFirmwareCards().contains(7001));
        QCOMPARE(job.conversation.controller()->objectName(), QStringLiteral("vc620Controller"));
    }
};

QTEST_GUILESS_MAIN(TstFirmwareOffer)
#include "tst_firmwareoffer.moc"
