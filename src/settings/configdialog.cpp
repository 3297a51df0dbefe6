#include "configdialog.h"

#include "configpage.h"
#include "pairlayout.h"
#include "settings.h"

#include <QDir>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

ConfigDialog::ConfigDialog() : QDialog(nullptr)
{
    apply = new QPushButton(tr("Apply"));
    apply->setObjectName(QStringLiteral("applyButton"));
    closeBtn = new QPushButton(tr("Close"));
    closeBtn->setObjectName(QStringLiteral("closeButton"));
    connect(apply, &QPushButton::pressed, this, &ConfigDialog::updateSettings);
    connect(closeBtn, &QPushButton::clicked, this, &QWidget::close);

    settings = std::make_unique<Settings>(QSettings::IniFormat, QSettings::UserScope,
                                          organisationName, applicationName);
    configPage = new ConfigPage(*settings);

    auto *pageRow = new QHBoxLayout;
    pageRow->addWidget(configPage);
    // Apply changes nothing on the dialog itself; this says that it was done.
    appliedNote = new QLabel(tr("Applied: the window uses these settings now."));
    appliedNote->setObjectName(QStringLiteral("appliedNote"));
    appliedNote->hide();
    connect(configPage, &ConfigPage::edited, appliedNote, &QWidget::hide);
    auto *buttonRow = new QHBoxLayout;
    buttonRow->addWidget(appliedNote);
    buttonRow->addStretch(1);
    buttonRow->addWidget(apply);
    buttonRow->addWidget(closeBtn);
    auto *main = new QVBoxLayout(this);
    main->addLayout(pageRow);
    main->addStretch(1);
    main->addSpacing(12);
    main->addLayout(buttonRow);

    setWindowTitle(tr("Properties"));
}

// The page refers to the settings object, so it goes first.
ConfigDialog::~ConfigDialog()
{
    delete configPage;
}

void ConfigDialog::updateSettings()
{
    const QString autoSaveText = configPage->autoSaveCombo()->currentText();
    int minutes = autoSaveText == QLatin1String("Never") ? 0 : autoSaveText.toInt(nullptr, 10);
    QString listenerName =
        listenerLayoutName(configPage->listenerLayoutCombo()->currentData().toInt());
    QString talkerName = talkerLayoutName(configPage->talkerLayoutCombo()->currentData().toInt());
    int fontSize = configPage->fontSizeCombo()->currentText().toInt(nullptr, 10);
    QString location = QDir::fromNativeSeparators(configPage->saveLocationEdit()->text());

    // A field still showing what the page read keeps what the store holds now: another
    // Properties dialog may have changed it since, and putting back the value shown
    // would undo that change (and reset the job's layouts) without anyone choosing it.
    const ConfigPage::Shown &shown = configPage->shownValues();
    if (configPage->talkerLayoutCombo()->currentIndex() == shown.talkerLayout)
        talkerName = settings->talkerLayout();
    if (configPage->listenerLayoutCombo()->currentIndex() == shown.listenerLayout)
        listenerName = settings->listenerLayout();
    // A size that is not a number reads as 0 and shows as the first size: that is kept.
    if (configPage->fontSizeCombo()->currentText() == shown.fontSize && settings->fontSize() > 0)
        fontSize = settings->fontSize();
    if (autoSaveText == shown.autoSave)
        minutes = settings->autoSaveTime();
    if (configPage->saveLocationEdit()->text() == shown.saveLocation)
        location = settings->fileSaveLocation();

    settings->storeAll(talkerName, listenerName, location, fontSize, minutes);
    configPage->showStored();
    appliedNote->show();
    emit notifyUpdateTestStatusSettings();
}
