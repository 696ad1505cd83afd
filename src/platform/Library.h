// Run-time loading of shared libraries by path, in place of LoadLibrary and GetProcAddress.
#pragma once

#include <string>

namespace platform {

// The name handed to the loader: a Windows-style path made native, with "./" before a bare or
// relative name (the loader does not search the current folder on its own).
std::string libraryLoadPath(const std::string& windowsPath);

// Loads a library with all symbols bound now and kept local; null on failure, the loader's text in error.
void* loadLibrary(const std::string& windowsPath, std::string* error = nullptr);

// The address of an exported function or data object; null when absent.
void* librarySymbol(void* library, const char* name);

void freeLibrary(void* library);

} // namespace platform
