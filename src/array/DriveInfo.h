// What the array reports about one drive.
#pragma once

#include <string>

// Every field holds text, the size and slot included.
struct DriveInfo {
    std::string enclosureId;
    std::string slot;
    std::string serialNumber;
    std::string vendor;
    std::string model;
    std::string revision;
    std::string type;
    std::string dualPort;
    std::string attributes;
    std::string jobRunning;
    std::string virtualDiskSerial;
    std::string state;
    std::string status;
    std::string size;
};
