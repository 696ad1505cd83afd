// One supported-operating-system entry of a package description, and the edition names it may carry.
#pragma once

#include <cstdint>
#include <string>

struct SupportedOs {
    std::u16string platform; // at most 63 characters; empty when absent
    int32_t major = -1; // -1: any
    int32_t minor = -1;
    int32_t servicePack = -1; // the lowest service pack accepted
    int32_t editionMask = -1;
};

// Mask of an "edition" attribute (compared in lower case): 0xFFFF for an empty name, 0 for an unknown one.
int32_t editionMaskFor(const std::u16string& edition);
