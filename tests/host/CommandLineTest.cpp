// The host's switch table, its token rules and the command-line echo.
#include "HostTestSupport.h"

#include "HostStrings.h"

using kvotest::u16;

namespace {

// A plain copy of what one parse left in the session, so rows can name a flag through a pointer to
// member.
struct Switches {
    bool silent = false, nui = false, force = false, e = false, g = false, reboot = false, user = false,
         hwdbypass = false;
    int timeout = 0;
    std::u16string target, path, message;
};

// A fresh session per call, so nothing carries over from an earlier parse.
Switches parse(const std::string& commandLine)
{
    SetupSession session;
    session.parseCommandLine(u16(commandLine));
    Switches s;
    s.silent = session.silent();
    s.nui = session.nui();
    s.force = session.force();
    s.e = session.e();
    s.g = session.g();
    s.reboot = session.rebootSwitch();
    s.user = session.user();
    s.hwdbypass = session.hwdbypass();
    s.timeout = session.rebootTimeout();
    s.target = session.target();
    s.path = session.dllPath();
    s.message = session.rebootMessage();
    return s;
}

struct FlagRow {
    const char* commandLine;
    bool Switches::*flag;
};

class FlagSwitch : public ::testing::TestWithParam<FlagRow> { };

TEST_P(FlagSwitch, SetsItsFlagInAnyCase)
{
    // .* applies the row's member pointer to the parsed copy.
    EXPECT_TRUE(parse(GetParam().commandLine).*(GetParam().flag)) << GetParam().commandLine;
    // An unknown switch and a longer word that starts with a switch name set none of the flags, so
    // only whole tokens match.
    Switches none = parse("/unknown --silentx");
    EXPECT_FALSE(none.*(GetParam().flag));
}

// Switches are accepted with a /, - or -- prefix in any case, and several also have a one-letter
// form.
INSTANTIATE_TEST_SUITE_P(Forms, FlagSwitch,
    ::testing::Values(FlagRow { "/silent", &Switches::silent }, FlagRow { "/S", &Switches::silent },
        FlagRow { "/SILENT", &Switches::silent }, FlagRow { "/nui", &Switches::nui },
        FlagRow { "-NUI", &Switches::nui }, FlagRow { "--nui", &Switches::nui },
        FlagRow { "/force", &Switches::force }, FlagRow { "--force", &Switches::force },
        FlagRow { "-f", &Switches::force }, FlagRow { "/F", &Switches::force },
        FlagRow { "/e", &Switches::e }, FlagRow { "-e", &Switches::force }, FlagRow { "/g", &Switches::g },
        FlagRow { "-G", &Switches::force }, FlagRow { "/reboot", &Switches::reboot },
        FlagRow { "--reboot", &Switches::reboot }, FlagRow { "-r", &Switches::reboot },
        FlagRow { "/user", &Switches::user }, FlagRow { "-u", &Switches::user },
        FlagRow { "--USER", &Switches::user }, FlagRow { "/hwdbypass", &Switches::hwdbypass }));

// /target and -n take the next token as their value. /lib: takes the rest of its own token in any
// case, and an empty rest gives an empty path.
TEST(CommandLine, ValueSwitches)
{
    EXPECT_EQ(parse("/target 127.1.2.3").target, u"127.1.2.3");
    EXPECT_EQ(parse("-n 127.1.2.3").target, u"127.1.2.3");
    EXPECT_EQ(parse("/tHVX-B").timeout, 0u);
    EXPECT_EQ(parse("/lib:/opt/x/Vorpane.so").path, u"/opt/x/Vorpane.so");
    EXPECT_EQ(parse("/LIB:plug.so").path, u"plug.so");
    EXPECT_EQ(parse("/lib:").path, u"");
    EXPECT_EQ(parse("/reboot_message Goodbye").message, u"Goodbye");
}

// Leading white space is skipped, one sign is allowed and reading stops at the first non-digit.
// "0x" is no prefix, so "0x10" gives 0, and values past the range come back as 2147483647 or
// -2147483648.
TEST(CommandLine, TheTimeOutIsReadAsTheCLibraryReadsADecimalInteger)
{
    struct Row {
        const char* value;
        int timeout;
    };
    const Row rows[] = {
        { "30", 30 }, { "45s", 45 }, { "soon", 0 }, { "+30", 30 }, { "-30", -30 }, { "-0", 0 }, { "+", 0 },
        { "+-3", 0 }, { "0030", 30 },
        { "\t12", 12 }, // a tab is white space to the C library, not a token separator
        { "0x10", 0 }, { "2147483647", 2147483647 },
        { "99999999999", 2147483647 }, // out of range: the largest long
        { "-99999999999", -2147483647 - 1 }, // the smallest long
    };
    for (const Row& row : rows)
        EXPECT_EQ(parse(std::string("/t ") + row.value).timeout, row.timeout) << row.value;
}

// Only spaces split tokens. The opening quote stays in "two, the rest of the quoted text is an
// unknown token, and "/s<tab>/f" is one token that matches neither switch.
TEST(CommandLine, BlanksOnlySeparateTokensAndQuotesMeanNothing)
{
    Switches s = parse("  /reboot_message   \"two words\"   /s\t/f");
    EXPECT_EQ(s.message, u"\"two");
    EXPECT_TRUE(s.silent == false) << "a tab does not separate tokens";
    EXPECT_FALSE(s.force);
    Switches t = parse("/reboot_message two words /s");
    EXPECT_EQ(t.message, u"two");
    EXPECT_TRUE(t.silent);
}

// A token taken as a value is still tested as a switch itself. "/hwdbypass" becomes both the
// target and a flag, and "/t" becomes the target while also reading 30 as the timeout.
TEST(CommandLine, AValueTokenGoesThroughTheRemainingTests)
{
    Switches s = parse("/target /hwdbypass");
    EXPECT_EQ(s.target, u"/hwdbypass");
    EXPECT_TRUE(s.hwdbypass);
    Switches t = parse("/target /t 30");
    EXPECT_EQ(t.target, u"/t");
    EXPECT_EQ(t.timeout, 30);
}

// A repeated value switch keeps the last value. One left without a following token keeps what it
// had, which is 0 or empty on a fresh session.
TEST(CommandLine, TheLastValueWinsAndAMissingValueIsIgnored)
{
    EXPECT_EQ(parse("/target 127.0.1.1 /target 127.0.2.2").target, u"127.0.2.2");
    Switches s = parse("/target 127.0.1.1 /target");
    EXPECT_EQ(s.target, u"127.0.1.1");
    EXPECT_EQ(parse("/s /t").timeout, 0);
    EXPECT_TRUE(parse("/reboot_message").message.empty());
}

// Limits differ by switch: a target over 25 characters is dropped whole, a reboot message is cut
// to 511, and a /lib: path keeps up to 259 characters but is dropped at 260.
TEST(CommandLine, OverlongValues)
{
    std::string longTarget(26, '9');
    EXPECT_EQ(parse("/target " + longTarget).target, u"") << "an address is refused, not cut";
    EXPECT_EQ(parse("/target " + std::string(25, '9')).target, u16(std::string(25, '9')));
    std::string longMessage(600, 'm');
    EXPECT_EQ(parse("/reboot_message " + longMessage).message.size(), 511u);
    EXPECT_EQ(parse("/lib:" + std::string(259, 'p')).path.size(), 259u);
    EXPECT_EQ(parse("/lib:" + std::string(260, 'p')).path, u"");
}

class EchoTest : public kvotest::HostTest { };

// The echo uses fixed short forms such as /f, /r and /t rather than the typed text. /e leaves out
// /g and /f, /g leaves out /f, the target goes on its own line, and /user, /lib: and /t 0 add
// nothing.
TEST_F(EchoTest, EchoOfTheGivenSwitches)
{
    struct Row {
        const char* commandLine;
        const char16_t* echo;
    };
    const Row rows[] = {
        { "/e", u"Command Line Parameters Given: /e \r\n" },
        { "/e /g /f", u"Command Line Parameters Given: /e \r\n" },
        { "/g /f /s /target 127.0.10.9",
            u"Command Line Parameters Given: /g /s \nController IP is  :127.0.10.9\r\n" },
        { "/force /reboot /nui /t 5 /hwdbypass /reboot_message bye",
            u"Command Line Parameters Given: /f /r /nui /t /hwdbypass/reboot_message \r\n" },
        { "/user /lib:x.so /t 0", u"Command Line Parameters Given: \r\n" },
    };
    for (const Row& row : rows) {
        SetupSession session;
        session.parseCommandLine(u16(row.commandLine));
        session.logCommandLine();
        std::u16string text = session.logText();
        // The log holds earlier lines, so the comparison starts where the echo does.
        std::size_t at = text.find(u"Command Line Parameters Given: ");
        ASSERT_NE(at, std::u16string::npos);
        EXPECT_EQ(text.substr(at), row.echo) << row.commandLine;
    }
}

// The target is added to the title after two spaces only when /user is given; without it the same
// target leaves the plain title.
TEST_F(EchoTest, TitleShowsTheTargetWithUser)
{
    script("version=100\nstate=4\n");
    SetupSession session;
    session.parseCommandLine(u"/user /target 127.0.30.40 /s /lib:" + u16(kvotest::pluginPath("TestSetup")));
    session.run();
    EXPECT_EQ(session.title(), u"NKE Setup  127.0.30.40");
    SetupSession plain;
    plain.parseCommandLine(u"/target 127.0.30.40 /s /lib:" + u16(kvotest::pluginPath("TestSetup")));
    plain.run();
    EXPECT_EQ(plain.title(), u"NKE Setup");
}

// Only the part before the underscore counts, and de, ja, fr, es and it are kept, while pt, C and
// an empty value give en. LC_ALL is restored afterwards, as an empty value if it was unset.
TEST(UiLanguage, FromTheLocaleName)
{
    struct Row {
        const char* locale;
        const char16_t* code;
    };
    const Row rows[] = { { "de_DE.UTF-8", u"de" }, { "pt_BR.UTF-8", u"en" }, { "ja_JP.eucJP", u"ja" },
        { "fr_CA", u"fr" }, { "es_ES@euro", u"es" }, { "it_IT", u"it" }, { "C", u"en" }, { "", u"en" } };
    const char* saved = std::getenv("LC_ALL");
    std::string keep = saved != nullptr ? saved : "";
    for (const Row& row : rows) {
        ::setenv("LC_ALL", row.locale, 1);
        EXPECT_EQ(getUiLanguage(), row.code) << row.locale;
    }
    ::setenv("LC_ALL", keep.c_str(), 1);
}

// Every id has non-empty English and Japanese texts that differ and take the same number of %s.
// Unknown ids give an empty string, and unknown languages fall back to English for both the text
// and languageToLangId.
TEST(StringTable, EnglishAndJapaneseUnderTheSameIds)
{
    const unsigned ids[] = { 100, 501, 502, 503, 504, 505, 600, 601, 602, 603, 700, 701, 702, 703, 704, 705,
        706, 707, 708, 709, 710, 711, 712, 713, 714, 715, 716, 717, 1000, 1001, 1002, 1003, 2000, 2001, 2002,
        2003, 2004, 2005, 2006, 2007, 2008, 2009, 2010, 2011 };
    for (unsigned id : ids) {
        std::u16string en = loadStringInLanguage(id, u"en");
        std::u16string ja = loadStringInLanguage(id, u"ja");
        EXPECT_FALSE(en.empty()) << id;
        EXPECT_FALSE(ja.empty()) << id;
        EXPECT_NE(en, ja) << id;
        // Both tables take the same arguments.
        auto count = [](const std::u16string& s) {
            std::size_t n = 0;
            // Restarting one past each match counts every %s once.
            for (std::size_t at = s.find(u"%s"); at != std::u16string::npos; at = s.find(u"%s", at + 1))
                ++n;
            return n;
        };
        EXPECT_EQ(count(en), count(ja)) << id;
    }
    EXPECT_EQ(loadStringInLanguage(714, u"en"), u"Setup is unable to load a setup DLL");
    EXPECT_EQ(loadStringInLanguage(714, u"de"), u"Setup is unable to load a setup DLL")
        << "other languages fall back";
    EXPECT_EQ(loadStringInLanguage(9999, u"en"), u"");
    EXPECT_EQ(languageToLangId(u"ja"), 0x0811);
    EXPECT_EQ(languageToLangId(u"en"), 0x0809);
    EXPECT_EQ(languageToLangId(u"xx"), 0x0809);
    char16_t small[8];
    // With room for 5 characters the call copies 4 and returns 4, leaving space for the
    // terminator.
    EXPECT_EQ(loadStringInLanguage(100, small, 5, u"en"), 4);
    EXPECT_EQ(std::u16string(small), u"NKE ");
}
} // namespace
