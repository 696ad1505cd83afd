// File copies: onto the source itself under any of its names, and over a longer file.
#include "TempDir.h"

#include "platform/FileOperations.h"

#include <gtest/gtest.h>

#include <filesystem>

// Every target in the table names the very file being copied, so copyFile must answer
// copyOntoItself rather than open the target for writing and cut away the bytes it is about to
// read, whether or not the third argument refuses an existing target.
TEST(FileOperations, ACopyOntoTheSourceItselfIsRefusedAndTheFileSurvives)
{
    kvotest::TempDir dir;
    const std::string content = "the driver's bytes";
    dir.write("pnpdrvs/kvodrv.sys", content);
    // The links are made before the table so the last two rows reach the source's own data through
    // a second name: a hard link has no path in common with it, and a symbolic link resolves to
    // it.
    std::filesystem::create_hard_link(dir.file("pnpdrvs/kvodrv.sys"), dir.file("pnpdrvs/hardlink.sys"));
    std::filesystem::create_symlink(dir.file("pnpdrvs/kvodrv.sys"), dir.file("pnpdrvs/symlink.sys"));
    // The paths given to copyFile are joined with backslashes, while the checks read through
    // dir.file with forward slashes; the test relies on both reaching the same file.
    const std::string source = dir.path() + "\\pnpdrvs\\kvodrv.sys";
    const struct {
        const char* name;
        std::string target;
    } cases[] = {
        { "the same name", source },
        { "another letter case", dir.path() + "\\PNPDRVS\\KvoDrv.SYS" },
        { "a way through the parent", dir.path() + "\\pnpdrvs\\..\\pnpdrvs\\kvodrv.sys" },
        { "a hard link", dir.path() + "\\pnpdrvs\\hardlink.sys" },
        { "a symbolic link", dir.path() + "\\pnpdrvs\\symlink.sys" },
    };
    for (const auto& row : cases) {
        EXPECT_EQ(platform::copyFile(source, row.target, false), platform::copyOntoItself) << row.name;
        EXPECT_EQ(kvotest::readFile(dir.file("pnpdrvs/kvodrv.sys")), content) << row.name;
        // With the third argument true, the target is refused as existing and the call returns 80,
        // even though it is the source itself; the content must still be intact afterwards.
        EXPECT_EQ(platform::copyFile(source, row.target, true), 80) << row.name << ": it exists";
        EXPECT_EQ(kvotest::readFile(dir.file("pnpdrvs/kvodrv.sys")), content) << row.name;
    }
}

// Copying the 3-byte "new" over the 24-byte old file must leave exactly "new", so the target has
// to be replaced whole and not just written over from its start.
TEST(FileOperations, ACopyReplacesALongerTargetWhole)
{
    kvotest::TempDir dir;
    dir.write("new.sys", "new");
    dir.write("old.sys", "an older and longer file");
    ASSERT_EQ(platform::copyFile(dir.file("new.sys"), dir.file("old.sys"), false), 0);
    EXPECT_EQ(kvotest::readFile(dir.file("old.sys")), "new");
    EXPECT_EQ(platform::copyFile(dir.file("new.sys"), dir.file("old.sys"), true), 80);
    ASSERT_EQ(platform::copyFile(dir.file("new.sys"), dir.file("fresh.sys"), true), 0);
    EXPECT_EQ(kvotest::readFile(dir.file("fresh.sys")), "new");
    // A missing source returns 2 and a target in a missing folder returns 3, so a caller can tell
    // the two failures apart.
    EXPECT_EQ(platform::copyFile(dir.file("missing.sys"), dir.file("fresh.sys"), false), 2);
    EXPECT_EQ(platform::copyFile(dir.file("new.sys"), dir.file("no-folder/fresh.sys"), false), 3);
}
