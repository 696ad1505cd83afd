// A PnP driver update: stages the driver files and updates each listed device from them.
#pragma once

#include "framework/package/CStr.h"

#include <cstdint>
#include <string>
#include <vector>

class CWin2000PnPDriver {
public:
    enum UpdateResult {
        UpdateDone = 0,
        UpdateNoDevices = 1,
        UpdateNoLibrary = 2,
        UpdateNoFunction = 3,
        UpdateDeviceFailed = 4,
    };

    CWin2000PnPDriver(const char16_t* infFile, int flags);
    virtual ~CWin2000PnPDriver();

    // Adds an id once (compared without regard to case).
    void addHardwareId(const char16_t* id);
    // Turns a package id into a hardware id first.
    void addPackageId(const char16_t* id);
    virtual int update();
    int rebootNeeded() const { return m_reboot; }

    const std::vector<CStr>& hardwareIds() const { return m_hardwareIds; }
    const std::vector<CStr>& stagedFiles() const { return m_files; }
    // The staging folder: the system folder + "\KVOSYSTEM\pnpdrvs".
    static std::string stagingFolder();

protected:
    // The folder the driver files come from: the plug-in's own.
    virtual std::string sourceFolder();
    // Copies the INF, its catalog files and every file of its copy sections to the staging folder, each
    // judged by the file its name leads to, which must lie in the source folder.
    int stage(std::string& stagedInf);

private:
    std::vector<CStr> m_hardwareIds;
    std::vector<CStr> m_files;
    CStr m_infFile;
    int32_t m_reboot = 0;
    int32_t m_flags = 0;
};
