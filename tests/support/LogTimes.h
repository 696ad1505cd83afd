// Times between the lines of an engine log.
#pragma once

#include <cstdio>
#include <string>

namespace kvotest {

// Milliseconds from the engine-log line holding first to the next one holding second, by the times the log
// stamps its lines with ("HH:MM:SS.mmm" as they are written); -1 when either line is missing.
inline long long msBetweenLines(const std::string& text, const std::string& first, const std::string& second)
{
    auto stampAt = [&text](size_t at) -> long long {
        const size_t line = text.rfind('\n', at);
        int hours = 0, minutes = 0, seconds = 0, ms = 0;
        if (std::sscanf(text.c_str() + (line == std::string::npos ? 0 : line + 1), "%d:%d:%d.%d", &hours,
                &minutes, &seconds, &ms)
            != 4)
            return -1;
        return ((hours * 60LL + minutes) * 60 + seconds) * 1000 + ms;
    };
    const size_t from = text.find(first);
    const size_t to = from == std::string::npos ? from : text.find(second, from);
    if (to == std::string::npos)
        return -1;
    const long long start = stampAt(from), end = stampAt(to);
    if (start < 0 || end < 0)
        return -1;
    return end >= start ? end - start : end - start + 24LL * 3600 * 1000;
}

} // namespace kvotest
