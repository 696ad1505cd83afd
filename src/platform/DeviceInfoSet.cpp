// Device sets over the ACPI, PnP and PCI scans of the configured sysfs folder.
#include "platform/DeviceInfoSet.h"

#include "platform/PnpDeviceScan.h"
#include "platform/SysfsRoot.h"

#include <cstring>

namespace platform {

DeviceInfoSet::DeviceInfoSet(const std::u16string& classGuid)
{
    // The ACPI namespace first, then the PnP devices outside it, then the PCI buses below them.
    const std::string root = sysfsRoot();
    for (auto scan : { scanAcpiDevices, scanPnpDevices, scanPciDevices }) {
        for (PresentDevice& device : scan(root)) {
            if (classGuid.empty() || device.classGuid == classGuid)
                m_devices.push_back(std::move(device));
        }
    }
}

bool DeviceInfoSet::enumDevice(uint32_t index, DeviceInfoData& data) const
{
    if (index >= m_devices.size())
        return false;
    data.classGuid = m_devices[index].classGuid;
    data.devInst = index;
    return true;
}

bool DeviceInfoSet::getRegistryProperty(const DeviceInfoData& data, uint32_t property, uint32_t* type,
    uint8_t* buffer, uint32_t size, uint32_t* requiredSize) const
{
    if (data.devInst >= m_devices.size() || property != devicePropertyHardwareId)
        return false;
    // A multi-string: each id with its terminator, then one more terminator.
    std::u16string value;
    for (const std::u16string& id : m_devices[data.devInst].hardwareIds) {
        value += id;
        value.push_back(u'\0');
    }
    value.push_back(u'\0');
    const uint32_t bytes = static_cast<uint32_t>(value.size() * sizeof(char16_t));
    if (requiredSize != nullptr)
        *requiredSize = bytes;
    if (type != nullptr)
        *type = registryTypeMultiString;
    if (buffer == nullptr || size < bytes)
        return false;
    std::memcpy(buffer, value.data(), bytes);
    return true;
}

} // namespace platform
