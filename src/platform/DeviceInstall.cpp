// The driver-update, device and shell-link calls answer their failure.
#include "platform/DeviceInstall.h"

namespace platform {

int updateDriverForPlugAndPlayDevices(const std::u16string&, const std::string&, unsigned, bool& rebootNeeded)
{
    rebootNeeded = false;
    return 1;
}

bool openWindowsDevice(const std::u16string&)
{
    return false;
}

bool createShellLink(const std::string&, const std::string&, const std::string&, const std::string&)
{
    return false;
}

} // namespace platform
