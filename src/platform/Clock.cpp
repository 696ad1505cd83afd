// Clock, waits and thread ids on POSIX.
#include "platform/Clock.h"

#include "platform/Environment.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <sys/syscall.h>
#include <sys/time.h>
#include <thread>
#include <unistd.h>

namespace platform {

namespace {

// Called once, through timeScale(). Text that is not a number, such as "abc", leaves the factor at
// 1, as does a value that is zero, negative, infinite or NaN. strtod reads only a leading number,
// so "0.5x" gives 0.5.
double readTimeScale()
{
    std::string text;
    if (!getEnv("KVO_TIME_SCALE", text))
        return 1.0;
    char* end = nullptr;
    double value = std::strtod(text.c_str(), &end);
    if (end == text.c_str() || !std::isfinite(value) || value <= 0.0)
        return 1.0;
    return value;
}

// tm_isdst of -1 marks daylight saving as unknown. strftime returns 0 when the text does not fit
// the 128 bytes, and such a pattern then yields an empty string.
std::string formatTm(const char* pattern, const LocalTime& t)
{
    std::tm tm {};
    tm.tm_year = t.year - 1900;
    tm.tm_mon = t.month - 1;
    tm.tm_mday = t.day;
    tm.tm_hour = t.hour;
    tm.tm_min = t.minute;
    tm.tm_sec = t.second;
    tm.tm_wday = t.weekday;
    tm.tm_isdst = -1;
    char buf[128];
    size_t n = std::strftime(buf, sizeof buf, pattern, &tm);
    return std::string(buf, n);
}

} // namespace

double timeScale()
{
    // The static is set on the first call, so changing KVO_TIME_SCALE afterwards has no effect.
    static const double scale = readTimeScale();
    return scale;
}

int scaledMs(int ms)
{
    if (ms <= 0)
        return ms;
    double scaled = ms * timeScale();
    if (scaled < 1.0)
        return 1;
    if (scaled > 2147483647.0)
        return 2147483647;
    return static_cast<int>(scaled);
}

void sleepMs(int ms)
{
    int scaled = scaledMs(ms);
    if (scaled > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(scaled));
}

// The steady clock does not move with changes to the wall clock, and its starting point is
// unspecified, so only differences between two readings mean anything.
long long monotonicMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The date and time come from localtime_r over the seconds. The milliseconds are cut from the
// microseconds, so 123999 µs gives 123.
LocalTime localTimeNow()
{
    struct timeval tv { };
    gettimeofday(&tv, nullptr);
    std::tm tm {};
    time_t secs = tv.tv_sec;
    localtime_r(&secs, &tm);
    LocalTime t;
    t.year = tm.tm_year + 1900;
    t.month = tm.tm_mon + 1;
    t.day = tm.tm_mday;
    t.hour = tm.tm_hour;
    t.minute = tm.tm_min;
    t.second = tm.tm_sec;
    t.millisecond = static_cast<int>(tv.tv_usec / 1000);
    t.weekday = tm.tm_wday;
    return t;
}

std::string cTimeText()
{
    // The names are fixed English ones, so the text stays the same under any locale.
    static const char* const days[] = { "Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat" };
    static const char* const months[]
        = { "Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec" };
    LocalTime t = localTimeNow();
    char buf[64];
    // (month + 11) % 12 turns 1 into index 0 ("Jan") and 12 into 11 ("Dec"). The % 7 keeps a
    // weekday outside 0-6 inside the table.
    std::snprintf(buf, sizeof buf, "%s %s %2d %02d:%02d:%02d %d", days[t.weekday % 7],
        months[(t.month + 11) % 12], t.day, t.hour, t.minute, t.second, t.year);
    return buf;
}

std::string localeDateText(const LocalTime& t)
{
    return formatTm("%x", t);
}

std::string localeTimeText(const LocalTime& t)
{
    return formatTm("%H:%M:%S", t);
}

std::string localeShortTimeText(const LocalTime& t)
{
    return formatTm("%H:%M", t);
}

int currentThreadId()
{
    // The kernel's own thread id, read through the gettid system call.
    return static_cast<int>(syscall(SYS_gettid));
}

} // namespace platform
