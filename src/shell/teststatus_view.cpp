// The results table: which perspective it shows and the error-rows filter.
#include "teststatus.h"

#include "jobresults.h"
#include "jobsession.h"
#include "qtesttablemodel.h"
#include "recordstore.h"
#include "teststatuslog.h"
#include "ui_teststatus.h"

#include <QHeaderView>

// Turns the checked radio button into a perspective number (0 talker, 1 listener, 2 converse) and
// a cable name. Both outputs are set on every path: with no button checked they become listener,
// cable X.
void TestStatus::checkedPerspective(int &perspective, QString &cable) const
{
    const struct
    {
        QRadioButton *button;
        int perspective;
        const char *cable;
    } choices[] = {
        {ui->TalkerCableXPerspective, 0, "X"},   {ui->TalkerCableCPerspective, 0, "C"},
        {ui->ListenerCableXPerspective, 1, "X"}, {ui->ListenerCableCPerspective, 1, "C"},
        {ui->ConverseCableXPerspective, 2, "X"}, {ui->ConverseCableCPerspective, 2, "C"},
    };
    for (const auto &choice : choices) {
        if (choice.button->isChecked()) {
            perspective = choice.perspective;
            cable = QLatin1String(choice.cable);
            return;
        }
    }
    perspective = 1;
    cable = QStringLiteral("X");
}

// Shows the checked perspective, or with load false empties the table and tells the results that
// nothing is shown. The model takes its records from the store, the results are told which view is
// up, and the errors are counted last.
void TestStatus::showPerspective(bool load)
{
    QTableView *view = ui->ResultsTable;
    if (!load) {
        results()->showing(0, QString(), false, session->currentMode());
        model->clearSource();
        return;
    }
    int perspective = 1;
    QString cable;
    checkedPerspective(perspective, cable);
    TestsList *list = recordStore->testsFor(perspective, cable);
    AddressIndex *index = recordStore->indexFor(perspective, cable);

    // Looked up with find(), which adds no entry for a cable that has none; such a cable counts as
    // flags 0.
    const auto flagsIt = recordStore->cableCardFlagsAll[perspective].find(cable);
    const int flags =
        flagsIt == recordStore->cableCardFlagsAll[perspective].end() ? 0 : flagsIt->second;
    // Cards of 10 or 20 pairs give rows of 10; half-pair cards double the columns.
    int columns = (flags & 0x01) ? 10 : 8;
    // Flags 0 give 8 columns doubled to 16, flags 0x01 give 20, and flags 0x05 give 10, because
    // bit 0x04 stands for whole pairs.
    const bool halfPairs = !(flags & 0x04);
    if (halfPairs)
        columns *= 2;

    if (list && index)
        model->setSource(*list, *index, columns);
    else
        model->clearSource();

    // Told even when there are no records, so that the results know which view is up before
    // countErrors() asks for its count.
    results()->showing(perspective, cable, list && index, session->currentMode());

    if (model->rowCount() > 0) {
        view->verticalHeader()->show();
        view->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
        view->horizontalHeader()->show();
        view->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        view->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        view->setShowGrid(true);
        // With half pairs the even columns are hidden, so 16 columns leave 1, 3, 5 and so on to 15
        // in sight. Going through every column also brings back those that an earlier half-pair
        // view had hidden.
        for (int column = 0; column < model->columnCount(); ++column)
            view->setColumnHidden(column, halfPairs && column % 2 == 0);
    } else {
        view->setShowGrid(false);
        view->horizontalHeader()->hide();
        view->verticalHeader()->hide();
        view->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        view->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    }
    // A newly loaded view starts with the error filter off.
    countErrors(false);
}

// Makes the given button the checked one, tells the session, then loads the view. All six
// perspective slots come through here.
void TestStatus::selectPerspective(QAbstractButton *button)
{
    for (QRadioButton *radio : {ui->TalkerCableXPerspective, ui->TalkerCableCPerspective,
                                ui->ListenerCableCPerspective, ui->ListenerCableXPerspective,
                                ui->ConverseCableXPerspective, ui->ConverseCableCPerspective}) {
        // The perspective is loaded once, below, not again through each toggle.
        const QSignalBlocker blocker(radio);
        radio->setChecked(radio == button);
    }
    session->choosePerspective();
    showPerspective(true);
}

// Recounts for the checked view and sets the filter button as asked. A change of the button
// already refreshes through its toggled slot; the last call covers the case where its state did
// not change.
void TestStatus::countErrors(bool checkButton)
{
    int perspective = 1;
    QString cable;
    checkedPerspective(perspective, cable);
    results()->recountErrors(perspective, cable);
    ui->ErrorButton->setChecked(false);
    if (checkButton)
        ui->ErrorButton->setChecked(true);
    showErrorCount();
}

// Writes the count on the button ("No Errors", "3 Errors") and applies the filter to the rows.
// With the button off every row is shown again.
void TestStatus::showErrorCount()
{
    const int n = results()->errorCount();
    ui->ErrorButton->setText(n == 0 ? tr("No") + tr(" Errors")
                                    : QString::number(n) + tr(" Errors"));
    const bool onlyErrors = ui->ErrorButton->isChecked();
    const QVector<int> &rowErrorCounts = results()->rowErrorCounts();
    const int rows = model->rowCount();
    for (int row = 0; row < rows; ++row) {
        // A row beyond the end of the counts is taken as having no errors, so the filter hides it.
        const int count = row < rowErrorCounts.size() ? rowErrorCounts[row] : 0;
        ui->ResultsTable->setRowHidden(row, onlyErrors && count == 0);
    }
}

// When the view changes, the button being left can report a toggle too; acting on checked alone
// loads the new view once.
void TestStatus::on_TalkerCableXPerspective_toggled(bool checked)
{
    qCDebug(lcTestStatusSlots) << "on_TalkerCableXPerspective_toggled";
    if (checked)
        selectPerspective(ui->TalkerCableXPerspective);
}

void TestStatus::on_TalkerCableCPerspective_toggled(bool checked)
{
    qCDebug(lcTestStatusSlots) << "on_TalkerCableCPerspective_toggled";
    if (checked)
        selectPerspective(ui->TalkerCableCPerspective);
}

void TestStatus::on_ListenerCableXPerspective_toggled(bool checked)
{
    qCDebug(lcTestStatusSlots) << "on_ListenerCableXPerspective_toggled";
    if (checked)
        selectPerspective(ui->ListenerCableXPerspective);
}

void TestStatus::on_ListenerCableCPerspective_toggled(bool checked)
{
    qCDebug(lcTestStatusSlots) << "on_ListenerCableCPerspective_toggled";
    if (checked)
        selectPerspective(ui->ListenerCableCPerspective);
}

void TestStatus::on_ConverseCableXPerspective_toggled(bool checked)
{
    qCDebug(lcTestStatusSlots) << "on_ConverseCableXPerspective_toggled";
    if (checked)
        selectPerspective(ui->ConverseCableXPerspective);
}

void TestStatus::on_ConverseCableCPerspective_toggled(bool checked)
{
    qCDebug(lcTestStatusSlots) << "on_ConverseCableCPerspective_toggled";
    if (checked)
        selectPerspective(ui->ConverseCableCPerspective);
}

// Changes which rows are visible without recounting, so it costs no pass over the records.
void TestStatus::on_ErrorButton_toggled(bool)
{
    qCDebug(lcTestStatusSlots) << "on_ErrorButton_toggled";
    showErrorCount();
}
