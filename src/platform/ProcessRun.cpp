// Program start with posix_spawn; the child changes folder, the caller never does.
#include "platform/ProcessRun.h"

#include "platform/Clock.h"
#include "platform/PathMap.h"

#include <cerrno>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <system_error>
#include <thread>
#include <time.h>
#include <unistd.h>

namespace platform {

namespace {

// How long each timed wait sleeps between non-blocking waitpid calls.
const int pollStepMs = 5;

int exitCodeOf(int status)
{
    // A normal exit gives its status; death by signal 9 gives 128 + 9 = 137; anything else gives
    // -1.
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    if (WIFSIGNALED(status))
        return 128 + WTERMSIG(status);
    return -1;
}

// Collects the exit status of a program nobody waits for any more, so that it leaves no zombie behind.
void reapLater(pid_t pid)
{
    try {
        // The thread captures pid by value because it outlives this call once detached; waitpid is
        // retried while a signal interrupts it.
        std::thread([pid] {
            int status = 0;
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) { }
        }).detach();
    } catch (const std::system_error&) {
        // No thread to spare: the program is collected when this process ends.
    }
}

void pause(int ms)
{
    // ms * 1000000 nanoseconds must stay below one second for a valid timespec, which holds for
    // the 5 ms step used here.
    struct timespec step {
        0, ms * 1000000L
    };
    ::nanosleep(&step, nullptr);
}

} // namespace

std::vector<std::string> splitCommandLine(const std::string& commandLine)
{
    std::vector<std::string> args;
    std::string current;
    bool inArgument = false;
    bool quoted = false;
    size_t i = 0;
    while (i < commandLine.size()) {
        const char c = commandLine[i];
        // Outside quotes, blanks and tabs end the current argument; runs of them produce no empty
        // arguments.
        if (!quoted && (c == ' ' || c == '\t')) {
            if (inArgument) {
                args.push_back(current);
                current.clear();
                inArgument = false;
            }
            ++i;
            continue;
        }
        // Set before the quote test, so a bare pair of quotes "" yields an empty argument.
        inArgument = true;
        if (c == '\\') {
            size_t count = 0;
            while (i < commandLine.size() && commandLine[i] == '\\') {
                ++count;
                ++i;
            }
            if (i < commandLine.size() && commandLine[i] == '"') {
                current.append(count / 2, '\\');
                // Three backslashes before a quote give one backslash and a literal quote, so
                // a\\\"b becomes a\"b; two give one backslash and the quote then toggles grouping.
                if (count % 2 == 1) {
                    current.push_back('"');
                    ++i;
                }
            } else {
                current.append(count, '\\');
            }
            // No ++i here: the backslash loop has already moved i past the run and past any
            // consumed quote.
            continue;
        }
        // A quote only toggles grouping and is dropped, so "C:\Program Files\x.exe" -v gives the
        // two arguments C:\Program Files\x.exe and -v.
        if (c == '"')
            quoted = !quoted;
        else
            current.push_back(c);
        ++i;
    }
    if (inArgument)
        args.push_back(current);
    return args;
}

bool runProgram(const std::string& commandLine, const std::string& windowsFolder, int* exitCode, int waitMs)
{
    std::vector<std::string> args = splitCommandLine(commandLine);
    if (args.empty())
        return false;
    // Only a program given with a separator is mapped; a bare name is left for posix_spawnp to
    // look up through PATH.
    if (args[0].find_first_of("\\/") != std::string::npos)
        args[0] = nativePath(args[0]);
    std::vector<char*> argv;
    for (std::string& arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    std::string folder;
    if (!windowsFolder.empty()) {
        folder = nativePath(windowsFolder);
        ::posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    }
    pid_t pid = 0;
    // environ is passed, so the program inherits this process's environment.
    const int rc = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    ::posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
        return false;
    // With waitMs 0 the call returns at once and leaves exitCode untouched; the child is reaped in
    // the background.
    if (waitMs == 0) {
        reapLater(pid);
        return true;
    }

    int status = 0;
    if (waitMs < 0) {
        // A negative waitMs waits without limit, retrying while signals interrupt waitpid.
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) { }
        if (exitCode != nullptr)
            *exitCode = exitCodeOf(status);
        return true;
    }
    const long long deadline = monotonicMs() + scaledMs(waitMs);
    for (;;) {
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid) {
            if (exitCode != nullptr)
                *exitCode = exitCodeOf(status);
            return true;
        }
        // A waitpid failure other than EINTR ends the wait as if time had run out.
        if (done < 0 && errno != EINTR)
            break;
        if (monotonicMs() >= deadline)
            break;
        pause(pollStepMs);
    }
    // After the time runs out the program keeps running; it is reaped in the background, exitCode
    // becomes -1 and the call still reports success, since the program did start.
    reapLater(pid);
    if (exitCode != nullptr)
        *exitCode = -1;
    return true;
}

} // namespace platform
