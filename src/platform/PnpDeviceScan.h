// The present ACPI and PnP devices read from sysfs, with their hardware ids formed as Windows reports them.
#pragma once

#include "platform/PciDeviceScan.h"

#include <string>
#include <vector>

namespace platform {

// Devices under <sysfsRoot>/bus/acpi/devices, sorted by folder name: each one with a hardware id ("hid")
// whose status, when it has one, says present. Ids: ACPI\HID and *HID. Linux's own ids ("LNX...") name
// objects that Windows enumerates otherwise and are left out.
std::vector<PresentDevice> scanAcpiDevices(const std::string& sysfsRoot);

// Devices under <sysfsRoot>/bus/pnp/devices, sorted by folder name, that are not ACPI devices listed already
// (no firmware node). Id: * followed by the device's first id.
std::vector<PresentDevice> scanPnpDevices(const std::string& sysfsRoot);

// The hardware-id list of an ACPI device: ACPI\HID, *HID, upper case.
std::vector<std::u16string> acpiHardwareIds(const std::string& hid);

} // namespace platform
