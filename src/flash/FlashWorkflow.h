// FlashWorkflow: the flash engine: options, discovery, the device tree, the flash run and the restore step.
#pragma once

#include "framework/package/ComponentTypes.h"

#include <map>
#include <string>
#include <vector>

class Device;
class TarqDevice;
class TarqRoot;
class TarqVantorComponent;
class Tarq_FTP;
class Tarq_Info;
struct ControllerInfo;

// One disk-group of the array with the run's drives that belong to it.
struct VdiskRecord {
    std::string name;
    std::string state;
    std::string serialNumber;
    std::string jobRunning;
    std::string jobAutoAbortable;
    unsigned char flag = 0;
    std::vector<Device*> drives;
};

class FlashWorkflow {
public:
    // The flash engine's version, in the session banner and the discovery log.
    static constexpr const char* engineVersion = "1.0.1.5";

    // Takes the process-wide array client and makes the device-tree root.
    FlashWorkflow();
    ~FlashWorkflow();
    FlashWorkflow(const FlashWorkflow&) = delete;
    FlashWorkflow& operator=(const FlashWorkflow&) = delete;

    // Presets, option parse and, when the options are complete, the session start. Returns the run status:
    // 0 accepted, 3 discovery document asked, 4 address/user/password missing, 5 usage or list-only, 6 a
    // required option missing.
    int init(int argc, char** argv);
    // True when the run may go on. Masks password values in argv.
    bool parseOptions(int argc, char** argv);
    // Masks every password value in argv as the parse does, reading nothing else: the rules need only the
    // bytes.
    static void maskPasswords(int argc, char** argv);

    // Logs in and reads the inventory once per load; the run status carries the outcome.
    void discover();
    // Appends the devices of the tree that the targets name.
    void forEachDevice(std::vector<Device*>& devices);

    // What Install does; the run status carries the outcome. The closing summary goes into message, cut to
    // messageUnits wide characters with its terminating zero.
    void run(LogCallback callback, char16_t* message, int messageUnits);
    // 0 go on, 8 drive LeftOver, 22 its disk-group left the states that allow flashing, 7 the query failed
    // (the drive keeps its state and outcome).
    int checkDriveState(TarqDevice* drive);
    // Re-reads the drives after the flash and sets each drive's result state.
    void verifyFlash(std::vector<Device*>& drives);
    // Gives back the FTP/SFTP settings this program changed; the last operation's result.
    int restoreProtocols();

    // Live text lines for controllers A and B.
    void controllerReport();
    // The words for a disk-group state code.
    static std::string healthText(const std::string& state);

    // True when the second version is not newer than the first.
    static bool compareFirmwareVersion(const std::string& first, const std::string& second);
    // Replaces the ROM version by its version-map entry for an HVX- target with a /y suffix.
    static void applyVersionKeySuffix();
    // The version-map rule of the tree builder, applied to a controller record in place.
    static void mapControllerVersion(ControllerInfo& controller);

    // The usage text of /h and /?.
    static const char* usageText();

    // Cleared by /c; the flash run does not consult it.
    static bool uncompressWanted();

    // True once the options were accepted and the session started: only then may the array be contacted.
    bool isSessionStarted() const { return sessionStarted; }
    bool isDiscoveryDone() const { return discoveryDone != 0; }
    bool isLdapUser() const { return ldapUser != 0; }
    const std::string& getLogonUserGroup() const { return logonUserGroup; }
    const std::string& getLogonUserName() const { return logonUserName; }
    TarqRoot* getRoot() const { return root; }
    std::vector<Device*>& getDriveRecords() { return driveRecords; }
    // The process-wide array client, made at the first request (never at load) with the run's credentials.
    Tarq_Info* client();

private:
    // How a drive's per-drive steps ended.
    enum class DriveStep { Skipped, Flashed, LoginFailed };

    static TarqVantorComponent* runState();
    // The passes of the flash run between the device list and the verification.
    void preparePasses(LogCallback callback, std::vector<Device*>& planned, std::vector<Device*>& collected);
    void runPasses(LogCallback callback);
    void leftoverReport(const std::vector<std::string>& drives, bool passB);
    // Issue list, LeftOver test, file-transfer log-in and upload of one drive.
    DriveStep flashOneDrive(TarqDevice* drive, bool passB, std::vector<std::string>& leftovers);
    // True when the SFTP (or FTP) log-in for the next upload succeeded.
    bool fileTransferLogIn(TarqDevice* drive, bool passB);
    bool onIssueList(TarqDevice* drive) const;
    // Drives left untried (by a failed log-in, a refused disk-group or a failed disk-group query) keep the
    // log-in outcome that stood then, whatever a later log-in does.
    void passedOver(const std::vector<Device*>& drives);
    // The log-in outcome that counts for the drive: its own log-in, else the run's last one.
    bool loginSucceededFor(Device* drive) const;
    void resultLoop(LogCallback callback, const std::vector<Device*>& collected);
    void summaryLists(LogCallback callback);
    void appendSummary(
        unsigned id, const char* first = nullptr, const char* second = nullptr, const char* third = nullptr);

    void applySwitch(char letter, const std::string& value, bool& stop);

    int loginResult = 0;
    std::vector<std::string> succeededDrives;
    std::vector<std::string> notAttemptedDrives;
    std::vector<std::string> unsuccessfulDrives;
    std::vector<std::string> leftoverDrivesOutside;
    std::vector<std::string> leftoverDrivesInside;
    unsigned char failureSeen = 0;
    unsigned char someSucceeded = 0;
    std::string succeededText;
    std::string notAttemptedText;
    std::string unsuccessfulText;
    std::string leftoverTextOutside;
    std::string leftoverTextInside;
    std::string warrantyText;
    std::string summaryText;
    unsigned char discoveryDone = 0;
    TarqRoot* root = nullptr;
    std::vector<Device*> driveRecords;
    Tarq_Info* arrayClient = nullptr;
    Tarq_FTP* uploader = nullptr;
    std::string logonUserGroup;
    std::string logonUserName;
    unsigned char restoreProtocolsWanted = 1;
    unsigned char flashAllowed = 1;
    std::vector<std::string>* drivesWithIssues = nullptr;
    unsigned char ldapUser = 0;
    unsigned char fileTransferLogin = 1;
    bool sessionStarted = false;
    std::vector<VdiskRecord> vdiskRecords;
    std::map<std::string, std::string> bundleFiles;
    // The run's drives outside disk-groups, in the order of the collected list.
    std::vector<Device*> drivesOutside;
    bool issuesFetched = false;
    unsigned char someFailed = 0;
    // The log-in byte as it stood when each drive was handled.
    std::map<const Device*, unsigned char> loginByDrive;
    std::u16string closingSummary;
};
