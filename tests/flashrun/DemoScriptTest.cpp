// The demo script's build step, with stand-ins for cmake and dpkg-query first on PATH (so nothing is built or
// installed): the compiler's progress goes to build.log in the work folder and the terminal gets one line;
// a failed build shows the end of that log and exits with 2; the build folder keeps the options it has.
#include "ChildProcess.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using kvotest::readFile;
using kvotest::TempDir;

struct DemoRun {
    int exitCode = -1;
    std::string out, err, buildLog;
};

// Runs scripts/run-demo.sh with a cmake whose build prints 145 progress lines and ends with buildExit, and
// whose configure step is the real cmake's when realConfigure is set. The stand-in build folder has no
// programs but a sample package generator that ends with 5, so a run that gets past the build stops there.
DemoRun runDemoBuild(const TempDir& dir, int buildExit, bool realConfigure = false)
{
    dir.write("bin/cmake", R"(#!/bin/sh
if [ "$1" = --build ]; then
  for i in $(seq 145); do echo "[$i/145] Building CXX object part$i.cpp.o"; done
  [ "$STAND_IN_BUILD_EXIT" = 0 ] || echo 'part145.cpp:1:1: error: broken on purpose' >&2
  exit "$STAND_IN_BUILD_EXIT"
fi
[ -z "$STAND_IN_REAL_CMAKE" ] || exec "$STAND_IN_REAL_CMAKE" "$@"
echo '-- Configuring done'
)");
    dir.write("bin/dpkg-query", "#!/bin/sh\nprintf 'install ok installed'\n");
    dir.write("build/tests/make_sample_package", "#!/bin/sh\nexit 5\n");
    for (const char* program : { "bin/cmake", "bin/dpkg-query", "build/tests/make_sample_package" })
        std::filesystem::permissions(dir.file(program), std::filesystem::perms::owner_all);

    const char* source = std::getenv("KVO_SOURCE_DIR");
    const char* path = std::getenv("PATH");
    const kvotest::ChildResult child = kvotest::runChild(
        { "/bin/bash", std::string(source != nullptr ? source : ".") + "/scripts/run-demo.sh" },
        { { "PATH", dir.file("bin") + ":" + (path != nullptr ? path : "/usr/bin:/bin") },
            { "KVO_DEMO_FOLDER", dir.file("work") }, { "KVO_BUILD_DIR", dir.file("build") },
            { "KVO_TIME_SCALE", "0.01" }, { "STAND_IN_BUILD_EXIT", std::to_string(buildExit) },
            { "STAND_IN_REAL_CMAKE", realConfigure ? CMAKE_COMMAND_PATH : "" } },
        dir.path(), realConfigure ? 600 : 60, dir.file("stderr.txt"));
    return { child.exitCode, child.output, readFile(dir.file("stderr.txt")),
        readFile(dir.file("work/build.log")) };
}

TEST(DemoScript, BuildsQuietlyIntoItsLog)
{
    TempDir dir;
    const DemoRun run = runDemoBuild(dir, 0);
    EXPECT_EQ(run.exitCode, 5) << "the run went on to the sample package\n" << run.out << run.err;
    const std::string building = "== building kvosetup, Vorpane.so and the sample package generator in "
        + dir.file("build") + " (log: " + dir.file("work/build.log") + ")\n";
    EXPECT_EQ(run.out, building);
    EXPECT_EQ(run.err, "");
    EXPECT_NE(run.buildLog.find("-- Configuring done\n[1/145] Building"), std::string::npos) << run.buildLog;
    EXPECT_NE(run.buildLog.find("[145/145] Building"), std::string::npos) << run.buildLog;
}

TEST(DemoScript, FailedBuildShowsTheEndOfItsLog)
{
    TempDir dir;
    const DemoRun run = runDemoBuild(dir, 1);
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_EQ(run.out.find("[1"), std::string::npos) << run.out;
    EXPECT_EQ(
        run.err.rfind("run-demo: the build failed; the end of " + dir.file("work/build.log") + ":\n", 0), 0u)
        << run.err;
    EXPECT_NE(run.err.find("[140/145] Building"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("part145.cpp:1:1: error: broken on purpose\n"), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find("[1/145] "), std::string::npos) << "only the end of the log";
    EXPECT_NE(run.buildLog.find("[1/145] "), std::string::npos);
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
        const DemoRun run = runDemoBuild(dir, 0, true);
        EXPECT_EQ(run.exitCode, 5) << row.name << "\n" << run.out << run.err << run.buildLog;
        EXPECT_EQ(cachedOptions(dir.file("build")), row.options) << row.name;
    }
}

} // namespace
