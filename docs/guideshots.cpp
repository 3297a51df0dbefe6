// Takes the user guide's pictures from the running program on the virtual
// controllers: the window at start, the talker talking, the listener's map of a cable
// with faults. Run by scripts/guide-pictures, which commits nothing by itself.
//   vk620_guideshots <output folder>

// The simulator's headers name a parameter "signals": they go before any QObject header.
#include "faultycable.h" // the cable the guide describes: straight but for a few typical faults
#include "vc620simapi.h"
#include "vc620world.h"

#include "controllerconversation.h"
#include "devicechangefilter.h"
#include "ftd2xxraw.h"
#include "jobresults.h"
#include "jobsession.h"
#include "recordstore.h"
#include "teststatus.h"
#include "ui_teststatus.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QLineEdit>
#include <QTabWidget>
#include <QTest>

#include <cstdio>
#include <functional>

namespace {

bool waitFor(const std::function<bool()> &done, int ms)
{
    QDeadlineTimer deadline(ms);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QTest::qWait(20);
    }
    return true;
}

bool shoot(QWidget &window, const QString &dir, const char *name)
{
    QTest::qWait(300); // let the last repaints land
    const bool ok = window.grab().save(QDir(dir).filePath(QString::fromLatin1(name)), "PNG");
    std::printf("%s %s\n", ok ? "wrote" : "FAILED", name);
    return ok;
}

void typeStartPair(QLineEdit *field)
{
    field->setFocus();
    QTest::keyClicks(field, QStringLiteral("1"));
    QTest::keyClick(field, Qt::Key_Return);
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: vk620_guideshots <output folder>\n");
        return 2;
    }
    const QString out = QString::fromLocal8Bit(argv[1]);
    static const D2xxApi api = vc620sim::simApi();
    ftd2xxRaw::setDefaultApi(&api);
    vc620sim::World::instance().setDeviceChangeCallback(
        [] { DeviceChangeFilter::raiseDeviceChange(); });
    QString error;
    if (!vc620sim::World::instance().loadScenario(QByteArray(simtest::kFaultyCable), &error)) {
        std::fprintf(stderr, "scenario: %s\n", qPrintable(error));
        return 1;
    }

    TestStatus window;
    window.show();
    Ui::TestStatus *ui = window.form();
    bool ok = shoot(window, out, "window.png");
    ui->actionNew_Job->trigger();

    ui->Talker->click();
    ok = ok && waitFor([&] { return window.job()->state() == JobState::Ready; }, 30000) &&
         waitFor([&] { return window.conversation()->commsState() == CommsState::Idle; }, 5000);
    typeStartPair(ui->TalkerStartPair);
    ui->TalkerCableX->click();
    ok = ok && waitFor([&] { return ui->TalkerStartButton->isEnabled(); }, 5000);
    ui->TalkerStartButton->click();
    ok = ok &&
         waitFor([&] { return window.conversation()->commsState() == CommsState::Talking; }, 5000);
    QTest::qWait(4000); // the acknowledgements fill the talker's table
    ok = ok && shoot(window, out, "talker.png");

    ui->Listener->click();
    ok = ok && waitFor(
                   [&] {
                       return window.conversation()->commsState() == CommsState::Idle &&
                              ui->ListenerStartPair->isEnabled();
                   },
                   30000);
    typeStartPair(ui->ListenerStartPair);
    ui->ListenerCableX->click();
    ok = ok && waitFor([&] { return ui->ListenerStartButton->isEnabled(); }, 5000);
    ui->ListenerStartButton->click();
    ok = ok && waitFor([&] { return window.results()->errorCount() == 6; }, 20000);
    ui->ListenerExchangeEdit->setText(QStringLiteral("Mascot"));
    ui->ListenerSiteEdit->setText(QStringLiteral("Frame 4B"));
    ok = ok && shoot(window, out, "listener.png");
    // The repair list of the same cable, in its tab beside the map.
    if (auto *tabs = window.findChild<QTabWidget *>(QStringLiteral("ResultTabs")))
        tabs->setCurrentIndex(1);
    window.refreshRepairs();
    ok = ok && shoot(window, out, "repairs.png");
    window.results()->setUnsaved(false);
    return ok ? 0 : 1;
}
