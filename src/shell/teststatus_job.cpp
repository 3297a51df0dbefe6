// The window's side of the job: the mode buttons hand their action to the job, the
// job session's signals update the form, and the JobPerson calls become message
// boxes, status bar texts and the busy cursor.
#include "teststatus.h"

#include "buildconfig.h"
#include "controllerconversation.h"
#include "jobresults.h"
#include "jobsession.h"
#include "qtesttablemodel.h"
#include "settings.h"
#include "teststatuslog.h"
#include "ui_teststatus.h"

#include <QApplication>
#include <QDateTime>
#include <QMessageBox>
#include <QProgressDialog>
#include <QPushButton>
#include <QStatusBar>
#include <QTimer>
#include <QUrl>

// Replaces the job session and wires the new one to the form. The old session is cut off first, so
// nothing it still emits before its deferred deletion can reach a form that already shows the next
// job.
void TestStatus::newSession()
{
    if (session) {
        // The results object emits its own signals, so disconnecting the session alone would leave
        // cell repaints and error counts of the old job arriving.
        session->disconnect(this);
        session->results()->disconnect(this);
        // Hears nothing more of the controller; it may still be on the stack of the call
        // that ended the job.
        session->detach();
        session->deleteLater();
    }
    session = new JobSession(comms, this, recordStore, model, this);
    session->setAutoSaveMinutes(settings->autoSaveTime());
    connect(session, &JobSession::modeApplied, this, &TestStatus::applyModeToForm);
    connect(session, &JobSession::sidesIdled, this, &TestStatus::idleBothSides);
    connect(session, &JobSession::jobClockStarted, this, &TestStatus::showJobClockStarted);
    // The handler belongs to the results file code.
    connect(session, &JobSession::autoSaveDue, this, &TestStatus::autoSaveHandler);
    connect(session, &JobSession::tableEmptied, this, [this] { showPerspective(false); });
    connect(session, &JobSession::tableReloadNeeded, this, [this] { showPerspective(true); });
    // A null argument means that no button was toggled by hand: updateRunButtons then leaves the
    // toggled entry of its snapshot unset and only recomputes the states.
    connect(session, &JobSession::runButtonsNeedUpdate, this,
            [this] { updateRunButtons(nullptr); });
    connect(session, &JobSession::positionChanged, this, &TestStatus::updateGpsDisplay);
    connect(session, &JobSession::scrollNeeded, this, &TestStatus::scrollToBlock);
    // Any cable name other than "C", an empty one included, selects the X perspective.
    connect(session, &JobSession::cableChosen, this, [this](int side, const QString &cable) {
        const bool cableC = cable == QLatin1String("C");
        if (side == toInt(Mode::Talker))
            (cableC ? ui->TalkerCableCPerspective : ui->TalkerCableXPerspective)->setChecked(true);
        else
            (cableC ? ui->ListenerCableCPerspective : ui->ListenerCableXPerspective)
                ->setChecked(true);
    });
    connect(session->results(), &JobResults::cellsChanged, this, &TestStatus::repaintCells);
    connect(session->results(), &JobResults::errorCountChanged, this, &TestStatus::showErrorCount);
    followRepairResults();
    connect(session->results(), &JobResults::unsavedChanged, this, &QWidget::setWindowModified);
    connect(session, &JobSession::shiftHintChanged, this, &TestStatus::showShiftOffer);
    // The signals above report later changes only, so the starting state is copied once by hand.
    // Otherwise the title mark and the discard button of the previous job could stay up.
    setWindowModified(session->results()->unsaved());
    showShiftOffer(QString());
    // Made afresh with every session (the full reset drops the window's connections
    // from its descendants anyway), so it exists exactly once.
    comms->disconnect(this);
    // With the disconnect just before it, this stays a single connection; otherwise each new
    // session would add one more update per signal.
    connect(comms, &ControllerConversation::runButtonsNeedUpdate, this,
            [this] { updateRunButtons(nullptr); });
}

void TestStatus::on_Talker_toggled(bool checked)
{
    qCDebug(lcTestStatusSlots) << "on_Talker_toggled";
    // Only the press counts. The form also unchecks this button itself, in applyModeToForm and
    // idleBothSides, and that must not send an event to the job.
    if (checked)
        session->processJobEvent(JobEvent::TalkerMode);
}

void TestStatus::on_Listener_toggled(bool checked)
{
    qCDebug(lcTestStatusSlots) << "on_Listener_toggled";
    if (checked)
        session->processJobEvent(JobEvent::ListenerMode);
}

// Puts the form into the mode the session has settled on: the other side goes idle, this side is
// highlighted, and its fields open only if active is set. The session's modeApplied signal leads
// here, so the mode may change without a click on the button.
void TestStatus::applyModeToForm(int mode, bool active, bool focusSide)
{
    const bool talker = mode == toInt(Mode::Talker);
    QPushButton *own = talker ? ui->Talker : ui->Listener;
    QPushButton *other = talker ? ui->Listener : ui->Talker;
    other->setChecked(false);
    if (talker)
        idleListenerSide();
    else
        idleTalkerSide();
    // The chosen mode's button stays grey while its mode is on; idleTalkerSide or idleListenerSide
    // enables it again when the side is left.
    own->setEnabled(false);
    // The cast gives both branches of the conditional one common type, which differing widget
    // classes would not have on their own.
    QWidget *fields[] = {talker ? static_cast<QWidget *>(ui->TalkerStartPair)
                                : ui->ListenerStartPair,
                         talker ? ui->TalkerCableX : ui->ListenerCableX,
                         talker ? ui->TalkerCableC : ui->ListenerCableC};
    for (QWidget *field : fields)
        field->setEnabled(active);
    updateRunButtons(nullptr);
    (talker ? ui->TalkerGroupBox : ui->ListenerGroupBox)->setStyleSheet(activeSideStyle);
    (talker ? ui->TalkerInputButtonGroupBox : ui->ListenerInputButtonGroupBox)
        ->setStyleSheet(activeSideStyle);
    {
        // Without the blocker, checking the button would emit toggled and send the same mode event
        // to the session a second time.
        const QSignalBlocker blocker(own);
        own->setChecked(true);
    }
    // The cable comes from the results, so the perspective shown matches the job and not whatever
    // was checked before.
    const bool cableC =
        session->results()->cable(talker ? Mode::Talker : Mode::Listener) == QLatin1String("C");
    if (talker)
        (cableC ? ui->TalkerCableCPerspective : ui->TalkerCableXPerspective)->setChecked(true);
    else
        (cableC ? ui->ListenerCableCPerspective : ui->ListenerCableXPerspective)->setChecked(true);
    if (focusSide)
        (talker ? ui->TalkerStartPair : ui->ListenerStartPair)->setFocus(Qt::OtherFocusReason);
}

void TestStatus::idleBothSides()
{
    ui->Listener->setChecked(false);
    ui->Talker->setChecked(false);
    idleListenerSide();
    idleTalkerSide();
}

// Writes the start time at every clock start but makes the timer only once. The timer runs on
// across sessions, which works because each tick asks the current session whether its clock is
// running.
void TestStatus::showJobClockStarted()
{
    ui->StartTime->setText(QDateTime::currentDateTime().toString(QStringLiteral("h:mm ap")));
    if (!m_elapsedTimeTimer) {
        m_elapsedTimeTimer = new QTimer(this);
        connect(m_elapsedTimeTimer, &QTimer::timeout, this, &TestStatus::updateElapsedTimeWidget);
        // Two ticks a second keep the minute display at most about half a second late.
        m_elapsedTimeTimer->start(500);
    }
}

void TestStatus::updateElapsedTimeWidget()
{
    // A stopped clock leaves the last text standing.
    if (!session->jobClockRunning())
        return;
    // Integer division drops the started minute: 119999 ms shows 1, 120000 ms shows 2.
    const qint64 elapsedMs = session->jobElapsedMs();
    // Whole minutes only: the display changes once a minute.
    ui->ElapsedTime->setText(QString::number(elapsedMs / 60000) + tr("min"));
}

QString TestStatus::mapAddress(const QGeoCoordinate &place)
{
    // Percent-encoded: the place's spaces and degree signs broke the link in some viewers.
    return QStringLiteral(VK620_MAP_SCHEME "://" VK620_MAP_HOST "/maps/search/?api=1&query=") +
           QString::fromLatin1(
               QUrl::toPercentEncoding(place.toString(QGeoCoordinate::DegreesWithHemisphere)));
}

void TestStatus::updateGpsDisplay()
{
    const QGeoPositionInfo &position = session->jobPosition();
    if (!session->positionValid()) {
        // Without a valid position the labels are emptied, so that an earlier place and its link
        // do not pass for the current one.
        for (QLabel *label : {ui->LatText, ui->LongText, ui->DateText, ui->TimeText})
            label->clear();
        return;
    }
    const QString s = position.coordinate().toString(QGeoCoordinate::DegreesWithHemisphere);
    // The text has the form "10.00000° N, 20.00000° E" and is split at the first comma. Without a
    // comma all of it goes to the latitude and the longitude stays empty.
    const int comma = s.indexOf(QLatin1Char(','));
    const QString latitude = comma < 0 ? s : s.left(comma);
    const QString longitude = comma < 0 ? QString() : s.mid(comma + 1);
    const QString address = mapAddress(position.coordinate());
    // Both labels link to the same address. Its encoded query can hold no apostrophe, which would
    // otherwise end the quoted href early.
    auto link = [&](const QString &text) {
        return QStringLiteral("<a href='") + address + QStringLiteral("'>") + text +
               QStringLiteral("</a>");
    };
    ui->LatText->setText(link(latitude));
    ui->LongText->setText(link(longitude));
    // Date and time are both taken after the conversion, because the day can change with it: 23:30
    // UTC is 01:30 of the next day two hours further east.
    const QDateTime local = position.timestamp().toLocalTime();
    ui->DateText->setText(local.date().toString(Qt::RFC2822Date));
    ui->TimeText->setText(local.time().toString(QStringLiteral("h:mm ap")));
}

// ---------------------------------------------------------------------------------
// JobPerson

JobPerson::Button TestStatus::ask(Kind kind, const QString &title, const QString &text, int buttons,
                                  Button defaultButton)
{
    // Any kind not matched below keeps the information icon.
    QMessageBox::Icon icon = QMessageBox::Information;
    if (kind == Kind::Warning)
        icon = QMessageBox::Warning;
    else if (kind == Kind::Critical)
        icon = QMessageBox::Critical;
    else if (kind == Kind::Question)
        icon = QMessageBox::Question;
    // The button flags are cast unchanged, so the values of JobPerson's buttons must equal
    // QMessageBox's standard button values.
    QMessageBox box(icon, title, text, QMessageBox::StandardButtons(buttons), this);
    box.setDefaultButton(QMessageBox::StandardButton(defaultButton));
    // Blocks here, yet events go on being handled, so the job's signals can arrive while the
    // question is open.
    const int chosen = box.exec();
    // Every result other than Ok and Apply is reported as Cancel, including a box closed without a
    // choice.
    return chosen == QMessageBox::Ok ? Ok : chosen == QMessageBox::Apply ? Apply : Cancel;
}

void TestStatus::showStatus(const QString &text, int timeoutMs)
{
    statusBar()->showMessage(text, timeoutMs);
}

// Clears the status bar only while it still shows exactly this text, so a newer message from
// elsewhere survives. updateRunButtons relies on this when a start reason no longer holds.
void TestStatus::withdrawStatus(const QString &text)
{
    if (!text.isEmpty() && statusBar()->currentMessage() == text)
        statusBar()->clearMessage();
}

// Shows, updates or hides the button that discards shifted listener results. An empty hint, as
// newSession passes, or no recorded shift hides it.
void TestStatus::showShiftOffer(const QString &hint)
{
    const std::optional<StartPairShift> &shift = results()->lastShift();
    if (hint.isEmpty() || !shift) {
        if (shiftOffer)
            shiftOffer->hide();
        return;
    }
    // Beside the hint, for as long as it holds: the person who sees the wrong block
    // can take it out at once.
    if (!shiftOffer) {
        // Made at the first offer and kept for later ones. The click handler looks up the session
        // when it runs, so the button also works for sessions created afterwards.
        shiftOffer = new QPushButton(this);
        shiftOffer->setObjectName(QStringLiteral("ShiftDiscardButton"));
        // A click leaves the keyboard focus where it was, for example in a start pair field.
        shiftOffer->setFocusPolicy(Qt::NoFocus);
        // The button is the context: the job reset drops the window's connections
        // from its descendants.
        connect(shiftOffer, &QPushButton::clicked, shiftOffer,
                [this] { session->discardShiftedResults(); });
        // A permanent widget is not covered by the temporary messages that showStatus puts up.
        statusBar()->addPermanentWidget(shiftOffer);
    }
    // The numbers are set anew at each offer; a shift over pairs 26 to 50 reads "Discard pairs
    // 26-50...".
    shiftOffer->setText(
        tr("Discard pairs %1-%2...").arg(shift->listenerFirst).arg(shift->listenerLast));
    shiftOffer->setToolTip(tr("%1\nDiscards the listener's results of pairs %2-%3 on cable %4 "
                              "(after asking); then enter the right start pair.")
                               .arg(hint)
                               .arg(shift->listenerFirst)
                               .arg(shift->listenerLast)
                               .arg(results()->lastShiftCable()));
    shiftOffer->show();
}

// Override cursors stack, so each call with true needs its own call with false: after two with
// true, one with false still leaves the busy cursor. A surplus false does nothing.
void TestStatus::setBusy(bool busy)
{
    if (busy)
        QApplication::setOverrideCursor(Qt::BusyCursor);
    else if (QApplication::overrideCursor())
        QApplication::restoreOverrideCursor();
}

// Each kind of wait has its own slot, so one of each can be open together. The slot turns null by
// itself when its box is deleted, and the callers test for that.
QPointer<QMessageBox> &TestStatus::waitBox(Wait wait)
{
    return waitBoxes[wait == Wait::Controller ? 0 : 1];
}

const QPointer<QMessageBox> &TestStatus::waitBox(Wait wait) const
{
    return waitBoxes[wait == Wait::Controller ? 0 : 1];
}

// Shows a box with Cancel and blocks until the wait ends. The result is WaitCancelled for the
// person's Cancel, QDialog::Accepted when the time limit runs out, or the code given to endWait.
// Events are handled meanwhile, so this method can be entered again before it returns.
int TestStatus::runWait(Wait wait, const QString &title, const QString &text, int timeLimitMs)
{
    QPointer<QMessageBox> &slot = waitBox(wait);
    // One wait of a kind at a time: a second one ends the first without an outcome.
    if (slot)
        slot->done(WaitAbandoned);
    auto *box = new QMessageBox(QMessageBox::Information, title, text, QMessageBox::Cancel, this);
    slot = box;
    QPointer<QTimer> limit;
    if (timeLimitMs > 0) {
        limit = new QTimer(this);
        limit->setSingleShot(true);
        // With the box as receiver, the connection ends when the box is deleted.
        connect(limit, &QTimer::timeout, box, &QDialog::accept);
        limit->start(timeLimitMs);
    }
    // The box goes with the window if the window is destroyed meanwhile.
    const QPointer<QMessageBox> guard(box);
    const int end = box->exec();
    // Null if no limit was set or the window has already taken the timer with it; deleting null
    // does nothing.
    delete limit.data();
    // Deletes through its own pointer and not through the slot, which may by now hold the box of a
    // newer wait.
    delete guard.data();
    return end == QMessageBox::Cancel ? WaitCancelled : end;
}

void TestStatus::updateWaitText(Wait wait, const QString &text)
{
    if (QMessageBox *box = waitBox(wait))
        box->setText(text);
}

// A box that was ended but not yet deleted is hidden, so it no longer counts as waiting.
bool TestStatus::isWaiting(Wait wait) const
{
    const QPointer<QMessageBox> &box = waitBox(wait);
    return box && box->isVisible();
}

// The code becomes the return value of the runWait that is blocked on this box. Without an open
// box the call has no effect.
void TestStatus::endWait(Wait wait, int code)
{
    if (QMessageBox *box = waitBox(wait))
        box->done(code);
}

bool TestStatus::stopButtonChecked(int mode) const
{
    return mode == toInt(Mode::Talker) ? ui->TalkerStopButton->isChecked()
                                       : ui->ListenerPauseButton->isChecked();
}

// Presses a run button for the program and tells whether the press was taken; false means the
// rules keep the button grey.
bool TestStatus::pressRunButton(int mode, bool start)
{
    const bool talker = mode == toInt(Mode::Talker);
    QPushButton *button = talker ? (start ? ui->TalkerStartButton : ui->TalkerStopButton)
                                 : (start ? ui->ListenerStartButton : ui->ListenerPauseButton);
    // Brings the states up to date first, since the checks below read them from the buttons.
    updateRunButtons(nullptr);
    // Checking a checked button emits no toggled signal, so the slot is called directly. This
    // comes before the enabled test because a pressed button may be grey.
    if (button->isChecked()) {
        // Shown pressed already (a fault stopped the run under it): its press again.
        if (talker)
            start ? on_TalkerStartButton_toggled(true) : on_TalkerStopButton_toggled(true);
        else
            start ? on_ListenerStartButton_toggled(true) : on_ListenerPauseButton_toggled(true);
        return true;
    }
    if (!button->isEnabled())
        return false;
    // Emits toggled, which runs the same slot as a click by the person.
    button->setChecked(true);
    return true;
}

bool TestStatus::startPairFieldReady(int mode) const
{
    const bool talker = mode == toInt(Mode::Talker);
    const QLineEdit *field =
        talker ? static_cast<QLineEdit *>(ui->TalkerStartPair) : ui->ListenerStartPair;
    const bool cableChosen =
        talker ? ui->TalkerCableX->isChecked() || ui->TalkerCableC->isChecked()
               : ui->ListenerCableX->isChecked() || ui->ListenerCableC->isChecked();
    // QLineEdit sets the modified flag when the person edits and resets it when the program sets
    // the text, so a number filled in by the program does not count as ready.
    return field->isModified() && field->hasAcceptableInput() && cableChosen;
}

void TestStatus::clearStartPairField(int mode)
{
    QLineEdit *field = mode == toInt(Mode::Talker) ? static_cast<QLineEdit *>(ui->TalkerStartPair)
                                                   : ui->ListenerStartPair;
    field->clear();
    // Index 0 is the talker and 1 the listener, as updateRunButtons reads them. A flag left set
    // would make the next pair count as unconfirmed.
    m_startEditPending[mode == toInt(Mode::Talker) ? 0 : 1] = false;
    field->setStyleSheet(normalStartFieldStyle);
}

// Scrolls only if the table currently shows this side and cable; otherwise the view the person has
// chosen stays put.
void TestStatus::scrollToBlock(int perspective, const QString &cable, int block)
{
    int shown = 0;
    QString shownCable;
    checkedPerspective(shown, shownCable);
    if (shown != perspective || shownCable != cable)
        return;
    // A block the model has no cell for gives an invalid index and is passed over.
    const QModelIndex cell = model->indexOf(block, 0);
    if (cell.isValid())
        ui->ResultsTable->scrollTo(cell);
}

void TestStatus::showUpdateProgress(VN620Updater &updater, const QString &label)
{
    // No cancel button: a half-written card must be seen through to the end.
    QProgressDialog dialog(label, QString(), 0, 100, this,
                           Qt::Dialog | Qt::WindowTitleHint | Qt::CustomizeWindowHint);
    dialog.setFont(QApplication::font());
    dialog.setCancelButton(nullptr);
    // Reaching the maximum of 100 closes the dialog, and that ends the exec below.
    dialog.setAutoClose(true);
    dialog.setAutoReset(true);
    dialog.setMinimumDuration(0);
    dialog.setWindowModality(Qt::WindowModal);
    // Queued: a modal progress dialog processes events inside setValue, which must not
    // run the update's step machine again from within itself.
    connect(&updater, &VN620Updater::updateProgress, &dialog, &QProgressDialog::setValue,
            Qt::QueuedConnection);
    // An update that has already finished would send no further progress to close the dialog, so
    // it is not opened at all.
    if (updater.step() == UpdateProcedure::FinishedStep)
        return;
    dialog.exec();
}
