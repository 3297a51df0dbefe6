#pragma once

#include <QSettings>
#include <QString>

#include <climits>

// The program's preferences, one typed accessor per key. Every read syncs first, so
// a value written through another Settings object on the same store is seen.
class Settings : public QSettings
{
    Q_OBJECT

public:
    Settings(QSettings::Format format, QSettings::Scope scope, const QString &organization,
             const QString &application, QObject *parent = nullptr);

    QString talkerLayout();
    QString listenerLayout();
    QString fileSaveLocation();
    int fontSize();
    // Minutes, 0 for never; at most maxAutoSaveTime.
    int autoSaveTime();
    static constexpr int maxAutoSaveTime = INT_MAX / 60000;

    // An organisation's own key for sealing results files; empty (the default, also
    // when the key is absent) stands for the built-in key. It is placed in the store by
    // whoever deploys the program: nothing here writes, logs or shows it.
    QByteArray organisationKey();

    // Stores the directory at once; true when the store then holds a non-empty one.
    bool setFileSaveLocation(const QString &dir);
    // Stores all five keys; true when the save location reads back non-empty.
    bool storeAll(const QString &talkerLayout, const QString &listenerLayout,
                  const QString &fileSaveLocation, int fontSize, int autoSaveTime);

private:
    QString readBackSaveLocation(const QString &fallback);
};
