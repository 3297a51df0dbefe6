// What the window adds for use in the field: the notice of a missing driver and the
// printable report of the job.
#include "teststatus.h"

#include "jobresults.h"

#include "buildconfig.h"
#include "exportcsv.h"
#include "ftd2xxraw.h"
#include "jobreport.h"
#include "jobsession.h"
#include "qtesttablemodel.h"
#include "recordstore.h"
#include "settings.h"
#include "teststatuslog.h"
#include "ui_teststatus.h"

#include <QDateTime>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGeoCoordinate>
#include <QLabel>
#include <QMessageBox>
#include <QStatusBar>

void TestStatus::showDriverNotice()
{
    // A permanent part of the status bar: the person is told once, and the passing
    // messages of the job do not hide it. Short enough to leave those messages room
    // on the left; the whole story in the tip.
    const QString driver = ftd2xxRaw::driverInUse();
    QLabel *notice = nullptr;
    if (!driver.isEmpty()) {
        notice = new QLabel(tr("Driver: %1").arg(driver), this);
        notice->setToolTip(
            tr("The controllers are reached through the %1 driver. FTDI's D2XX driver is "
               "used when it is installed, the open libftdi1 otherwise; the environment "
               "variable VK620_DRIVER (d2xx or libftdi) or the setting \"driver\" chooses one.")
                .arg(driver));
    } else {
        const QString missing = ftd2xxRaw::missingDriver();
        qCDebug(lcTestStatusErrors) << "no D2XX driver:" << missing;
        notice = new QLabel(
            tr("No driver (%1): get %2").arg(missing, ftd2xxRaw::driverSourceShort()), this);
        const QString openDriver =
            ftd2xxRaw::hasOpenDriver()
                ? tr(", or allow the open libftdi1 driver (VK620_DRIVER or the setting "
                     "\"driver\" set to libftdi or left empty)")
                : QString();
        notice->setToolTip(tr("The controller driver %1 could not be loaded, so no controller "
                              "can be found. Install %2%3, and start the program again. "
                              "Results files and the demo work without it.")
                               .arg(missing, ftd2xxRaw::driverSource(), openDriver));
        notice->setStyleSheet(QStringLiteral("QLabel { color: #a00000; }"));
    }
    notice->setObjectName(QStringLiteral("DriverNotice"));
    statusBar()->addPermanentWidget(notice);
}

JobReport TestStatus::jobReport() const
{
    JobReport report;
    report.version = QStringLiteral(VK620_VERSION_TEXT);
    report.exchange = ui->ListenerExchangeEdit->text();
    report.site = ui->ListenerSiteEdit->text();
    if (session->positionValid()) {
        const ResultsHeader values = collectHeaderValues();
        report.latitude = values.latitude;
        report.longitude = values.longitude;
        report.gpsTime = values.gpsTime;
        // The same link as the window's location labels.
        report.mapLink = mapAddress(session->jobPosition().coordinate());
    }
    report.startTime = ui->StartTime->text();
    report.elapsedTime = ui->ElapsedTime->text();
    report.resultsFile = QFileInfo(m_resultsFile).fileName();
    report.testDone = m_loadedTestDone;
    report.reportTime = QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm"));
    report.listenerLayout = ui->ListenerLayoutDropdown->currentText();
    report.talkerLayout = ui->TalkerLayoutDropdown->currentText();
    report.talkerCable = results()->cable(Mode::Talker);
    report.listenerCable = results()->cable(Mode::Listener);

    int perspective = 1;
    QString cable;
    checkedPerspective(perspective, cable);
    static const char *const names[] = {"Talker", "Listener", "Listener projection"};
    report.view =
        QStringLiteral("%1, cable %2")
            .arg(QString::fromLatin1(names[perspective >= 0 && perspective < 3 ? perspective : 1]),
                 cable);
    for (const QString &c : {QStringLiteral("X"), QStringLiteral("C")}) {
        const TestsList *list = recordStore->testsFor(perspective, c);
        if (list && !list->empty())
            report.cablesWithResults << c;
    }
    QVector<bool> hidden;
    for (int c = 0; c < model->columnCount(); ++c)
        hidden << ui->ResultsTable->isColumnHidden(c);
    const TestsList *shown = recordStore->testsFor(perspective, cable);
    report.fillTable(*model, hidden, shown ? *shown : qTestTableModel::emptyTests());
    fillRepairSection(report);
    return report;
}

bool TestStatus::exportReport(const QString &path)
{
    // The report shows the table as the window shows it; the job is not touched.
    QString error;
    if (!jobReport().writePdf(path, &error)) {
        QMessageBox::critical(this, tr("Export Report Failed"),
                              tr("The report was not written:\n%1").arg(error), QMessageBox::Ok);
        return false;
    }
    statusBar()->showMessage(tr("Report written to %1").arg(QDir::toNativeSeparators(path)), 30000);
    return true;
}

void TestStatus::on_actionExport_Report_triggered()
{
    qCDebug(lcTestStatusSlots) << "on_actionExport_Report_triggered";
    // Named after the results file in use, beside it; else after the job's default name.
    QString suggested = m_resultsFile.isEmpty()
                            ? ExportCSV::defaultPath(collectHeaderValues(), dialogFolder())
                            : m_resultsFile;
    // Never the results file's own name: whatever its suffix, the report's is .pdf.
    const QFileInfo base(suggested);
    suggested = base.dir().filePath(base.completeBaseName() + QStringLiteral(".pdf"));
    QString path =
        QFileDialog::getSaveFileName(this, tr("Export Report"), suggested, tr("PDF files (*.pdf)"));
    if (path.isEmpty())
        return;
    if (QFileInfo(path).suffix().isEmpty())
        path += QStringLiteral(".pdf");
    exportReport(path);
}
