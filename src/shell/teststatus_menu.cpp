// The menu actions and the close confirmation.
#include "teststatus.h"

#include "jobresults.h"

#include "buildconfig.h"
#include "configdialog.h"
#include "csvfileview.h"
#include "exportcsv.h"
#include "settings.h"
#include "teststatuslog.h"
#include "ui_teststatus.h"
#include "userguide.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QFileDialog>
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
    if (!results()->unsaved() ||
        confirm(tr("Exit"),
                tr("Are you sure you want to exit?\n Any unsaved changes will be lost!")))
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
    const QString path = QFileDialog::getOpenFileName(
        this, tr("Open CSV file"), settings->fileSaveLocation(), tr("CSV files (*.csv)"));
    if (path.isEmpty())
        return;
    // A modified file is still shown, after the warning; so is one whose seal cannot
    // be checked, after the key's own message.
    ExportCSV csv;
    if (keyResultsFile(csv) && !csv.verifyFile(path)) {
        QMessageBox box(QMessageBox::Warning, tr("File integrity check failed"),
                        tr("File has been modified!"), QMessageBox::Ok, this);
        box.exec();
    }
    auto *view = new CSVFileView;
    view->setAttribute(Qt::WA_DeleteOnClose);
    // Like the properties dialog: no parent, yet it goes with the window.
    connect(this, &QObject::destroyed, view, [view] { delete view; });
    view->showFile(path);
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

void TestStatus::on_actionContent_triggered()
{
    qCDebug(lcTestStatusSlots) << "on_actionContent_triggered";
    QDesktopServices::openUrl(
        QUrl::fromLocalFile(userGuidePath(QCoreApplication::applicationDirPath())));
}

void TestStatus::on_actionWebsite_triggered()
{
    qCDebug(lcTestStatusSlots) << "on_actionWebsite_triggered";
    QDesktopServices::openUrl(QUrl(QStringLiteral(VK620_WEBSITE_URL), QUrl::TolerantMode));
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
