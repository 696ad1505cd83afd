// Folder names under the system drive and the containment rules for paths taken from package files.
#include "platform/SystemFolders.h"

#include "platform/Environment.h"

#include <cctype>
#include <vector>

namespace platform {

namespace {

// Splits on both separators, drops empty and "." parts, and uppercases the rest. For example
// "a\.\B//c" gives A, B, C, while ".." is kept so callers can refuse it.
std::vector<std::string> components(const std::string& path)
{
    std::vector<std::string> parts;
    std::string part;
    for (char c : path) {
        if (c == '\\' || c == '/') {
            if (!part.empty() && part != ".")
                parts.push_back(part);
            part.clear();
        } else {
            part += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        }
    }
    if (!part.empty() && part != ".")
        parts.push_back(part);
    return parts;
}

bool hasParentStep(const std::vector<std::string>& parts)
{
    for (const std::string& p : parts) {
        if (p == "..")
            return true;
    }
    return false;
}

bool startsWithDrive(const std::string& path)
{
    return path.size() >= 2 && std::isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':';
}

} // namespace

// An empty SYSTEMDRIVE falls back to "C:" just like an unset one.
std::string systemDrive()
{
    std::string drive;
    if (!getEnv("SYSTEMDRIVE", drive) || drive.empty())
        drive = "C:";
    return drive;
}

std::string systemRootFolder()
{
    return systemDrive() + "\\WINDOWS";
}

std::string systemFolder()
{
    return systemRootFolder() + "\\system32";
}

std::string allUsersProfileFolder()
{
    return systemDrive() + "\\Documents and Settings\\All Users";
}

std::string programFilesFolder()
{
    return systemDrive() + "\\Program Files";
}

// A colon anywhere is refused, not only in the drive position, so "a:b" fails. A path made only of
// "." parts, such as ".", has no components left and is refused too.
bool isContainedRelativePath(const std::string& path)
{
    if (path.empty() || path[0] == '\\' || path[0] == '/' || startsWithDrive(path)
        || path.find(':') != std::string::npos)
        return false;
    const std::vector<std::string> parts = components(path);
    return !parts.empty() && !hasParentStep(parts);
}

// Compares whole components, so "C:\WINDOWS\system32\x" is inside "c:/windows" but "C:\WINDOWSX"
// is not. Both must be absolute or both relative. A drive becomes a component such as "C:", so
// "\WINDOWS" is not inside "C:\WINDOWS".
bool isInsideFolder(const std::string& path, const std::string& folder)
{
    const std::vector<std::string> p = components(path);
    const std::vector<std::string> f = components(folder);
    if (hasParentStep(p) || hasParentStep(f) || p.size() < f.size())
        return false;
    const bool pathAbsolute = !path.empty() && (path[0] == '\\' || path[0] == '/' || startsWithDrive(path));
    const bool folderAbsolute
        = !folder.empty() && (folder[0] == '\\' || folder[0] == '/' || startsWithDrive(folder));
    if (pathAbsolute != folderAbsolute)
        return false;
    for (size_t i = 0; i < f.size(); ++i) {
        if (p[i] != f[i])
            return false;
    }
    return true;
}

} // namespace platform
