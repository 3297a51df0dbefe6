#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

class QAction;
class QMenu;
class Settings;

// File > Open Recent: the results files last opened or saved, newest first, kept in
// the settings store so that every window and every start sees the same list. A file
// that has gone by the time it is chosen is taken off the list and said so.
class RecentFiles : public QObject
{
    Q_OBJECT

public:
    static constexpr int MaxFiles = 8;

    // Puts the "Open Recent" submenu into fileMenu before the action given.
    RecentFiles(Settings *settings, QMenu *fileMenu, QAction *before, QObject *parent);

    // The file goes to the top of the list (once).
    void add(const QString &path);
    QStringList files() const;
    QMenu *menu() const { return m_menu; }

signals:
    // A file of the list that is still there was chosen.
    void chosen(const QString &path);
    // A word for the status bar.
    void notice(const QString &text);

private:
    void rebuild();
    void choose(const QString &path);
    void store(QStringList paths);

    Settings *m_settings;
    QMenu *m_menu;
};
