// Service control over the platform's service stand-in and the file-backed registry.
#include "framework/package/ServiceControl.h"

#include "framework/package/RegistryKey.h"
#include "platform/Clock.h"
#include "platform/Registry.h"
#include "platform/ServiceDatabase.h"
#include "platform/WideText.h"

#include <cctype>

namespace {

// With pollMs, start() waits at most about 600 × 100 ms = 60 s and stop() about 300 × 100 ms = 30
// s, plus the time the state queries themselves take.
const int pollMs = 100;
const int startRounds = 600;
const int stopRounds = 300;
// create() tries the lock once, then up to 60 more times with a 1000 ms sleep before each, so it
// gives up after about 60 s of waiting.
const int lockRetries = 60;
const int lockRetryMs = 1000;
// isMarkedForDeletion compares the whole value with this, so a node with any other bit set or
// clear does not count.
const uint32_t legacyStatusFlags = 0x40008;

// Byte-wise upper case through unsigned char, which keeps toupper defined for UTF-8 bytes above
// 0x7F; hasDeviceCount uses it to find "LEGACY_" in any letter case.
std::string upper(std::string text)
{
    for (char& c : text)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

} // namespace

// A null machine is stored as empty text, which local() takes as this machine; a null service
// becomes an empty name.
ServiceControl::ServiceControl(const char16_t* machine, const char16_t* service)
    : m_machine(machine != nullptr ? machine : u"")
    , m_service(service != nullptr ? service : u"")
{
}

ServiceControl::~ServiceControl() = default;

bool ServiceControl::local() const
{
    return m_machine.empty();
}

// Built anew on each call from the UTF-8 service name, so it always follows m_service.
std::string ServiceControl::key() const
{
    return "HKLM\\" + platform::serviceKey(platform::utf16ToUtf8(m_service.str()));
}

// m_open is overwritten on every call, so a service deleted since the last call reads as closed;
// the other methods call open() again for this reason.
int ServiceControl::open()
{
    m_open = local() && platform::serviceExists(platform::utf16ToUtf8(m_service.str()));
    return m_open ? 1 : 0;
}

int ServiceControl::exists()
{
    // The && short-circuits, so the registry is read only when the service opened.
    return open() && platform::Registry::system().keyExists(key()) ? 1 : 0;
}

int ServiceControl::create(const char16_t* displayName, const char16_t* binaryPath, uint32_t type,
    uint32_t start, uint32_t errorControl)
{
    // An empty name is refused before the database lock is taken.
    if (!local() || m_service.empty())
        return 0;
    bool locked = platform::lockServiceDatabase();
    for (int retry = 0; !locked && retry < lockRetries; ++retry) {
        platform::sleepMs(lockRetryMs);
        locked = platform::lockServiceDatabase();
    }
    if (!locked)
        return 0;
    platform::ServiceConfig config;
    config.displayName = displayName != nullptr ? platform::utf16ToUtf8(displayName) : std::string();
    config.binaryPath = binaryPath != nullptr ? platform::utf16ToUtf8(binaryPath) : std::string();
    config.type = type;
    config.start = start;
    config.errorControl = errorControl;
    // A result of 0 is success; the lock is released before returning, whatever the result.
    const int result = platform::createService(platform::utf16ToUtf8(m_service.str()), config);
    platform::unlockServiceDatabase();
    m_open = result == 0;
    return m_open ? 1 : 0;
}

int ServiceControl::remove()
{
    if (!local())
        return 0;
    const std::string name = platform::utf16ToUtf8(m_service.str());
    // On failure the event-log key and m_open are left as they were.
    if (platform::deleteService(name) != 0)
        return 0;
    const std::string eventLog = "HKLM\\System\\CurrentControlSet\\Services\\EventLog\\System\\" + name;
    // The result of deleting the event-log tree does not change the return value, so remove
    // reports 1 even when that key is absent.
    platform::Registry::updateSystem([&](platform::Registry& r) { return r.deleteTree(eventLog); });
    m_open = false;
    return 1;
}

int ServiceControl::removeLegacyDevice()
{
    return local() && platform::removeLegacyDevice(platform::utf16ToUtf8(m_service.str())) ? 1 : 0;
}

int ServiceControl::waitForState(uint32_t state, int rounds)
{
    const std::string name = platform::utf16ToUtf8(m_service.str());
    // A failed state query ends the wait at once with 0; otherwise the sleep after each unmatched
    // check bounds the wait to rounds × pollMs.
    for (int round = 0; round < rounds; ++round) {
        uint32_t current = 0;
        if (!platform::queryServiceState(name, current))
            return 0;
        if (current == state)
            return 1;
        platform::sleepMs(pollMs);
    }
    return 0;
}

int ServiceControl::start()
{
    // The wait starts only when the service opened and startService returned 0.
    if (!open() || platform::startService(platform::utf16ToUtf8(m_service.str())) != 0)
        return 0;
    return waitForState(platform::serviceRunning, startRounds);
}

int ServiceControl::stop()
{
    // Going through control() keeps the open check and the stop-only rule in one place.
    if (!control(controlStop))
        return 0;
    return waitForState(platform::serviceStopped, stopRounds);
}

int ServiceControl::control(uint32_t code)
{
    // Any code other than controlStop returns 0 without calling the platform.
    if (!open() || code != controlStop)
        return 0; // the stand-in knows the stop request only
    return platform::stopService(platform::utf16ToUtf8(m_service.str())) == 0 ? 1 : 0;
}

int ServiceControl::isRunning()
{
    uint32_t state = 0;
    return open() && platform::queryServiceState(platform::utf16ToUtf8(m_service.str()), state)
            && state == platform::serviceRunning
        ? 1
        : 0;
}

int ServiceControl::isDisabled()
{
    uint32_t start = 0;
    // A missing "Start" value reads as not disabled.
    return open() && platform::Registry::system().readDword(key(), "Start", start) && start == startDisabled
        ? 1
        : 0;
}

int ServiceControl::isMarkedForDeletion()
{
    // An open service is judged by its "DeleteFlag"; one that no longer opens falls back to the
    // legacy node "LEGACY_<name>\0000", built from the name as given, without upper-casing it.
    if (!local() || m_service.empty())
        return 0;
    const platform::Registry registry = platform::Registry::system();
    uint32_t value = 0;
    if (open())
        return registry.readDword(key(), "DeleteFlag", value) && value == 1 ? 1 : 0;
    const std::string node = "HKLM\\System\\CurrentControlSet\\Enum\\Root\\LEGACY_"
        + platform::utf16ToUtf8(m_service.str()) + "\\0000";
    return registry.readDword(node, "StatusFlags", value) && value == legacyStatusFlags ? 1 : 0;
}

int ServiceControl::clearDeleteFlag()
{
    if (!open())
        return 0;
    const std::string k = key();
    // The lambda captures k by reference, which is safe because updateSystem runs it before this
    // function returns; the callback's result becomes the return value.
    return platform::Registry::updateSystem(
               [&](platform::Registry& r) { return r.deleteValue(k, "DeleteFlag"); })
        ? 1
        : 0;
}

int ServiceControl::setStartType(uint32_t start)
{
    if (!open())
        return 0;
    const std::string k = key();
    // The start type is written as given, without a range check.
    return platform::Registry::updateSystem(
               [&](platform::Registry& r) { return r.writeDword(k, "Start", start); })
        ? 1
        : 0;
}

int ServiceControl::hasLegacyDevice()
{
    return local() && platform::legacyDeviceExists(platform::utf16ToUtf8(m_service.str())) ? 1 : 0;
}

int ServiceControl::hasDeviceCount(int required)
{
    if (!local())
        return 0;
    const platform::Registry registry = platform::Registry::system();
    const std::string list = key() + "\\Enum";
    uint32_t count = 0;
    // A missing "Enum" list or "Count" gives 0.
    if (!registry.readDword(list, "Count", count))
        return 0;
    std::string first;
    // Example: Count 1 with entry "0" being "Root\legacy_x\0000" gives 0 for any required, even 0.
    if (count == 1 && registry.readAnyString(list, "0", first)
        && upper(first).find("LEGACY_") != std::string::npos)
        return 0;
    // The cast compares both sides as signed values, so a required of 0 or less gives 1 whenever
    // "Count" exists; with Count 2, required 3 gives 0.
    return static_cast<int64_t>(count) >= required ? 1 : 0;
}
