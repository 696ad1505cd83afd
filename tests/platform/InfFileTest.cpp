// Our INF reader: sections, keys, fields, quotes, comments, continuations, strings and its limits.
#include "TempDir.h"

#include "platform/InfFile.h"

#include <gtest/gtest.h>

#include <chrono>

namespace {

platform::InfFile parse(const std::u16string& text)
{
    platform::InfFile inf;
    std::string error;
    EXPECT_TRUE(inf.loadText(text, error)) << error;
    return inf;
}

} // namespace

TEST(InfFile, SectionsKeysAndFields)
{
    const platform::InfFile inf = parse(u"; leading comment\r\n"
                                        u"ignored = before any section\r\n"
                                        u"[Version]\r\n"
                                        u"Signature = \"$Windows NT$\" ; trailing comment\r\n"
                                        u"Class=SCSIAdapter\r\n"
                                        u"[kvo.Files]\r\n"
                                        u"kvodrv.sys , kvodrv_src.sys ,, 0x10\r\n"
                                        u"\"quoted ; name.txt\",\"a \"\"b\"\"\"\r\n"
                                        u"[ version ]\r\n"
                                        u"Provider = %Maker%\r\n"
                                        u"[Strings]\r\n"
                                        u"Maker = \"Kvo, Inc.\"\r\n");
    EXPECT_EQ(inf.sectionNames(), (std::vector<std::u16string> { u"Version", u"kvo.Files", u"Strings" }));
    std::u16string value;
    ASSERT_TRUE(inf.value(u"VERSION", u"signature", value));
    EXPECT_EQ(value, u"$Windows NT$");
    ASSERT_TRUE(inf.value(u"Version", u"Provider", value)) << "a repeated section adds to the first";
    EXPECT_EQ(value, u"Kvo, Inc.");
    const auto* files = inf.section(u"KVO.FILES");
    ASSERT_NE(files, nullptr);
    ASSERT_EQ(files->size(), 2u);
    EXPECT_EQ((*files)[0].key, u"");
    EXPECT_EQ(
        (*files)[0].fields, (std::vector<std::u16string> { u"kvodrv.sys", u"kvodrv_src.sys", u"", u"0x10" }));
    EXPECT_EQ((*files)[1].fields, (std::vector<std::u16string> { u"quoted ; name.txt", u"a \"b\"" }));
    EXPECT_EQ(inf.section(u"Missing"), nullptr);
}

TEST(InfFile, ContinuationsStringsAndPercent)
{
    const platform::InfFile inf = parse(u"[Install]\n"
                                        u"AddReg = one, \\\n"
                                        u"   two\n"
                                        u"Path = %12%\\%Name%.sys ; dir id stays\n"
                                        u"Odd = 100%% %Unknown% %Self%\n"
                                        u"[Strings]\n"
                                        u"Name = kvodrv\n"
                                        u"Self = %Self%\n");
    const auto* lines = inf.section(u"Install");
    ASSERT_NE(lines, nullptr);
    EXPECT_EQ((*lines)[0].fields, (std::vector<std::u16string> { u"one", u"two" }));
    std::u16string value;
    ASSERT_TRUE(inf.value(u"Install", u"Path", value));
    EXPECT_EQ(value, u"%12%\\kvodrv.sys");
    ASSERT_TRUE(inf.value(u"Install", u"Odd", value));
    EXPECT_EQ(value, u"100% %Unknown% %Self%") << "a string is replaced once, never by itself again";
}

TEST(InfFile, LimitsAndEncodings)
{
    std::string error;
    platform::InfFile inf;
    const std::u16string longLine
        = u"[A]\nkey = " + std::u16string(platform::InfFile::maxLineLength, u'x') + u"\n";
    EXPECT_FALSE(inf.loadText(longLine, error));
    EXPECT_NE(error.find("line 2"), std::string::npos) << error;
    // A line cut into continued pieces counts as one line.
    std::u16string pieces = u"[A]\nkey = ";
    for (int i = 0; i < 200; ++i)
        pieces += std::u16string(30, u'y') + u"\\\n";
    EXPECT_FALSE(inf.loadText(pieces + u"end\n", error));
    EXPECT_FALSE(inf.hasSection(u"A")) << "a refused file leaves nothing behind";

    kvotest::TempDir dir;
    std::string utf16 = "\xFF\xFE";
    for (char c : std::string("[Version]\r\nSignature=\"$Chicago$\"\r\n")) {
        utf16 += c;
        utf16 += '\0';
    }
    dir.write("wide.inf", utf16);
    ASSERT_TRUE(inf.load(dir.file("wide.inf"), error)) << error;
    std::u16string value;
    ASSERT_TRUE(inf.value(u"Version", u"Signature", value));
    EXPECT_EQ(value, u"$Chicago$");
    dir.write("big.inf", std::string(platform::InfFile::maxFileBytes + 1, ';'));
    EXPECT_FALSE(inf.load(dir.file("big.inf"), error));
    EXPECT_FALSE(inf.load(dir.file("missing.inf"), error));
}

TEST(InfFile, ArbitraryTextNeverBreaksTheReader)
{
    const std::u16string alphabet = u"[]=,;\"\\%\r\n \tabcXYZ019.\u00e9\u30c9";
    unsigned seed = 777;
    int loaded = 0;
    for (int round = 0; round < 2000; ++round) {
        std::u16string text;
        const size_t length = round % 300;
        for (size_t i = 0; i < length; ++i) {
            seed = seed * 1103515245u + 12345u;
            text += alphabet[(seed >> 16) % alphabet.size()];
        }
        platform::InfFile inf;
        std::string error;
        if (!inf.loadText(text, error))
            continue;
        ++loaded;
        for (const std::u16string& name : inf.sectionNames()) {
            ASSERT_NE(inf.section(name), nullptr);
            std::u16string value;
            inf.value(name, u"a", value);
            inf.substitute(name + u"%a%%%");
        }
    }
    EXPECT_EQ(loaded, 2000) << "short lines always load";
}

TEST(InfFile, FileOfTheLargestSizeWithManySectionsAndStringsLoadsQuickly)
{
    // Distinct section names and string keys up to the largest file: each name is looked up once, not
    // compared with every earlier one.
    std::string text = "[Strings]\n";
    const int strings = 40000;
    for (int i = 0; i < strings; ++i)
        text += "s" + std::to_string(i) + "=v" + std::to_string(i) + "\n";
    text += "[uses]\n";
    for (int i = 0; i < strings; ++i)
        text += "k=%S" + std::to_string(i) + "%\n";
    int sections = 0;
    while (text.size() + 16 < platform::InfFile::maxFileBytes)
        text += "[n" + std::to_string(sections++) + "]\n";
    kvotest::TempDir dir;
    dir.write("many.inf", text);
    platform::InfFile inf;
    std::string error;
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(inf.load(dir.file("many.inf"), error)) << error;
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_LT(seconds, 10.0);
    EXPECT_EQ(inf.sectionNames().size(), static_cast<size_t>(sections + 2));
    ASSERT_TRUE(inf.hasSection(u"N" + std::u16string(u"0")));
    const std::vector<platform::InfFile::Line>* uses = inf.section(u"USES");
    ASSERT_NE(uses, nullptr);
    ASSERT_EQ(uses->size(), static_cast<size_t>(strings));
    EXPECT_EQ(uses->back().fields, std::vector<std::u16string> { u"v39999" });
}
