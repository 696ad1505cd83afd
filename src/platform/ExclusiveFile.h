// A file opened for writing and shared with nobody while it is open (an exclusive lock).
#pragma once

#include <cstddef>
#include <string>

namespace platform {

class ExclusiveFile {
public:
    ExclusiveFile() = default;
    ~ExclusiveFile();
    ExclusiveFile(const ExclusiveFile&) = delete;
    ExclusiveFile& operator=(const ExclusiveFile&) = delete;

    // Win32 code of a failed open when another holder has the file.
    static constexpr int sharingViolation = 32;

    // Opens or creates the file and takes the exclusive lock without waiting; false when the file
    // cannot be opened or another holder has it (error() then tells which).
    bool open(const std::string& windowsPath);
    // The Win32 code of the last failed open; sharingViolation when the file is held by another.
    int error() const { return error_; }

    // Writes all bytes at the end of the file; false on a failed or short write.
    bool append(const void* data, std::size_t size);

    void close();
    bool isOpen() const { return fd_ >= 0; }

private:
    int fd_ = -1;
    int error_ = 0;
};

} // namespace platform
