/*
 * Keeps a list of paths in the settings and shows it as a submenu whose entries emit the chosen
 * path. The settings hold the list itself: files() reads them afresh, and add(), choose() and
 * Clear List write through store(). Menu entries can therefore lag behind the list until the next
 * opening.
 */
#include "recentfiles.h"

#include "settings.h"

#include <QAction>
#include <QDir>
#include <QFileInfo>
#include <QMenu>

RecentFiles::RecentFiles(Settings *settings, QMenu *fileMenu, QAction *before, QObject *parent)
    : QObject(parent), m_settings(settings), m_menu(new QMenu(tr("Open Recent"), fileMenu))
{
    m_menu->setObjectName(QStringLiteral("menuOpen_Recent"));
    m_menu->setToolTipsVisible(true);
    fileMenu->insertMenu(before, m_menu);
    // Built when it opens: another window may have changed the list since.
    connect(m_menu, &QMenu::aboutToShow, this, &RecentFiles::rebuild);
    rebuild();
}

QStringList RecentFiles::files() const
{
    QStringList paths = m_settings->recentFiles();
    // Blank entries go before the cut, so they take none of the MaxFiles places.
    paths.removeAll(QString());
    return paths.mid(0, MaxFiles);
}

void RecentFiles::add(const QString &path)
{
    if (path.isEmpty())
        return;
    // An absolute path still holds after the working directory changes, and matches the file's
    // earlier entry below.
    const QString absolute = QFileInfo(path).absoluteFilePath();
    QStringList paths = files();
    // Removed first to avoid a duplicate: re-adding one of 8 files leaves 8, while a new one makes
    // 9 and store() drops the oldest.
    paths.removeAll(absolute);
    paths.prepend(absolute);
    store(paths);
}

void RecentFiles::store(QStringList paths)
{
    while (paths.size() > MaxFiles)
        paths.removeLast();
    // The menu is built again when it next opens, not here: this may run from one of
    // its own actions, which a rebuild would delete under it.
    m_settings->setRecentFiles(paths);
}

void RecentFiles::rebuild()
{
    m_menu->clear();
    const QStringList paths = files();
    if (paths.isEmpty()) {
        m_menu->addAction(tr("No recent files"))->setEnabled(false);
        return;
    }
    for (int i = 0; i < paths.size(); ++i) {
        const QString path = paths[i];
        // The digit is the access key: i = 0 gives "&1" and the file name.
        QAction *action =
            m_menu->addAction(QStringLiteral("&%1 %2").arg(i + 1).arg(QFileInfo(path).fileName()));
        action->setToolTip(QDir::toNativeSeparators(path));
        action->setStatusTip(QDir::toNativeSeparators(path));
        action->setData(path);
        connect(action, &QAction::triggered, this, [this, path] { choose(path); });
    }
    m_menu->addSeparator();
    connect(m_menu->addAction(tr("Clear List")), &QAction::triggered, this,
            [this] { store(QStringList()); });
}

void RecentFiles::choose(const QString &path)
{
    if (QFileInfo::exists(path)) {
        emit chosen(path);
        return;
    }
    // Read again, as the menu entry may be older than the list.
    QStringList paths = files();
    paths.removeAll(path);
    store(paths);
    emit notice(
        tr("%1 is no longer there: taken off Open Recent.").arg(QDir::toNativeSeparators(path)));
}
