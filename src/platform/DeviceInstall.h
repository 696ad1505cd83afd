// Windows calls of the driver install that have no counterpart here; each answers its failure.
#pragma once

#include <string>

namespace platform {

// UpdateDriverForPlugAndPlayDevicesW: there is no driver store to update a device from, so every call fails
// (Win32 code 1, incorrect function) and asks for no restart.
int updateDriverForPlugAndPlayDevices(
    const std::u16string& hardwareId, const std::string& infPath, unsigned flags, bool& rebootNeeded);

// Opens a Windows device by its name ("\\.\Name"): no such devices exist here, so this is always false.
bool openWindowsDevice(const std::u16string& name);

// A shell link (".lnk") of the Windows shell: there is no shell link object here, so none is made (false).
bool createShellLink(const std::string& linkPath, const std::string& target, const std::string& arguments,
    const std::string& workingFolder);

} // namespace platform
