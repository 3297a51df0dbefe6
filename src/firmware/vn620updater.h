#pragma once

#include "rawpacket.h"
#include "updateprocedure.h"

#include <QObject>
#include <QPointer>

class VC620Controller;

// Borrows the window's controller for a line card firmware update: renames it
// "bootstrapVC620", adopts it, receives its notifications through automatic slots and
// runs the update procedure on them. Destroying the updater gives the controller back
// (without a parent; the window takes it back).
class VN620Updater : public QObject, private UpdateLink
{
    Q_OBJECT

public:
    static constexpr const char *ControllerName = "bootstrapVC620";

    // window is accepted and not used; the updater has no parent. The procedure starts
    // from the event loop (queued), so a progress dialog can be shown first.
    VN620Updater(QObject *window, VC620Controller *controller, int variantA, int variantB);
    ~VN620Updater() override;

    int result() const { return m_procedure.result(); }
    int step() const { return m_procedure.step(); }
    int progress() const { return m_procedure.progress(); }
    UpdateProcedure &procedure() { return m_procedure; }

signals:
    void updateProgress(int percent);
    void finished();

private slots:
    void on_bootstrapVC620_notifyRxPacket(const RawPacket &packet);
    void on_bootstrapVC620_notifyCommandSent();
    void on_bootstrapVC620_notifySeriousError(int errorCode);
    void on_bootstrapVC620_notifyDeviceClosed();
    void on_bootstrapVC620_notifyDeviceSelected(bool selectResult);
    void on_bootstrapVC620_notifyLineCardsSelected(bool successfullySelected);
    void on_bootstrapVC620_notifyLineCardsDeselected(bool discharged);

private:
    int cardCount() const override;
    void sendFrame(const QByteArray &frame, int extraMs) override;
    void deselectLineCards() override;
    void selectLineCards() override;

    QPointer<VC620Controller> m_controller;
    UpdateProcedure m_procedure;
};
