// The menu actions and the close confirmation.
#include "teststatus.h"

#include "jobresults.h"
#include "jobsession.h"

#include "buildconfig.h"
#include "configdialog.h"
#include "csvfileview.h"
#include "exportcsv.h"
#include "resultscheck.h"
#include "settings.h"
#include "teststatuslog.h"
#include "ui_teststatus.h"
#include "userguide.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QUrl>

bool TestStatus::confirm(const QString &title, const QString &text)
{
    // Closing the box counts as Cancel.
    return QMessageBox::warning(this, title, text, QMessageBox::Ok | QMessageBox::Cancel,
                                QMessageBox::Cancel) == QMessageBox::Ok;
}

void TestStatus::closeEvent(QCloseEvent *event)
{
    if (!results()->unsaved()) {
        event->accept();
        return;
    }
    // Save, Discard or Cancel, as desktop programs ask: the person who meant to save
    // should not have to cancel, save and exit again.
    QMessageBox box(QMessageBox::Warning, tr("Exit"),
                    tr("The job has unsaved changes.\nSave them before you exit?"),
                    QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel, this);
    box.setDefaultButton(QMessageBox::Save);
    box.setEscapeButton(QMessageBox::Cancel);
    const int chosen = box.exec();
    if (chosen == QMessageBox::Discard) {
        event->accept();
        return;
    }
    if (chosen != QMessageBox::Save) {
        event->ignore();
        return;
    }
    const QString exchange = ui->ListenerExchangeEdit->text();
    const QString site = ui->ListenerSiteEdit->text();
    m_savePath.clear();
    // A file needs its exchange and site: the job says so, and the window stays.
    if (exchange.isEmpty() || site.isEmpty()) {
        session->save(exchange, site);
        event->ignore();
        return;
    }
    // Closes only once the results are in a file; a cancelled or failed save keeps
    // the window open with the job.
    if (exportTests())
        event->accept();
    else
        event->ignore();
}

void TestStatus::on_actionExit_triggered()
{
    qCDebug(lcTestStatusSlots) << "on_actionExit_triggered";
    close();
}

void TestStatus::on_actionNew_Job_triggered()
{
    qCDebug(lcTestStatusSlots) << "on_actionNew_Job_triggered";
    if (results()->unsaved() &&
        !confirm(tr("Start New Job"), tr("Are you sure you want to discard the current "
                                         "job?\nAny unsaved changes will be lost!")))
        return;
    resetEntireApplication();
}

void TestStatus::on_actionOpen_In_App_triggered()
{
    qCDebug(lcTestStatusSlots) << "on_actionOpen_In_App_triggered";
    if (results()->unsaved() &&
        !confirm(tr("Existing work in progress"), tr("Existing work will be replaced with new "
                                                     "file.\nAny unsaved changes will be lost!")))
        return;
    importTests();
}

void TestStatus::on_actionOpen_triggered()
{
    qCDebug(lcTestStatusSlots) << "on_actionOpen_triggered";
    const QString path = QFileDialog::getOpenFileName(this, tr("Open CSV file"), dialogFolder(),
                                                      tr("CSV files (*.csv)"));
    if (path.isEmpty())
        return;
    // A modified file is still shown, after the warning; so is one whose seal cannot
    // be checked, after the key's own message.
    // Any file is shown; a warning tells a results file whose seal fails from a file
    // that is no results file at all.
    ExportCSV csv;
    if (keyResultsFile(csv)) {
        const ResultsFileCheck check = ResultsFileCheck::of(path, csv);
        if (check.outcome == ResultsFileCheck::Outcome::Unreadable) {
            warnWithoutWaiting(tr("Error"), tr("File could not be opened.\n%1: %2.")
                                                .arg(QDir::toNativeSeparators(path), check.reason));
            return;
        }
        QString text;
        if (check.outcome == ResultsFileCheck::Outcome::Modified)
            text = tr("File has been modified!") + QStringLiteral("\n") +
                   tr("%1: %2.").arg(QDir::toNativeSeparators(path), check.reason);
        else if (check.outcome == ResultsFileCheck::Outcome::NotResults)
            text = tr("%1 is not a results file: %2.\nIt is shown unchecked.")
                       .arg(QDir::toNativeSeparators(path), check.reason);
        if (!text.isEmpty()) {
            QMessageBox box(QMessageBox::Warning, tr("File integrity check failed"), text,
                            QMessageBox::Ok, this);
            box.exec();
        }
    }
    auto *view = new CSVFileView;
    view->setAttribute(Qt::WA_DeleteOnClose);
    // Like the properties dialog: no parent, yet it goes with the window.
    connect(this, &QObject::destroyed, view, [view] { delete view; });
    view->showFile(path);
    // No larger than the window, over its middle: the viewer is read beside the job.
    const QRect over = frameGeometry();
    view->resize(view->size().boundedTo(size()));
    QRect at(QPoint(), view->size());
    at.moveCenter(over.center());
    view->move(at.topLeft());
    view->show();
}

void TestStatus::on_actionProperties_triggered()
{
    qCDebug(lcTestStatusSlots) << "on_actionProperties_triggered";
    auto *dialog = new ConfigDialog;
    // Every use makes a new dialog; it goes away when closed.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // It has no parent, yet closing the main window must still end the program, and
    // the dialog must not outlive the window it reports to.
    dialog->setAttribute(Qt::WA_QuitOnClose, false);
    connect(this, &QObject::destroyed, dialog, [dialog] { delete dialog; });
    connect(dialog, &ConfigDialog::notifyUpdateTestStatusSettings, this,
            &TestStatus::handleNewSettings);
    dialog->show();
}

void TestStatus::openOrTell(const QUrl &url, const QString &title, const QString &failure)
{
    if (QDesktopServices::openUrl(url))
        return;
    qCWarning(lcTestStatusErrors) << "nothing opened" << url;
    // The person can still copy the place and open it by hand.
    auto *box = new QMessageBox(QMessageBox::Warning, title, failure, QMessageBox::Ok, this);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::NonModal);
    box->setTextInteractionFlags(Qt::TextSelectableByMouse);
    box->show();
}

void TestStatus::on_actionContent_triggered()
{
    qCDebug(lcTestStatusSlots) << "on_actionContent_triggered";
    const QString path = userGuidePath(QCoreApplication::applicationDirPath());
    const QString shown = QDir::toNativeSeparators(path);
    if (!QFileInfo(path).isFile()) {
        warnWithoutWaiting(tr("User guide"),
                           tr("The user guide was not found. It belongs at:\n%1").arg(shown));
        return;
    }
    openOrTell(QUrl::fromLocalFile(path), tr("User guide"),
               tr("No program to show the user guide (a PDF file) was found on this computer. "
                  "The guide is at:\n%1")
                   .arg(shown));
}

void TestStatus::on_actionWebsite_triggered()
{
    qCDebug(lcTestStatusSlots) << "on_actionWebsite_triggered";
    const QUrl url(QStringLiteral(VK620_WEBSITE_URL), QUrl::TolerantMode);
    openOrTell(url, tr("Website"),
               tr("No web browser was found on this computer. The web site's address is:\n%1")
                   .arg(url.toString()));
}

void TestStatus::openMapLink(const QString &address)
{
    qCDebug(lcTestStatusSlots) << "openMapLink";
    openOrTell(
        QUrl(address, QUrl::TolerantMode), tr("Map"),
        tr("No web browser was found on this computer. The map's address is:\n%1").arg(address));
}

void TestStatus::on_actionAbout_VK620_triggered()
{
    qCDebug(lcTestStatusSlots) << "on_actionAbout_VK620_triggered";
    QMessageBox about(QMessageBox::NoIcon, QStringLiteral("About this program"),
                      tr("VK620 Tie Cable Verification Application\nBuild: ") +
                          QStringLiteral(VK620_VERSION_TEXT),
                      QMessageBox::Ok);
    about.setDefaultButton(QMessageBox::Ok);
    about.exec();
}
