// The idle state of the two panels, and the run buttons set from their rules; the form
// reset and the job workflow share them.
#include "teststatus.h"

#include "jobresults.h"

#include "controllerconversation.h"
#include "jobsession.h"
#include "runbuttons.h"
#include "ui_teststatus.h"

void TestStatus::idleTalkerSide()
{
    ui->Talker->setEnabled(true);
    ui->TalkerStartPair->setEnabled(false);
    ui->TalkerCableX->setEnabled(false);
    ui->TalkerCableC->setEnabled(false);
    updateRunButtons(nullptr);
    ui->TalkerGroupBox->setStyleSheet(QString());
    ui->TalkerInputButtonGroupBox->setStyleSheet(QString());
}

void TestStatus::idleListenerSide()
{
    ui->Listener->setEnabled(true);
    ui->ListenerStartPair->setEnabled(false);
    ui->ListenerCableX->setEnabled(false);
    ui->ListenerCableC->setEnabled(false);
    updateRunButtons(nullptr);
    ui->ListenerGroupBox->setStyleSheet(QString());
    ui->ListenerInputButtonGroupBox->setStyleSheet(QString());
}

namespace {
bool hasAcceptableInput(const QLineEdit *field)
{
    return field->isModified() && field->hasAcceptableInput();
}
} // namespace

void TestStatus::updateRunButtons(QAbstractButton *toggled)
{
    // Changing the buttons below emits toggled signals that lead back here.
    static bool guard = false;
    if (guard)
        return;
    guard = true;

    QPushButton *const buttons[RunButtonCount] = {ui->TalkerStartButton, ui->TalkerStopButton,
                                                  ui->ListenerStartButton, ui->ListenerPauseButton,
                                                  ui->ListenerSaveButton};
    RunButtonsSnapshot snapshot;
    snapshot.state = session->state();
    snapshot.mode = session->currentMode();
    snapshot.comms = comms->commsState();
    snapshot.cardsRejected = session->cardsRejected();
    snapshot.unsavedChanges = results()->unsaved();
    snapshot.talkerStartPairReady = hasAcceptableInput(ui->TalkerStartPair);
    snapshot.talkerCableChosen = ui->TalkerCableX->isChecked() || ui->TalkerCableC->isChecked();
    snapshot.listenerStartPairReady = hasAcceptableInput(ui->ListenerStartPair);
    snapshot.listenerCableChosen =
        ui->ListenerCableX->isChecked() || ui->ListenerCableC->isChecked();
    for (int i = 0; i < RunButtonCount; ++i) {
        snapshot.buttons[i] = {buttons[i]->isChecked(), buttons[i]->isEnabled()};
        if (toggled == buttons[i])
            snapshot.toggled = RunButton(i);
    }

    const RunButtonsUpdate update = runButtonRules(snapshot);
    for (RunButton b : update.order) {
        QPushButton *button = buttons[static_cast<int>(b)];
        button->setChecked(update[b].checked);
        button->setEnabled(update[b].enabled);
    }
    guard = false;
}
