#pragma once

#include <QDialog>
#include <QString>

#include <memory>

class ConfigPage;
class QLabel;
class QPushButton;
class Settings;

// The modeless properties dialog. Apply stores the page's values and tells the main
// window through notifyUpdateTestStatusSettings(); Close only hides the dialog.
class ConfigDialog : public QDialog
{
    Q_OBJECT

public:
    ConfigDialog();
    ~ConfigDialog() override;

    ConfigPage *page() const { return configPage; }
    QPushButton *applyButton() const { return apply; }
    QPushButton *closeButton() const { return closeBtn; }

signals:
    void notifyUpdateTestStatusSettings();

public slots:
    void updateSettings();

private:
    QPushButton *apply = nullptr;
    QPushButton *closeBtn = nullptr;
    const QString organisationName = QStringLiteral("Brimwell");
    const QString applicationName = QStringLiteral("VK620");
    std::unique_ptr<Settings> settings;
    ConfigPage *configPage = nullptr;
    QLabel *appliedNote = nullptr;
};
