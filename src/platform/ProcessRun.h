// Starting a program from a Windows-style command line and waiting for it.
#pragma once

#include <string>
#include <vector>

namespace platform {

// Splits a command line into arguments by the Windows rules: blanks and tabs separate, double quotes group,
// backslashes are literal except before a double quote (2n backslashes + quote: n and a group toggle;
// 2n+1: n and a literal quote).
std::vector<std::string> splitCommandLine(const std::string& commandLine);

// Starts the program of commandLine in windowsFolder (the caller's folder when empty) without changing the
// caller's own folder. With waitMs non-zero waits that long (scaled; a negative value waits without limit)
// and stores the exit code, -1 when the program has not ended by then. False when the program cannot start.
bool runProgram(const std::string& commandLine, const std::string& windowsFolder, int* exitCode, int waitMs);

} // namespace platform
