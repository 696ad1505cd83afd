// Exclusive file access with flock.
#include "platform/ExclusiveFile.h"

#include "platform/PathMap.h"
#include "platform/Win32Error.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace platform {

ExclusiveFile::~ExclusiveFile()
{
    close();
}

bool ExclusiveFile::open(const std::string& windowsPath)
{
    // Any file still open is released first. An absent file is created with mode 0644; an existing
    // one is not truncated.
    close();
    error_ = 0;
    int fd = ::open(nativePath(windowsPath).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
        error_ = win32CreateCodeOf(errno);
        return false;
    }
    // LOCK_NB makes a lock held elsewhere fail at once with EWOULDBLOCK instead of waiting for it.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        error_ = errno == EWOULDBLOCK ? sharingViolation : lastErrorCode();
        ::close(fd);
        return false;
    }
    fd_ = fd;
    return true;
}

bool ExclusiveFile::append(const void* data, std::size_t size)
{
    if (fd_ < 0)
        return false;
    // Seeking to the end before each call puts the bytes after whatever the file holds at that
    // moment.
    if (::lseek(fd_, 0, SEEK_END) < 0)
        return false;
    const char* p = static_cast<const char*>(data);
    // write may take only part of the bytes or be interrupted, so the loop sends the rest. A
    // zero-byte write ends with false instead of looping forever.
    while (size > 0) {
        ssize_t n = ::write(fd_, p, size);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (n == 0)
            return false;
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

void ExclusiveFile::close()
{
    // fd_ is reset to -1, so later calls, the destructor's included, do nothing.
    if (fd_ >= 0) {
        ::flock(fd_, LOCK_UN);
        ::close(fd_);
        fd_ = -1;
    }
}

} // namespace platform
