// A virtual X server on a free display number, for tests that need a display a client can reach.
#pragma once

#include "ChildProcess.h"

#include <csignal>
#include <fcntl.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace kvotest {

// A virtual X server that admits only clients with its cookie; stopped when the object goes.
class VirtualDisplay {
public:
    explicit VirtualDisplay(const std::string& folder)
    {
        if (::access("/usr/bin/Xvfb", X_OK) != 0 || ::access("/usr/bin/xauth", X_OK) != 0)
            return;
        for (int n = 1200 + ::getpid() % 50; n < 1300; ++n) {
            if (::access(("/tmp/.X" + std::to_string(n) + "-lock").c_str(), F_OK) != 0
                && ::access(("/tmp/.X11-unix/X" + std::to_string(n)).c_str(), F_OK) != 0) {
                number_ = n;
                break;
            }
        }
        if (number_ < 0)
            return;
        cookieFile_ = folder + "/xauthority";
        const std::vector<std::string> add { "/usr/bin/xauth", "-q", "-f", cookieFile_, "add",
            ":" + std::to_string(number_), ".", "0123456789abcdef0123456789abcdef" };
        if (kvotest::runChild(add, {}, folder).exitCode != 0)
            return;
        pid_ = ::fork();
        if (pid_ == 0) {
            int devnull = ::open("/dev/null", O_RDWR);
            ::dup2(devnull, 1);
            ::dup2(devnull, 2);
            const std::string display = ":" + std::to_string(number_);
            ::execl("/usr/bin/Xvfb", "Xvfb", display.c_str(), "-auth", cookieFile_.c_str(), "-nolisten",
                "tcp", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        const std::string socket = "/tmp/.X11-unix/X" + std::to_string(number_);
        // A minute leaves room for a loaded machine.
        for (int i = 0; i < 1200 && ::access(socket.c_str(), F_OK) != 0; ++i)
            ::usleep(50000);
        ready_ = ::access(socket.c_str(), F_OK) == 0;
    }
    ~VirtualDisplay()
    {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    bool ready() const { return ready_; }
    std::string display() const { return ":" + std::to_string(number_); }
    const std::string& cookieFile() const { return cookieFile_; }

private:
    int number_ = -1;
    pid_t pid_ = -1;
    bool ready_ = false;
    std::string cookieFile_;
};

} // namespace kvotest
