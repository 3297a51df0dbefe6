// The repair list beside the map, the report's section of it, and File > Compare
// with...: the window's side of the repair work. The list itself is worked out in
// results/ from the record store, as the map shows it.
#include "teststatus.h"
#include "ui_teststatus.h"

#include "exportcsv.h"
#include "jobreport.h"
#include "jobresults.h"
#include "jobsession.h"
#include "recordstore.h"
#include "repairpanel.h"
#include "resultscheck.h"
#include "resultscompare.h"

#include <QAction>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QGridLayout>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>

// Puts a tab widget in the grid cell that held the results table, then wires whatever can change
// the list to one shared timer. If the table is not a direct item of a grid layout, it returns
// before the panel, the timer and the Compare action are made, so the other methods here test
// their pointers first.
void TestStatus::installRepairPanel()
{
    // The map and the repair list share the map's place as two tabs.
    auto *grid = qobject_cast<QGridLayout *>(ui->ResultsTable->parentWidget()->layout());
    int row = 0, column = 0, rowSpan = 1, columnSpan = 1;
    const int at = grid ? grid->indexOf(ui->ResultsTable) : -1;
    if (at < 0)
        return;
    // The cell and span have to be read before removeWidget(), because the layout forgets them
    // once the table is taken out.
    grid->getItemPosition(at, &row, &column, &rowSpan, &columnSpan);
    m_resultTabs = new QTabWidget(ui->ResultsTable->parentWidget());
    m_resultTabs->setObjectName(QStringLiteral("ResultTabs"));
    m_resultTabs->setDocumentMode(true);
    m_resultTabs->setSizePolicy(ui->ResultsTable->sizePolicy());
    grid->removeWidget(ui->ResultsTable);
    m_resultTabs->addTab(ui->ResultsTable, tr("Map"));
    m_repairPanel = new RepairPanel(m_resultTabs);
    m_resultTabs->addTab(m_repairPanel, tr("Repairs"));
    grid->addWidget(m_resultTabs, row, column, rowSpan, columnSpan);

    // Worked out at most twice a second while results come, and only when changed.
    m_repairTimer = new QTimer(this);
    // Single shot: a burst of changes ends in one refresh, and nothing runs while the results
    // stand still.
    m_repairTimer->setSingleShot(true);
    m_repairTimer->setInterval(500);
    connect(m_repairTimer, &QTimer::timeout, m_repairPanel, [this] { refreshRepairs(); });
    // A running timer is left alone. Changes at 0, 200 and 400 ms give one refresh at 500 ms,
    // whereas restarting it each time would hold the list back for as long as replies keep coming.
    const auto later = [this] {
        if (!m_repairTimer->isActive())
            m_repairTimer->start();
    };
    // The panel is the context object, so this connection ends when the panel is destroyed.
    connect(recordStore, &RecordStore::changed, m_repairPanel, later);
    // The end follows the view: the listener projection is the talker's end.
    for (QRadioButton *b : {ui->TalkerCableXPerspective, ui->TalkerCableCPerspective,
                            ui->ListenerCableXPerspective, ui->ListenerCableCPerspective,
                            ui->ConverseCableXPerspective, ui->ConverseCableCPerspective})
        connect(b, &QRadioButton::toggled, m_repairPanel, later);
    for (QComboBox *combo : {ui->ListenerLayoutDropdown, ui->TalkerLayoutDropdown})
        connect(combo, &QComboBox::currentTextChanged, m_repairPanel, later);

    auto *compare = new QAction(tr("Compare with..."), ui->menuFile);
    compare->setObjectName(QStringLiteral("actionCompare_With"));
    compare->setStatusTip(tr("Compare the results shown with a results file saved before "
                             "the repair"));
    ui->menuFile->insertAction(ui->actionNew_Job, compare);
    // Called without a path, compareWith() asks the user for the file.
    connect(compare, &QAction::triggered, compare, [this] { compareWith(); });
    // Fills the list at once rather than after the first change.
    refreshRepairs();
}

// Connects to the JobResults of the present session only, so it has to be called again after a new
// session is made.
void TestStatus::followRepairResults()
{
    // Every recorded reply may change the list; the session is new with each job.
    if (m_repairTimer)
        connect(results(), &JobResults::replyRecorded, m_repairPanel, [this] {
            if (!m_repairTimer->isActive())
                m_repairTimer->start();
        });
}

// Works from the listener's records whichever view is checked. Only the converse views ask for the
// talker's end; the talker and listener views both give the listener's end. The cable that
// checkedPerspective() fills in is not used, as the records of both cables go into the list.
RepairList TestStatus::repairList() const
{
    int perspective = PERSPECTIVE_LISTENER;
    QString cable;
    checkedPerspective(perspective, cable);
    return makeRepairList(
        recordStore->tests[PERSPECTIVE_LISTENER], currentTalkerLayout(), currentListenerLayout(),
        perspective == PERSPECTIVE_CONVERSE ? RepairEnd::Talker : RepairEnd::Listener);
}

void TestStatus::refreshRepairs()
{
    if (m_repairPanel)
        m_repairPanel->showList(repairList());
}

// Compares a saved file with the results shown, and returns what it found as well as showing it. A
// cancelled dialog or a missing key returns a comparison as first constructed; a file that fails
// its check, or results that cannot be compared, return the reason in refusal after a warning.
ResultsComparison TestStatus::compareWith(const QString &chosen)
{
    ResultsComparison comparison;
    QString path = chosen;
    if (path.isEmpty())
        path = QFileDialog::getOpenFileName(this, tr("Compare with a results file"), dialogFolder(),
                                            tr("CSV files (*.csv)"));
    if (path.isEmpty())
        return comparison;
    ExportCSV csv;
    if (!keyResultsFile(csv))
        return comparison;
    // The check keeps the bytes it read, and the content below is parsed from those same bytes,
    // not from a second reading of the path.
    const ResultsFileCheck check = ResultsFileCheck::of(path, csv);
    if (!check.ok()) {
        comparison.refusal = tr("%1 is %2 (%3)").arg(path, check.word(), check.reason);
        QMessageBox::warning(this, tr("Not Compared"),
                             tr("The results were not compared: %1.").arg(comparison.refusal));
        return comparison;
    }
    ResultsHeader values;
    CableTests before;
    // The first two lines have a fixed length and stand before the content, so twice LineLength
    // bytes are skipped.
    ExportCSV::readContent(check.bytes.mid(2 * ExportCSV::LineLength), values, before);
    // The settled results, as a save would write them: the file before, the job after.
    const std::map<QString, TestsList> after = recordStore->settledCopy(PERSPECTIVE_LISTENER);
    const ResultsHeader now = collectHeaderValues();
    // Both record maps are locals passed by address, so they have to outlive this call.
    comparison = compareResults(
        {values.exchange, values.site, values.listenerLayoutCode(), values.talkerLayoutCode(),
         &before},
        {now.exchange, now.site, now.listenerLayoutCode(), now.talkerLayoutCode(), &after});
    if (!comparison.refusal.isEmpty()) {
        QMessageBox::warning(this, tr("Not Compared"),
                             tr("The results were not compared: %1.").arg(comparison.refusal));
        return comparison;
    }
    // The dialog is shown without blocking and outlives this method; WA_DeleteOnClose frees it
    // when the user closes it.
    auto *box = new QDialog(this);
    box->setObjectName(QStringLiteral("ComparisonDialog"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowTitle(tr("Before and After"));
    auto *layout = new QVBoxLayout(box);
    auto *text = new QPlainTextEdit(box);
    text->setObjectName(QStringLiteral("ComparisonText"));
    text->setReadOnly(true);
    text->setLineWrapMode(QPlainTextEdit::NoWrap);
    text->setPlainText(tr("Before: %1\nAfter: the results shown\n\n").arg(path) +
                       comparison.lines().join(QLatin1Char('\n')));
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Close, box);
    // A Close button has the reject role, so pressing it arrives as rejected().
    connect(buttons, &QDialogButtonBox::rejected, box, &QDialog::close);
    layout->addWidget(text);
    layout->addWidget(buttons);
    box->resize(640, 420);
    box->show();
    return comparison;
}

// Adds rows to the report without clearing those already there. Moves and faults are handled
// separately, so a report can say that there is nothing to re-terminate and still list faults
// below.
void TestStatus::fillRepairSection(JobReport &report) const
{
    const RepairList list = repairList();
    report.repairEnd =
        list.end == RepairEnd::Talker ? tr("at the talker's end") : tr("at the listener's end");
    if (list.groups.isEmpty())
        report.repairRows.push_back({tr("Nothing to re-terminate"), QString()});
    for (const RepairGroup &g : list.groups) {
        QStringList moves;
        // A move of pair 1 leg A to pair 1 leg B reads "1A > 1B". Passing the four texts in one
        // arg() call keeps a percent sign in a label from being taken as a place marker.
        for (const RepairMove &m : g.moves)
            moves << QStringLiteral("%1%2 > %3%4").arg(m.pairLabel, m.leg, m.toPairLabel, m.toLeg);
        report.repairRows.push_back(
            {tr("Cable %1: %2").arg(g.cable, g.title), moves.join(QStringLiteral(", "))});
    }
    if (!list.faults.isEmpty()) {
        QStringList faults;
        for (const RepairFaultItem &f : list.faults)
            faults << QStringLiteral("%1 %2%3 %4")
                          .arg(f.cable, f.pairLabel, f.leg, repairFaultWord(f.fault));
        report.repairRows.push_back(
            {tr("Not mended by re-terminating"), faults.join(QStringLiteral(", "))});
    }
}
