// Free disk space available to the calling user.
#pragma once

#include <cstdint>
#include <string>

namespace platform {

// Bytes available to an unprivileged caller on the file system that holds the folder; 0 when unknown.
uint64_t freeDiskSpace(const std::string& windowsFolder);

} // namespace platform
