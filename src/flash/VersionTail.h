// The parts of two firmware versions that decide their order once their family prefixes are equal.
#pragma once

#include <string>

// The tail of version given the lengths of both versions: 4 characters from position 5 when either is 9
// long, else 5 from position 5 when either is 10 long, else 3 from position 4 (shorter when the text ends).
std::string versionTail(const std::string& version, std::size_t lengthA, std::size_t lengthB);

// A build letter "P" ranks above "R": swaps the first character between the two.
std::string swapBuildLetter(std::string tail);

// -1, 0 or 1 as the texts compare byte by byte (unsigned), up to the first NUL of each.
int compareVersionText(const std::string& a, const std::string& b);
