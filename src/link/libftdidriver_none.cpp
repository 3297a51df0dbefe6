// Built without libftdi1: only the vendor's D2XX library drives the controllers.
#include "libftdidriver.h"

namespace LibftdiDriver {

bool available()
{
    return false;
}

const D2xxApi &api()
{
    static const D2xxApi empty;
    return empty;
}

QString versionText()
{
    return QString();
}

} // namespace LibftdiDriver
