// Starts the simulated array on a loopback address of its own for one test and stops it again.
#pragma once

#include <TempDir.h>

#include <QCoreApplication>
#include <QProcess>
#include <QStringList>

#include <chrono>
#include <cstdlib>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace arraytest {

class SimulatedArray {
public:
    // The scenario is the base one (a file of tools/array-sim/scenarios) with the given JSON members laid
    // over it ("" for none).
    SimulatedArray(const kvotest::TempDir& dir, const std::string& address, const std::string& overlay = "",
        const std::string& baseScenario = "default.json")
        : dir_(dir)
        , address_(address)
    {
        if (QCoreApplication::instance() == nullptr) {
            static int argc = 1;
            static char name[] = "test_array";
            static char* argv[] = { name, nullptr };
            new QCoreApplication(argc, argv);
        }
        const std::string base = sourceDir() + "/tools/array-sim/scenarios/" + baseScenario;
        dir_.write(
            scenarioName(), "{\"base\": \"" + base + "\"" + (overlay.empty() ? "" : ", " + overlay) + "}\n");
    }

    ~SimulatedArray() { stop(); }

    SimulatedArray(const SimulatedArray&) = delete;
    SimulatedArray& operator=(const SimulatedArray&) = delete;

    // Starts the simulator and waits for its READY line; false when it did not come in time.
    bool start(int timeoutMs = 20000)
    {
        const std::string tag = address_;
        process_.setStandardOutputFile(QString::fromStdString(dir_.file("sim-" + tag + ".out")));
        process_.setStandardErrorFile(QString::fromStdString(dir_.file("sim-" + tag + ".err")));
        QStringList arguments { QString::fromStdString(sourceDir() + "/tools/array-sim/array_sim.py"),
            QStringLiteral("--address"), QString::fromStdString(address_), QStringLiteral("--scenario"),
            QString::fromStdString(dir_.file(scenarioName())), QStringLiteral("--log"),
            QString::fromStdString(requestLogPath()) };
        process_.start(QStringLiteral("/usr/bin/python3"), arguments);
        if (!process_.waitForStarted(5000))
            return false;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (std::chrono::steady_clock::now() < deadline) {
            if (kvotest::readFile(dir_.file("sim-" + tag + ".out")).find("READY") != std::string::npos)
                return true;
            if (process_.state() == QProcess::NotRunning || process_.waitForFinished(20))
                return false;
        }
        return false;
    }

    // Stops the simulator: SIGTERM, then a kill when it does not end.
    void stop()
    {
        if (process_.state() == QProcess::NotRunning)
            return;
        process_.terminate();
        if (!process_.waitForFinished(5000)) {
            process_.kill();
            process_.waitForFinished(5000);
        }
    }

    const std::string& address() const { return address_; }
    std::string errors() const { return kvotest::readFile(dir_.file("sim-" + address_ + ".err")); }

    // The requests received so far, one per line: transport, method, path, then the headers.
    std::vector<std::string> requests() const
    {
        std::vector<std::string> lines;
        std::istringstream in(kvotest::readFile(requestLogPath()));
        for (std::string line; std::getline(in, line);)
            if (!line.empty())
                lines.push_back(line);
        return lines;
    }

    // The paths of the requests received so far.
    std::vector<std::string> paths() const
    {
        std::vector<std::string> result;
        for (const std::string& line : requests()) {
            std::istringstream fields(line);
            std::string transport, method, path;
            std::getline(fields, transport, '\t');
            std::getline(fields, method, '\t');
            std::getline(fields, path, '\t');
            result.push_back(path);
        }
        return result;
    }

    static std::string sourceDir()
    {
        const char* dir = std::getenv("KVO_SOURCE_DIR");
        return dir != nullptr ? dir : ".";
    }

private:
    std::string scenarioName() const { return "scenario-" + address_ + ".json"; }
    std::string requestLogPath() const { return dir_.file("requests-" + address_ + ".log"); }

    const kvotest::TempDir& dir_;
    std::string address_;
    QProcess process_;
};

} // namespace arraytest
