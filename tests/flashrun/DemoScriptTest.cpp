// The demo script's build step, with stand-ins for cmake and dpkg-query first on PATH (so nothing is built or
// installed): the compiler's progress goes to build.log in the work folder and the terminal gets one line;
// a failed build shows the end of that log and exits with 2.
#include "ChildProcess.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

using kvotest::readFile;
using kvotest::TempDir;

struct DemoRun {
    int exitCode = -1;
    std::string out, err, buildLog;
};

// Runs scripts/run-demo.sh with a cmake whose build prints 145 progress lines and ends with buildExit.
// The stand-in build folder has no programs but a sample package generator that ends with 5, so a run
// that gets past the build stops there.
DemoRun runDemoBuild(const TempDir& dir, int buildExit)
{
    dir.write("bin/cmake", R"(#!/bin/sh
if [ "$1" = --build ]; then
  for i in $(seq 145); do echo "[$i/145] Building CXX object part$i.cpp.o"; done
  [ "$STAND_IN_BUILD_EXIT" = 0 ] || echo 'part145.cpp:1:1: error: broken on purpose' >&2
  exit "$STAND_IN_BUILD_EXIT"
fi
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
            { "KVO_TIME_SCALE", "0.01" }, { "STAND_IN_BUILD_EXIT", std::to_string(buildExit) } },
        dir.path(), 60, dir.file("stderr.txt"));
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

} // namespace
