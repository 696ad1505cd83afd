// The version resource of a PE file, read by our own reader of the file format.
#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace platform {

struct VersionResource {
    std::uint32_t fileVersionMS = 0;
    std::uint32_t fileVersionLS = 0;
    std::uint32_t productVersionMS = 0;
    std::uint32_t productVersionLS = 0;
    // "\StringFileInfo\<table>\<name>" values; tables by upper-case name ("040904B0"), names as written.
    std::map<std::u16string, std::map<std::u16string, std::u16string>> strings;

    // A string of a table, compared without regard to case; false when there is none.
    bool queryString(const std::u16string& table, const std::u16string& name, std::u16string& value) const;
};

// Reads the first version resource (type 16) of a 32- or 64-bit PE file. False when the file does not open,
// is not a PE file, or carries no version resource with a fixed version block; every offset and length is
// checked against the file, so a damaged file is refused, never read beyond.
bool readVersionResource(const std::string& windowsPath, VersionResource& resource);

} // namespace platform
