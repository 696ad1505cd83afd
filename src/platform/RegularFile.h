// Files that must be regular files: a pipe, a device or a folder in their place is refused at once, so a
// reader never waits on one.
#pragma once

#include "platform/FileHandle.h"

#include <cstddef>
#include <string>

namespace platform {

// Why a file could not be read.
enum class FileRefusal { none, cannotOpen, notRegular, tooLarge, readFailed, outsideFolder };

// Opens an existing regular file for reading. The open file, or none with the refusal and its Win32 code:
// that of the failed open (2 absent, 5 no right, ...), or 5 for a file that is not a regular one, as
// Windows refuses to open a folder as a file.
FileHandle openRegularFile(const std::string& windowsPath, FileRefusal& refusal, int& win32Error);

// Opens the existing regular file a relative Windows-style name leads to from a folder, and judges the
// file that was opened, not its name: its own path must lie inside the folder's. Letter case is matched as
// the path mapping does, "." and ".." are taken by the text of the path as Windows takes them, links as
// the open took them. A name with a drive or a leading separator, or a file elsewhere, is refused with
// outsideFolder (Win32 5); a name that opens nothing is judged by where it would lead (what exists of it
// resolved), so a missing file outside is refused so too. What is read through the handle is the file
// judged, whatever happens to its name afterwards. A device is never opened for reading.
FileHandle openRegularFileInFolder(
    const std::string& windowsFolder, const std::string& name, FileRefusal& refusal, int& win32Error);

// The whole of an open regular file, from its start, of at most maxBytes bytes; none, or why it was not
// read.
FileRefusal readOpenFile(const FileHandle& file, std::size_t maxBytes, std::string& bytes);

// The whole of a regular file of at most maxBytes bytes; none, or why it was not read.
FileRefusal readRegularFile(const std::string& windowsPath, std::size_t maxBytes, std::string& bytes);

} // namespace platform
