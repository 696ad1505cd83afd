// RootDevice: the root of the device tree; writes the discovery document's root element around its subtree.
#pragma once

#include "framework/Device.h"

#include <string>
#include <vector>

class RootDevice : public Device {
public:
    RootDevice();
    ~RootDevice() override;

    void writeXml(Report& report) override;
    std::string getLocation() override;
    void setLocation(std::string location) override;
    void setKind(std::string kind) override;
    std::string getKind() override;

    // The start of "nk_rom_discovery" with its version and "takes_effect".
    void writeRootXml(Report& report);
    // Closes "nk_rom_discovery".
    void closeElement(Report& report);

    // Appends each device of the list, in order, for which the predicate is true.
    void collect(DevicePredicate predicate, VantorComponent* context, const std::vector<Device*>& devices,
        std::vector<Device*>& result);
};
