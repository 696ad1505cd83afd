// The Windows folders the package framework installs into, all kept under the system-drive folder.
#pragma once

#include <string>

namespace platform {

// SYSTEMDRIVE, default "C:".
std::string systemDrive();
// "<drive>\WINDOWS", "<drive>\WINDOWS\system32", "<drive>\Documents and Settings\All Users" and
// "<drive>\Program Files". The environment variables of these names are not read: they could name folders
// outside the system drive.
std::string systemRootFolder();
std::string systemFolder();
std::string allUsersProfileFolder();
std::string programFilesFolder();

// True when the Windows-style path is a relative path that stays below its starting folder: no drive letter,
// no leading separator, no ".." component. An empty path is not one.
bool isContainedRelativePath(const std::string& path);

// True when the Windows-style path names the folder itself or something below it: both are compared by their
// components (case-insensitively), and a ".." component is refused outright.
bool isInsideFolder(const std::string& path, const std::string& folder);

} // namespace platform
