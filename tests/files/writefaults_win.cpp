/*
 * Reports both ways of provoking a failed write as unavailable, leaving no limit to clear.
 */
#include "writefaults.h"

namespace writefaults {

QString whyReadOnlyFolderDoesNotBind()
{
    return QStringLiteral("a folder's read-only attribute does not stop writes into it on Windows");
}

bool limitFileSize(long)
{
    return false;
}

void clearFileSizeLimit() {}

} // namespace writefaults
