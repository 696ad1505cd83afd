// What the array reports about one disk-group (a virtual disk on older arrays).
#pragma once

#include <string>

struct VdiskInfo {
    std::string name;
    std::string status;
    std::string serialNumber;
    std::string jobRunning;
    std::string isJobAutoAbortable;
};
