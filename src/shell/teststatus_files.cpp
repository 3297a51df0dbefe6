// Results files: saving the listener results (by hand and by the auto-save timer)
// and loading a saved file back as a job.
#include "teststatus.h"

#include "buildconfig.h"
#include "exportcsv.h"
#include "jobresults.h"
#include "jobsession.h"
#include "recentfiles.h"
#include "recordstore.h"
#include "resultscheck.h"
#include "settings.h"
#include "teststatuslog.h"
#include "ui_teststatus.h"

#include <QDateTime>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QMessageBox>
#include <QRadioButton>
#include <QStatusBar>
#include <QTime>

namespace {
constexpr int ListenerPerspective = 1;
} // namespace

ResultsHeader TestStatus::collectHeaderValues() const
{
    return ResultsHeader::fromJob(QDateTime::currentDateTime(), session->jobPosition(),
                                  ui->ListenerExchangeEdit->text(), ui->ListenerSiteEdit->text(),
                                  currentListenerLayout(), currentTalkerLayout());
}

QString TestStatus::dialogFolder() const
{
    // A dialog given a missing folder opens in the program's working folder instead.
    const QString folder = settings->saveFolder();
    return QFileInfo(folder).isDir() ? folder : QDir::homePath();
}

bool TestStatus::keyResultsFile(ExportCSV &csv, bool quiet)
{
    const Settings::OrganisationKey key = settings->organisationKey();
    if (key.ok()) {
        csv.setKey(key.key);
        return true;
    }
    qCWarning(lcTestStatusErrors) << "organisation key refused:" << key.error;
    if (quiet)
        statusBar()->showMessage(key.error);
    else
        QMessageBox::critical(this, tr("Organisation key"), key.error, QMessageBox::Ok);
    return false;
}

QString TestStatus::askSavePath()
{
    // Before the dialog: with a key that cannot be read nothing is sealed.
    ExportCSV csv;
    if (!keyResultsFile(csv))
        return QString();
    // The file in use is offered again; a job without one gets its default name.
    const QString suggested = m_resultsFile.isEmpty()
                                  ? ExportCSV::defaultPath(collectHeaderValues(), dialogFolder())
                                  : m_resultsFile;
    return QFileDialog::getSaveFileName(this, tr("Save file"), suggested, tr("CSV files (*.csv)"));
}

bool TestStatus::exportTests()
{
    qCDebug(lcTestStatusSlots) << "exportTests";
    // The path chosen when Save was pressed, else asked now.
    QString path = m_savePath;
    m_savePath.clear();
    if (path.isEmpty())
        path = askSavePath();
    // A cancelled dialog is not a failure: nothing is written, told or settled.
    if (path.isEmpty())
        return false;
    ExportCSV csv;
    if (!keyResultsFile(csv))
        return false;
    // Every listener result on the current cards goes into the file.
    recordStore->settleResults(ListenerPerspective);
    const ResultsHeader values = collectHeaderValues();
    if (!csv.writeResults(values, recordStore->tests[ListenerPerspective], path)) {
        qCWarning(lcTestStatusErrors) << "save failed:" << csv.errorString();
        QMessageBox::critical(
            this, tr("Save File Failed!"),
            tr("Data has NOT been saved") + QStringLiteral("\n") +
                tr("%1: %2").arg(QDir::toNativeSeparators(path), csv.errorString()),
            QMessageBox::Ok);
        return false;
    }
    showAutoSaveFailure(QString());
    recent->add(path);
    const QFileInfo saved(path);
    m_loadedTestDone = values.testDone;
    setResultsFile(saved.absoluteFilePath());
    QMessageBox::information(
        this, tr("Save File Successful"),
        tr("Data has been saved to file") + QStringLiteral("\n") +
            tr("%1\nin the folder %2")
                .arg(saved.fileName(), QDir::toNativeSeparators(saved.absolutePath())),
        QMessageBox::Ok);
    results()->setUnsaved(false);
    return true;
}

void TestStatus::setResultsFile(const QString &path)
{
    m_resultsFile = path;
    showTitle();
}

void TestStatus::showTitle()
{
    // The desktop's own unsaved mark stands in for "[*]" while the job has unsaved changes.
    setWindowTitle(m_resultsFile.isEmpty()
                       ? QStringLiteral(VK620_VERSION_TEXT "[*]")
                       : QStringLiteral("%1[*] - VK620").arg(QFileInfo(m_resultsFile).fileName()));
    setWindowModified(results()->unsaved());
}

bool TestStatus::saveResults()
{
    // The job raises its "saved" event itself when this returns true.
    return exportTests();
}

void TestStatus::autoSaveHandler()
{
    qCDebug(lcTestStatusSlots) << "autoSaveHandler";
    ExportCSV csv;
    const QString now = QTime::currentTime().toString(QStringLiteral("hh:mm:ss"));
    if (!keyResultsFile(csv, true)) {
        showAutoSaveFailure(
            tr("Auto-save failed at %1: the organisation key cannot be read.").arg(now));
        return;
    }
    const ResultsHeader values = collectHeaderValues();
    // The results of a run not yet paused go in too, settled as a pause would settle
    // them, but in a copy: the table keeps showing them fresh. Without them a crash
    // mid-run would lose the whole run.
    const QString path = ExportCSV::defaultPath(values, settings->saveFolder());
    if (csv.writeResults(values, recordStore->settledCopy(ListenerPerspective), path)) {
        statusBar()->showMessage(tr("AutoSave at ") + now);
        showAutoSaveFailure(QString());
        return;
    }
    qCWarning(lcTestStatusErrors) << "auto-save failed:" << csv.errorString();
    showAutoSaveFailure(
        tr("Auto-save failed at %1 in %2: %3")
            .arg(now, QDir::toNativeSeparators(QFileInfo(path).absolutePath()), csv.errorString()));
}

void TestStatus::showAutoSaveFailure(const QString &text)
{
    if (text.isEmpty()) {
        if (autoSaveNotice)
            autoSaveNotice->hide();
        return;
    }
    // A permanent part of the status bar, like the driver notice: the job's passing
    // messages must not hide that the results are not safe. It stays until a save
    // (auto or by hand) succeeds.
    if (!autoSaveNotice) {
        autoSaveNotice = new QLabel(this);
        autoSaveNotice->setObjectName(QStringLiteral("AutoSaveNotice"));
        autoSaveNotice->setStyleSheet(QStringLiteral("QLabel { color: #a00000; }"));
        statusBar()->addPermanentWidget(autoSaveNotice);
    }
    autoSaveNotice->setText(text);
    autoSaveNotice->setToolTip(
        tr("The results since the last save are only in this program. Check the save folder "
           "(Setup > Properties), or pause and save the job with Save."));
    autoSaveNotice->show();
}

void TestStatus::warnWithoutWaiting(const QString &title, const QString &text)
{
    // Not modal: the person reads it while the job stays usable; it goes when closed.
    auto *box = new QMessageBox(QMessageBox::Warning, title, text, QMessageBox::Ok, this);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::NonModal);
    box->show();
}

void TestStatus::applyHeaderValues(const ResultsHeader &values)
{
    session->setJobPosition(values.position());
    updateGpsDisplay();
    ui->ListenerExchangeEdit->setText(values.exchange);
    ui->ListenerSiteEdit->setText(values.site);
    selectListenerLayout(values.listenerLayoutCode());
    selectTalkerLayout(values.talkerLayoutCode());
}

bool TestStatus::openResultsFile(const QString &path)
{
    qCDebug(lcTestStatusSlots) << "openResultsFile" << path;
    if (results()->unsaved() &&
        !confirm(tr("Existing work in progress"), tr("Existing work will be replaced with new "
                                                     "file.\nAny unsaved changes will be lost!")))
        return false;
    if (path.isEmpty()) {
        warnWithoutWaiting(tr("Error"), tr("Bad Filename"));
        return false;
    }
    return importTests(path);
}

bool TestStatus::importTests(const QString &given)
{
    qCDebug(lcTestStatusSlots) << "importTests";
    ExportCSV csv;
    if (!keyResultsFile(csv))
        return false;
    QString path = given;
    if (path.isEmpty()) {
        path = QFileDialog::getOpenFileName(this, tr("Open CSV file"), dialogFolder(),
                                            tr("CSV files (*.csv)"));
        // The person chose not to open a file: nothing to tell.
        if (path.isEmpty())
            return false;
    }
    // Read once: the bytes verified are the bytes loaded.
    const ResultsFileCheck check = ResultsFileCheck::of(path, csv);
    qCDebug(lcTestStatusSlots) << "results file" << path << check.word() << check.reason;
    const QString shown = QDir::toNativeSeparators(path);
    switch (check.outcome) {
    case ResultsFileCheck::Outcome::Modified:
        // Which file, and what the refusal means, as the command line's check says it.
        warnWithoutWaiting(tr("Error"), tr("File has been modified") + QStringLiteral("\n") +
                                            tr("%1: %2.").arg(shown, check.reason));
        return false;
    case ResultsFileCheck::Outcome::NotResults:
        warnWithoutWaiting(tr("Error"),
                           tr("%1 is not a results file: %2.").arg(shown, check.reason));
        return false;
    case ResultsFileCheck::Outcome::Unreadable:
        warnWithoutWaiting(tr("Error"),
                           tr("File could not be opened.\n%1: %2.").arg(shown, check.reason));
        return false;
    case ResultsFileCheck::Outcome::Ok:
        break;
    }
    ResultsHeader values;
    CableTests tests;
    ExportCSV::readContent(check.bytes.mid(2 * ExportCSV::LineLength), values, tests);
    loadResults(values, tests);
    setResultsFile(QFileInfo(path).absoluteFilePath());
    recent->add(path);
    return true;
}

void TestStatus::loadResults(const ResultsHeader &values, CableTests &tests)
{
    // The job is only replaced once the file has been read whole.
    resetEntireApplication();
    applyHeaderValues(values);
    m_loadedTestDone = values.testDone;
    for (auto &entry : tests) {
        recordStore->cableCardFlagsAll[ListenerPerspective][entry.first] = 63;
        recordStore->cableCardFlagsMissing[ListenerPerspective][entry.first] = 0;
        recordStore->tests[ListenerPerspective][entry.first] = std::move(entry.second);
    }
    recordStore->rebuildAddressIndexes();
    const int firstAddress = session->takeLoadedResults();
    ui->ListenerStartPair->setText(QString::number(firstAddress));
    ui->ListenerStartPair->setModified(true);
    m_startEditPending[1] = false;
    QRadioButton *radio = results()->cable(Mode::Listener) == QLatin1String("C")
                              ? ui->ListenerCableCPerspective
                              : ui->ListenerCableXPerspective;
    // Checking the radio loads the table; when it is already checked, load it here.
    if (radio->isChecked())
        showPerspective(true);
    else
        radio->setChecked(true);
    session->processJobEvent(JobEvent::CsvLoaded);
}
