// The process's own command line, read back as Windows hands it to a program.
#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace platform {

// The arguments of this process, program name first (from /proc/self/cmdline).
std::vector<std::string> processArguments();

// The text after the program name: the arguments joined with single blanks, in UTF-16.
std::u16string commandLineAfterProgram();

// Overwrites arguments of this process in place (what ps and /proc show): each pair is an argument's index
// and its new bytes, no longer than the argument. False, with nothing written, when an argument cannot be
// found.
bool overwriteProcessArguments(const std::vector<std::pair<std::size_t, std::string>>& replacements);

} // namespace platform
