// The silent run: every row of its decision table, its report lines and the order of plug-in calls.
#include "HostTestSupport.h"

#include "ShutdownRecorder.h"

#include "platform/WideText.h"

using kvotest::HostTest;

namespace {

// One row of the decision table: the script the plug-in follows, the command line, the expected
// exit result, whether any Install call is made, and the log fragments to find.
struct SilentRow {
    const char* name;
    const char* script;
    const char* commandLine;
    int result;
    bool installs;
    std::vector<std::u16string> lines; // in this order in the log text
};

// Lets gtest print a row by its name in failure messages instead of dumping its bytes.
std::ostream& operator<<(std::ostream& out, const SilentRow& row)
{
    return out << row.name;
}

// Fragments shared by several rows; notContinue ends every row that is refused after the
// properties have been read.
const char16_t* const notContinue = u"Installation will not continue.";
const char16_t* const forceLine = u"  - /f must be specified on the command-line to enable installation";
const char16_t* const noUpdate = u"  - the component does not support a silent update";

// In the scripts, prop6=0, prop7=0 and prop8=0 take away silent install, silent update and
// downgrade, as the expected lines show. Refused rows exit with 3, while state 7 and failed
// property reads exit with 0. Rows that install exit with the plug-in's result, which is 1 when
// the script sets none.
const SilentRow silentRows[] = {
    { "state1_without_force", "state=1\nstateText=T1\n", "/s", 3, false,
        { u"The software is installed and up to date.", u"T1", forceLine, notContinue } },
    { "state1_force", "state=1\n", "/s /f", 1, true,
        { u"  - the component will be updated\r\n", u"The operation was successful." } },
    { "state1_force_no_silent_update", "state=1\nprop7=0\n", "/s /force", 3, false,
        { noUpdate, notContinue } },
    { "state1_neither", "state=1\nprop7=0\n", "/s", 3, false, { forceLine, noUpdate, notContinue } },
    { "state2", "state=2\nprop3=QR1\nstateText=T2\n", "/s", 1, true,
        { u"Current Version: QR1\r\n \r\nT2", u"  - the component will be updated to the new version" } },
    { "state2_no_silent_update", "state=2\nprop7=0\n", "/s", 3, false,
        { u"Current Version: Unknown", noUpdate, notContinue } },
    { "state3_downgrade", "state=3\nprop3=QR9\n", "/s /g", 1, true,
        { u"the installed version is newer", u"Current Version: QR9",
            u"  - a downgrade will be performed" } },
    { "state3_refused_three_ways", "state=3\nprop7=0\nprop8=0\n", "/s", 3, false,
        { forceLine, noUpdate, u"  - the component does not support downgrade", notContinue } },
    { "state3_no_downgrade_support", "state=3\nprop8=0\n", "/s /f", 3, false,
        { u"  - the component does not support downgrade", notContinue } },
    { "state4", "state=4\nprop3=QR4\n", "/s /f", 3, false,
        { u"does not need to be installed on this system.\r\n \r\nCurrent Version: QR4", notContinue } },
    { "state4_hwdbypass", "state=4\n", "/s /hwdbypass", 1, true,
        { u"The software is not installed on this system", u"  - the component will be installed" } },
    { "state5", "state=5\nstateText=Ready\n", "/s", 1, true,
        { u"supported for installation.\r\n \r\nReady", u"  - the component will be installed" } },
    { "state5_no_silent_install", "state=5\nprop6=0\n", "/s", 3, false,
        { u"  - the component does not support silent installation", notContinue } },
    { "state6", "state=6\nstateText=Missing\n", "/s /f", 3, false,
        { u"unable to retrieve all the hardware information from the Storage Array. \r\n \r\nMissing",
            notContinue } },
    { "state6_hwdbypass", "state=6\n", "/s /hwdbypass", 1, true, { u"  - the component will be installed" } },
    { "state7", "state=7\nstateText=No array\n", "/s /f", 0, false,
        { u"not supported for installation on this system.\r\n \r\nNo array", notContinue } },
    { "state8", "state=8\n", "/s /f", 3, false, { u"unable to determine the current state", notContinue } },
    { "state_negative", "state=-3\n", "/s", 3, false,
        { u"unable to determine the current state", notContinue } },
    { "property5_fails", "prop5.fail=1\n", "/s", 0, false,
        { u"An error occurred reading the component properties.\r\n" } },
    { "property7_fails", "state=5\nprop7.fail=1\n", "/s", 0, false,
        { u"An error occurred reading the component properties.\r\n", notContinue } },
    { "result0", "state=5\ninstallResult=0\n", "/s", 0, true,
        { u"\r\nThe operation was not successful.\r\n" } },
    { "result2_without_reboot", "state=5\ninstallResult=2\n", "/s", 2, true,
        { u"Setup needed to reboot the system, but /reboot was not passed on the command-line.  Setup will "
          u"not be "
          u"complete until the system is rebooted." } },
    { "result3", "state=5\ninstallResult=3\n", "/s", 3, true, { u"  - the component will be installed" } },
    { "result4", "state=5\ninstallResult=4\n", "/s", 4, true,
        { u"The operation was partially successful." } },
    { "result5", "state=5\ninstallResult=5\n", "/s", 5, true,
        { u"An unrecognized result code was returned from the installation: (5)\r\n" } },
    { "nui_runs_the_same_way", "state=5\n", "/nui", 1, true, { u"Beginning Silent Session...\r\n" } },
};

// HostTest supplies the script, the run and the log text; WithParamInterface feeds it one
// SilentRow per instantiated test.
class SilentRun : public HostTest, public ::testing::WithParamInterface<SilentRow> { };

} // namespace

TEST_P(SilentRun, DecisionTable)
{
    const SilentRow& row = GetParam();
    // Every row gets a name and a version appended after its own lines, so the rows only state
    // what differs.
    script(std::string(row.script) + "prop1=Component\nprop4=QR230\n");
    EXPECT_EQ(runHost(row.commandLine), row.result);
    // Search starts at the session start, so text written earlier in the log cannot satisfy a row.
    std::size_t at = logText_.find(u"Beginning Silent Session...");
    ASSERT_NE(at, std::u16string::npos);
    // Each fragment is searched from the end of the previous match, which enforces their order;
    // after a miss, at stays put, so the later fragments are still checked.
    for (const std::u16string& line : row.lines) {
        std::size_t found = logText_.find(line, at);
        EXPECT_NE(found, std::u16string::npos) << platform::utf16ToUtf8(line) << "\n"
                                               << platform::utf16ToUtf8(logText_);
        if (found != std::u16string::npos)
            at = found + line.size();
    }
    bool installed = false;
    // Any recorded call beginning with Install counts, whatever its arguments.
    for (const std::string& call : calls())
        installed = installed || call.rfind("Install", 0) == 0;
    EXPECT_EQ(installed, row.installs);
    // Even the result3 row, which installs and gets 3 back, must not write the result-3 sentence
    // in a silent run.
    EXPECT_EQ(logText_.find(u"The operation was not performed."), std::u16string::npos)
        << "the silent run reports nothing for result 3";
}

// Test names come from row.name, which gtest requires to be unique and made of letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Rows, SilentRun, ::testing::ValuesIn(silentRows),
    [](const ::testing::TestParamInfo<SilentRow>& info) { return std::string(info.param.name); });

TEST_F(HostTest, SilentRunCallsThePlugInInOrder)
{
    ::setenv("LC_ALL", "ja_JP.UTF-8", 1);
    script("state=2\nprop1=N\nprop4=V\n");
    int result = runHost("/s");
    ::setenv("LC_ALL", "C", 1);
    EXPECT_EQ(result, 1);
    // Property 3 and the interface version are each asked for twice, once before and once after
    // the decision; Install asks for silent mode with 32768 as size.
    std::vector<std::string> expected = {
        "GetInterfaceVersion",
        "GetProperty 1 en 256",
        "GetProperty 4 en 32",
        "GetProperty 3 en 1024",
        "GetProperty 5 en 2052",
        "GetProperty 6 ja 4",
        "GetProperty 7 ja 4",
        "GetProperty 8 ja 4",
        "GetProperty 3 en 1024",
        "GetInterfaceVersion",
        "Install silent=1 size=32768 lang=ja",
        "WrapUp",
    };
    EXPECT_EQ(calls(), expected);
}

TEST_F(HostTest, SilentRebootRunsTheShutdownWithMessageAndTimeOut)
{
    struct Row {
        const char* commandLine;
        std::vector<std::string> command;
    };
    // Seconds become whole minutes rounded up: /t 90 gives +2, /t 60 gives +1, and 315360000 gives
    // +5256000. No /t or a non-numeric /t gives now, and /reboot_message takes only the next word,
    // so "Bye now" yields Bye.
    const Row rows[] = {
        { "/s /r",
            { "/sbin/shutdown", "-r", "--", "now", "NKE Setup is initiating a reboot of your system." } },
        { "/s /reboot /t 90 /reboot_message Bye now", { "/sbin/shutdown", "-r", "--", "+2", "Bye" } },
        { "/s /r /t 60",
            { "/sbin/shutdown", "-r", "--", "+1", "NKE Setup is initiating a reboot of your system." } },
        { "/s /r /t soon",
            { "/sbin/shutdown", "-r", "--", "now", "NKE Setup is initiating a reboot of your system." } },
        { "/s /r /t 315360000",
            { "/sbin/shutdown", "-r", "--", "+5256000",
                "NKE Setup is initiating a reboot of your system." } },
    };
    for (const Row& row : rows) {
        // The recorder is one list for the whole process, so it is emptied per row, and a size of
        // 1 then means this run alone.
        kvotest::recordedShutdowns().clear();
        script("state=5\ninstallResult=2\n");
        EXPECT_EQ(runHost(row.commandLine), 2) << row.commandLine;
        // ASSERT stops the row before [0] would index an empty list.
        ASSERT_EQ(kvotest::recordedShutdowns().size(), 1u) << row.commandLine;
        EXPECT_EQ(kvotest::recordedShutdowns()[0], row.command) << row.commandLine;
        EXPECT_NE(logText_.find(u"\r\nSetup is initiating a system reboot.\r\n"), std::u16string::npos);
    }
    // A negative time-out, or one beyond ten years, schedules nothing and says so in the log, between empty
    // lines, in place of the announcement of a reboot that does not come.
    const std::pair<const char*, const char*> refused[]
        = { { "-30", "-30" }, { "-1", "-1" }, { "315360001", "315360001" }, { "99999999999", "2147483647" } };
    // 315360000 seconds is ten years of 365 days, so 315360001 is one second too many; a value
    // past the int range is logged as 2147483647.
    for (const auto& [value, logged] : refused) {
        kvotest::recordedShutdowns().clear();
        script("state=5\ninstallResult=2\n");
        // The exit result stays 2 although no reboot is scheduled.
        EXPECT_EQ(runHost(std::string("/s /r /t ") + value), 2) << value;
        EXPECT_TRUE(kvotest::recordedShutdowns().empty()) << value;
        const std::u16string line = u"\r\nThe reboot time-out of " + kvotest::u16(logged)
            + u" seconds is out of range: the system is not rebooted.\r\n\r\n";
        EXPECT_NE(logText_.find(line), std::u16string::npos) << value;
        EXPECT_EQ(logText_.find(u"Setup is initiating a system reboot."), std::u16string::npos) << value;
    }
    kvotest::recordedShutdowns().clear();
    script("state=5\ninstallResult=2\n");
    // Result 2 without /r schedules nothing, and /r with result 1 schedules nothing either.
    EXPECT_EQ(runHost("/s"), 2);
    EXPECT_TRUE(kvotest::recordedShutdowns().empty()) << "no reboot without /reboot";
    script("state=5\ninstallResult=1\n");
    EXPECT_EQ(runHost("/s /r"), 1);
    EXPECT_TRUE(kvotest::recordedShutdowns().empty()) << "no reboot unless the result asks for it";
}
