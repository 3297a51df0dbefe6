#pragma once

#include <QSettings>
#include <QString>
#include <QStringList>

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
    // Where files are saved: the stored folder, or else the default (Documents), made
    // when missing; the home folder when the default cannot be made.
    QString saveFolder();
    int fontSize();
    // Minutes, 0 for never; at most maxAutoSaveTime.
    int autoSaveTime();
    static constexpr int maxAutoSaveTime = INT_MAX / 60000;

    // An organisation's own key for sealing results files, as written in the store.
    // Empty (also when the key is absent) stands for the built-in key. A key that cannot
    // be read as written gives an error to show instead: it is never replaced by the
    // built-in key, so nothing may be sealed or checked with it. The key is placed in the
    // store by whoever deploys the program: nothing here writes, logs or shows it.
    struct OrganisationKey
    {
        QByteArray key;
        QString error; // empty when the key was read
        bool ok() const { return error.isEmpty(); }
    };
    OrganisationKey organisationKey();

    // The results files last opened or saved, newest first.
    QStringList recentFiles();
    void setRecentFiles(const QStringList &paths);

    // Stores the directory at once; true when the store then holds a non-empty one.
    bool setFileSaveLocation(const QString &dir);
    // Stores all five keys; true when the save location reads back non-empty.
    bool storeAll(const QString &talkerLayout, const QString &listenerLayout,
                  const QString &fileSaveLocation, int fontSize, int autoSaveTime);

private:
    QString readBackSaveLocation(const QString &fallback);
    // Writes pending values, keeping the organisation key's line as it was written.
    void syncKeepingKey();
    // The files this store reads a key from, in the order they are searched.
    QStringList storeFiles() const;
};
