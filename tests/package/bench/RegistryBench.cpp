// Benchmark (not a test): installing an INF section of many registry lines into an empty registry store.
//
//   bench_registry [case ...]    cases: dword@LINES (dword values), strings@LINES (3,900-character string
//                                values); by default dword@2500 dword@10000 strings@1000
//
// Each case is installed up to three times (once when a round takes over 5 s) and prints the median wall and
// processor time of the install, the time the INF took to open and the size of the store written.
#include "RegistryLinesInf.h"

#include "framework/package/CInf.h"
#include "framework/package/InfInstallState.h"
#include "platform/PathMap.h"
#include "platform/Registry.h"
#include "platform/WideText.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Wall seconds since start, measured on the steady clock so that a change to the system time
// cannot skew a round.
double since(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

bool runCase(const std::string& name)
{
    const size_t at = name.find('@');
    const std::string kind = name.substr(0, at);
    // atoi gives 0 for a missing or unreadable count. The check below then treats it, like a
    // negative count, as an unknown case. For example, "dword@2500" gives 2500 lines.
    const int lines = at == std::string::npos ? 0 : std::atoi(name.c_str() + at + 1);
    if ((kind != "dword" && kind != "strings") || lines <= 0) {
        std::printf("%s: unknown case\n", name.c_str());
        return false;
    }
    // The strings case gets 3900-character values. The INF is written in the current folder, which
    // main sets to the package folder.
    std::ofstream("bench.inf", std::ios::binary)
        << pkgtest::registryLinesInf(lines, kind == "dword" ? 0 : 3900);
    // The open time covers only constructing CInf from the file, and the rounds below reuse that
    // one opened INF.
    const auto opening = std::chrono::steady_clock::now();
    CInf inf(u"bench.inf");
    const double openSeconds = since(opening);
    if (inf.isOpen() == 0) {
        std::printf("%s: the INF does not open: %s\n", name.c_str(), inf.openError().c_str());
        return false;
    }
    std::vector<double> wall, processor;
    // The loop runs at most three rounds and stops after any round whose wall time is over 5 s.
    // Each round installs into an empty store, because registryInstallSeconds removes the store
    // file first.
    for (int round = 0; round < 3 && (wall.empty() || wall.back() <= 5); ++round) {
        const auto start = std::chrono::steady_clock::now();
        const double seconds = pkgtest::registryInstallSeconds(inf);
        wall.push_back(since(start));
        if (seconds < 0) {
            const auto& errors = InfInstallState::errorTexts();
            std::printf("%s: the install failed%s%s\n", name.c_str(), errors.empty() ? "" : ": ",
                errors.empty() ? "" : platform::utf16ToUtf8(errors.front().str()).c_str());
            return false;
        }
        processor.push_back(seconds);
    }
    std::uint32_t last = 0;
    std::string text;
    const platform::Registry store = platform::Registry::system();
    // The last value written proves the install reached the end. For dword@2500 that is V2499
    // holding 2499; for strings it is a text of 3900 characters.
    const std::string key = "HKLM\\Software\\Kvo\\Lines", value = "V" + std::to_string(lines - 1);
    if (kind == "dword" ? !store.readDword(key, value, last) || last != static_cast<std::uint32_t>(lines - 1)
                        : !store.readString(key, value, text) || text.size() != 3900) {
        std::printf("%s: the last line's value is not in the store\n", name.c_str());
        return false;
    }
    // After sorting, index size/2 is the median: the middle of three rounds, or the only one when
    // a slow round stopped the loop.
    std::sort(wall.begin(), wall.end());
    std::sort(processor.begin(), processor.end());
    // The store size is read after the last round, which wrote the store from empty.
    const auto storeBytes = fs::file_size(platform::nativePath(platform::Registry::systemStorePath()));
    std::printf("%-14s install %8.3f s (processor %8.3f s; median of %zu)  open %6.3f s  store %8.1f KiB\n",
        name.c_str(), wall[wall.size() / 2], processor[processor.size() / 2], wall.size(), openSeconds,
        static_cast<double>(storeBytes) / 1024.0);
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    std::vector<std::string> cases(argv + 1, argv + argc);
    if (cases.empty())
        cases = { "dword@2500", "dword@10000", "strings@1000" };
    const fs::path folder
        = fs::temp_directory_path() / ("bench-registry-" + std::to_string(std::random_device()()));
    // SYSTEMDRIVE points at the drive folder, while the INF lives in the package folder as the
    // current directory, so the store and the INF stay apart.
    fs::create_directories(folder / "drive");
    fs::create_directories(folder / "package");
    ::setenv("SYSTEMDRIVE", (folder / "drive").c_str(), 1);
    fs::current_path(folder / "package");
    bool ok = true;
    for (const std::string& name : cases) {
        ok = runCase(name) && ok;
        // Flushes after each case so its line shows before the next, possibly slow, case runs.
        std::fflush(stdout);
    }
    // Leaves the folder before removing it, because it is still the current directory.
    fs::current_path(fs::temp_directory_path());
    fs::remove_all(folder);
    return ok ? 0 : 1;
}
