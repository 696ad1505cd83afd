// Win32 error texts and the codes that stand for POSIX errors.
#include "platform/Win32Error.h"

#include <cerrno>
#include <gtest/gtest.h>

namespace {

// win32ErrorText writes the output string only for a code it knows. A refused code, a negative one
// included, leaves the string as it was, which is why it is reset to a sentinel before the failing
// calls. Known texts end in CRLF.
TEST(Win32Error, TextsOfKnownCodesOnly)
{
    std::string text = "unchanged";
    EXPECT_TRUE(platform::win32ErrorText(5, text));
    EXPECT_EQ(text, "Access is denied.\r\n");
    EXPECT_TRUE(platform::win32ErrorText(288, text));
    EXPECT_EQ(text, "Attempt to release mutex not owned by caller.\r\n");

    text = "unchanged";
    EXPECT_FALSE(platform::win32ErrorText(99999, text));
    EXPECT_FALSE(platform::win32ErrorText(-1, text));
    EXPECT_EQ(text, "unchanged");
}

TEST(Win32Error, PosixErrorsMapToWin32Codes)
{
    // Several POSIX errors share one Win32 code: EACCES, EPERM and EISDIR all give 5, and ENOSPC
    // and EDQUOT both give 112. So the mapping cannot be reversed, and 0 stays 0.
    const std::pair<int, int> cases[] = {
        { 0, 0 },
        { ENOENT, 2 },
        { ENOTDIR, 3 },
        { EACCES, 5 },
        { EPERM, 5 },
        { ENOMEM, 8 },
        { EAGAIN, 8 },
        { EEXIST, 183 },
        { ENOSPC, 112 },
        { EISDIR, 5 },
        { EROFS, 19 },
        { EPIPE, 1 },
        { EMFILE, 4 },
        { ENFILE, 4 },
        { EDQUOT, 112 },
        { ENAMETOOLONG, 206 },
        { EIO, 1117 },
        { ELOOP, 1921 },
    };
    for (const auto& [posix, win32] : cases) {
        EXPECT_EQ(platform::win32CodeOf(posix), win32) << posix;
        // lastErrorCode is expected to read errno, so setting errno to each value must give the
        // same code as win32CodeOf.
        errno = posix;
        EXPECT_EQ(platform::lastErrorCode(), win32) << posix;
        // Every mapped code has a text.
        std::string text;
        EXPECT_TRUE(platform::win32ErrorText(win32, text)) << win32;
    }
}

TEST(Win32Error, AMissingEntryWhereSomethingIsCreatedIsAMissingFolder)
{
    // The create variant turns ENOENT into 3, where win32CodeOf gives 2. For every other listed
    // error it agrees with win32CodeOf.
    EXPECT_EQ(platform::win32CreateCodeOf(ENOENT), 3);
    for (int posix : { 0, EACCES, EPERM, EEXIST, ENOTDIR, ENOSPC, EROFS })
        EXPECT_EQ(platform::win32CreateCodeOf(posix), platform::win32CodeOf(posix)) << posix;
}

} // namespace
