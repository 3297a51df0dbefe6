#include "configdialog.h"

#include "configpage.h"
#include "pairlayout.h"
#include "settings.h"

#include <QDir>
#include <QComboBox>
#include <QHBoxLayout>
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
    auto *buttonRow = new QHBoxLayout;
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
    const int minutes =
        autoSaveText == QLatin1String("Never") ? 0 : autoSaveText.toInt(nullptr, 10);
    const QString listenerName =
        listenerLayoutName(configPage->listenerLayoutCombo()->currentData().toInt());
    const QString talkerName =
        talkerLayoutName(configPage->talkerLayoutCombo()->currentData().toInt());
    const int fontSize = configPage->fontSizeCombo()->currentText().toInt(nullptr, 10);
    const QString location = QDir::fromNativeSeparators(configPage->saveLocationEdit()->text());
    settings->storeAll(talkerName, listenerName, location, fontSize, minutes);
    emit notifyUpdateTestStatusSettings();
}
