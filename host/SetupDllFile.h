// The file test that a library must pass to count as a setup library.
#pragma once

#include <cstddef>
#include <string>

// True when the file is a 32-bit x86 PE library, or a shared object for this machine, whose exports
// include names beginning with "GetInterfaceVersion" and "GetProperty". Every read is bounded by the
// file; a structure outside it makes the file invalid.
bool isSetupDllFile(const std::u16string& path);

// The same test on the file's bytes.
bool isSetupDllImage(const unsigned char* data, std::size_t size);
