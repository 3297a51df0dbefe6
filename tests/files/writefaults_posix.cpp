/*
 * Provokes failing writes through the process's own file size limit, keeping the previous limit
 * and signal handler in file-level variables for restoring.
 */
#include "writefaults.h"

#include <csignal>
#include <sys/resource.h>
#include <unistd.h>

namespace writefaults {

namespace {
struct rlimit savedLimit;
void (*savedHandler)(int) = SIG_DFL;
} // namespace

QString whyReadOnlyFolderDoesNotBind()
{
    return geteuid() == 0 ? QStringLiteral("permissions do not bind the superuser") : QString();
}

bool limitFileSize(long bytes)
{
    if (getrlimit(RLIMIT_FSIZE, &savedLimit) != 0)
        return false;
    struct rlimit small = savedLimit;
    // Only the soft limit drops; the hard limit stays, so clearFileSizeLimit() can raise it again
    // without privileges.
    small.rlim_cur = rlim_t(bytes);
    // The write fails with EFBIG instead of the process being stopped.
    savedHandler = std::signal(SIGXFSZ, SIG_IGN);
    return setrlimit(RLIMIT_FSIZE, &small) == 0;
}

void clearFileSizeLimit()
{
    // Needs an earlier limitFileSize(): savedLimit starts as zeros.
    setrlimit(RLIMIT_FSIZE, &savedLimit);
    std::signal(SIGXFSZ, savedHandler);
}

} // namespace writefaults
