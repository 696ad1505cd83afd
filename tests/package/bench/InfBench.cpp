// Benchmark (not a test): the peak memory of opening INF files with includes and hostile substitutions, and
// the load time of the largest file of many sections. Each case runs in a child process of its own, so its
// peak resident size is its own.
//
//   bench_inf [case ...]    cases: spellings distinct halves sections references fields (all by default);
//                           references and fields take "@bytes" (default 412649), e.g. fields@4194304
#include "ManySectionsInf.h"

#include "framework/package/CInf.h"
#include "framework/package/InfInstallState.h"
#include "platform/InfFile.h"
#include "platform/WideText.h"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

const char head[] = "[Version]\nSignature=\"$Windows NT$\"\n[Install]\n";
// Room for the including file: the included one and it stay within one file's size together.
const size_t bigFileBytes = platform::InfFile::maxFileBytes - 4096;

void writeFile(const fs::path& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary) << text;
}

// Lines of one comma: two empty fields a line, the most lines a size can hold.
std::string commaLines(size_t bytes)
{
    std::string text = "[Version]\nSignature=\"$Windows NT$\"\n[Data]\n";
    text.reserve(bytes);
    while (text.size() + 2 <= bytes)
        text += ",\n";
    return text;
}

// Includes the files of names and installs the section that names them; prints what the install gave. The
// including file has lines of its own in the included files' section (at least one): theirs go after them.
std::string include(const std::vector<std::string>& names, size_t ownBytes = 0)
{
    std::string list;
    for (const std::string& name : names)
        list += (list.empty() ? "" : ", ") + name;
    std::string text = head + ("Include = " + list + "\n[Data]\nmain\n");
    while (text.size() + 2 <= ownBytes)
        text += ",\n";
    writeFile("main.inf", text);
    CInf inf(u"main.inf");
    const int result = inf.isOpen() != 0 ? inf.installFromSection(u"Install", RegistryKey::LocalMachine) : -1;
    const auto* data = inf.file().section(u"Data");
    std::string out = "result " + std::to_string(result) + ", "
        + std::to_string(data != nullptr ? data->size() : 0) + " lines of [Data]";
    for (const CStr& text : InfInstallState::errorTexts())
        out += "; " + platform::utf16ToUtf8(text.str());
    return out;
}

std::string loadOne(const std::string& name)
{
    platform::InfFile inf;
    std::string error;
    const bool loaded = inf.load(name, error);
    return loaded ? "loaded, " + std::to_string(inf.sectionNames().size()) + " sections"
                  : "refused: " + error;
}

// A 4000-character string referenced as often as lines hold: one field of references a line, or as many
// one-reference fields as a line holds.
std::string references(size_t bytes, bool manyFields)
{
    std::string text = "[Strings]\nx = \"" + std::string(4000, 'v') + "\"\n[A]\n";
    while (text.size() + 4096 < bytes) {
        std::string line = "k=%x%";
        while (line.size() + 4 < 4095)
            line += manyFields ? ",%x%" : "%x%";
        text += line + "\n";
    }
    text += std::string(bytes - text.size() - 1, ';') + "\n";
    return text;
}

// Runs work in a child process in folder; its text, the child's peak resident size in MiB and its processor
// time in seconds (wall-clock time varies with the machine's load).
bool inChild(const fs::path& folder, const std::function<std::string()>& work, std::string& text,
    double& peakMiB, double& cpuSeconds)
{
    int fds[2];
    if (::pipe(fds) != 0)
        return false;
    std::fflush(stdout);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        fs::current_path(folder);
        const std::string out = work();
        (void)!::write(fds[1], out.data(), out.size());
        ::_exit(0);
    }
    ::close(fds[1]);
    text.clear();
    char buffer[4096];
    for (ssize_t got; (got = ::read(fds[0], buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<size_t>(got));
    ::close(fds[0]);
    int status = 0;
    rusage usage {};
    if (pid < 0 || ::wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return false;
    peakMiB = static_cast<double>(usage.ru_maxrss) / 1024.0;
    cpuSeconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
        + static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    return true;
}

bool runCase(const std::string& name, const fs::path& folder)
{
    const size_t at = name.find('@');
    const std::string kind = name.substr(0, at);
    const size_t bytes = at == std::string::npos ? 412649 : std::strtoul(name.c_str() + at + 1, nullptr, 10);
    std::function<std::string()> work;
    if (kind == "spellings") {
        // One file under eight names: big.inf, .\big.inf, .\.\big.inf, ...
        writeFile(folder / "big.inf", commaLines(bigFileBytes));
        std::vector<std::string> names;
        for (std::string prefix; names.size() < 8; prefix += ".\\")
            names.push_back(prefix + "big.inf");
        work = [names] { return include(names); };
    } else if (kind == "distinct") {
        std::vector<std::string> names;
        for (int i = 0; i < 8; ++i) {
            names.push_back("big" + std::to_string(i) + ".inf");
            writeFile(folder / names.back(), commaLines(bigFileBytes));
        }
        work = [names] { return include(names); };
    } else if (kind == "halves") {
        // The including file and one included file of half the size each, their lines in one section.
        writeFile(folder / "half.inf", commaLines(bigFileBytes / 2));
        work = [] { return include({ "half.inf" }, bigFileBytes / 2); };
    } else if (kind == "sections") {
        // The largest file of distinct sections and string references.
        int sections = 0;
        writeFile(folder / "many.inf", kvotest::largestManySectionsInf(40000, sections));
        work = [] {
            std::vector<double> seconds, processor;
            std::string out;
            for (int round = 0; round < 5; ++round) {
                const auto start = std::chrono::steady_clock::now();
                const std::clock_t cpuStart = std::clock();
                out = loadOne("many.inf");
                processor.push_back(static_cast<double>(std::clock() - cpuStart) / CLOCKS_PER_SEC);
                seconds.push_back(
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
            }
            std::sort(seconds.begin(), seconds.end());
            std::sort(processor.begin(), processor.end());
            char line[160];
            std::snprintf(line, sizeof line,
                "; a load of 5: %.3f s median (best %.3f s), processor %.3f s median", seconds[2], seconds[0],
                processor[2]);
            return out + line;
        };
    } else if (kind == "references" || kind == "fields") {
        const std::string file = name + ".inf";
        writeFile(folder / file, references(bytes, kind == "fields"));
        work = [file] { return loadOne(file); };
    } else {
        std::printf("%s: unknown case\n", name.c_str());
        return false;
    }
    std::string text;
    double peakMiB = 0;
    double cpuSeconds = 0;
    if (!inChild(folder, work, text, peakMiB, cpuSeconds)) {
        std::printf("%s: the child failed\n", name.c_str());
        return false;
    }
    if (text.size() > 400)
        text = text.substr(0, 400) + "...";
    std::printf("%-18s peak %7.1f MiB  cpu %6.2f s  %s\n", name.c_str(), peakMiB, cpuSeconds, text.c_str());
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    std::vector<std::string> cases(argv + 1, argv + argc);
    if (cases.empty())
        cases = { "spellings", "distinct", "halves", "sections", "references", "fields", "references@4194304",
            "fields@4194304" };
    const fs::path folder
        = fs::temp_directory_path() / ("bench-inf-" + std::to_string(std::random_device()()));
    fs::create_directories(folder);
    ::setenv("SYSTEMDRIVE", folder.c_str(), 1);
    bool ok = true;
    for (const std::string& name : cases) {
        ok = runCase(name, folder) && ok;
        for (const auto& entry : fs::directory_iterator(folder))
            fs::remove_all(entry.path());
    }
    fs::remove_all(folder);
    return ok ? 0 : 1;
}
