// Device enumeration over the platform's device sets.
#include "framework/package/CWin2000DeviceList.h"

#include "framework/package/CStr.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace {

// Class identifiers for enumerate when it is not asked for every class. One set is opened per
// entry, in this order. That order decides each device's index in the list, which getHardwareIds
// and findIds use.
const char16_t* const setupClassOrder[] = {
    platform::classScsiAdapter,
    platform::classNet,
    platform::classHdc,
    platform::classDisplay,
    platform::classSystem,
    platform::classPorts,
    platform::classMultifunction,
    platform::classUsb,
    platform::class1394,
    platform::classAdapter,
    platform::classComputer,
    platform::classFdc,
    platform::classInfiniband,
    platform::classMtd,
    platform::classNoDriver,
    platform::classProcessor,
    platform::classOther,
};

} // namespace

CWin2000DeviceList::CWin2000DeviceList() = default;

CWin2000DeviceList::~CWin2000DeviceList()
{
    release();
}

void CWin2000DeviceList::release()
{
    // Devices are cleared before the sets because each W2KDEVINST was built from a raw pointer to
    // a set that m_sets owns.
    m_devices.clear();
    m_sets.clear();
}

int CWin2000DeviceList::enumerate(bool allClasses)
{
    release();
    if (allClasses) {
        // A single set built with an empty class string covers every class.
        m_sets.push_back(std::make_unique<platform::DeviceInfoSet>(std::u16string()));
    } else {
        for (const char16_t* guid : setupClassOrder)
            m_sets.push_back(std::make_unique<platform::DeviceInfoSet>(guid));
    }
    // One DeviceInfoData is reused for each set, and enumDevice is asked for indexes 0, 1, 2 and
    // so on until it returns false. A set with no devices adds nothing.
    for (const auto& set : m_sets) {
        platform::DeviceInfoData data;
        for (uint32_t index = 0; set->enumDevice(index, data); ++index)
            m_devices.emplace_back(set.get(), data);
    }
    return count();
}

int CWin2000DeviceList::count() const
{
    return static_cast<int>(m_devices.size());
}

int CWin2000DeviceList::getHardwareIds(int index, char16_t* buffer, uint32_t* size) const
{
    if (index < 0 || index >= count() || size == nullptr)
        return 0;
    const W2KDEVINST& device = m_devices[static_cast<size_t>(index)];
    uint32_t needed = 0;
    uint32_t type = 0;
    // This first call passes no buffer and only learns the needed size in bytes. A device that
    // reports 0 bytes returns 0 and leaves *size untouched.
    device.getRegistryProperty(platform::devicePropertyHardwareId, &type, nullptr, 0, &needed);
    if (needed == 0)
        return 0;
    // With a null buffer, a *size that is too small, or a failed second read, *size gets the
    // needed byte count so the caller can allocate and call again.
    if (buffer != nullptr && *size >= needed
        && device.getRegistryProperty(
            platform::devicePropertyHardwareId, &type, reinterpret_cast<uint8_t*>(buffer), *size, &needed))
        return 1;
    *size = needed;
    return 0;
}

char16_t** CWin2000DeviceList::findIds(const char16_t* id) const
{
    if (id == nullptr)
        return nullptr;
    CStr wanted(id);
    wanted.makeUpper();
    std::vector<std::u16string> found;
    for (int index = 0; index < count(); ++index) {
        uint32_t size = 0;
        // This call only queries the size, which is in bytes. The buffer therefore gets size/2
        // characters plus one extra zero, so the multi-string stays terminated even if the
        // property lacks its final empty string.
        getHardwareIds(index, nullptr, &size);
        std::vector<char16_t> buffer(size / sizeof(char16_t) + 1, 0);
        if (size == 0 || !getHardwareIds(index, buffer.data(), &size))
            continue;
        std::u16string taken;
        bool haveOne = false;
        // Example with wanted "PCI\VEN_8086&DEV_1234" and ids "…&SUBSYS_00011234", "…&REV_01" and
        // "PCI\VEN_8086&DEV_1234". The first id is taken. The second is skipped for "&REV". The
        // third replaces the first because its length equals the wanted length.
        for (const std::u16string& reported : splitHardwareIds(buffer.data(), buffer.size())) {
            CStr candidate(reported);
            candidate.makeUpper();
            const std::u16string& text = candidate.str();
            if (text.find(wanted.str()) == std::u16string::npos || text.find(u"&REV") != std::u16string::npos
                || text.find(u"&CC") != std::u16string::npos)
                continue;
            // A later acceptable id replaces the kept one only when it has exactly the wanted
            // length, which together with containment means it is the wanted id itself.
            if (!haveOne || text.size() == wanted.length()) {
                taken = text;
                haveOne = true;
            }
        }
        if (haveOne)
            found.push_back(taken);
    }
    if (found.empty())
        return nullptr;
    // The caller owns the array and every string in it. freeIds walks until it meets the null
    // slot, so that terminator must be written.
    auto** ids = new char16_t*[found.size() + 1];
    for (size_t i = 0; i < found.size(); ++i) {
        ids[i] = new char16_t[found[i].size() + 1];
        std::copy(found[i].begin(), found[i].end(), ids[i]);
        ids[i][found[i].size()] = 0;
    }
    ids[found.size()] = nullptr;
    return ids;
}

std::vector<std::u16string> CWin2000DeviceList::splitHardwareIds(const char16_t* buffer, std::size_t units)
{
    std::vector<std::u16string> ids;
    std::size_t i = 0;
    // The loop stops at an empty id (a zero where an id would start), at units, or on a null
    // buffer. Because end is bounded by units, an unterminated last id is still taken up to the
    // end of the buffer.
    while (buffer != nullptr && i < units && buffer[i] != 0) {
        std::size_t end = i;
        while (end < units && buffer[end] != 0)
            ++end;
        ids.emplace_back(buffer + i, end - i);
        i = end + 1;
    }
    return ids;
}

void CWin2000DeviceList::freeIds(char16_t** ids)
{
    if (ids == nullptr)
        return;
    // Each string is freed with delete[], then the array, matching the new[] calls in findIds.
    for (char16_t** p = ids; *p != nullptr; ++p)
        delete[] * p;
    delete[] ids;
}
