// The controls of the two sides: cable choice, start pair, layouts and the run
// buttons. Each ends in a job event; what the controller then does is the job's.
#include "teststatus.h"

#include "jobsession.h"
#include "recordstore.h"
#include "startpair.h"
#include "teststatuslog.h"
#include "ui_teststatus.h"

namespace {
constexpr int ListenerPerspective = 1;
// A far-end flag word with this bit clear is a real result, not a placeholder.
constexpr int PlaceholderBit = int(0x80000000u);
const QString cableX = QStringLiteral("X");
const QString cableC = QStringLiteral("C");
} // namespace

int TestStatus::talkerStartPairValue() const
{
    return ::talkerStartPairValue(ui->TalkerStartPair->text(), currentTalkerLayout());
}

void TestStatus::on_TalkerCableX_toggled(bool checked)
{
    qCDebug(lcTestStatusSlots) << "on_TalkerCableX_toggled";
    talkerCableToggled(false, checked);
}

void TestStatus::on_TalkerCableC_toggled(bool checked)
{
    qCDebug(lcTestStatusSlots) << "on_TalkerCableC_toggled";
    talkerCableToggled(true, checked);
}

void TestStatus::talkerCableToggled(bool isC, bool checked)
{
    QPushButton *other = isC ? ui->TalkerCableX : ui->TalkerCableC;
    {
        const QSignalBlocker blocker(other);
        other->setChecked(false);
    }
    talkerCable = (isC == checked) ? cableC : cableX;
    talkerStartPairs.clear();
    talkerStartPairs.insert(talkerCable, talkerStartPairValue());
    (talkerCable == cableC ? ui->TalkerCableCPerspective : ui->TalkerCableXPerspective)
        ->setChecked(true);
    session->processJobEvent(JobEvent::TalkerConfig);
}

void TestStatus::on_ListenerCableX_toggled(bool checked)
{
    qCDebug(lcTestStatusSlots) << "on_ListenerCableX_toggled";
    listenerCableToggled(false, checked);
}

void TestStatus::on_ListenerCableC_toggled(bool checked)
{
    qCDebug(lcTestStatusSlots) << "on_ListenerCableC_toggled";
    listenerCableToggled(true, checked);
}

void TestStatus::listenerCableToggled(bool isC, bool checked)
{
    QPushButton *own = isC ? ui->ListenerCableC : ui->ListenerCableX;
    QPushButton *other = isC ? ui->ListenerCableX : ui->ListenerCableC;
    const QString newCable = (isC == checked) ? cableC : cableX;
    const QString oldCable = newCable == cableC ? cableX : cableC;
    if (other->isChecked() == checked) {
        // Moving to a cable without results away from one with results is confirmed.
        if (!recordStore->hasResultsMatching(newCable, 0, PlaceholderBit) &&
            recordStore->hasResultsMatching(oldCable, 0, PlaceholderBit)) {
            {
                const QSignalBlocker blocker(own);
                own->setChecked(!checked);
            }
            if (ask(Kind::Warning, tr("Cable already set"),
                    tr("Are you sure? Results have already been collected for the other "
                       "cable."),
                    Ok | Cancel, Cancel) != Ok)
                return;
            const QSignalBlocker blocker(own);
            own->setChecked(checked);
        }
        {
            const QSignalBlocker blocker(other);
            other->setChecked(false);
        }
        recordStore->settleResults(ListenerPerspective);
        recordStore->purgeBlocks(false);
    }
    listenerCable = newCable;
    listenerStartPairs.clear();
    bool ok = false;
    const int pair = ui->ListenerStartPair->text().toInt(&ok, 10);
    listenerStartPairs.insert(newCable, ok ? pair : 0);
    (newCable == cableC ? ui->ListenerCableCPerspective : ui->ListenerCableXPerspective)
        ->setChecked(true);
    session->processJobEvent(JobEvent::ListenerConfig);
}

void TestStatus::on_TalkerStartPair_editingStarted()
{
    qCDebug(lcTestStatusSlots) << "on_TalkerStartPair_editingStarted";
    session->processJobEvent(JobEvent::TalkerConfig);
}

void TestStatus::on_ListenerStartPair_editingStarted()
{
    qCDebug(lcTestStatusSlots) << "on_ListenerStartPair_editingStarted";
    session->processJobEvent(JobEvent::ListenerConfig);
}

void TestStatus::on_TalkerStartPair_editingFinished()
{
    qCDebug(lcTestStatusSlots) << "on_TalkerStartPair_editingFinished";
    int value = talkerStartPairValue();
    if (value < 0) {
        // Falls back to pair 1; the emptied field keeps the start buttons disabled.
        ui->TalkerStartPair->clear();
        ui->TalkerStartPair->setStyleSheet(normalStartFieldStyle);
        value = 1;
    } else if (ui->TalkerStartPair->styleSheet() != acceptedStartFieldStyle) {
        ui->TalkerStartPair->setStyleSheet(acceptedStartFieldStyle);
    }
    talkerStartPairs.insert(talkerCable, value);
    if (session->currentMode() == Mode::Talker)
        session->processJobEvent(JobEvent::TalkerConfig);
}

void TestStatus::on_ListenerStartPair_editingFinished()
{
    qCDebug(lcTestStatusSlots) << "on_ListenerStartPair_editingFinished";
    bool ok = false;
    int value = ui->ListenerStartPair->text().toInt(&ok, 10);
    if (!ok) {
        ui->ListenerStartPair->clear();
        ui->ListenerStartPair->setStyleSheet(normalStartFieldStyle);
        value = 1;
    } else if (ui->ListenerStartPair->styleSheet() != acceptedStartFieldStyle) {
        ui->ListenerStartPair->setStyleSheet(acceptedStartFieldStyle);
    }
    listenerStartPairs.insert(listenerCable, value);
    if (session->currentMode() == Mode::Listener)
        session->processJobEvent(JobEvent::ListenerConfig);
}

void TestStatus::on_ListenerLayoutDropdown_currentTextChanged(const QString &)
{
    qCDebug(lcTestStatusSlots) << "on_ListenerLayoutDropdown_currentTextChanged";
    unsavedChanges = true;
    recordStore->applyLayoutsToResults(currentTalkerLayout(), currentListenerLayout());
    showPerspective(true);
    session->processJobEvent(JobEvent::ListenerConfig);
}

void TestStatus::on_TalkerLayoutDropdown_currentTextChanged(const QString &)
{
    qCDebug(lcTestStatusSlots) << "on_TalkerLayoutDropdown_currentTextChanged";
    unsavedChanges = true;
    updateTalkerStartField();
    recordStore->applyLayoutsToResults(currentTalkerLayout(), currentListenerLayout());
    showPerspective(true);
    session->processJobEvent(JobEvent::TalkerConfig);
}

void TestStatus::on_TalkerStartButton_toggled(bool checked)
{
    qCDebug(lcTestStatusSlots) << "on_TalkerStartButton_toggled";
    if (!checked)
        return;
    session->processJobEvent(JobEvent::TalkerStart);
    updateRunButtons(ui->TalkerStartButton);
    if (!ui->TalkerStartButton->isChecked())
        return;
    (talkerCable == cableX ? ui->TalkerCableXPerspective : ui->TalkerCableCPerspective)
        ->setChecked(true);
    if (session->state() == JobState::Running)
        statusBar()->showMessage(tr("Line cards have started talking."), 5000);
}

void TestStatus::on_TalkerStopButton_toggled(bool checked)
{
    qCDebug(lcTestStatusSlots) << "on_TalkerStopButton_toggled";
    if (!checked)
        return;
    session->processJobEvent(JobEvent::TalkerStop);
    updateRunButtons(ui->TalkerStopButton);
}

void TestStatus::on_ListenerStartButton_toggled(bool checked)
{
    qCDebug(lcTestStatusSlots) << "on_ListenerStartButton_toggled";
    if (!checked)
        return;
    session->processJobEvent(JobEvent::ListenerStart);
    updateRunButtons(ui->ListenerStartButton);
    if (ui->ListenerStartButton->isChecked())
        (listenerCable == cableX ? ui->ListenerCableXPerspective : ui->ListenerCableCPerspective)
            ->setChecked(true);
}

void TestStatus::on_ListenerPauseButton_toggled(bool checked)
{
    qCDebug(lcTestStatusSlots) << "on_ListenerPauseButton_toggled";
    if (!checked)
        return;
    session->processJobEvent(JobEvent::ListenerStop);
    updateRunButtons(ui->ListenerPauseButton);
}

void TestStatus::on_ListenerSaveButton_toggled(bool checked)
{
    qCDebug(lcTestStatusSlots) << "on_ListenerSaveButton_toggled";
    if (!checked)
        return;
    // A momentary button: the re-evaluation unchecks it.
    updateRunButtons(ui->ListenerSaveButton);
    if (ui->ListenerExchangeEdit->text().isEmpty() || ui->ListenerSiteEdit->text().isEmpty()) {
        ask(Kind::Critical, tr("Required Fields Missing..."),
            tr("Please fill the Listener Exchange and Site details to save the results!"), Ok, Ok);
        return;
    }
    session->processJobEvent(JobEvent::ListenerSave);
}

void TestStatus::on_ListenerExchangeEdit_editingFinished()
{
    qCDebug(lcTestStatusSlots) << "on_ListenerExchangeEdit_editingFinished";
    unsavedChanges = true;
}

void TestStatus::on_ListenerSiteEdit_editingFinished()
{
    qCDebug(lcTestStatusSlots) << "on_ListenerSiteEdit_editingFinished";
    unsavedChanges = true;
}

void TestStatus::on_DataInputButton_toggled(bool checked)
{
    qCDebug(lcTestStatusSlots) << "on_DataInputButton_toggled";
    for (QWidget *box : {ui->ListenerGroupBox, ui->SiteInputGroupBox, ui->TalkerGroupBox})
        box->setVisible(!checked);
    ui->DataInputButton->setText(checked ? QStringLiteral("+") : QStringLiteral("-"));
}
