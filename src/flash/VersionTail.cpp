// Tails and build-letter ranking shared by the device and package version comparisons.
#include "flash/VersionTail.h"

#include <cstring>

std::string versionTail(const std::string& version, std::size_t lengthA, std::size_t lengthB)
{
    // A length of 9 in either version wins over 10. Lengths 9 and 10 give 4 characters from index
    // 5; lengths 8 and 8 give 3 from index 4.
    std::size_t from = 4;
    std::size_t count = 3;
    if (lengthA == 9 || lengthB == 9) {
        from = 5;
        count = 4;
    } else if (lengthA == 10 || lengthB == 10) {
        from = 5;
        count = 5;
    }
    // Starting at or beyond the end yields an empty tail; a start past the end would make substr
    // throw.
    if (from >= version.size())
        return std::string();
    return version.substr(from, count);
}

std::string swapBuildLetter(std::string tail)
{
    if (!tail.empty()) {
        if (tail[0] == 'R')
            tail[0] = 'P';
        else if (tail[0] == 'P')
            tail[0] = 'R';
    }
    return tail;
}

int compareVersionText(const std::string& a, const std::string& b)
{
    // strcmp stops at the first NUL, so bytes after an embedded NUL do not affect the order.
    const int order = std::strcmp(a.c_str(), b.c_str());
    return order < 0 ? -1 : (order > 0 ? 1 : 0);
}
