// Log file descriptors: created for the owner only, appended to, one write per block.
#include "platform/LogFile.h"

#include "TempDir.h"

#include <filesystem>
#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;

TEST(LogFile, CreatedForTheOwnerAndAppendedTo)
{
    kvotest::TempDir dir;
    const std::string path = dir.path() + "\\engine.log";
    for (const char* block : { "first\n", "second\n" }) {
        // The file is opened afresh for each block, so the second open has to append rather than
        // truncate.
        const int fd = platform::openLogFile(path);
        ASSERT_GE(fd, 0);
        EXPECT_EQ(platform::writeFd(fd, block, std::char_traits<char>::length(block)),
            static_cast<long>(std::char_traits<char>::length(block)));
        platform::closeFd(fd);
    }
    EXPECT_EQ(kvotest::readFile(dir.file("engine.log")), "first\nsecond\n");
    const fs::perms perms = fs::status(dir.file("engine.log")).permissions();
    // Masking with perms::all drops any other bits, so only read and write for the owner may be
    // set.
    EXPECT_EQ(perms & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
}

TEST(LogFile, AppendsBehindWhatIsThere)
{
    kvotest::TempDir dir;
    dir.write("old.log", "kept");
    // The name is given in upper case after a backslash and must still reach old.log, with the new
    // byte landing after "kept".
    const int fd = platform::openLogFile(dir.path() + "\\OLD.LOG");
    ASSERT_GE(fd, 0);
    platform::writeFd(fd, "+", 1);
    platform::closeFd(fd);
    EXPECT_EQ(kvotest::readFile(dir.file("old.log")), "kept+");
}

TEST(LogFile, FailuresGiveMinusOne)
{
    kvotest::TempDir dir;
    // A path in a missing folder and an empty path both give -1, a write to -1 gives -1, and
    // closeFd(-1) must return quietly.
    EXPECT_EQ(platform::openLogFile(dir.path() + "\\missing\\a.log"), -1);
    EXPECT_EQ(platform::openLogFile(""), -1);
    EXPECT_EQ(platform::writeFd(-1, "x", 1), -1);
    platform::closeFd(-1); // nothing to close
}

} // namespace
