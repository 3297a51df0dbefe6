/*
 * Joins the borrowed controller and the update procedure in both directions: the procedure's link
 * calls become controller requests, and the controller's notifications become onPacket or
 * onNotification calls. Those notifications arrive through slots bound by object name, so the
 * constructor must prepare the controller before it binds them. A controller that is destroyed
 * early leaves a null QPointer; requests to it are then dropped and the card count reads 0.
 */
#include "vn620updater.h"

#include "vc620controller.h"

#include <QMetaObject>

VN620Updater::VN620Updater(QObject *window, VC620Controller *controller, int variantA, int variantB)
    : QObject(nullptr), m_controller(controller), m_procedure(this, variantA, variantB)
{
    Q_UNUSED(window)
    connect(&m_procedure, &UpdateProcedure::updateProgress, this, &VN620Updater::updateProgress);
    connect(&m_procedure, &UpdateProcedure::finished, this, &VN620Updater::finished);
    if (controller) {
        controller->setObjectName(QLatin1String(ControllerName));
        controller->setParent(this);
    }
    // Looks for senders among this object's children by name, so it must follow both the renaming
    // and the adoption; before them no on_bootstrapVC620_ slot would be connected.
    QMetaObject::connectSlotsByName(this);
    // Begins inside the progress dialog's event loop.
    QMetaObject::invokeMethod(
        this, [this] { m_procedure.start(); }, Qt::QueuedConnection);
}

VN620Updater::~VN620Updater()
{
    // The controller belongs to the window: it must not go with the updater.
    if (m_controller) {
        disconnect(m_controller, nullptr, this, nullptr);
        m_controller->setParent(nullptr);
    }
}

int VN620Updater::cardCount() const
{
    return m_controller ? m_controller->cardCount() : 0;
}

void VN620Updater::sendFrame(const QByteArray &frame, int extraMs)
{
    if (m_controller)
        m_controller->sendFrame(frame, extraMs);
}

void VN620Updater::deselectLineCards()
{
    if (m_controller)
        m_controller->onReqDeselectLineCards();
}

void VN620Updater::selectLineCards()
{
    if (m_controller)
        m_controller->onReqSelectLineCards();
}

void VN620Updater::on_bootstrapVC620_notifyRxPacket(const RawPacket &packet)
{
    m_procedure.onPacket(packet);
}

void VN620Updater::on_bootstrapVC620_notifyCommandSent() {}

void VN620Updater::on_bootstrapVC620_notifySeriousError(int errorCode)
{
    m_procedure.onNotification(errorCode);
}

void VN620Updater::on_bootstrapVC620_notifyDeviceClosed() {}

void VN620Updater::on_bootstrapVC620_notifyDeviceSelected(bool selectResult)
{
    // The bool converts to 0 or 1, so a failed selection reports 256 and a successful one 257. The
    // two line card events below are built the same way.
    m_procedure.onNotification(UpdateProcedure::EventDeviceSelected + int(selectResult));
}

void VN620Updater::on_bootstrapVC620_notifyLineCardsSelected(bool successfullySelected)
{
    m_procedure.onNotification(UpdateProcedure::EventLineCardsSelected + int(successfullySelected));
}

void VN620Updater::on_bootstrapVC620_notifyLineCardsDeselected(bool discharged)
{
    m_procedure.onNotification(UpdateProcedure::EventLineCardsDeselected + int(discharged));
}
