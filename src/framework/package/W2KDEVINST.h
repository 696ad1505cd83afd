// One device of an enumerated device set.
#pragma once

#include "platform/DeviceInfoSet.h"

#include <cstdint>

class W2KDEVINST {
public:
    W2KDEVINST(); // an empty record, belonging to no set
    W2KDEVINST(const platform::DeviceInfoSet* set, const platform::DeviceInfoData& data);
    virtual ~W2KDEVINST();

    // Reads a registry property of the device; 0 when it fails or the record has no set.
    int getRegistryProperty(
        uint32_t property, uint32_t* type, uint8_t* buffer, uint32_t size, uint32_t* requiredSize) const;

private:
    const platform::DeviceInfoSet* m_set = nullptr;
    platform::DeviceInfoData m_data;
};
