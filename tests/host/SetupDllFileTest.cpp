// The setup-library file test: PE files built here, and ELF shared objects of this and other machines.
#include "HostTestSupport.h"

#include "SetupDllFile.h"

#include <cstdint>
#include <cstring>
#include <fstream>

namespace
{

void put16(std::vector<unsigned char>& b, std::size_t at, std::uint32_t v)
{
    if (b.size() < at + 2)
        b.resize(at + 2);
    b[at] = static_cast<unsigned char>(v);
    b[at + 1] = static_cast<unsigned char>(v >> 8);
}

void put32(std::vector<unsigned char>& b, std::size_t at, std::uint32_t v)
{
    if (b.size() < at + 4)
        b.resize(at + 4);
    for (int i = 0; i < 4; ++i)
        b[at + static_cast<std::size_t>(i)] = static_cast<unsigned char>(v >> (8 * i));
}

struct PeSpec {
    std::uint32_t machine = 0x014C;
    std::vector<std::string> names { "GetInterfaceVersion", "GetProperty" };
    std::vector<std::uint32_t> functions { 0x2000, 0x2010 };
    std::vector<std::uint32_t> ordinals { 0, 1 };
    bool zeroVirtualSize = false;
    std::uint32_t exportRva = 0x1000;
    std::uint32_t headerOffset = 0x40;
};

// A minimal 32-bit PE image: headers, one section holding the export directory and its tables.
std::vector<unsigned char> buildPe(const PeSpec& spec)
{
    std::vector<unsigned char> b(0x200, 0);
    b[0] = 'M';
    b[1] = 'Z';
    put32(b, 0x3C, spec.headerOffset);
    const std::size_t h = 0x40;
    std::memcpy(&b[h], "PE\0\0", 4);
    put16(b, h + 4, spec.machine);
    put16(b, h + 6, 1);
    put16(b, h + 0x14, 0xE0);
    put32(b, h + 0x78, spec.exportRva);
    const std::size_t section = h + 0x18 + 0xE0;
    const std::uint32_t va = 0x1000, raw = 0x200, size = 0x200;
    put32(b, section + 8, spec.zeroVirtualSize ? 0 : size);
    put32(b, section + 12, va);
    put32(b, section + 16, size);
    put32(b, section + 20, raw);
    b.resize(raw + size, 0);

    const std::uint32_t dir = raw, functions = 0x40, names = 0x80, ordinals = 0xC0, strings = 0x100;
    put32(b, dir + 0x14, static_cast<std::uint32_t>(spec.functions.size()));
    put32(b, dir + 0x18, static_cast<std::uint32_t>(spec.names.size()));
    put32(b, dir + 0x1C, va + functions);
    put32(b, dir + 0x20, va + names);
    put32(b, dir + 0x24, va + ordinals);
    for (std::size_t i = 0; i < spec.functions.size(); ++i)
        put32(b, raw + functions + 4 * i, spec.functions[i]);
    std::uint32_t next = strings;
    for (std::size_t j = 0; j < spec.names.size(); ++j) {
        put32(b, raw + names + 4 * j, va + next);
        put16(b, raw + ordinals + 2 * j, spec.ordinals[j]);
        std::memcpy(&b[raw + next], spec.names[j].c_str(), spec.names[j].size() + 1);
        next += static_cast<std::uint32_t>(spec.names[j].size() + 1);
    }
    return b;
}

bool test(const std::vector<unsigned char>& bytes)
{
    return isSetupDllImage(bytes.data(), bytes.size());
}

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
        std::function<void(PeSpec&)> change;
        bool passes;
    };
    const Row rows[] = {
        { "x86 with both names", [](PeSpec&) {}, true },
        { "x86-64 refused", [](PeSpec& s) { s.machine = 0x8664; }, false },
        { "ARM refused", [](PeSpec& s) { s.machine = 0x01C4; }, false },
        { "only the version export",
            [](PeSpec& s) {
                s.names = { "GetInterfaceVersion" };
                s.ordinals = { 0 };
            },
            false },
        { "names that begin with the two",
            [](PeSpec& s) {
                s.names = { "GetInterfaceVersionEx", "GetPropertyW" };
            },
            true },
        { "other names first",
            [](PeSpec& s) {
                s.names = { "Alpha", "GetProperty", "GetInterfaceVersion" };
                s.functions = { 0x2000, 0x2010, 0x2020 };
                s.ordinals = { 0, 1, 2 };
            },
            true },
        { "shorter names do not count",
            [](PeSpec& s) {
                s.names = { "GetInterface", "GetProp" };
            },
            false },
        { "a function entry of 0 hides its name",
            [](PeSpec& s) {
                s.functions = { 0, 0x2010 };
            },
            false },
        { "ordinal beyond the function table",
            [](PeSpec& s) {
                s.ordinals = { 0, 7 };
            },
            false },
        { "virtual size 0 uses the raw size", [](PeSpec& s) { s.zeroVirtualSize = true; }, true },
        { "export directory in no section", [](PeSpec& s) { s.exportRva = 0x9000; }, false },
        { "header outside the file", [](PeSpec& s) { s.headerOffset = 0x7FFFFFF0; }, false },
    };
    for (const Row& row : rows) {
        PeSpec spec;
        row.change(spec);
        EXPECT_EQ(test(buildPe(spec)), row.passes) << row.name;
    }
}

TEST(SetupDllFile, TruncatedAndForeignFiles)
{
    std::vector<unsigned char> good = buildPe(PeSpec());
    ASSERT_TRUE(test(good));
    // Every cut through the headers or the export tables makes the file invalid, never a wild read.
    for (std::size_t cut :
        { std::size_t(0), std::size_t(1), std::size_t(0x3E), std::size_t(0x43), std::size_t(0x100),
            std::size_t(0x210), std::size_t(0x250), std::size_t(0x2C1), std::size_t(0x305) }) {
        std::vector<unsigned char> part(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(cut));
        EXPECT_FALSE(test(part)) << "cut at " << cut;
    }
    std::vector<unsigned char> notMz = good;
    notMz[0] = 'X';
    EXPECT_FALSE(test(notMz));
    std::vector<unsigned char> notPe = good;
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
    put16(otherMachine, 0x12, 183);
    EXPECT_FALSE(test(otherMachine)) << "a library for another machine";
    std::vector<unsigned char> otherClass = bytes;
    otherClass[4] = 1;
    EXPECT_FALSE(test(otherClass)) << "a 32-bit library";
    std::vector<unsigned char> executable = bytes;
    put16(executable, 0x10, 2);
    EXPECT_FALSE(test(executable)) << "not a shared object";
    std::vector<unsigned char> segmentBeyondEnd = bytes;
    std::uint64_t programHeaders = 0;
    for (int i = 7; i >= 0; --i)
        programHeaders = (programHeaders << 8) | bytes[0x20 + static_cast<std::size_t>(i)];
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
    EXPECT_FALSE(isSetupDllFile(u"/nonexistent/TestSetup.so"));
    EXPECT_FALSE(isSetupDllFile(u""));
}

TEST(SetupDllFile, PathsResolveWithoutRegardToCase)
{
    kvotest::TempDir dir;
    std::string bytes = kvotest::readFile(kvotest::pluginPath("TestSetup"));
    dir.write("Plugin.SO", bytes);
    EXPECT_TRUE(isSetupDllFile(kvotest::u16(dir.path() + "/plugin.so")));
}
