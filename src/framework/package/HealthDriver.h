// A handle to the maker's health driver device.
#pragma once

#include <string>

class HealthDriver {
public:
    HealthDriver();
    virtual ~HealthDriver();

    // "\\.\Ostrel", or "\\.\Global\Ostrel" where the Terminal Services suite is present (Windows 2000 or
    // later).
    static std::u16string deviceName();
    // 1 when the device opened.
    int open();
    bool isOpen() const { return m_open; }

private:
    bool m_open = false;
};
