// A legacy INF install: files, services, registry lines, the legacy device node and start-menu links.
#pragma once

#include "framework/package/CStr.h"
#include "framework/package/RegistryKey.h"
#include "platform/FileHandle.h"
#include "platform/FileIdentity.h"
#include "platform/InfFile.h"

#include <cstdint>
#include <memory>
#include <set>
#include <vector>

namespace platform {
class RegistryUpdate;
}

class CInf {
public:
    // Opens the INF file. A relative name must stay below the current folder and an absolute one inside the
    // system-drive folder; a file without a "Version" section naming a Windows signature does not open.
    explicit CInf(const char16_t* path);
    virtual ~CInf();
    CInf(const CInf&) = delete;
    CInf& operator=(const CInf&) = delete;

    virtual int isOpen();
    // Every copy section's install, the legacy device, every service and software-settings section, the
    // start-menu links. 1 on success (with *reboot set when a file waits for the restart), else 0.
    virtual int install(int* reboot);
    virtual int installSection(const char16_t* section, int* reboot, int suppressDeleteErrors);
    virtual int createLegacyDevice(int* reboot);
    // Copy, delete and rename lines, then the section's registry lines ("HKR" is key).
    virtual int installFromSection(const char16_t* section, RegistryKey::Root key);
    // "AddService" and "DelService" lines; a service that exists or a display name in use counts as done.
    virtual int installServices(const char16_t* section);
    // The section's registry lines under "System\CurrentControlSet\Services\<service>\Device0".
    virtual int installSoftwareSettings(const char16_t* section);
    virtual int copyFilesSection(const char16_t* section);
    virtual int makeStartMenuItems();
    virtual const char16_t* getSignature();
    virtual const char16_t* getClass();
    virtual const char16_t* getClassGuid();
    // The first "AddService" name of section (of the first section that has one for a null section), at most
    // 254 characters; 0 when there is none or it does not fit size characters with its terminator.
    virtual int getServiceName(const char16_t* section, char16_t* buffer, int size);
    virtual int getServiceStartType(const char16_t* section, uint32_t* out);
    virtual int processCopyFiles(const char16_t* section);
    virtual int processDelFiles(const char16_t* section);
    virtual int processRenFiles(const char16_t* section);
    virtual int deleteFilesSection(const char16_t* section);
    virtual int renameFilesSection(const char16_t* section);
    // Makes the device node of a legacy driver ("LEGACY_" + the service name) in the INF's class.
    virtual int createDeviceInfo(const char16_t* instanceName);
    virtual int readVersion();
    virtual int collectCopyFilesSections();
    virtual int collectAddServiceSections();
    virtual int collectSoftwareSettingsSections();
    virtual int readDestinationDirs();
    virtual int splitPath();
    virtual int createFolderPath(const char16_t* path);
    // Copies source into a new temporary file of the folder of temporaryName's target; its name is stored.
    virtual int copyToTemporary(const char16_t* source, CStr& temporaryName);
    // The folder of a copy, delete or rename section: its "DestinationDirs" entry, else "DefaultDestDir".
    virtual int getDestinationDir(const char16_t* section, CStr& folder);
    // The folder of a directory id, under the system-drive folder; 0 (empty) for an id the table lacks.
    virtual int dirIdToPath(int dirId, CStr& folder);

    const std::vector<CStr>& copyFilesSections() const { return m_copyFilesSections; }
    const std::vector<CStr>& addServiceSections() const { return m_addServiceSections; }
    const std::vector<CStr>& softwareSettingsSections() const { return m_softwareSettingsSections; }
    const platform::InfFile& file() const { return m_file; }
    // The INF's folder, the source of every copy.
    const char16_t* getFolder() const { return m_folder.c_str(); }
    int rebootNeeded() const { return m_reboot; }
    // Why the file did not open, for the tests and the log.
    const std::string& openError() const { return m_openError; }

private:
    bool sectionFields(
        const char16_t* section, const char16_t* key, std::vector<std::u16string>& fields) const;
    // The files of the section's "Include" lines, each judged by the file its name leads to (it must lie in
    // the INF's folder) and added once whatever its name; 0 with an "Include Error" text saying why when one
    // is refused.
    int includeFiles(const std::u16string& section);
    // The section's "DelReg" and "AddReg" lines, in one update of the registry store.
    int registryLines(const std::u16string& section, const std::string& relativeKey);
    int addRegistryLine(const platform::InfFile::Line& line, const std::string& relativeKey,
        platform::RegistryUpdate& update);
    int delRegistryLine(const platform::InfFile::Line& line, const std::string& relativeKey,
        platform::RegistryUpdate& update);
    int fileInUse(int error) const;
    // As copyToTemporary, from a file already open.
    int copyOpenFileToTemporary(const platform::FileHandle& source, CStr& temporaryName);
    // One copy line: target and source names below the destination folder and the INF's folder, the source
    // judged by the file it leads to, which must lie in the INF's folder. A file in use is replaced at the
    // restart; any other failure, a source elsewhere, or a folder not placed, records its "File Copy
    // Error" text and gives 0.
    int copyOneFile(const CStr& folder, bool placed, const std::u16string& target,
        const std::u16string& sourceName, uint32_t flags);
    int installFromSectionAt(const std::u16string& section, RegistryKey::Root key, int depth);
    std::vector<CStr> sectionsWithKey(const char16_t* key) const;
    // The section names the collection sees: those that fit a buffer of 16384 characters.
    std::vector<std::u16string> collectedSectionNames() const;
    // The folders of the directory ids, for the substitution of the INF's fields.
    platform::InfFile::DirectoryIds directoryIds();
    // The section's "DestinationDirs" entry, else the "DefaultDestDir" entry; null without either.
    const platform::InfFile::Line* destinationEntry(const char16_t* section) const;
    // The section's destination folder inside the system-drive folder: true with it, or false with the
    // folder as its entry writes it (for the error texts) when it is refused or cannot be made.
    bool destination(const char16_t* section, CStr& folder);
    // The lines of a copy, delete or rename section (null when it is missing) and its destination folder
    // (placed as destination() gives it).
    const std::vector<platform::InfFile::Line>* fileSection(
        const char16_t* section, CStr& folder, bool& placed);
    // Applies apply to every section that section's key lines name; 0 when one is missing or fails.
    int processFileSections(
        const char16_t* section, const char16_t* key, int (CInf::*apply)(const char16_t*));
    // The legacy device, when the INF's service has none yet and the INF names a class and its GUID.
    int legacyDeviceStep(int* reboot);
    // Any recorded file error fails the install; a successful one reports a waiting restart.
    int finishInstall(int result, int* reboot) const;

    bool m_open = false;
    int m_reboot = 0;
    CStr m_signature;
    CStr m_class;
    CStr m_classGuid;
    CStr m_path;
    CStr m_folder;
    std::string m_sourceFolder; // m_folder as the file system names it, where includes and copies come from
    std::vector<CStr> m_copyFilesSections;
    std::vector<CStr> m_addServiceSections;
    std::vector<CStr> m_softwareSettingsSections;
    platform::InfFile m_file;
    std::set<platform::FileIdentity> m_included; // the INF and the files it included
    std::set<std::u16string> m_neededDone; // name keys of the sections installed by the current install
    std::string m_openError;
};
