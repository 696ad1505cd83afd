// Text without a byte-order mark read for the locale: UTF-8 where it is UTF-8, else the ANSI code page of a
// Windows system of the locale's language; a locale with another character set keeps it.
#include "EnvironmentOverride.h"

#include "platform/AnsiCodePage.h"
#include "platform/LocaleName.h"

#include <gtest/gtest.h>

namespace {

// The locale variables as a row sets them; null leaves a variable unset.
struct LocaleVariables {
    // An empty string is set but empty. The rows show such a value is passed over just like an
    // unset one.
    const char* all;
    const char* ctype;
    const char* lang;
};

// All three variables are set on every row, even when left unset, so nothing from the test's own
// environment reaches a row.
void setLocale(kvotest::EnvironmentOverride& environment, const LocaleVariables& locale)
{
    environment.set("LC_ALL", locale.all);
    environment.set("LC_CTYPE", locale.ctype);
    environment.set("LANG", locale.lang);
}

// Prints "-" for an unset variable, so a failing row is labelled, for example, "- - en_US.UTF-8".
std::string label(const LocaleVariables& locale)
{
    return std::string(locale.all ? locale.all : "-") + " " + (locale.ctype ? locale.ctype : "-") + " "
        + (locale.lang ? locale.lang : "-");
}

} // namespace

TEST(AnsiCodePage, TextIsReadInTheCodePageOfTheLocaleLanguage)
{
    // Each row gives raw bytes and the text they must read as under the row's locale. In a UTF-8
    // locale, well-formed UTF-8 is read as UTF-8. Any other text is read in the Windows code page
    // of the locale's language, even when only one sequence in it is broken, as the "ok " row
    // shows. A language with no code page keeps the locale's own decoding, where a lone high byte
    // becomes U+FFFD.
    const struct {
        LocaleVariables locale;
        std::string bytes;
        std::u16string text;
    } cases[] = {
        // Locales that need not be installed: the name says language and character set.
        { { "C.UTF-8", nullptr, nullptr }, "Caf\xE9 \x80\xAE", u"Caf\u00e9 \u20ac\u00ae" },
        { { nullptr, nullptr, "en_US.UTF-8" }, "Caf\xE9 \x80\xAE", u"Caf\u00e9 \u20ac\u00ae" },
        { { nullptr, nullptr, "en_GB.utf8" }, "Caf\xE9", u"Caf\u00e9" },
        { { nullptr, nullptr, "de_DE.UTF-8@euro" }, "Gr\xFC\xDF", u"Gr\u00fc\u00df" },
        // No locale at all is "C", whose ASCII reads no byte above 0x7F.
        { { nullptr, nullptr, nullptr }, "Caf\xE9", u"Caf\u00e9" },
        { { "POSIX", nullptr, nullptr }, "Caf\xE9", u"Caf\u00e9" },
        { { nullptr, nullptr, "ja_JP.UTF-8" }, "\x93\xFA\x96\x7B", u"\u65e5\u672c" },
        { { nullptr, nullptr, "zh_CN.UTF-8" }, "\xD6\xD0\xCE\xC4", u"\u4e2d\u6587" },
        { { nullptr, nullptr, "zh_TW.UTF-8" }, "\xA4\xA4\xA4\xE5", u"\u4e2d\u6587" },
        { { nullptr, nullptr, "zh_HK.UTF-8" }, "\xA4\xA4\xA4\xE5", u"\u4e2d\u6587" },
        { { nullptr, nullptr, "ko_KR.UTF-8" }, "\xC7\xD1\xB1\xB9", u"\ud55c\uad6d" },
        { { nullptr, nullptr, "th_TH.UTF-8" }, "\xE4\xB7\xC2", u"\u0e44\u0e17\u0e22" },
        { { nullptr, nullptr, "pl_PL.UTF-8" }, "\xB3\xF3\x64\x9F", u"\u0142\u00f3d\u017a" },
        { { nullptr, nullptr, "ru_RU.UTF-8" }, "\xCF\xF0\xE8\xE2\xE5\xF2",
            u"\u041f\u0440\u0438\u0432\u0435\u0442" },
        { { nullptr, nullptr, "sr_RS.UTF-8" }, "\xE8", u"\u0438" },
        { { nullptr, nullptr, "sr_RS.UTF-8@latin" }, "\xE8", u"\u010d" },
        { { nullptr, nullptr, "el_GR.UTF-8" }, "\xE1", u"\u03b1" },
        { { nullptr, nullptr, "tr_TR.UTF-8" }, "\xFD", u"\u0131" },
        { { nullptr, nullptr, "uz_UZ.UTF-8" }, "\xFE", u"\u015f" },
        { { nullptr, nullptr, "uz_UZ.UTF-8@cyrillic" }, "\xE8", u"\u0438" },
        { { nullptr, nullptr, "he_IL.UTF-8" }, "\xF9", u"\u05e9" },
        { { nullptr, nullptr, "ar_EG.UTF-8" }, "\xC7", u"\u0627" },
        { { nullptr, nullptr, "lt_LT.UTF-8" }, "\xE8", u"\u010d" },
        { { nullptr, nullptr, "vi_VN.UTF-8" }, "\xD0", u"\u0110" },
        // The character type's locale decides: LC_ALL, then LC_CTYPE, then LANG.
        { { nullptr, "ja_JP.UTF-8", "en_US.UTF-8" }, "\x93\xFA", u"\u65e5" },
        { { "ru_RU.UTF-8", "ja_JP.UTF-8", "en_US.UTF-8" }, "\xE8", u"\u0438" },
        { { "", "", "el_GR.UTF-8" }, "\xE1", u"\u03b1" },
        // Well-formed UTF-8 stays UTF-8.
        { { nullptr, nullptr, "en_US.UTF-8" }, "Caf\xC3\xA9 \xE2\x82\xAC", u"Caf\u00e9 \u20ac" },
        { { nullptr, nullptr, "ja_JP.UTF-8" }, "\xE6\x97\xA5\xE6\x9C\xAC", u"\u65e5\u672c" },
        { { "C", nullptr, nullptr }, "plain", u"plain" },
        { { "C.UTF-8", nullptr, nullptr }, "", u"" },
        // Text that is not quite UTF-8 (an overlong form, a surrogate, a cut sequence) is in the code page.
        { { nullptr, nullptr, "en_US.UTF-8" }, "\xC0\xAF", u"\u00c0\u00af" },
        { { nullptr, nullptr, "en_US.UTF-8" }, "\xED\xA0\x80", u"\u00ed\u00a0\u20ac" },
        { { nullptr, nullptr, "en_US.UTF-8" }, "ok \xE6\x97", u"ok \u00e6\u2014" },
        { { nullptr, nullptr, "en_US.UTF-8" }, "\xF4\x91\x80\x80", u"\u00f4\u2018\u20ac\u20ac" },
        // A language without a known code page reads as before.
        { { nullptr, nullptr, "hi_IN.UTF-8" }, "Caf\xE9", u"Caf\uFFFD" },
        // A locale with another character set keeps it, also for text that would be UTF-8.
        { { nullptr, nullptr, "en_US.ISO-8859-15" }, "\xA4 \xC3\xA9", u"\u20ac \u00c3\u00a9" },
        { { nullptr, nullptr, "ja_JP.EUC-JP" }, "\xC6\xFC", u"\u65e5" },
    };
    // A new override for each row, so each row sets all three variables from scratch.
    for (const auto& row : cases) {
        kvotest::EnvironmentOverride environment;
        setLocale(environment, row.locale);
        EXPECT_EQ(platform::fromAnsiCodePage(row.bytes), row.text) << label(row.locale);
    }
}

TEST(AnsiCodePage, WindowsCodePageOfEachLanguage)
{
    // Code pages follow the language, the territory and the modifier, but not the codeset. Chinese
    // splits by territory (zh_SG 936, zh_MO 950). A modifier switches script (sr_RS@latin 1250
    // against sr_RS 1251, az_AZ@cyrillic 1251 against az_AZ 1254). C and POSIX give 1252. A
    // language without a Windows ANSI code page, an empty name or a malformed one gives 0.
    const struct {
        const char* locale;
        unsigned codePage;
    } cases[] = {
        { "C", 1252 },
        { "C.UTF-8", 1252 },
        { "POSIX", 1252 },
        { "en_US.UTF-8", 1252 },
        { "fr_CA", 1252 },
        { "nb_NO.UTF-8", 1252 },
        { "cy_GB.UTF-8", 1252 },
        { "br_FR.UTF-8", 1252 },
        { "fy_NL.UTF-8", 1252 },
        { "gd_GB.UTF-8", 1252 },
        { "oc_FR.UTF-8", 1252 },
        { "cs_CZ.UTF-8", 1250 },
        { "sr_RS@latin", 1250 },
        { "sr_RS", 1251 },
        { "uk_UA.UTF-8", 1251 },
        { "tg_TJ.UTF-8", 1251 },
        { "sah_RU.UTF-8", 1251 },
        { "az_AZ", 1254 },
        { "az_AZ@cyrillic", 1251 },
        { "ja_JP.UTF-8", 932 },
        { "zh_SG.UTF-8", 936 },
        { "zh_MO.UTF-8", 950 },
        { "ko_KR.EUC-KR", 949 },
        { "th_TH", 874 },
        { "fa_IR.UTF-8", 1256 },
        { "lv_LV.UTF-8", 1257 },
        { "hi_IN.UTF-8", 0 },
        { "ka_GE.UTF-8", 0 },
        { "", 0 },
        { "en fr", 0 },
    };
    // windowsAnsiCodePage takes a LocaleName built from the raw text, so malformed names such as
    // "en fr" reach it as well.
    for (const auto& row : cases)
        EXPECT_EQ(platform::windowsAnsiCodePage(platform::LocaleName(row.locale)), row.codePage)
            << row.locale;
}

TEST(LocaleName, PartsOfTheName)
{
    // The language and modifier come back lower-cased and the territory upper-cased, while the
    // codeset is kept as written ("big5", "utf8"). A missing part is an empty string, and a name
    // with no separators is all language.
    const struct {
        const char* name;
        const char* language;
        const char* territory;
        const char* codeset;
        const char* modifier;
    } cases[] = {
        { "en_US.UTF-8", "en", "US", "UTF-8", "" },
        { "sr_RS.UTF-8@Latin", "sr", "RS", "UTF-8", "latin" },
        { "de_DE@euro", "de", "DE", "", "euro" },
        { "zh_tw.big5", "zh", "TW", "big5", "" },
        { "C.utf8", "c", "", "utf8", "" },
        { "POSIX", "posix", "", "", "" },
        { "", "", "", "", "" },
    };
    for (const auto& row : cases) {
        const platform::LocaleName locale(row.name);
        EXPECT_EQ(locale.language(), row.language) << row.name;
        EXPECT_EQ(locale.territory(), row.territory) << row.name;
        EXPECT_EQ(locale.codeset(), row.codeset) << row.name;
        EXPECT_EQ(locale.modifier(), row.modifier) << row.name;
    }
}

TEST(LocaleName, CharacterSetAlsoOfALocaleThatIsNotInstalled)
{
    // charset answers without the locale being installed. C and POSIX give ANSI_X3.4-1968, and a
    // codeset written in the name is returned exactly as spelled, so "utf8" is not turned into
    // "UTF-8".
    const struct {
        const char* name;
        const char* charset;
    } cases[] = {
        { "C", "ANSI_X3.4-1968" },
        { "POSIX", "ANSI_X3.4-1968" },
        { "C.UTF-8", "UTF-8" },
        { "C.utf8", "utf8" },
        // No locale of this language exists: the name's codeset, else the "C" locale's set.
        { "xx_YY.KOI8-R", "KOI8-R" },
        { "xx_YY", "ANSI_X3.4-1968" },
        { "", "ANSI_X3.4-1968" },
    };
    for (const auto& row : cases)
        EXPECT_EQ(platform::LocaleName(row.name).charset(), row.charset) << row.name;
}

TEST(LocaleName, TheCharacterTypeLocaleFromTheEnvironment)
{
    // fromEnvironment takes LC_ALL, then the named category, then LANG, passing over empty values.
    // It names "C" when none of them is set.
    const struct {
        LocaleVariables locale;
        const char* name;
    } cases[] = {
        { { "ru_RU.UTF-8", "ja_JP.UTF-8", "en_US.UTF-8" }, "ru_RU.UTF-8" },
        { { nullptr, "ja_JP.UTF-8", "en_US.UTF-8" }, "ja_JP.UTF-8" },
        { { "", "", "en_US.UTF-8" }, "en_US.UTF-8" },
        { { nullptr, nullptr, nullptr }, "C" },
    };
    for (const auto& row : cases) {
        kvotest::EnvironmentOverride environment;
        setLocale(environment, row.locale);
        EXPECT_EQ(platform::LocaleName::fromEnvironment("LC_CTYPE").name(), row.name) << row.name;
    }
}

TEST(AnsiCodePage, TextIsWrittenInTheCharacterSetItIsReadIn)
{
    // One rule gives the locale's character set for reading and writing, also for names no system has.
    const struct {
        // localeCharset and toAnsiCodePage follow the same variables, so an LC_ALL of "C" wins
        // over a UTF-8 LANG. A character the set cannot hold, here the é in the ASCII rows, is
        // written as '?'.
        LocaleVariables locale;
        const char* charset;
        std::string bytes;
    } cases[] = {
        { { nullptr, nullptr, "xx_YY.UTF-8" }, "UTF-8", "caf\xC3\xA9" },
        { { "C.UTF-8", nullptr, nullptr }, "UTF-8", "caf\xC3\xA9" },
        { { nullptr, "xx_YY.ISO-8859-15", "C.UTF-8" }, "ISO-8859-15", "caf\xE9" },
        { { "C", nullptr, "C.UTF-8" }, "ANSI_X3.4-1968", "caf?" },
        { { nullptr, nullptr, nullptr }, "ANSI_X3.4-1968", "caf?" },
    };
    for (const auto& row : cases) {
        kvotest::EnvironmentOverride environment;
        setLocale(environment, row.locale);
        EXPECT_EQ(platform::localeCharset(), row.charset) << label(row.locale);
        EXPECT_EQ(platform::toAnsiCodePage(u"caf\u00e9"), row.bytes) << label(row.locale);
    }
}
