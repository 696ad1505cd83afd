// Opens without blocking and checks the kind of file on the open descriptor.
#include "platform/RegularFile.h"

#include "platform/PathMap.h"
#include "platform/Win32Error.h"

#include <cctype>
#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <new>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace platform {

namespace {

const int notRegularCode = 5;
const int outsideFolderCode = 5;

// The name under which the system reaches an open file again, whatever its own names lead to now.
std::string descriptorLink(const FileHandle& file)
{
    return "/proc/self/fd/" + std::to_string(file.descriptor());
}

// Where an open file lies: the absolute path the open found it at, links and ".." resolved. False when
// the system cannot tell.
bool openedPath(const FileHandle& file, std::string& path)
{
    const std::string link = descriptorLink(file);
    std::vector<char> buffer(4096);
    for (;;) {
        const ssize_t length = ::readlink(link.c_str(), buffer.data(), buffer.size());
        if (length < 0)
            return false;
        if (static_cast<std::size_t>(length) < buffer.size()) {
            path.assign(buffer.data(), static_cast<std::size_t>(length));
            return !path.empty() && path[0] == '/';
        }
        if (buffer.size() >= (1u << 20))
            return false;
        buffer.resize(buffer.size() * 2);
    }
}

// A path that is the folder or lies below it, compared by components, so that "/a/bc" is not in "/a/b".
bool liesInside(const std::string& path, const std::string& folder)
{
    if (path.compare(0, folder.size(), folder) != 0)
        return false;
    return path.size() == folder.size() || folder.back() == '/' || path[folder.size()] == '/';
}

// A Windows-style path with "." and ".." taken by its text, as Windows takes them before the file system
// sees the path: "pkg\d\..\x.inf" is "pkg\x.inf" whatever d is (a link, or nothing). A ".." above a
// relative start stays; above the root (a leading separator, a drive) it ends there, as on Windows.
std::string collapsedPath(const std::string& path)
{
    const auto separator = [](char c) { return c == '\\' || c == '/'; };
    std::string root;
    std::size_t start = 0;
    if (path.size() >= 2 && std::isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':') {
        root = path.substr(0, 2);
        start = 2;
    }
    if (start < path.size() && separator(path[start])) {
        root += '\\';
        ++start;
    }
    std::vector<std::string> parts;
    while (start <= path.size()) {
        std::size_t end = start;
        while (end < path.size() && !separator(path[end]))
            ++end;
        const std::string part = path.substr(start, end - start);
        if (part == "..") {
            if (!parts.empty() && parts.back() != "..")
                parts.pop_back();
            else if (root.empty())
                parts.push_back(part);
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        start = end + 1;
    }
    std::string collapsed = root;
    for (std::size_t i = 0; i < parts.size(); ++i)
        collapsed += (i == 0 ? "" : "\\") + parts[i];
    if (!parts.empty() && separator(path.back()))
        collapsed += '\\';
    return collapsed.empty() ? std::string(".") : collapsed;
}

FileHandle refuse(FileRefusal why, int code, FileRefusal& refusal, int& win32Error)
{
    refusal = why;
    win32Error = code;
    return FileHandle();
}

// Opens a name for reading without waiting (a lease another process holds on the file refuses the open
// instead of holding it up); refused unless what was opened is a regular file, which is then read as usual.
FileHandle openForReading(const std::string& native, FileRefusal& refusal, int& win32Error)
{
    FileHandle file { ::open(native.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC) };
    if (!file.isOpen())
        return refuse(FileRefusal::cannotOpen, lastErrorCode(), refusal, win32Error);
    struct stat st { };
    if (::fstat(file.descriptor(), &st) != 0 || !S_ISREG(st.st_mode))
        return refuse(FileRefusal::notRegular, notRegularCode, refusal, win32Error);
    ::fcntl(file.descriptor(), F_SETFL, 0);
    return file;
}

} // namespace

FileHandle openRegularFile(const std::string& windowsPath, FileRefusal& refusal, int& win32Error)
{
    refusal = FileRefusal::none;
    win32Error = 0;
    const std::string native = nativePath(windowsPath);
    // A device is not even opened (opening some has effects); the descriptor's own check below closes
    // the gap in which the name could be replaced.
    struct stat st { };
    if (::stat(native.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
        return refuse(FileRefusal::notRegular, notRegularCode, refusal, win32Error);
    return openForReading(native, refusal, win32Error);
}

FileHandle openRegularFileInFolder(
    const std::string& windowsFolder, const std::string& name, FileRefusal& refusal, int& win32Error)
{
    refusal = FileRefusal::none;
    win32Error = 0;
    if (name.empty() || name[0] == '\\' || name[0] == '/' || name.find(':') != std::string::npos)
        return refuse(FileRefusal::outsideFolder, outsideFolderCode, refusal, win32Error);
    const std::string folder = windowsFolder.empty() ? std::string(".") : windowsFolder;
    // Both are opened as places only: nothing can be read through them, and a device or a pipe is not
    // opened for reading.
    const std::string native = nativePath(collapsedPath(folder + "\\" + name));
    const FileHandle place { ::open(native.c_str(), O_PATH | O_CLOEXEC) };
    const int openError = place.isOpen() ? 0 : lastErrorCode();
    const FileHandle folderPlace { ::open(nativePath(folder).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC) };
    std::string folderPath;
    std::string filePath;
    bool judged = folderPlace.isOpen() && openedPath(folderPlace, folderPath);
    if (place.isOpen()) {
        judged = judged && openedPath(place, filePath);
    } else {
        // Nothing was opened: where the name would lead (what exists of it resolved, the rest as written)
        // tells a name that leaves the folder from a file that is missing.
        std::error_code error;
        filePath = std::filesystem::weakly_canonical(native, error).string();
        judged = judged && !error;
    }
    if (!judged || !liesInside(filePath, folderPath))
        return refuse(FileRefusal::outsideFolder, outsideFolderCode, refusal, win32Error);
    if (!place.isOpen())
        return refuse(FileRefusal::cannotOpen, openError, refusal, win32Error);
    struct stat st { };
    if (::fstat(place.descriptor(), &st) != 0 || !S_ISREG(st.st_mode))
        return refuse(FileRefusal::notRegular, notRegularCode, refusal, win32Error);
    // Opened for reading through the place itself: the file judged above, not what its name leads to now.
    return openForReading(descriptorLink(place), refusal, win32Error);
}

FileRefusal readOpenFile(const FileHandle& file, std::size_t maxBytes, std::string& bytes)
{
    bytes.clear();
    FileRefusal refusal = FileRefusal::none;
    struct stat st { };
    char chunk[65536];
    // A file already over the limit is not read at all; one that grows while it is read is cut below.
    if (::fstat(file.descriptor(), &st) == 0 && static_cast<unsigned long long>(st.st_size) > maxBytes)
        refusal = FileRefusal::tooLarge;
    try {
        if (refusal == FileRefusal::none)
            bytes.reserve(static_cast<std::size_t>(st.st_size));
    } catch (const std::bad_alloc&) {
        refusal = FileRefusal::readFailed;
    }
    while (refusal == FileRefusal::none) {
        const ssize_t got = ::pread(file.descriptor(), chunk, sizeof chunk, static_cast<off_t>(bytes.size()));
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
    if (refusal != FileRefusal::none)
        std::string().swap(bytes);
    return refusal;
}

FileRefusal readRegularFile(const std::string& windowsPath, std::size_t maxBytes, std::string& bytes)
{
    bytes.clear();
    FileRefusal refusal = FileRefusal::none;
    int win32Error = 0;
    const FileHandle file = openRegularFile(windowsPath, refusal, win32Error);
    if (!file.isOpen())
        return refusal;
    return readOpenFile(file, maxBytes, bytes);
}

} // namespace platform
