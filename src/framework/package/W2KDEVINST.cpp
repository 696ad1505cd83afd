// Device records delegate their property reads to their set.
#include "framework/package/W2KDEVINST.h"

W2KDEVINST::W2KDEVINST() = default;

// The set is not owned or deleted here, and getRegistryProperty reads through it, so the set must
// outlive the record.
W2KDEVINST::W2KDEVINST(const platform::DeviceInfoSet* set, const platform::DeviceInfoData& data)
    : m_set(set)
    , m_data(data)
{
}

W2KDEVINST::~W2KDEVINST() = default;

int W2KDEVINST::getRegistryProperty(
    uint32_t property, uint32_t* type, uint8_t* buffer, uint32_t size, uint32_t* requiredSize) const
{
    // A default-made record returns 0 without passing its outputs to any call.
    if (m_set == nullptr)
        return 0;
    return m_set->getRegistryProperty(m_data, property, type, buffer, size, requiredSize) ? 1 : 0;
}
