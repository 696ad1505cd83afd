// TarqRoot: the root of the array's device tree, built from the array client's records after discovery.
#pragma once

#include "framework/RootDevice.h"

#include <string>
#include <vector>

class Tarq_Info;
struct ControllerInfo;
struct DriveInfo;
struct EnclosureInfo;
struct VdiskInfo;

class TarqRoot : public RootDevice {
public:
    TarqRoot();
    ~TarqRoot() override;

    // One node per present controller and per drive, attached under this root and appended to devices.
    void build(Tarq_Info* client, std::vector<Device*>& devices);

    void buildController(const ControllerInfo& controller, std::vector<Device*>& devices,
        const std::string& side, const std::string& partnerAddress, const std::vector<VdiskInfo>& vdisks);
    void buildEnclosures(const std::vector<EnclosureInfo>& enclosures, std::vector<Device*>& devices);
    void buildDisks(const std::vector<DriveInfo>& drives, const std::vector<VdiskInfo>& vdisks,
        std::vector<Device*>& devices, Tarq_Info* client);
};
