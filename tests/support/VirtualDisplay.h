// A virtual X server on a free display number, for tests that need a display a client can reach.
#pragma once

#include "ChildProcess.h"

#include <csignal>
#include <fcntl.h>
#include <fstream>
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
        cookieFile_ = folder + "/xauthority";
        // A number free when looked at may be taken before this server starts (by another test or another
        // user of the machine, whose server then keeps it): the next one is tried.
        for (int n = 1200 + ::getpid() % 50; n < 1300 && !ready_; ++n) {
            if (::access(lockFile(n).c_str(), F_OK) == 0 || ::access(socketFile(n).c_str(), F_OK) == 0)
                continue;
            if (!start(n))
                return;
        }
    }
    ~VirtualDisplay() { stop(); }
    VirtualDisplay(const VirtualDisplay&) = delete;
    VirtualDisplay& operator=(const VirtualDisplay&) = delete;
    bool ready() const { return ready_; }
    std::string display() const { return ":" + std::to_string(number_); }
    const std::string& cookieFile() const { return cookieFile_; }

private:
    static std::string lockFile(int n) { return "/tmp/.X" + std::to_string(n) + "-lock"; }
    static std::string socketFile(int n) { return "/tmp/.X11-unix/X" + std::to_string(n); }

    // Tries display n: false when no server could be started at all (the search ends), else true, the display
    // being this one when its lock names this server and its socket is there; a server that ends first found
    // the number taken.
    bool start(int n)
    {
        const std::vector<std::string> add { "/usr/bin/xauth", "-q", "-f", cookieFile_, "add",
            ":" + std::to_string(n), ".", "0123456789abcdef0123456789abcdef" };
        if (kvotest::runChild(add, {}, "").exitCode != 0)
            return false;
        const std::string display = ":" + std::to_string(n);
        pid_ = ::fork();
        if (pid_ < 0)
            return false;
        if (pid_ == 0) {
            // The server keeps none of the test's descriptors (such as another child's pipe) open.
            int devnull = ::open("/dev/null", O_RDWR);
            ::dup2(devnull, 1);
            ::dup2(devnull, 2);
            ::close_range(3, ~0U, 0);
            ::execl("/usr/bin/Xvfb", "Xvfb", display.c_str(), "-auth", cookieFile_.c_str(), "-nolisten",
                "tcp", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        // A minute leaves room for a loaded machine.
        for (int i = 0; i < 1200; ++i) {
            if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
                pid_ = -1;
                return true;
            }
            if (holdsLock(n) && ::access(socketFile(n).c_str(), F_OK) == 0) {
                number_ = n;
                ready_ = true;
                return true;
            }
            ::usleep(50000);
        }
        stop();
        return false;
    }

    bool holdsLock(int n) const
    {
        std::ifstream lock(lockFile(n));
        long owner = -1;
        return lock >> owner && owner == pid_;
    }

    void stop()
    {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
    }

    int number_ = -1;
    pid_t pid_ = -1;
    bool ready_ = false;
    std::string cookieFile_;
};

} // namespace kvotest
