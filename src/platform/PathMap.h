// Windows-style paths on this file system: separators, drive letters and case-insensitive names.
#pragma once

#include <string>
#include <vector>

namespace platform {

// Maps a Windows-style path to a native one. Backslashes become "/", a leading drive letter ("C:") is the
// root; a path that already starts with "/" (SYSTEMDRIVE naming a folder) stays. Each component that
// exists under another letter case resolves to the existing name, as on a case-insensitive file system.
std::string nativePath(const std::string& windowsPath);

// Creates one folder; false when it exists already (183) or cannot be made (3 a missing folder on the
// path, 5 no right to make it, ...), with that Win32 code in win32Error when given.
bool createDirectory(const std::string& windowsPath, int* win32Error = nullptr);

// Names of the regular files in a folder ("" is the current one) that match a pattern with * and ?,
// compared case-insensitively, in the order the Windows file system lists them (names compared upper-cased).
std::vector<std::string> listFiles(const std::string& windowsFolder, const std::string& pattern);

// Case-insensitive match of a file name against a pattern with * and ?.
bool matchesPattern(const std::string& name, const std::string& pattern);

bool fileExists(const std::string& windowsPath);
bool directoryExists(const std::string& windowsPath);
bool removeFile(const std::string& windowsPath);
bool renameFile(const std::string& fromWindowsPath, const std::string& toWindowsPath);

// Size in bytes, -1 when the file does not exist.
long long fileSize(const std::string& windowsPath);

} // namespace platform
