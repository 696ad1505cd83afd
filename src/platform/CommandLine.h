// The process's own command line, read back as Windows hands it to a program.
#pragma once

#include <string>
#include <vector>

namespace platform {

// The arguments of this process, program name first (from /proc/self/cmdline).
std::vector<std::string> processArguments();

// The text after the program name: the arguments joined with single blanks, in UTF-16.
std::u16string commandLineAfterProgram();

} // namespace platform
