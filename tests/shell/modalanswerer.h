#pragma once

// Answers the modal boxes a test provokes: while it lives, every new modal widget
// that becomes active is handed to the handler, which presses a button. Message box
// titles and texts are kept so the test can check what was asked; they are taken when
// a modal box is shown, so that a box the program closes on its own before the next
// poll (a GPS wait that ends at once on a busy machine) is still counted.

#include <QAbstractButton>
#include <QApplication>
#include <QEvent>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QSettings>
#include <QStandardPaths>
#include <QStringList>
#include <QTimer>

#include <functional>

class ModalAnswerer
{
public:
    using Handler = std::function<void(QWidget *)>;

    explicit ModalAnswerer(Handler handler) : handler(std::move(handler)), watch(this)
    {
        timer.setInterval(5);
        QObject::connect(&timer, &QTimer::timeout, [this] { poll(); });
        timer.start();
        qApp->installEventFilter(&watch);
    }
    ~ModalAnswerer() { qApp->removeEventFilter(&watch); }
    ModalAnswerer(const ModalAnswerer &) = delete;
    ModalAnswerer &operator=(const ModalAnswerer &) = delete;

    // Presses the given button of every message box.
    static Handler press(QMessageBox::StandardButton button)
    {
        return [button](QWidget *widget) {
            if (auto *box = qobject_cast<QMessageBox *>(widget)) {
                if (QAbstractButton *b = box->button(button))
                    b->click();
                else
                    box->reject();
            }
        };
    }

    int count = 0;
    QStringList titles;
    QStringList texts;
    QList<QMessageBox::StandardButton> defaults;

private:
    // Sees every modal box as it is shown.
    class ShowWatch : public QObject
    {
    public:
        explicit ShowWatch(ModalAnswerer *answerer) : answerer(answerer) {}
        bool eventFilter(QObject *object, QEvent *event) override
        {
            if (event->type() == QEvent::Show)
                if (auto *box = qobject_cast<QMessageBox *>(object))
                    if (box->isModal())
                        answerer->record(box);
            return false;
        }

    private:
        ModalAnswerer *answerer;
    };

    // A widget is counted once, however it is met first.
    void record(QWidget *widget)
    {
        if (widget->property(kSeen).toBool())
            return;
        widget->setProperty(kSeen, true);
        ++count;
        if (auto *box = qobject_cast<QMessageBox *>(widget)) {
            titles << box->windowTitle();
            texts << box->text();
            defaults << (box->defaultButton() ? box->standardButton(box->defaultButton())
                                              : QMessageBox::NoButton);
        }
    }

    void poll()
    {
        QWidget *widget = QApplication::activeModalWidget();
        if (!widget || widget == handled.data())
            return;
        handled = widget;
        record(widget);
        handler(widget);
    }

    static constexpr const char *kSeen = "modalAnswererSeen";
    Handler handler;
    ShowWatch watch;
    QTimer timer;
    QPointer<QWidget> handled;
};

// Runs each test in an empty settings store of Qt's test locations.
inline void useEmptyTestStore()
{
    QStandardPaths::setTestModeEnabled(true);
    QSettings store(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("Brimwell"),
                    QStringLiteral("VK620"));
    store.clear();
    store.sync();
}

// The message boxes a window shows and goes on without waiting for, and their texts.
inline QList<QMessageBox *> shownBoxes(QWidget *window)
{
    QList<QMessageBox *> out;
    for (QMessageBox *box : window->findChildren<QMessageBox *>())
        if (box->isVisible())
            out << box;
    return out;
}

inline QStringList shownTexts(QWidget *window)
{
    QStringList out;
    for (QMessageBox *box : shownBoxes(window))
        out << box->text();
    return out;
}
