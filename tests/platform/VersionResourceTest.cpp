// The PE version-resource reader: fixed versions, string tables, files without one and damaged files.
#include "EnvironmentOverride.h"
#include "PeImage.h"
#include "TempDir.h"

#include "platform/VersionResource.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace {

kvotest::PeVersionInfo sampleVersion()
{
    kvotest::PeVersionInfo v;
    v.fileMS = 0x00040002;
    v.fileLS = 0x00000011;
    v.productMS = 0x00040000;
    v.productLS = 0x00010000;
    v.strings = { { "CompanyName", "Kvo Systems" }, { "InternalName", "kvodrv" } };
    return v;
}

std::string peWithVersion(const kvotest::PeVersionInfo& v)
{
    kvotest::PeLayout layout;
    layout.version = v;
    return kvotest::peFile(layout);
}

} // namespace

TEST(VersionResource, ReadsFixedVersionAndStrings)
{
    kvotest::TempDir dir;
    dir.write("drv.sys", peWithVersion(sampleVersion()));
    platform::VersionResource r;
    ASSERT_TRUE(platform::readVersionResource(dir.file("drv.sys"), r));
    EXPECT_EQ(r.fileVersionMS, 0x00040002u);
    EXPECT_EQ(r.fileVersionLS, 0x00000011u);
    EXPECT_EQ(r.productVersionMS, 0x00040000u);
    EXPECT_EQ(r.productVersionLS, 0x00010000u);
    std::u16string text;
    ASSERT_TRUE(r.queryString(u"040904b0", u"companyname", text));
    EXPECT_EQ(text, u"Kvo Systems");
    ASSERT_TRUE(r.queryString(u"040904B0", u"InternalName", text));
    EXPECT_EQ(text, u"kvodrv");
    EXPECT_FALSE(r.queryString(u"040704B0", u"CompanyName", text)) << "another table";
    EXPECT_FALSE(r.queryString(u"040904B0", u"FileDescription", text));
}

TEST(VersionResource, SixtyFourBitImage)
{
    kvotest::TempDir dir;
    kvotest::PeLayout layout;
    layout.version = sampleVersion();
    layout.magic = 0x20B;
    std::string bytes = kvotest::peFile(layout);
    // The 64-bit optional header holds its directories 16 bytes further on: move the resource entry.
    const size_t plain = 0x40 + 0x18 + 96 + 16;
    const size_t wide = 0x40 + 0x18 + 112 + 16;
    bytes.replace(wide, 8, bytes.substr(plain, 8));
    bytes.replace(0x40 + 0x18 + 108, 4, std::string("\x10\0\0\0", 4));
    dir.write("drv64.sys", bytes);
    platform::VersionResource r;
    ASSERT_TRUE(platform::readVersionResource(dir.file("drv64.sys"), r));
    EXPECT_EQ(r.fileVersionLS, 0x11u);
}

TEST(VersionResource, RefusesFilesWithoutAVersion)
{
    kvotest::TempDir dir;
    const std::string good = peWithVersion(sampleVersion());
    kvotest::PeVersionInfo badSignature = sampleVersion();
    badSignature.signature = 0x12345678;
    const struct {
        const char* name;
        std::string bytes;
    } cases[] = {
        { "NoResource", kvotest::peFile() },
        { "Empty", "" },
        { "NotPe", "just text, not an image at all, long enough to have a header offset somewhere" },
        { "TruncatedInResources", good.substr(0, good.size() - 0x180) },
        { "TruncatedInHeaders", good.substr(0, 0x100) },
        { "WrongFixedSignature", peWithVersion(badSignature) },
        { "ResourceDirectoryBeyondFile",
            [&] {
                std::string b = good;
                b.replace(0x40 + 0x18 + 96 + 16, 4, std::string("\0\0\x7f\0", 4));
                return b;
            }() },
        { "EntryCountHugeWithoutTheVersionType",
            [&] {
                std::string b = good;
                b.replace(0x400 + 14, 2, std::string("\xff\xff", 2));
                b.replace(0x400 + 16, 4, std::string("\x11\0\0\0", 4));
                return b;
            }() },
        { "BlockLengthBeyondData",
            [&] {
                std::string b = good;
                b.replace(0x400 + 0x60, 2, std::string("\xff\x7f", 2));
                return b;
            }() },
    };
    for (const auto& row : cases) {
        dir.write("f.bin", row.bytes);
        platform::VersionResource r;
        EXPECT_FALSE(platform::readVersionResource(dir.file("f.bin"), r)) << row.name;
    }
    platform::VersionResource r;
    EXPECT_FALSE(platform::readVersionResource(dir.file("missing.sys"), r));
}

TEST(VersionResource, DamagedImagesNeverReadBeyondTheFile)
{
    // Every byte of the headers and the resource data changed in turn: the reader answers either way, within
    // the file (the sanitizer build checks the reads).
    kvotest::TempDir dir;
    const std::string good = peWithVersion(sampleVersion());
    unsigned seed = 12345;
    int refused = 0;
    for (size_t at = 0; at < good.size(); ++at) {
        if (at >= 0x200 && at < 0x400)
            continue; // the export section plays no part
        std::string bytes = good;
        seed = seed * 1103515245u + 12345u;
        bytes[at] = static_cast<char>(bytes[at] ^ (1 + (seed >> 16) % 255));
        dir.write("f.bin", bytes);
        platform::VersionResource r;
        if (!platform::readVersionResource(dir.file("f.bin"), r))
            ++refused;
    }
    EXPECT_GT(refused, 0);
    // Any cut before the end of the version data (its size is in the data entry at 0x44C).
    const size_t dataEnd
        = 0x460 + (static_cast<unsigned char>(good[0x44C]) | static_cast<unsigned char>(good[0x44D]) << 8);
    ASSERT_LE(dataEnd, good.size());
    for (size_t length = 0; length < dataEnd; length += 7) {
        dir.write("f.bin", good.substr(0, length));
        platform::VersionResource r;
        EXPECT_FALSE(platform::readVersionResource(dir.file("f.bin"), r)) << "cut at " << length;
    }
}

TEST(VersionResource, TakesTheLanguageWindowsLoads)
{
    // Each language's resource carries its language id as the file version's low word, and a string table
    // of its own language.
    auto resource = [](std::uint32_t language) {
        kvotest::PeVersionInfo v;
        v.fileLS = language;
        char table[16];
        std::snprintf(table, sizeof table, "%04X04B0", language);
        v.table = table;
        v.strings = { { "CompanyName", "Kvo Systems " + std::string(table) } };
        return std::make_pair(language, v);
    };
    const struct {
        const char* locale;
        std::vector<std::uint32_t> languages; // in directory order
        std::uint32_t expected;
    } cases[] = {
        { "C", { 0x0401, 0x0409 }, 0x0409 }, // Arabic first: an English system takes US English
        { "C", { 0x0000, 0x0409 }, 0x0000 }, // language-neutral first of all
        { "de_DE.UTF-8", { 0x0000, 0x0407 }, 0x0000 },
        { "de_DE.UTF-8", { 0x0401, 0x0409, 0x0407 }, 0x0407 }, // the user's language before US English
        { "de_DE.UTF-8", { 0x0807, 0x0C07, 0x0407 }, 0x0407 }, // its default sublanguage first
        { "de_AT.UTF-8", { 0x0409, 0x0C07, 0x0807 }, 0x0C07 }, // else the first of that language
        { "ja_JP.UTF-8", { 0x0409, 0x0411 }, 0x0411 },
        { "fr_FR.UTF-8", { 0x0401, 0x0809, 0x0409 }, 0x0409 }, // US English, not just any English
        { "fr_FR.UTF-8", { 0x0401, 0x0411 }, 0x0401 }, // none of them: the first
        { "pt_BR.UTF-8", { 0x0416, 0x0409 }, 0x0409 }, // a language the system does not know is English
    };
    kvotest::TempDir dir;
    for (const auto& row : cases) {
        kvotest::PeLayout layout;
        for (std::uint32_t language : row.languages)
            layout.languages.push_back(resource(language));
        dir.write("drv.sys", kvotest::peFile(layout));
        kvotest::EnvironmentOverride environment;
        environment.set("LC_ALL", row.locale);
        platform::VersionResource r;
        ASSERT_TRUE(platform::readVersionResource(dir.file("drv.sys"), r)) << row.locale;
        EXPECT_EQ(r.fileVersionLS, row.expected) << row.locale << " with " << row.languages.size();
        EXPECT_EQ(r.strings.size(), 1u) << "one resource's tables only";
    }
    // The case as a file's company name reads it: from the US English table.
    kvotest::PeLayout layout;
    layout.languages = { resource(0x0401), resource(0x0409) };
    dir.write("drv.sys", kvotest::peFile(layout));
    kvotest::EnvironmentOverride environment;
    environment.set("LC_ALL", "en_US.UTF-8");
    platform::VersionResource r;
    ASSERT_TRUE(platform::readVersionResource(dir.file("drv.sys"), r));
    std::u16string company;
    ASSERT_TRUE(r.queryString(u"040904B0", u"CompanyName", company));
    EXPECT_EQ(company, u"Kvo Systems 040904B0");
}
