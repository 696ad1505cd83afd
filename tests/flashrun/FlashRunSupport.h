// Shared pieces of the flash-run tests: a simulated array with its final-state dump on this suite's
// addresses (127.0.50.x), and the runs of the real kvosetup or the export driver in a sample package folder.
#pragma once

#include "../plugin/PluginTestSupport.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace flashrun {

// The time factor of the runs: every wait of both programs and of the array, scaled.
inline const char* timeScale()
{
    return "0.03";
}

inline std::string address(int n)
{
    return "127.0.50." + std::to_string(n);
}

// True when nothing listens on the address's HTTPS port (a suite run elsewhere on this machine may hold it).
inline bool addressFree(const std::string& address)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in where {};
    where.sin_family = AF_INET;
    where.sin_port = htons(443);
    const bool parsed = ::inet_pton(AF_INET, address.c_str(), &where.sin_addr) == 1;
    const bool free = parsed && ::bind(fd, reinterpret_cast<const sockaddr*>(&where), sizeof where) == 0;
    ::close(fd);
    return free;
}

// The pair of addresses n, n + 1 of this suite, or the same pair 100 higher when another run of the suite
// on this machine holds the first.
inline int freeAddressNumber(int n)
{
    for (int candidate : { n, n + 100 })
        if (addressFree(address(candidate)) && addressFree(address(candidate + 1)))
            return candidate;
    return n;
}

// One array answering for controller A on address a and, unless b is empty, for controller B on b.
class FlashArray {
public:
    FlashArray(const kvotest::TempDir& dir, std::string a, std::string b, const std::string& overlay,
        std::string scale = timeScale())
        : dir_(dir)
        , a_(std::move(a))
        , b_(std::move(b))
        , scale_(std::move(scale))
        , process_(dir_.file("array.out"), dir_.file("array.err"))
    {
        const std::string base = plugintest::sourceDir() + "/tools/array-sim/scenarios/demo.json";
        dir_.write(
            "scenario.json", "{\"base\": \"" + base + "\"" + (overlay.empty() ? "" : ", " + overlay) + "}\n");
    }
    ~FlashArray() { stop(); }
    FlashArray(const FlashArray&) = delete;
    FlashArray& operator=(const FlashArray&) = delete;

    bool start()
    {
        std::vector<std::string> argv { "/usr/bin/python3",
            plugintest::sourceDir() + "/tools/array-sim/array_sim.py", "--address", a_, "--scenario",
            dir_.file("scenario.json"), "--log", requestLog(), "--final-state", finalStatePath(),
            "--time-scale", scale_ };
        if (!b_.empty()) {
            argv.push_back("--also-address");
            argv.push_back(b_);
        }
        return process_.start(argv, std::chrono::seconds(20));
    }

    // Stops the array; its final state is then in finalState().
    void stop() { process_.stop(); }

    std::string errors() const { return process_.errors(); }
    std::string requestLog() const { return dir_.file("array-requests.log"); }
    std::string finalStatePath() const { return dir_.file("array-final.json"); }
    QJsonObject finalState() const
    {
        return QJsonDocument::fromJson(QByteArray::fromStdString(kvotest::readFile(finalStatePath())))
            .object();
    }
    std::string revision(const std::string& location) const
    {
        return finalState()["drives"]
            .toObject()[QString::fromStdString(location)]
            .toObject()["revision"]
            .toString()
            .toStdString();
    }
    std::string protocol(const std::string& name) const
    {
        return finalState()["protocols"].toObject()[QString::fromStdString(name)].toString().toStdString();
    }
    // The request-log lines of one kind ("UPLOAD", "LOGIN") of the file transfers.
    std::vector<std::string> transferLines(const std::string& kind) const
    {
        std::vector<std::string> result;
        for (const std::string& line : plugintest::lines(kvotest::readFile(requestLog())))
            if (line.find("\t" + kind + "\t") != std::string::npos && line.rfind("https", 0) != 0)
                result.push_back(line);
        return result;
    }

private:
    const kvotest::TempDir& dir_;
    std::string a_;
    std::string b_;
    std::string scale_;
    kvotest::SimulatorProcess process_;
};

// The switches of a flash of the sample package's drives on the array at target.
inline std::vector<std::string> flashSwitches(const std::string& target)
{
    return { "/t", "XR1200MM0009", "/v", "N004", "/i", "hvxdrive.img", "/n", target, "/user", "manage",
        "/passwd", "!manage" };
}

inline std::string engineLogName(const std::string& target)
{
    std::string name = target;
    for (char& c : name)
        if (c == '.')
            c = '_';
    return "HVX-C_" + name + ".log";
}

} // namespace flashrun
