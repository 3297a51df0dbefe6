#include "d2xxlibrary.h"

#include <QCoreApplication>

bool D2xxLibrary::load(const QString &fileName)
{
    table = D2xxApi();
    loaded = false;
    resolved = 0;
    library.setFileName(fileName);
    if (!library.load())
        return false;
        // The member types carry the calling convention, so each resolved address is cast
        // to exactly the type of its slot.
#define VK620_RESOLVE(name)                                                                        \
    table.name = reinterpret_cast<decltype(table.name)>(library.resolve("FT_" #name));             \
    if (table.name)                                                                                \
        ++resolved;
    VK620_D2XX_SYMBOLS(VK620_RESOLVE)
#undef VK620_RESOLVE
    loaded = true;
    return true;
}

// The status bar's notice is short on every platform (the tooltip names the platform's
// own download): a longer one left the job's messages too little room.
QString D2xxLibrary::driverSourceShort()
{
    return QCoreApplication::translate("D2xxLibrary", "it from ftdichip.com/drivers/d2xx-drivers");
}
