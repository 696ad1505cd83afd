// A small table of Win32 error texts and the mapping from errno.
#include "platform/Win32Error.h"

#include <cerrno>

namespace platform {

namespace {

// A Win32 code paired with its message text. Each text stored here ends in CR LF.
struct ErrorText {
    int code;
    const char* text;
};

const ErrorText errorTexts[] = {
    { 0, "The operation completed successfully.\r\n" },
    { 1, "Incorrect function.\r\n" },
    { 2, "The system cannot find the file specified.\r\n" },
    { 3, "The system cannot find the path specified.\r\n" },
    { 4, "The system cannot open the file.\r\n" },
    { 5, "Access is denied.\r\n" },
    { 6, "The handle is invalid.\r\n" },
    { 8, "Not enough memory resources are available to process this command.\r\n" },
    { 14, "Not enough memory resources are available to complete this operation.\r\n" },
    { 19, "The media is write protected.\r\n" },
    { 32, "The process cannot access the file because it is being used by another process.\r\n" },
    { 80, "The file exists.\r\n" },
    { 87, "The parameter is incorrect.\r\n" },
    { 112, "There is not enough space on the disk.\r\n" },
    { 183, "Cannot create a file when that file already exists.\r\n" },
    { 206, "The filename or extension is too long.\r\n" },
    { 258, "The wait operation timed out.\r\n" },
    { 288, "Attempt to release mutex not owned by caller.\r\n" },
    { 1117, "The request could not be performed because of an I/O device error.\r\n" },
    { 1460, "This operation returned because the timeout period expired.\r\n" },
    { 1921, "The name of the file cannot be resolved by the system.\r\n" },
};

} // namespace

// Searches the table from the start; a code with no entry gives false and leaves text unchanged.
bool win32ErrorText(int code, std::string& text)
{
    for (const ErrorText& entry : errorTexts) {
        if (entry.code == code) {
            text = entry.text;
            return true;
        }
    }
    return false;
}

// Every code this switch returns has an entry in errorTexts, including 1 for any errno not listed.
// The codes 14, 80, 258 and 288 are only reachable through win32ErrorText.
int win32CodeOf(int posixError)
{
    switch (posixError) {
    case 0:
        return 0;
    case ENOENT:
        return 2;
    case ENOTDIR:
        return 3;
    case EACCES:
    case EPERM:
    case EISDIR: // a folder opened as a file
        return 5;
    case EMFILE:
    case ENFILE:
        return 4;
    case EBADF:
        return 6;
    case ENOMEM:
    case EAGAIN: // no resources for a new thread or process
        return 8;
    case EBUSY:
    case ETXTBSY: // a running program's file
        return 32;
    case EEXIST:
        return 183;
    case EINVAL:
        return 87;
    case ENOSPC:
    case EDQUOT:
        return 112;
    case ENAMETOOLONG:
        return 206;
    case EIO:
        return 1117;
    case ELOOP: // too many symbolic links to follow
        return 1921;
    case EROFS:
        return 19;
    case ETIMEDOUT:
        return 1460;
    default:
        return 1;
    }
}

// Example: creating a/b/c while a/b is missing fails with ENOENT and yields 3. ENOTDIR already
// gives 3 through win32CodeOf.
int win32CreateCodeOf(int posixError)
{
    return posixError == ENOENT ? 3 : win32CodeOf(posixError);
}

// errno belongs to the thread and is overwritten by later failing calls, so call this right after
// the call that failed.
int lastErrorCode()
{
    return win32CodeOf(errno);
}

} // namespace platform
