#pragma once

// The window with one virtual controller holding one Quante 20-pair card of firmware
// 22, and a person who answers the update's boxes.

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
#include "vn620updater.h"

#include <QProgressDialog>
#include <QPushButton>
#include <QtTest>

namespace fwtest {

const QString kSerial = QStringLiteral("620301");
constexpr quint32 kCardSerial = 7001;

// cardKeys: more keys of the card, each followed by a comma.
QByteArray scenario(const QByteArray &bootLoader, const QByteArray &cardKeys = QByteArray())
{
    return R"({"controllers": [{"serial": "620301",
      "cards": [{"type": "quante-sid-c-20", "serial": 7001, "firmware": 22, )" +
           cardKeys + R"( "bootLoader": )" + bootLoader + R"(}],
      "gps": {"fix": true, "latitude": -33.853908, "longitude": 151.20576}}]})";
}

// Watches the update's progress signal from the moment the updater adopts the
// controller, before anything else connects to it, and once the progress dialog shows
// also after the dialog's own connection: an emission that begins while another is
// still running means the step machine ran again from inside itself. With inject set,
// it also posts one reply time-out (as the controller delivers them, through the
// event loop) when the progress moves, so that a dialog taking the value at once and
// processing events inside it would run the step machine from there.
struct ReentryWatch : QObject
{
    bool inject = false;
    int depth = 0;
    int nested = 0;
    int emissions = 0;

    explicit ReentryWatch() { qApp->installEventFilter(this); }
    ~ReentryWatch() override { qApp->removeEventFilter(this); }

    // Called when the progress dialog shows: the closing half of the sandwich.
    void dialogShown(VN620Updater *updater)
    {
        if (!updater || closing)
            return;
        closing = true;
        connect(updater, &VN620Updater::updateProgress, this, [this] { --depth; });
    }

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::ChildAdded) {
            auto *updater = qobject_cast<VN620Updater *>(watched);
            if (updater && !opened) {
                opened = true;
                QPointer<VN620Updater> guard(updater);
                connect(updater, &VN620Updater::updateProgress, this, [this, guard](int percent) {
                    ++emissions;
                    // Counted once the closing half is there.
                    if (closing && ++depth > 1)
                        ++nested;
                    if (inject && closing && !injected && guard && percent != lastPercent) {
                        injected = true;
                        QMetaObject::invokeMethod(
                            guard,
                            [guard] {
                                guard->procedure().onNotification(
                                    UpdateProcedure::EventLineCardTimeout);
                            },
                            Qt::QueuedConnection);
                    }
                    lastPercent = percent;
                });
            }
        }
        return false;
    }

private:
    bool opened = false;
    bool closing = false;
    bool injected = false;
    int lastPercent = -1;
};

// Presses Apply (or Cancel) on the offer, Ok on every other box, and notes the
// progress dialog and its buttons. Given the window, it also reaches the update while
// the progress shows: it can shorten the wait for the cards' power cycle, and it ends
// an update still running after the deadline with a USB failure, noting the step it
// was stuck at, so that a procedure waiting for ever fails the test instead of hanging.
struct Person
{
    explicit Person(bool apply, TestStatus *window = nullptr)
        : answerer([this, apply, window](QWidget *w) {
              if (auto *dialog = qobject_cast<QProgressDialog *>(w)) {
                  ++progressDialogs;
                  progressButtons += dialog->findChildren<QPushButton *>().size();
                  if (window)
                      watch(window);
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
    int powerWaitMs = 0;    // 0: the procedure's own
    int deadlineMs = 45000; // from the progress dialog's showing
    int stuckAtStep = -1;   // the step the deadline found the update at
    ReentryWatch *reentry = nullptr;
    ModalAnswerer answerer;

private:
    static VN620Updater *updaterOf(TestStatus *window)
    {
        VC620Controller *controller = window->conversation()->controller();
        return controller ? qobject_cast<VN620Updater *>(controller->parent()) : nullptr;
    }
    void watch(TestStatus *window)
    {
        QPointer<VN620Updater> updater = updaterOf(window);
        if (!updater)
            return;
        if (powerWaitMs > 0)
            updater->procedure().setPowerWaitMs(powerWaitMs);
        if (reentry)
            reentry->dialogShown(updater);
        QTimer::singleShot(deadlineMs, updater, [this, updater] {
            if (!updater || updater->step() == UpdateProcedure::FinishedStep)
                return;
            stuckAtStep = updater->step();
            updater->procedure().onNotification(UpdateProcedure::EventUsbFailed);
        });
    }
};

} // namespace fwtest
