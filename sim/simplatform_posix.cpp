// Linux and macOS: the driver's event is a condition variable with its mutex and flag;
// device changes reach the program through the world's callback (udev knows nothing of
// the virtual controllers).
#include "simplatform.h"

#include "d2xx.h"

#include <pthread.h>
#include <time.h>

namespace vc620sim::platform {

void signalEvents(const std::vector<void *> &events)
{
    for (void *e : events) {
        auto *event = static_cast<EVENT_HANDLE *>(e);
        pthread_mutex_lock(&event->eMutex);
        event->iVar = 1;
        pthread_cond_broadcast(&event->eCondVar);
        pthread_mutex_unlock(&event->eMutex);
    }
}

bool announcesDeviceChanges()
{
    return false;
}

void announceDeviceChange() {}

ThreadClock currentThreadClock()
{
    clockid_t clock{};
    if (pthread_getcpuclockid(pthread_self(), &clock) != 0)
        return -1;
    return ThreadClock(clock);
}

double threadCpuSeconds(ThreadClock clock)
{
    timespec ts;
    if (clock == -1 || clock_gettime(clockid_t(clock), &ts) != 0)
        return 0;
    return double(ts.tv_sec) + ts.tv_nsec * 1e-9;
}

} // namespace vc620sim::platform
