/*
 * Picks the user guide's path by testing two places in turn; isFile() passes over a folder of that
 * name, and some path is returned regardless.
 */
#include "userguide.h"

#include <QDir>
#include <QFileInfo>

QString userGuidePath(const QString &programDir)
{
    const QDir dir(programDir);
    const QString beside = dir.filePath(QStringLiteral("VK620.pdf"));
    if (QFileInfo(beside).isFile())
        return beside;
    const QString installed =
        QDir::cleanPath(dir.filePath(QStringLiteral("../share/doc/vk620/VK620.pdf")));
    if (QFileInfo(installed).isFile())
        return installed;
    return beside;
}
