// The framework's free functions and the platform pieces under them: languages, "%NAME%" expansion,
// Shift_JIS pairs, programs, module folder, files and disk space.
#include "framework/package/ComponentSupport.h"
#include "PackageTestSupport.h"
#include "platform/EnvironmentExpansion.h"
#include "platform/ProcessRun.h"
#include "platform/ShiftJisDecoder.h"
#include "platform/SystemLanguage.h"
#include "platform/WideText.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <csignal>
#include <sys/types.h>
#include <unistd.h>

namespace {

TEST(SystemLanguage, FromTheLocaleEnvironment)
{
    // LC_ALL wins over LC_MESSAGES, which wins over LANG, and empty values are passed over; the
    // first two letters are lowercased, so "DE_de" gives "de", and anything outside en, fr, it,
    // de, es and ja, including "C" and "POSIX", gives "en".
    const struct {
        const char* all;
        const char* messages;
        const char* lang;
        const char* expected;
    } cases[] = {
        { nullptr, nullptr, "de_DE.UTF-8", "de" },
        { nullptr, nullptr, "fr_CA", "fr" },
        { nullptr, nullptr, "es_ES@euro", "es" },
        { nullptr, nullptr, "it", "it" },
        { nullptr, nullptr, "ja_JP.eucJP", "ja" },
        { nullptr, nullptr, "pt_BR.UTF-8", "en" },
        { nullptr, nullptr, "C", "en" },
        { nullptr, nullptr, nullptr, "en" },
        { nullptr, "ja_JP.UTF-8", "de_DE.UTF-8", "ja" },
        { "fr_FR.UTF-8", "ja_JP.UTF-8", "de_DE.UTF-8", "fr" },
        { "", "", "it_IT.UTF-8", "it" },
        { "POSIX", nullptr, "de_DE", "en" },
        { nullptr, nullptr, "DE_de", "de" },
    };
    for (const auto& row : cases) {
        pkgtest::EnvironmentOverride env;
        env.set("LC_ALL", row.all);
        env.set("LC_MESSAGES", row.messages);
        env.set("LANG", row.lang);
        EXPECT_EQ(row.expected, platform::systemLanguage()) << (row.lang ? row.lang : "(no LANG)");
        // The comparison reads up to the first NUL, so it passes only if getSystemLanguage writes
        // both letters and a terminator into the third unit.
        char16_t buffer[3] = { u'#', u'#', u'#' };
        getSystemLanguage(buffer);
        EXPECT_EQ(std::u16string(row.expected, row.expected + 2), std::u16string(buffer));
    }
}

TEST(ComponentSupport, LanguageIdsAndColumns)
{
    const struct {
        const char16_t* code;
        uint16_t langId;
        int column;
    } cases[] = {
        { u"fr", 0x80C, 1 },
        { u"it", 0x810, 2 },
        { u"de", 0x807, 3 },
        { u"es", 0x80A, 4 },
        { u"ja", 0x811, 5 },
        { u"JA", 0x811, 5 },
        { u"en", 0x809, 0 },
        { u"pt", 0x809, 0 },
        { u"", 0x809, 0 },
        { nullptr, 0x809, 0 },
    };
    // Every code outside fr, it, de, es and ja, including empty and null, maps to English with
    // 0x809 and column 0, and "JA" shows that the codes match ignoring case.
    for (const auto& row : cases) {
        EXPECT_EQ(row.langId, languageToLangId(row.code));
        EXPECT_EQ(row.column, languageColumn(row.code));
    }
}

TEST(EnvironmentExpansion, ReplacesReferences)
{
    pkgtest::EnvironmentOverride env;
    env.set("KVO_X", "C:\\Program Files");
    env.set("KVO_EMPTY", "");
    env.set("KVO_UTF8", "d\xC3\xA9j\xC3\xA0");
    env.set("KVO_NOT_SET", nullptr);
    const struct {
        const char16_t* text;
        const char16_t* expected;
    } cases[] = {
        { u"%KVO_X%\\kvo", u"C:\\Program Files\\kvo" },
        { u"%kvo_x%", u"C:\\Program Files" },
        { u"a%KVO_EMPTY%b", u"ab" },
        { u"%KVO_UTF8%", u"d\u00E9j\u00E0" },
        { u"%KVO_NOT_SET%\\x", u"%KVO_NOT_SET%\\x" },
        { u"100%", u"100%" },
        { u"%%", u"%%" },
        { u"%KVO_NOT_SET%%KVO_X%", u"%KVO_NOT_SET%C:\\Program Files" },
        { u"%KVO_X%%KVO_X%", u"C:\\Program FilesC:\\Program Files" },
        { u"no references", u"no references" },
    };
    for (const auto& row : cases) {
        std::u16string out = u"before";
        // out starts as "before" and must be replaced whole; an unset name stays as written, and
        // scanning goes on after it, so a following "%KVO_X%" still expands, while a lone or
        // doubled "%" is kept.
        ASSERT_TRUE(platform::expandEnvironment(row.text, 260, out));
        EXPECT_EQ(std::u16string(row.expected), out);
    }
}

TEST(EnvironmentExpansion, RefusesWhatDoesNotFit)
{
    pkgtest::EnvironmentOverride env;
    env.set("KVO_LONG", std::string(300, 'x').c_str());
    std::u16string out = u"kept";
    // With a limit of 260 the result must be shorter than the limit: 259 characters fit, 260 are
    // refused, and a refusal leaves out unchanged.
    EXPECT_FALSE(platform::expandEnvironment(u"%KVO_LONG%", 260, out));
    EXPECT_EQ(u"kept", out);
    EXPECT_TRUE(platform::expandEnvironment(std::u16string(259, u'a'), 260, out));
    EXPECT_FALSE(platform::expandEnvironment(std::u16string(260, u'a'), 260, out));
}

TEST(ShiftJisDecoder, DecodesCodePage932)
{
    platform::ShiftJisDecoder decoder;
    ASSERT_TRUE(decoder.isOpen());
    EXPECT_EQ(0x65E5, decoder.decode(0x93, 0xFA)); // 日
    EXPECT_EQ(0x3042, decoder.decode(0x82, 0xA0)); // あ
    EXPECT_EQ(0x2460, decoder.decode(0x87, 0x40)); // ① (a CP932 extension)
    EXPECT_EQ(0xFF5E, decoder.decode(0x81, 0x60)); // the wave dash as Windows maps it
    EXPECT_EQ(-1, decoder.decode(0x93, 0x20));
    EXPECT_EQ(-1, decoder.decode(0x81, 0x7F));
}

TEST(ProcessRun, SplitsWindowsCommandLines)
{
    const struct {
        const char* line;
        std::vector<std::string> args;
    } cases[] = {
        { "setup.exe /s /v", { "setup.exe", "/s", "/v" } },
        { "\"C:\\Program Files\\x.exe\"  a\tb", { "C:\\Program Files\\x.exe", "a", "b" } },
        { "a\\\\\"b c\" d", { "a\\b c", "d" } },
        { "a\\\"b", { "a\"b" } },
        { "a\\b\\\\c", { "a\\b\\\\c" } },
        { "\"\"", { "" } },
        { "   ", {} },
    };
    for (const auto& row : cases)
        EXPECT_EQ(row.args, platform::splitCommandLine(row.line)) << row.line;
}

TEST(ComponentSupport, RunAndWaitInAFolder)
{
    pkgtest::CurrentFolder folder;
    folder.write("work/marker", "");
    const std::string before = std::filesystem::current_path();
    int exitCode = 99;
    // 1 means the program started and exitCode holds its status; "work" is taken relative to the
    // current folder, which is the same again once the call returns.
    ASSERT_EQ(1, runAndWait(u"/bin/sh -c \"test -f marker && exit 7\"", u"work", &exitCode, 10000));
    EXPECT_EQ(7, exitCode);
    EXPECT_EQ(before, std::filesystem::current_path().string());
    ASSERT_EQ(1, runAndWait(u"/bin/sh -c \"exit 3\"", nullptr, &exitCode, 0xFFFFFFFFu));
    EXPECT_EQ(3, exitCode);
    // A missing program, a missing folder and an empty command line all give 0.
    EXPECT_EQ(0, runAndWait(u"/nonexistent/program", nullptr, &exitCode, 1000));
    EXPECT_EQ(0, runAndWait(u"/bin/true", u"missing-folder", &exitCode, 1000));
    EXPECT_EQ(0, runAndWait(u"", nullptr, &exitCode, 1000));
}

TEST(ComponentSupport, RunAndWaitTimesOut)
{
    kvotest::TempDir dir;
    const std::string pidFile = dir.file("pid");
    int exitCode = 99;
    const auto start = std::chrono::steady_clock::now();
    // 1 s, scaled by the time factor; the program keeps running, with its output away from the test's.
    const std::string command
        = "/bin/sh -c \"echo $$ >" + pidFile + "; exec /bin/sleep 20 </dev/null >/dev/null 2>&1\"";
    ASSERT_EQ(1, runAndWait(platform::utf8ToUtf16(command).c_str(), nullptr, &exitCode, 1000));
    const auto waited = std::chrono::steady_clock::now() - start;
    // A wait that times out reports -1 and returns without waiting for the program to end.
    EXPECT_EQ(-1, exitCode);
    EXPECT_LT(waited, std::chrono::seconds(10)) << "not waited for the program's end";
    // The test ends the program it left running.
    std::ifstream in(pidFile);
    pid_t pid = 0;
    ASSERT_TRUE(in >> pid) << "the program wrote no process id";
    ASSERT_GT(pid, 0);
    ::kill(pid, SIGKILL);
}

// This process's children: how many have ended and were never collected, and whether one still runs the
// given command line (its words each ended by NUL).
struct Children {
    // Children that have ended but were never collected.
    int zombies = 0;
    // Set when a living child's command line equals the one searched for.
    bool running = false;
};

Children children(const std::string& command)
{
    Children found;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        std::ifstream in(entry.path() / "stat");
        std::string stat;
        if (!in || !std::getline(in, stat))
            continue;
        // pid (name) state ppid ...: the name may hold blanks, so read after its closing parenthesis.
        const size_t close = stat.rfind(')');
        if (close == std::string::npos)
            continue;
        std::istringstream rest(stat.substr(close + 1));
        char state = 0;
        long parent = 0;
        // The state letter and parent id follow the name; only this process's direct children are
        // counted.
        if (!(rest >> state >> parent) || parent != static_cast<long>(getpid()))
            continue;
        if (state == 'Z') {
            ++found.zombies;
        } else {
            std::ifstream cmdline(entry.path() / "cmdline", std::ios::binary);
            // cmdline holds each word ended by a NUL, which is why callers build the command with
            // NULs.
            const std::string words(
                (std::istreambuf_iterator<char>(cmdline)), std::istreambuf_iterator<char>());
            found.running = found.running || words == command;
        }
    }
    return found;
}

TEST(ComponentSupport, ProgramsNotWaitedForLeaveNoZombies)
{
    const std::string sleeper = std::string("/bin/sleep") + '\0' + "0.3" + '\0';
    // Zombies left by earlier tests form the baseline, so only new ones count against this test.
    const int before = children(sleeper).zombies;
    int exitCode = 99;
    // A wait of 0 starts the program and returns at once without touching exitCode.
    ASSERT_EQ(1, runAndWait(u"/bin/true", nullptr, &exitCode, 0));
    EXPECT_EQ(99, exitCode) << "no wait, no exit code";
    // Ends well after the (scaled) wait has given up.
    ASSERT_EQ(1, runAndWait(u"/bin/sleep 0.3", nullptr, &exitCode, 1));
    EXPECT_EQ(-1, exitCode);
    // Both programs end and are collected; a minute leaves room for a loaded machine.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    Children now = children(sleeper);
    // Polls every 20 ms until sleep has ended and the zombie count is back at the baseline, or the
    // minute runs out.
    while ((now.running || now.zombies > before) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        now = children(sleeper);
    }
    EXPECT_FALSE(now.running);
    EXPECT_EQ(before, now.zombies);
}

TEST(ComponentSupport, ModuleFolder)
{
    char16_t buffer[4096];
    // A null handle names the running program itself, so the folder must match the target of
    // /proc/self/exe.
    setModuleHandle(nullptr);
    ASSERT_EQ(1, getModuleFolder(buffer, 4096));
    std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe");
    EXPECT_EQ(self.parent_path().u16string(), std::u16string(buffer));
    setModuleHandle(reinterpret_cast<const void*>(&getModuleFolder));
    ASSERT_EQ(1, getModuleFolder(buffer, 4096)) << "an address in this program names its folder too";
    EXPECT_EQ(self.parent_path().u16string(), std::u16string(buffer));
    // A buffer of 2 units can't hold the folder, so the call gives 0.
    EXPECT_EQ(0, getModuleFolder(buffer, 2));
    int onStack = 0;
    setModuleHandle(&onStack);
    EXPECT_EQ(0, getModuleFolder(buffer, 4096)) << "a stack address belongs to no module";
    // Restores the null handle so later tests see the program's own folder.
    setModuleHandle(nullptr);
}

TEST(ComponentSupport, FilesAndDiskSpace)
{
    pkgtest::CurrentFolder folder;
    folder.write("Sub/File.txt", "x");
    // Backslash separators work and the name matches ignoring case; a folder doesn't count as a
    // file, and null or empty names give false.
    EXPECT_TRUE(fileExists(u"sub\\file.txt"));
    EXPECT_FALSE(fileExists(u"sub"));
    EXPECT_FALSE(fileExists(u"none.txt"));
    EXPECT_FALSE(fileExists(nullptr));
    EXPECT_FALSE(fileExists(u""));
    // An existing folder reports some free space; a missing folder and a null name report 0.
    EXPECT_GT(getFreeDiskSpace(u"sub"), 0u);
    EXPECT_EQ(0u, getFreeDiskSpace(u"missing\\folder"));
    EXPECT_EQ(0u, getFreeDiskSpace(nullptr));
}

} // namespace

TEST(ComponentSupport, ProductSuiteFromTheRegistry)
{
    kvotest::TempDir drive;
    pkgtest::EnvironmentOverride env;
    // SYSTEMDRIVE points at the temporary folder, so hasProductSuite looks for the registry store
    // under it.
    env.set("SYSTEMDRIVE", drive.path().c_str());
    EXPECT_FALSE(hasProductSuite(u"Blade")) << "no registry store";
    // "Blade", "Enterprise"
    drive.write("KVOSYSTEM/registry.reg",
        "[HKEY_LOCAL_MACHINE\\System\\CurrentControlSet\\Control\\ProductOptions]\r\n"
        "\"ProductSuite\"=hex(7):42,00,6c,00,61,00,64,00,65,00,00,00,45,00,6e,00,74,00,65,00,72,00,70,00,72,"
        "\\\r\n"
        "  00,69,00,73,00,65,00,00,00,00,00\r\n");
    EXPECT_TRUE(hasProductSuite(u"Blade"));
    EXPECT_TRUE(hasProductSuite(u"Enterprise"));
    // Only whole entries match: "Enter" is just the start of "Enterprise", and empty and null
    // names give false.
    EXPECT_FALSE(hasProductSuite(u"Enter"));
    EXPECT_FALSE(hasProductSuite(u""));
    EXPECT_FALSE(hasProductSuite(nullptr));
}
