// The computer's model name, as the firmware tables report it.
#pragma once

#include <string>

namespace platform {

// The DMI product name under <sysfsRoot>/class/dmi/id, as stored (trailing line break included); false when
// the machine reports none.
bool computerModel(std::string& model);

// The machine's network name; false when it has none.
bool computerName(std::string& name);

} // namespace platform
