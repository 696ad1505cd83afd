// A text on one output line: CR and LF written as the two characters \r and \n.
#pragma once

#include <string>

inline std::string shownOnOneLine(const std::string& text)
{
    std::string out;
    for (char c : text) {
        if (c == '\r')
            out += "\\r";
        else if (c == '\n')
            out += "\\n";
        else
            out += c;
    }
    return out;
}
