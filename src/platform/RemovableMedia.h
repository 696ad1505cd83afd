// Whether a floppy or optical drive holds a medium.
#pragma once

#include <string>

namespace platform {

// True when a floppy drive ("fd...") or an optical drive ("sr...", or SCSI type 5) reports a medium (a
// non-zero size). Other removable drives (USB sticks, card readers) do not count.
// The folder is the system's block-device listing; tests give a folder of their own.
bool hasMediaInRemovableDrive(const std::string& sysBlockFolder = "/sys/block");

} // namespace platform
