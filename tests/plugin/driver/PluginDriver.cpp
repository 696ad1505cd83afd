// Loads a plug-in as the host does and calls its exports in the order a script names, printing each answer.
//
// Use: plugin_driver /lib:PATH [plug-in switches...] with KVO_DRIVER_CALLS set to a comma-separated list of
// calls: "version", a property id ("3", or "5:2051" with a size), "install", "wrapup", "live", "status",
// "cmdline". The plug-in reads this process's command line, so its switches stand among the driver's own
// arguments
// ("/lib:" is one of the tokens it leaves out). One output line per call, UTF-8:
//   version <result> <interface version>
//   property <id> <result> <text>           (ids 1-4)
//   property 5 <result> state=<n> text=<text>
//   property <id> <result> value=<n>        (ids 6-8)
//   callback <text>                         (each log callback, line ends shown as \r and \n)
//   install <result> message=<text>
//   wrapup <result>
//   live <text> / status <text>
//   cmdline <this process's /proc/self/cmdline, NUL bytes shown as |>
//   threads <before the load> <now> sockets <open sockets now>     (call "threads")
// KVO_DRIVER_LANGUAGE sets the language code passed (default "en"); KVO_DRIVER_NO_APP=1 leaves the Qt
// application object to the plug-in.
#include "../ShownText.h"

#include "platform/WideFormat.h"
#include "platform/WideText.h"

#include <QCoreApplication>

#include <clocale>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::size_t entries(const char* folder, const char* linkPrefix)
{
    std::size_t n = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        if (linkPrefix == nullptr) {
            ++n;
            continue;
        }
        std::error_code error;
        const std::string target = std::filesystem::read_symlink(entry.path(), error).string();
        if (!error && target.rfind(linkPrefix, 0) == 0)
            ++n;
    }
    return n;
}

struct InstallStateRecord {
    std::int32_t state;
    char16_t text[1024];
};

using LogCallback = void (*)(const char16_t* format, ...);
using GetInterfaceVersionFn = std::int32_t (*)(std::int32_t*);
using GetPropertyFn = std::int32_t (*)(std::int32_t, void*, std::int32_t, const char16_t*);
using InstallFn = std::int32_t (*)(std::int32_t, LogCallback, char16_t*, std::int32_t, const char16_t*);
using WrapUpFn = std::int32_t (*)();

std::string shown(const std::u16string& text)
{
    return shownOnOneLine(platform::utf16ToUtf8(text));
}

std::u16string terminated(const char16_t* text, std::size_t limit)
{
    return std::u16string(text, platform::wideLength(text, limit));
}

void logCallback(const char16_t* format, ...)
{
    va_list args;
    va_start(args, format);
    const std::u16string text = platform::wideVFormat(format, args);
    va_end(args);
    std::printf("callback %s\n", shown(text).c_str());
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv)
{
    std::string library;
    for (int i = 1; i < argc; ++i)
        if (std::strncmp(argv[i], "/lib:", 5) == 0)
            library = argv[i] + 5;
    if (library.empty()) {
        std::fprintf(stderr, "plugin_driver: no /lib:PATH\n");
        return 2;
    }
    const char* calls = std::getenv("KVO_DRIVER_CALLS");
    const char* languageVariable = std::getenv("KVO_DRIVER_LANGUAGE");
    const std::u16string language = platform::utf8ToUtf16(languageVariable ? languageVariable : "en");

    // As the host does: the application object first, with a minimal argument vector.
    static int qtArgc = 1;
    static char qtName[] = "plugin_driver";
    static char* qtArgv[] = { qtName, nullptr };
    QCoreApplication* application = nullptr;
    const char* noApp = std::getenv("KVO_DRIVER_NO_APP");
    if (noApp == nullptr || std::strcmp(noApp, "1") != 0) {
        application = new QCoreApplication(qtArgc, qtArgv);
        std::setlocale(LC_NUMERIC, "C");
    }

    const std::size_t threadsBefore = entries("/proc/self/task", nullptr);
    void* handle = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    if (handle == nullptr) {
        std::fprintf(stderr, "plugin_driver: %s\n", dlerror());
        return 3;
    }
    auto interfaceVersion = reinterpret_cast<GetInterfaceVersionFn>(dlsym(handle, "GetInterfaceVersion"));
    auto getProperty = reinterpret_cast<GetPropertyFn>(dlsym(handle, "GetProperty"));
    auto install = reinterpret_cast<InstallFn>(dlsym(handle, "Install"));
    auto wrapUp = reinterpret_cast<WrapUpFn>(dlsym(handle, "WrapUp"));
    auto* live = static_cast<char16_t*>(dlsym(handle, "liveMessage"));
    auto* status = static_cast<char16_t*>(dlsym(handle, "statusMessage"));
    if (!interfaceVersion || !getProperty || !install || !wrapUp || !live || !status) {
        std::fprintf(stderr, "plugin_driver: an export is missing\n");
        return 4;
    }

    std::istringstream script(calls ? calls : "");
    for (std::string call; std::getline(script, call, ',');) {
        if (call == "version") {
            std::int32_t version = 0;
            const std::int32_t result = interfaceVersion(&version);
            std::printf("version %d %d\n", result, version);
        } else if (call == "install") {
            static char16_t message[32768];
            message[0] = 0;
            const std::int32_t result = install(1, logCallback, message, 32768, language.c_str());
            std::printf("install %d message=%s\n", result, shown(terminated(message, 32768)).c_str());
        } else if (call == "wrapup") {
            std::printf("wrapup %d\n", wrapUp());
        } else if (call == "live") {
            std::printf("live %s\n", shown(terminated(live, 200000)).c_str());
        } else if (call == "cmdline") {
            std::ifstream in("/proc/self/cmdline", std::ios::binary);
            std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            for (char& c : all)
                if (c == '\0')
                    c = '|';
            std::printf("cmdline %s\n", all.c_str());
        } else if (call == "threads") {
            std::printf("threads %zu %zu sockets %zu\n", threadsBefore, entries("/proc/self/task", nullptr),
                entries("/proc/self/fd", "socket:"));
        } else if (call == "status") {
            std::printf("status %s\n", shown(terminated(status, 4096)).c_str());
        } else if (!call.empty() && call[0] >= '0' && call[0] <= '9') {
            const std::size_t colon = call.find(':');
            const int id = std::atoi(call.c_str());
            if (id == 5) {
                InstallStateRecord record;
                std::memset(&record, 0xAB, sizeof record);
                const int size = colon != std::string::npos ? std::atoi(call.c_str() + colon + 1) : 2052;
                const std::int32_t result = getProperty(5, &record, size, language.c_str());
                const bool untouched = record.state == static_cast<std::int32_t>(0xABABABAB);
                if (untouched)
                    std::printf("property 5 %d untouched\n", result);
                else
                    std::printf("property 5 %d state=%d text=%s\n", result, record.state,
                        shown(terminated(record.text, 1024)).c_str());
            } else if (id >= 6 && id <= 8) {
                std::int32_t value = -1;
                const std::int32_t result = getProperty(id, &value, 4, language.c_str());
                std::printf("property %d %d value=%d\n", id, result, value);
            } else {
                char16_t text[260] = {};
                const int size = colon != std::string::npos ? std::atoi(call.c_str() + colon + 1) : 260;
                const std::int32_t result = getProperty(id, text, size, language.c_str());
                std::printf("property %d %d %s\n", id, result, shown(terminated(text, 260)).c_str());
            }
        } else {
            std::fprintf(stderr, "plugin_driver: unknown call %s\n", call.c_str());
            return 5;
        }
        std::fflush(stdout);
    }
    delete application;
    return 0;
}
