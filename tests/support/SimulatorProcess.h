// Runs the simulated array as a child process: its standard input is a pipe (it stops when the pipe
// closes, so it ends with the test), its output and errors go to files, and it is ready once it prints
// READY.
#pragma once

#include <ChildProcess.h>
#include <TempDir.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace kvotest {

class SimulatorProcess {
public:
    SimulatorProcess(std::string outFile, std::string errFile)
        : outFile_(std::move(outFile))
        , errFile_(std::move(errFile))
    {
    }
    ~SimulatorProcess() { stop(); }
    SimulatorProcess(const SimulatorProcess&) = delete;
    SimulatorProcess& operator=(const SimulatorProcess&) = delete;

    // Starts argv and waits for READY on its output; false when it ended or did not get ready in time.
    bool start(const std::vector<std::string>& argv, std::chrono::milliseconds timeout)
    {
        int toChild[2];
        if (::pipe(toChild) != 0)
            return false;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(toChild[0], 0);
            ::close(toChild[0]);
            ::close(toChild[1]);
            const int out = ::open(outFile_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            const int err = ::open(errFile_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            ::dup2(out, 1);
            ::dup2(err, 2);
            execArgv(argv);
        }
        ::close(toChild[0]);
        stdinFd_ = toChild[1];
        ::fcntl(stdinFd_, F_SETFD, FD_CLOEXEC);
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < deadline) {
            if (readFile(outFile_).find("READY") != std::string::npos)
                return true;
            if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
                pid_ = -1;
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }

    // Closes its input and asks it to end; it is killed when it has not ended within the grace time.
    void stop(std::chrono::milliseconds grace = std::chrono::seconds(10))
    {
        if (stdinFd_ >= 0) {
            ::close(stdinFd_);
            stdinFd_ = -1;
        }
        if (pid_ <= 0)
            return;
        ::kill(pid_, SIGTERM);
        const auto deadline = std::chrono::steady_clock::now() + grace;
        while (std::chrono::steady_clock::now() < deadline) {
            if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
                pid_ = -1;
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

    std::string errors() const { return readFile(errFile_); }

private:
    std::string outFile_;
    std::string errFile_;
    pid_t pid_ = -1;
    int stdinFd_ = -1;
};

} // namespace kvotest
