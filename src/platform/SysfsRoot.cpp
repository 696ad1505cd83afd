// The process-wide choice of the sysfs folder.
#include "platform/SysfsRoot.h"

#include <mutex>

namespace platform {

namespace {

const char* const defaultRoot = "/sys";

// Function-local statics are created on first use. Every read and write of the folder takes this
// mutex, and sysfsRoot returns a copy made under the lock.
std::mutex& rootMutex()
{
    static std::mutex m;
    return m;
}

std::string& rootFolder()
{
    static std::string folder = defaultRoot;
    return folder;
}

} // namespace

std::string sysfsRoot()
{
    std::lock_guard<std::mutex> lock(rootMutex());
    return rootFolder();
}

void setSysfsRoot(const std::string& folder)
{
    std::lock_guard<std::mutex> lock(rootMutex());
    // setSysfsRoot("") followed by sysfsRoot() gives "/sys" again.
    rootFolder() = folder.empty() ? std::string(defaultRoot) : folder;
}

} // namespace platform
