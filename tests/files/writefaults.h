#pragma once

#include <QString>

// What makes a write fail on this platform, for the failed-save tests.
namespace writefaults {

// Why a read-only folder would not stop this process writing into it; empty when it would.
QString whyReadOnlyFolderDoesNotBind();
// Makes every write past bytes fail, as on a full disk, until clearFileSizeLimit();
// false where the platform has no such limit.
bool limitFileSize(long bytes);
void clearFileSizeLimit();

} // namespace writefaults
