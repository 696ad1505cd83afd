// The array's controller redundancy state, kept only while one answer is evaluated.
#pragma once

#include <string>

struct RedundancyInfo {
    std::string redundancyMode;
    std::string redundancyStatus;
    std::string controllerAStatus;
    std::string controllerBStatus;
    std::string controllerASerialNumber;
    std::string controllerBSerialNumber;
};
