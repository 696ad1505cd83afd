// Path mapping with case-insensitive resolution of existing components.
#include "platform/PathMap.h"

#include "platform/NameCase.h"
#include "platform/WideText.h"
#include "platform/Win32Error.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <dirent.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

// True when the path begins with a letter followed by ":", such as "C:" or "d:\x"; only those
// first two bytes are checked.
bool isDriveLetterPrefix(const std::string& path)
{
    return path.size() >= 2 && std::isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':';
}

// lstat does not follow links, so a link whose target is missing still counts as existing and is
// kept as typed rather than looked up by case.
bool exists(const std::string& path)
{
    struct stat st { };
    return ::lstat(path.c_str(), &st) == 0;
}

// A name as the Windows file system compares it: UTF-16 with each unit upper-cased.
std::u16string upperName(const std::string& name)
{
    return upperUnits(utf8ToUtf16(name));
}

// The entry of folder whose name equals name ignoring case; the first in byte order when several do. A name
// that is not UTF-8 has no UTF-16 form to compare, so it equals only itself (which the caller has tried).
std::optional<std::string> findCaseInsensitive(const std::string& folder, const std::string& name)
{
    if (!isUtf8(name))
        return std::nullopt;
    // An empty folder means the current one, though nativePath already passes "." for a relative
    // first component.
    DIR* dir = ::opendir(folder.empty() ? "." : folder.c_str());
    if (dir == nullptr)
        return std::nullopt;
    const std::u16string wanted = upperName(name);
    std::vector<std::string> matches;
    // Every entry is read, "." and ".." included; those two can only equal a wanted name of "." or
    // "..", which nativePath never asks for.
    while (struct dirent* entry = ::readdir(dir)) {
        const std::string candidate = entry->d_name;
        if (isUtf8(candidate) && upperName(candidate) == wanted)
            matches.push_back(candidate);
    }
    ::closedir(dir);
    if (matches.empty())
        return std::nullopt;
    // std::string compares bytes, so when "README" and "readme" both match, "README" is returned
    // because 'R' (0x52) sorts before 'r' (0x72).
    return *std::min_element(matches.begin(), matches.end());
}

// Listing order: names compared as UTF-16 after upper-casing, as NTFS lists them; names that differ only
// in case (which Windows cannot hold side by side) keep a stable order by their bytes.
bool listedBefore(const std::string& a, const std::string& b)
{
    const std::u16string ua = upperName(a);
    const std::u16string ub = upperName(b);
    // For example, "b" and "A" upper-case to "B" and "A", so "A" comes first; "a" and "A" are
    // equal upper-cased, so their bytes decide and "A" comes first.
    return ua != ub ? ua < ub : a < b;
}

} // namespace

std::string nativePath(const std::string& windowsPath)
{
    std::string path = windowsPath;
    // Backslashes become "/" first, so the drive test and the split below see only one kind of
    // separator.
    std::replace(path.begin(), path.end(), '\\', '/');
    bool absolute = false;
    if (isDriveLetterPrefix(path)) {
        // Every drive letter maps to the same root: "C:\Data" and "D:\Data" both become "/Data".
        path.erase(0, 2);
        absolute = true;
    }
    if (!path.empty() && path[0] == '/')
        absolute = true;

    std::vector<std::string> parts;
    size_t start = 0;
    // The "<=" lets the text after the last slash be taken; empty pieces from "//" or a trailing
    // slash are skipped by the "slash > start" test.
    while (start <= path.size()) {
        size_t slash = path.find('/', start);
        if (slash == std::string::npos)
            slash = path.size();
        if (slash > start)
            parts.push_back(path.substr(start, slash - start));
        start = slash + 1;
    }

    std::string result = absolute ? "/" : "";
    // Once a component is neither found as typed nor by case, nothing below it can exist, so later
    // components are appended as typed without reading more folders.
    bool resolving = true;
    for (size_t i = 0; i < parts.size(); ++i) {
        const std::string& part = parts[i];
        // base is "" for the first component of a relative path and otherwise ends with "/", so
        // base + part is always a well-formed path.
        std::string base = result;
        std::string candidate = base + part;
        // "." and ".." are kept as written, and a name that exists exactly as typed is kept
        // without reading the folder.
        if (resolving && part != "." && part != ".." && !exists(candidate)) {
            if (std::optional<std::string> found = findCaseInsensitive(base.empty() ? "." : base, part))
                candidate = base + *found;
            else
                resolving = false;
        }
        result = candidate;
        if (i + 1 < parts.size())
            result += "/";
    }
    // An empty input stays empty; a relative path that yields no component maps to the current
    // folder ".".
    if (result.empty() && !absolute)
        return windowsPath.empty() ? std::string() : ".";
    // The input's trailing separator survives, so "C:\Temp\" becomes "/Temp/"; the result test
    // keeps "C:\" from becoming "//".
    if (!path.empty() && path.back() == '/' && result.back() != '/')
        result += "/";
    return result;
}

bool createDirectory(const std::string& windowsPath, int* win32Error)
{
    // An empty path fails with 3 without calling mkdir.
    int error = 3;
    // Because nativePath resolves case, asking for "TEMP" where "Temp" exists makes mkdir fail on
    // the existing folder instead of creating a second one that differs only in case; 0777 is
    // further reduced by the process umask.
    if (!windowsPath.empty())
        error = ::mkdir(nativePath(windowsPath).c_str(), 0777) == 0 ? 0 : win32CreateCodeOf(errno);
    if (win32Error != nullptr)
        *win32Error = error;
    return error == 0;
}

bool matchesPattern(const std::string& name, const std::string& pattern)
{
    // Iterative wildcard match with backtracking to the last "*".
    size_t n = 0, p = 0, starP = std::string::npos, starN = 0;
    auto same = [](char a, char b) {
        return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
    };
    while (n < name.size()) {
        // "?" takes exactly one byte, so "a" does not match "a?"; letters compare through tolower,
        // so "X.TXT" matches "x.txt".
        if (p < pattern.size() && (pattern[p] == '?' || (pattern[p] != '*' && same(pattern[p], name[n])))) {
            ++n;
            ++p;
        } else if (p < pattern.size() && pattern[p] == '*') {
            // Remembers where the last "*" stands and where it began to match; it first tries to
            // match nothing.
            starP = p++;
            starN = n;
        } else if (starP != std::string::npos) {
            // Backtracking: the last "*" absorbs one more byte and matching resumes after it. For
            // "report.txt" against "*.TXT", starN climbs from 0 to 6, where ".txt" matches ".TXT".
            p = starP + 1;
            n = ++starN;
        } else {
            return false;
        }
    }
    // Trailing stars match an empty rest, so "abc" matches "abc*" and any name matches "*".
    while (p < pattern.size() && pattern[p] == '*')
        ++p;
    return p == pattern.size();
}

std::vector<std::string> listFiles(const std::string& windowsFolder, const std::string& pattern)
{
    std::vector<std::string> names;
    std::string folder = windowsFolder.empty() ? std::string(".") : nativePath(windowsFolder);
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr)
        return names;
    while (struct dirent* entry = ::readdir(dir)) {
        std::string name = entry->d_name;
        // "." and ".." are skipped before matching, since "*" would accept them.
        if (name == "." || name == ".." || !matchesPattern(name, pattern))
            continue;
        struct stat st { };
        // stat follows links, so a link to a regular file is listed, while folders and other kinds
        // of entry are not.
        if (::stat((folder + "/" + name).c_str(), &st) == 0 && S_ISREG(st.st_mode))
            names.push_back(name);
    }
    ::closedir(dir);
    // The order comes from listedBefore, not from readdir, so it does not depend on how the file
    // system returns entries.
    std::sort(names.begin(), names.end(), listedBefore);
    return names;
}

bool fileExists(const std::string& windowsPath)
{
    struct stat st { };
    return ::stat(nativePath(windowsPath).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool directoryExists(const std::string& windowsPath)
{
    struct stat st { };
    return ::stat(nativePath(windowsPath).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool removeFile(const std::string& windowsPath)
{
    return ::unlink(nativePath(windowsPath).c_str()) == 0;
}

bool renameFile(const std::string& fromWindowsPath, const std::string& toWindowsPath)
{
    // The destination is resolved too, so renaming onto "FILE.TXT" where "file.txt" exists
    // replaces that existing file.
    return std::rename(nativePath(fromWindowsPath).c_str(), nativePath(toWindowsPath).c_str()) == 0;
}

long long fileSize(const std::string& windowsPath)
{
    struct stat st { };
    // Any stat failure, not only a missing file, yields -1.
    if (::stat(nativePath(windowsPath).c_str(), &st) != 0)
        return -1;
    return static_cast<long long>(st.st_size);
}

} // namespace platform
