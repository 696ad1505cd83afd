// Free space from statvfs.
#include "platform/DiskSpace.h"

#include "platform/PathMap.h"

#include <sys/statvfs.h>

namespace platform {

uint64_t freeDiskSpace(const std::string& windowsFolder)
{
    struct statvfs st { };
    if (::statvfs(nativePath(windowsFolder).c_str(), &st) != 0)
        return 0;
    // f_bavail counts the blocks free to unprivileged users, in units of f_frsize. For example,
    // 1000 blocks of 4096 give 4096000 bytes.
    return static_cast<uint64_t>(st.f_bavail) * static_cast<uint64_t>(st.f_frsize);
}

} // namespace platform
