// Library loading over dlopen/dlsym.
#include "platform/Library.h"

#include "platform/PathMap.h"

#include <dlfcn.h>

namespace platform {

// Absolute names and names starting with "./" or "../" pass unchanged, and an empty input or empty
// native result gives empty. Any other name gets "./", so a native "plugins/a.so" becomes
// "./plugins/a.so" and dlopen looks in the current folder rather than its search path.
std::string libraryLoadPath(const std::string& windowsPath)
{
    if (windowsPath.empty())
        return std::string();
    std::string path = nativePath(windowsPath);
    if (path.empty() || path[0] == '/')
        return path;
    if (path.rfind("./", 0) == 0 || path.rfind("../", 0) == 0)
        return path;
    return "./" + path;
}

void* loadLibrary(const std::string& windowsPath, std::string* error)
{
    std::string path = libraryLoadPath(windowsPath);
    if (path.empty()) {
        if (error != nullptr)
            *error = "empty library path";
        return nullptr;
    }
    // RTLD_NODELETE keeps the library mapped after dlclose, so addresses taken from it stay valid
    // after freeLibrary.
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    if (handle == nullptr && error != nullptr) {
        // dlerror describes the latest failure; the fallback covers a null text.
        const char* text = ::dlerror();
        *error = text != nullptr ? text : "cannot load " + path;
    }
    return handle;
}

void* librarySymbol(void* library, const char* name)
{
    if (library == nullptr || name == nullptr)
        return nullptr;
    return ::dlsym(library, name);
}

void freeLibrary(void* library)
{
    if (library != nullptr)
        ::dlclose(library);
}

} // namespace platform
