// Which file a name leads to: the same file under any name, link or letter case has one identity.
#pragma once

#include <compare>
#include <cstdint>
#include <string>

namespace platform {

struct FileIdentity {
    std::uint64_t device = 0;
    std::uint64_t node = 0;
    auto operator<=>(const FileIdentity&) const = default;
};

// The identity of the file a path names (links followed); false when there is none.
bool fileIdentity(const std::string& windowsPath, FileIdentity& identity);

} // namespace platform
