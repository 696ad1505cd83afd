// A stand-in for the Windows service control manager, kept in the registry stand-in in the shape Windows
// keeps services: "HKLM\SYSTEM\CurrentControlSet\Services\<name>" with "Type", "Start", "ErrorControl",
// "ImagePath", "DisplayName", "Group" and "DeleteFlag". Nothing runs: a service's run state is a value of the
// stand-in's own ("HKLM\KVOSYSTEM\ServiceState", one dword per service).
#pragma once

#include <cstdint>
#include <string>

namespace platform {

struct ServiceConfig {
    std::string displayName;
    std::uint32_t type = 1; // kernel driver
    std::uint32_t start = 3; // on demand
    std::uint32_t errorControl = 1;
    std::string binaryPath;
    std::string loadOrderGroup;
};

inline constexpr std::uint32_t serviceStopped = 1;
inline constexpr std::uint32_t serviceStartPending = 2;
inline constexpr std::uint32_t serviceStopPending = 3;
inline constexpr std::uint32_t serviceRunning = 4;

// "SYSTEM\CurrentControlSet\Services\<name>" under HKEY_LOCAL_MACHINE.
std::string serviceKey(const std::string& name);

bool serviceExists(const std::string& name);
// 0, or 1073 (exists), 1078 (another service has the display name), 123 (empty or invalid name), 1 (store).
int createService(const std::string& name, const ServiceConfig& config);
// Removes a stopped service; a running one is marked for deletion ("DeleteFlag" 1). 0, 1060 (no such
// service), 1072 (already marked).
int deleteService(const std::string& name);
// The run state (stopped when none was recorded); false for a service that does not exist.
bool queryServiceState(const std::string& name, std::uint32_t& state);
// 0, 1060, 1058 (disabled), 1072 (marked for deletion), 1056 (already running).
int startService(const std::string& name);
// Asks a running service to stop: it stops at once; one in a pending state stays in it (nothing here
// finishes it). 0, 1060, 1062 (not running).
int stopService(const std::string& name);

// The service database lock: a lock file on the system drive. lock answers false while another holds it.
bool lockServiceDatabase();
void unlockServiceDatabase();
bool serviceDatabaseLocked();

// The device node "Root\LEGACY_<NAME>\0000" of a legacy driver, in the registry as Windows keeps it
// ("SYSTEM\CurrentControlSet\Enum\Root\...", with the service's "Enum" list pointing to it).
bool legacyDeviceExists(const std::string& service);
bool createLegacyDevice(
    const std::string& service, const std::string& className, const std::string& classGuid);
bool removeLegacyDevice(const std::string& service);

} // namespace platform
