// Runs the shutdown command (fork and exec of a fixed path; no shell, no search path).
#include "platform/Shutdown.h"

#include <cerrno>
#include <sys/wait.h>
#include <unistd.h>

namespace platform {

bool requestShutdown(const std::string& message, unsigned timeoutSeconds)
{
    std::vector<std::string> args = shutdownCommand(message, timeoutSeconds);
    std::vector<char*> argv;
    for (std::string& arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);

    pid_t pid = ::fork();
    if (pid < 0)
        return false;
    if (pid == 0) {
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return false;
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

} // namespace platform
