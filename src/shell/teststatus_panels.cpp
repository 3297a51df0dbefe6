// The idle state of the two panels and the run buttons' enablement; the form reset
// and the job workflow share them.
#include "teststatus.h"

#include "controllerconversation.h"
#include "jobsession.h"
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

    const int jobState = toInt(session->state());
    const int currentMode = toInt(session->currentMode());
    const bool running = jobState == 4;
    const bool ready = (jobState == 3 || running) && comms->commsState() == CommsState::Idle &&
                       !session->cardsRejected();
    auto setButton = [](QAbstractButton *button, bool checked, bool enabled) {
        button->setChecked(checked);
        button->setEnabled(enabled);
    };

    if (jobState == 0 || jobState == 2 || jobState == 6) {
        for (QPushButton *button : {ui->TalkerStartButton, ui->TalkerStopButton,
                                    ui->ListenerStartButton, ui->ListenerPauseButton})
            setButton(button, false, false);
        setButton(ui->ListenerSaveButton, false, unsavedChanges);
    } else if (currentMode == 0) {
        const bool canStart = ready && hasAcceptableInput(ui->TalkerStartPair) &&
                              (ui->TalkerCableX->isChecked() || ui->TalkerCableC->isChecked());
        bool start = ui->TalkerStartButton->isChecked();
        bool stop = ui->TalkerStopButton->isChecked();
        if (toggled == ui->TalkerStartButton)
            stop = !start;
        else if (toggled == ui->TalkerStopButton)
            start = !stop;
        else if (!toggled && !running)
            start = stop = false;
        setButton(ui->TalkerStartButton, start, !start && canStart);
        setButton(ui->TalkerStopButton, stop, start || stop);
        setButton(ui->ListenerStartButton, false, false);
        setButton(ui->ListenerPauseButton, false, false);
        setButton(ui->ListenerSaveButton, false, unsavedChanges);
    } else if (currentMode == 1) {
        const bool canStart = ready && hasAcceptableInput(ui->ListenerStartPair) &&
                              (ui->ListenerCableX->isChecked() || ui->ListenerCableC->isChecked());
        bool start = ui->ListenerStartButton->isChecked();
        bool pause = ui->ListenerPauseButton->isChecked();
        bool save = ui->ListenerSaveButton->isChecked();
        if (toggled == ui->ListenerStartButton) {
            pause = !start;
        } else if (toggled == ui->ListenerPauseButton) {
            start = !pause;
        } else if (toggled == ui->ListenerSaveButton) {
            save = false;
        } else if (!toggled && !running) {
            start = pause = save = false;
        }
        setButton(ui->ListenerStartButton, start, !start && canStart);
        setButton(ui->ListenerPauseButton, pause, start || pause);
        setButton(ui->ListenerSaveButton, save, !start && unsavedChanges);
        setButton(ui->TalkerStartButton, false, false);
        setButton(ui->TalkerStopButton, false, false);
    }
    guard = false;
}
