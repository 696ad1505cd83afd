// File copies, deletions and renames with the Win32 error codes the installer acts on.
#pragma once

#include "platform/Clock.h"
#include "platform/FileHandle.h"

#include <cstdint>
#include <string>

namespace platform {

// A copy whose target is the source itself (the same file under any name): nothing is written.
constexpr int copyOntoItself = 87;

// Copies source to target in place (the target is opened and overwritten, as Windows copies do). With
// failIfExists an existing target gives 80. Answers 0 or the Win32 code: 2 no source, 32 a target in use
// (a running program), 5 access denied or a source or target that is not a regular file (a pipe is
// refused, never waited on), copyOntoItself, ...
int copyFile(const std::string& source, const std::string& target, bool failIfExists);
// The same from an open regular file (from its start), so that what is copied is the file that was opened.
int copyFile(const FileHandle& source, const std::string& target, bool failIfExists);
// 0 or the Win32 code of the failure.
int deleteFile(const std::string& path);
int moveFile(const std::string& source, const std::string& target);

// Records the replacement at the next restart as Windows does: the pair "\??\source", "!\??\target" (the "!"
// asks for an existing target to be replaced) appended to the multi-string "PendingFileRenameOperations" of
// "HKLM\SYSTEM\CurrentControlSet\Control\Session Manager" in the registry stand-in. Nothing here carries
// them out: this system never restarts into them. False for an empty name.
bool moveFileAtRestart(const std::string& source, const std::string& target);

// Makes the folder and every missing parent; true when it exists afterwards.
bool createFolderPath(const std::string& path);

// Makes an existing file writable by its owner (the "normal attributes" of Windows); false when it is absent.
bool setNormalAttributes(const std::string& path);

// The last-write time of a file in local time and as a Windows file time (100 ns steps since 1601, local);
// false when the file does not exist.
bool fileLastWriteTime(const std::string& path, LocalTime& local, std::uint64_t& fileTime);

} // namespace platform
