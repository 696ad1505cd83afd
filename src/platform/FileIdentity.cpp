// A file's identity is its device and inode.
#include "platform/FileIdentity.h"

#include <sys/stat.h>

namespace platform {

bool fileIdentity(const FileHandle& file, FileIdentity& identity)
{
    struct stat st { };
    if (::fstat(file.descriptor(), &st) != 0)
        return false;
    identity.device = static_cast<std::uint64_t>(st.st_dev);
    identity.node = static_cast<std::uint64_t>(st.st_ino);
    return true;
}

} // namespace platform
