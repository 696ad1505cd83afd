// Log file descriptors over POSIX open/write/close.
#include "platform/LogFile.h"

#include "platform/PathMap.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

const int logOpenFlags = O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC;
const int logOpenMode = S_IRUSR | S_IWUSR;

// An empty path gives -1 without calling open; otherwise open's own result is returned, -1 on
// failure.
int openLogFile(const std::string& windowsPath, int flags, int mode)
{
    if (windowsPath.empty())
        return -1;
    return ::open(nativePath(windowsPath).c_str(), flags, static_cast<mode_t>(mode));
}

// write's count is passed on unchanged, so it can be below size; a negative descriptor gives -1
// without a call.
long writeFd(int fd, const void* data, std::size_t size)
{
    if (fd < 0)
        return -1;
    return static_cast<long>(::write(fd, data, size));
}

void closeFd(int fd)
{
    if (fd >= 0)
        ::close(fd);
}

} // namespace platform
