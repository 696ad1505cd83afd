// Benchmark (not a test): upload throughput of the libcurl uploader's push worker against the curl
// command-line tool, both sending the same file to the same simulated array over SFTP and FTP, and the
// worker's peak memory for two file sizes. Plain FTP holds the STOR reply until the code load has ended,
// so the array's code load is made near instant.
#include "array/pushFTP.h"
#include "framework/Logging.h"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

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

// Loopback address that the simulator is started on. The push worker and curl both connect here,
// so the two are measured against the same server.
const char* const address = "127.0.31.1";
const int sftpPort = 10022;
const int ftpPort = 10021;

// The using-declarations make pushFTP's constructor and run() public, so the benchmark can drive a
// single upload directly rather than through an uploader.
class PushBody : public pushFTP {
public:
    using pushFTP::pushFTP;
    using pushFTP::run;
};

double seconds(std::chrono::steady_clock::time_point since)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// Fixed seed 3, so every run writes the same bytes. Each pass fills 2^17 64-bit words (1 MiB). The
// last write is cut to the remaining size, so 16 MiB takes exactly 16 passes.
void makeFile(const std::string& path, size_t size)
{
    std::mt19937_64 random(3);
    std::vector<unsigned long long> block(1 << 17);
    std::ofstream out(path, std::ios::binary);
    for (size_t written = 0; written < size;) {
        for (auto& word : block)
            word = random();
        const size_t n = std::min(size - written, block.size() * sizeof(block[0]));
        out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(n));
        written += n;
    }
}

int port(const std::string& protocol)
{
    return protocol == "sftp" ? sftpPort : ftpPort;
}

// One upload by the push worker in a child process: seconds, and the child's peak resident size in KiB.
std::pair<double, long> pushOnce(const std::string& protocol, const std::string& file)
{
    const auto started = std::chrono::steady_clock::now();
    // Each upload runs in a forked child. That way ru_maxrss reflects only the worker's own peak,
    // and no state is carried from one round to the next.
    const pid_t child = fork();
    if (child == 0) {
        PushBody push("manage", "!manage", file, "flash", protocol, address, port(protocol));
        push.run();
        // _exit leaves the child without running the copied process's atexit handlers or static
        // destructors.
        _exit(0);
    }
    int status = 0;
    rusage usage {};
    // wait4 reaps the child and fills in its resource usage. The measured time includes the fork
    // and the process exit.
    wait4(child, &status, 0, &usage);
    return { seconds(started), usage.ru_maxrss };
}

double curlOnce(const std::string& protocol, const std::string& file)
{
    const std::string url = protocol + "://" + address + ":" + std::to_string(port(protocol)) + "/flash";
    const std::string command = "curl -s -k -T '" + file + "' -u 'manage:!manage' " + url;
    const auto started = std::chrono::steady_clock::now();
    // A failing curl is only reported. Its time still counts toward the median.
    if (std::system(command.c_str()) != 0)
        std::fprintf(stderr, "curl failed: %s\n", command.c_str());
    return seconds(started);
}

// The vector is sorted as a copy, and the element at size/2 is taken, so 4 values give the third
// smallest.
double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main(int argc, char** argv)
{
    // A non-numeric argument gives atoi 0, which is raised to 1 round.
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    const char* source = std::getenv("KVO_SOURCE_DIR");
    const std::string sourceDir = source != nullptr ? source : ".";
    // The folder sits under the system temporary directory. Both image files and the scenario go
    // there, and the whole folder is removed at the end.
    const std::string folder = std::filesystem::temp_directory_path() / "kvo-upload-bench";
    std::filesystem::create_directories(folder);
    const std::string big = folder + "/image-64MiB.bin";
    const std::string small = folder + "/image-16MiB.bin";
    // 64u << 20 is 67108864 bytes, matching the 64.0 used for MiB/s below.
    makeFile(big, 64u << 20);
    makeFile(small, 16u << 20);
    const std::string scenario = folder + "/scenario.json";
    // The overlay starts from the default scenario, turns off the HTTPS listener, enables FTP and
    // sets 1 ms per code-load line.
    std::ofstream(scenario) << "{\"base\": \"" << sourceDir
                            << "/tools/array-sim/scenarios/default.json\", \"https\": {\"listen\": false}, "
                               "\"protocols\": {\"ftp\": \"Enabled\"}, \"codeload\": {\"line_ms\": 1}}\n";
    util::Logging::instance()->setFd(-1);

    const pid_t simulator = fork();
    if (simulator == 0) {
        const std::string sftp = std::to_string(sftpPort);
        const std::string ftp = std::to_string(ftpPort);
        execl("/usr/bin/python3", "python3", (sourceDir + "/tools/array-sim/array_sim.py").c_str(),
            "--address", address, "--scenario", scenario.c_str(), "--sftp-port", sftp.c_str(), "--ftp-port",
            ftp.c_str(), static_cast<char*>(nullptr));
        // Reached only if execl fails; 127 is the shell's usual not-found status.
        _exit(127);
    }
    // A fixed two-second wait for the simulator to bind its ports. There is no readiness check.
    sleep(2);

    std::printf("64 MiB upload to the simulated array on %s, median of %d rounds\n", address, rounds);
    std::printf("%-5s %14s %14s %7s %16s %16s\n", "proto", "pushFTP MiB/s", "curl MiB/s", "ratio",
        "peak 16MiB KiB", "peak 64MiB KiB");
    for (const std::string protocol : { "sftp", "ftp" }) {
        std::vector<double> ours, theirs;
        long peakBig = 0;
        for (int i = 0; i < rounds; ++i) {
            const auto [time, peak] = pushOnce(protocol, big);
            ours.push_back(64.0 / time);
            peakBig = std::max(peakBig, peak);
            // Worker and curl rounds alternate, so any drift in the simulator affects both columns
            // alike.
            theirs.push_back(64.0 / curlOnce(protocol, big));
        }
        // The 16 MiB file gets a single run, used only for its peak memory.
        const long peakSmall = pushOnce(protocol, small).second;
        const double a = median(ours);
        const double b = median(theirs);
        // A ratio above 1 means the push worker was faster than curl.
        std::printf(
            "%-5s %14.1f %14.1f %7.2f %16ld %16ld\n", protocol.c_str(), a, b, a / b, peakSmall, peakBig);
    }
    // The simulator is stopped and reaped before its folder is deleted.
    kill(simulator, SIGTERM);
    waitpid(simulator, nullptr, 0);
    std::filesystem::remove_all(folder);
    return 0;
}
