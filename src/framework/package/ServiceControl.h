// Control of one driver service on the local or a remote machine.
#pragma once

#include "framework/package/CStr.h"

#include <cstdint>

class ServiceControl {
public:
    static constexpr uint32_t startDisabled = 4;
    static constexpr uint32_t controlStop = 1;

    ServiceControl(const char16_t* machine, const char16_t* service);
    virtual ~ServiceControl();

    // The service opens and its key exists.
    int exists();
    int open();
    // Under the database lock (tried up to 60 more times, one second apart).
    int create(const char16_t* displayName, const char16_t* binaryPath, uint32_t type, uint32_t start,
        uint32_t errorControl);
    // Deletes the service and its event-log key.
    int remove();
    int removeLegacyDevice();
    // Starts the service and polls every 100 ms until it runs, at most 600 times.
    int start();
    // Asks the service to stop and polls every 100 ms until it has stopped, at most 300 times (30 s).
    int stop();
    int isRunning();
    // "Start" is 4.
    int isDisabled();
    // "DeleteFlag" 1 for an existing service; otherwise the legacy device's "StatusFlags" is 0x40008.
    int isMarkedForDeletion();
    int clearDeleteFlag();
    int setStartType(uint32_t start);
    // The legacy device node "Root\LEGACY_<NAME>\0000" exists.
    int hasLegacyDevice();
    // The service's "Enum" list counts at least required devices; a count of 1 whose entry "0" is a legacy
    // device node does not count.
    int hasDeviceCount(int required);
    int control(uint32_t code);

private:
    bool local() const;
    int waitForState(uint32_t state, int rounds);
    std::string key() const;

    CStr m_machine;
    CStr m_service;
    bool m_open = false;
};
