#pragma once

#include "d2xx.h"

#include <QLibrary>
#include <QString>

// Fills a D2xxApi from a driver shared library. Calls the library lacks stay null;
// the caller treats a null call as a failed one.
class D2xxLibrary
{
public:
    D2xxLibrary() = default;
    D2xxLibrary(const D2xxLibrary &) = delete;
    D2xxLibrary &operator=(const D2xxLibrary &) = delete;

    // The driver's file name on this platform, found through the loader's search path.
    static QString platformFileName();
    // Where a technician gets the vendor's driver for this platform: a short form for the
    // status bar ("get ..."), and a full one for the notices ("Install ...").
    static QString driverSourceShort();
    static QString driverSource();

    // Loads fileName (a bare name or a path) and resolves every call. False when the
    // library cannot be loaded; the library then stays unloaded.
    bool load(const QString &fileName);

    bool isLoaded() const { return loaded; }
    // Number of calls the library provides, out of every call the table holds.
    int resolvedCount() const { return resolved; }
    const D2xxApi &api() const { return table; }
    QString errorString() const { return library.errorString(); }

private:
    QLibrary library;
    D2xxApi table;
    bool loaded = false;
    int resolved = 0;
};
