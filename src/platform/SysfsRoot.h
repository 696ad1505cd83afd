// The folder read in place of /sys for device and machine facts; tests point it at a prepared tree.
#pragma once

#include <string>

namespace platform {

// "/sys" unless a test has chosen another folder of the same shape.
std::string sysfsRoot();

// Selects the folder read in place of /sys; an empty name restores "/sys".
void setSysfsRoot(const std::string& folder);

} // namespace platform
