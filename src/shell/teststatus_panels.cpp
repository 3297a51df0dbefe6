// The idle state of the two panels, and the run buttons set from their rules; the form
// reset and the job workflow share them.
#include "teststatus.h"

#include "jobresults.h"

#include "controllerconversation.h"
#include "jobsession.h"
#include "runbuttons.h"
#include "ui_teststatus.h"

#include <QFocusEvent>
#include <QKeyEvent>
#include <QStyle>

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

#include "startpair.h"

#include <QEvent>
#include <QStatusBar>
#include <QTimer>

namespace {
// Text typed and not yet entered does not count: Start would otherwise run with the pair
// entered before, which the field no longer shows.
StartField startFieldOf(const QLineEdit *field, bool editPending)
{
    if (field->text().isEmpty())
        return StartField::Empty;
    if (!field->hasAcceptableInput())
        return StartField::OutOfRange;
    if (!field->isModified() || editPending)
        return StartField::Unconfirmed;
    return StartField::Ready;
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
    snapshot.talkerStartField = startFieldOf(ui->TalkerStartPair, m_startEditPending[0]);
    snapshot.talkerStartText = ui->TalkerStartPair->text();
    snapshot.talkerStartRange = startPairRange(Mode::Talker, currentTalkerLayout());
    snapshot.talkerCableChosen = ui->TalkerCableX->isChecked() || ui->TalkerCableC->isChecked();
    snapshot.listenerStartField = startFieldOf(ui->ListenerStartPair, m_startEditPending[1]);
    snapshot.listenerStartText = ui->ListenerStartPair->text();
    snapshot.listenerStartRange = startPairRange(Mode::Listener, currentTalkerLayout());
    snapshot.listenerCableChosen =
        ui->ListenerCableX->isChecked() || ui->ListenerCableC->isChecked();
    for (int i = 0; i < RunButtonCount; ++i) {
        snapshot.buttons[i] = {buttons[i]->isChecked(), buttons[i]->isEnabled()};
        if (toggled == buttons[i])
            snapshot.toggled = RunButton(i);
    }
    // A held talker's pressed Start is only shown: the rules never set it.
    if (m_heldTalkerShown)
        snapshot.buttons[static_cast<int>(RunButton::TalkerStart)].checked = false;

    const RunButtonsUpdate update = runButtonRules(snapshot);
    // A focused button about to go grey would hand the focus down the tab chain, to
    // the exchange field with its text selected: the next key would replace it. The
    // table takes it instead, where a stray key changes nothing.
    for (RunButton b : update.order) {
        QPushButton *button = buttons[static_cast<int>(b)];
        if (button->hasFocus() && !update[b].enabled)
            ui->ResultsTable->setFocus(Qt::OtherFocusReason);
    }
    for (RunButton b : update.order) {
        QPushButton *button = buttons[static_cast<int>(b)];
        button->setChecked(update[b].checked);
        button->setEnabled(update[b].enabled);
    }
    ui->TalkerStartButton->setToolTip(update.talkerStartReason);
    ui->ListenerStartButton->setToolTip(update.listenerStartReason);

    // A reason told in the status bar goes once it no longer holds ("Choose the
    // listener cable" must not stay up for the whole run).
    const QString reasons[2] = {update.talkerStartReason, update.listenerStartReason};
    for (int side = 0; side < 2; ++side) {
        if (m_startExplained[side].isEmpty() || m_startExplained[side] == reasons[side])
            continue;
        withdrawStatus(m_startExplained[side]);
        m_startExplained[side].clear();
    }

    // The talker's controller held open and still talking while the listener works:
    // its panel shows the run going on rather than an idle side.
    const bool held = session->currentMode() == Mode::Listener && comms->talkerHeldTalking();
    if (held != m_heldTalkerShown || held) {
        m_heldTalkerShown = held;
        if (held) {
            const QSignalBlocker blocker(ui->TalkerStartButton);
            ui->TalkerStartButton->setChecked(true);
            ui->TalkerStartButton->setToolTip(
                tr("The talker is held and talking: its line cards go on driving the pairs "
                   "while the listener works."));
        }
        ui->Talker->setProperty("heldTalking", held);
        ui->Talker->setToolTip(held ? tr("The talker is held and talking while the listener "
                                         "works. Press Talk to work with the talker again.")
                                    : QString());
        ui->Talker->style()->unpolish(ui->Talker);
        ui->Talker->style()->polish(ui->Talker);
    }
    guard = false;
}

void TestStatus::explainStart(bool talker)
{
    const QPushButton *start = talker ? ui->TalkerStartButton : ui->ListenerStartButton;
    // A pressed Start is grey because its run is on: nothing was refused.
    if (!start->isEnabled() && !start->isChecked() && !start->toolTip().isEmpty()) {
        statusBar()->showMessage(start->toolTip(), 10000);
        m_startExplained[talker ? 0 : 1] = start->toolTip();
    }
}

bool TestStatus::eventFilter(QObject *watched, QEvent *event)
{
    // A press on a grey button reaches nothing else, so the person would see no answer;
    // Enter or leaving the start pair field is when the person expects Start to light up.
    const bool talkerStart = watched == ui->TalkerStartButton;
    const bool talkerField = watched == ui->TalkerStartPair;
    if ((talkerStart || watched == ui->ListenerStartButton) &&
        event->type() == QEvent::MouseButtonPress) {
        explainStart(talkerStart);
    } else if (talkerField || watched == ui->ListenerStartPair) {
        const bool enter = event->type() == QEvent::KeyPress &&
                           (static_cast<QKeyEvent *>(event)->key() == Qt::Key_Return ||
                            static_cast<QKeyEvent *>(event)->key() == Qt::Key_Enter);
        // Leaving counts when the person leaves, not when the program takes the focus.
        const bool left = event->type() == QEvent::FocusOut &&
                          (static_cast<QFocusEvent *>(event)->reason() == Qt::MouseFocusReason ||
                           static_cast<QFocusEvent *>(event)->reason() == Qt::TabFocusReason ||
                           static_cast<QFocusEvent *>(event)->reason() == Qt::BacktabFocusReason);
        if (enter || left) {
            // After the field's own handling has entered the start pair.
            QTimer::singleShot(0, this, [this, talkerField] { explainStart(talkerField); });
        }
    }
    return QMainWindow::eventFilter(watched, event);
}
