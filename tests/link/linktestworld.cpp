/*
 * Passes the link tests' requests to the single simulator world, so all functions here act on the
 * same shared state.
 */
#include "vc620world.h"

#include "linktestworld.h"

#include <QtGlobal>

namespace linktest {

bool load(const QByteArray &json)
{
    QString error;
    const bool ok = vc620sim::World::instance().loadScenario(json, &error);
    if (!ok)
        qWarning("scenario: %s", qPrintable(error));
    return ok;
}

bool setPlugged(const QString &serial, bool plugged)
{
    return vc620sim::World::instance().setPlugged(serial, plugged);
}

bool setCardsAnswering(const QString &serial, bool answering)
{
    vc620sim::World &world = vc620sim::World::instance();
    const int count = world.cardCount(serial);
    // Zero cards must give false, since the loop would not run.
    bool ok = count > 0;
    // The call stands before && so a failure at slot 0 still lets slot 1 be set, while the result
    // stays false.
    for (int slot = 0; slot < count; ++slot)
        ok = world.setCardAnswering(serial, slot, answering) && ok;
    return ok;
}

bool cardsAwake(const QString &serial)
{
    return vc620sim::World::instance().cardsAwake(serial);
}

void setDeviceChangeCallback(std::function<void()> callback)
{
    vc620sim::World::instance().setDeviceChangeCallback(std::move(callback));
}

} // namespace linktest
