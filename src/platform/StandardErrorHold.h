// Holds back what is written to standard error while the object is active, to be shown or dropped later.
#pragma once

#include <cstdio>

namespace platform {

class StandardErrorHold {
public:
    // Sends standard error (the descriptor, so libraries' direct writes too) into a temporary file.
    StandardErrorHold();
    // Releases as release(true) when still holding.
    ~StandardErrorHold();
    StandardErrorHold(const StandardErrorHold&) = delete;
    StandardErrorHold& operator=(const StandardErrorHold&) = delete;

    // Gives standard error back; with show, writes what was held to it first.
    void release(bool show);

private:
    std::FILE* held_ = nullptr;
    int saved_ = -1;
};

} // namespace platform
