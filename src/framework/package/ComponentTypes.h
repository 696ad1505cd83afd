// Types shared by a component and its host: property ids, the install-state record and the log callback.
#pragma once

#include <cstdint>

// Host-side log function: a wide printf-style format ("%s" wide, "%hs" narrow) and its arguments.
typedef void (*LogCallback)(const char16_t* format, ...);

enum PropertyId : int32_t {
    PropertyName = 1,
    PropertyDescription = 2,
    PropertyInstalledVersion = 3,
    PropertyVersion = 4,
    PropertyInstallState = 5,
    PropertySilentInstall = 6,
    PropertySilentUpdate = 7,
    PropertyDowngrade = 8,
};

enum SetupResult : int32_t {
    SetupFailed = 0,
    SetupDone = 1,
    SetupReboot = 2,
    SetupPartlyDone = 4,
};

enum InstallState : int32_t {
    StateUpToDate = 1,
    StateOlderInstalled = 2,
    StateNewerInstalled = 3,
    StateInstalledNotNeeded = 4,
    StateNotInstalled = 5,
    StateHardwareIncomplete = 6,
    StateNotSupported = 7,
    StateUnknown = 8,
};

struct InstallStateRecord {
    int32_t state;
    char16_t text[1024];
};
static_assert(sizeof(InstallStateRecord) == 2052, "the host reads the record as 2052 bytes");
