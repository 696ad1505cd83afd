// Environment lookups over the C library's environment.
#include "platform/Environment.h"

#include <cstdlib>

namespace platform {

bool getEnv(const std::string& name, std::string& value)
{
    if (name.empty() || name.find('=') != std::string::npos)
        return false;
    const char* found = std::getenv(name.c_str());
    if (found == nullptr)
        return false;
    value = found;
    return true;
}

} // namespace platform
