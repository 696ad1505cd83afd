// A concrete device node for the framework tests, with settable location and kind.
#pragma once

#include "framework/Device.h"

#include <string>

namespace kvotest {

class TestDevice : public Device {
public:
    TestDevice() = default;
    explicit TestDevice(const std::string& deviceId, const std::string& version = "", int action = ActionSkip)
    {
        setDeviceId(deviceId);
        setVersion(version);
        setAction(action);
    }

    std::string getLocation() override { return m_location; }
    void setLocation(std::string location) override { m_location = location; }
    void setKind(std::string kind) override { m_kind = kind; }
    std::string getKind() override { return m_kind; }

private:
    std::string m_location;
    std::string m_kind;
};

} // namespace kvotest
