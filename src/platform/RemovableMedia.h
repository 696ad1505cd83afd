// Whether a removable or optical drive holds a medium.
#pragma once

#include <string>

namespace platform {

// True when a block device marked removable, or an optical drive, reports a medium (a non-zero size).
// The folder is the system's block-device listing; tests give a folder of their own.
bool hasMediaInRemovableDrive(const std::string& sysBlockFolder = "/sys/block");

} // namespace platform
