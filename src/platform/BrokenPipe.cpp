// SIGPIPE is ignored, so a closed standard output cannot end the host before it has written its log.
#include "platform/BrokenPipe.h"

#include <csignal>

namespace platform {

void ignoreBrokenPipe()
{
    std::signal(SIGPIPE, SIG_IGN);
}

} // namespace platform
