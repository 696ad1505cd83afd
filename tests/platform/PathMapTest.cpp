// Windows-style paths mapped onto this file system.
#include "platform/PathMap.h"

#include "TempDir.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

// Any drive letter maps to the root, "C:" alone gives "/", backslashes become slashes, and a path
// without a drive stays relative. No entries on disk match these names, so every component keeps
// the case it was given.
TEST(PathMap, DriveLettersAndSeparators)
{
    EXPECT_EQ(platform::nativePath("Z:\\no-such-dir-kvo\\log\\a.log"), "/no-such-dir-kvo/log/a.log");
    EXPECT_EQ(platform::nativePath("C:"), "/");
    EXPECT_EQ(platform::nativePath("relative\\name.txt"), "relative/name.txt");
    EXPECT_EQ(platform::nativePath("name.txt"), "name.txt");
}

// Each component is looked up in its parent folder ignoring case and replaced by the spelling
// found on disk. So "kvosystem\LOG\KVOSETUP.log" resolves to the file written as
// KVOSYSTEM/log/kvosetup.LOG.
TEST(PathMap, ExistingComponentsMatchIgnoringCase)
{
    kvotest::TempDir dir;
    std::filesystem::create_directories(dir.file("KVOSYSTEM/log"));
    dir.write("KVOSYSTEM/log/kvosetup.LOG", "x");
    // dir.path() is already a native absolute path, so the result mixes slashes and backslashes,
    // and nativePath must accept both.
    const std::string windows = dir.path() + "\\kvosystem\\LOG\\KVOSETUP.log";
    EXPECT_EQ(platform::nativePath(windows), dir.file("KVOSYSTEM/log/kvosetup.LOG"));
    // A missing component keeps the case given, and so does everything behind it.
    EXPECT_EQ(platform::nativePath(dir.path() + "\\kvosystem\\New\\Sub"), dir.file("KVOSYSTEM/New/Sub"));
    // fileExists and fileSize take the Windows form and go through the same lookup. The size is 1,
    // for the single byte "x".
    EXPECT_TRUE(platform::fileExists(windows));
    EXPECT_EQ(platform::fileSize(windows), 1);
}

TEST(PathMap, EveryLetterMatchesIgnoringCase)
{
    // Names upper-cased unit by unit as UTF-16; a name that is not UTF-8 has no such form and matches only
    // as written. Of several entries that match, the first in byte order.
    const struct {
        const char* row;
        std::vector<const char*> present;
        const char* asked;
        const char* found; // null: none, the name stays as asked
    } cases[] = {
        { "LatinAccent", { "\xc3\xa9tude.inf" }, "\xc3\x89TUDE.INF", "\xc3\xa9tude.inf" },
        { "LatinAccentLowerAsked", { "\xc3\x89TUDE.INF" }, "\xc3\xa9tude.inf", "\xc3\x89TUDE.INF" },
        { "Greek", { "\xce\xb1\xce\xb2\xce\xb3.sys" }, "\xce\x91\xce\x92\xce\x93.SYS",
            "\xce\xb1\xce\xb2\xce\xb3.sys" },
        { "Cyrillic", { "\xd1\x84\xd0\xb0\xd0\xb9\xd0\xbb.inf" }, "\xd0\xa4\xd0\x90\xd0\x99\xd0\x9b.INF",
            "\xd1\x84\xd0\xb0\xd0\xb9\xd0\xbb.inf" },
        { "OtherLetterStaysApart", { "\xc3\xa9tude.inf" }, "ETUDE.INF", nullptr },
        { "TwoFoldAlikeFirstInByteOrder", { "\xc3\xa9tude.inf", "\xc3\x89tude.inf" }, "\xc3\x89TUDE.INF",
            "\xc3\x89tude.inf" },
        { "NotUtf8OnDiskAsWritten", { "caf\xe9.inf" }, "caf\xe9.inf", "caf\xe9.inf" },
        { "NotUtf8OnDiskOtherCase", { "caf\xe9.inf" }, "CAF\xe9.INF", nullptr },
        { "NotUtf8OnDiskIsNoReplacementCharacter", { "x\xff.inf" }, "X\xef\xbf\xbd.INF", nullptr },
        { "NotUtf8AskedIsNoReplacementCharacter", { "x\xef\xbf\xbd.inf" }, "X\xff.INF", nullptr },
    };
    // Every row gets a fresh folder, so entries written for one row can never match a name asked
    // in another.
    for (const auto& row : cases) {
        kvotest::TempDir dir;
        for (const char* name : row.present)
            dir.write(std::string("sub/") + name, "x");
        // The folder is asked for as SUB but written as sub. Every row therefore also passes
        // through a folder matched ignoring case before its own name is looked up.
        const std::string asked = dir.path() + "\\SUB\\" + row.asked;
        // When found is null, the expected path is the asked name under the matched folder.
        // fileExists must then be false, because no entry has that spelling.
        EXPECT_EQ(
            platform::nativePath(asked), dir.file(std::string("sub/") + (row.found ? row.found : row.asked)))
            << row.row;
        EXPECT_EQ(platform::fileExists(asked), row.found != nullptr) << row.row;
    }
}

// createDirectory returns true only when it makes a new folder. The second call finds KVOSYSTEM
// under another case and returns false. The third builds log inside that existing folder instead
// of making a lower-case twin.
TEST(PathMap, CreateDirectoryReusesAFolderOfAnotherCase)
{
    kvotest::TempDir dir;
    EXPECT_TRUE(platform::createDirectory(dir.path() + "\\KVOSYSTEM"));
    EXPECT_FALSE(platform::createDirectory(dir.path() + "\\kvosystem"));
    EXPECT_TRUE(platform::createDirectory(dir.path() + "\\kvosystem\\log"));
    EXPECT_TRUE(std::filesystem::is_directory(dir.file("KVOSYSTEM/log")));
    // On a case-sensitive file system this proves no second folder spelled "kvosystem" was
    // created.
    EXPECT_FALSE(std::filesystem::exists(dir.file("kvosystem")));
}

TEST(PathMap, CreateDirectorySaysWhyAsWindowsDoes)
{
    kvotest::TempDir dir;
    // Expected codes by case: 0 with success; 183 when the folder already exists under another
    // case; 3 when the parent is missing, and also for an empty path.
    const struct {
        std::string path;
        int error;
    } cases[] = {
        { dir.path() + "\\KVOSYSTEM", 0 },
        { dir.path() + "\\kvosystem", 183 },
        { dir.path() + "\\missing\\log", 3 },
        { "", 3 },
    };
    for (const auto& row : cases) {
        // The code starts at -1, so a call that leaves it untouched fails the check, and a success
        // must actively write 0.
        int error = -1;
        EXPECT_EQ(platform::createDirectory(row.path, &error), row.error == 0) << row.path;
        EXPECT_EQ(error, row.error) << row.path;
    }
}

TEST(PathMap, ListingMatchesIgnoringCaseInSortedOrder)
{
    kvotest::TempDir dir;
    for (const char* name : { "kvb.xml", "KV1.XML", "Kva.Xml", "other.xml", "kv.txt" })
        dir.write(name, "x");
    std::filesystem::create_directories(dir.file("kvdir.xml"));
    // Names are compared upper-cased: KV1.XML, KVA.XML, KVB.XML, with "1" (0x31) before "A" (0x41)
    // before "B" (0x42).
    const std::vector<std::string> expected { "KV1.XML", "Kva.Xml", "kvb.xml" };
    EXPECT_EQ(platform::listFiles(dir.path(), "kv*.xml"), expected);
    EXPECT_TRUE(platform::listFiles(dir.path() + "/missing", "*").empty());
}

TEST(PathMap, ListingComparesUpperCasedNames)
{
    // Upper-cased, "_", "[", "\", "]", "^" and "`" come after the letters (0x5B-0x60 against 0x41-0x5A),
    // "@" before them; a shorter name that is the start of a longer one comes first.
    struct Row {
        std::vector<const char*> written;
        std::vector<std::string> listed;
    };
    // Third row traced: the upper-cased names are KVA.XML, KVAB.XML and KVA_.XML. "." (0x2E) comes
    // before "B", which puts KVA.xml first, and "B" (0x42) comes before "_" (0x5F), which puts
    // kvab.xml before kvA_.xml.
    const Row rows[] = {
        { { "kv_b.xml", "kvA.xml" }, { "kvA.xml", "kv_b.xml" } },
        { { "kv^.xml", "kv[.xml", "kvz.xml", "kv].xml", "kv`.xml", "kv@.xml" },
            { "kv@.xml", "kvz.xml", "kv[.xml", "kv].xml", "kv^.xml", "kv`.xml" } },
        { { "kvab.xml", "KVA.xml", "kvA_.xml" }, { "KVA.xml", "kvab.xml", "kvA_.xml" } },
        { { "kv\xc3\xa9.xml", "kvZ.xml",
              "kv\xc3\x89"
              "b.xml" },
            { "kvZ.xml", "kv\xc3\xa9.xml",
                "kv\xc3\x89"
                "b.xml" } },
    };
    for (const Row& row : rows) {
        kvotest::TempDir dir;
        for (const char* name : row.written)
            dir.write(name, "x");
        // The first written name identifies the failing row in the message.
        EXPECT_EQ(platform::listFiles(dir.path(), "kv*.xml"), row.listed) << row.written[0];
    }
}

// "*" matches any run of characters, including an empty one, and "?" exactly one; letters compare
// ignoring case. The whole name must be consumed from its first character to its last, so "a.so.1"
// fails "*.so" and "xkv1.xml" fails "kv*.xml".
TEST(PathMap, PatternMatching)
{
    struct Case {
        const char* name;
        const char* pattern;
        bool match;
    };
    const Case cases[] = {
        { "Vorpane.so", "*.SO", true },
        { "a.so.1", "*.so", false },
        { "abc", "a?c", true },
        { "ac", "a?c", false },
        { "", "*", true },
        { "kv.xml", "kv*.xml", true },
        { "xkv1.xml", "kv*.xml", false },
        { "aXbXc", "*X*c", true },
    };
    for (const Case& c : cases)
        EXPECT_EQ(platform::matchesPattern(c.name, c.pattern), c.match) << c.name << " ~ " << c.pattern;
}

TEST(PathMap, RenameAndRemove)
{
    kvotest::TempDir dir;
    dir.write("a.log", "abc");
    // The source A.LOG finds a.log ignoring case. The destination does not exist yet, so it is
    // created with the case given.
    EXPECT_TRUE(platform::renameFile(dir.path() + "\\A.LOG", dir.path() + "\\a.log.old"));
    EXPECT_TRUE(platform::fileExists(dir.file("a.log.old")));
    // Removal finds a.log.old through "A.log.OLD". fileSize then reports -1 for the now missing
    // file.
    EXPECT_TRUE(platform::removeFile(dir.path() + "\\A.log.OLD"));
    EXPECT_EQ(platform::fileSize(dir.file("a.log.old")), -1);
}

} // namespace
