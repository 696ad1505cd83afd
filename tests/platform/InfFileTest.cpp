// Our INF reader: sections, keys, fields, quotes, comments, continuations, strings, directory ids, text
// encodings and its limits.
#include "AnsiLocale.h"
#include "EnvironmentOverride.h"
#include "ManySectionsInf.h"
#include "TempDir.h"

#include "platform/AnsiCodePage.h"
#include "platform/InfFile.h"
#include "platform/WideText.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

// The directory-id resolver is installed before loadText because ids are replaced while the text
// is read; a reader given none keeps "%11%" as written. A failed load is only an EXPECT failure,
// so the caller still gets the InfFile back.
platform::InfFile parse(const std::u16string& text, const platform::InfFile::DirectoryIds& ids = {})
{
    platform::InfFile inf;
    inf.setDirectoryIds(ids);
    std::string error;
    EXPECT_TRUE(inf.loadText(text, error)) << error;
    return inf;
}

// Directory ids 11 and 12 as a Windows system knows them.
bool systemFolders(unsigned id, std::u16string& folder)
{
    // Any other id returns false and leaves folder untouched, which the reader takes as unknown,
    // so "%99%" stays as written.
    if (id == 11)
        folder = u"C:\\WINDOWS\\system32";
    else if (id == 12)
        folder = u"C:\\WINDOWS\\system32\\drivers";
    return id == 11 || id == 12;
}

} // namespace

TEST(InfFile, SectionsKeysAndFields)
{
    // The key line before the first section is dropped, and "[ version ]" has its blanks trimmed
    // and matches Version regardless of case, so its lines join Version and only three names
    // appear, in the order first seen.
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
    EXPECT_EQ((*files)[0].key, u"kvodrv.sys") << "a line without \"=\" has its first field as its key";
    EXPECT_FALSE((*files)[0].keyed);
    // For a line without "=", value gives the first field, which is the key itself.
    ASSERT_TRUE(inf.value(u"kvo.Files", u"KVODRV.SYS", value));
    EXPECT_EQ(value, u"kvodrv.sys");
    // Blanks around commas are trimmed and the empty field between ",," is kept as an empty
    // string, so field positions do not shift.
    EXPECT_EQ(
        (*files)[0].fields, (std::vector<std::u16string> { u"kvodrv.sys", u"kvodrv_src.sys", u"", u"0x10" }));
    // Inside quotes a ";" is not a comment and a doubled quote stands for one quote.
    EXPECT_EQ((*files)[1].fields, (std::vector<std::u16string> { u"quoted ; name.txt", u"a \"b\"" }));
    EXPECT_EQ(inf.section(u"Missing"), nullptr);
}

TEST(InfFile, ContinuationsStringsAndPercent)
{
    // Worked example: "%12%\%Name%.sys" becomes the drivers folder, then "\", then "kvodrv" from
    // [Strings], then ".sys". The third line substitutes in its key as well as its fields.
    const platform::InfFile inf = parse(u"[Install]\n"
                                        u"AddReg = one, \\\n"
                                        u"   two\n"
                                        u"Path = %12%\\%Name%.sys ; a directory id\n"
                                        u"%11% = HKLM, Software\\%11%, , 0, %11%\\kvo.dll, %99%\n"
                                        u"Odd = 100%% %Unknown% %Self%\n"
                                        u"[Strings]\n"
                                        u"Name = kvodrv\n"
                                        u"Self = %Self%\n",
        systemFolders);
    const auto* lines = inf.section(u"Install");
    ASSERT_NE(lines, nullptr);
    // The trailing backslash joins the next line; the blanks that start it are dropped along with
    // the other blanks around the comma.
    EXPECT_EQ((*lines)[0].fields, (std::vector<std::u16string> { u"one", u"two" }));
    std::u16string value;
    ASSERT_TRUE(inf.value(u"Install", u"Path", value));
    EXPECT_EQ(value, u"C:\\WINDOWS\\system32\\drivers\\kvodrv.sys");
    // Every field and the key; an id the system does not know stays as written.
    EXPECT_EQ((*lines)[2].key, u"C:\\WINDOWS\\system32");
    EXPECT_EQ((*lines)[2].fields,
        (std::vector<std::u16string> { u"HKLM", u"Software\\C:\\WINDOWS\\system32", u"", u"0",
            u"C:\\WINDOWS\\system32\\kvo.dll", u"%99%" }));
    ASSERT_TRUE(inf.value(u"Install", u"Odd", value));
    // "%%" gives one "%", a name with no string stays as written, and Self's value "%Self%" is put
    // in once and not substituted again, so a string naming itself cannot loop.
    EXPECT_EQ(value, u"100% %Unknown% %Self%") << "a string is replaced once, never by itself again";
    EXPECT_EQ(parse(u"[A]\nk = %11%\n").section(u"A")->front().fields.front(), u"%11%")
        << "a reader told no directory ids keeps them";
}

// Each row is parsed as the only line of section [A], followed by a newline; a row whose text
// still produced a [B] section would fail the last check.
TEST(InfFile, LineRules)
{
    const struct {
        const char* name;
        std::u16string text; // the lines of section [A]
        std::u16string key;
        std::vector<std::u16string> fields;
    } cases[] = {
        { "BlanksBeforeAContinuationStay", u"k = c \\\na", u"k", { u"c a" } },
        { "ContinuedFieldList", u"k = c, \\\n  d", u"k", { u"c", u"d" } },
        { "NulIsABlank", u"k = a" + std::u16string(1, u'\0') + u"b", u"k", { u"a b" } },
        { "NulBetweenFields", u"k = a," + std::u16string(1, u'\0') + u"b", u"k", { u"a", u"b" } },
        { "CtrlZEndsTheFile", u"k = a\n\x1A\nj = b\n[B]\nx = y", u"k", { u"a" } },
        { "CtrlZInsideALine", u"k = a\x1A b, c", u"k", { u"a" } },
        { "FirstFieldIsTheKey", u"lone, two", u"lone", { u"lone", u"two" } },
        { "QuotedFirstFieldIsTheKey", u"\"a b\" , c", u"a b", { u"a b", u"c" } },
    };
    for (const auto& row : cases) {
        const platform::InfFile inf = parse(u"[A]\n" + row.text + u"\n");
        const auto* lines = inf.section(u"A");
        // A row that does not yield exactly one line is reported and skipped, so front() is never
        // called on a missing or empty section.
        if (lines == nullptr || lines->size() != 1) {
            ADD_FAILURE() << row.name << ": section A does not hold one line";
            continue;
        }
        EXPECT_EQ(lines->front().key, row.key) << row.name;
        EXPECT_EQ(lines->front().fields, row.fields) << row.name;
        EXPECT_FALSE(inf.hasSection(u"B")) << row.name;
    }
}

// Worked numbers with big at 3000 characters: "%big%%big%" is 6000 and is cut to
// maxSubstitutedLength; "%big%-" is 3001 and is kept whole; "%big%%%%big%" is 3000 + 1 + 3000 and
// is cut to 4096, leaving 4096 - 3001 x's of the second copy. The key "%big%" is substituted too.
TEST(InfFile, SubstitutedFieldsAreCutAt4096Characters)
{
    const std::u16string big(3000, u'x');
    const platform::InfFile inf = parse(u"[A]\nk = %big%%big%, %big%-, %big%%%%big%\n%big% = v\n"
                                        u"[Strings]\nbig = \""
        + big + u"\"\n");
    const auto& lines = *inf.section(u"A");
    ASSERT_EQ(lines[0].fields.size(), 3u);
    EXPECT_EQ(lines[0].fields[0], std::u16string(platform::InfFile::maxSubstitutedLength, u'x'));
    EXPECT_EQ(lines[0].fields[1], big + u"-");
    EXPECT_EQ(lines[0].fields[2], big + u"%" + std::u16string(4096 - 3001, u'x'));
    EXPECT_EQ(lines[1].key, big);

    // Many fields of many references: the file does not open rather than take gigabytes.
    std::u16string text = u"[Strings]\nbig = \"" + big + u"\"\n[A]\n";
    // 100 lines of 501 references to a 3000-character string would make about 150 million
    // characters, so loadText refuses the text with an error naming "substituted text" and keeps
    // no sections.
    for (int line = 0; line < 100; ++line) {
        text += u"k = %big%";
        for (int field = 0; field < 500; ++field)
            text += u",%big%";
        text += u"\n";
    }
    platform::InfFile huge;
    std::string error;
    EXPECT_FALSE(huge.loadText(text, error));
    EXPECT_NE(error.find("substituted text"), std::string::npos) << error;
    EXPECT_FALSE(huge.hasSection(u"A")) << "a refused file leaves nothing behind";
}

TEST(InfFile, FileOfManyLongReferencesStaysSmall)
{
    // Lines of one field made of as many references to a long string as a line holds: each expands to
    // 5 million characters without the cut, so these 412,649 bytes would take over a gigabyte.
    std::string text = "[Strings]\nx = \"" + std::string(4000, 'v') + "\"\n[A]\n";
    // Each line is "k=" plus 1364 references, which makes 4094 characters, just under the line
    // limit; the loop stops while another such line still fits below the byte total.
    while (text.size() + 4096 < 412649) {
        std::string line = "k=";
        while (line.size() + 3 < 4095)
            line += "%x%";
        text += line + "\n";
    }
    // A comment line of ";" pads the file to exactly the size named above without adding any
    // lines.
    text += std::string(412649 - text.size() - 1, ';') + "\n";
    ASSERT_EQ(text.size(), 412649u);
    kvotest::TempDir dir;
    dir.write("refs.inf", text);
    platform::InfFile inf;
    std::string error;
    ASSERT_TRUE(inf.load(dir.file("refs.inf"), error)) << error;
    std::size_t characters = 0;
    for (const auto& line : *inf.section(u"A")) {
        for (const std::u16string& field : line.fields)
            characters += field.size();
    }
    // Every line's single field is cut to maxSubstitutedLength, so the total is the line count
    // times that, and its UTF-16 storage must stay under four times the file's bytes.
    EXPECT_EQ(characters, inf.section(u"A")->size() * platform::InfFile::maxSubstitutedLength);
    EXPECT_LT(characters * sizeof(char16_t), 4 * text.size());
}

// Each line substitutes 4000 characters: 1000 lines, about four million, still open, while 1100,
// about 4.4 million, are refused, so the limit lies between them.
TEST(InfFile, SubstitutedTotalIsBoundedInTheOrderOfTheLargestFile)
{
    // Lines that each take one 4000-character string: twenty is an ordinary INF; the bound lies in the
    // order of the largest file's characters, so a small file cannot substitute to much more.
    const struct {
        int lines;
        bool opens;
    } cases[] = { { 20, true }, { 1000, true }, { 1100, false } };
    for (const auto& row : cases) {
        std::u16string text = u"[Strings]\nlong = \"" + std::u16string(4000, u'v') + u"\"\n[Kvo.Reg]\n";
        for (int i = 0; i < row.lines; ++i)
            text += u"HKLM, Software\\Kvo, V" + platform::utf8ToUtf16(std::to_string(i)) + u", 0, %long%\n";
        platform::InfFile inf;
        std::string error;
        ASSERT_EQ(row.opens, inf.loadText(text, error)) << row.lines << ": " << error;
        if (!row.opens) {
            EXPECT_NE(error.find("substituted text"), std::string::npos) << error;
            continue;
        }
        const auto& lines = *inf.section(u"Kvo.Reg");
        ASSERT_EQ(lines.size(), static_cast<size_t>(row.lines));
        for (const auto& line : lines)
            EXPECT_EQ(line.fields.at(4), std::u16string(4000, u'v')) << row.lines;
    }
}

// appendFile treats the loaded files as one: the byte limit is applied to their sum, each file
// uses its own [Strings], and a refused file adds nothing at all.
TEST(InfFile, AppendedFilesKeepTheLimitsOfOneFileTogether)
{
    kvotest::TempDir dir;
    const std::string section = "[Version]\nSignature=$Chicago$\n[S]\n";
    // Lines of 4000 x's are added until the text reaches the requested size, so each file is
    // slightly larger than the size it is asked for.
    auto ofSize = [&](size_t bytes) {
        std::string text = section;
        while (text.size() < bytes)
            text += "k = " + std::string(4000, 'x') + "\n";
        return text;
    };
    // three.inf alone fits within maxFileBytes, but adding two.inf to it passes that limit, which
    // the exact error text names.
    dir.write("three.inf", "[Strings]\nx = \"from three\"\n[U]\nu = %x%\n" + ofSize(3u << 20));
    dir.write("two.inf", ofSize(2u << 20));
    dir.write("small.inf", "[S]\nsmall\n[T]\nt = %x%\n[Strings]\nx = \"from small\"\n");
    // Each substitutes to about three million characters: one alone is within the bound, two are not.
    std::string refs = "[Strings]\nx = \"" + std::string(3000, 'r') + "\"\n[R]\n";
    for (int i = 0; i < 1000; ++i)
        refs += "r = %x%\n";
    dir.write("refs1.inf", refs);
    dir.write("refs2.inf", refs);

    platform::InfFile inf;
    std::string error;
    ASSERT_TRUE(inf.load(dir.file("three.inf"), error)) << error;
    const size_t lines = inf.section(u"S")->size();
    EXPECT_FALSE(inf.appendFile(dir.file("two.inf"), error));
    EXPECT_EQ(error,
        dir.file("two.inf") + " and the files it is added to are larger than "
            + std::to_string(platform::InfFile::maxFileBytes) + " bytes together");
    EXPECT_EQ(inf.section(u"S")->size(), lines) << "a refused file adds nothing";
    // A file that fits is added after what is there, with its own strings.
    ASSERT_TRUE(inf.appendFile(dir.file("small.inf"), error)) << error;
    ASSERT_EQ(inf.section(u"S")->size(), lines + 1);
    EXPECT_EQ(inf.section(u"S")->back().key, u"small");
    std::u16string value;
    // T from small.inf reads small's own x, while U, loaded earlier from three.inf, keeps "from
    // three".
    ASSERT_TRUE(inf.value(u"T", u"t", value));
    EXPECT_EQ(value, u"from small");
    ASSERT_TRUE(inf.value(u"U", u"u", value));
    EXPECT_EQ(value, u"from three");
    // A file refused after it was read adds nothing either, not even its new sections.
    dir.write("long.inf", "[S]\nlast\n[New]\nk = " + std::string(5000, 'x') + "\n");
    EXPECT_FALSE(inf.appendFile(dir.file("long.inf"), error));
    EXPECT_EQ(error, "line 4 is longer than 4096 characters");
    EXPECT_FALSE(inf.hasSection(u"New"));
    EXPECT_EQ(inf.section(u"S")->back().key, u"small");
    // After a refusal the reader still accepts the next file, and a new section is listed after
    // all earlier ones.
    dir.write("new.inf", "[New]\nk = v\n");
    ASSERT_TRUE(inf.appendFile(dir.file("new.inf"), error)) << error;
    EXPECT_EQ(inf.sectionNames().back(), u"New");

    platform::InfFile substituted;
    ASSERT_TRUE(substituted.load(dir.file("refs1.inf"), error)) << error;
    EXPECT_FALSE(substituted.appendFile(dir.file("refs2.inf"), error));
    EXPECT_NE(error.find("substituted text"), std::string::npos) << error;
    EXPECT_EQ(substituted.section(u"R")->size(), 1000u);
    ASSERT_TRUE(platform::InfFile().load(dir.file("refs2.inf"), error)) << error;
}

TEST(InfFile, LimitsAndEncodings)
{
    std::string error;
    platform::InfFile inf;
    const std::u16string longLine
        = u"[A]\nkey = " + std::u16string(platform::InfFile::maxLineLength, u'x') + u"\n";
    // "key = " plus maxLineLength x's is over the limit, and the error names the second line of
    // the text.
    EXPECT_FALSE(inf.loadText(longLine, error));
    EXPECT_NE(error.find("line 2"), std::string::npos) << error;
    // A line cut into continued pieces counts as one line.
    std::u16string pieces = u"[A]\nkey = ";
    // 200 continued pieces of 30 characters join into one 6000-character line, so the limit
    // applies after joining, not to each physical line.
    for (int i = 0; i < 200; ++i)
        pieces += std::u16string(30, u'y') + u"\\\n";
    EXPECT_FALSE(inf.loadText(pieces + u"end\n", error));
    EXPECT_FALSE(inf.hasSection(u"A")) << "a refused file leaves nothing behind";

    kvotest::TempDir dir;
    // The file is written as UTF-16 with its mark: each character of the ASCII text is followed by
    // a zero byte.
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
    // A file one byte over maxFileBytes is refused, and so is a missing file.
    dir.write("big.inf", std::string(platform::InfFile::maxFileBytes + 1, ';'));
    EXPECT_FALSE(inf.load(dir.file("big.inf"), error));
    EXPECT_FALSE(inf.load(dir.file("missing.inf"), error));
}

TEST(InfFile, TextWithoutAByteOrderMarkIsInTheAnsiCodePage)
{
    const std::string body = "[Version]\r\nSignature=\"$Windows NT$\"\r\nProvider=%Maker%\r\n[Strings]\r\n";
    std::string utf16 = "\xFF\xFE";
    for (char16_t c : platform::utf8ToUtf16(body) + u"Maker=\"Caf\u00e9 Acme\u00ae\"\r\n")
        utf16 += std::string { static_cast<char>(c & 0xFF), static_cast<char>(c >> 8) };
    const struct {
        const char* name;
        std::string bytes;
    } cases[] = {
        { "Ansi", body + "Maker=\"Caf\xE9 Acme\xAE\"\r\n" },
        { "Utf8WithItsMark", "\xEF\xBB\xBF" + body + "Maker=\"Caf\xC3\xA9 Acme\xC2\xAE\"\r\n" },
        { "Utf16WithItsMark", utf16 },
    };
    kvotest::TempDir dir;
    // In every locale that inEachAnsiLocale sets, all three encodings must give the same Provider,
    // so a file with a mark is read by its mark and not by the locale.
    kvotest::inEachAnsiLocale([&](const char* localeName) {
        for (const auto& row : cases) {
            dir.write("enc.inf", row.bytes);
            platform::InfFile inf;
            std::string error;
            ASSERT_TRUE(inf.load(dir.file("enc.inf"), error))
                << localeName << " " << row.name << ": " << error;
            std::u16string value;
            ASSERT_TRUE(inf.value(u"Version", u"Provider", value)) << localeName << " " << row.name;
            EXPECT_EQ(value, u"Caf\u00e9 Acme\u00ae") << localeName << " " << row.name;
        }
    });
}

TEST(AnsiCodePage, CharacterSetsDecodeToUtf16)
{
    const struct {
        std::string bytes;
        const char* charset;
        std::u16string text;
    } cases[] = {
        { "Caf\xE9 \x80\xAE", "CP1252", u"Caf\u00e9 \u20ac\u00ae" },
        { "\x93\xFA\x96\x7B", "CP932", u"\u65e5\u672c" },
        // Converters that hold a letter back for a combining mark give it before a bad byte and at the end.
        { "\xF9\xFF\xF9", "CP1255", u"\u05e9\uFFFD\u05e9" },
        { "a\xD2 \xD0", "CP1258", u"\u1ea3 \u0110" },
        { "a\xE9z", "UTF-8", u"a\uFFFDz" },
        { "a\xE9z", "ASCII", u"a\uFFFDz" },
        { "caf\xC3\xA9", "NO-SUCH-CHARSET", u"caf\u00e9" },
        { std::string(20000, '\xE9'), "ISO-8859-1", std::u16string(20000, u'\u00e9') },
        { "", "CP1252", u"" },
    };
    // Bytes a charset cannot read become U+FFFD, an unknown charset name still returns text
    // instead of failing, a 20000-byte input converts whole, and empty input gives empty text.
    for (const auto& row : cases)
        EXPECT_EQ(platform::fromCharset(row.bytes, row.charset), row.text) << row.charset;
}

TEST(InfFile, StringsOfTheSystemLanguage)
{
    const std::u16string text = u"[A]\nk = %Name%, %Only%\n"
                                u"[Strings]\nName = English\nOnly = Plain\n"
                                u"[strings.0411]\nName = Japanese\n"
                                u"[Strings.0407]\nName = German\n[Strings.040C]\nName = French\n";
    const struct {
        const char* locale;
        std::vector<std::u16string> fields;
    } cases[] = {
        { "ja_JP.UTF-8", { u"Japanese", u"Plain" } },
        { "de_AT.UTF-8", { u"German", u"Plain" } },
        { "fr_FR", { u"French", u"Plain" } },
        { "it_IT.UTF-8", { u"English", u"Plain" } },
        { "C.UTF-8", { u"English", u"Plain" } },
    };
    // LC_ALL picks a [Strings.xxxx] section, matched regardless of case; keys missing there, such
    // as Only, come from plain [Strings], and de_AT reads [Strings.0407], so only the language has
    // to match.
    for (const auto& row : cases) {
        // The override is made inside the loop, so each row sets LC_ALL again before its parse.
        kvotest::EnvironmentOverride environment;
        environment.set("LC_ALL", row.locale);
        EXPECT_EQ(parse(text).section(u"A")->front().fields, row.fields) << row.locale;
    }
}

TEST(InfFile, ArbitraryTextNeverBreaksTheReader)
{
    const std::u16string alphabet = u"[]=,;\"\\%\r\n \tabcXYZ019.\u00e9\u30c9";
    unsigned seed = 777;
    int loaded = 0;
    // 2000 texts built from characters the INF syntax treats specially must each load, and lookups
    // and substitute on every section they produce must return without failing.
    for (int round = 0; round < 2000; ++round) {
        std::u16string text;
        // At most 299 characters keeps every line under maxLineLength, which is why all 2000 texts
        // are expected to load.
        const size_t length = round % 300;
        for (size_t i = 0; i < length; ++i) {
            // A fixed seed and linear congruential step give the same texts on every run.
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

TEST(InfFile, FileOfTheLargestSizeWithManySectionsAndStringsLoads)
{
    const int strings = 40000;
    int sections = 0;
    kvotest::TempDir dir;
    dir.write("many.inf", kvotest::largestManySectionsInf(strings, sections));
    platform::InfFile inf;
    std::string error;
    ASSERT_TRUE(inf.load(dir.file("many.inf"), error)) << error;
    // The generator reports through sections how many sections it wrote; the loaded file must list
    // exactly two more than that, and USES must hold one line per string, with the last one
    // resolving to v39999.
    EXPECT_EQ(inf.sectionNames().size(), static_cast<size_t>(sections + 2));
    ASSERT_TRUE(inf.hasSection(u"N" + std::u16string(u"0")));
    const std::vector<platform::InfFile::Line>* uses = inf.section(u"USES");
    ASSERT_NE(uses, nullptr);
    ASSERT_EQ(uses->size(), static_cast<size_t>(strings));
    EXPECT_EQ(uses->back().fields, std::vector<std::u16string> { u"v39999" });
}

TEST(InfFile, LoadTimeGrowsLinearlyWithSectionsAndStrings)
{
    // Each section name and string key is looked up once, not compared with every earlier one: four times
    // the sections and strings take about four times the processor time (up to six when other programs take
    // the cache), where comparing with every earlier one takes sixteen. The least of several loads of each
    // size, taken in turns, keeps out what other programs cost; a ratio that still lands high is measured
    // again.
    kvotest::TempDir dir;
    dir.write("small.inf", kvotest::manySectionsInf(2000, 8000));
    dir.write("large.inf", kvotest::manySectionsInf(8000, 32000));
    const kvotest::Growth growth
        = kvotest::leastTimeRatio([&] { return kvotest::loadSeconds(dir.file("small.inf")); },
            [&] { return kvotest::loadSeconds(dir.file("large.inf")); }, 9);
    ASSERT_TRUE(growth.measured);
    // A limit of 9 sits between the linear four to six and the sixteen of comparing each name with
    // every earlier one.
    EXPECT_LT(growth.ratio, 9) << "four times the sections and strings: " << growth.large << " s against "
                               << growth.small << " s";
}
