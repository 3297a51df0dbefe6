// Scenario JSON through the simulator's loader. A refused file leaves the world as it
// was; an accepted one stays within the bounds the simulator relies on.

#include "vc620world.h"

#include <QJsonDocument>
#include <QJsonParseError>

#include <sanitizer/lsan_interface.h>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // One world for the whole run: it owns a timer thread.
    static vc620sim::World *world = [] {
        auto *w = new vc620sim::World;
        w->loadDefault();
        return w;
    }();
    const QByteArray raw(reinterpret_cast<const char *>(data), int(size));
    // Qt 5.15's JSON reader itself leaks on repeated keys that hold containers, and on
    // some malformed documents. A document it reads is handed to our loader rewritten
    // without repeats (the same objects the loader would see) with leak checking on;
    // one it cannot read is handed over as it is, with leak checking off.
    QByteArray json;
    {
        __lsan::ScopedDisabler qtOnly;
        QJsonParseError parseError;
        const QJsonDocument doc = QJsonDocument::fromJson(raw, &parseError);
        if (parseError.error == QJsonParseError::NoError)
            json = doc.toJson(QJsonDocument::Compact);
    }
    const QStringList before = world->serials();
    QString error;
    bool loaded;
    if (!json.isEmpty()) {
        loaded = world->loadScenario(json, &error);
    } else {
        __lsan::ScopedDisabler qtOnly;
        loaded = world->loadScenario(raw, &error);
        if (loaded)
            __builtin_trap(); // the loader took a document its reader refused
    }
    if (!loaded) {
        if (error.isEmpty() || world->serials() != before)
            __builtin_trap();
        return 0;
    }
    const QStringList serials = world->serials();
    if (serials.size() > 16)
        __builtin_trap();
    for (const QString &serial : serials) {
        const int cards = world->cardCount(serial);
        if (serial.isEmpty() || serial.size() > 15 || cards < 0 || cards > 253)
            __builtin_trap();
    }
    for (const vc620sim::Cable &cable : world->cables()) {
        if (!serials.contains(cable.talkerSerial) || !serials.contains(cable.listenerSerial))
            __builtin_trap();
        // Every position of the cable resolves to a leg or to nothing.
        for (int position = 0; position <= cable.pairs + 1 && position < 64; ++position) {
            for (const vc620sim::LegLink &link : cable.linksFor(position)) {
                if (link.talkerPosition < 0 || (link.talkerLeg != 0 && link.talkerLeg != 1))
                    __builtin_trap();
            }
        }
    }
    world->loadDefault();
    return 0;
}
