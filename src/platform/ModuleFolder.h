// The folder of the binary that holds a given address.
#pragma once

#include <string>

namespace platform {

// Folder (without the last "/") of the shared object or program that contains address; the running program's
// folder for a null address. False when it cannot be told.
bool moduleFolder(const void* address, std::string& folder);

} // namespace platform
