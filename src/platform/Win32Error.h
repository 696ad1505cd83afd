// System texts for the Win32 error codes the system can meet.
#pragma once

#include <string>

namespace platform {

// The system's message text for a Win32 error code; false when the table has none.
bool win32ErrorText(int code, std::string& text);

// The Win32 code that stands for a POSIX error number.
int win32CodeOf(int posixError);

// The same for a call that creates a file or folder: a missing entry there is a folder of the path, which
// Windows reports as 3, not as a missing file.
int win32CreateCodeOf(int posixError);

// The Win32 code that stands for the calling thread's last POSIX error.
int lastErrorCode();

} // namespace platform
