// The run state: session banner, engine log file name, folder, fallback and rotation, plan callbacks.
#include "framework/Error.h"
#include "framework/Logging.h"
#include "framework/TarqVantorComponent.h"
#include "platform/LogFile.h"

#include "LogCapture.h"
#include "TempDir.h"
#include "TestDevice.h"

#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <memory>
#include <regex>
#include <stdexcept>

namespace {

namespace fs = std::filesystem;

// Used to step past each log line's time prefix to its message text.
constexpr size_t prefixLength = 14; // "hh:mm:ss.mmm  "

// Splits on '\n' without removing prefixes. A last line with no newline is kept, and a final
// newline adds no empty line: "a\n" gives just "a".
std::vector<std::string> splitLines(const std::string& text)
{
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

// Each test gets a fresh run state, its own system drive and its logger descriptor back afterwards.
class RunStateTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Creates the logger first so that its current descriptor can be saved.
        util::Logging::instance();
        m_previousFd = util::Logging::fd();
        const char* drive = std::getenv("SYSTEMDRIVE");
        m_previousDrive = drive ? drive : "";
        // The log folder is created under the temporary drive. `TearDown` restores the old value,
        // and a variable that was unset comes back as an empty string.
        setenv("SYSTEMDRIVE", m_drive.path().c_str(), 1);
        // Constructing it makes it `VantorComponent::instance()`, as DefaultsOfTheRunState checks.
        m_state = new TarqVantorComponent();
    }
    void TearDown() override
    {
        // This deletes whichever run state `m_state` points to at the end.
        // NewRunStateReplacesTheSlot repoints it because the first one is already gone.
        delete m_state;
        // `startSession` moves logging to its file, and restoring the descriptor sends later log
        // lines back where they went before.
        util::Logging::instance()->setFd(m_previousFd);
        setenv("SYSTEMDRIVE", m_previousDrive.c_str(), 1);
    }

    // The engine log folder used when the system drive works.
    std::string logFolder() const { return m_drive.path() + "/kvosystem/log/"; }

    // Runs startSession and returns what it printed on the console.
    std::string startSession(std::vector<const char*> argv = { "C:\\tools\\setup.exe" })
    {
        testing::internal::CaptureStdout();
        try {
            m_state->startSession("1.0.1.5", static_cast<int>(argv.size()), argv.data());
        } catch (...) {
            // The console output is kept even when `startSession` throws, so tests can check that
            // nothing was printed. The rethrow keeps the exception for `EXPECT_THROW`.
            m_console = testing::internal::GetCapturedStdout();
            throw;
        }
        m_console = testing::internal::GetCapturedStdout();
        return m_console;
    }

    kvotest::TempDir m_drive;
    TarqVantorComponent* m_state = nullptr;
    std::string m_console;
    std::string m_previousDrive;
    int m_previousFd = 2;
};

TEST_F(RunStateTest, DefaultsOfTheRunState)
{
    EXPECT_EQ(VantorComponent::instance(), m_state);
    EXPECT_EQ(m_state->vendor, "NON");
    EXPECT_EQ(m_state->description, "NK VantorComponent for Firmware update.");
    EXPECT_EQ(m_state->componentLogName, "HVXFlash.log");
    EXPECT_EQ(m_state->componentLog, stderr);
    EXPECT_EQ(m_state->logOpenFlags, platform::logOpenFlags);
    EXPECT_EQ(m_state->logOpenMode, platform::logOpenMode);
    // Every flag starts false, and an empty target list gives an empty first target.
    EXPECT_FALSE(m_state->upgrade || m_state->reflash || m_state->downgrade || m_state->silent);
    EXPECT_EQ(m_state->runStatus, 0);
    EXPECT_EQ(m_state->getFirstTarget(), "");
    m_state->targets = { "first", "second" };
    EXPECT_EQ(m_state->firstTarget(), "first");
    m_state->setDowngrade(true);
    // A downgrade alone is enough for `isFlashRequested`.
    EXPECT_TRUE(m_state->isFlashRequested());
}

TEST_F(RunStateTest, NewRunStateReplacesTheSlot)
{
    auto* second = new TarqVantorComponent();
    EXPECT_EQ(VantorComponent::instance(), second);
    // Repoints `m_state` so that `TearDown` deletes the survivor.
    m_state = second; // the first one was deleted by the replacement
}

TEST_F(RunStateTest, SessionWritesBannerAndFirstLogLine)
{
    m_state->description = "HVX HDD Firmware Flash";
    m_state->address = "127.0.10.1";
    m_state->targets = { "disk_01.02" };
    const std::string console = startSession();

    // The file name is "HVX-C_" plus the address with its first three dots made underscores, plus
    // ".log".
    EXPECT_EQ(m_state->engineLogName, "HVX-C_127_0_10_1.log");
    const std::string logPath = logFolder() + "HVX-C_127_0_10_1.log";
    ASSERT_TRUE(fs::exists(logPath));
    const std::string log = kvotest::readFile(logPath);
    // The new file holds exactly one line: the time prefix, "Session started: " and a date in
    // ctime layout.
    EXPECT_TRUE(std::regex_match(log,
        std::regex(
            R"([ 0-9]\d:\d\d:\d\d\.\d{3}  Session started: \w{3} \w{3} [ 0-9]\d \d\d:\d\d:\d\d \d{4}\n)")))
        << log;

    const std::vector<std::string> lines = splitLines(console);
    // The six lines are: the description, the engine version passed to `startSession`, the
    // warning, the controller address, a blank line and the target line.
    ASSERT_EQ(lines.size(), 6u) << console;
    EXPECT_EQ(lines[0], "HVX HDD Firmware Flash");
    EXPECT_EQ(lines[1], "Flash Engine Version 1.0.1.5");
    EXPECT_EQ(lines[2], "Keep the array powered and connected until the update has finished.");
    EXPECT_EQ(lines[3], "Controller IP  :  127.0.10.1");
    EXPECT_EQ(lines[4], "");
    EXPECT_EQ(lines[5], "Target: \"disk_01.02\"");

    // Later lines go to the same file, LF-ended as written.
    util::log("after the banner");
    const std::string after = kvotest::readFile(logPath);
    // 17 is the length of "after the banner\n".
    EXPECT_EQ(after.substr(after.size() - 17), "after the banner\n");
    EXPECT_EQ(after.find('\r'), std::string::npos);
}

TEST_F(RunStateTest, SilentSessionPrintsNothing)
{
    m_state->address = "127.0.10.2";
    m_state->silent = true;
    // Silent mode suppresses the console banner, but the log file is still created.
    EXPECT_EQ(startSession(), "");
    EXPECT_TRUE(fs::exists(logFolder() + "HVX-C_127_0_10_2.log"));
}

struct TargetCase {
    const char* name;
    std::vector<std::string> targets;
    std::string line;
    std::vector<std::string> stored;
};

class TargetLineTest : public RunStateTest, public ::testing::WithParamInterface<TargetCase> { };

// One target is shown after "Target:", otherwise each is quoted after "Targets:". Either chassis
// name given alone is shown as "HVX-D2 JBOD" and stored as "ROZ-Chassis". In a pair both stay as
// given.
TEST_P(TargetLineTest, ShowsAndStoresTargets)
{
    const TargetCase& c = GetParam();
    m_state->address = "127.0.10.3";
    m_state->targets = c.targets;
    const std::vector<std::string> lines = splitLines(startSession());
    ASSERT_FALSE(lines.empty());
    // The target line is always the last console line.
    EXPECT_EQ(lines.back(), c.line);
    EXPECT_EQ(m_state->targets, c.stored);
}

INSTANTIATE_TEST_SUITE_P(Targets, TargetLineTest,
    ::testing::Values(
        TargetCase { "JbodName", { "HVX-D2 JBOD" }, "Target: \"HVX-D2 JBOD\"", { "ROZ-Chassis" } },
        TargetCase { "ChassisName", { "ROZ-Chassis" }, "Target: \"HVX-D2 JBOD\"", { "ROZ-Chassis" } },
        TargetCase { "OneDisk", { "disk_0.1" }, "Target: \"disk_0.1\"", { "disk_0.1" } },
        TargetCase { "Two", { "a", "b" }, "Targets: \"a\" \"b\"", { "a", "b" } },
        TargetCase { "JbodAmongTwo", { "HVX-D2 JBOD", "ROZ-Chassis" },
            "Targets: \"HVX-D2 JBOD\" \"ROZ-Chassis\"", { "HVX-D2 JBOD", "ROZ-Chassis" } },
        TargetCase { "None", {}, "Targets:", {} }),
    [](const auto& info) { return std::string(info.param.name); });

struct ProgramPathCase {
    const char* name;
    const char* argv0;
    std::string dir;
    std::string program;
};

class ProgramPathTest : public RunStateTest, public ::testing::WithParamInterface<ProgramPathCase> { };

TEST_P(ProgramPathTest, SplitsArgvZero)
{
    const ProgramPathCase& c = GetParam();
    m_state->address = "127.0.10.4";
    // Preset so the cases with no folder part in argv[0] can show that `programDir` is left
    // unchanged.
    m_state->programDir = "unchanged\\";
    startSession({ c.argv0 });
    EXPECT_EQ(m_state->programDir, c.dir);
    EXPECT_EQ(m_state->programName, c.program);
}

// The folder is everything up to and including the last '\\', '/' or ':'. The name is the rest,
// minus the text from its last dot. So "setup.tar.gz" gives "setup.tar", and "C:\\a.b\\tool" keeps
// "tool" whole because its dot is in the folder.
INSTANTIATE_TEST_SUITE_P(Argv0, ProgramPathTest,
    ::testing::Values(ProgramPathCase { "WindowsPath", "C:\\tools\\setup.exe", "C:\\tools\\", "setup" },
        ProgramPathCase { "BareName", "setup", "unchanged\\", "setup" },
        ProgramPathCase { "TwoDots", "setup.tar.gz", "unchanged\\", "setup.tar" },
        ProgramPathCase { "DriveOnly", "D:prog.exe", "D:", "prog" },
        ProgramPathCase { "DotInFolder", "C:\\a.b\\tool", "C:\\a.b\\", "tool" },
        ProgramPathCase { "NativePath", "/opt/kvo/kvosetup", "/opt/kvo/", "kvosetup" },
        ProgramPathCase { "CurrentFolder", "./kvosetup", "./", "kvosetup" }),
    [](const auto& info) { return std::string(info.param.name); });

TEST(EngineLogName, FirstThreeDotsBecomeUnderscores)
{
    // Only three dots are replaced, so "1.2.3.4.5" keeps its last dot. The address "..." becomes
    // three underscores after the prefix's own.
    const std::pair<const char*, const char*> cases[] = {
        { "127.0.10.1", "HVX-C_127_0_10_1.log" },
        { "127.16.0.10", "HVX-C_127_16_0_10.log" },
        { "1.2.3.4.5", "HVX-C_1_2_3_4.5.log" },
        { "...", "HVX-C____.log" },
        { "array.example.com.", "HVX-C_array_example_com_.log" },
    };
    for (const auto& [address, name] : cases)
        EXPECT_EQ(TarqVantorComponent::engineLogFileName(address), name) << address;
}

TEST_F(RunStateTest, AddressWithFewerThanThreeDotsFailsBeforeAnythingOpens)
{
    // None of these has three dots. Each must throw `std::out_of_range` before anything is
    // printed, the logger descriptor changes, the kvosystem folder is made or `engineLogName` is
    // set.
    for (const char* address : { "", "a.b", "1.2.3", "..", "10-0-0-1" }) {
        m_state->address = address;
        const int fdBefore = util::Logging::fd();
        EXPECT_THROW(startSession(), std::out_of_range) << address;
        EXPECT_EQ(m_console, "") << address;
        EXPECT_EQ(util::Logging::fd(), fdBefore) << address;
        EXPECT_FALSE(fs::exists(m_drive.path() + "/kvosystem")) << address;
        EXPECT_EQ(m_state->engineLogName, "") << address;
    }
}

struct RotationCase {
    const char* name;
    size_t existingSize;
    bool olderRotation;
    bool rotated;
};

class RotationTest : public RunStateTest, public ::testing::WithParamInterface<RotationCase> { };

TEST_P(RotationTest, LogAboveOneMebibyteMovesToOld)
{
    const RotationCase& c = GetParam();
    m_state->address = "127.1.1.1";
    const std::string name = "kvosystem/log/HVX-C_127_1_1_1.log";
    const std::string existing(c.existingSize, 'x');
    m_drive.write(name, existing);
    if (c.olderRotation)
        m_drive.write(name + ".old", "older rotation");
    startSession();
    const std::string log = kvotest::readFile(m_drive.file(name));
    const std::string old = kvotest::readFile(m_drive.file(name + ".old"));
    // When rotated, .old takes the previous log whole, and the new log holds only the session
    // line. Otherwise the session line is appended after the old content and .old keeps what it
    // had.
    if (c.rotated) {
        EXPECT_EQ(old, existing);
        EXPECT_EQ(log.substr(prefixLength, 17), "Session started: ");
        EXPECT_LT(log.size(), 100u);
    } else {
        EXPECT_EQ(old, c.olderRotation ? "older rotation" : "");
        EXPECT_GT(log.size(), c.existingSize);
        EXPECT_EQ(log.substr(0, c.existingSize), existing);
        EXPECT_EQ(log.find("Session started: ", c.existingSize), c.existingSize + prefixLength);
    }
}

// The limit is 1048576 bytes. A log of exactly that size is appended to, while one byte more
// rotates and overwrites any existing .old.
INSTANTIATE_TEST_SUITE_P(Sizes, RotationTest,
    ::testing::Values(RotationCase { "ExactlyOneMebibyteIsAppendedTo", 1048576, true, false },
        RotationCase { "SmallLogIsAppendedTo", 10, false, false },
        RotationCase { "OneByteMoreReplacesTheOldRotation", 1048577, true, true },
        RotationCase { "OneByteMoreWithoutOldRotation", 1048577, false, true }),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(RunStateTest, LogFolderFoundWhateverItsCase)
{
    m_state->address = "127.1.1.3";
    // An existing upper-case folder is used rather than a lower-case one being created beside it.
    fs::create_directories(m_drive.path() + "/KVOSYSTEM/log");
    startSession();
    EXPECT_TRUE(fs::exists(m_drive.path() + "/KVOSYSTEM/log/HVX-C_127_1_1_3.log"));
    EXPECT_FALSE(fs::exists(m_drive.path() + "/kvosystem"));
}

TEST_F(RunStateTest, UnusableSystemDriveFallsBackToProgramFolder)
{
    // `SYSTEMDRIVE` names a plain file, so no log folder can be made under it. The log then goes
    // to argv[0]'s folder, which `programDir` holds with a trailing '/'.
    m_drive.write("not-a-folder", "a file where the drive should be");
    setenv("SYSTEMDRIVE", m_drive.file("not-a-folder").c_str(), 1);
    fs::create_directories(m_drive.file("bin"));
    m_state->address = "127.1.1.4";
    const std::string argv0 = m_drive.path() + "/bin/kvosetup";
    startSession({ argv0.c_str() });
    EXPECT_EQ(m_state->programDir, m_drive.path() + "/bin/");
    const std::string log = kvotest::readFile(m_drive.file("bin/HVX-C_127_1_1_4.log"));
    EXPECT_EQ(log.substr(prefixLength, 17), "Session started: ");
}

TEST(RunStateEnvironment, GetEnvGivesValueOrDefault)
{
    setenv("KVO_RUNSTATE_PROBE", "value 1", 1);
    EXPECT_EQ(TarqVantorComponent::getEnv("KVO_RUNSTATE_PROBE", "fallback"), "value 1");
    setenv("KVO_RUNSTATE_PROBE", "", 1);
    // A variable that is set but empty returns "", not the default. Only an unset name gives the
    // default.
    EXPECT_EQ(TarqVantorComponent::getEnv("KVO_RUNSTATE_PROBE", "fallback"), "");
    unsetenv("KVO_RUNSTATE_PROBE");
    EXPECT_EQ(TarqVantorComponent::getEnv("KVO_RUNSTATE_PROBE", "fallback"), "fallback");
    // A 300-character name that is not set also returns the default.
    EXPECT_EQ(TarqVantorComponent::getEnv(std::string(300, 'V'), "C:"), "C:");
}

TEST_F(RunStateTest, ConsoleOutputHonoursSilent)
{
    testing::internal::CaptureStdout();
    // `print` formats like printf to stdout, whether called on the object or through the base
    // instance. Both stop once `silent` is set.
    m_state->print("shown %d\n", 1);
    VantorComponent::instance()->print("base %s\n", "shown");
    m_state->silent = true;
    m_state->print("hidden\n");
    VantorComponent::instance()->print("hidden\n");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "shown 1\nbase shown\n");
}

// Captures the engine log lines that the callbacks write.
class PlanTest : public RunStateTest {
protected:
    void SetUp() override
    {
        RunStateTest::SetUp();
        // The capture is created after the base `SetUp` saved the descriptor, and `TearDown`
        // releases it before that descriptor is restored.
        m_capture = std::make_unique<kvotest::LogCapture>();
        m_device.setDeviceId("ST4000");
        m_device.setKind("disk");
        m_device.setLocation("0.12");
        // Device versions are compared with this: GS0A is lower, GS0B equal and GS0C higher.
        m_state->romVersion = "GS0B";
    }
    void TearDown() override
    {
        m_capture.reset();
        RunStateTest::TearDown();
    }
    std::string logged() const
    {
        const std::string log = m_capture->text();
        return log.size() > prefixLength ? log.substr(prefixLength) : log;
    }

    kvotest::TestDevice m_device;
    std::unique_ptr<kvotest::LogCapture> m_capture;
};

TEST_F(PlanTest, PlanDeviceByVersionAndFlags)
{
    struct Case {
        const char* version;
        bool upgrade, reflash, downgrade;
        bool selected;
        int action;
        const char* line;
    };
    // A device is selected only if the flag matching its version is set: upgrade for lower,
    // reflash for equal, downgrade for higher. Otherwise it gets `ActionSkip` and the "up to date"
    // line, whose text writes "disk : 0.12" with spaces.
    const Case cases[] = {
        { "GS0A", true, false, false, true, ActionUpgrade, "Device \"ST4000 disk:0.12\" will be upgraded\n" },
        { "GS0A", false, true, true, false, ActionSkip,
            "Device \"ST4000 disk : 0.12\" is up to date and will not be flashed\n" },
        { "GS0B", true, true, false, true, ActionRewrite, "Device \"ST4000 disk:0.12\" will be reflashed\n" },
        { "GS0B", true, false, true, false, ActionSkip,
            "Device \"ST4000 disk : 0.12\" is up to date and will not be flashed\n" },
        { "GS0C", false, false, true, true, ActionDowngrade,
            "Device \"ST4000 disk:0.12\" will be downgraded\n" },
        { "GS0C", true, true, false, false, ActionSkip,
            "Device \"ST4000 disk : 0.12\" is up to date and will not be flashed\n" },
    };
    for (const Case& c : cases) {
        m_device.setVersion(c.version);
        // Reset each round so that any change to skip is made by `planDevice` itself.
        m_device.setAction(ActionUpgrade);
        m_state->upgrade = c.upgrade;
        m_state->reflash = c.reflash;
        m_state->downgrade = c.downgrade;
        // `logged()` then sees only the line written for this case.
        m_capture->mark();
        EXPECT_EQ(VantorComponent::planDevice(&m_device, m_state), c.selected) << c.version;
        EXPECT_EQ(m_device.getAction(), c.action) << c.version;
        EXPECT_EQ(logged(), c.line) << c.version;
    }
}

TEST_F(PlanTest, TargetDeviceIgnoresFlags)
{
    // A device named in `targets` is selected with every flag off. The action follows from the
    // version alone, and the logged line has two spaces before "with".
    m_state->targets = { "other", "ST4000" };
    m_state->upgrade = m_state->reflash = m_state->downgrade = false;
    const std::tuple<const char*, int, const char*> cases[] = {
        { "GS0A", ActionUpgrade, "upgraded" },
        { "GS0B", ActionRewrite, "reflashed" },
        { "GS0C", ActionDowngrade, "downgraded" },
    };
    for (const auto& [version, action, word] : cases) {
        m_device.setVersion(version);
        m_capture->mark();
        EXPECT_TRUE(VantorComponent::targetDevice(&m_device, m_state));
        EXPECT_EQ(m_device.getAction(), action);
        EXPECT_EQ(
            logged(), std::string("Device \"ST4000 disk:0.12\" can be ") + word + "  with the firmware\n");
    }
}

TEST_F(PlanTest, TargetDeviceNotNamedIsLeftAlone)
{
    m_device.setVersion("GS0A");
    m_device.setAction(ActionUpgrade);
    // The id must match exactly: a different case, a trailing space or a shorter prefix all fail.
    // An unnamed device is set to `ActionSkip` and nothing is logged.
    const std::vector<std::vector<std::string>> lists = { {}, { "st4000" }, { "ST4000 ", "ST400" } };
    for (const std::vector<std::string>& targets : lists) {
        m_state->targets = targets;
        EXPECT_FALSE(VantorComponent::targetDevice(&m_device, m_state));
        EXPECT_EQ(m_device.getAction(), ActionSkip);
    }
    EXPECT_EQ(m_capture->text(), "");
}

TEST_F(PlanTest, NullArgumentsFailTheAssertions)
{
    EXPECT_THROW(VantorComponent::planDevice(nullptr, m_state), error::Assertion);
    try {
        VantorComponent::targetDevice(&m_device, nullptr);
        ADD_FAILURE() << "no assertion";
    } catch (const error::Assertion& e) {
        // The message for a null run state contains the failed condition `VC_Ptr != 0`.
        EXPECT_NE(std::string(e.what()).find("): VC_Ptr != 0"), std::string::npos) << e.what();
    }
}

TEST_F(PlanTest, RecordWritesOneLogLine)
{
    m_state->record("step %d of %s", 2, "three");
    m_state->logCommandLine(3, std::vector<const char*> { "kvosetup", "/s", "/n127.0.10.1" }.data());
    // `record` formats like printf and ends the line with a newline; "step 2 of three\n" is 16
    // characters.
    EXPECT_EQ(logged().substr(0, 16), "step 2 of three\n");
    // Only the first line lost its prefix, so the command line is matched by the two spaces that
    // end its own prefix.
    EXPECT_NE(logged().find("  Command line: kvosetup /s /n127.0.10.1\n"), std::string::npos);
}

} // namespace
