// Environment variables as the system reads them.
#pragma once

#include <string>

namespace platform {

// Looks up an environment variable; false when it is not set.
bool getEnv(const std::string& name, std::string& value);

} // namespace platform
