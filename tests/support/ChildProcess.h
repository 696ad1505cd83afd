// Runs a program as a child process with its standard output captured.
#pragma once

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <map>
#include <poll.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace kvotest {

// In a forked child: replaces it with argv[0] run with argv; ends it with 127 when that fails.
[[noreturn]] inline void execArgv(const std::vector<std::string>& argv)
{
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execv(args[0], args.data());
    ::_exit(127);
}

struct ChildResult {
    int exitCode = -1;
    std::string output;
};

// Runs a program in folder (the current one when empty) with extra environment; standard output is
// captured, standard error goes to errorFile in that folder (appended) or stays this process's when empty.
// Killed after limitSeconds, or as soon as stopWhen (looked at about every 100 ms) says so.
inline ChildResult runChild(const std::vector<std::string>& argv,
    const std::map<std::string, std::string>& env, const std::string& folder, int limitSeconds = 60,
    const std::string& errorFile = "", const std::function<bool()>& stopWhen = {})
{
    ChildResult result;
    int pipeFds[2];
    if (::pipe(pipeFds) != 0)
        return result;
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(pipeFds[1], 1);
        ::close(pipeFds[0]);
        ::close(pipeFds[1]);
        const int devnull = ::open("/dev/null", O_RDONLY);
        if (devnull >= 0)
            ::dup2(devnull, 0);
        if (!folder.empty() && ::chdir(folder.c_str()) != 0)
            ::_exit(126);
        if (!errorFile.empty()) {
            const int err = ::open(errorFile.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
            if (err >= 0)
                ::dup2(err, 2);
        }
        for (const auto& [name, value] : env)
            ::setenv(name.c_str(), value.c_str(), 1);
        execArgv(argv);
    }
    ::close(pipeFds[1]);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(limitSeconds);
    char buffer[4096];
    while (true) {
        struct pollfd pfd {
            pipeFds[0], POLLIN, 0
        };
        const int ready = ::poll(&pfd, 1, 100);
        if (ready > 0) {
            const ssize_t n = ::read(pipeFds[0], buffer, sizeof buffer);
            if (n > 0) {
                result.output.append(buffer, static_cast<std::size_t>(n));
                continue;
            }
            break;
        }
        if (std::chrono::steady_clock::now() > deadline || (stopWhen && stopWhen())) {
            ::kill(pid, SIGKILL);
            break;
        }
    }
    ::close(pipeFds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

} // namespace kvotest
