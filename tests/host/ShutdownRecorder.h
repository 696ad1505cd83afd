// Test build of the shutdown runner: records the commands it would run instead of running them.
#pragma once

#include <string>
#include <vector>

namespace kvotest {

// Every shutdown command requested in this test process, in order.
std::vector<std::vector<std::string>>& recordedShutdowns();

} // namespace kvotest
