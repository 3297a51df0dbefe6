#pragma once

#include <QObject>
#include <QString>

class QDropEvent;
class QWidget;

// Files dropped on the window. A drag that carries files is taken by the window
// wherever it is dropped (the text fields would otherwise paste the file's address);
// other drags (text) go on as before. One local file is handed on to be opened, once
// the drop has finished; anything else is refused with a message.
class FileDrop : public QObject
{
    Q_OBJECT

public:
    // Watches window and every widget in it that takes drops of its own.
    explicit FileDrop(QWidget *window);

signals:
    void fileDropped(const QString &path);
    void refused(const QString &text);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void drop(QDropEvent *event);
};
