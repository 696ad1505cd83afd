// The one clock and timer helper: local time, thread ids and every wait of the system, scaled for tests.
#pragma once

#include <string>

namespace platform {

struct LocalTime {
    int year = 0;
    int month = 0; // 1-12
    int day = 0;
    int hour = 0;
    int minute = 0;
    int second = 0;
    int millisecond = 0;
    int weekday = 0; // 0 = Sunday
};

// Factor applied to every wait; KVO_TIME_SCALE when set to a positive number, else 1.
double timeScale();

// A duration of the system in milliseconds, scaled by timeScale(); at least 1 for a positive duration.
int scaledMs(int ms);

// Blocks the calling thread for the scaled duration.
void sleepMs(int ms);

// Milliseconds of a monotonic clock.
long long monotonicMs();

// The local date and time of this moment, milliseconds included.
LocalTime localTimeNow();

// The local date and time in a fixed, locale-independent form, "Sat Dec 12 12:51:17 2026".
std::string cTimeText();

// The locale's short date and 24-hour time, "12/12/2026 12:51:17" style per LC_TIME.
std::string localeDateText(const LocalTime& t);
std::string localeTimeText(const LocalTime& t);
// The 24-hour time without seconds, "12:51".
std::string localeShortTimeText(const LocalTime& t);

// The kernel's id of the calling thread.
int currentThreadId();

} // namespace platform
