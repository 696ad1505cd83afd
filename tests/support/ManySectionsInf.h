// INF texts of many distinct sections and string references, for the reader's growth test and benchmark.
#pragma once

#include <string>

#include "GrowthRatio.h"
#include "platform/InfFile.h"

namespace kvotest {

// "[Strings]" with `strings` entries, "[uses]" with one line using each of them, then `sections` empty
// sections of distinct names.
inline std::string manySectionsInf(int strings, int sections)
{
    std::string text = "[Strings]\n";
    for (int i = 0; i < strings; ++i)
        text += "s" + std::to_string(i) + "=v" + std::to_string(i) + "\n";
    text += "[uses]\n";
    for (int i = 0; i < strings; ++i)
        text += "k=%S" + std::to_string(i) + "%\n";
    for (int i = 0; i < sections; ++i)
        text += "[n" + std::to_string(i) + "]\n";
    return text;
}

// The largest file of this kind: `strings` strings, then as many sections as fit; sections gets their count.
inline std::string largestManySectionsInf(int strings, int& sections)
{
    std::string text = manySectionsInf(strings, 0);
    for (sections = 0; text.size() + 16 < platform::InfFile::maxFileBytes; ++sections)
        text += "[n" + std::to_string(sections) + "]\n";
    return text;
}

// Seconds of this thread's processor time that loading the file takes; negative when it does not load.
inline double loadSeconds(const std::string& path)
{
    platform::InfFile inf;
    std::string error;
    const double start = threadSeconds();
    if (!inf.load(path, error))
        return -1;
    return threadSeconds() - start;
}

} // namespace kvotest
