// The demo script, with stand-ins for cmake and dpkg-query first on PATH (so nothing is built or installed)
// and a build folder of stand-ins or of links to the built programs: the compiler's progress goes to
// build.log in the work folder and the terminal gets one line; any configured build folder builds the
// demo's programs and keeps its other options; the demo's own failures end with 10, which kvosetup never
// returns; the closing line names the exit code the run ended with, or the signal that stopped the demo;
// what the demo started ends with it, in a bounded time; --dialog refuses at once, before the build,
// without a display it can reach, opens on one it reaches, and is driven on the offscreen platform.
#include "ChildProcess.h"
#include "TempDir.h"
#include "VirtualDisplay.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

namespace {

using kvotest::readFile;
using kvotest::TempDir;

struct DemoRun {
    int exitCode = -1;
    std::string out, err, buildLog;
};

// What the stand-ins do. The build prints 145 progress lines and ends with buildExit (with stopInBuild
// it writes its process id and its child's to build.pid and build-child.pid in the work folder, sends with
// "INT" SIGINT to the demo's process group, as Ctrl-C does, with "TERM" SIGTERM to the demo alone, and runs
// for 60 s); with realConfigure its configure step is the real cmake's, and the real build tool
// first looks the targets up in the folder. The stand-in build folder has a sample package generator that
// ends with samplePackageExit and a kvosetup that ends with kvosetupExit ("TERM" and the like: killed by
// that signal; "STOP-DEMO": it writes its process id to kvosetup.pid, sends the demo SIGTERM and goes on
// running for 60 s; "STOP-DEMO-STUBBORN" the same, ignoring SIGTERM; "STOP-DEMO-CTRL-C": SIGINT to the
// demo's process group, as Ctrl-C sends it; "LOG-N": it adds a line "this run" to the engine log, the
// activity log and, as an upload line, the array's log of requests, and ends with N). With
// stubbornArray the simulated array is a stand-in that writes its process id to array.pid in the work
// folder and ignores SIGTERM and SIGINT (it ends by itself after 120 s). cmake and kvosetup write their
// arguments to calls.txt.
struct StandIns {
    int buildExit = 0;
    std::string stopInBuild {};
    bool realConfigure = false;
    int samplePackageExit = 5;
    std::string kvosetupExit = "1";
    bool stubbornArray = false;
};

void writeProgram(const TempDir& dir, const std::string& name, const std::string& text)
{
    dir.write(name, text);
    std::filesystem::permissions(dir.file(name), std::filesystem::perms::owner_all);
}

void writeStandIns(const TempDir& dir)
{
    writeProgram(dir, "bin/cmake", R"(#!/bin/sh
echo "cmake $*" >> "$STAND_IN_CALLS"
if [ "$1" = --build ]; then
  if [ -n "$STAND_IN_REAL_CMAKE" ]; then
    targets=
    for argument in "$@"; do
      [ -z "$targets" ] || ninja -C "$2" -t query "$argument" >/dev/null || exit
      [ "$argument" != --target ] || targets=yes
    done
  fi
  for i in $(seq 145); do echo "[$i/145] Building CXX object part$i.cpp.o"; done
  if [ -n "$STAND_IN_STOP_IN_BUILD" ]; then
    echo $$ > "$KVO_DEMO_FOLDER/build.pid"
    sleep 60 &
    echo $! > "$KVO_DEMO_FOLDER/build-child.pid"
    case "$STAND_IN_STOP_IN_BUILD" in
      INT) read -r _ _ _ _ group _ < /proc/"$PPID"/stat; kill -s INT -- -"$group" ;;
      TERM) kill -s TERM "$PPID" ;;
    esac
    wait
  fi
  [ "$STAND_IN_BUILD_EXIT" = 0 ] || echo 'part145.cpp:1:1: error: broken on purpose' >&2
  exit "$STAND_IN_BUILD_EXIT"
fi
[ -z "$STAND_IN_REAL_CMAKE" ] || exec "$STAND_IN_REAL_CMAKE" "$@"
echo '-- Configuring done'
)");
    writeProgram(dir, "bin/dpkg-query", "#!/bin/sh\nprintf 'install ok installed'\n");
    writeProgram(
        dir, "build/tests/make_sample_package", "#!/bin/sh\nexit \"$STAND_IN_SAMPLE_PACKAGE_EXIT\"\n");
    writeProgram(dir, "build/host/kvosetup", R"(#!/bin/sh
echo "kvosetup $*" >> "$STAND_IN_CALLS"
case "$STAND_IN_KVOSETUP_EXIT" in
  [0-9]*) exit "$STAND_IN_KVOSETUP_EXIT" ;;
  STOP-DEMO) echo $$ > kvosetup.pid; kill -s TERM $PPID; exec sleep 60 ;;
  STOP-DEMO-STUBBORN) echo $$ > kvosetup.pid; trap '' TERM; kill -s TERM $PPID; exec sleep 60 ;;
  STOP-DEMO-CTRL-C) echo $$ > kvosetup.pid; trap '' INT; kill -s INT 0; exec sleep 60 ;;
  LOG-*)
    for log in "$SYSTEMDRIVE"/KVOSYSTEM/log/HVX-C_*.log "$SYSTEMDRIVE/KVOSYSTEM/log/kvosetup.log"; do
      echo 'this run' >> "$log"
    done
    printf 'sftp\tUPLOAD\tmanage\tdisk:1:1\t66068\tthis run\n' >> array-requests.log
    exit "${STAND_IN_KVOSETUP_EXIT#LOG-}" ;;
  *) kill -s "$STAND_IN_KVOSETUP_EXIT" $$ ;;
esac
)");
}

// A checkout whose scripts are the real ones and whose simulated array is a stand-in deaf to SIGTERM and
// SIGINT; returns the demo script's path in it.
std::string checkoutWithStubbornArray(const TempDir& dir, const std::string& source)
{
    std::filesystem::create_directories(dir.file("checkout/scripts"));
    for (const char* script : { "run-demo.sh", "install-deps.sh" })
        std::filesystem::create_symlink(
            source + "/scripts/" + script, dir.file(std::string("checkout/scripts/") + script));
    dir.write("checkout/tools/array-sim/array_sim.py", R"(import os, signal, time
signal.signal(signal.SIGTERM, signal.SIG_IGN)
signal.signal(signal.SIGINT, signal.SIG_IGN)
with open("array.pid", "w") as pid:
    pid.write(str(os.getpid()))
print("READY", flush=True)
time.sleep(120)
)");
    return dir.file("checkout/scripts/run-demo.sh");
}

// Whether the process whose id the file holds is gone (or a zombie no one has reaped yet); a process still
// there is killed, so that no test leaves one behind.
bool processGone(const std::string& pidFile)
{
    const std::string pid = readFile(pidFile);
    if (pid.empty())
        return false;
    const std::string stat = readFile("/proc/" + pid.substr(0, pid.find('\n')) + "/stat");
    const std::size_t state = stat.rfind(") ");
    const bool gone = stat.empty() || (state != std::string::npos && stat[state + 2] == 'Z');
    if (!gone)
        ::kill(std::stoi(pid), SIGKILL);
    return gone;
}

// Runs scripts/run-demo.sh with the stand-ins in dir, the work folder dir/work and the build folder
// dir/build; environment adds to (or replaces) the run's. The demo leads a process group of its own, as a
// command a terminal runs does.
DemoRun runDemo(const TempDir& dir, const StandIns& standIns, const std::vector<std::string>& arguments = {},
    const std::map<std::string, std::string>& environment = {}, int limitSeconds = 60)
{
    const char* sourceDir = std::getenv("KVO_SOURCE_DIR");
    const std::string source = sourceDir != nullptr ? sourceDir : ".";
    const char* path = std::getenv("PATH");
    std::vector<std::string> argv { "/usr/bin/setsid", "/bin/bash",
        standIns.stubbornArray ? checkoutWithStubbornArray(dir, source) : source + "/scripts/run-demo.sh" };
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    std::map<std::string, std::string> env {
        { "PATH", dir.file("bin") + ":" + (path != nullptr ? path : "/usr/bin:/bin") },
        { "KVO_DEMO_FOLDER", dir.file("work") }, { "KVO_BUILD_DIR", dir.file("build") },
        { "KVO_TIME_SCALE", "0.03" }, { "STAND_IN_CALLS", dir.file("calls.txt") },
        { "STAND_IN_BUILD_EXIT", std::to_string(standIns.buildExit) },
        { "STAND_IN_STOP_IN_BUILD", standIns.stopInBuild },
        { "STAND_IN_REAL_CMAKE", standIns.realConfigure ? CMAKE_COMMAND_PATH : "" },
        { "STAND_IN_SAMPLE_PACKAGE_EXIT", std::to_string(standIns.samplePackageExit) },
        { "STAND_IN_KVOSETUP_EXIT", standIns.kvosetupExit }
    };
    for (const auto& [name, value] : environment)
        env[name] = value;
    const kvotest::ChildResult child = kvotest::runChild(
        argv, env, dir.path(), standIns.realConfigure ? 600 : limitSeconds, dir.file("stderr.txt"));
    return { child.exitCode, child.output, readFile(dir.file("stderr.txt")),
        readFile(dir.file("work/build.log")) };
}

std::string buildingLine(const TempDir& dir, const std::string& programs)
{
    return "== building " + programs + " in " + dir.file("build") + " (log: " + dir.file("work/build.log")
        + ")\n";
}

const char* const demoPrograms = "kvosetup, Vorpane.so and the sample package generator";

// The line --dialog stops with when the environment names a display, but none the demo can use.
std::string noDisplayReached(const std::string& why)
{
    return "run-demo: --dialog needs a display (DISPLAY or WAYLAND_DISPLAY), and " + why
        + "; without one, run it as QT_QPA_PLATFORM=offscreen bash scripts/run-demo.sh --dialog, or "
          "leave out --dialog\n";
}

// The text from the last line that starts with start to the end.
std::string fromLastLine(const std::string& text, const std::string& start)
{
    const std::size_t at = text.rfind("\n" + start);
    return at == std::string::npos ? std::string() : text.substr(at + 1);
}

// The environment that puts a run's controllers at 127.0.55.n and 127.0.55.n+1.
std::map<std::string, std::string> controllersAt(int n)
{
    return { { "KVO_DEMO_ADDRESS", "127.0.55." + std::to_string(n) },
        { "KVO_DEMO_ADDRESS_B", "127.0.55." + std::to_string(n + 1) } };
}

// The stand-ins, with an id whose "id -u" gives STAND_IN_UID and the unshare given.
void writeStandInsForUser(const TempDir& dir, const std::string& unshare)
{
    writeStandIns(dir);
    writeProgram(dir, "bin/id", "#!/bin/sh\n[ \"$1\" = -u ] && echo \"$STAND_IN_UID\"\n");
    writeProgram(dir, "bin/unshare", unshare);
}

// The environment of a run as user uid (for the id stand-in) in a session without a display, with extra over
// it.
std::map<std::string, std::string> asUserWithoutDisplay(
    const std::string& uid, const std::map<std::string, std::string>& extra)
{
    std::map<std::string, std::string> environment { { "STAND_IN_UID", uid }, { "DISPLAY", "" },
        { "WAYLAND_DISPLAY", "" }, { "QT_QPA_PLATFORM", "" }, { "XDG_SESSION_TYPE", "" } };
    for (const auto& [name, value] : extra)
        environment[name] = value;
    return environment;
}

TEST(DemoScript, BuildsQuietlyIntoItsLog)
{
    TempDir dir;
    writeStandIns(dir);
    const DemoRun run = runDemo(dir, {});
    EXPECT_EQ(run.exitCode, 10);
    EXPECT_EQ(run.out, buildingLine(dir, demoPrograms));
    EXPECT_EQ(run.err, "run-demo: the sample package generator failed (exit code 5)\n")
        << "the run went on to the sample package";
    EXPECT_NE(run.buildLog.find("-- Configuring done\n[1/145] Building"), std::string::npos) << run.buildLog;
    EXPECT_NE(run.buildLog.find("[145/145] Building"), std::string::npos) << run.buildLog;
    EXPECT_NE(readFile(dir.file("calls.txt")).find("--target kvosetup Vorpane make_sample_package\n"),
        std::string::npos);
}

TEST(DemoScript, FailedBuildShowsTheEndOfItsLog)
{
    TempDir dir;
    writeStandIns(dir);
    const DemoRun run = runDemo(dir, { .buildExit = 1 });
    EXPECT_EQ(run.exitCode, 10);
    EXPECT_EQ(run.out.find("[1"), std::string::npos) << run.out;
    EXPECT_EQ(
        run.err.rfind("run-demo: the build failed; the end of " + dir.file("work/build.log") + ":\n", 0), 0u)
        << run.err;
    EXPECT_NE(run.err.find("[140/145] Building"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("part145.cpp:1:1: error: broken on purpose\n"), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find("[1/145] "), std::string::npos) << "only the end of the log";
    EXPECT_NE(run.buildLog.find("[1/145] "), std::string::npos);
}

// Every failure of the demo itself ends with 10 and one line that says what failed; kvosetup's codes are 0
// to 4 (1 being success), so none of them reads as one of kvosetup's results.
TEST(DemoScript, ItsOwnFailuresEndWithACodeKvosetupNeverReturns)
{
    const struct {
        const char* name;
        std::vector<std::string> arguments;
        std::map<std::string, std::string> environment;
        StandIns standIns;
        bool builds;
        std::string err;
    } rows[] = {
        { "unknown argument", { "--quick" }, {}, {}, false,
            "run-demo: unknown argument --quick (see --help)\n" },
        { "dialog without a display", { "--dialog" }, {}, {}, false,
            "run-demo: --dialog needs a display (DISPLAY or WAYLAND_DISPLAY); without one, run it as "
            "QT_QPA_PLATFORM=offscreen bash scripts/run-demo.sh --dialog, or leave out --dialog\n" },
        // A display named that cannot be reached would end kvosetup's dialog as a run without one (0, "not
        // successful"); one that shows nothing would keep it waiting for a press no one can make.
        { "dialog on a display that does not exist", { "--dialog" }, { { "DISPLAY", ":87" } }, {}, false,
            noDisplayReached("the X display :87 cannot be reached") },
        { "dialog on a display over TCP that does not answer", { "--dialog" },
            { { "DISPLAY", "127.0.120.1:87" } }, {}, false,
            noDisplayReached("the X display 127.0.120.1:87 cannot be reached") },
        { "dialog on X11 without DISPLAY", { "--dialog" }, { { "QT_QPA_PLATFORM", "xcb" } }, {}, false,
            noDisplayReached("the X display (DISPLAY is not set) cannot be reached") },
        { "dialog on the minimal platform", { "--dialog" }, { { "QT_QPA_PLATFORM", "minimal" } }, {}, false,
            noDisplayReached("the platform minimal shows the dialog to no one") },
        // kvosetup takes the first platform of the list that starts, and minimal always does.
        { "dialog on a list that begins with minimal", { "--dialog" },
            { { "QT_QPA_PLATFORM", "minimal;offscreen" } }, {}, false,
            noDisplayReached("the platform minimal shows the dialog to no one") },
        { "dialog after an X display that cannot be reached", { "--dialog" },
            { { "QT_QPA_PLATFORM", "xcb;minimal" }, { "DISPLAY", ":87" } }, {}, false,
            noDisplayReached(
                "the X display :87 cannot be reached, the platform minimal shows the dialog to no one") },
        { "dialog on a platform the demo does not run it on", { "--dialog" },
            { { "QT_QPA_PLATFORM", "vnc" } }, {}, false,
            noDisplayReached("the demo's dialog runs on xcb, wayland or offscreen, not vnc") },
        // The demo's own call of itself, made by hand: without the work folder it is given, a variable
        // it needs would be unset, and bash would end with 1, kvosetup's "successful".
        { "the demo's own namespace argument", { "--inside-namespace" }, { { "KVO_DEMO_FOLDER", "" } }, {},
            false, "run-demo: --inside-namespace is the demo's own argument: run it without (see --help)\n" },
        { "sample package", {}, {}, { .samplePackageExit = 1 }, true,
            "run-demo: the sample package generator failed (exit code 1)\n" },
        // Not root, and no user namespace to be had: unshare's own 1 is not passed on as the demo's, and the
        // build does not run for nothing.
        { "no private network namespace", {}, { { "STAND_IN_UID", "1000" } }, {}, false,
            "run-demo: no private network namespace for the simulated array (unshare -rn failed); run the "
            "demo as root\n" },
    };
    for (const auto& row : rows) {
        TempDir dir;
        writeStandInsForUser(
            dir, "#!/bin/sh\necho 'unshare: unshare failed: Operation not permitted' >&2\nexit 1\n");
        const DemoRun run
            = runDemo(dir, row.standIns, row.arguments, asUserWithoutDisplay("0", row.environment));
        EXPECT_EQ(run.exitCode, 10) << row.name << "\n" << run.out << run.err;
        EXPECT_EQ(run.err, row.err) << row.name;
        EXPECT_EQ(run.out, row.builds ? buildingLine(dir, demoPrograms) : std::string()) << row.name;
        EXPECT_EQ(readFile(dir.file("calls.txt")).find("cmake --build") != std::string::npos, row.builds)
            << row.name << ": a refusal comes before the build";
    }
}

// The closing line names the exit code the run ended with, kvosetup's or a signal's, and the demo ends with
// it.
TEST(DemoScript, ClosingLineNamesTheExitCode)
{
    const struct {
        const char* kvosetupExit;
        int exitCode;
        const char* meaning;
    } rows[] = {
        { "0", 0, "not successful" },
        { "1", 1, "successful" },
        { "2", 2, "reboot required" },
        { "3", 3, "not performed" },
        { "4", 4, "partially successful" },
        { "TERM", 143, "ended by signal 15 (SIGTERM)" },
        { "KILL", 137, "ended by signal 9 (SIGKILL)" },
        // Above 128, yet no signal's number.
        { "200", 200, "not one of kvosetup's results" },
    };
    int number = 10;
    for (const auto& row : rows) {
        TempDir dir;
        writeStandIns(dir);
        const DemoRun run = runDemo(dir, { .samplePackageExit = 0, .kvosetupExit = row.kvosetupExit }, {},
            controllersAt(number), 120);
        number += 2;
        const std::string legend = "== kvosetup exit code: " + std::to_string(row.exitCode) + ", "
            + row.meaning + "; files in " + dir.file("work") + "\n";
        EXPECT_EQ(fromLastLine(run.out, "== kvosetup exit code"), legend) << run.out << run.err;
        EXPECT_EQ(run.exitCode, row.exitCode) << row.meaning;
        const std::string calls = readFile(dir.file("calls.txt"));
        EXPECT_EQ(fromLastLine(calls, "kvosetup ").rfind("kvosetup /s /lib:", 0), 0u) << calls;
    }
}

// A demo stopped (Ctrl-C, a signal) says so in its closing line, with the work folder, and ends by that
// signal. Stopped while kvosetup runs, it takes kvosetup and the simulated array with it instead of leaving
// kvosetup running against an array that is gone, and a kvosetup deaf to SIGTERM is killed a bounded time
// later. Stopped in the build, it ends the build at once, also when the signal reached the demo alone, and
// its line reaches the terminal, not the build's log.
TEST(DemoScript, StoppedDemoSaysSoAndEndsWhatItStarted)
{
    const struct {
        const char* name;
        StandIns standIns;
        const char* signal;
        bool flashing; // stopped while kvosetup runs
    } rows[] = {
        { "Ctrl-C", { .samplePackageExit = 0, .kvosetupExit = "STOP-DEMO-CTRL-C" }, "SIGINT", true },
        { "SIGTERM", { .samplePackageExit = 0, .kvosetupExit = "STOP-DEMO" }, "SIGTERM", true },
        { "SIGTERM, kvosetup deaf to it", { .samplePackageExit = 0, .kvosetupExit = "STOP-DEMO-STUBBORN" },
            "SIGTERM", true },
        { "Ctrl-C in the build", { .stopInBuild = "INT" }, "SIGINT", false },
        { "SIGTERM to the demo alone in the build", { .stopInBuild = "TERM" }, "SIGTERM", false },
    };
    int number = 40;
    for (const auto& row : rows) {
        TempDir dir;
        writeStandIns(dir);
        const auto started = std::chrono::steady_clock::now();
        const DemoRun run = runDemo(dir, row.standIns, {}, controllersAt(number), 90);
        number += 2;
        // The stand-in runs for 60 s unless the demo ends it; deaf to SIGTERM, it is killed 10 s later.
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(45)) << row.name;
        EXPECT_EQ(run.exitCode, -1) << row.name << ": ended by the signal\n" << run.out << run.err;
        EXPECT_EQ(fromLastLine(run.out, "== "),
            std::string("== the demo was stopped (") + row.signal + "); files in " + dir.file("work") + "\n")
            << row.name << "\n"
            << run.out << run.err;
        EXPECT_EQ(run.err, "") << row.name;
        EXPECT_EQ(run.buildLog.find("stopped"), std::string::npos) << row.name;
        if (row.flashing) {
            EXPECT_TRUE(processGone(dir.file("work/kvosetup.pid"))) << row.name;
            // The array wrote its final state as it ended.
            EXPECT_TRUE(std::filesystem::exists(dir.file("work/array-final.json"))) << row.name;
        } else {
            EXPECT_TRUE(processGone(dir.file("work/build.pid"))) << row.name;
            EXPECT_TRUE(processGone(dir.file("work/build-child.pid"))) << row.name;
        }
    }
}

// A simulated array that does not end on SIGTERM is killed a bounded time later: the demo returns with
// kvosetup's result and leaves no array holding the controllers' ports.
TEST(DemoScript, ArrayDeafToSigtermIsEndedInABoundedTime)
{
    TempDir dir;
    writeStandIns(dir);
    const auto started = std::chrono::steady_clock::now();
    const DemoRun run
        = runDemo(dir, { .samplePackageExit = 0, .stubbornArray = true }, {}, controllersAt(46), 60);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(45));
    EXPECT_EQ(run.exitCode, 1) << run.out << run.err;
    EXPECT_EQ(fromLastLine(run.out, "== kvosetup exit code"),
        "== kvosetup exit code: 1, successful; files in " + dir.file("work") + "\n");
    EXPECT_TRUE(processGone(dir.file("work/array.pid")));
}

// A work folder used before keeps the logs of its runs, which grow: the demo shows only what this run added
// to them, so that a run of five drives does not list ten uploads.
TEST(DemoScript, WorkFolderUsedBeforeShowsOnlyThisRunsLines)
{
    TempDir dir;
    writeStandIns(dir);
    const std::string logs = "work/drive/KVOSYSTEM/log/";
    dir.write(logs + "HVX-C_127_0_55_30.log", "the run before\n");
    dir.write(logs + "kvosetup.log", "the run before\n");
    dir.write("work/array-requests.log", "sftp\tUPLOAD\tmanage\tdisk:1:1\t66068\tthe run before\n");
    const DemoRun run
        = runDemo(dir, { .samplePackageExit = 0, .kvosetupExit = "LOG-1" }, {}, controllersAt(30), 120);
    EXPECT_EQ(run.exitCode, 1) << run.out << run.err;
    EXPECT_EQ(run.out.find("the run before"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("\n   engine | this run\n"), std::string::npos) << run.out;
    EXPECT_EQ(fromLastLine(run.out, "== activity log"),
        "== activity log (" + dir.file(logs + "kvosetup.log") + ")\nthis run\n\n== end of the engine log ("
            + dir.file(logs + "HVX-C_127_0_55_30.log") + ")\nthis run\n\n== the array's upload lines ("
            + dir.file("work/array-requests.log") + ")\nsftp\tUPLOAD\tmanage\tdisk:1:1\t66068\tthis run\n\n"
            + "== kvosetup exit code: 1, successful; files in " + dir.file("work") + "\n");
}

// A Unix socket at path that accepts connections while the object lives, or, when listening is false, one
// left behind by a server that has gone (connections to it are refused).
class UnixSocket {
public:
    UnixSocket(const std::string& path, bool listening)
    {
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        path.copy(address.sun_path, sizeof address.sun_path - 1);
        fd_ = ::socket(AF_UNIX, SOCK_STREAM, 0);
        ready_ = fd_ >= 0 && path.size() < sizeof address.sun_path
            && ::bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0
            && ::listen(fd_, 8) == 0;
        if (!listening && fd_ >= 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }
    ~UnixSocket()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    UnixSocket(const UnixSocket&) = delete;
    UnixSocket& operator=(const UnixSocket&) = delete;
    bool ready() const { return ready_; }

private:
    int fd_ = -1;
    bool ready_ = false;
};

// --dialog on a display it reaches (an X server that admits it, a Wayland socket that answers) runs
// kvosetup's own dialog for a person to press its buttons; on one it cannot reach it stops before the build,
// and, when not root, also where the display cannot be reached from the private network namespace.
TEST(DemoScript, DialogOpensOnlyOnADisplayItReaches)
{
    TempDir dir;
    kvotest::VirtualDisplay x(dir.path());
    if (!x.ready())
        GTEST_SKIP() << "no virtual X server here";
    dir.write("no-cookie", "");
    const UnixSocket compositor(dir.file("wayland-live"), true);
    const UnixSocket gone(dir.file("wayland-gone"), false);
    ASSERT_TRUE(compositor.ready() && gone.ready());
    const struct {
        const char* name;
        std::map<std::string, std::string> environment;
        bool namespaced; // not root: the rest runs in a private network namespace, where a DISPLAY is ":87"
        bool builds;
        std::string err; // empty: the dialog opens
    } rows[] = {
        { "X display with its cookie", { { "DISPLAY", x.display() }, { "XAUTHORITY", x.cookieFile() } },
            false, true, "" },
        // As sudo runs it, without the X cookie: kvosetup would end as a run without a display.
        { "X display without its cookie",
            { { "DISPLAY", x.display() }, { "XAUTHORITY", dir.file("no-cookie") } }, false, false,
            noDisplayReached("the X display " + x.display() + " cannot be reached") },
        { "Wayland display", { { "XDG_RUNTIME_DIR", dir.path() }, { "WAYLAND_DISPLAY", "wayland-live" } },
            false, true, "" },
        { "Wayland display that has gone",
            { { "XDG_RUNTIME_DIR", dir.path() }, { "WAYLAND_DISPLAY", "wayland-gone" } }, false, false,
            noDisplayReached("the Wayland display " + dir.file("wayland-gone")
                + " cannot be reached, the X display (DISPLAY is not set) cannot be reached") },
        // Checked in a private network namespace before the build, not after it.
        { "X display out of the namespace's reach",
            { { "DISPLAY", x.display() }, { "XAUTHORITY", x.cookieFile() } }, true, false,
            "run-demo: --dialog needs a display (DISPLAY or WAYLAND_DISPLAY), and in the private network "
            "namespace the demo runs in when not root the X display :87 cannot be reached; run the demo as "
            "root, or run it as QT_QPA_PLATFORM=offscreen bash scripts/run-demo.sh --dialog, or leave out "
            "--dialog\n" },
        { "Wayland display in the namespace's reach",
            { { "XDG_RUNTIME_DIR", dir.path() }, { "WAYLAND_DISPLAY", "wayland-live" } }, true, true, "" },
    };
    int number = 50;
    for (const auto& row : rows) {
        TempDir run;
        // The namespace's stand-in: the rest of the demo runs here, with DISPLAY as the namespace sees it.
        writeStandInsForUser(
            run, "#!/bin/sh\n[ \"$2\" = true ] && exit 0\nshift\nexec env ${DISPLAY:+DISPLAY=:87} \"$@\"\n");
        writeProgram(run, "bin/ip", "#!/bin/sh\n");
        std::map<std::string, std::string> environment
            = asUserWithoutDisplay(row.namespaced ? "1000" : "0", row.environment);
        environment.merge(controllersAt(number));
        number += 2;
        const DemoRun demo
            = runDemo(run, { .samplePackageExit = 0, .kvosetupExit = "3" }, { "--dialog" }, environment, 120);
        const std::string calls = readFile(run.file("calls.txt"));
        EXPECT_EQ(calls.find("cmake --build") != std::string::npos, row.builds) << row.name;
        if (row.err.empty()) {
            EXPECT_EQ(demo.exitCode, 3) << row.name << "\n" << demo.out << demo.err;
            EXPECT_NE(demo.out.find("\n   (the install dialog opens: press Install, then Close on the result "
                                    "page)\n"),
                std::string::npos)
                << row.name << "\n"
                << demo.out;
            const std::string kvosetup = fromLastLine(calls, "kvosetup ");
            EXPECT_EQ(kvosetup.rfind("kvosetup /lib:", 0), 0u) << row.name << "\n" << calls;
        } else {
            EXPECT_EQ(demo.exitCode, 10) << row.name << "\n" << demo.out << demo.err;
            EXPECT_EQ(demo.err, row.err) << row.name;
            EXPECT_EQ(fromLastLine(calls, "kvosetup "), "") << row.name << ": kvosetup did not run";
        }
    }
}

// On the offscreen platform no one can press the dialog's buttons: the demo builds the dialog driver and runs
// it with kvosetup's command line against the simulated array; it presses Install, then Close, and the demo
// prints what the pages showed and ends with the dialog's result.
TEST(DemoScript, OffscreenDialogIsDrivenToItsEnd)
{
    TempDir dir;
    writeStandIns(dir);
    const std::pair<const char*, const char*> programs[]
        = { { "build/host/kvosetup", KVOSETUP_PATH }, { "build/src/Vorpane.so", VORPANE_PATH },
              { "build/tests/make_sample_package", MAKE_SAMPLE_PACKAGE_PATH },
              { "build/tests/dialog_driver", DIALOG_DRIVER_PATH } };
    for (const auto& [name, built] : programs) {
        std::filesystem::create_directories(std::filesystem::path(dir.file(name)).parent_path());
        std::filesystem::remove(dir.file(name));
        std::filesystem::create_symlink(built, dir.file(name));
    }
    std::map<std::string, std::string> environment = controllersAt(1);
    environment["QT_QPA_PLATFORM"] = "offscreen";
    const DemoRun run = runDemo(dir, {}, { "--dialog" }, environment, 300);
    EXPECT_EQ(run.exitCode, 1) << run.out << run.err;
    EXPECT_EQ(
        run.out.rfind(
            buildingLine(dir, "kvosetup, Vorpane.so, the sample package generator and the dialog driver"), 0),
        0u)
        << run.out;
    EXPECT_NE(
        readFile(dir.file("calls.txt")).find("--target kvosetup Vorpane make_sample_package dialog_driver\n"),
        std::string::npos);
    std::string pages = fromLastLine(run.out, "== what the install dialog's pages showed");
    pages = pages.substr(0, pages.find("\n\n== activity log"));
    EXPECT_NE(pages.find("\n   confirmation    | The software is installed but is not up to date.\n"),
        std::string::npos)
        << run.out;
    EXPECT_NE(pages.find("\n   install-enabled | 1\n"), std::string::npos) << pages;
    EXPECT_NE(pages.find("\n   result          | The installation procedure was completed successfully.\n"),
        std::string::npos)
        << pages;
    EXPECT_NE(pages.find("\n   exit            | 1"), std::string::npos) << pages;
    // Each line is a page's text, one line of it a line, or what the plug-in printed on standard output.
    std::size_t lines = 0;
    for (std::size_t at = pages.find('\n'); at != std::string::npos; at = pages.find('\n', at + 1)) {
        const std::string label = pages.substr(at + 1, 21);
        EXPECT_TRUE(label == "   confirmation    | " || label == "   install-enabled | "
            || label == "   result          | " || label == "   live            | "
            || label == "   exit            | " || label == "   plug-in         | ")
            << pages.substr(at + 1, pages.find('\n', at + 1) - at - 1);
        ++lines;
    }
    EXPECT_GT(lines, 20u) << pages;
    EXPECT_EQ(pages.find("\\n"), std::string::npos) << "line breaks are shown as such";
    EXPECT_EQ(fromLastLine(run.out, "== kvosetup exit code"),
        "== kvosetup exit code: 1, successful; files in " + dir.file("work") + "\n");
}

// The lines of a build folder's cache for the build type, the generator, the benchmarks and the tests, in
// that order.
std::string cachedOptions(const std::string& buildFolder)
{
    const std::string cache = readFile(buildFolder + "/CMakeCache.txt");
    std::string options;
    for (const std::string name :
        { "CMAKE_BUILD_TYPE:", "CMAKE_GENERATOR:", "KVO_BUILD_BENCHMARKS:", "KVO_BUILD_TESTS:" }) {
        const std::size_t at = cache.find("\n" + name);
        if (at != std::string::npos)
            options += cache.substr(at + 1, cache.find('\n', at + 1) - at);
    }
    return options;
}

// The demo builds its programs from any configured folder: one configured without the tests, whose programs
// include the sample package generator, gets them turned on and keeps its other options; a new one is
// configured as scripts/test.sh configures one, so that building it that way afterwards changes nothing.
// The real build tool looks the demo's targets up in the folder.
TEST(DemoScript, BuildsItsProgramsInAnyConfiguredFolderKeepingItsOtherOptions)
{
    const char* source = std::getenv("KVO_SOURCE_DIR");
    ASSERT_NE(source, nullptr);
    const struct {
        const char* name;
        std::vector<std::string>
            configuredBefore; // options of a configure before the demo, none for a new folder
        const char* optionsBefore;
        const char* optionsAfter;
        const char* notice; // the line after the build's, if any
    } rows[] = {
        { "configured before without the tests",
            { "-G", "Ninja", "-DCMAKE_BUILD_TYPE=Debug", "-DKVO_BUILD_TESTS=OFF",
                "-DKVO_BUILD_BENCHMARKS=OFF" },
            "CMAKE_BUILD_TYPE:STRING=Debug\nCMAKE_GENERATOR:INTERNAL=Ninja\nKVO_BUILD_BENCHMARKS:BOOL=OFF\n"
            "KVO_BUILD_TESTS:BOOL=OFF\n",
            "CMAKE_BUILD_TYPE:STRING=Debug\nCMAKE_GENERATOR:INTERNAL=Ninja\nKVO_BUILD_BENCHMARKS:BOOL=OFF\n"
            "KVO_BUILD_TESTS:BOOL=ON\n",
            "   (KVO_BUILD_TESTS was OFF there; now ON, since the sample package generator is a test "
            "program)\n" },
        { "configured before with the tests",
            { "-G", "Ninja", "-DCMAKE_BUILD_TYPE=Release", "-DKVO_BUILD_TESTS=ON" },
            "CMAKE_BUILD_TYPE:STRING=Release\nCMAKE_GENERATOR:INTERNAL=Ninja\nKVO_BUILD_BENCHMARKS:BOOL=ON\n"
            "KVO_BUILD_TESTS:BOOL=ON\n",
            "CMAKE_BUILD_TYPE:STRING=Release\nCMAKE_GENERATOR:INTERNAL=Ninja\nKVO_BUILD_BENCHMARKS:BOOL=ON\n"
            "KVO_BUILD_TESTS:BOOL=ON\n",
            "" },
        { "new", {}, "",
            "CMAKE_BUILD_TYPE:STRING=RelWithDebInfo\nCMAKE_GENERATOR:INTERNAL=Ninja\n"
            "KVO_BUILD_BENCHMARKS:BOOL=ON\nKVO_BUILD_TESTS:BOOL=ON\n",
            "" },
    };
    for (const auto& row : rows) {
        TempDir dir;
        if (!row.configuredBefore.empty()) {
            std::vector<std::string> configure { CMAKE_COMMAND_PATH, "-S", source, "-B", dir.file("build") };
            configure.insert(configure.end(), row.configuredBefore.begin(), row.configuredBefore.end());
            ASSERT_EQ(
                kvotest::runChild(configure, {}, dir.path(), 600, dir.file("configure.txt")).exitCode, 0)
                << readFile(dir.file("configure.txt"));
            ASSERT_EQ(cachedOptions(dir.file("build")), row.optionsBefore) << row.name;
        }
        writeStandIns(dir);
        const DemoRun run = runDemo(dir, { .realConfigure = true });
        EXPECT_EQ(run.err, "run-demo: the sample package generator failed (exit code 5)\n")
            << row.name << "\n"
            << run.out << run.err;
        EXPECT_EQ(run.out, buildingLine(dir, demoPrograms) + row.notice) << row.name;
        EXPECT_EQ(cachedOptions(dir.file("build")), row.optionsAfter) << row.name;
    }
}

} // namespace
