// Restart of the machine through the system's shutdown command.
#pragma once

#include <string>
#include <vector>

namespace platform {

// The fixed program that restarts the machine.
extern const char* const shutdownProgram;

// The longest delay a restart may be put off by: ten years.
constexpr unsigned longestShutdownDelaySeconds = 315360000;

// The argument vector that restarts the machine after timeoutSeconds with a broadcast message:
// shutdown(8) counts whole minutes, so the seconds are rounded up; 0 is "now".
std::vector<std::string> shutdownCommand(const std::string& message, unsigned timeoutSeconds);

// Runs shutdownCommand and waits for the command to return; true when it succeeded.
bool requestShutdown(const std::string& message, unsigned timeoutSeconds);

} // namespace platform
