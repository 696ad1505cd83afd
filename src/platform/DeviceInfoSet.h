// A set of present devices with their registry-style properties, standing in for a SetupAPI device set.
#pragma once

#include "platform/PciDeviceScan.h"

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

// Property and value type numbers as SetupAPI names them.
inline constexpr uint32_t devicePropertyHardwareId = 1;
inline constexpr uint32_t registryTypeMultiString = 7;

struct DeviceInfoData {
    std::u16string classGuid;
    uint32_t devInst = 0; // index of the device in its set
};

class DeviceInfoSet {
public:
    // The present devices of one setup class, or of every class when classGuid is empty.
    explicit DeviceInfoSet(const std::u16string& classGuid);
    DeviceInfoSet(const DeviceInfoSet&) = delete;
    DeviceInfoSet& operator=(const DeviceInfoSet&) = delete;

    // Device number index; false beyond the last.
    bool enumDevice(uint32_t index, DeviceInfoData& data) const;

    // Copies a property into buffer as registry data. When the buffer is null or smaller than the value,
    // stores the needed size in requiredSize and returns false. Unknown properties return false.
    bool getRegistryProperty(const DeviceInfoData& data, uint32_t property, uint32_t* type, uint8_t* buffer,
        uint32_t size, uint32_t* requiredSize) const;

private:
    std::vector<PresentDevice> m_devices;
};

} // namespace platform
