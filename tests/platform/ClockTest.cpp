// The time factor applied to every wait.
#include "platform/Clock.h"

#include <gtest/gtest.h>

namespace {

TEST(Clock, WaitsAreScaledByTheTestFactor)
{
    // ctest runs every test with KVO_TIME_SCALE=0.05.
    ASSERT_DOUBLE_EQ(platform::timeScale(), 0.05);
    EXPECT_EQ(platform::scaledMs(10000), 500);
    EXPECT_EQ(platform::scaledMs(1), 1);
    EXPECT_EQ(platform::scaledMs(0), 0);
    const long long start = platform::monotonicMs();
    platform::sleepMs(2000);
    const long long elapsed = platform::monotonicMs() - start;
    // 100 ms scaled: an unscaled sleep takes the whole 2 s.
    EXPECT_GE(elapsed, 100);
    EXPECT_LT(elapsed, 2000);
}

TEST(Clock, LocalTimeIsPlausible)
{
    const platform::LocalTime t = platform::localTimeNow();
    EXPECT_GE(t.year, 2024);
    EXPECT_GE(t.millisecond, 0);
    EXPECT_LT(t.millisecond, 1000);
    EXPECT_EQ(platform::cTimeText().size(), 24u);
}

} // namespace
