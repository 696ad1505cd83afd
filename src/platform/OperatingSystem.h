// The operating-system facts the package framework's platform check reads.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace platform {

// What the Windows version and system information calls would report.
struct OperatingSystemRecord {
    bool systemLibraryLoads = true; // "kernel32.dll" from the system folder
    bool nativeInfoExported = false; // GetNativeSystemInfo
    bool productInfoExported = false; // GetProductInfo
    std::uint32_t platformId = 0; // 2 is the NT platform
    std::uint32_t major = 0;
    std::uint32_t minor = 0;
    std::u16string servicePack; // e.g. u"Service Pack 2"
    std::uint32_t servicePackMajor = 0;
    std::uint16_t nativeArchitecture = 0xFFFF; // 0 x86, 6 IA-64, 9 x64, 10 ARM on x64
    std::uint16_t architecture = 0xFFFF; // what the plain system information says
    std::uint32_t productType = 0; // from GetProductInfo; 0 for none
    bool serverR2 = false;
};

inline constexpr std::uint32_t platformNt = 2;

// The running system's record, unless a test has chosen one. On Linux "kernel32.dll" does not load, so the
// record matches no Windows platform, version or edition (and the rest of it is that of no platform).
OperatingSystemRecord operatingSystem();

// Replaces the record for the tests; no value restores the running system's.
void setOperatingSystemRecord(const std::optional<OperatingSystemRecord>& record);

} // namespace platform
