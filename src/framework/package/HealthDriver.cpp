// The health driver's device name by the system's suites; the device is opened through the platform layer.
#include "framework/package/HealthDriver.h"

#include "framework/package/ComponentSupport.h"
#include "platform/DeviceInstall.h"
#include "platform/OperatingSystem.h"

HealthDriver::HealthDriver() = default;

HealthDriver::~HealthDriver() = default;

std::u16string HealthDriver::deviceName()
{
    const platform::OperatingSystemRecord os = platform::operatingSystem();
    const bool terminalServices
        = os.platformId == platform::platformNt && os.major >= 5 && hasProductSuite(u"Terminal Server");
    return terminalServices ? u"\\\\.\\Global\\Ostrel" : u"\\\\.\\Ostrel";
}

int HealthDriver::open()
{
    m_open = platform::openWindowsDevice(deviceName());
    return m_open ? 1 : 0;
}
