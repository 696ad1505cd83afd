// One enclosure with its two sides; no answer of the array fills these records.
#pragma once

#include <string>

struct EnclosureInfo {
    std::string enclosureId;
    std::string name;
    std::string model;
    std::string vendor;
    std::string serialNumber;
    std::string location;
    std::string status;
    std::string sideA;
    std::string sideB;
    std::string typeA;
    std::string typeB;
};
