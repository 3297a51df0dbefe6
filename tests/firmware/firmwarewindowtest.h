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

#include <QProgressDialog>
#include <QPushButton>
#include <QtTest>

namespace fwtest {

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

} // namespace fwtest
