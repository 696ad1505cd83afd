// Loads a plug-in as the host does and runs Install with a message buffer of a chosen size and a log callback
// that calls the exports back while Install runs, printing what each call answered.
//
// Use: flashrun_install_probe /lib:PATH [plug-in switches...]; KVO_PROBE_MESSAGE_UNITS is the size passed to
// Install (default 32768). Output lines:
//   reentry GetProperty <result> / reentry Install <result> / reentry WrapUp <result>   (from the first
//   callback) install <result> length=<units before the terminator> guard=<intact|overwritten> message=<text>
//   wrapup <result>
#include "platform/WideText.h"

#include <QCoreApplication>

#include <clocale>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <string>
#include <vector>

namespace {

using LogCallback = void (*)(const char16_t* format, ...);
using GetPropertyFn = std::int32_t (*)(std::int32_t, void*, std::int32_t, const char16_t*);
using InstallFn = std::int32_t (*)(std::int32_t, LogCallback, char16_t*, std::int32_t, const char16_t*);
using WrapUpFn = std::int32_t (*)();

GetPropertyFn getProperty = nullptr;
InstallFn install = nullptr;
WrapUpFn wrapUp = nullptr;
bool calledBack = false;

void callback(const char16_t*, ...)
{
    if (calledBack)
        return;
    calledBack = true;
    char16_t text[260] = {};
    std::printf("reentry GetProperty %d\n", getProperty(3, text, 260, u"en"));
    char16_t message[64] = {};
    std::printf("reentry Install %d\n", install(1, callback, message, 64, u"en"));
    std::printf("reentry WrapUp %d\n", wrapUp());
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv)
{
    std::string library;
    for (int i = 1; i < argc; ++i)
        if (std::strncmp(argv[i], "/lib:", 5) == 0)
            library = argv[i] + 5;
    const char* unitsText = std::getenv("KVO_PROBE_MESSAGE_UNITS");
    const int units = unitsText != nullptr ? std::atoi(unitsText) : 32768;
    if (library.empty() || units <= 0) {
        std::fprintf(stderr, "flashrun_install_probe: no /lib:PATH or a bad KVO_PROBE_MESSAGE_UNITS\n");
        return 2;
    }
    static int qtArgc = 1;
    static char qtName[] = "flashrun_install_probe";
    static char* qtArgv[] = { qtName, nullptr };
    auto* application = new QCoreApplication(qtArgc, qtArgv);
    std::setlocale(LC_NUMERIC, "C");

    void* handle = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    if (handle == nullptr) {
        std::fprintf(stderr, "flashrun_install_probe: %s\n", dlerror());
        return 3;
    }
    getProperty = reinterpret_cast<GetPropertyFn>(dlsym(handle, "GetProperty"));
    install = reinterpret_cast<InstallFn>(dlsym(handle, "Install"));
    wrapUp = reinterpret_cast<WrapUpFn>(dlsym(handle, "WrapUp"));
    if (!getProperty || !install || !wrapUp) {
        std::fprintf(stderr, "flashrun_install_probe: an export is missing\n");
        return 4;
    }

    char16_t version[260] = {};
    getProperty(3, version, 260, u"en");
    // A guard area behind the buffer shows whether the plug-in wrote past the size it was given.
    constexpr std::size_t guardUnits = 64;
    std::vector<char16_t> buffer(static_cast<std::size_t>(units) + guardUnits, char16_t(0xABAB));
    const std::int32_t result = install(1, callback, buffer.data(), units, u"en");
    std::size_t length = 0;
    while (length < buffer.size() && buffer[length] != 0)
        ++length;
    bool guardIntact = true;
    for (std::size_t i = static_cast<std::size_t>(units); i < buffer.size(); ++i)
        guardIntact = guardIntact && buffer[i] == char16_t(0xABAB);
    std::printf("install %d length=%zu guard=%s message=%s\n", result, length,
        guardIntact ? "intact" : "overwritten",
        platform::utf16ToUtf8(std::u16string(buffer.data(), std::min<std::size_t>(length, units))).c_str());
    std::printf("wrapup %d\n", wrapUp());
    delete application;
    return 0;
}
