// One supported-operating-system entry of a package description, and the edition names it may carry.
#pragma once

#include "platform/OperatingSystem.h"

#include <cstdint>
#include <string>
#include <vector>

struct SupportedOs {
    std::u16string platform; // at most 63 characters; empty when absent
    int32_t major = -1; // -1: any
    int32_t minor = -1;
    int32_t servicePack = -1; // the lowest service pack accepted
    int32_t editionMask = -1;
};

// Mask of an "edition" attribute (compared in lower case): 0xFFFF for an empty name, 0 for an unknown one.
int32_t editionMaskFor(const std::u16string& edition);

// The platform name of a system record: "nt", "nt64" or "nt_x86-64" on the NT platform by the processor
// architecture (the native one when the system reports it), else empty.
std::u16string platformName(const platform::OperatingSystemRecord& os);

// The edition value of a system record: by the product type when the major version is above 5 and the
// product type is reported, with or without R2.
int32_t editionValue(const platform::OperatingSystemRecord& os);

// The service-pack number: the number at the first digit of the service-pack text; 0 when the text is empty
// or holds no digit.
int32_t servicePackNumber(const std::u16string& text);

// 1 when the first record that passes exists: platform name equal ignoring case, major and minor -1 or
// equal, service pack -1 or not above the machine's, and the edition mask covering the edition value.
// 0 when the system library does not load or no record passes.
int matchSupportedOs(const std::vector<SupportedOs>& records, const platform::OperatingSystemRecord& os);
