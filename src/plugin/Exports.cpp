// The plug-in's exported interface: the two host-visible buffers and the objects created at load.
#include "framework/Device.h"
#include "framework/HostMessages.h"
#include "framework/TarqVantorComponent.h"

namespace {

// Load-time objects in their fixed order: the device-tree mutex, then the run state (never destroyed).
struct LoadTimeObjects {
    LoadTimeObjects()
    {
        Device::treeMutex();
        new TarqVantorComponent();
    }
};

LoadTimeObjects loadTimeObjects;

// The buffers are defined with their writers; this reference keeps them in the library.
[[gnu::used]] const void* const exportedBuffers[] = { liveMessage, statusMessage };

} // namespace
