// The operating-system record: none of the Windows platforms here, or the one a test has chosen.
#include "platform/OperatingSystem.h"

#include <mutex>

namespace platform {

namespace {

std::mutex recordMutex;
std::optional<OperatingSystemRecord> chosen;

} // namespace

OperatingSystemRecord operatingSystem()
{
    std::lock_guard<std::mutex> lock(recordMutex);
    if (chosen)
        return *chosen;
    OperatingSystemRecord here;
    here.systemLibraryLoads = false;
    return here;
}

void setOperatingSystemRecord(const std::optional<OperatingSystemRecord>& record)
{
    std::lock_guard<std::mutex> lock(recordMutex);
    chosen = record;
}

} // namespace platform
