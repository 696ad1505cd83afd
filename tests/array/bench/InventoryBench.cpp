// Time of one inventory against the simulated array as its "show configuration" answer grows.
#include "ArrayTestSupport.h"
#include "SimulatorSession.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <optional>
#include <sstream>
#include <string>

using namespace arraytest;

namespace {

// One drive object of the answer is about 1300 bytes; the drive list fills the answer to the wanted size.
std::string driveList(int count)
{
    std::string json = "[";
    for (int i = 0; i < count; ++i) {
        const std::string n = std::to_string(i);
        json += (i ? "," : "") + std::string("{\"durable-id\": \"disk_") + n + "\", \"enclosure-id\": \""
            + std::to_string(i / 100) + "\", \"slot\": \"" + std::to_string(i % 100)
            + "\", \"serial-number\": \"K7Q9" + n
            + "\", \"vendor\": \"NKDRIVE\", \"model\": \"KV4000S7\", \"revision\": \"K2A1\", "
              "\"type\": \"SAS MDL\", \"dual-port\": \"1\", \"attributes\": \"A\", \"job-running\": \"\", "
              "\"virtual-disk-serial\": \"00c0ff4a2b1c0000a1b2c3d4e5f60001\", \"state\": \"LINEAR POOL\", "
              "\"status\": \"Up\", \"size\": \"4000.7GB\", \"health\": \"OK\", \"architecture\": \"HDD\", "
              "\"blocks\": \"7814037168\", \"usage\": \"LINEAR POOL\", \"description\": \"SAS MDL\"}";
    }
    return json + "]";
}

// The bytes of the answers logged line by line (">  " lines of the engine log).
long long loggedAnswerBytes(const std::string& log)
{
    long long bytes = 0;
    std::istringstream in(log);
    for (std::string line; std::getline(in, line);) {
        const size_t at = line.find("  >  ");
        if (at != std::string::npos)
            bytes += static_cast<long long>(line.size() - at - 5 + 1);
    }
    return bytes;
}

void BM_InventoryLogsAnswer(benchmark::State& state)
{
    const int megabytes = static_cast<int>(state.range(0));
    // A started array holding enough drives for an answer of that size, with a client that has logged in;
    // discovery's log lines go to the folder, not between the rows of the table.
    kvotest::TempDir dir;
    std::optional<SimulatorSession> session;
    {
        LogCapture discovery(dir);
        session.emplace("127.0.21." + std::to_string(100 + megabytes),
            "\"answers\": {\"pieces\": 1}, \"drives\": " + driveList(megabytes * (1 << 20) / 1300), "manage",
            "!manage", 60000);
    }
    SimulatorSession& f = *session;
    if (!f.started || f.client.getLoginState() != 1) {
        state.SkipWithError(("simulated array did not start: " + f.array.errors()).c_str());
        return;
    }
    // The console's progress line would run into the benchmark's table.
    StreamCapture console(f.dir, 1);
    long long bytes = 0;
    {
        LogCapture log(f.dir);
        if (f.client.runInventory() != 0) {
            state.SkipWithError("inventory failed");
            return;
        }
        bytes = loggedAnswerBytes(log.text());
    }
    const int devNull = ::open("/dev/null", O_WRONLY);
    util::Logging::instance()->setFd(devNull);
    for (auto _ : state) {
        if (f.client.runInventory() != 0) {
            state.SkipWithError("inventory failed");
            break;
        }
    }
    util::Logging::instance()->setFd(2);
    ::close(devNull);
    // N in KiB of answer, so that the fitted coefficient reads as time per KiB.
    state.SetComplexityN(bytes >> 10);
    state.counters["answer_MB"] = static_cast<double>(bytes) / (1 << 20);
    state.counters["drives"] = static_cast<double>(f.client.getDrives().size());
}

BENCHMARK(BM_InventoryLogsAnswer)
    ->RangeMultiplier(2)
    ->Range(2, 16)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Complexity();

} // namespace

BENCHMARK_MAIN();
