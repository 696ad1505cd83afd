// What the array reports about one of its two controllers.
#pragma once

#include <string>

// Every field is text except found and operational.
struct ControllerInfo {
    std::string scsiVendorId;
    std::string productId;
    std::string serialNumber;
    std::string ipAddress;
    std::string version;
    std::string reserved1;
    std::string mcFw;
    std::string reserved2;
    std::string scCpuType;
    std::string buildDate;
    std::string scFw;
    std::string scBaselevel;
    std::string scMemory;
    std::string scLoader;
    std::string capiVersion;
    std::string mcLoader;
    std::string ecFw;
    std::string hwRev;
    std::string himRev;
    std::string himModel;
    std::string backplaneType;
    std::string hostChannelRevision;
    std::string diskChannelRevision;
    // found and operational are single bytes that start at 0 and stay 0 unless they are set.
    unsigned char found = 0;
    unsigned char operational = 0;
    std::string generation;
};
