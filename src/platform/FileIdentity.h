// Which file is open: the same file under any name, link or letter case has one identity.
#pragma once

#include "platform/FileHandle.h"

#include <compare>
#include <cstdint>

namespace platform {

struct FileIdentity {
    std::uint64_t device = 0;
    std::uint64_t node = 0;
    auto operator<=>(const FileIdentity&) const = default;
};

// The identity of an open file; false when the system cannot tell it.
bool fileIdentity(const FileHandle& file, FileIdentity& identity);

} // namespace platform
