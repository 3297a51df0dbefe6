#include "settings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

#include <climits>
#include <optional>

namespace {
const QString keyTalkerLayout = QStringLiteral("talkerLayout");
const QString keyListenerLayout = QStringLiteral("listenerLayout");
const QString keyFileSaveLocation = QStringLiteral("fileSaveLocation");
const QString keyFontSize = QStringLiteral("fontSize");
const QString keyAutoSaveTime = QStringLiteral("autoSaveTime");
const QString keyOrganisationKey = QStringLiteral("organisationKey");
const QString keyRecentFiles = QStringLiteral("recentFiles");

// Where the last line that sets key in a store file's general section is, and its
// value text trimmed as the store trims it.
struct KeyLine
{
    int start = -1; // -1: no such line
    int end = -1;
    QByteArray value;
};

KeyLine findKeyLine(const QByteArray &text, const QByteArray &key)
{
    KeyLine found;
    bool general = true; // lines before any section belong to it
    int start = 0;
    while (start < text.size()) {
        int end = start;
        while (end < text.size() && text[end] != '\n' && text[end] != '\r')
            ++end;
        const QByteArray line = text.mid(start, end - start).trimmed();
        if (line.startsWith('[')) {
            const int close = line.indexOf(']');
            general = line.mid(1, close < 0 ? -1 : close - 1).trimmed().toLower() == "general";
        } else if (general && line.startsWith(key)) {
            const QByteArray rest = line.mid(key.size()).trimmed();
            if (rest.startsWith('='))
                found = {start, end, rest.mid(1).trimmed()};
        }
        start = end + 1;
    }
    return found;
}

QByteArray fileText(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

std::optional<QByteArray> rawValue(const QString &path, const QByteArray &key)
{
    const KeyLine line = findKeyLine(fileText(path), key);
    if (line.start < 0)
        return std::nullopt;
    return line.value;
}

// How the store's reader would take a value: where its first comma and semicolon
// outside double quotes are, and whether a quoted text opens it and is followed by a
// comment only.
struct ValueShape
{
    int comma = -1;
    int semicolon = -1;
    bool quotedThenComment = false;
};

ValueShape shapeOf(const QByteArray &v)
{
    ValueShape shape;
    bool quoted = false;
    int closingQuote = -1;
    for (int i = 0; i < v.size(); ++i) {
        const char c = v[i];
        if (c == '\\') {
            ++i; // an escaped character is never a separator
        } else if (c == '"') {
            quoted = !quoted;
            if (!quoted && closingQuote < 0 && v.startsWith('"'))
                closingQuote = i;
        } else if (!quoted && c == ',' && shape.comma < 0) {
            shape.comma = i;
        } else if (!quoted && c == ';' && shape.semicolon < 0) {
            shape.semicolon = i;
        }
    }
    shape.quotedThenComment = closingQuote >= 0 &&
                              v.mid(closingQuote + 1).trimmed().startsWith(';') &&
                              (shape.comma < 0 || shape.comma > shape.semicolon);
    return shape;
}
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

QString Settings::saveFolder()
{
    sync();
    // A folder the person chose is theirs to make (it may be a drive not yet mounted);
    // the default is made on first use, so that the first save does not fail.
    if (contains(keyFileSaveLocation))
        return value(keyFileSaveLocation).toString();
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (!documents.isEmpty() && QDir().mkpath(documents) && QFileInfo(documents).isWritable())
        return documents;
    return QDir::homePath();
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

Settings::OrganisationKey Settings::organisationKey()
{
    sync();
    OrganisationKey result;
    if (!contains(keyOrganisationKey))
        return result;
    const QVariant stored = value(keyOrganisationKey);
    const bool text = stored.type() == QVariant::String || stored.type() == QVariant::ByteArray;

    // The store splits an unquoted value at commas and ends it at a semicolon, so the
    // key is checked against the line that holds it in the file it came from.
    QString source = fileName();
    std::optional<QByteArray> raw;
    for (const QString &path : storeFiles()) {
        if (QSettings(path, format()).contains(keyOrganisationKey)) {
            source = path;
            raw = rawValue(path, keyOrganisationKey.toLatin1());
            break;
        }
    }
    const ValueShape shape = raw ? shapeOf(*raw) : ValueShape();

    QString why;
    if (shape.semicolon >= 0 && !shape.quotedThenComment) {
        // A comment or part of the key: either reading could be what was meant.
        why = tr("a \";\" in it starts a comment");
    } else if (shape.comma >= 0 && !shape.quotedThenComment) {
        // Unquoted and without escapes, the line itself is the key (read as the store
        // reads text); the store's list must agree with it piece by piece.
        QStringList pieces;
        for (const QByteArray &piece : raw->split(','))
            pieces << QString::fromLatin1(piece.trimmed());
        if (!raw->contains('"') && !raw->contains('\\') && stored.type() == QVariant::StringList &&
            stored.toStringList() == pieces) {
            result.key = QString::fromLatin1(*raw).toUtf8();
            return result;
        }
        why = tr("it reads as a list");
    } else if (text) {
        result.key = stored.toString().toUtf8();
        return result;
    } else {
        why = tr("it is not text");
    }
    result.error = tr("The organisation key in %1 cannot be read as written (%2). Write it in "
                      "double quotes, as organisationKey=\"...\". No results file is sealed or "
                      "checked until then.")
                       .arg(QDir::toNativeSeparators(source), why);
    return result;
}

QStringList Settings::recentFiles()
{
    sync();
    return value(keyRecentFiles).toStringList();
}

void Settings::setRecentFiles(const QStringList &paths)
{
    setValue(keyRecentFiles, paths);
    syncKeepingKey();
}

bool Settings::setFileSaveLocation(const QString &dir)
{
    setValue(keyFileSaveLocation, dir);
    syncKeepingKey();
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
    syncKeepingKey();
    return !readBackSaveLocation(fileSaveLocation).isEmpty();
}

void Settings::syncKeepingKey()
{
    // The store writes the whole file back with only what it could read of the key:
    // cut at a ";", or split at "," and joined again with spaces. That would change the
    // key, so its line goes back as it was written.
    const QByteArray key = keyOrganisationKey.toLatin1();
    const std::optional<QByteArray> before = rawValue(fileName(), key);
    sync();
    if (!before)
        return;
    QByteArray text = fileText(fileName());
    const KeyLine after = findKeyLine(text, key);
    if (after.start < 0 || after.value == *before)
        return;
    text.replace(after.start, after.end - after.start, key + '=' + *before);
    QSaveFile file(fileName());
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size() || !file.commit())
        qWarning("settings: the organisation key line could not be restored in %s",
                 qPrintable(fileName()));
}

QStringList Settings::storeFiles() const
{
    QStringList files{fileName()};
    if (!fallbacksEnabled())
        return files;
    const QString org = organizationName();
    const QString app = applicationName();
    const auto add = [&](Scope s, const QString &a) {
        const QString f = QSettings(format(), s, org, a).fileName();
        if (!files.contains(f))
            files << f;
    };
    // The application's file, then the organisation's, each first for the user.
    if (!app.isEmpty())
        add(scope(), QString());
    if (scope() == UserScope) {
        add(SystemScope, app);
        if (!app.isEmpty())
            add(SystemScope, QString());
    }
    return files;
}

QString Settings::readBackSaveLocation(const QString &fallback)
{
    // A fresh object reads what really reached the store, not this one's cache.
    QSettings check(format(), scope(), organizationName(), applicationName());
    return check.value(keyFileSaveLocation, fallback).toString();
}
