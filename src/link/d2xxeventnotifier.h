#pragma once

#include <QObject>

#include <memory>

class D2xxEvent;

// Turns a signalled D2xxEvent into activated() in the event loop of the thread that
// created the notifier. Like a notifier on a manual-reset event, it fires again while
// the event stays signalled, so the receiver resets the event before handling it.
// A receiver must not delete the notifier from inside activated() (use deleteLater).
class D2xxEventNotifier : public QObject
{
    Q_OBJECT
public:
    // event must outlive the notifier.
    explicit D2xxEventNotifier(D2xxEvent *event, QObject *parent = nullptr);
    ~D2xxEventNotifier() override;

    void setEnabled(bool enabled);
    bool isEnabled() const;

signals:
    void activated();

private:
    struct Private;
    std::unique_ptr<Private> d;
};
