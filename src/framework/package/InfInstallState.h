// The process-wide state of the INF install: error texts of the last install and its flags.
#pragma once

#include "framework/package/CStr.h"

#include <vector>

class InfInstallState {
public:
    // Empties the texts and clears the flags at the start of an install.
    static void clear();
    // Records a text and sets the error flag.
    static void recordError(const std::u16string& text);
    static const std::vector<CStr>& errorTexts();
    static bool errorFlag();
    static void setSuppressDeleteErrors(bool suppress);
    static bool suppressDeleteErrors();
    // Counts a request for installation media; the first goes ahead, later ones set the error flag (false).
    static bool requestMedia();

private:
    struct State {
        std::vector<CStr> errors;
        bool error = false;
        bool suppressDelete = false;
        int mediaRequests = 0;
    };
    static State& state();
};
