// The controls of the two sides: cable choice, start pair, layouts and the run
// buttons. Each ends in a job event; what the controller then does is the job's.
#include "teststatus.h"

#include "jobresults.h"
#include "jobsession.h"
#include "pairlayout.h"
#include "startpair.h"
#include "teststatuslog.h"
#include "ui_teststatus.h"

#include <QStatusBar>

namespace {
// The start slots compare results()->cable() with cableX; any other value selects the cable C
// view.
const QString cableX = QStringLiteral("X");
const QString cableC = QStringLiteral("C");
} // namespace

// The leading :: is needed: without it the name would find this method itself, not the free
// function that reads the text under the current layout. A negative result means the text gives no
// start pair.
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

// Shared by both talker cable buttons. The cable is C when isC and checked agree: C switched on
// gives C and X switched off gives C, while X switched on or C switched off gives X.
void TestStatus::talkerCableToggled(bool isC, bool checked)
{
    QPushButton *other = isC ? ui->TalkerCableX : ui->TalkerCableC;
    {
        // Without the blocker, unchecking the other button would come back here through its own
        // toggled slot and choose a cable a second time. The block ends before the session is
        // told.
        const QSignalBlocker blocker(other);
        other->setChecked(false);
    }
    session->chooseCable(Mode::Talker, (isC == checked) ? cableC : cableX, talkerStartPairValue());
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

// Does for the listener what talkerCableToggled() does for the talker, but a change from one cable
// to the other needs the session's consent first. If consent is refused, the buttons stay as they
// were before the press and no cable is chosen.
void TestStatus::listenerCableToggled(bool isC, bool checked)
{
    QPushButton *own = isC ? ui->ListenerCableC : ui->ListenerCableX;
    QPushButton *other = isC ? ui->ListenerCableX : ui->ListenerCableC;
    const QString newCable = (isC == checked) ? cableC : cableX;
    // True when the press replaces an earlier choice. X pressed on while C is on is a move (true
    // == true), as is X switched off while C is off; X pressed on with neither chosen yet is a
    // first choice and asks nothing.
    const bool moving = other->isChecked() == checked;
    if (moving) {
        {
            // Shown unchanged while the job may ask whether to move.
            const QSignalBlocker blocker(own);
            // Takes the user's press back for now; it is set again below once the move is
            // confirmed.
            own->setChecked(!checked);
        }
        if (!session->confirmListenerCableMove(newCable))
            return;
        {
            const QSignalBlocker blocker(own);
            own->setChecked(checked);
        }
        const QSignalBlocker blocker(other);
        other->setChecked(false);
    }
    // Text that is not a number passes 0 as the start pair here, whereas finishing an edit of the
    // field falls back to 1.
    bool ok = false;
    const int pair = ui->ListenerStartPair->text().toInt(&ok, 10);
    session->chooseCable(Mode::Listener, newCable, ok ? pair : 0, moving);
}

// Entering either start field is a job event in itself, sent before any text has changed.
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

// Settles the typed start pair: the pending mark is dropped, the field is styled by whether its
// text could be read, and the value goes to the session. updateRunButtons() comes last so that it
// sees the mark, the field and the session already brought up to date.
void TestStatus::on_TalkerStartPair_editingFinished()
{
    qCDebug(lcTestStatusSlots) << "on_TalkerStartPair_editingFinished";
    m_startEditPending[0] = false;
    int value = talkerStartPairValue();
    if (value < 0) {
        // Falls back to pair 1; the emptied field keeps the start buttons disabled.
        ui->TalkerStartPair->clear();
        ui->TalkerStartPair->setStyleSheet(normalStartFieldStyle);
        value = 1;
    } else if (ui->TalkerStartPair->styleSheet() != acceptedStartFieldStyle) {
        // Set only when it differs, since applying a style sheet makes Qt style the widget again.
        ui->TalkerStartPair->setStyleSheet(acceptedStartFieldStyle);
    }
    session->enterStartPair(Mode::Talker, value);
    updateRunButtons(nullptr);
}

// textEdited comes from the user's typing and not from clear() or setText(), so the clearing done
// when an edit finishes does not set the mark again. Index 0 is the talker's mark, index 1 the
// listener's.
void TestStatus::on_TalkerStartPair_textEdited(const QString &)
{
    m_startEditPending[0] = true;
    updateRunButtons(nullptr);
}

void TestStatus::on_ListenerStartPair_textEdited(const QString &)
{
    m_startEditPending[1] = true;
    updateRunButtons(nullptr);
}

// The listener's twin of the talker slot, except that the text is read as a plain decimal number
// whatever the layout. An empty field fails to convert and so counts as pair 1.
void TestStatus::on_ListenerStartPair_editingFinished()
{
    qCDebug(lcTestStatusSlots) << "on_ListenerStartPair_editingFinished";
    m_startEditPending[1] = false;
    bool ok = false;
    int value = ui->ListenerStartPair->text().toInt(&ok, 10);
    if (!ok) {
        ui->ListenerStartPair->clear();
        ui->ListenerStartPair->setStyleSheet(normalStartFieldStyle);
        value = 1;
    } else if (ui->ListenerStartPair->styleSheet() != acceptedStartFieldStyle) {
        ui->ListenerStartPair->setStyleSheet(acceptedStartFieldStyle);
    }
    session->enterStartPair(Mode::Listener, value);
    updateRunButtons(nullptr);
}

void TestStatus::on_ListenerLayoutDropdown_currentTextChanged(const QString &)
{
    qCDebug(lcTestStatusSlots) << "on_ListenerLayoutDropdown_currentTextChanged";
    session->changeLayout(Mode::Listener);
}

// The start field is brought in line with the new layout before the session hears of the change,
// because what its text means depends on the talker layout.
void TestStatus::on_TalkerLayoutDropdown_currentTextChanged(const QString &)
{
    qCDebug(lcTestStatusSlots) << "on_TalkerLayoutDropdown_currentTextChanged";
    updateTalkerStartField();
    session->changeLayout(Mode::Talker);
}

// Sends the start event, then lets updateRunButtons() settle the buttons. Whether the button is
// still checked afterwards tells if the start was taken, and only then does the view move to the
// talker's cable.
void TestStatus::on_TalkerStartButton_toggled(bool checked)
{
    qCDebug(lcTestStatusSlots) << "on_TalkerStartButton_toggled";
    if (!checked)
        return;
    session->processJobEvent(JobEvent::TalkerStart);
    updateRunButtons(ui->TalkerStartButton);
    if (!ui->TalkerStartButton->isChecked())
        return;
    (results()->cable(Mode::Talker) == cableX ? ui->TalkerCableXPerspective
                                              : ui->TalkerCableCPerspective)
        ->setChecked(true);
    // A start can be taken without the job running yet, so the message depends on the state and
    // not on the button.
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

// Follows the same order as the talker's start: event, buttons, then the view, and a button that
// came back unchecked ends it there. Checking a view's radio button loads that view through its
// toggled slot; if it is already checked, no signal comes and nothing is reloaded.
void TestStatus::on_ListenerStartButton_toggled(bool checked)
{
    qCDebug(lcTestStatusSlots) << "on_ListenerStartButton_toggled";
    if (!checked)
        return;
    session->processJobEvent(JobEvent::ListenerStart);
    updateRunButtons(ui->ListenerStartButton);
    if (!ui->ListenerStartButton->isChecked())
        return;
    (results()->cable(Mode::Listener) == cableX ? ui->ListenerCableXPerspective
                                                : ui->ListenerCableCPerspective)
        ->setChecked(true);
    // As the talker says it has started: the person knows the press was taken.
    if (session->state() == JobState::Running)
        statusBar()->showMessage(tr("Listener is listening."), 5000);
}

// Pausing goes to the job as ListenerStop.
void TestStatus::on_ListenerPauseButton_toggled(bool checked)
{
    qCDebug(lcTestStatusSlots) << "on_ListenerPauseButton_toggled";
    if (!checked)
        return;
    session->processJobEvent(JobEvent::ListenerStop);
    updateRunButtons(ui->ListenerPauseButton);
}

// Asks for the file and passes the save on to the session. With the exchange or the site empty no
// dialog opens, and the session still gets the call with the texts as they are.
void TestStatus::on_ListenerSaveButton_toggled(bool checked)
{
    qCDebug(lcTestStatusSlots) << "on_ListenerSaveButton_toggled";
    if (!checked)
        return;
    // A momentary button: the re-evaluation unchecks it.
    updateRunButtons(ui->ListenerSaveButton);
    const QString exchange = ui->ListenerExchangeEdit->text();
    const QString site = ui->ListenerSiteEdit->text();
    // The file is chosen before the job stops and settles the run for the save: a
    // person who cancels the dialog finds the run as it was.
    if (!exchange.isEmpty() && !site.isEmpty()) {
        m_savePath = askSavePath();
        if (m_savePath.isEmpty())
            return;
    }
    // Without a fix yet the job saves once the position comes, into the file chosen.
    session->save(exchange, site);
}

void TestStatus::on_ListenerExchangeEdit_editingFinished()
{
    qCDebug(lcTestStatusSlots) << "on_ListenerExchangeEdit_editingFinished";
    session->headerEdited();
}

void TestStatus::on_ListenerSiteEdit_editingFinished()
{
    qCDebug(lcTestStatusSlots) << "on_ListenerSiteEdit_editingFinished";
    session->headerEdited();
}

// Checked means folded away: the three panels are hidden and the button shows "+" to bring them
// back.
void TestStatus::on_DataInputButton_toggled(bool checked)
{
    qCDebug(lcTestStatusSlots) << "on_DataInputButton_toggled";
    for (QWidget *box : {ui->ListenerGroupBox, ui->SiteInputGroupBox, ui->TalkerGroupBox})
        box->setVisible(!checked);
    ui->DataInputButton->setText(checked ? QStringLiteral("+") : QStringLiteral("-"));
    ui->DataInputButton->setToolTip(
        checked ? tr("Show the talker, site and listener panels again")
                : tr("Fold the talker, site and listener panels away to give the table more room"));
}

// Needs the widgets of ui to exist. The fold slot is called directly because it sets the button's
// sign and tip, and no toggle happens at start to do it.
void TestStatus::explainChoices()
{
    // The buttons carry one letter or sign only; the tips say what they choose.
    on_DataInputButton_toggled(ui->DataInputButton->isChecked());
    // QT_TR_NOOP only marks the texts for translation; tr() in the loop below looks them up.
    const struct
    {
        QAbstractButton *button;
        const char *text;
    } tips[] = {
        {ui->TalkerCableX, QT_TR_NOOP("The talker's line cards are on cable X")},
        {ui->TalkerCableC, QT_TR_NOOP("The talker's line cards are on cable C")},
        {ui->ListenerCableX, QT_TR_NOOP("The listener's line cards are on cable X")},
        {ui->ListenerCableC, QT_TR_NOOP("The listener's line cards are on cable C")},
        {ui->TalkerCableXPerspective, QT_TR_NOOP("Show the talker's results on cable X")},
        {ui->TalkerCableCPerspective, QT_TR_NOOP("Show the talker's results on cable C")},
        {ui->ListenerCableXPerspective, QT_TR_NOOP("Show the listener's results on cable X")},
        {ui->ListenerCableCPerspective, QT_TR_NOOP("Show the listener's results on cable C")},
        {ui->ConverseCableXPerspective,
         QT_TR_NOOP("Show, for each talker pair on cable X, the listener pairs that reached it")},
        {ui->ConverseCableCPerspective,
         QT_TR_NOOP("Show, for each talker pair on cable C, the listener pairs that reached it")},
    };
    for (const auto &tip : tips)
        tip.button->setToolTip(tr(tip.text));

    // A field refuses a key or cuts a paste past its limit without a sound; the status
    // bar says what it takes. The field is the context: the job reset keeps these.
    for (QLineEdit *field : {ui->ListenerExchangeEdit, ui->ListenerSiteEdit}) {
        QLabel *label = field == ui->ListenerExchangeEdit ? ui->ExchangeName : ui->SiteName;
        // The field and label are captured as pointers, so the caption and the limit are read when
        // a key is refused, not now.
        connect(field, &QLineEdit::inputRejected, field, [this, field, label] {
            statusBar()->showMessage(tr("%1 takes at most %2 characters.")
                                         .arg(label->text())
                                         .arg(field->maxLength()),
                                     10000);
        });
    }
    connect(ui->ListenerStartPair, &QLineEdit::inputRejected, ui->ListenerStartPair, [this] {
        statusBar()->showMessage(tr("%1 takes a number from 1 to 9999.")
                                     .arg(ui->ListenerStartPairLabel->text()),
                                 10000);
    });
    // The layout is read at each refusal, so the message follows the dropdown. On the row and pair
    // layout it says 1 to 48, on the decimal one it adds LT1 to LT8.
    connect(ui->TalkerStartPair, &QLineEdit::inputRejected, ui->TalkerStartPair, [this] {
        const int layout = currentTalkerLayout();
        const QString caption = ui->TalkerStartPairField->text();
        QString text = tr("%1 takes a number from 1 to 9999.").arg(caption);
        if (layout == TALKER_LAYOUT_NBN_DECIMAL)
            text = tr("%1 takes a number from 1 to 9999, or LT1 to LT8.").arg(caption);
        else if (layout == TALKER_LAYOUT_NBN_ROW_PAIR)
            text = tr("%1 takes a number from 1 to 48.").arg(caption);
        statusBar()->showMessage(text, 10000);
    });
}
