#pragma once

// Answers the modal boxes a test provokes: while it lives, every new modal widget
// that becomes active is handed to the handler, which presses a button. Message box
// titles and texts are kept so the test can check what was asked.

#include <QAbstractButton>
#include <QApplication>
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

    explicit ModalAnswerer(Handler handler) : handler(std::move(handler))
    {
        timer.setInterval(5);
        QObject::connect(&timer, &QTimer::timeout, [this] { poll(); });
        timer.start();
    }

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
    void poll()
    {
        QWidget *widget = QApplication::activeModalWidget();
        if (!widget || widget == handled.data())
            return;
        handled = widget;
        ++count;
        if (auto *box = qobject_cast<QMessageBox *>(widget)) {
            titles << box->windowTitle();
            texts << box->text();
            defaults << (box->defaultButton() ? box->standardButton(box->defaultButton())
                                              : QMessageBox::NoButton);
        }
        handler(widget);
    }

    Handler handler;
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
