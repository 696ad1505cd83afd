// The demo script, with stand-ins for cmake and dpkg-query first on PATH (so nothing is built or installed)
// and a build folder of stand-ins or of links to the built programs: the compiler's progress goes to
// build.log in the work folder and the terminal gets one line; the build folder keeps the options it has;
// the demo's own failures end with 10, which kvosetup never returns; the closing line names the exit code
// the run ended with; --dialog refuses at once without a display and is driven on the offscreen platform.
#include "ChildProcess.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace {

using kvotest::readFile;
using kvotest::TempDir;

struct DemoRun {
    int exitCode = -1;
    std::string out, err, buildLog;
};

// What the stand-ins do. The build prints 145 progress lines and ends with buildExit; its configure step is
// the real cmake's when realConfigure is set. The stand-in build folder has a sample package generator that
// ends with samplePackageExit and a kvosetup that ends with kvosetupExit ("TERM" and the like: killed by
// that signal; "STOP-DEMO": it writes its process id to kvosetup.pid, sends the demo SIGTERM and goes on
// running). cmake and kvosetup write their arguments to calls.txt.
struct StandIns {
    int buildExit = 0;
    bool realConfigure = false;
    int samplePackageExit = 5;
    std::string kvosetupExit = "1";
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
  for i in $(seq 145); do echo "[$i/145] Building CXX object part$i.cpp.o"; done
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
  *) kill -s "$STAND_IN_KVOSETUP_EXIT" $$ ;;
esac
)");
}

// Runs scripts/run-demo.sh with the stand-ins in dir, the work folder dir/work and the build folder
// dir/build; environment adds to (or replaces) the run's.
DemoRun runDemo(const TempDir& dir, const StandIns& standIns, const std::vector<std::string>& arguments = {},
    const std::map<std::string, std::string>& environment = {}, int limitSeconds = 60)
{
    const char* source = std::getenv("KVO_SOURCE_DIR");
    const char* path = std::getenv("PATH");
    std::vector<std::string> argv { "/bin/bash",
        std::string(source != nullptr ? source : ".") + "/scripts/run-demo.sh" };
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    std::map<std::string, std::string> env {
        { "PATH", dir.file("bin") + ":" + (path != nullptr ? path : "/usr/bin:/bin") },
        { "KVO_DEMO_FOLDER", dir.file("work") }, { "KVO_BUILD_DIR", dir.file("build") },
        { "KVO_TIME_SCALE", "0.03" }, { "STAND_IN_CALLS", dir.file("calls.txt") },
        { "STAND_IN_BUILD_EXIT", std::to_string(standIns.buildExit) },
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

// The text from the last line that starts with start to the end.
std::string fromLastLine(const std::string& text, const std::string& start)
{
    const std::size_t at = text.rfind("\n" + start);
    return at == std::string::npos ? std::string() : text.substr(at + 1);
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
        const char* err;
    } rows[] = {
        { "unknown argument", { "--quick" }, {}, {}, false,
            "run-demo: unknown argument --quick (see --help)\n" },
        { "dialog without a display", { "--dialog" },
            { { "DISPLAY", "" }, { "WAYLAND_DISPLAY", "" }, { "QT_QPA_PLATFORM", "" } }, {}, false,
            "run-demo: --dialog needs a display (DISPLAY or WAYLAND_DISPLAY); without one, run it as "
            "QT_QPA_PLATFORM=offscreen bash scripts/run-demo.sh --dialog, or leave out --dialog\n" },
        { "sample package", {}, {}, { .samplePackageExit = 1 }, true,
            "run-demo: the sample package generator failed (exit code 1)\n" },
        // Not root, and no user namespace to be had: unshare's own 1 is not passed on as the demo's.
        { "no private network namespace", {}, { { "STAND_IN_UID", "1000" } }, {}, true,
            "run-demo: no private network namespace for the simulated array (unshare -rn failed); run the "
            "demo as root\n" },
    };
    for (const auto& row : rows) {
        TempDir dir;
        writeStandIns(dir);
        writeProgram(dir, "bin/id", "#!/bin/sh\n[ \"$1\" = -u ] && echo \"$STAND_IN_UID\"\n");
        writeProgram(dir, "bin/unshare",
            "#!/bin/sh\necho 'unshare: unshare failed: Operation not permitted' >&2\nexit 1\n");
        std::map<std::string, std::string> environment { { "STAND_IN_UID", "0" } };
        for (const auto& [name, value] : row.environment)
            environment[name] = value;
        const DemoRun run = runDemo(dir, row.standIns, row.arguments, environment);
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
        std::vector<std::string> arguments;
        std::map<std::string, std::string> environment;
        const char* kvosetupArguments; // the first of them
    } rows[] = {
        { "0", 0, "not successful", {}, {}, "/s /lib:" },
        { "1", 1, "successful", {}, {}, "/s /lib:" },
        { "2", 2, "reboot required", {}, {}, "/s /lib:" },
        { "3", 3, "not performed", {}, {}, "/s /lib:" },
        { "4", 4, "partially successful", {}, {}, "/s /lib:" },
        { "TERM", 143, "ended by signal 15 (SIGTERM)", {}, {}, "/s /lib:" },
        { "KILL", 137, "ended by signal 9 (SIGKILL)", {}, {}, "/s /lib:" },
        // Above 128, yet no signal's number.
        { "200", 200, "not one of kvosetup's results", {}, {}, "/s /lib:" },
        // On a display the dialog is kvosetup's own, for a person to press its buttons.
        { "3", 3, "not performed", { "--dialog" }, { { "DISPLAY", ":87" }, { "QT_QPA_PLATFORM", "" } },
            "/lib:" },
    };
    int number = 10;
    for (const auto& row : rows) {
        TempDir dir;
        writeStandIns(dir);
        std::map<std::string, std::string> environment { { "KVO_DEMO_ADDRESS",
                                                             "127.0.55." + std::to_string(number) },
            { "KVO_DEMO_ADDRESS_B", "127.0.55." + std::to_string(number + 1) } };
        number += 2;
        for (const auto& [name, value] : row.environment)
            environment[name] = value;
        const DemoRun run = runDemo(dir, { .samplePackageExit = 0, .kvosetupExit = row.kvosetupExit },
            row.arguments, environment, 120);
        const std::string legend = "== kvosetup exit code: " + std::to_string(row.exitCode) + ", "
            + row.meaning + "; files in " + dir.file("work") + "\n";
        EXPECT_EQ(fromLastLine(run.out, "== kvosetup exit code"), legend) << run.out << run.err;
        EXPECT_EQ(run.exitCode, row.exitCode) << row.meaning;
        const std::string calls = readFile(dir.file("calls.txt"));
        EXPECT_EQ(
            fromLastLine(calls, "kvosetup ").rfind(std::string("kvosetup ") + row.kvosetupArguments, 0), 0u)
            << calls;
    }
}

// A demo stopped while kvosetup runs (Ctrl-C, a signal) takes kvosetup with it instead of leaving it
// running against an array that is gone.
TEST(DemoScript, StoppedDemoEndsKvosetup)
{
    TempDir dir;
    writeStandIns(dir);
    const auto started = std::chrono::steady_clock::now();
    runDemo(dir, { .samplePackageExit = 0, .kvosetupExit = "STOP-DEMO" }, {},
        { { "KVO_DEMO_ADDRESS", "127.0.55.40" }, { "KVO_DEMO_ADDRESS_B", "127.0.55.41" } }, 90);
    // The stand-in runs for 60 s unless the demo ends it.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(45));
    const std::string pid = readFile(dir.file("work/kvosetup.pid"));
    ASSERT_FALSE(pid.empty());
    // Gone, or a zombie that no one has reaped yet.
    const std::string stat = readFile("/proc/" + pid.substr(0, pid.find('\n')) + "/stat");
    const std::size_t state = stat.rfind(") ");
    EXPECT_TRUE(stat.empty() || (state != std::string::npos && stat[state + 2] == 'Z')) << stat;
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
    const DemoRun run = runDemo(dir, {}, { "--dialog" },
        { { "QT_QPA_PLATFORM", "offscreen" }, { "KVO_DEMO_ADDRESS", "127.0.55.1" },
            { "KVO_DEMO_ADDRESS_B", "127.0.55.2" } },
        300);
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

// The lines of a build folder's cache for the build type, the generator and the benchmarks, in that order.
std::string cachedOptions(const std::string& buildFolder)
{
    const std::string cache = readFile(buildFolder + "/CMakeCache.txt");
    std::string options;
    for (const std::string name : { "CMAKE_BUILD_TYPE:", "CMAKE_GENERATOR:", "KVO_BUILD_BENCHMARKS:" }) {
        const std::size_t at = cache.find("\n" + name);
        if (at != std::string::npos)
            options += cache.substr(at + 1, cache.find('\n', at + 1) - at);
    }
    return options;
}

TEST(DemoScript, LeavesTheBuildFolderWithTheOptionsItHad)
{
    const char* source = std::getenv("KVO_SOURCE_DIR");
    ASSERT_NE(source, nullptr);
    const struct {
        const char* name;
        std::vector<std::string>
            configuredBefore; // options of a configure before the demo, none for a new folder
        const char* options;
    } rows[] = {
        { "configured before", { "-G", "Ninja", "-DCMAKE_BUILD_TYPE=Debug", "-DKVO_BUILD_TESTS=OFF" },
            "CMAKE_BUILD_TYPE:STRING=Debug\nCMAKE_GENERATOR:INTERNAL=Ninja\nKVO_BUILD_BENCHMARKS:BOOL=ON\n" },
        // As the build the README gives makes it, so that building it that way afterwards changes nothing.
        { "new", {},
            "CMAKE_BUILD_TYPE:STRING=RelWithDebInfo\nCMAKE_GENERATOR:INTERNAL=Ninja\n"
            "KVO_BUILD_BENCHMARKS:BOOL=ON\n" },
    };
    for (const auto& row : rows) {
        TempDir dir;
        if (!row.configuredBefore.empty()) {
            std::vector<std::string> configure { CMAKE_COMMAND_PATH, "-S", source, "-B", dir.file("build") };
            configure.insert(configure.end(), row.configuredBefore.begin(), row.configuredBefore.end());
            ASSERT_EQ(
                kvotest::runChild(configure, {}, dir.path(), 600, dir.file("configure.txt")).exitCode, 0)
                << readFile(dir.file("configure.txt"));
            ASSERT_EQ(cachedOptions(dir.file("build")), row.options) << row.name;
        }
        writeStandIns(dir);
        const DemoRun run = runDemo(dir, { .realConfigure = true });
        EXPECT_EQ(run.err, "run-demo: the sample package generator failed (exit code 5)\n")
            << row.name << "\n"
            << run.out << run.buildLog;
        EXPECT_EQ(cachedOptions(dir.file("build")), row.options) << row.name;
    }
}

} // namespace
