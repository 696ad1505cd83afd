// Service database lock over the platform's service stand-in, waits through the clock helper.
#include "framework/package/ServiceManager.h"

#include "platform/Clock.h"
#include "platform/ServiceDatabase.h"

namespace {

const int lockWaitMs = 5000;
const int lockWaitRounds = 100;

} // namespace

ServiceManager::ServiceManager() = default;

// The destructor releases the lock only when this object took it.
ServiceManager::~ServiceManager()
{
    unlock();
}

int ServiceManager::open()
{
    m_open = true;
    return 1;
}

int ServiceManager::lock()
{
    // A second lock() returns 0 even though this object already holds the lock.
    if (!m_open || m_locked)
        return 0;
    m_locked = platform::lockServiceDatabase();
    return m_locked ? 1 : 0;
}

void ServiceManager::unlock()
{
    // m_locked is cleared unconditionally, so repeated unlocks are harmless.
    if (m_locked)
        platform::unlockServiceDatabase();
    m_locked = false;
}

int ServiceManager::waitUntilUnlocked()
{
    // At most 100 checks, 5 s apart (about 500 s); a final check follows the last sleep.
    for (int round = 0; round < lockWaitRounds; ++round) {
        if (!platform::serviceDatabaseLocked())
            return 1;
        platform::sleepMs(lockWaitMs);
    }
    return platform::serviceDatabaseLocked() ? 0 : 1;
}
