// The setup-library file test: PE files built here, and ELF shared objects of this and other machines.
#include "HostTestSupport.h"

#include "PeImage.h"
#include "SetupDllFile.h"
#include "WaitingPipe.h"

#include <cstdint>
#include <cstring>
#include <fstream>

using kvotest::buildPe;
using kvotest::PeLayout;
using kvotest::put16;
using kvotest::put32;

namespace {

// Checks bytes already in memory, so a test can patch a copy of a file and check it without
// writing it to disk.
bool test(const std::vector<unsigned char>& bytes)
{
    return isSetupDllImage(bytes.data(), bytes.size());
}

// The copy into unsigned char lets the tests index and overwrite single bytes by file offset.
std::vector<unsigned char> fileBytes(const std::string& path)
{
    std::string text = kvotest::readFile(path);
    return std::vector<unsigned char>(text.begin(), text.end());
}

} // namespace

TEST(SetupDllFile, PeRules)
{
    struct Row {
        const char* name;
        std::function<void(PeLayout&)> change;
        bool passes;
    };
    // Each row starts from a fresh default PeLayout, which passes, and changes one thing, so a
    // refusal can only come from that change.
    const Row rows[] = {
        { "x86 with both names", [](PeLayout&) {}, true },
        { "x86-64 refused", [](PeLayout& s) { s.machine = 0x8664; }, false },
        { "ARM refused", [](PeLayout& s) { s.machine = 0x01C4; }, false },
        { "only the version export",
            [](PeLayout& s) {
                // The ordinal list shrinks with the names, so the only thing missing is a name
                // beginning with GetProperty.
                s.names = { "GetInterfaceVersion" };
                s.ordinals = { 0 };
            },
            false },
        { "names that begin with the two",
            [](PeLayout& s) {
                // A name only has to begin with GetInterfaceVersion or GetProperty; a longer name
                // still counts.
                s.names = { "GetInterfaceVersionEx", "GetPropertyW" };
            },
            true },
        { "other names first",
            [](PeLayout& s) {
                s.names = { "Alpha", "GetProperty", "GetInterfaceVersion" };
                // Three names need three ordinals and three function entries; each name reaches
                // its function entry through its ordinal.
                s.functions = { 0x2000, 0x2010, 0x2020 };
                s.ordinals = { 0, 1, 2 };
            },
            true },
        { "shorter names do not count",
            [](PeLayout& s) {
                s.names = { "GetInterface", "GetProp" };
            },
            false },
        { "a function entry of 0 hides its name",
            [](PeLayout& s) {
                // The first name's ordinal 0 selects function entry 0, and a zero entry counts as
                // no export, so GetInterfaceVersion is lost.
                s.functions = { 0, 0x2010 };
            },
            false },
        { "ordinal beyond the function table",
            [](PeLayout& s) {
                // Ordinal 7 for the second name indexes past a table of two function entries, and
                // the check refuses it without reading past the table.
                s.ordinals = { 0, 7 };
            },
            false },
        { "virtual size 0 uses the raw size", [](PeLayout& s) { s.zeroVirtualSize = true; }, true },
        { "export directory in no section", [](PeLayout& s) { s.exportRva = 0x9000; }, false },
        { "header outside the file", [](PeLayout& s) { s.headerOffset = 0x7FFFFFF0; }, false },
    };
    for (const Row& row : rows) {
        PeLayout layout;
        row.change(layout);
        EXPECT_EQ(test(buildPe(layout)), row.passes) << row.name;
    }
}

TEST(SetupDllFile, TruncatedAndForeignFiles)
{
    // The untouched image has to pass first, so every refusal below comes from the cut or the
    // changed byte.
    std::vector<unsigned char> good = buildPe(PeLayout());
    ASSERT_TRUE(test(good));
    // Every cut through the headers or the export tables makes the file invalid, never a wild read.
    for (std::size_t cut :
        { std::size_t(0), std::size_t(1), std::size_t(0x3E), std::size_t(0x43), std::size_t(0x100),
            std::size_t(0x210), std::size_t(0x250), std::size_t(0x2C1), std::size_t(0x305) }) {
        // Each cut keeps only the first cut bytes; 0 and 1 leave no MZ signature, and 0x3E ends
        // inside the 4-byte pointer to the PE header at 0x3C.
        std::vector<unsigned char> part(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(cut));
        EXPECT_FALSE(test(part)) << "cut at " << cut;
    }
    std::vector<unsigned char> notMz = good;
    notMz[0] = 'X';
    EXPECT_FALSE(test(notMz));
    std::vector<unsigned char> notPe = good;
    // Offset 0x41 lies inside the PE signature, which this layout puts right after the 0x40-byte
    // DOS header.
    notPe[0x41] = 'X';
    EXPECT_FALSE(test(notPe));
    EXPECT_FALSE(isSetupDllImage(nullptr, 10));
}

TEST(SetupDllFile, ElfSharedObjects)
{
    std::string plugin = kvotest::pluginPath("TestSetup");
    EXPECT_TRUE(isSetupDllFile(kvotest::u16(plugin)));
    EXPECT_TRUE(isSetupDllFile(kvotest::u16(kvotest::pluginPath("TestSetupBare"))));

    std::vector<unsigned char> bytes = fileBytes(plugin);
    ASSERT_GT(bytes.size(), 64u);
    ASSERT_TRUE(test(bytes));
    std::vector<unsigned char> otherMachine = bytes;
    // The ELF machine field is 16 bits at offset 0x12; any value other than the host's refuses the
    // file.
    put16(otherMachine, 0x12, 183);
    EXPECT_FALSE(test(otherMachine)) << "a library for another machine";
    std::vector<unsigned char> otherClass = bytes;
    // Byte 4 is the ELF class; 1 marks a 32-bit file.
    otherClass[4] = 1;
    EXPECT_FALSE(test(otherClass)) << "a 32-bit library";
    std::vector<unsigned char> executable = bytes;
    // The 16-bit type at 0x10 becomes 2, an executable rather than a shared object.
    put16(executable, 0x10, 2);
    EXPECT_FALSE(test(executable)) << "not a shared object";
    std::vector<unsigned char> segmentBeyondEnd = bytes;
    std::uint64_t programHeaders = 0;
    // The 64-bit program header offset sits at 0x20; its eight little-endian bytes are gathered
    // from the most significant one down.
    for (int i = 7; i >= 0; --i)
        programHeaders = (programHeaders << 8) | bytes[0x20 + static_cast<std::size_t>(i)];
    // Each 64-bit program header is 0x38 bytes long, type 1 marks a loadable segment, and offset
    // 0x20 in the header holds its file size; for a 20000-byte file the size becomes 24096.
    for (std::size_t at = programHeaders; at + 0x38 <= bytes.size(); at += 0x38) {
        if (bytes[at] == 1) { // the first loadable segment claims more file than there is
            put32(segmentBeyondEnd, at + 0x20, static_cast<std::uint32_t>(bytes.size()) + 4096);
            break;
        }
    }
    EXPECT_FALSE(test(segmentBeyondEnd)) << "a segment beyond the end of the file";
    std::vector<unsigned char> half(
        bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(bytes.size() / 2));
    EXPECT_FALSE(test(half)) << "section headers cut off";

    // The host program itself imports nothing of the kind and exports neither name.
    EXPECT_FALSE(isSetupDllFile(kvotest::u16(KVOSETUP_PATH)));
    // A missing path and an empty path give false rather than an error.
    EXPECT_FALSE(isSetupDllFile(u"/nonexistent/TestSetup.so"));
    EXPECT_FALSE(isSetupDllFile(u""));
}

TEST(SetupDllFile, PathsResolveWithoutRegardToCase)
{
    kvotest::TempDir dir;
    std::string bytes = kvotest::readFile(kvotest::pluginPath("TestSetup"));
    // The file on disk is named in mixed case while the lookup asks in lower case, and it is still
    // found.
    dir.write("Plugin.SO", bytes);
    EXPECT_TRUE(isSetupDllFile(kvotest::u16(dir.path() + "/plugin.so")));
}

TEST(SetupDllFile, APipeNamedLikeALibraryIsNotWaitedFor)
{
    kvotest::TempDir dir;
    kvotest::WaitingPipe pipe(dir.file("plugin.so"));
    ASSERT_TRUE(pipe.made());
    // The pipe has a library's name, yet the check must refuse it without waitedOn becoming true,
    // that is, without waiting on it.
    EXPECT_FALSE(isSetupDllFile(kvotest::u16(pipe.path())));
    EXPECT_FALSE(pipe.waitedOn());
    // A folder path is refused too.
    EXPECT_FALSE(isSetupDllFile(kvotest::u16(dir.path()))) << "a folder";
}
