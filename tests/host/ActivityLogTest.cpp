// The activity log file: its blocks byte for byte, the banner rule, locking, WinPE and the code page.
#include "HostTestSupport.h"

#include "platform/AnsiCodePage.h"
#include "platform/Clock.h"
#include "platform/ExclusiveFile.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <sys/file.h>
#include <thread>

using kvotest::HostTest;

namespace {

// A rule of 75 dashes frames every block of the log; 75 is also the wrap width that the tests
// below check.
const std::string dash(75, '-');

// Builds the exact bytes of one run, with dates shown as "D - T" as maskTimes leaves them: an
// optional banner, the start block, the body, the end block and one empty line. Every line ends in
// CR LF.
std::string expectedRun(bool banner, const std::string& body)
{
    std::string text;
    if (banner)
        text += dash
            + "\r\nNKE Support Software Setup\r\nVersion 3.4.2.3\r\nActivity Log\r\nLog Created: D - T\r\n"
            + dash + "\r\n";
    text += dash + "\r\nSetup Session Beginned on D - T\r\n" + dash + "\r\n";
    text += body;
    text += dash + "\r\nSession Ended on D - T\r\n" + dash + "\r\n\r\n";
    return text;
}

// The callbacks carry an escaped "\r\n" or "\n" as text; in the log both end up as a real CR LF,
// as installBody shows.
const char* const installScript
    = "prop1=Test Component\nprop4=2.0\nprop3=1.0\nstate=5\nstateText=Drives ready\n"
      "callback=Flashing disk 1\\r\\n\ncallback=Done\\n\n";

// The lines the script above produces: a line holding one space separates sections, Name and New
// Version come from prop1 and prop4, and prop3's value does not appear.
const std::string installBody = "Command Line Parameters Given: /s \r\n"
                                "Name:            Test Component\r\n"
                                "New Version:     2.0\r\n"
                                "Beginning Silent Session...\r\n"
                                "The software is not installed on this system, but is supported for\r\n"
                                "installation.\r\n"
                                " \r\n"
                                "Drives ready\r\n"
                                " \r\n"
                                "  - the component will be installed\r\n"
                                "Flashing disk 1\r\n"
                                "Done\r\n"
                                "The operation was successful.\r\n";

} // namespace

// Two runs write to the same file: the first gets the banner, and the second is appended without
// one.
TEST_F(HostTest, LogFileByteForByteOverTwoRuns)
{
    script(installScript);
    ASSERT_EQ(runHost("/s"), 1);
    std::string first = expectedRun(true, installBody);
    EXPECT_EQ(kvotest::maskTimes(logFile()), first);

    ASSERT_EQ(runHost("/s"), 1);
    EXPECT_EQ(kvotest::maskTimes(logFile()), first + expectedRun(false, installBody))
        << "no banner on a file with earlier runs; one empty line between runs";
}

TEST_F(HostTest, AnEmptyLogFileGetsTheBanner)
{
    // An existing but empty log file is treated like a missing one and gets the banner.
    std::filesystem::create_directories(drive_->path() + "/KVOSYSTEM/log");
    drive_->write("KVOSYSTEM/log/kvosetup.log", "");
    script(installScript);
    ASSERT_EQ(runHost("/s"), 1);
    EXPECT_EQ(kvotest::maskTimes(logFile()), expectedRun(true, installBody));
}

TEST_F(HostTest, LongPlugInLinesAreWrappedAt75)
{
    // Builds 200 characters of short "drive0N " words so that wrapping can break between words.
    // The second callback is one 200-character word with no spaces, which must be cut hard into
    // 75, 75 and 50.
    std::string words;
    while (words.size() < 200)
        words += "drive0" + std::to_string(words.size() % 10) + " ";
    words.resize(200);
    script("state=5\ncallback=" + words + "\\r\\n\ncallback=" + std::string(200, 'Z') + "\\r\\n\n");
    ASSERT_EQ(runHost("/s"), 1);
    std::string file = logFile();
    for (const std::string& line : kvotest::lines(file, "\r\n"))
        EXPECT_LE(line.size(), 75u) << line;
    EXPECT_NE(file.find("\r\n" + std::string(75, 'Z') + "\r\n" + std::string(75, 'Z') + "\r\n"
                  + std::string(50, 'Z') + "\r\n"),
        std::string::npos);
    // The first LF must come straight after the first CR; the loop then checks every LF in the
    // file.
    EXPECT_EQ(file.find('\n', 0) - 1, file.find('\r')) << "lines end with CR LF";
    for (std::size_t at = file.find('\n'); at != std::string::npos; at = file.find('\n', at + 1))
        ASSERT_EQ(file[at - 1], '\r');
}

TEST_F(HostTest, LogGoesIntoTheExistingFolderWhateverItsCase)
{
    // The folders already exist in a different letter case. The log must go into them, no
    // KVOSYSTEM folder may be created beside them, and exactly one folder may remain in the drive
    // root.
    std::filesystem::create_directories(drive_->path() + "/KvoSystem/LOG");
    script("state=5\n");
    ASSERT_EQ(runHost("/s"), 1);
    EXPECT_FALSE(kvotest::readFile(drive_->path() + "/KvoSystem/LOG/kvosetup.log").empty());
    EXPECT_FALSE(std::filesystem::exists(drive_->path() + "/KVOSYSTEM"));
    int folders = 0;
    for (const auto& entry : std::filesystem::directory_iterator(drive_->path()))
        folders += entry.is_directory() ? 1 : 0;
    EXPECT_EQ(folders, 1);
}

TEST_F(HostTest, CharactersOutsideTheCodePageBecomeQuestionMarks)
{
    // The tests run with LC_ALL=C, whose character set is ASCII.
    script("state=5\ncallback=caf\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC ok\\r\\n\n");
    ASSERT_EQ(runHost("/s"), 1);
    std::string file = logFile();
    // Each character outside the set becomes one '?': é gives one and the two-character word gives
    // two.
    EXPECT_NE(file.find("\r\ncaf? ?? ok\r\n"), std::string::npos);
    EXPECT_NE(file.find("Session Ended on"), std::string::npos) << "the rest of the log is kept";
}

TEST(AnsiCodePage, ConvertsToTheNamedCharacterSet)
{
    EXPECT_EQ(platform::toCharset(u"caf\u00e9", "ISO-8859-1"), "caf\xE9");
    EXPECT_EQ(platform::toCharset(u"\u65e5\u672c", "CP932"), "\x93\xFA\x96\x7B");
    // A character outside the BMP, which takes two UTF-16 units, becomes a single '?'.
    EXPECT_EQ(platform::toCharset(u"a\u65e5b\U0001F600c", "ISO-8859-1"), "a?b?c");
    EXPECT_EQ(platform::toCharset(u"caf\u00e9", "NO-SUCH-CHARSET"), "caf\xC3\xA9")
        << "unknown sets give UTF-8";
    // 20000 units check that long input is converted whole.
    std::u16string big(20000, u'\u00e9');
    EXPECT_EQ(platform::toCharset(big, "ISO-8859-1"), std::string(20000, '\xE9'));
    EXPECT_EQ(platform::toCharset(big, "ASCII"), std::string(20000, '?'));
    EXPECT_FALSE(platform::localeCharset().empty());
}

TEST_F(HostTest, ALockedLogIsRetried30TimesThenGivenUp)
{
    std::filesystem::create_directories(drive_->path() + "/KVOSYSTEM/log");
    // The holder keeps the log locked for the whole run. The host retries 30 times with a scaled 2
    // s pause, so the run lasts at least 30 pauses less 50 ms of slack.
    platform::ExclusiveFile holder;
    ASSERT_TRUE(holder.open(drive_->path() + "/KVOSYSTEM/log/kvosetup.log"));
    script("state=5\n");
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(runHost("/s"), 1) << "the exit code does not change";
    auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_GE(elapsed, std::chrono::milliseconds(30 * platform::scaledMs(2000) - 50));
    holder.close();
    EXPECT_TRUE(logFile().empty()) << "the run's log is lost, nothing half-written";
}

TEST_F(HostTest, ALockReleasedDuringTheRetriesLetsTheLogThrough)
{
    std::filesystem::create_directories(drive_->path() + "/KVOSYSTEM/log");
    platform::ExclusiveFile holder;
    ASSERT_TRUE(holder.open(drive_->path() + "/KVOSYSTEM/log/kvosetup.log"));
    // Releases the lock after three scaled pauses, while the host is still retrying, so a later
    // attempt gets through.
    std::thread release([&holder]() {
        std::this_thread::sleep_for(std::chrono::milliseconds(platform::scaledMs(2000) * 3));
        holder.close();
    });
    script("state=5\n");
    EXPECT_EQ(runHost("/s"), 1);
    release.join();
    EXPECT_NE(logFile().find("The operation was successful."), std::string::npos);
}

TEST_F(HostTest, AnUnusableLogFolderIsSaidOnceWithoutRetrying)
{
    struct Row {
        const char* name;
        // Each row prepares a SYSTEMDRIVE under which the log cannot be created and gives the
        // expected reason text.
        std::function<std::string()> drive; // prepares the case, gives SYSTEMDRIVE
        const char* reason;
    };
    const Row rows[] = {
        { "drive names a file",
            [&] {
                // SYSTEMDRIVE names a regular file, so no folders can be made under it.
                drive_->write("plain", "x");
                return drive_->file("plain");
            },
            "The system cannot find the path specified." },
        { "drive names a missing folder", [&] { return drive_->file("missing/drive"); },
            "The system cannot find the path specified." },
        { "log file is a folder",
            [&] {
                // A folder stands where the log file should be.
                std::filesystem::create_directories(drive_->path() + "/folder/KVOSYSTEM/log/kvosetup.log");
                return drive_->file("folder");
            },
            "Access is denied." },
    };
    script("state=5\n");
    for (const Row& row : rows) {
        const std::string drive = row.drive();
        ::setenv("SYSTEMDRIVE", drive.c_str(), 1);
        // Standard error must hold the single warning, while the log text still reaches standard
        // output.
        kvotest::OutputCapture err(2);
        kvotest::OutputCapture out(1);
        auto start = std::chrono::steady_clock::now();
        const int result = runHost("/nui");
        const auto elapsed = std::chrono::steady_clock::now() - start;
        const std::string echoed = out.text();
        const std::string said = err.text();
        ::setenv("SYSTEMDRIVE", drive_->path().c_str(), 1);
        EXPECT_EQ(result, 1) << row.name << ": the run goes on";
        // Retrying would take 30 times 2 s (scaled); half of that leaves room for a loaded machine.
        EXPECT_LT(elapsed, std::chrono::milliseconds(30 * platform::scaledMs(2000) / 2)) << row.name;
        // One line: the file (its folders in the case they have, or were asked for) and the reason.
        const std::string prefix = "kvosetup: the activity log " + drive + "/";
        const std::string suffix = "/kvosetup.log cannot be written: " + std::string(row.reason) + "\n";
        // rfind(prefix, 0) == 0 is a starts-with test; the middle part is left open because the
        // folders' case may vary.
        EXPECT_EQ(said.rfind(prefix, 0), 0u) << said;
        ASSERT_GE(said.size(), suffix.size()) << said;
        EXPECT_EQ(said.substr(said.size() - suffix.size()), suffix) << said;
        // Exactly one newline means one message, not one message per attempt.
        EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
        EXPECT_NE(echoed.find("The operation was successful.\r\n"), std::string::npos) << row.name;
        EXPECT_NE(echoed.find("Session Ended on"), std::string::npos) << row.name;
    }
}

TEST_F(HostTest, UnderWinPEOnlyTheHeaderAndEchoAreWritten)
{
    std::filesystem::create_directories(drive_->path() + "/KVOSYSTEM");
    // The MiniNT key in this registry file is what the test names as WinPE. With it the log holds
    // only the banner, the start block and the parameters, and the /target address is logged as
    // the controller IP.
    drive_->write("KVOSYSTEM/registry.reg",
        "; system registry\n[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Control\\MiniNT]\n");
    script("state=5\ncallback=from the plug-in\\r\\n\n");
    EXPECT_EQ(runHost("/s /target 127.1.1.1"), 1);
    std::string expected = dash
        + "\r\nNKE Support Software Setup\r\nVersion 3.4.2.3\r\nActivity Log\r\nLog Created: D - T\r\n" + dash
        + "\r\n" + dash + "\r\nSetup Session Beginned on D - T\r\n" + dash
        + "\r\nCommand Line Parameters Given: /s \r\nController IP is  :127.1.1.1\r\n\r\n";
    EXPECT_EQ(kvotest::maskTimes(logFile()), expected);
}

TEST_F(HostTest, UnderWinPEALockedLogIsGivenUpAtOnce)
{
    std::filesystem::create_directories(drive_->path() + "/KVOSYSTEM/log");
    // The key is given here with the short HKLM root and a subkey below MiniNT, and it is still
    // recognized.
    drive_->write("KVOSYSTEM/registry.reg", "[HKLM\\SYSTEM\\CurrentControlSet\\Control\\MiniNT\\Sub]\n");
    platform::ExclusiveFile holder;
    ASSERT_TRUE(holder.open(drive_->path() + "/KVOSYSTEM/log/kvosetup.log"));
    script("state=5\n");
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(runHost("/s"), 1);
    // The 30 retries would take 30 * 2 s (scaled); half of that leaves room for a loaded machine.
    const auto elapsed = std::chrono::steady_clock::now() - start;
    // Staying under half of the retry time shows that no retries were made.
    EXPECT_LT(elapsed, std::chrono::milliseconds(30 * platform::scaledMs(2000) / 2));
    holder.close();
    EXPECT_TRUE(logFile().empty()) << "nothing written past the lock";
}
