// Opens without blocking and checks the kind of file on the open descriptor.
#include "platform/RegularFile.h"

#include "platform/PathMap.h"
#include "platform/Win32Error.h"

#include <cerrno>
#include <fcntl.h>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

const int notRegularCode = 5;

} // namespace

int openRegularFile(const std::string& windowsPath, FileRefusal& refusal, int& win32Error)
{
    refusal = FileRefusal::none;
    win32Error = 0;
    const std::string native = nativePath(windowsPath);
    // A device is not even opened (opening some has effects); the descriptor's own check below closes
    // the gap in which the name could be replaced.
    struct stat st { };
    if (::stat(native.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
        refusal = FileRefusal::notRegular;
        win32Error = notRegularCode;
        return -1;
    }
    const int fd = ::open(native.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        refusal = FileRefusal::cannotOpen;
        win32Error = lastErrorCode();
        return -1;
    }
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        refusal = FileRefusal::notRegular;
        win32Error = notRegularCode;
        return -1;
    }
    ::fcntl(fd, F_SETFL, 0);
    return fd;
}

FileRefusal readRegularFile(const std::string& windowsPath, std::size_t maxBytes, std::string& bytes)
{
    bytes.clear();
    FileRefusal refusal = FileRefusal::none;
    int win32Error = 0;
    const int fd = openRegularFile(windowsPath, refusal, win32Error);
    if (fd < 0)
        return refusal;
    struct stat st { };
    char chunk[65536];
    // A file already over the limit is not read at all; one that grows while it is read is cut below.
    if (::fstat(fd, &st) == 0 && static_cast<unsigned long long>(st.st_size) > maxBytes)
        refusal = FileRefusal::tooLarge;
    try {
        if (refusal == FileRefusal::none)
            bytes.reserve(static_cast<std::size_t>(st.st_size));
    } catch (const std::bad_alloc&) {
        refusal = FileRefusal::readFailed;
    }
    while (refusal == FileRefusal::none) {
        const ssize_t got = ::read(fd, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            refusal = FileRefusal::readFailed;
            break;
        }
        if (got == 0)
            break;
        if (static_cast<std::size_t>(got) > maxBytes - bytes.size()) {
            refusal = FileRefusal::tooLarge;
            break;
        }
        try {
            bytes.append(chunk, static_cast<std::size_t>(got));
        } catch (const std::bad_alloc&) {
            refusal = FileRefusal::readFailed;
        }
    }
    ::close(fd);
    if (refusal != FileRefusal::none)
        std::string().swap(bytes);
    return refusal;
}

} // namespace platform
