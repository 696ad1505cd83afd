// Replaces the platform's shutdown runner in the test binary (the linker then never takes the real one,
// and would refuse to link if both were pulled in), so no test can restart the machine.
#include "ShutdownRecorder.h"

#include "platform/Shutdown.h"

namespace kvotest {

std::vector<std::vector<std::string>>& recordedShutdowns()
{
    static std::vector<std::vector<std::string>> commands;
    return commands;
}

} // namespace kvotest

namespace platform {

bool requestShutdown(const std::string& message, unsigned timeoutSeconds)
{
    kvotest::recordedShutdowns().push_back(shutdownCommand(message, timeoutSeconds));
    return true;
}

} // namespace platform
