// Shared pieces of the plug-in's tests: a fresh run state, child processes (the export driver, kvosetup,
// the sample package generator) and a simulated array on one or more loopback addresses of this suite's
// range (127.0.40.x).
#pragma once

#include <ChildProcess.h>
#include <CurrentFolder.h>
#include <SimulatorProcess.h>
#include <TempDir.h>

#include "framework/Logging.h"
#include "framework/TarqVantorComponent.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <map>
#include <poll.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace plugintest {

// A new run state in the singleton slot, quiet logging and no RV_ variables.
inline TarqVantorComponent* freshRunState()
{
    auto* state = new TarqVantorComponent();
    util::Logging::instance()->setVerbose(false);
    for (const char* name : { "RV_USERNAME", "RV_PASSWORD", "RV_ADDRESS" })
        ::unsetenv(name);
    return state;
}

// An argument vector of writable buffers, as the component hands it to the workflow.
class ArgumentVector {
public:
    explicit ArgumentVector(const std::vector<std::string>& arguments)
    {
        for (const std::string& argument : arguments) {
            buffers_.emplace_back(argument.begin(), argument.end());
            buffers_.back().push_back('\0');
        }
        for (auto& buffer : buffers_)
            pointers_.push_back(buffer.data());
        pointers_.push_back(nullptr);
    }
    int argc() const { return static_cast<int>(buffers_.size()); }
    char** argv() { return pointers_.data(); }
    // The bytes of argument i, zero bytes included.
    std::string bytes(std::size_t i) const { return std::string(buffers_[i].data(), buffers_[i].size() - 1); }

private:
    std::vector<std::vector<char>> buffers_;
    std::vector<char*> pointers_;
};

using kvotest::ChildResult;

// How long a run of the plug-in may take before it is killed: far above the longest run of the sanitizer build
// (a flash run of five drives, about 21 s), so that only a run that hangs reaches it.
inline constexpr int childLimitSeconds = 300;

// Runs a program in folder with extra environment; standard output is captured, standard error goes to
// folder/stderr.txt. Killed after limitSeconds.
inline ChildResult runChild(const std::vector<std::string>& argv,
    const std::map<std::string, std::string>& env, const std::string& folder,
    int limitSeconds = childLimitSeconds)
{
    return kvotest::runChild(argv, env, folder, limitSeconds, "stderr.txt");
}

inline std::string sourceDir()
{
    const char* dir = std::getenv("KVO_SOURCE_DIR");
    return dir != nullptr ? dir : ".";
}

// The lines of a text.
inline std::vector<std::string> lines(const std::string& text)
{
    std::vector<std::string> result;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        result.push_back(line);
    return result;
}

// The first line that starts with prefix, or "" when none does.
inline std::string lineStartingWith(const std::string& text, const std::string& prefix)
{
    for (const std::string& line : lines(text))
        if (line.rfind(prefix, 0) == 0)
            return line;
    return std::string();
}

// One simulated array answering on address and, for the rules that probe the other controller, on further
// addresses. Stopped at the end of scope (and with the test, through its standard input).
class ArraySimulator {
public:
    // scenario: a scenario file of tools/array-sim/scenarios ("default.json", ...); overlay: JSON members
    // laid over it ("" for none).
    ArraySimulator(const kvotest::TempDir& dir, std::string address,
        const std::string& scenario = "default.json", const std::string& overlay = "",
        std::vector<std::string> alsoAddresses = {})
        : dir_(dir)
        , address_(std::move(address))
        , also_(std::move(alsoAddresses))
        , process_(dir_.file("sim-" + address_ + ".out"), dir_.file("sim-" + address_ + ".err"))
    {
        const std::string base = sourceDir() + "/tools/array-sim/scenarios/" + scenario;
        dir_.write(
            scenarioName(), "{\"base\": \"" + base + "\"" + (overlay.empty() ? "" : ", " + overlay) + "}\n");
    }
    ~ArraySimulator() { stop(); }
    ArraySimulator(const ArraySimulator&) = delete;
    ArraySimulator& operator=(const ArraySimulator&) = delete;

    // Starts the simulator and waits for its READY line. An address still held by another run of the same
    // test (another build on this machine) is tried again for a few seconds.
    bool start(int timeoutMs = 20000)
    {
        for (int attempt = 0; attempt < 20; ++attempt) {
            if (startOnce(timeoutMs))
                return true;
            stop();
            if (errors().find("Address already in use") == std::string::npos)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
        }
        return false;
    }

    bool startOnce(int timeoutMs)
    {
        std::vector<std::string> argv { "/usr/bin/python3", sourceDir() + "/tools/array-sim/array_sim.py",
            "--address", address_, "--scenario", dir_.file(scenarioName()), "--log", requestLog() };
        for (const std::string& extra : also_) {
            argv.push_back("--also-address");
            argv.push_back(extra);
        }
        return process_.start(argv, std::chrono::milliseconds(timeoutMs));
    }

    void stop() { process_.stop(std::chrono::seconds(5)); }

    const std::string& address() const { return address_; }
    std::string errors() const { return process_.errors(); }
    std::string requestLog() const { return dir_.file("requests-" + address_ + ".log"); }

    // The paths of the requests received so far (method and path, tab-separated fields 2 and 3).
    std::vector<std::string> paths() const
    {
        std::vector<std::string> result;
        for (const std::string& line : lines(kvotest::readFile(requestLog()))) {
            std::istringstream fields(line);
            std::string transport, method, path;
            std::getline(fields, transport, '\t');
            std::getline(fields, method, '\t');
            std::getline(fields, path, '\t');
            result.push_back(path);
        }
        return result;
    }

    std::size_t count(const std::string& pathPrefix) const
    {
        std::size_t n = 0;
        for (const std::string& path : paths())
            if (path.rfind(pathPrefix, 0) == 0)
                ++n;
        return n;
    }

private:
    std::string scenarioName() const { return "scenario-" + address_ + ".json"; }

    const kvotest::TempDir& dir_;
    std::string address_;
    std::vector<std::string> also_;
    kvotest::SimulatorProcess process_;
};

// The sample package written into folder by the generator; false when it failed.
inline bool makeSamplePackage(const std::string& folder)
{
    return runChild({ MAKE_SAMPLE_PACKAGE_PATH, folder }, {}, folder).exitCode == 0;
}

} // namespace plugintest
