// The line card update through the real window, on the virtual controller: offered
// after the card's information is read, run with the progress dialog, and its outcome
// shown.

// The simulator's headers name a parameter "signals": they go before any QObject header.
#include "simdriver.h"

#include "controllerconversation.h"
#include "firmwareoffer.h"
#include "firmwarerecords.h"
#include "jobsession.h"
#include "modalanswerer.h"
#include "teststatus.h"
#include "ui_teststatus.h"
#include "vc620controller.h"

#include <QProgressDialog>
#include <QPushButton>
#include <QtTest>

namespace {

const QString kSerial = QStringLiteral("620301");
constexpr quint32 kCardSerial = 7001;

QByteArray scenario(const QByteArray &bootLoader)
{
    return R"({"controllers": [{"serial": "620301",
      "cards": [{"type": "quante-sid-c-20", "serial": 7001, "firmware": 22, "bootLoader": )" +
           bootLoader + R"(}],
      "gps": {"fix": true, "latitude": -33.853908, "longitude": 151.20576}}]})";
}

// Presses Apply (or Cancel) on the offer, Ok on every other box, and notes the
// progress dialog and its buttons.
struct Person
{
    explicit Person(bool apply)
        : answerer([this, apply](QWidget *w) {
              if (auto *dialog = qobject_cast<QProgressDialog *>(w)) {
                  ++progressDialogs;
                  progressButtons += dialog->findChildren<QPushButton *>().size();
                  return;
              }
              auto *box = qobject_cast<QMessageBox *>(w);
              if (!box)
                  return;
              if (box->button(QMessageBox::Apply))
                  box->button(apply ? QMessageBox::Apply : QMessageBox::Cancel)->click();
              else if (box->button(QMessageBox::Ok))
                  box->button(QMessageBox::Ok)->click();
          })
    {
    }
    int progressDialogs = 0;
    int progressButtons = 0;
    ModalAnswerer answerer;
};

} // namespace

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
        // Never acknowledges the unlock: the cards are powered down and up instead.
        QTest::newRow("E2, unlock never acknowledged")
            << QByteArray(R"({"signature": "E10101E2", "ignoreUnlock": true})");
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
        Person person(true);
        window.form()->Talker->click();
        QTRY_VERIFY_WITH_TIMEOUT(person.answerer.titles.contains(QStringLiteral("Update Succeeded")),
                                 60000);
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
        QVERIFY(QByteArray(reinterpret_cast<const char *>(boot.flash.data()) +
                               record.imageAddress(),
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

        offerFirmwareUpdate(*conversation);
        QTest::qWait(200);
        QCOMPARE(person.answerer.titles.size(), 2);
        QCOMPARE(conversation->commsState(), CommsState::Idle);
    }

    // Failures reported by the virtual card's faults.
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
        QTRY_VERIFY_WITH_TIMEOUT(person.answerer.titles.contains(QStringLiteral("Update Failed")),
                                 60000);
        const int at = person.answerer.titles.indexOf(QStringLiteral("Update Failed"));
        QCOMPARE(person.answerer.texts.at(at), message);
        // The window has the controller back.
        QTRY_VERIFY_WITH_TIMEOUT(window.conversation()->commsState() != CommsState::HandedOver,
                                 5000);
        if (VC620Controller *controller = window.conversation()->controller())
            QCOMPARE(controller->objectName(), QStringLiteral("vc620Controller"));
    }
};

QTEST_MAIN(TstFirmwareWindow)
#include "tst_firmwarewindow.moc"
