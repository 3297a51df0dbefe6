#pragma once

#include <QString>
#include <QWidget>

class QComboBox;
class QLineEdit;
class QPushButton;
class Settings;

// The page of the properties dialog: the five preferences, shown from the store.
class ConfigPage : public QWidget
{
    Q_OBJECT

public:
    explicit ConfigPage(Settings &settings, QWidget *parent = nullptr);

    QComboBox *talkerLayoutCombo() const { return talkerLayout; }
    QComboBox *listenerLayoutCombo() const { return listenerLayout; }
    QComboBox *fontSizeCombo() const { return fontSize; }
    QComboBox *autoSaveCombo() const { return autoSave; }
    QLineEdit *saveLocationEdit() const { return saveLocation; }
    QPushButton *browseButton() const { return browse; }

    // What the page showed from the store: a field still showing it was not chosen.
    struct Shown
    {
        int talkerLayout = 0;
        int listenerLayout = 0;
        QString fontSize;
        QString autoSave;
        QString saveLocation;
    };
    const Shown &shownValues() const { return shown; }
    // Shows what the store holds now.
    void showStored();

signals:
    // The person changed a value.
    void edited();

public slots:
    void showDirectoryDialog();

private:
    QComboBox *talkerLayout = nullptr;
    QComboBox *listenerLayout = nullptr;
    QComboBox *fontSize = nullptr;
    QComboBox *autoSave = nullptr;
    QLineEdit *saveLocation = nullptr;
    Settings &settings;
    QPushButton *browse = nullptr;
    Shown shown;
};
