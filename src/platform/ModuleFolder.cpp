// Module folders from the dynamic loader's address lookup.
#include "platform/ModuleFolder.h"

#include <climits>
#include <cstdlib>
#include <dlfcn.h>
#include <unistd.h>

namespace platform {

bool moduleFolder(const void* address, std::string& folder)
{
    std::string file;
    if (address == nullptr) {
        char buffer[PATH_MAX];
        // One byte is left spare; readlink adds no NUL, so the returned length sets the string.
        const ssize_t length = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
        if (length <= 0)
            return false;
        file.assign(buffer, static_cast<size_t>(length));
    } else {
        Dl_info info {};
        // dladdr returns 0 for an address in no loaded object.
        if (::dladdr(address, &info) == 0 || info.dli_fname == nullptr || *info.dli_fname == '\0')
            return false;
        char resolved[PATH_MAX];
        // realpath resolves links and relative names; when it fails, the loader's name is used as
        // given.
        file = ::realpath(info.dli_fname, resolved) != nullptr ? std::string(resolved)
                                                               : std::string(info.dli_fname);
    }
    const size_t slash = file.rfind('/');
    if (slash == std::string::npos)
        return false;
    // The last "/" and what follows it are dropped: "/usr/lib/x.so" gives "/usr/lib", while "/x"
    // gives "/" rather than empty. A name without "/" gives false.
    folder = slash == 0 ? std::string("/") : file.substr(0, slash);
    return true;
}

} // namespace platform
