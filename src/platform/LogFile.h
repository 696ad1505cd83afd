// Descriptor-level file access for log files: open for appending, write one block, close.
#pragma once

#include <cstddef>
#include <string>

namespace platform {

// Open flags and mode of a log file: write only, append, create; owner read and write.
extern const int logOpenFlags;
extern const int logOpenMode;

// Opens a Windows-style path with the given flags and mode; -1 on failure.
int openLogFile(const std::string& windowsPath, int flags = logOpenFlags, int mode = logOpenMode);

// One write call of the whole block; the number of bytes written or -1.
long writeFd(int fd, const void* data, std::size_t size);

void closeFd(int fd);

} // namespace platform
