// The plug-in's exported interface: load-time start-up, the four functions and the two host-visible buffers.
#include "flash/CComponent.h"
#include "framework/Device.h"
#include "framework/HostMessages.h"
#include "framework/Logging.h"
#include "framework/TarqVantorComponent.h"

#include <cstdint>

namespace {

constexpr std::int32_t interfaceVersion = 100;

constinit CComponent* component = nullptr;
constinit std::int32_t installResult = 0;
constinit unsigned char finishPending = 1;
// Set while Install runs: the array client, the uploader and the workflow are in use on this thread, and a
// host that calls back in from a nested event loop would run them a second time under themselves.
constinit bool installRunning = false;

const char* const refusedWhileInstalling = "%s called while Install is running: refused";

bool refuseDuringInstall(const char* name)
{
    if (!installRunning)
        return false;
    util::log(refusedWhileInstalling, name);
    return true;
}

// What the library entry does on attach: the component and its whole start-up (no thread, no network).
void attach()
{
    try {
        component = new CComponent();
    } catch (...) {
        component = nullptr;
        return;
    }
    try {
        component->initialize();
    } catch (...) {
        // The component stays; its outcome state tells the host what went wrong.
    }
}

// On detach the component goes; the workflow, the device tree and the array client live on. No Qt here: the
// application object may already be gone.
void detach()
{
    delete component;
    component = nullptr;
}

// The load-time objects in their fixed order (device-tree mutex, planned device list, run state), then the
// attach step; the detach step runs when the library's static objects are destroyed (at process exit).
struct LoadTime {
    LoadTime()
    {
        Device::treeMutex();
        CComponent::plannedDevices();
        new TarqVantorComponent();
        attach();
    }
    ~LoadTime() { detach(); }
    LoadTime(const LoadTime&) = delete;
    LoadTime& operator=(const LoadTime&) = delete;
};

LoadTime loadTime;

// The buffers are defined with their writers; this reference keeps them in the library.
[[gnu::used]] const void* const exportedBuffers[] = { liveMessage, statusMessage };

} // namespace

extern "C" {

KVO_EXPORT std::int32_t GetInterfaceVersion(std::int32_t* version)
{
    if (version != nullptr)
        *version = interfaceVersion;
    return 1;
}

KVO_EXPORT std::int32_t GetProperty(std::int32_t id, void* out, std::int32_t size, const char16_t* language)
{
    if (component == nullptr || refuseDuringInstall("GetProperty"))
        return 0;
    try {
        return component->getProperty(id, out, size, language);
    } catch (...) {
        return 0;
    }
}

KVO_EXPORT std::int32_t Install(
    std::int32_t silent, LogCallback callback, char16_t* message, std::int32_t size, const char16_t* language)
{
    if (component == nullptr || refuseDuringInstall("Install"))
        return 0;
    installRunning = true;
    try {
        installResult = component->install(silent, callback, message, size, language);
    } catch (...) {
        installResult = 0;
    }
    finishPending = 0;
    try {
        component->finish();
    } catch (...) {
    }
    installRunning = false;
    return installResult;
}

KVO_EXPORT std::int32_t WrapUp()
{
    if (component == nullptr || refuseDuringInstall("WrapUp"))
        return 0;
    if (finishPending) {
        finishPending = 0;
        try {
            component->finish();
        } catch (...) {
        }
    }
    return 1;
}

} // extern "C"
