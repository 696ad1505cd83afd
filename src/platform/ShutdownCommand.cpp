// The arguments of the shutdown command (kept apart from the runner so test builds can record them).
#include "platform/Shutdown.h"

namespace platform {

const char* const shutdownProgram = "/sbin/shutdown";

std::vector<std::string> shutdownCommand(const std::string& message, unsigned timeoutSeconds)
{
    // "--" ends the options, so a message that begins with "-" stays the message.
    std::vector<std::string> args { shutdownProgram, "-r", "--" };
    if (timeoutSeconds == 0) {
        args.emplace_back("now");
    } else {
        unsigned minutes = timeoutSeconds / 60 + (timeoutSeconds % 60 != 0 ? 1 : 0);
        args.emplace_back("+" + std::to_string(minutes));
    }
    if (!message.empty())
        args.push_back(message);
    return args;
}

} // namespace platform
