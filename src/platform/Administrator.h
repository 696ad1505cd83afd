// Whether this process runs with administrator rights.
#pragma once

namespace platform {

// True when the effective user is root, the administrator of this system.
bool isProcessAdministrator();

} // namespace platform
