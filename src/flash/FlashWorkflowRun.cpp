// The flash run: discovery, the discovery document, the drives to flash, the passes over them, the
// verification, the per-drive results with the closing summary, and the restore step afterwards.
#include "array/Tarq_FTP.h"
#include "array/Tarq_Info.h"
#include "array/Uploaders.h"
#include "flash/CComponent.h"
#include "flash/FlashWorkflow.h"
#include "flash/PluginStrings.h"
#include "flash/TarqDevice.h"
#include "flash/TarqRoot.h"
#include "flash/imgBundle.h"
#include "framework/Error.h"
#include "framework/HostMessages.h"
#include "framework/Logging.h"
#include "framework/ReportXML.h"
#include "framework/TarqVantorComponent.h"
#include "platform/Clock.h"
#include "platform/PathMap.h"

#include <algorithm>
#include <exception>
#include <fstream>

namespace {

// Printed with the discovery file path when the file cannot be opened; the run status becomes 6.
const char* const cannotOpenDiscovery = "Cannot open file \"%s\" for discovery XML\n";
const char* const discoveryWritten = "Discovery information written to \"%s\" file\n";
// Sent to the host when no planned device exists; the run status becomes 3.
const char16_t* const noMatchingProductCallback = u"No matching product found for flashing.\n";
const char* const noMatchingProduct = "No matching product found.";
// Printed for each planned entry that is not a TarqDevice; such entries are not listed.
const char* const notADevice = "Error: Not a HVX-C device";
const char16_t* const notADeviceCallback = u"Error: Not a HVX-C device";
const char16_t* const notADeviceInPass = u"Error: Not (a HVX-C device";
// Sent when the plan rule keeps no device; the run status becomes 7.
const char16_t* const nothingToFlashCallback
    = u"There is no device that requires flashing with this firmware.\n";
const char* const nothingToFlash = "There is no device that requires flashing with this firmware.";
// Logged before SFTP and then FTP are disabled; restoreFtp is logged instead when SFTP is
// unavailable, and only FTP is disabled.
const char* const restoreBoth
    = "Vantor Component will restore initial FTP and SFTP setting , if setting was modified during flashing ";
const char* const restoreFtp
    = "Vantor Component will restore initial FTP setting , if setting was modified during "
      "flashing ";

// Compared exactly with getKind(). Because the kind is also prefixed to the location, drive names
// read as this text followed by the location.
const char* const diskKind = "disk:";

// LeftOver reports.
const char* const leftoverLive = "The device(s) cannot be flashed - Drive(s) ";
const char* const leftoverLiveEnd = "in LeftOver state.\n";
const char* const leftoverHealthy
    = "Left over disk(s) can be made healthy while running steps like clearing metadata, running trust.";
const char* const leftoverRerun
    = "User can rerun the vantor component after fixing the disk in left over state.";
// Takes the leftoverList text, which already ends in a blank.
const char* const leftoverLog = "\n The device(s) cannot be flashed - Drive(s) %s in LeftOver state.\n";

// Disk-groups refused for their state.
const char* const groupRefusedLive
    = "Cannot continue further - Vdisk/Disk-Group containing this drive is at: \n";
// Takes the healthText words of the refused group's state code.
const char* const groupRefusedConsole = "Vdisk/Disk-Group in %s state.\n";
const char* const groupRefusedLog = "Vdisk/Disk-Group in %s state.";
// The %s is the drive's disk id and the %d is the client result that was read in place of success.
const char* const groupQueryFailed = "Disk-group query for drive %s failed (result %d): its state is unknown";

// File-transfer log-in.
const char* const sftpLoginOk = "Login to controller using SFTP was successful";
// Shown when the SFTP log-in failed on an array with LDAP enabled; no FTP attempt follows.
const char* const ldapNoFallback
    = "LDAP is enabled on the array. Hence FTP fall back flashing will not be attempted.";
// The log and live variants differ only in spelling; both precede the switch to FTP on port 21.
const char* const sftpFailedLog = "Login with SFTP failed. Now Vantor Component will try to log-in with FTP";
const char* const sftpFailedLive
    = "Log-in with SFTP failed. Now Vantor Component will try to log-in with FTP";
// In pass B the live copy is prefixed with a blank, while the log copy is the same in both passes.
const char* const enableFtpText = "Vantor Component will enable FTP if it is disabled in the array";
// Logged when the log-in sequence throws a std::exception; the drive then gets
// FlashStatusLoginThrew.
const char* const loginException = " Exception in Curl Log-In";

// Upload.
const char* const flashingDrive = "Flashing Drive ";
// Joined with the drive name and the ROM version into one line, which is both logged and sent
// live.
const char* const toFirmware = " to firmware version : ";
// Logs the drive's flash status as an integer right after flashDrive returns.
const char* const flashStatusLog = "Device flash status  = %d";
const char* const finishedApplying = "Finished applying firmware..";

// Verification.
const char* const loginAttempt = "Login attempt for show configuration: %d";
// Logged between configuration attempts, before a wait of verifyRetrySeconds.
const char* const notReady
    = "The controller is not ready after flash. We will try to login again after 2 minutes.";
const char* const notWorking = "The controller may not working fine after attempting a flash.";
const char* const checkController = "Please check the controller with IP : ";
const char* const checkingDevice = "Checking Flashed Device \r\n";
// Formats take the device id, the kind and the location, in that order, with kind and location
// written together.
const char* const versionMatch = "Disk Version match! : %s : %s%s\r\n";
const char* const expectedVersion = "Expected Version : %s \t Current Version : %s ";
const char* const reconfirm = "Vantor Component is going to reconfirm the version of loaded firmware";
// The current version comes first, then the id, kind and location.
const char* const versionMismatch = "Disk Version mismatch! : %s : %s : %s%s";
const char* const flashStatusOfDisk = "Flash status of disk is - %d \n";

// Result lines.
const char16_t* const successCallback = u"Device flash Successful - %hs : %hs%hs\n";
// The result formats take the id, kind and location; the char16_t forms read them as narrow
// strings through %hs.
const char* const successLog = "Device flash Successful - %s : %s%s\n\n";
const char* const successLive = "Device flash Successful";
// The first %hs is the raw state code of the group, not its healthText words.
const char16_t* const groupStateCallback
    = u"Device flash not attempted as Vdisk/Disk-Group in %hs State - %hs : %hs%hs\r\n";
const char* const groupStateLive = "Device flash not attempted as Vdisk/Disk-Group in: \n ";
const char* const groupStateLog = "Device flash not attempted as Vdisk/Disk-Group in %s State - %s : %s%s";
const char* const leftoverDriveLive = "Cannot continue further - Drive :";
const char* const leftoverDriveLiveEnd = " in LeftOver state. \n";
const char* const leftoverDriveLog = "Cannot continue further - Drive: %s in LeftOver state.";
const char* const unhealthyLive = "Cannot continue further :\n";
const char* const unhealthyLiveState = "Vdisk/Disk-Group containing this drive in ";
const char* const unhealthyLog
    = "Cannot continue further - Vdisk/Disk-Group containing this drive in %s status";
const char16_t* const jobCallback = u"Job running in the drive or vdisk/disk-group : %hs\r\n";
const char16_t* const jobWaitCallback
    = u"Please wait for the task to complete and then run the vantor component again\r\n";
const char* const jobLog = "Job running in the drive or vdisk/disk-group : %s";
const char* const jobWaitLog = "Please wait for the task to complete and then run the vantor component again";
const char16_t* const ownerCallback = u"The owner controller (Controller %hs) for this single ported drive "
                                      u"is not reachable through network\r\n";
const char16_t* const ownerResolveCallback = u"Please resolve it and run the vantor component again\r\n";
const char* const ownerLog
    = "The owner controller (Controller %s) for this single ported drive is not reachable through network";
const char* const ownerResolveLog = "Please resolve it and run the vantor component again\n";
const char16_t* const loginFailureCallback
    = u"Device flash not attempted during flash due to SFTP/FTP login failure for disk -  %hs : %hs%hs\r\n";
const char* const loginFailureLog
    = "Device flash not attempted during flash due to SFTP/FTP login failure for disk - %s : %s%s\n\n";
const char* const loginFailureLive
    = "Device flash not attempted during flash due to SFTP/FTP login failure for disk \n";
const char16_t* const healthCallback = u"Device flash not attempted during flash due to health reason of the "
                                       u"disk or vdisk/disk-group! -  %hs : "
                                       u"%hs%hs\r\n";
const char* const healthLog = "Device flash not attempted during flash due to health reason of the disk or "
                              "vdisk/disk-group! - %s : %s%s\n\n";
const char* const healthLive = "Device flash not attempted during flash due to health reason of:\n";
const char* const healthLiveEnd = "The disk or vdisk/disk-group! \n";
const char16_t* const unsuccessfulCallback = u"\nDevice flash unsuccesful! -  %hs : %hs%hs\r\n";
const char* const unsuccessfulLog = "Device flash unsuccesful! - %s : %s%s\n\n";
const char* const unsuccessfulLive = "Device flash unsuccesful! ";

// Warranty notice.
const char16_t* const warrantyCallback
    = u"Below Mentioned Disk Drive cannot be upgraded to the firmware contained in this Vantor Component.\r\n"
      u"Please contact Customer Support and request a Warranty Replacement (Spare Part Number 481920-017).";
const char16_t* const warrantyLinesCallback = u"\r\n%hs\r\n";

// Summary lists.
const char* const succeededLog = "Flashing succeeded for disk(s)- %s";
const char* const succeededLive = "Flashing succeeded for disk(s)-\n";
const char* const notAttemptedLog = "Flashing not attempted on disk(s) due to either of these reasons -\n "
                                    "disk(s) with same firmware version "
                                    "(upgrade/downgrade scenarios), disk(s) with lower firmware version "
                                    "(downgrade and reflash scenario)\n and "
                                    "disk(s) with higher firmware version (upgrade and reflash scenario)- %s";
const char* const notAttemptedLive[]
    = { "Flashing not attempted on disk(s) due to either of these reasons - ",
          "disk(s) with same firmware version (upgrade/downgrade scenarios),",
          "disk(s) with lower firmware version (downgrade and reflash scenario) and",
          "disk(s) with higher firmware version (upgrade and reflash scenario) - " };
const char* const connectionFailureLog
    = "Flashing unsuccessful due to SFTP/FTP connection failure for disk(s) - %s";
const char* const connectionFailureLive
    = "Flashing unsuccessful due to SFTP/FTP connection failure for disk(s) - \n";
const char* const unsuccessfulListLog
    = "Flashing unsuccessful (or not attempted due to health issue) for disk(s)- %s";
const char* const unsuccessfulListLive
    = "Flashing unsuccessful (or not attempted due to health issue) for disk(s) - \n";
const char* const resolveLive = "Please resolve these issues and then run the vantor component again for\n";
const char* const resolveLiveEnd = "flashing the remaining drives, if any. \n";
const char* const resolveLog = "Please resolve these issues and then run the vantor component again for "
                               "flashing the remaining drives, if any.";
const char* const fileNameLog = "FileName : %s  \n";
const char16_t* const detailedLogCallback = u"Detailed log in :";
const char16_t* const logNameCallback = u"%hs\r\n";

// Ids of plug-in strings formatted in the host language and appended to the closing summary. The
// log and host lines use the literal texts above instead.
constexpr unsigned textSucceeded = 201;
constexpr unsigned textUnsuccessful = 203;
constexpr unsigned textLeftover = 209;
constexpr unsigned textUnhealthy = 210;
constexpr unsigned textResolve = 211;
constexpr unsigned textJob = 212;
constexpr unsigned textJobWait = 213;
constexpr unsigned textOwner = 214;
constexpr unsigned textOwnerResolve = 215;
constexpr unsigned textGroupState = 223;
constexpr unsigned textWarranty = 224;
constexpr unsigned textWarrantyContact = 225;

// Waits of the run, in seconds (the array client's timed wait scales them).
constexpr int loginSettleSeconds = 15;
// Waited after a flashed drive before the next drive; it is skipped in pass A when the state check
// reports LeftOver.
constexpr int betweenDrivesSeconds = 5;
// Waited once after both passes, before verification reads the array again.
constexpr int codeLoadSeconds = 80;
// Waited between the verification's configuration attempts.
constexpr int verifyRetrySeconds = 120;
// Waited before the single re-read for a drive whose version did not match.
constexpr int reconfirmSeconds = 15;
// In milliseconds, through platform::sleepMs rather than the client's wait, after FTP was enabled.
constexpr int ftpEnableSettleMs = 2000;
// Total configuration attempts, so at most two retry waits happen: 3 attempts with 2 waits of
// verifyRetrySeconds between them.
constexpr int verifyAttempts = 3;

// The return codes of checkDriveState.
constexpr int checkGoOn = 0;
constexpr int checkLeftover = 8;
constexpr int checkGroupState = 22;
// The query itself failed: no state was read, and the drive keeps its own outcome.
constexpr int checkQueryFailed = 7;

// The first "disk:" device of the process offers its image to the uncompress step.
constinit bool firstDiskOfProcess = true;

// Only these three exact codes let pass B flash a group's drives; any other code, including an
// empty one, refuses the group.
bool flashableGroupState(const std::string& state)
{
    return state == "FTOL" || state == "FTDN" || state == "UP";
}

// The kind must match diskKind exactly; any other kind is skipped by the bundle step, pass A and
// verification.
bool isDisk(Device* device)
{
    return device->getKind() == diskKind;
}

// "a, b, c " as the LeftOver reports write it: each drive followed by ", ", the last one by a blank.
std::string leftoverList(const std::vector<std::string>& drives)
{
    // For {"1.2","1.3"} this gives "1.2, 1.3 "; a single drive gives "1.2 ", and an empty list
    // gives "".
    std::string text;
    for (std::size_t i = 0; i < drives.size(); ++i)
        text += drives[i] + (i + 1 == drives.size() ? " " : ", ");
    return text;
}

// The list joined with ", " and ended with ".".
std::string summaryList(const std::vector<std::string>& drives)
{
    // For {"1.2","1.3"} this gives "1.2, 1.3."; an empty list would give "." alone, but callers
    // pass only non-empty lists.
    std::string text;
    for (std::size_t i = 0; i < drives.size(); ++i) {
        if (i > 0)
            text += ", ";
        text += drives[i];
    }
    return text + ".";
}

// Used where the device must be a TarqDevice; the assertion checks the cast at that point.
TarqDevice* asDrive(Device* device)
{
    TarqDevice* DvcPtr = dynamic_cast<TarqDevice*>(device);
    KVO_ASSERT(DvcPtr != 0);
    return DvcPtr;
}

} // namespace

// The steps run in order: discovery, the optional discovery document, the device list, the plan,
// the passes, the code-load wait, verification, results and the summary. Each early return keeps
// the run status set at that point.
void FlashWorkflow::run(LogCallback callback, char16_t* message, int messageUnits)
{
    TarqVantorComponent* VC_Ptr = runState();
    // Options that were refused leave nothing to run, and the array is not contacted.
    if (!sessionStarted)
        return;
    discover();
    // Only a bad log-in (12) or a wrong address (4) stops the run here; other failed inventory
    // results fall through to the steps below.
    if (VC_Ptr->runStatus == 12 || VC_Ptr->runStatus == 4)
        return;

    // A discovery file name turns the run into a report: the XML is written, the status becomes 3,
    // and no drive is flashed.
    if (!VC_Ptr->discoveryFile.empty()) {
        std::ofstream out(platform::nativePath(VC_Ptr->discoveryFile), std::ios::out | std::ios::trunc);
        if (!out.is_open()) {
            VC_Ptr->print(cannotOpenDiscovery, VC_Ptr->discoveryFile.c_str());
            VC_Ptr->runStatus = 6;
            return;
        }
        {
            // The inner block ends the report writer's life while the stream is still open, so
            // anything the writer does on destruction happens before close.
            ReportXML report(out);
            root->writeXml(report);
        }
        out.close();
        VC_Ptr->runStatus = 3;
        VC_Ptr->print(discoveryWritten, VC_Ptr->discoveryFile.c_str());
        return;
    }

    std::vector<Device*>& planned = CComponent::plannedDevices();
    if (planned.empty()) {
        if (callback != nullptr)
            callback(noMatchingProductCallback);
        util::log("%s", noMatchingProduct);
        hostLiveMessage(noMatchingProduct);
        VC_Ptr->runStatus = 3;
        return;
    }

    // The found-disk lines are listed from the end of the plan backwards, the same order the
    // result loop uses.
    for (auto it = planned.rbegin(); it != planned.rend(); ++it) {
        auto* device = dynamic_cast<TarqDevice*>(*it);
        if (device == nullptr) {
            VC_Ptr->print("%s", notADevice);
            continue;
        }
        hostLiveMessage("Found " + device->getInterfaceType() + " disk: " + device->getDeviceId() + " : "
            + device->getLocation() + " :" + device->getVersion());
    }

    std::vector<Device*> collected;
    // The planDevice rule narrows the planned devices; planned devices that it drops are later
    // reported as not attempted.
    root->collect(VantorComponent::planDevice, VC_Ptr, planned, collected);
    if (collected.empty()) {
        if (callback != nullptr)
            callback(nothingToFlashCallback);
        util::log("%s", nothingToFlash);
        hostLiveMessage(nothingToFlash);
        VC_Ptr->runStatus = 7;
        return;
    }

    // The passes only flash the drives; result states are set by verification and by refusals, and
    // they are read in resultLoop.
    preparePasses(callback, planned, collected);
    runPasses(callback);

    client()->sleep(codeLoadSeconds);
    verifyFlash(collected);

    resultLoop(callback, collected);
    summaryLists(callback);

    // Success together with any failure gives 13, and success alone gives 0. With failures only,
    // the 7 that resultLoop set stays; with neither, the earlier status stays.
    if (someSucceeded && someFailed)
        VC_Ptr->runStatus = 13;
    else if (someSucceeded)
        VC_Ptr->runStatus = 0;

    // The summary goes into the host's buffer, cut to its size and always terminated.
    if (message != nullptr && messageUnits > 0) {
        // A buffer of 4 units and a summary of 10 give n = 3, so three units are copied and
        // message[3] = 0; an empty summary writes just the zero.
        const std::size_t n = std::min(closingSummary.size(), static_cast<std::size_t>(messageUnits) - 1);
        std::copy(closingSummary.begin(), closingSummary.begin() + static_cast<std::ptrdiff_t>(n), message);
        message[n] = 0;
    }
}

// Rebuilds the disk-group records, records the not-attempted drives, checks the owning
// controllers, prepares the images and splits the drives between pass A and pass B.
void FlashWorkflow::preparePasses(
    LogCallback callback, std::vector<Device*>& planned, std::vector<Device*>& collected)
{
    TarqVantorComponent* VC_Ptr = runState();
    Tarq_Info* info = client();

    // The records are rebuilt from the client's disk-group list on each call, so drive lists from
    // an earlier run do not remain.
    vdiskRecords.clear();
    for (const VdiskInfo& vdisk : info->getVdisks()) {
        VdiskRecord record;
        record.name = vdisk.name;
        record.state = vdisk.status;
        record.serialNumber = vdisk.serialNumber;
        record.jobRunning = vdisk.jobRunning;
        record.jobAutoAbortable = vdisk.isJobAutoAbortable;
        vdiskRecords.push_back(std::move(record));
    }
    // Matches by pointer; each planned device that the plan rule dropped is listed by its
    // location.
    for (Device* device : planned)
        if (std::find(collected.begin(), collected.end(), device) == collected.end())
            notAttemptedDrives.push_back(device->getLocation());

    // Single-ported drives can only be flashed through their owning controller.
    for (Device* device : collected) {
        auto* drive = dynamic_cast<TarqDevice*>(device);
        if (drive == nullptr || !isDisk(drive) || drive->isDualPort())
            continue;
        // Credentials are set again before each reachability check; a ruthere result of 0 marks
        // the owner as reachable, and any other value marks it as not reachable.
        info->setCredentials(VC_Ptr->getAddress(), VC_Ptr->getUserName(), VC_Ptr->getPassword());
        drive->setOwnerReachable(info->ruthere(drive->getControllerAddress()) == 0);
    }

    // Each drive model's flash file is built once per run.
    for (Device* device : collected) {
        TarqDevice* drive = asDrive(device);
        if (!isDisk(drive))
            continue;
        // The flag is per process, not per run: only the very first disk ever seen tries
        // uncompressImage, and a nonzero result skips bundling for that one drive only.
        if (firstDiskOfProcess) {
            firstDiskOfProcess = false;
            if (drive->uncompressImage() != 0)
                continue;
        }
        if (!VC_Ptr->isBundledImage())
            continue;
        // Keyed by device id: two drives with the same id share one bundleImage result. The map is
        // not cleared here, so entries from an earlier run on this object are reused.
        auto built = bundleFiles.find(drive->getDeviceId());
        if (built == bundleFiles.end())
            built = bundleFiles.emplace(drive->getDeviceId(), drive->bundleImage()).first;
        drive->setBundleFile(built->second);
    }

    // A drive with no disk-group name goes to pass A. Otherwise it joins the first record whose
    // serial number equals that name; a drive matching no record goes to neither pass and is never
    // flashed.
    drivesOutside.clear();
    for (Device* device : collected) {
        auto* drive = dynamic_cast<TarqDevice*>(device);
        if (drive == nullptr) {
            if (callback != nullptr)
                callback(notADeviceCallback);
            continue;
        }
        if (drive->getVdiskName().empty()) {
            drivesOutside.push_back(drive);
            continue;
        }
        for (VdiskRecord& record : vdiskRecords) {
            if (record.serialNumber == drive->getVdiskName()) {
                record.drives.push_back(drive);
                break;
            }
        }
    }
}

// Pass A handles drives outside disk-groups, then pass B handles each disk-group in turn. A failed
// log-in ends the passes, and the drives left over are recorded with the log-in outcome of that
// moment.
void FlashWorkflow::runPasses(LogCallback callback)
{
    TarqVantorComponent* VC_Ptr = runState();
    Tarq_Info* info = client();

    // Pass A: drives outside disk-groups.
    for (Device* device : drivesOutside) {
        auto* drive = dynamic_cast<TarqDevice*>(device);
        if (drive == nullptr) {
            if (callback != nullptr)
                callback(notADeviceInPass);
            continue;
        }
        if (!isDisk(drive))
            continue;
        // After a failed log-in, passedOver records the current log-in byte for the outside drives
        // not yet recorded and stops pass A. Pass B still starts, and its first flashable drive
        // tries to log in again.
        const DriveStep step = flashOneDrive(drive, false, leftoverDrivesOutside);
        if (step == DriveStep::LoginFailed) {
            passedOver(drivesOutside);
            break;
        }
        // In pass A only a LeftOver answer changes anything, by skipping the wait; a refused group
        // or a failed query does not stop pass A.
        if (step == DriveStep::Flashed && checkDriveState(drive) != checkLeftover)
            info->sleep(betweenDrivesSeconds);
    }
    if (!leftoverDrivesOutside.empty())
        leftoverReport(leftoverDrivesOutside, false);

    // Pass B: the drives of each disk-group whose state allows flashing.
    for (auto group = vdiskRecords.begin(); group != vdiskRecords.end(); ++group) {
        VdiskRecord& record = *group;
        if (record.drives.empty())
            continue;
        // Remembers the last drive that reached flashOneDrive in this group, so a failed log-in
        // can be charged to it below.
        TarqDevice* lastHandled = nullptr;
        if (flashableGroupState(record.state)) {
            for (Device* device : record.drives) {
                auto* drive = dynamic_cast<TarqDevice*>(device);
                if (drive == nullptr) {
                    if (callback != nullptr)
                        callback(notADeviceInPass);
                    continue;
                }
                lastHandled = drive;
                const DriveStep step = flashOneDrive(drive, true, leftoverDrivesInside);
                if (step == DriveStep::LoginFailed)
                    break;
                // Skipped drives, those on the issue list or in LeftOver, go straight to the next
                // drive without a state check or a wait.
                if (step != DriveStep::Flashed)
                    continue;
                const int check = checkDriveState(drive);
                // A group that turned unflashable marks the just-flashed drive as not finished,
                // with result state 8; verification still re-reads it because it was uploaded.
                if (check == checkGroupState) {
                    drive->setResultState(8);
                    drive->setFlashStatus(FlashStatusNotFinished);
                }
                // A refusal or a query that failed ends the disk-group's drives; after a failed query
                // verification decides the uploaded one.
                if (check == checkGroupState || check == checkQueryFailed) {
                    passedOver(record.drives);
                    break;
                }
                info->sleep(betweenDrivesSeconds);
            }
        } else {
            const std::string health = healthText(record.state);
            hostLiveMessage(groupRefusedLive);
            hostLiveMessage(health + " state. \n");
            VC_Ptr->print(groupRefusedConsole, health.c_str());
            util::log(groupRefusedLog, health.c_str());
            for (Device* device : record.drives) {
                auto* drive = dynamic_cast<TarqDevice*>(device);
                if (drive == nullptr) {
                    if (callback != nullptr)
                        callback(notADeviceInPass);
                    continue;
                }
                drive->setResultState(8);
                drive->setFlashStatus(FlashStatusNotFinished);
                // The result lines name the state the group was refused in.
                drive->setVdiskState(record.state);
                loginByDrive[drive] = fileTransferLogin;
            }
        }
        // This also catches a failed log-in left over from pass A when the next group is refused.
        // Example: pass A fails, and group 1 is refused, so groups 1 onward are passed over and
        // pass B ends.
        if (fileTransferLogin == 0) {
            // A group refused before any of its drives was handled leaves the drives of earlier groups as
            // they are.
            if (lastHandled != nullptr)
                lastHandled->setFlashStatus(FlashStatusLoginThrew);
            // Starts at the current group; try_emplace leaves drives already recorded in it
            // untouched.
            for (auto rest = group; rest != vdiskRecords.end(); ++rest)
                passedOver(rest->drives);
            break;
        }
    }
    if (!leftoverDrivesInside.empty())
        leftoverReport(leftoverDrivesInside, true);
}

// Pass B sends the two notes as one live line, while pass A sends them as two; the log line is the
// same for both.
void FlashWorkflow::leftoverReport(const std::vector<std::string>& drives, bool passB)
{
    const std::string list = leftoverList(drives);
    hostLiveMessage(leftoverLive + list + leftoverLiveEnd);
    if (passB) {
        hostLiveMessage(std::string(leftoverHealthy) + leftoverRerun);
    } else {
        hostLiveMessage(leftoverHealthy);
        hostLiveMessage(leftoverRerun);
    }
    util::log(leftoverLog, list.c_str());
}

// try_emplace never overwrites an entry, so a drive handled earlier keeps the outcome recorded
// when it was handled.
void FlashWorkflow::passedOver(const std::vector<Device*>& drives)
{
    for (Device* device : drives)
        loginByDrive.try_emplace(device, fileTransferLogin);
}

// Matches by substring: entry "ABC1" matches serial "XABC12". drivesWithIssues must point to a
// vector before the first call.
bool FlashWorkflow::onIssueList(TarqDevice* drive) const
{
    const std::string serial = drive->getSerial();
    for (const std::string& entry : *drivesWithIssues) {
        // An empty entry is part of every serial number: it names no drive.
        if (!entry.empty() && serial.find(entry) != std::string::npos)
            return true;
    }
    return false;
}

FlashWorkflow::DriveStep FlashWorkflow::flashOneDrive(
    TarqDevice* drive, bool passB, std::vector<std::string>& leftovers)
{
    TarqVantorComponent* VC_Ptr = runState();
    // The issue list is fetched once per object, at the first drive of the first pass;
    // issuesFetched is not reset in the run.
    if (!issuesFetched) {
        issuesFetched = true;
        *drivesWithIssues = client()->getDrivesWithIssues();
    }
    // An issue-list drive keeps its result state and gets only the warranty lines later in
    // resultLoop.
    if (onIssueList(drive)) {
        loginByDrive[drive] = fileTransferLogin;
        return DriveStep::Skipped;
    }
    if (drive->isLeftover()) {
        drive->setResultState(8);
        drive->setFlashStatus(FlashStatusNotFinished);
        leftovers.push_back(drive->getLocation());
        loginByDrive[drive] = fileTransferLogin;
        return DriveStep::Skipped;
    }

    // The outcome is recorded for every attempt, so a later log-in cannot change what counts for
    // this drive.
    const bool loggedIn = fileTransferLogIn(drive, passB);
    loginByDrive[drive] = fileTransferLogin;
    if (!loggedIn)
        return DriveStep::LoginFailed;

    // The name is the kind followed by the location, for example diskKind and then the drive's
    // location.
    const std::string name = drive->getKind() + drive->getLocation();
    const std::string flashing = flashingDrive + name + toFirmware + VC_Ptr->getRomVersion();
    util::log("%s", flashing.c_str());
    hostLiveMessage(flashing);
    drive->flashDrive();
    util::log(flashStatusLog, drive->getFlashStatus());
    hostLiveMessage(finishedApplying);
    return DriveStep::Flashed;
}

// Without SFTP, the upload settings are set to FTP on port 21 and true is returned without a
// log-in and without touching fileTransferLogin. With SFTP, a new uploader logs in, and on failure
// FTP is tried unless LDAP is enabled.
bool FlashWorkflow::fileTransferLogIn(TarqDevice* drive, bool passB)
{
    TarqVantorComponent* VC_Ptr = runState();
    Tarq_Info* info = client();
    if (!info->isSftpAvailable()) {
        // The FTP-only uploader logs in during the upload itself.
        uploadProtocol = "ftp";
        useCurlUploader = false;
        uploadPort = 21;
        return true;
    }
    try {
        // A new uploader is made for each drive that has SFTP; a null result counts as a failed
        // log-in.
        uploader = createUploader();
        if (uploader == nullptr) {
            fileTransferLogin = 0;
            return false;
        }
        uploadPort = info->getSftpPort();
        uploadProtocol = "sftp";
        uploader->setParams(
            VC_Ptr->getAddress(), VC_Ptr->getUserName(), VC_Ptr->getPassword(), VC_Ptr->getRomImage());
        // Each SFTP log-in is preceded by the settle wait, so every drive with SFTP costs
        // loginSettleSeconds before its upload.
        info->sleep(loginSettleSeconds);
        loginResult = uploader->login();
        // A login result of 0 means success.
        if (loginResult == 0) {
            hostLiveMessage(sftpLoginOk);
            util::log("%s", sftpLoginOk);
            fileTransferLogin = 1;
            return true;
        }
        fileTransferLogin = 0;
        if (info->isLdapEnabled()) {
            hostLiveMessage(ldapNoFallback);
            util::log("%s", ldapNoFallback);
            return false;
        }
        util::log("%s", sftpFailedLog);
        hostLiveMessage(sftpFailedLive);
        hostLiveMessage(passB ? std::string(" ") + enableFtpText : std::string(enableFtpText));
        util::log("%s", enableFtpText);
        uploadProtocol = "ftp";
        uploadPort = 21;
        // FTP is enabled only when it is off, and setFtpEnabledByUs records that it was enabled
        // here.
        if (!info->isFtpEnabled()) {
            info->setCredentials(VC_Ptr->getAddress(), VC_Ptr->getUserName(), VC_Ptr->getPassword());
            info->enableFtp();
            info->setFtpEnabledByUs(true);
            platform::sleepMs(ftpEnableSettleMs);
        }
        // The same uploader logs in again, now with the FTP protocol and port set above.
        loginResult = uploader->login();
        fileTransferLogin = loginResult == 0 ? 1 : 0;
        return fileTransferLogin == 1;
    } catch (const std::exception&) {
        util::log("%s", loginException);
        drive->setFlashStatus(FlashStatusLoginThrew);
        fileTransferLogin = 0;
        return false;
    }
}

// Re-queries the drive's disk-group after the upload. It returns the check codes above and sets
// FlashStatusRefused for LeftOver or an unhealthy group.
int FlashWorkflow::checkDriveState(TarqDevice* drive)
{
    Tarq_Info* info = client();
    // The query answers its presets when it fails; only an answer it read counts.
    info->setResult(Tarq_Info::ResultCommandError);
    const std::vector<std::string> answer = info->queryVdisk(drive->getVdiskName(), drive->getDiskId());
    const int result = info->getResult();
    if (result != Tarq_Info::ResultSuccess) {
        // Presets or half an answer say nothing of the drive: it keeps its state and its outcome.
        util::log(groupQueryFailed, drive->getDiskId().c_str(), result);
        return checkQueryFailed;
    }
    // Only the first two answer fields are used; a missing field is passed as an empty string.
    drive->setVdiskAnswer(
        answer.size() > 0 ? answer[0] : std::string(), answer.size() > 1 ? answer[1] : std::string());
    if (drive->isLeftover()) {
        drive->setFlashStatus(FlashStatusRefused);
        return checkLeftover;
    }
    if (drive->isVdiskUnhealthy()) {
        drive->setFlashStatus(FlashStatusRefused);
        return checkGroupState;
    }
    return checkGoOn;
}

// Tries showConfiguration up to verifyAttempts times. Only the unreachable and command-error
// results are retried; any other result goes on to the version check.
void FlashWorkflow::verifyFlash(std::vector<Device*>& drives)
{
    TarqVantorComponent* VC_Ptr = runState();
    Tarq_Info* info = client();
    for (int attempt = 1;; ++attempt) {
        util::log(loginAttempt, attempt);
        info->setCredentials(VC_Ptr->getAddress(), VC_Ptr->getUserName(), VC_Ptr->getPassword());
        const int result = info->showConfiguration();
        if (result != Tarq_Info::ResultUnreachable && result != Tarq_Info::ResultCommandError)
            break;
        if (attempt == verifyAttempts) {
            util::log("%s", notWorking);
            const std::string check = checkController + VC_Ptr->getAddress();
            util::log("%s", check.c_str());
            hostLiveMessage(check);
            // After the last failed attempt, no drive's result state is set here; they keep the
            // states that refusals gave them.
            VC_Ptr->runStatus = 7;
            return;
        }
        util::log("%s", notReady);
        info->sleep(verifyRetrySeconds);
    }

    const std::string rom = VC_Ptr->getRomVersion();
    // The drive's revision in the array's fresh drive list; empty when the drive is not in it.
    auto currentVersion = [info](TarqDevice* drive) {
        for (const DriveInfo& record : info->getDrives())
            if (record.enclosureId + ":" + record.slot == drive->getLocation())
                return record.revision;
        return std::string();
    };
    for (Device* device : drives) {
        if (!isDisk(device))
            continue;
        util::log("%s", checkingDevice);
        TarqDevice* drive = asDrive(device);
        // A drive that was never sent an image keeps the outcome its refusal gave it.
        if (!drive->wasUploaded())
            continue;
        std::string version = currentVersion(drive);
        // A mismatch gets one more chance: a wait, a fresh configuration read and a second lookup.
        if (version != rom) {
            util::log("%s", reconfirm);
            info->sleep(reconfirmSeconds);
            info->setCredentials(VC_Ptr->getAddress(), VC_Ptr->getUserName(), VC_Ptr->getPassword());
            info->showConfiguration();
            version = currentVersion(drive);
        }
        const std::string id = drive->getDeviceId();
        const std::string kind = drive->getKind();
        const std::string location = drive->getLocation();
        if (version == rom) {
            util::log(versionMatch, id.c_str(), kind.c_str(), location.c_str());
            util::log(expectedVersion, rom.c_str(), version.c_str());
            // Result state 0 marks a verified drive and 7 a version mismatch.
            drive->setResultState(0);
        } else {
            util::log(versionMismatch, version.c_str(), id.c_str(), kind.c_str(), location.c_str());
            drive->setResultState(7);
            util::log(flashStatusOfDisk, drive->getFlashStatus());
        }
    }
}

// A drive recorded in loginByDrive uses its own byte; any other drive falls back to the run's last
// log-in byte.
bool FlashWorkflow::loginSucceededFor(Device* drive) const
{
    const auto found = loginByDrive.find(drive);
    return (found != loginByDrive.end() ? found->second : fileTransferLogin) != 0;
}

// Formats the plug-in string in the host language with up to three narrow arguments and appends it
// to closingSummary.
void FlashWorkflow::appendSummary(unsigned id, const char* first, const char* second, const char* third)
{
    closingSummary += formatPluginString(pluginLanguage(), id, first, second, third);
}

// Reports each collected drive in reverse order: a success line, or the failure details followed
// by one final classification line.
void FlashWorkflow::resultLoop(LogCallback callback, const std::vector<Device*>& collected)
{
    TarqVantorComponent* VC_Ptr = runState();
    // Calls to the host are dropped when no callback was given; log and live lines are still
    // written.
    auto host = [callback](const char16_t* format, auto... args) {
        if (callback != nullptr)
            callback(format, args...);
    };
    for (auto it = collected.rbegin(); it != collected.rend(); ++it) {
        TarqDevice* drive = asDrive(*it);
        const std::string id = drive->getDeviceId();
        const std::string kind = drive->getKind();
        const std::string location = drive->getLocation();
        const std::string name = id + " : " + kind + location;
        const bool loggedIn = loginSucceededFor(drive);
        const int state = drive->getResultState();

        // Success needs both result state 0 and a log-in that counted; state 0 with a failed
        // log-in falls through to the failure lines.
        if (state == 0 && loggedIn) {
            host(successCallback, id.c_str(), kind.c_str(), location.c_str());
            util::log(successLog, id.c_str(), kind.c_str(), location.c_str());
            hostLiveMessage(successLive);
            hostLiveMessage(name);
            appendSummary(textSucceeded, id.c_str(), kind.c_str(), location.c_str());
            someSucceeded = 1;
            succeededDrives.push_back(location);
            continue;
        }

        someFailed = 1;
        if (kind == diskKind) {
            // State 8 gives the group line when the drive's disk-group is known, then the LeftOver
            // or the unhealthy-group explanation.
            if (state == 8) {
                const auto group = std::find_if(
                    vdiskRecords.begin(), vdiskRecords.end(), [&](const VdiskRecord& record) {
                        return !drive->getVdiskName().empty() && record.serialNumber == drive->getVdiskName();
                    });
                if (group != vdiskRecords.end()) {
                    host(
                        groupStateCallback, group->state.c_str(), id.c_str(), kind.c_str(), location.c_str());
                    hostLiveMessage(groupStateLive + group->state + " State - " + name);
                    util::log(
                        groupStateLog, group->state.c_str(), id.c_str(), kind.c_str(), location.c_str());
                    appendSummary(textGroupState, id.c_str(), kind.c_str(), location.c_str());
                }
                if (drive->isLeftover()) {
                    appendSummary(textUnsuccessful, id.c_str(), kind.c_str(), location.c_str());
                    hostLiveMessage(leftoverDriveLive + name + leftoverDriveLiveEnd);
                    util::log(leftoverDriveLog, name.c_str());
                    appendSummary(textLeftover);
                } else if (drive->isVdiskUnhealthy()) {
                    const std::string vdiskState = drive->getVdiskState();
                    hostLiveMessage(unhealthyLive);
                    hostLiveMessage(unhealthyLiveState + vdiskState + " status ");
                    util::log(unhealthyLog, vdiskState.c_str());
                    appendSummary(textUnhealthy, vdiskState.c_str());
                }
            }
            // The kept lines are separated; the notice's texts end the last one.
            if (onIssueList(drive)) {
                if (!warrantyText.empty())
                    warrantyText += "\r\n";
                warrantyText += "\tDisk Model " + id + " at location " + drive->getDiskId();
            }
            // Result state 10 is reported as a running job when the drive names one, otherwise as
            // an unreachable owner, but only for a single-ported drive.
            if (state == 10) {
                const std::string job = drive->getJobRunning();
                if (!job.empty()) {
                    host(jobCallback, job.c_str());
                    host(jobWaitCallback);
                    util::log(jobLog, job.c_str());
                    util::log("%s", jobWaitLog);
                    appendSummary(textJob, job.c_str());
                    appendSummary(textJobWait);
                } else if (!drive->isDualPort()) {
                    const std::string side = drive->getControllerSide();
                    host(ownerCallback, side.c_str());
                    host(ownerResolveCallback);
                    util::log(ownerLog, side.c_str());
                    util::log("%s", ownerResolveLog);
                    appendSummary(textOwner, side.c_str());
                    appendSummary(textOwnerResolve);
                }
            }
        }

        failureSeen = 1;
        // The classification: a nonzero state with a failed log-in is a log-in failure, a nonzero
        // state otherwise is a health refusal, and the "unsuccessful" line is left only for state
        // 0 with a failed log-in.
        if (state != 0 && !loggedIn) {
            host(loginFailureCallback, id.c_str(), kind.c_str(), location.c_str());
            util::log(loginFailureLog, id.c_str(), kind.c_str(), location.c_str());
            hostLiveMessage(loginFailureLive);
        } else if (state != 0) {
            host(healthCallback, id.c_str(), kind.c_str(), location.c_str());
            util::log(healthLog, id.c_str(), kind.c_str(), location.c_str());
            hostLiveMessage(healthLive);
            hostLiveMessage(healthLiveEnd);
        } else {
            host(unsuccessfulCallback, id.c_str(), kind.c_str(), location.c_str());
            util::log(unsuccessfulLog, id.c_str(), kind.c_str(), location.c_str());
            hostLiveMessage(unsuccessfulLive);
        }
        // Each failed drive sets status 7; run later turns it into 13 when a drive also succeeded.
        VC_Ptr->runStatus = 7;
        unsuccessfulDrives.push_back(location);
    }
}

// Sends the warranty notice, the succeeded, not-attempted and failed lists, and the log file name;
// only the warranty and resolve texts go into the closing summary.
void FlashWorkflow::summaryLists(LogCallback callback)
{
    TarqVantorComponent* VC_Ptr = runState();
    if (!warrantyText.empty()) {
        if (callback != nullptr) {
            callback(warrantyCallback);
            callback(warrantyLinesCallback, warrantyText.c_str());
        }
        appendSummary(textWarranty);
        // The summary's next text starts a line of its own.
        appendSummary(textWarrantyContact, (warrantyText + "\r\n").c_str());
    }

    if (!succeededDrives.empty()) {
        succeededText = summaryList(succeededDrives);
        util::log(succeededLog, succeededText.c_str());
        hostLiveMessage(succeededLive);
        hostLiveMessage(succeededText);
    }
    if (!notAttemptedDrives.empty()) {
        notAttemptedText = summaryList(notAttemptedDrives);
        util::log(notAttemptedLog, notAttemptedText.c_str());
        for (const char* line : notAttemptedLive)
            hostLiveMessage(line);
        hostLiveMessage(notAttemptedText);
    }
    // Whether the list is headed as a connection failure depends on the run's last log-in byte,
    // not on each drive's own outcome.
    if (failureSeen) {
        unsuccessfulText = summaryList(unsuccessfulDrives);
        if (fileTransferLogin == 0) {
            util::log(connectionFailureLog, unsuccessfulText.c_str());
            hostLiveMessage(connectionFailureLive);
        } else {
            util::log(unsuccessfulListLog, unsuccessfulText.c_str());
            hostLiveMessage(unsuccessfulListLive);
        }
        hostLiveMessage(unsuccessfulText);
        hostLiveMessage(resolveLive);
        hostLiveMessage(resolveLiveEnd);
        util::log("%s", resolveLog);
        appendSummary(textResolve);
    }

    // The detailed log name is logged, and sent to the host when there is a callback.
    const std::string logName = VC_Ptr->engineLogName;
    util::log(fileNameLog, logName.c_str());
    if (callback != nullptr) {
        callback(detailedLogCallback);
        callback(logNameCallback, logName.c_str());
    }
}

// Clears the drive records and the discovery flag first, even without a session, so the next load
// discovers again. It returns the result of the FTP operation; the SFTP operation's result is not
// returned.
int FlashWorkflow::restoreProtocols()
{
    driveRecords.clear();
    discoveryDone = 0;
    TarqVantorComponent* VC_Ptr = runState();
    // A client that never got the run's credentials cannot have changed anything on the array.
    if (!sessionStarted)
        return 0;
    Tarq_Info* info = client();
    info->setCredentials(VC_Ptr->getAddress(), VC_Ptr->getUserName(), VC_Ptr->getPassword());
    if (info->isSftpAvailable()) {
        util::log("%s", restoreBoth);
        info->runOperation(Tarq_Info::OpDisableSftp);
    } else {
        util::log("%s", restoreFtp);
    }
    return info->runOperation(Tarq_Info::OpDisableFtp);
}
