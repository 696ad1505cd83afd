// How often a text holds a part (overlapping ones counted).
#pragma once

#include <string>

namespace kvotest {

inline int count(const std::string& text, const std::string& part)
{
    int n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

} // namespace kvotest
