// The generic component of an installation package: reads the package files at load and answers the host.
#pragma once

#include "framework/package/CKvoXMLReader.h"
#include "framework/package/CStr.h"
#include "framework/package/ComponentTypes.h"
#include "framework/package/SupportedOs.h"

#include <cstdint>
#include <memory>
#include <vector>

class CBaseComponent {
public:
    CBaseComponent();
    virtual ~CBaseComponent();
    CBaseComponent(const CBaseComponent&) = delete;
    CBaseComponent& operator=(const CBaseComponent&) = delete;

    // Reads the package description, "install.xml" and, when devices are listed, the present devices.
    // 0 when a package file that is present cannot be read, else 1.
    virtual int initialize();
    virtual void releaseReader();
    // 0 on success, 4 for a null name, the load result on failure, 1 when a description was read before.
    virtual int readPackage(const char16_t* fileName);
    // 0 on success, 4 for a null name, else the load result.
    virtual int readInstallXml(const char16_t* fileName);
    // The first "kv*.xml" of the current folder that loads and has the root "kvo_package"; 1 when found.
    virtual int findPackageFile(char16_t* buffer, int size);

    virtual int install(
        int silent, LogCallback callback, char16_t* message, int messageSize, const char16_t* language);
    virtual int installInf(
        int silent, LogCallback callback, char16_t* message, int messageSize, const char16_t* language);
    virtual int installPnPDriver(
        int silent, LogCallback callback, char16_t* message, int messageSize, const char16_t* language);

    // Dispatches a host question (PropertyId). size counts wide characters for 1-4 and bytes for 5; 6-8
    // store an int32 in *out. Any other id returns 0.
    virtual int getProperty(int id, void* out, int size, const char16_t* language);
    virtual int getName(char16_t* buffer, int size, const char16_t* language);
    virtual int getDescription(char16_t* buffer, int size, const char16_t* language);
    virtual int getInstalledVersion(char16_t* buffer, int size);
    virtual int getVersion(char16_t* buffer, int size);
    virtual int getInstallState(InstallStateRecord* record, int size, const char16_t* language);

    virtual int isSilentInstallSupported();
    virtual int isSilentUpdateSupported();
    virtual int isDowngradeSupported();
    virtual int detectPlatform();
    virtual int hasDiskSpace(const char16_t* folder);
    virtual int hasSupportedDevice();
    virtual int isServiceInstalled();
    virtual int isMarkedForRemoval();
    virtual int compareInstalledVersion();
    virtual int checkDependencies(char16_t* buffer, int size, const char16_t* language);

    virtual void setSilentSupported(int value);
    virtual void setRequiredDiskSpace(uint32_t kilobytes);
    virtual void setRebootRequired(int value);
    virtual void setVersionFile(const char16_t* path);
    virtual void setInfFile(const char16_t* path, int type);
    virtual void addSupportedDevice(const char16_t* id);
    virtual void addSupportedOs(const SupportedOs& os);
    virtual const char16_t* getInfFile();
    virtual int is64BitWindows();

    // Collects the hardware ids of the present devices into presentDeviceIds (all but the "&REV" and "&CC"
    // forms, or only each device's first id). Returns 1.
    int enumeratePresentDevices(bool firstIdOnly);
    // 1 when a present id contains id, ignoring case; enumerates first when nothing was collected yet.
    int isDevicePresent(const char16_t* id);
    // Re-enumerates the first ids only and counts those that contain id.
    int countPresentDevices(const char16_t* id);

protected:
    CStr infFile;
    CStr infSection;
    CStr serviceName;
    int32_t installType = -1;
    char16_t packageName[128] = {};
    char16_t shellExecuteFile[260] = {};
    char16_t shellExecuteDir[260] = {};
    int32_t silentSupported = 1;
    int32_t rebootRequired = 0;
    uint32_t requiredDiskSpaceKb = 0;
    CStr versionFile;
    std::unique_ptr<CKvoXMLReader> reader;
    std::vector<SupportedOs> supportedOs;
    std::vector<CStr> supportedDevices;
    std::vector<CStr> presentDeviceIds;
    std::vector<CStr> scsiDevices;

private:
    void readPackageContent(CKvoXMLNode* package);
    void readSupportedDevices(CKvoXMLNode* devices);
    void readSupportedOs(CKvoXMLNode* systems);
};
