// The present devices of the machine, of all setup classes or of a fixed list of classes.
#pragma once

#include "framework/package/W2KDEVINST.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class CWin2000DeviceList {
public:
    CWin2000DeviceList();
    virtual ~CWin2000DeviceList();
    CWin2000DeviceList(const CWin2000DeviceList&) = delete;
    CWin2000DeviceList& operator=(const CWin2000DeviceList&) = delete;

    // Fills the list with the present devices: one set of every class, or one set per known class in a
    // fixed order. Returns the number of devices.
    int enumerate(bool allClasses);
    int count() const;

    // Copies the device's hardware-id multi-string into buffer when *size (bytes) is large enough and
    // returns 1; otherwise stores the needed size in *size and returns 0. 0 for an index out of range.
    int getHardwareIds(int index, char16_t* buffer, uint32_t* size) const;

    // One id per device that has one: the first id (upper-cased) that contains id (ignoring case) and has
    // neither "&REV" nor "&CC", replaced by a later such id of exactly id's length. A new null-terminated
    // array of new strings, or null when no device has one; free it with freeIds.
    char16_t** findIds(const char16_t* id) const;
    static void freeIds(char16_t** ids);

    // The ids of a hardware-id multi-string in a buffer of units characters, in order; the list ends at an
    // empty id or at the end of the buffer.
    static std::vector<std::u16string> splitHardwareIds(const char16_t* buffer, std::size_t units);

private:
    void release();

    std::vector<std::unique_ptr<platform::DeviceInfoSet>> m_sets;
    std::vector<W2KDEVINST> m_devices;
};
