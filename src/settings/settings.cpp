#include "settings.h"

#include <QStandardPaths>

#include <climits>

namespace {
const QString keyTalkerLayout = QStringLiteral("talkerLayout");
const QString keyListenerLayout = QStringLiteral("listenerLayout");
const QString keyFileSaveLocation = QStringLiteral("fileSaveLocation");
const QString keyFontSize = QStringLiteral("fontSize");
const QString keyAutoSaveTime = QStringLiteral("autoSaveTime");
const QString keyOrganisationKey = QStringLiteral("organisationKey");
} // namespace

Settings::Settings(QSettings::Format format, QSettings::Scope scope, const QString &organization,
                   const QString &application, QObject *parent)
    : QSettings(format, scope, organization, application, parent)
{
}

QString Settings::talkerLayout()
{
    sync();
    return value(keyTalkerLayout, QStringLiteral("Normal")).toString();
}

QString Settings::listenerLayout()
{
    sync();
    return value(keyListenerLayout, QStringLiteral("Normal")).toString();
}

QString Settings::fileSaveLocation()
{
    sync();
    return value(keyFileSaveLocation,
                 QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation))
        .toString();
}

int Settings::fontSize()
{
    sync();
    return value(keyFontSize, 15).toInt();
}

int Settings::autoSaveTime()
{
    sync();
    // The store is a file anyone can edit: keep the period within what a timer can
    // take in milliseconds, and read a negative one as "never".
    const int minutes = value(keyAutoSaveTime, QStringLiteral("5")).toInt();
    return qBound(0, minutes, maxAutoSaveTime);
}

QByteArray Settings::organisationKey()
{
    sync();
    return value(keyOrganisationKey, QString()).toString().toUtf8();
}

bool Settings::setFileSaveLocation(const QString &dir)
{
    setValue(keyFileSaveLocation, dir);
    sync();
    return !readBackSaveLocation(dir).isEmpty();
}

bool Settings::storeAll(const QString &talkerLayout, const QString &listenerLayout,
                        const QString &fileSaveLocation, int fontSize, int autoSaveTime)
{
    setValue(keyTalkerLayout, talkerLayout);
    setValue(keyListenerLayout, listenerLayout);
    setValue(keyFileSaveLocation, fileSaveLocation);
    setValue(keyFontSize, fontSize);
    setValue(keyAutoSaveTime, autoSaveTime);
    sync();
    return !readBackSaveLocation(fileSaveLocation).isEmpty();
}

QString Settings::readBackSaveLocation(const QString &fallback)
{
    // A fresh object reads what really reached the store, not this one's cache.
    QSettings check(format(), scope(), organizationName(), applicationName());
    return check.value(keyFileSaveLocation, fallback).toString();
}
