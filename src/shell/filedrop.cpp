/*
 * Filters drag and drop events for a window and its drop-taking widgets, claiming those whose data
 * has URLs and leaving the rest to the widget. drop() checks the URLs and, once control is back in
 * the event loop, emits either fileDropped() or refused().
 */
#include "filedrop.h"

#include <QDropEvent>
#include <QMimeData>
#include <QTimer>
#include <QUrl>
#include <QWidget>

FileDrop::FileDrop(QWidget *window) : QObject(window)
{
    window->setAcceptDrops(true);
    window->installEventFilter(this);
    // Covers the widgets that exist now; one added later, or set to take drops later, is not
    // watched.
    for (QWidget *w : window->findChildren<QWidget *>())
        if (w->acceptDrops())
            w->installEventFilter(this);
}

bool FileDrop::eventFilter(QObject *watched, QEvent *event)
{
    switch (event->type()) {
    case QEvent::DragEnter:
    case QEvent::DragMove: {
        // QDragEnterEvent derives from QDragMoveEvent, so one cast serves both.
        auto *e = static_cast<QDragMoveEvent *>(event);
        if (!e->mimeData() || !e->mimeData()->hasUrls())
            return false;
        e->acceptProposedAction();
        return true;
    }
    case QEvent::Drop: {
        auto *e = static_cast<QDropEvent *>(event);
        if (!e->mimeData() || !e->mimeData()->hasUrls())
            return false;
        drop(e);
        return true;
    }
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}

void FileDrop::drop(QDropEvent *event)
{
    event->acceptProposedAction();
    const QList<QUrl> urls = event->mimeData()->urls();
    QString text;
    if (urls.size() != 1)
        text = tr("%n files were dropped: open one results file at a time.", nullptr,
                  int(urls.size()));
    else if (!urls.first().isLocalFile())
        text = tr("%1 is not a file on this computer: only results files can be opened here.")
                   .arg(urls.first().toDisplayString());
    // After the drop: the file's questions and boxes must not wait inside the drag,
    // which the program the file came from is still holding.
    const QString path = text.isEmpty() ? urls.first().toLocalFile() : QString();
    // Captures copies, since the event is gone by then; with this as context, nothing fires if the
    // object is destroyed first.
    QTimer::singleShot(0, this, [this, text, path] {
        if (text.isEmpty())
            emit fileDropped(path);
        else
            emit refused(text);
    });
}
