// The built kvosetup program: headless runs, exit codes, the /nui echo, a non-administrator account
// and a reboot request that reaches a recorder in a private mount namespace; displays, and the virtual X
// server the display tests share.
#include "HostTestSupport.h"
#include "VirtualDisplay.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using kvotest::HostTest;
using kvotest::VirtualDisplay;

namespace {

class ProgramTest : public HostTest {
protected:
    kvotest::ChildResult kvosetup(const std::vector<std::string>& switches, bool withPlugin = true)
    {
        std::vector<std::string> argv { KVOSETUP_PATH };
        argv.insert(argv.end(), switches.begin(), switches.end());
        if (withPlugin)
            argv.push_back("/lib:" + kvotest::pluginPath("TestSetup"));
        return kvotest::runChild(argv, { { "LC_ALL", "C" } }, drive_->path());
    }

    // The command run as an unprivileged account.
    static std::vector<std::string> asNobody(const std::vector<std::string>& command)
    {
        std::vector<std::string> argv { "/usr/bin/setpriv", "--reuid=65534", "--regid=65534",
            "--clear-groups" };
        argv.insert(argv.end(), command.begin(), command.end());
        return argv;
    }

    // Whether the unprivileged account reaches the program and the plug-in, and may write the drive
    // folder exactly when driveWritable says so.
    bool reachableAsNobody(bool driveWritable)
    {
        const std::string test = driveWritable ? "test -x \"$0\" -a -r \"$1\" -a -w \"$2\""
                                               : "test -x \"$0\" -a -r \"$1\" -a ! -w \"$2\"";
        const std::vector<std::string> probe = asNobody(
            { "/bin/sh", "-c", test, KVOSETUP_PATH, kvotest::pluginPath("TestSetup"), drive_->path() });
        return kvotest::runChild(probe, {}, "/").exitCode == 0;
    }
};

} // namespace

TEST_F(ProgramTest, SilentRunsExitWithTheResult)
{
    struct Row {
        const char* script;
        int exitCode;
    };
    const Row rows[] = {
        { "state=5\ninstallResult=1\n", 1 },
        { "state=5\ninstallResult=0\n", 0 },
        { "state=5\ninstallResult=2\n", 2 },
        { "state=5\ninstallResult=4\n", 4 },
        // An unrecognised result exits as a failure, also where the shell's 8 bits would make it 1.
        { "state=5\ninstallResult=5\n", 0 },
        { "state=5\ninstallResult=257\n", 0 },
        { "state=5\ninstallResult=256\n", 0 },
        { "state=5\ninstallResult=-1\n", 0 },
        { "state=1\n", 3 },
        { "state=7\n", 0 },
    };
    for (const Row& row : rows) {
        script(row.script);
        kvotest::ChildResult run = kvosetup({ "/s" });
        EXPECT_EQ(run.exitCode, row.exitCode) << row.script;
        EXPECT_TRUE(run.output.empty()) << "a silent run prints nothing";
    }
    std::string log = logFile();
    std::size_t sessions = 0;
    for (std::size_t at = log.find("Session Ended on"); at != std::string::npos;
         at = log.find("Session Ended on", at + 1))
        ++sessions;
    EXPECT_EQ(sessions, std::size(rows));
    EXPECT_NE(log.find("An unrecognized result code was returned from the installation: (257)\r\n"),
        std::string::npos);
}

TEST_F(ProgramTest, AnUnreachableDisplayEndsAsARunWithoutOne)
{
    // Standard error joins standard output; the run is interactive (no /s, no /nui).
    struct Row {
        const char* name;
        std::vector<std::string> environment; // arguments of env(1)
    };
    const Row rows[] = {
        { "no display", { "-u", "DISPLAY" } },
        { "stale local display", { "DISPLAY=:87" } },
        { "unreachable display over TCP", { "DISPLAY=127.0.120.1:87" } },
        { "X11 chosen by name", { "DISPLAY=:87", "QT_QPA_PLATFORM=xcb" } },
    };
    script("state=5\n");
    for (const Row& row : rows) {
        std::vector<std::string> argv { "/usr/bin/env", "-u", "QT_QPA_PLATFORM", "-u", "WAYLAND_DISPLAY",
            "-u", "XDG_SESSION_TYPE" };
        argv.insert(argv.end(), row.environment.begin(), row.environment.end());
        argv.insert(argv.end(),
            { "/bin/sh", "-c", "exec \"$@\" 2>&1", "sh", KVOSETUP_PATH,
                "/lib:" + kvotest::pluginPath("TestSetup") });
        clearCalls();
        kvotest::ChildResult run = kvotest::runChild(argv, { { "LC_ALL", "C" } }, drive_->path());
        EXPECT_EQ(run.exitCode, 0) << row.name;
        EXPECT_EQ(run.output, "kvosetup: no display for the install dialog; run with /s or /nui\n")
            << row.name;
        std::vector<std::string> calls = this->calls();
        ASSERT_FALSE(calls.empty()) << row.name;
        EXPECT_EQ(calls.front(), "GetInterfaceVersion") << row.name;
        EXPECT_EQ(calls.back(), "WrapUp") << row.name;
    }
    std::string log = logFile();
    std::size_t sessions = 0;
    for (std::size_t at = log.find("Session Ended on"); at != std::string::npos;
         at = log.find("Session Ended on", at + 1))
        ++sessions;
    EXPECT_EQ(sessions, std::size(rows)) << "every run wrote its log";
}

TEST_F(ProgramTest, ADisplayRefusingTheRunIsNoDisplayAndOneThatAdmitsItGetsTheDialog)
{
    VirtualDisplay x(drive_->path());
    if (!x.ready())
        GTEST_SKIP() << "no virtual X server here";
    script("state=5\n");
    auto run = [&](const std::string& cookies, const std::function<bool()>& stopWhen) {
        return kvotest::runChild(
            { "/usr/bin/env", "-u", "QT_QPA_PLATFORM", "-u", "WAYLAND_DISPLAY", "-u", "XDG_SESSION_TYPE",
                "DISPLAY=" + x.display(), "XAUTHORITY=" + cookies, "/bin/sh", "-c", "exec \"$@\" 2>&1", "sh",
                KVOSETUP_PATH, "/lib:" + kvotest::pluginPath("TestSetup") },
            { { "LC_ALL", "C" } }, drive_->path(), 120, "", stopWhen);
    };
    // Without the cookie (sudo without the X cookie): the run ends as one without a display, and the
    // refusal the X library prints itself is not shown either.
    kvotest::ChildResult refused = run(drive_->file("no-cookie"), {});
    EXPECT_EQ(refused.exitCode, 0);
    EXPECT_EQ(refused.output, "kvosetup: no display for the install dialog; run with /s or /nui\n");
    EXPECT_EQ(calls().back(), "WrapUp");
    // With it, the dialog opens and waits for the user; it is stopped once its confirmation page has asked
    // for the install state (a limit of two minutes leaves room for a loaded machine).
    clearCalls();
    auto askedForTheState = [&] {
        const std::vector<std::string> made = calls();
        return std::find(made.begin(), made.end(), "GetProperty 5 en 2052") != made.end();
    };
    kvotest::ChildResult admitted = run(x.cookieFile(), askedForTheState);
    EXPECT_EQ(admitted.exitCode, -1) << "still waiting in the dialog when stopped";
    EXPECT_EQ(admitted.output.find("no display"), std::string::npos) << admitted.output;
    EXPECT_TRUE(askedForTheState()) << "the confirmation page asked for the install state";
}

// Two virtual X servers started at once, as by tests run side by side that look for a free display number
// from the same place, each get a display of their own, which admits a client with their own cookie.
TEST(VirtualDisplayTest, TwoStartedAtOnceGetDisplaysOfTheirOwn)
{
    kvotest::TempDir dir;
    std::optional<VirtualDisplay> a, b;
    std::thread first([&] { a.emplace(dir.path()); });
    std::thread second([&] {
        std::filesystem::create_directories(dir.file("b"));
        b.emplace(dir.file("b"));
    });
    first.join();
    second.join();
    if (!a->ready() && !b->ready())
        GTEST_SKIP() << "no virtual X server here";
    ASSERT_TRUE(a->ready() && b->ready());
    EXPECT_NE(a->display(), b->display());
    if (::access("/usr/bin/xdpyinfo", X_OK) != 0)
        return;
    for (const VirtualDisplay* x : { &*a, &*b }) {
        const kvotest::ChildResult client = kvotest::runChild({ "/usr/bin/xdpyinfo" },
            { { "DISPLAY", x->display() }, { "XAUTHORITY", x->cookieFile() } }, "", 60,
            dir.file("xdpyinfo.txt"));
        EXPECT_EQ(client.exitCode, 0) << x->display() << "\n" << kvotest::readFile(dir.file("xdpyinfo.txt"));
    }
}

TEST_F(ProgramTest, WithoutARightToTheLogFolderTheRunSaysSoOnceAndGoesOn)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to switch to an unprivileged account";
    ::chmod(savedDrive_.c_str(), 0755);
    ::chmod(drive_->path().c_str(), 0755);
    ::chmod(scriptPath_.c_str(), 0644);
    script("state=5\n");
    if (!reachableAsNobody(false))
        GTEST_SKIP() << "the build folder is not reachable for an unprivileged account here";
    // A log folder the account cannot write to, a drive folder in which it cannot make the log folder, a
    // drive folder that is not there, and the default drive (SYSTEMDRIVE unset: the root folder).
    std::filesystem::create_directories(drive_->path() + "/KVOSYSTEM/log");
    ::chmod((drive_->path() + "/KVOSYSTEM").c_str(), 0755);
    ::chmod((drive_->path() + "/KVOSYSTEM/log").c_str(), 0755);
    std::filesystem::create_directories(drive_->path() + "/bare");
    ::chmod((drive_->path() + "/bare").c_str(), 0755);
    struct Row {
        const char* name;
        std::vector<std::string> environment;
        const char* reason;
    };
    const Row rows[] = {
        { "read-only folder", { "SYSTEMDRIVE=" + drive_->path() }, "Access is denied." },
        { "no right to make the folder", { "SYSTEMDRIVE=" + drive_->path() + "/bare" }, "Access is denied." },
        { "no drive folder", { "SYSTEMDRIVE=" + drive_->path() + "/missing" },
            "The system cannot find the path specified." },
        { "default drive", { "-u", "SYSTEMDRIVE" }, "Access is denied." },
    };
    for (const Row& row : rows) {
        std::vector<std::string> argv = asNobody({ "/usr/bin/env", "-u", "KVO_TEST_SETUP_RECORD" });
        argv.insert(argv.end(), row.environment.begin(), row.environment.end());
        // At the real pace retrying would take 30 times 2 s, far beyond a run that does not retry.
        argv.insert(argv.end(),
            { "KVO_TIME_SCALE=1", "/bin/sh", "-c", "exec \"$@\" 2>&1", "sh", KVOSETUP_PATH, "/nui",
                "/lib:" + kvotest::pluginPath("TestSetup") });
        auto start = std::chrono::steady_clock::now();
        kvotest::ChildResult run = kvotest::runChild(argv, { { "LC_ALL", "C" } }, "/", 120);
        const auto elapsed = std::chrono::steady_clock::now() - start;
        EXPECT_EQ(run.exitCode, 1) << row.name << ": the exit code does not change";
        EXPECT_LT(elapsed, std::chrono::seconds(30)) << row.name << ": retried";
        std::vector<std::string> stderrLines;
        for (const std::string& line : kvotest::lines(run.output, "\n")) {
            if (line.rfind("kvosetup: ", 0) == 0)
                stderrLines.push_back(line);
        }
        ASSERT_EQ(stderrLines.size(), 1u) << row.name << "\n" << run.output;
        const std::string said = std::string("/kvosetup.log cannot be written: ") + row.reason;
        EXPECT_NE(stderrLines[0].find(said), std::string::npos) << stderrLines[0];
        EXPECT_NE(run.output.find("Session Ended on"), std::string::npos)
            << row.name << ": /nui still echoes";
    }
    EXPECT_TRUE(logFile().empty());
}

TEST_F(ProgramTest, NuiEchoesTheLogBlockToStandardOutput)
{
    script("state=5\ncallback=hello from the plug-in\\r\\n\n");
    kvotest::ChildResult run = kvosetup({ "/nui" });
    EXPECT_EQ(run.exitCode, 1);
    std::string log = logFile();
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(run.output, log) << "standard output gets exactly what the file received";
    EXPECT_NE(run.output.find("hello from the plug-in\r\n"), std::string::npos);

    kvotest::ChildResult quiet = kvosetup({ "/nui", "/silent" });
    EXPECT_EQ(quiet.exitCode, 1);
    EXPECT_TRUE(quiet.output.empty());
}

TEST_F(ProgramTest, NuiWithAClosedStandardOutputStillWritesTheLog)
{
    script("state=5\n");
    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    ::close(pipeFds[0]); // nobody reads what the echo writes
    const std::string lib = "/lib:" + kvotest::pluginPath("TestSetup");
    const std::string folder = drive_->path();
    pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(pipeFds[1], 1);
        ::close(pipeFds[1]);
        if (::chdir(folder.c_str()) != 0)
            ::_exit(126);
        ::setenv("LC_ALL", "C", 1);
        ::execl(KVOSETUP_PATH, KVOSETUP_PATH, "/nui", lib.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(pipeFds[1]);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_NE(logFile().find("Session Ended on"), std::string::npos);
}

TEST_F(ProgramTest, MissingPlugInExitsWith0)
{
    kvotest::ChildResult run = kvosetup({ "/s", "/lib:nothing-here.so" }, false);
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_NE(logFile().find("Setup is unable to load a setup DLL\r\n"), std::string::npos);
}

TEST_F(ProgramTest, ARelativeLibraryPathIsLoadedFromTheCurrentFolder)
{
    std::filesystem::copy_file(kvotest::pluginPath("TestSetup"), drive_->file("TestSetup.so"));
    script("state=5\n");
    kvotest::ChildResult run = kvosetup({ "/s", "/lib:testsetup.so" }, false);
    EXPECT_EQ(run.exitCode, 1);
}

TEST_F(ProgramTest, WithoutAdministratorRightsTheWarningRunsIntoTheEcho)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to switch to an unprivileged account";
    // The unprivileged account must reach the program, the plug-in, the script and the drive folder.
    ::chmod(savedDrive_.c_str(), 0755);
    ::chmod(drive_->path().c_str(), 0777);
    ::chmod(scriptPath_.c_str(), 0644);
    script("state=5\n");
    if (!reachableAsNobody(true))
        GTEST_SKIP() << "the build folder is not reachable for an unprivileged account here";
    std::vector<std::string> argv
        = asNobody({ KVOSETUP_PATH, "/s", "/lib:" + kvotest::pluginPath("TestSetup") });
    kvotest::ChildResult run
        = kvotest::runChild(argv, { { "LC_ALL", "C" }, { "KVO_TEST_SETUP_RECORD", "" } }, drive_->path());
    EXPECT_EQ(run.exitCode, 1);
    std::string log = logFile();
    EXPECT_NE(log.find("\r\nSetup will only run from an account with administrative privileges.Command\r\n"
                       "Line Parameters Given: /s \r\n"),
        std::string::npos)
        << log;
}

TEST_F(ProgramTest, SilentRebootRequestsTheShutdownBeforeTheLogIsWritten)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root for a private mount namespace";
    // The recorder is bound over the shutdown command inside a private mount namespace; the shell refuses
    // to start kvosetup unless the command it would run is the recorder.
    std::string recordFile = drive_->file("shutdown.txt");
    std::string logPath = drive_->path() + "/KVOSYSTEM/log/kvosetup.log";
    drive_->write("recorder.sh",
        "#!/bin/sh\n"
        "if [ \"$1\" = --kvo-probe ]; then echo recorder; exit 0; fi\n"
        "printf '%s\\n' \"$@\" > '"
            + recordFile
            + "'\n"
              "if [ -e '"
            + logPath + "' ]; then echo log=present >> '" + recordFile + "'; else echo log=absent >> '"
            + recordFile + "'; fi\n");
    ::chmod(drive_->file("recorder.sh").c_str(), 0755);
    script("state=5\ninstallResult=2\n");
    std::vector<std::string> argv { "/usr/bin/unshare", "-m", "--propagation", "private", "/bin/sh", "-c",
        "mount --bind \"$1\" /sbin/shutdown || exit 97; "
        "[ \"$(/sbin/shutdown --kvo-probe 2>/dev/null)\" = recorder ] || exit 98; "
        "shift; exec \"$@\"",
        "sh", drive_->file("recorder.sh"), KVOSETUP_PATH, "/s", "/reboot", "/t", "90", "/reboot_message",
        "Bye", "/lib:" + kvotest::pluginPath("TestSetup") };
    kvotest::ChildResult run = kvotest::runChild(argv, { { "LC_ALL", "C" } }, drive_->path());
    // unshare itself fails with 1; kvosetup's own 1 (done) would have written its log and is a failure.
    const bool noNamespace = run.exitCode == 97 || run.exitCode == 98
        || (run.exitCode == 1 && !std::filesystem::exists(logPath));
    if (noNamespace)
        GTEST_SKIP() << "no private mount namespace here (exit " << run.exitCode << ")";
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_EQ(kvotest::readFile(recordFile), "-r\n--\n+2\nBye\nlog=absent\n");
    EXPECT_NE(logFile().find("\r\nSetup is initiating a system reboot.\r\n"), std::string::npos);
}
