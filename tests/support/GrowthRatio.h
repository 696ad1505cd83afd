// The growth tests' measure: how many times the processor time of a larger case is that of a smaller one.
#pragma once

#include <algorithm>
#include <functional>
#include <time.h>

namespace kvotest {

// Seconds of this thread's processor time (time the thread waits for a processor does not count, so a loaded
// machine changes little).
inline double threadSeconds()
{
    timespec now {};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

struct Growth {
    bool measured = true; // false when a run failed (answered no positive time)
    double small = 0; // the least time of each case, in seconds
    double large = 0;
    double ratio = 0;
};

// The least of five runs of each case, taken in turns, keeps out what other programs cost; a ratio that
// still lands at or above bound is measured again, up to three times in all.
inline Growth leastTimeRatio(
    const std::function<double()>& small, const std::function<double()>& large, double bound)
{
    Growth growth;
    for (int attempt = 0; attempt < 3; ++attempt) {
        for (int round = 0; round < 5; ++round) {
            const double s = small();
            const double l = large();
            if (s <= 0 || l <= 0) {
                growth.measured = false;
                return growth;
            }
            growth.small = round == 0 ? s : std::min(growth.small, s);
            growth.large = round == 0 ? l : std::min(growth.large, l);
        }
        growth.ratio = growth.large / growth.small;
        if (growth.ratio < bound)
            break;
    }
    return growth;
}

} // namespace kvotest
