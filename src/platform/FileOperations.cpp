// File operations over POSIX calls, reporting Win32 error codes.
#include "platform/FileOperations.h"

#include "platform/PathMap.h"
#include "platform/Registry.h"
#include "platform/RegularFile.h"
#include "platform/Win32Error.h"

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace platform {

namespace {

const char* const sessionManagerKey = "HKLM\\SYSTEM\\CurrentControlSet\\Control\\Session Manager";
const char* const pendingRenames = "PendingFileRenameOperations";

// 80 and 5 are the codes copyFile documents for an existing target and for a folder or an unread
// pipe. Every other error maps through win32CreateCodeOf.
int errorOf(int posixError, bool failIfExists)
{
    if (posixError == EEXIST && failIfExists)
        return 80;
    if (posixError == EISDIR || posixError == ENXIO) // a folder, or a pipe or device nobody reads
        return 5;
    return win32CreateCodeOf(posixError);
}

} // namespace

int copyFile(const std::string& source, const std::string& target, bool failIfExists)
{
    FileRefusal refusal = FileRefusal::none;
    int error = 0;
    // When the source cannot be opened, openRegularFile's Win32 code is returned as it is.
    const FileHandle in = openRegularFile(source, refusal, error);
    if (!in.isOpen())
        return error;
    return copyFile(in, target, failIfExists);
}

int copyFile(const FileHandle& source, const std::string& target, bool failIfExists)
{
    // Opened without truncating and without waiting: what is there is checked before anything is written.
    const int flags = O_WRONLY | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | (failIfExists ? O_EXCL : 0);
    // O_NONBLOCK makes opening a pipe that has no reader fail at once with ENXIO instead of
    // blocking.
    const FileHandle out { ::open(nativePath(target).c_str(), flags, 0644) };
    if (!out.isOpen())
        return errorOf(errno, failIfExists);
    struct stat from { };
    struct stat to { };
    if (::fstat(source.descriptor(), &from) != 0 || ::fstat(out.descriptor(), &to) != 0)
        return win32CodeOf(errno);
    if (!S_ISREG(to.st_mode))
        return 5;
    // This is checked before ftruncate, because truncating a target that is the source would empty
    // the source.
    if (from.st_dev == to.st_dev && from.st_ino == to.st_ino)
        return copyOntoItself;
    // Clearing the status flags removes O_NONBLOCK, so the writes below block as usual.
    if (::ftruncate(out.descriptor(), 0) != 0 || ::fcntl(out.descriptor(), F_SETFL, 0) != 0)
        return win32CodeOf(errno);
    std::vector<char> buffer(65536);
    for (off_t offset = 0;;) {
        // pread reads at an explicit offset starting at 0, so the handle's own file position is
        // neither used nor moved.
        const ssize_t got = ::pread(source.descriptor(), buffer.data(), buffer.size(), offset);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return win32CodeOf(errno);
        if (got == 0)
            break;
        offset += got;
        // write may accept only part of a chunk; done tracks how much of the chunk has gone out.
        for (ssize_t done = 0; done < got;) {
            const ssize_t put
                = ::write(out.descriptor(), buffer.data() + done, static_cast<size_t>(got - done));
            if (put < 0 && errno == EINTR)
                continue;
            if (put < 0)
                return win32CodeOf(errno);
            done += put;
        }
    }
    return 0;
}

int deleteFile(const std::string& path)
{
    const std::string native = nativePath(path);
    struct stat st { };
    // lstat does not follow links. A link to a folder is therefore unlinked (only the link goes),
    // and only a real folder is refused with 5.
    if (::lstat(native.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
        return 5;
    return ::unlink(native.c_str()) == 0 ? 0 : win32CodeOf(errno);
}

int moveFile(const std::string& source, const std::string& target)
{
    const std::string from = nativePath(source);
    const std::string to = nativePath(target);
    struct stat st { };
    // lstat also counts a link whose target is gone as an existing file.
    if (::lstat(to.c_str(), &st) == 0)
        return 183; // a move never replaces an existing file
    return std::rename(from.c_str(), to.c_str()) == 0 ? 0 : win32CodeOf(errno);
}

bool moveFileAtRestart(const std::string& source, const std::string& target)
{
    if (source.empty() || target.empty())
        return false;
    return Registry::updateSystem([&](Registry& registry) {
        std::vector<std::string> pairs;
        registry.readMultiString(sessionManagerKey, pendingRenames, pairs);
        // The new pair goes after the pairs already recorded, so earlier pending renames keep
        // their order.
        pairs.push_back("\\??\\" + source);
        pairs.push_back("!\\??\\" + target);
        return registry.writeMultiString(sessionManagerKey, pendingRenames, pairs);
    });
}

// The path is built one character at a time, and at each separator and at the end the prefix so
// far is made if it is missing. "C:\a\b" checks "C:" (a drive alone, skipped), then "C:\a", then
// "C:\a\b". Failed steps are ignored; the final check decides the result.
bool createFolderPath(const std::string& path)
{
    std::string partial;
    for (size_t i = 0; i <= path.size(); ++i) {
        if (i == path.size() || path[i] == '\\' || path[i] == '/') {
            if (!partial.empty() && !(partial.size() == 2 && partial[1] == ':') && !directoryExists(partial))
                createDirectory(partial);
        }
        if (i < path.size())
            partial += path[i];
    }
    return directoryExists(path);
}

bool setNormalAttributes(const std::string& path)
{
    const std::string native = nativePath(path);
    struct stat st { };
    if (::stat(native.c_str(), &st) != 0)
        return false;
    // Only the permission bits are kept, with owner write added: 0444 becomes 0644.
    return ::chmod(native.c_str(), (st.st_mode & 07777) | S_IWUSR) == 0;
}

bool fileLastWriteTime(const std::string& path, LocalTime& local, std::uint64_t& fileTime)
{
    struct stat st { };
    if (::stat(nativePath(path).c_str(), &st) != 0)
        return false;
    struct tm parts { };
    const time_t seconds = st.st_mtim.tv_sec;
    if (::localtime_r(&seconds, &parts) == nullptr)
        return false;
    local.year = parts.tm_year + 1900;
    local.month = parts.tm_mon + 1;
    local.day = parts.tm_mday;
    local.hour = parts.tm_hour;
    local.minute = parts.tm_min;
    local.second = parts.tm_sec;
    local.millisecond = static_cast<int>(st.st_mtim.tv_nsec / 1000000);
    local.weekday = parts.tm_wday;
    // tm_gmtoff shifts the seconds to local time, and since1601 counts from 1601 instead of 1970.
    // For example, an mtime of 0 at UTC+1 gives 3600 local seconds, which are then scaled to 100
    // ns steps with the nanoseconds added.
    const std::int64_t localSeconds = static_cast<std::int64_t>(seconds) + parts.tm_gmtoff;
    const std::int64_t since1601 = localSeconds + 11644473600LL;
    // A time before 1601 gives 0.
    fileTime = since1601 < 0 ? 0
                             : static_cast<std::uint64_t>(since1601) * 10000000ULL
            + static_cast<std::uint64_t>(st.st_mtim.tv_nsec / 100);
    return true;
}

} // namespace platform
