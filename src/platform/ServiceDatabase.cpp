// Service records and legacy device nodes in the registry stand-in; the database lock as a lock file.
#include "platform/ServiceDatabase.h"

#include "platform/PathMap.h"
#include "platform/Registry.h"
#include "platform/SystemFolders.h"

#include <cctype>
#include <fcntl.h>
#include <unistd.h>

namespace platform {

namespace {

// Service records live under the services root, but run state is kept apart under stateKey as one
// dword per service name. Removing a service therefore has to clear both places.
const char* const servicesRoot = "HKLM\\SYSTEM\\CurrentControlSet\\Services";
const char* const stateKey = "HKLM\\KVOSYSTEM\\ServiceState";
const char* const enumRoot = "HKLM\\SYSTEM\\CurrentControlSet\\Enum\\Root\\LEGACY_";

// Uppercases byte by byte for case-insensitive comparison of display names and legacy device keys.
// Each byte goes through unsigned char, so bytes above 127 never reach toupper as negative values.
std::string upper(std::string text)
{
    for (char& c : text)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// Refuses empty names, names over 256 characters and any backslash or slash. A name therefore maps
// to exactly one direct subkey of the services root or of the enum root.
bool validName(const std::string& name)
{
    return !name.empty() && name.size() <= 256 && name.find_first_of("\\/") == std::string::npos;
}

std::string fullKey(const std::string& name)
{
    return std::string(servicesRoot) + "\\" + name;
}

std::string lockPath()
{
    return systemDrive() + "\\KVOSYSTEM\\services.lck";
}

// Starts from stopped and lets a recorded value replace it; the result of readDword is not
// checked.
std::uint32_t stateOf(const Registry& registry, const std::string& name)
{
    std::uint32_t state = serviceStopped;
    registry.readDword(stateKey, name, state);
    return state;
}

// A service's key carries its own "Type" or "Start"; a key that only holds others (a device list) is none.
bool exists(const Registry& registry, const std::string& name)
{
    return validName(name)
        && (registry.valueExists(fullKey(name), "Type") || registry.valueExists(fullKey(name), "Start"));
}

} // namespace

// Relative to HKEY_LOCAL_MACHINE, so unlike fullKey it carries no "HKLM\" prefix.
std::string serviceKey(const std::string& name)
{
    return "SYSTEM\\CurrentControlSet\\Services\\" + name;
}

bool serviceExists(const std::string& name)
{
    return exists(Registry::system(), name);
}

// The checks and the writes all run inside one updateSystem callback. The callback records an
// error code in result and returns false to reject. When no code was set but the update reports
// failure, the caller gets 1.
int createService(const std::string& name, const ServiceConfig& config)
{
    if (!validName(name))
        return 123;
    int result = 0;
    const bool stored = Registry::updateSystem([&](Registry& registry) {
        if (exists(registry, name)) {
            result = 1073;
            return false;
        }
        // Every subkey of the services root is scanned, including keys that exists() would not
        // count as a service. Names are compared case-insensitively, so a new display name "Beep"
        // clashes with a stored "BEEP".
        if (!config.displayName.empty()) {
            for (const std::string& other : registry.subKeys(servicesRoot)) {
                std::string shown;
                if (registry.readAnyString(fullKey(other), "DisplayName", shown)
                    && upper(shown) == upper(config.displayName)) {
                    result = 1078;
                    return false;
                }
            }
        }
        const std::string key = fullKey(name);
        registry.writeDword(key, "Type", config.type);
        registry.writeDword(key, "Start", config.start);
        registry.writeDword(key, "ErrorControl", config.errorControl);
        // Optional strings are written only when non-empty, so an empty field never appears as a
        // value. The binary path is stored as an expandable string.
        if (!config.binaryPath.empty())
            registry.writeString(key, "ImagePath", config.binaryPath, Registry::Kind::ExpandString);
        if (!config.displayName.empty())
            registry.writeString(key, "DisplayName", config.displayName);
        if (!config.loadOrderGroup.empty())
            registry.writeString(key, "Group", config.loadOrderGroup);
        return true;
    });
    return result != 0 ? result : (stored ? 0 : 1);
}

// There is no validName check here; exists() applies it, so an invalid name answers 1060.
int deleteService(const std::string& name)
{
    int result = 0;
    const bool stored = Registry::updateSystem([&](Registry& registry) {
        if (!exists(registry, name)) {
            result = 1060;
            return false;
        }
        std::uint32_t flag = 0;
        if (registry.readDword(fullKey(name), "DeleteFlag", flag) && flag == 1) {
            result = 1072;
            return false;
        }
        // Any state other than stopped, pending states included, only sets DeleteFlag to 1. A
        // second delete call then answers 1072. A stopped service loses its whole key tree and its
        // state value.
        if (stateOf(registry, name) != serviceStopped)
            return registry.writeDword(fullKey(name), "DeleteFlag", 1);
        registry.deleteTree(fullKey(name));
        registry.deleteValue(stateKey, name);
        return true;
    });
    return result != 0 ? result : (stored ? 0 : 1);
}

bool queryServiceState(const std::string& name, std::uint32_t& state)
{
    const Registry registry = Registry::system();
    if (!exists(registry, name))
        return false;
    state = stateOf(registry, name);
    return true;
}

// The checks run in a fixed order: existence, deletion mark, Start 4, current state. The first
// match sets the code. A pending state also counts as not stopped and gives 1056.
int startService(const std::string& name)
{
    int result = 0;
    const bool stored = Registry::updateSystem([&](Registry& registry) {
        std::uint32_t value = 0;
        if (!exists(registry, name))
            result = 1060;
        else if (registry.readDword(fullKey(name), "DeleteFlag", value) && value == 1)
            result = 1072;
        else if (registry.readDword(fullKey(name), "Start", value) && value == 4)
            result = 1058;
        else if (stateOf(registry, name) != serviceStopped)
            result = 1056;
        // Starting only records serviceRunning in the state key; nothing is launched.
        return result == 0 && registry.writeDword(stateKey, name, serviceRunning);
    });
    return result != 0 ? result : (stored ? 0 : 1);
}

int stopService(const std::string& name)
{
    int result = 0;
    const bool stored = Registry::updateSystem([&](Registry& registry) {
        if (!exists(registry, name)) {
            result = 1060;
            return false;
        }
        // A pending state is accepted without any write, so the call returns 0 and the state stays
        // pending.
        const std::uint32_t state = stateOf(registry, name);
        if (state == serviceStopped) {
            result = 1062;
            return false;
        }
        if (state != serviceRunning)
            return true; // accepted; a pending state stays
        return registry.writeDword(stateKey, name, serviceStopped);
    });
    return result != 0 ? result : (stored ? 0 : 1);
}

// The lock is the file's existence. O_EXCL makes open fail when the file is already there, so only
// one caller gets true. The descriptor is closed at once. The folder is created first because
// O_CREAT does not create missing folders.
bool lockServiceDatabase()
{
    const std::string folder = systemDrive() + "\\KVOSYSTEM";
    if (!directoryExists(folder))
        createDirectory(folder);
    const int fd = ::open(nativePath(lockPath()).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    ::close(fd);
    return true;
}

// Removes the lock file whoever created it.
void unlockServiceDatabase()
{
    removeFile(lockPath());
}

bool serviceDatabaseLocked()
{
    return fileExists(lockPath());
}

// The device key uses the uppercased service name, so lookups ignore the case the caller used.
bool legacyDeviceExists(const std::string& service)
{
    return validName(service) && Registry::system().keyExists(enumRoot + upper(service));
}

// Writes only instance 0000. For example, service "beep" gets node
// "...\Enum\Root\LEGACY_BEEP\0000", and the service's Enum list gets value "0" =
// "Root\LEGACY_BEEP\0000" with Count and NextInstance both 1. Any earlier values in that list are
// overwritten.
bool createLegacyDevice(
    const std::string& service, const std::string& className, const std::string& classGuid)
{
    if (!validName(service))
        return false;
    const std::string instance = "Root\\LEGACY_" + upper(service) + "\\0000";
    return Registry::updateSystem([&](Registry& registry) {
        const std::string node = enumRoot + upper(service) + "\\0000";
        registry.writeString(node, "Service", service);
        registry.writeString(node, "Class", className);
        registry.writeString(node, "ClassGUID", classGuid);
        registry.writeDword(node, "Legacy", 1);
        const std::string list = fullKey(service) + "\\Enum";
        registry.writeString(list, "0", instance);
        registry.writeDword(list, "Count", 1);
        registry.writeDword(list, "NextInstance", 1);
        return true;
    });
}

// Fails when deleteTree on the device tree returns false. The service's Enum list is dropped only
// when its first entry names a LEGACY_ instance, so a list that points elsewhere survives.
bool removeLegacyDevice(const std::string& service)
{
    if (!validName(service))
        return false;
    return Registry::updateSystem([&](Registry& registry) {
        if (!registry.deleteTree(enumRoot + upper(service)))
            return false;
        const std::string list = fullKey(service) + "\\Enum";
        std::string first;
        if (registry.readString(list, "0", first) && upper(first).find("LEGACY_") != std::string::npos)
            registry.deleteTree(list);
        return true;
    });
}

} // namespace platform
