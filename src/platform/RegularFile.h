// Files that must be regular files: a pipe, a device or a folder in their place is refused at once, so a
// reader never waits on one.
#pragma once

#include <cstddef>
#include <string>

namespace platform {

// Why a file could not be read.
enum class FileRefusal { none, cannotOpen, notRegular, tooLarge, readFailed };

// Opens an existing regular file for reading. The descriptor (the caller closes it), or -1 with the
// refusal and its Win32 code: that of the failed open (2 absent, 5 no right, ...), or 5 for a file that
// is not a regular one, as Windows refuses to open a folder as a file.
int openRegularFile(const std::string& windowsPath, FileRefusal& refusal, int& win32Error);

// The whole of a regular file of at most maxBytes bytes; none, or why it was not read.
FileRefusal readRegularFile(const std::string& windowsPath, std::size_t maxBytes, std::string& bytes);

} // namespace platform
