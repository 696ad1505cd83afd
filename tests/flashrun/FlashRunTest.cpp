// The whole flash run with the real Vorpane.so, driven by the real kvosetup or by the export driver, against
// the simulated array: one scenario per row, checking the result, the host's lines, the closing summary,
// the live text, the engine log, the array's uploads and its final state.
#include "FlashRunSupport.h"

#include <LogTimes.h>
#include <Occurrences.h>

#include <memory>

using flashrun::FlashArray;

namespace {

const std::vector<std::string> allDrives = { "1.1", "1.2", "1.3", "1.4", "1.5" };

// Every member but the name has a default, so a row lists only what it sets or checks.
struct RunCase {
    const char* name;
    // JSON members laid over the demo scenario (drives 1.1 and 1.2 in dg01, 1.3 and 1.4 in dg02, 1.5
    // outside); "{A}" stands for controller A's address.
    std::string overlay = {};
    // kvosetup /nui (its exit code and the activity log it echoes) instead of the export driver (Install's
    // result, the callbacks, the closing summary, the live and status texts).
    bool viaHost = false;
    int expected = 1;
    // Texts the output must hold (the driver's form: line ends shown as \r and \n) and must not hold.
    std::vector<std::string> output = {};
    std::vector<std::string> notInOutput = {};
    std::vector<std::string> engineLog = {};
    std::vector<std::string> notInEngineLog = {};
    // The drives that end at N004; every other drive stays at N003 (or what the scenario gave it).
    std::vector<std::string> flashedOnArray = allDrives;
    std::size_t uploads = 5;
    // Every upload arrived whole and its bundle checked.
    bool uploadsChecked = false;
    // The disk-group queries that met "Invalid session key." and logged in again.
    int sessionRenewals = 0;
    std::map<std::string, std::string> protocols = { { "ftp", "Disabled" }, { "sftp", "Enabled" } };
    std::vector<std::string> extraSwitches = {};
    // Controller B's address is not served by the array.
    bool ownerUnserved = false;
    // Appended to the package's list of drive serial numbers with issues.
    std::string issueListExtra = "";
    // The time factor of the run and the array, for rows whose event needs more room between two waits.
    std::string timeScale = flashrun::timeScale();
    // Above 0: a push ended in error, and its drive's step ended within that many seconds (scaled) of it.
    int stepEndAfterErrorSeconds = 0;
};

std::string driveEvent(const std::string& location, const std::string& properties)
{
    return "{\"after\": {\"seconds\": 0}, \"drive\": \"" + location + "\", \"properties\": {" + properties
        + "}}";
}

const char* const leftoverEvent
    = "\"events\": [{\"after\": {\"seconds\": 0}, \"drive\": \"1.5\", \"properties\": "
      "{\"state\": \"LEFTOVR\"}}]";

const std::vector<std::string> successes = { "Device flash Successful - XR1200MM0009 : disk:1:1",
    "Device flash Successful - XR1200MM0009 : disk:1:2", "Device flash Successful - XR1200MM0009 : disk:1:3",
    "Device flash Successful - XR1200MM0009 : disk:1:4",
    "Device flash Successful - XR1200MM0009 : disk:1:5" };

// Each drive's own load was followed from its first line; an earlier load's report was fetched and ignored.
const std::vector<std::string> slowAcceptLog = { "Line Number : 1 | Code load started: disk:1:1",
    "Line Number : 1 | Code load started: disk:1:2", "Line Number : 1 | Code load started: disk:1:3",
    "Line Number : 1 | Code load started: disk:1:4", "Line Number : 1 | Code load started: disk:1:5",
    "Progress XML was fetched before the firmware image was sent: not this code load's report, ignored" };

// Each drive's own load was followed from its first line; the report held before its upload was fetched
// after the image was sent and ignored.
const std::vector<std::string> lateClearLog = { "Line Number : 1 | Code load started: disk:1:1",
    "Line Number : 1 | Code load started: disk:1:2", "Line Number : 1 | Code load started: disk:1:3",
    "Line Number : 1 | Code load started: disk:1:4", "Line Number : 1 | Code load started: disk:1:5",
    "Progress XML is the one held before the upload: not this code load's report yet, ignored" };

// The FTP fall-back after a refused SFTP log-in, with directory log-ins off.
const std::string overFtp = "\"ldap\": {\"parameters\": {\"ldap-protocol\": \"Disabled\"}}, ";

// Drive 1.1's upload failed before its image was sent, which ended its progress worker at once and left its
// flash status at 0 (no code load ended); the other drives flashed.
const std::vector<std::string> unsentImageLog = { "Device flash status  = 0",
    "DOWNLOAD: The upload ended before the firmware image was sent: no code load follows, progress is no "
    "longer read *****" };

const std::vector<std::string> unsentImageOutput = { "Device flash Successful - XR1200MM0009 : disk:1:2",
    "Device flash Successful - XR1200MM0009 : disk:1:3", "Device flash Successful - XR1200MM0009 : disk:1:4",
    "Device flash Successful - XR1200MM0009 : disk:1:5", "vdisk/disk-group! -  XR1200MM0009 : disk:1:1",
    "The operation was partially successful." };

std::vector<std::string> joined(std::vector<std::string> texts, const std::vector<std::string>& more)
{
    texts.insert(texts.end(), more.begin(), more.end());
    return texts;
}

const RunCase cases[] = {
    { .name = "AllFlashedByTheHost",
        .viaHost = true,
        .expected = 1,
        .output = { "Device flash Successful - XR1200MM0009 : disk:1:5",
            "Device flash Successful - XR1200MM0009 : disk:1:1", "Detailed log in :HVX-C_",
            "The operation was successful." },
        .engineLog = { "Flashing succeeded for disk(s)- 1:5, 1:4, 1:3, 1:2, 1:1.",
            "Login to controller using SFTP was successful", "Disk Version match! : XR1200MM0009 : disk:1:3",
            "Using Bundled Image" } },
    { .name = "AllFlashedSummaryAndLiveText",
        .expected = 1,
        .output
        = { "install 1 message=\tDevice flash Successful - XR1200MM0009 : disk:1:5\\r\\n\tDevice flash "
            "Successful - XR1200MM0009 : disk:1:4\\r\\n",
            "Flashing succeeded for disk(s)-\\n\\r\\n1:5, 1:4, 1:3, 1:2, 1:1.\\r\\n",
            "Flashing Drive disk:1:5 to firmware version : N004\\r\\n", "Finished applying firmware..\\r\\n",
            "status Flashing drive disk:1:4 - please wait...", "callback Detailed log in :" },
        .notInOutput = { "Unsuccessful" } },
    { .name = "LeftOverOutsideDiskGroupsByTheHost",
        .overlay = leftoverEvent,
        .viaHost = true,
        .expected = 4,
        .output = { "Device flash not attempted during flash due to health reason of the disk or",
            "vdisk/disk-group! -  XR1200MM0009 : disk:1:5",
            "Device flash Successful - XR1200MM0009 : disk:1:4", "The operation was partially successful." },
        .engineLog = { "The device(s) cannot be flashed - Drive(s) 1:5  in LeftOver state.",
            "Cannot continue further - Drive: XR1200MM0009 : disk:1:5 in LeftOver state.",
            "Flashing unsuccessful (or not attempted due to health issue) for disk(s)- 1:5." },
        .flashedOnArray = { "1.1", "1.2", "1.3", "1.4" },
        .uploads = 4 },
    { .name = "LeftOverInsideADiskGroup",
        .overlay = "\"events\": [" + driveEvent("1.2", "\"state\": \"LEFTOVR\"") + ", "
            + driveEvent("1.3", "\"state\": \"LEFTOVR\"") + "]",
        .expected = 4,
        .output
        = { "\tDevice flash Unsuccessful - XR1200MM0009 : disk:1:2\\r\\n\tDevice flash Unsuccessful! - "
            "XR1200MM0009 : disk:1:2\\r\\nCannot continue further - Drive in LeftOver state.\\r\\n",
            "The device(s) cannot be flashed - Drive(s) 1:2, 1:3 in LeftOver state.\\n\\r\\nLeft over "
            "disk(s) can be made healthy while running steps like clearing metadata, running trust.User can "
            "rerun",
            "callback Device flash not attempted as Vdisk/Disk-Group in FTOL State - XR1200MM0009 : "
            "disk:1:2\\r\\n" },
        .engineLog = { "\n The device(s) cannot be flashed - Drive(s) 1:2, 1:3  in LeftOver state.\n" },
        .flashedOnArray = { "1.1", "1.4", "1.5" },
        .uploads = 3 },
    { .name = "CodeLoadThatFails",
        .overlay = "\"drive_outcomes\": {\"1.3\": \"failed\"}",
        .expected = 4,
        .output = { "callback Device flash not attempted during flash due to health reason of the disk or "
                    "vdisk/disk-group! -  XR1200MM0009 : disk:1:3\\r\\n" },
        .engineLog = { "CodeLoad completed with RETURN_CODE: 11",
            "Disk Version mismatch! : N003 : XR1200MM0009 : disk:1:3",
            "Vantor Component is going to reconfirm the version of loaded firmware" },
        .flashedOnArray = { "1.1", "1.2", "1.4", "1.5" } },
    { .name = "BrokenBundleRefusedByTheArray",
        .overlay = "\"drive_outcomes\": {\"1.1\": \"corrupt\"}",
        .expected = 4,
        .output = { "Bundle check failed" },
        .engineLog = { "Disk Version mismatch! : N003 : XR1200MM0009 : disk:1:1" },
        .flashedOnArray = { "1.2", "1.3", "1.4", "1.5" } },
    // The disk-group query after the last upload (drive 1.4) fails too: the drive keeps its own result, which
    // verification cannot decide, like every other drive's.
    { .name = "ControllerDoesNotComeBackByTheHost",
        .overlay = "\"events\": [{\"after\": {\"codeloads\": 5}, \"https\": \"refuse\"}]",
        .viaHost = true,
        .expected = 0,
        .output
        = { "vdisk/disk-group! -  XR1200MM0009 : disk:1:5", "vdisk/disk-group! -  XR1200MM0009 : disk:1:4",
            "vdisk/disk-group! -  XR1200MM0009 : disk:1:3", "vdisk/disk-group! -  XR1200MM0009 : disk:1:2",
            "vdisk/disk-group! -  XR1200MM0009 : disk:1:1", "The operation was not successful." },
        .notInOutput = { "Device flash not attempted as Vdisk/Disk-Group" },
        .engineLog = { "Disk-group query for drive 1.4 failed", "Login attempt for show configuration: 3",
            "The controller may not working fine after attempting a flash.",
            "Please check the controller with IP : 127.0.50." },
        .notInEngineLog = { "Disk Version match!", " in  status", " in  State", "Cannot continue further" } },
    // After the last code load the run waits 30 s, 80 s before the first verification log-in and 120 s before
    // the second (scaled). The outage covers the first with 90 s to spare (2.7 s at 0.03) for a run that load
    // delays, and ends 30 s before the second, which no delay brings earlier.
    { .name = "ControllerRestartsAndComesBack",
        .overlay
        = "\"events\": [{\"after\": {\"codeloads\": 5}, \"https\": \"refuse\", \"for_seconds\": 200}]",
        .expected = 1,
        .engineLog = { "The controller is not ready after flash. We will try to login again after 2 minutes.",
            "Login attempt for show configuration: 2", "Disk Version match! : XR1200MM0009 : disk:1:4" },
        .notInEngineLog = { "Login attempt for show configuration: 3" } },
    // The disk-group query after the last code load starts 30 s after it and ends by its 60 s watchdog, the
    // first verification log-in comes 80 s later (scaled). The outage outlasts the watchdog by 50 s (1.5 s at
    // 0.03), so a delayed query is not answered when the hang ends, and ends 30 s before that log-in.
    { .name = "ControllerHangsWhileItRestarts",
        .overlay = "\"events\": [{\"after\": {\"codeloads\": 5}, \"https\": \"hang\", \"for_seconds\": 140}]",
        .expected = 1,
        .engineLog = { "Disk-group query for drive 1.4 failed", "Login attempt for show configuration: 1",
            "Disk Version match! : XR1200MM0009 : disk:1:4" },
        .notInEngineLog = { "The controller may not working fine after attempting a flash." } },
    { .name = "DiskGroupInARefusedState",
        .overlay = "\"events\": [{\"after\": {\"seconds\": 0}, \"disk_group\": \"dg02\", \"properties\": "
                   "{\"status\": \"CRIT\"}}]",
        .expected = 4,
        .output = { "callback Device flash not attempted as Vdisk/Disk-Group in CRIT State - XR1200MM0009 : "
                    "disk:1:3\\r\\n",
            "\tDevice flash Unsuccessful - XR1200MM0009 : disk:1:4\\r\\nCannot continue further - Vdisk "
            "containing this "
            "drive in CRIT status\\r\\n",
            "Cannot continue further - Vdisk/Disk-Group containing this drive is at: \\n\\r\\nCritical "
            "state. \\n" },
        .engineLog = { "Vdisk/Disk-Group in Critical state." },
        .flashedOnArray = { "1.1", "1.2", "1.5" },
        .uploads = 3 },
    { .name = "DiskGroupLeavesTheAllowedStatesMidRun",
        .overlay = "\"events\": [{\"after\": {\"codeloads\": 2}, \"disk_group\": \"dg01\", \"properties\": "
                   "{\"status\": \"QTCR\"}}]",
        .expected = 4,
        .output = { "callback Device flash Successful - XR1200MM0009 : disk:1:1\\n",
            "callback Device flash not attempted during flash due to health reason of the disk or "
            "vdisk/disk-group! -  "
            "XR1200MM0009 : disk:1:2" },
        .notInEngineLog = { "Flashing Drive disk:1:2" },
        .flashedOnArray = { "1.1", "1.3", "1.4", "1.5" },
        .uploads = 4 },
    { .name = "DriveOnTheIssueList",
        .overlay = "\"events\": [" + driveEvent("1.4", "\"serial-number\": \"ZZ9X0000ABCD\"") + "]",
        .expected = 4,
        .output
        = { "callback Below Mentioned Disk Drive cannot be upgraded to the firmware contained in this Vantor "
            "Component.\\r\\nPlease contact Customer Support and request a Warranty Replacement (Spare Part "
            "Number "
            "481920-017).\n",
            "callback \\r\\n\tDisk Model XR1200MM0009 at location 1.4\\r\\n\n",
            "(Spare Part Number 481920-017).\\r\\n\tDisk Model XR1200MM0009 at location 1.4\\r\\n"
            "Please resolve these issues" },
        .flashedOnArray = { "1.1", "1.2", "1.3", "1.5" },
        .uploads = 4 },
    // Each kept line ends once, in the host's line and in the summary alike.
    { .name = "TwoDrivesOnTheIssueList",
        .overlay = "\"events\": [" + driveEvent("1.3", "\"serial-number\": \"ZZ9X0000EF01\"") + ", "
            + driveEvent("1.4", "\"serial-number\": \"ZZ9X0000ABCD\"") + "]",
        .expected = 4,
        .output
        = { "callback \\r\\n\tDisk Model XR1200MM0009 at location 1.4\\r\\n\tDisk Model XR1200MM0009 at "
            "location 1.3\\r\\n\n",
            "(Spare Part Number 481920-017).\\r\\n\tDisk Model XR1200MM0009 at location 1.4\\r\\n\tDisk "
            "Model "
            "XR1200MM0009 at location 1.3\\r\\nPlease resolve these issues" },
        .flashedOnArray = { "1.1", "1.2", "1.5" },
        .uploads = 3 },
    { .name = "EmptyIssueListEntryNamesNoDrive",
        .overlay = "\"events\": [" + driveEvent("1.4", "\"serial-number\": \"\"") + "]",
        .expected = 1,
        .notInOutput = { "Below Mentioned Disk Drive" },
        .issueListExtra = "\n" },
    { .name = "SftpRefusedFallsBackToFtp",
        .overlay = "\"file_transfer\": {\"sftp_login\": \"refuse\"}, \"ldap\": {\"parameters\": "
                   "{\"ldap-protocol\": \"Disabled\"}}",
        .expected = 1,
        .output = { "Log-in with SFTP failed. Now Vantor Component will try to log-in with FTP\\r\\nVantor "
                    "Component will "
                    "enable FTP if it is disabled in the array\\r\\n",
            "\\r\\n Vantor Component will enable FTP if it is disabled in the array\\r\\n" },
        .engineLog = { "Login with SFTP failed. Now Vantor Component will try to log-in with FTP" } },
    { .name = "SftpRefusedWithDirectoryLogInsOn",
        .overlay = "\"file_transfer\": {\"sftp_login\": \"refuse\"}",
        .expected = 0,
        .output
        = { "callback Device flash not attempted during flash due to SFTP/FTP login failure for disk -  "
            "XR1200MM0009 : disk:1:5\\r\\n",
            "LDAP is enabled on the array. Hence FTP fall back flashing will not be attempted." },
        .engineLog = { "Flashing unsuccessful due to SFTP/FTP connection failure for disk(s) - " },
        .notInEngineLog = { "Now Vantor Component will try to log-in with FTP" },
        .flashedOnArray = {},
        .uploads = 0 },
    { .name = "SinglePortedDriveWithItsOwnerUnreachable",
        .overlay = "\"events\": [" + driveEvent("1.5", "\"dual-port\": \"0\", \"attributes\": \"B\"") + "]",
        .expected = 4,
        .output = { "callback The owner controller (Controller B) for this single ported drive is not "
                    "reachable through "
                    "network\\r\\n",
            "The owner controller (Controller B) for this single ported drive is not reachable through "
            "network\\r\\nPlease resolve it and run the vantor component again\\r\\n" },
        .flashedOnArray = { "1.1", "1.2", "1.3", "1.4" },
        .uploads = 4,
        .ownerUnserved = true },
    // The progress fetch that reads the first load's end comes within 2 s of it, the next drive's log-in 50 s
    // after it (waits of 30 s, 5 s and 15 s; all scaled). The refusal starts 35 s after the end: at the
    // factor 0.06 about 2 s after that fetch's turn and 0.9 s before that log-in.
    { .name = "LaterLogInFailureKeepsEarlierDrivesFlashed",
        .overlay
        = "\"events\": [{\"after\": {\"codeloads\": 1, \"seconds\": 35}, \"sftp_login\": \"refuse\"}]",
        .expected = 4,
        .output = { "callback Device flash Successful - XR1200MM0009 : disk:1:5\\n",
            "callback Device flash not attempted during flash due to SFTP/FTP login failure for disk -  "
            "XR1200MM0009 : "
            "disk:1:1\\r\\n" },
        .flashedOnArray = { "1.5" },
        .uploads = 1,
        .timeScale = "0.06" },
    { .name = "RefusedDriveIsNotReportedFlashedInAReflash",
        .overlay = "\"events\": [" + driveEvent("1.3", "\"revision\": \"N004\"") + ", "
            + driveEvent("1.4", "\"revision\": \"N004\"")
            + ", {\"after\": {\"seconds\": 0}, \"disk_group\": \"dg02\", \"properties\": {\"status\": "
              "\"OFFL\"}}]",
        .expected = 4,
        .output = { "callback Device flash not attempted as Vdisk/Disk-Group in OFFL State - XR1200MM0009 : "
                    "disk:1:3\\r\\n" },
        .notInOutput = { "Device flash Successful - XR1200MM0009 : disk:1:3",
            "Device flash Successful - XR1200MM0009 : disk:1:4" },
        .uploads = 3,
        .extraSwitches = { "/e" } },
    { .name = "FailedDiskGroupQueryIsARefusal",
        .overlay = "\"faults\": {\"show disks 1.1\": 1}",
        .expected = 4,
        .engineLog = { "Disk-group query for drive 1.1 failed" },
        .notInEngineLog = { "Flashing Drive disk:1:2" },
        .flashedOnArray = { "1.1", "1.3", "1.4", "1.5" },
        .uploads = 4 },
    { .name = "FtpLeftOnWhenItWasOnBefore",
        .overlay
        = "\"file_transfer\": {\"sftp_login\": \"refuse\"}, \"ldap\": {\"parameters\": {\"ldap-protocol\": "
          "\"Disabled\"}}, \"protocols\": {\"ftp\": \"Enabled\"}",
        .expected = 1,
        .protocols = { { "ftp", "Enabled" }, { "sftp", "Enabled" } } },
    { .name = "ArrayWithoutSftpUsesTheFtpOnlyUploader",
        .overlay = "\"protocols\": {\"sftp\": null, \"sftp-port\": null}",
        .expected = 1,
        .output = { "ftp\tUPLOAD\tmanage\tdisk:1:5\t" },
        .engineLog
        = { "Enabling FTP protocol in controller..", "Vantor Component will restore initial FTP setting ," },
        .notInEngineLog = { "Login to controller using SFTP was successful" },
        .protocols = { { "ftp", "Disabled" }, { "sftp", "" } } },
    // The owner pass logs in to controller B; the disk-group queries that follow go to controller A with A's
    // own session.
    { .name = "SinglePortedDriveOwnedByControllerB",
        .overlay = "\"events\": [" + driveEvent("1.2", "\"dual-port\": \"0\"") + "]",
        .expected = 1,
        .output = { "callback Device flash Successful - XR1200MM0009 : disk:1:2\\n" },
        .notInEngineLog = { "Disk-group query for drive", "Invalid session key." } },
    // Pass A (drives 1.4 and 1.5) ends at the refused SFTP log-in; the log-ins of pass B succeed.
    { .name = "DriveLeftUntriedByAFailedLogInIsALogInFailure",
        .overlay = "\"file_transfer\": {\"sftp_login\": \"refuse\"}, \"events\": ["
            + driveEvent("1.4", "\"virtual-disk-serial\": \"\"")
            + ", {\"after\": {\"sftp_logins\": 1}, \"sftp_login\": \"accept\"}]",
        .expected = 4,
        .output
        = { "callback Device flash not attempted during flash due to SFTP/FTP login failure for disk -  "
            "XR1200MM0009 : disk:1:5\\r\\n",
            "callback Device flash not attempted during flash due to SFTP/FTP login failure for disk -  "
            "XR1200MM0009 : disk:1:4\\r\\n",
            "callback Device flash Successful - XR1200MM0009 : disk:1:3\\n",
            "callback Device flash Successful - XR1200MM0009 : disk:1:1\\n" },
        .notInOutput = { "health reason" },
        .flashedOnArray = { "1.1", "1.2", "1.3" },
        .uploads = 3 },
    // The disk-group query after drive 1.1 fails, which ends dg01 before drive 1.2; the log-in for drive 1.3
    // fails later. Drive 1.2 was left untried by the failed query, not by a log-in. That log-in comes 45 s
    // after the second load's end (waits of 30 s and 15 s), the fetch that reads the end within 2 s of it.
    // The refusal starts 30 s after the end: at the factor 0.06 about 1.7 s after that fetch's turn and 0.9 s
    // before that log-in.
    { .name = "DriveLeftUntriedByAFailedQueryIsNoLogInFailure",
        .overlay = "\"faults\": {\"show disks 1.1\": 1}, \"events\": [{\"after\": {\"codeloads\": 2, "
                   "\"seconds\": 30}, \"sftp_login\": \"refuse\"}]",
        .expected = 4,
        .output
        = { "callback Device flash not attempted during flash due to SFTP/FTP login failure for disk -  "
            "XR1200MM0009 : disk:1:4\\r\\n",
            "callback Device flash not attempted during flash due to SFTP/FTP login failure for disk -  "
            "XR1200MM0009 : disk:1:3\\r\\n",
            "callback Device flash not attempted during flash due to health reason of the disk or "
            "vdisk/disk-group! -  XR1200MM0009 : disk:1:2\\r\\n",
            "callback Device flash Successful - XR1200MM0009 : disk:1:1\\n" },
        .notInOutput = { "login failure for disk -  XR1200MM0009 : disk:1:2" },
        .engineLog = { "Disk-group query for drive 1.1 failed" },
        .flashedOnArray = { "1.1", "1.5" },
        .uploads = 2,
        .timeScale = "0.06" },
    // Controller A forgets its sessions after the second code load (drive 1.1), as a restart would: the query
    // that follows logs in to it once more, and no drive is left out.
    { .name = "ControllerForgetsItsSessionsMidRun",
        .overlay = "\"events\": [{\"after\": {\"codeloads\": 2}, \"drop_sessions\": \"{A}\"}]",
        .expected = 1,
        .notInOutput = { "health reason" },
        .engineLog = { "Flashing succeeded for disk(s)- 1:5, 1:4, 1:3, 1:2, 1:1." },
        .notInEngineLog = { "Disk-group query for drive" },
        .uploadsChecked = true,
        .sessionRenewals = 1 },
    { .name = "SftpSwitchedOffAgainWhenThisProgramEnabledIt",
        .overlay = "\"protocols\": {\"sftp\": \"Disabled\"}",
        .expected = 1,
        .protocols = { { "ftp", "Disabled" }, { "sftp", "Disabled" } } },
    // The controller answers each image's write 3 s late and reports the previous drive's finished load until
    // then, while the first progress fetch comes 2 s after the upload began (scaled). A load taken for ended
    // that early is still running when the next drive's upload cuts it off: the load (100 s) outlasts the
    // waits until then (30 s, 5 s and 15 s); over FTP the push also waits a minute for the STOR's final
    // reply, which a load of 150 s outlasts.
    { .name = "SlowAcceptOverSftp",
        .overlay = "\"file_transfer\": {\"accept_ms\": 3000}, \"codeload\": {\"line_ms\": 20000}",
        .viaHost = true,
        .expected = 1,
        .output = successes,
        .engineLog = slowAcceptLog,
        .uploadsChecked = true },
    { .name = "SlowAcceptOverFtp",
        .overlay = "\"file_transfer\": {\"sftp_login\": \"refuse\", \"accept_ms\": 3000}, \"ldap\": "
                   "{\"parameters\": {\"ldap-protocol\": \"Disabled\"}}, \"codeload\": {\"line_ms\": 30000}",
        .viaHost = true,
        .expected = 1,
        .output = successes,
        .engineLog = joined(slowAcceptLog,
            { "Login with SFTP failed. Now Vantor Component will try to log-in with FTP",
                "UPLOAD: protocol used: ftp " }),
        .uploadsChecked = true },
    // The controller keeps the previous drive's finished report after it accepted the next image and clears
    // it only when that image's load begins, 5 s (scaled) after the image arrived: the fetches in between
    // come after the image was sent and read the previous drive's report. A load taken for ended that early
    // is still running when the next drive's upload cuts it off: the load (105 s) outlasts the waits until
    // then (30 s, 5 s and 15 s); with the STOR's reply held the push also waits a minute for it, which a load
    // of 155 s outlasts.
    { .name = "LateClearOverSftp",
        .overlay = "\"codeload\": {\"begin_ms\": 5000, \"line_ms\": 20000}",
        .viaHost = true,
        .expected = 1,
        .output = successes,
        .engineLog = lateClearLog,
        .uploadsChecked = true },
    { .name = "LateClearOverFtpReplyHeld",
        .overlay = overFtp
            + "\"file_transfer\": {\"sftp_login\": \"refuse\"}, \"codeload\": {\"begin_ms\": 5000, "
              "\"line_ms\": 30000}",
        .viaHost = true,
        .expected = 1,
        .output = successes,
        .engineLog = joined(lateClearLog, { "UPLOAD: protocol used: ftp " }),
        .uploadsChecked = true },
    { .name = "LateClearOverFtpReplyAtOnce",
        .overlay = overFtp
            + "\"file_transfer\": {\"sftp_login\": \"refuse\", \"ftp_reply\": \"at-once\"}, "
              "\"codeload\": {\"begin_ms\": 5000, \"line_ms\": 20000}",
        .viaHost = true,
        .expected = 1,
        .output = successes,
        .engineLog = joined(lateClearLog, { "UPLOAD: protocol used: ftp " }),
        .uploadsChecked = true },
    // The controller refuses drive 1.1's file, or its upload is cut after 8 KiB (libcurl reads the bundle,
    // past 64 KiB, in pieces of 64 KiB): the push ends in error before the image was sent, so no code load
    // follows. The drive's step ends within 60 s (scaled) of the error,
    // not after the ten-minute budget and the 15 s pause, and the run goes on to the other drives.
    { .name = "SftpWriteRefusedForOneDrive",
        .overlay = "\"drive_outcomes\": {\"1.1\": \"refused\"}",
        .viaHost = true,
        .expected = 4,
        .output = joined(unsentImageOutput, { "sftp\tUPLOAD\tmanage\tdisk:1:1\t0\trefused" }),
        .engineLog = joined(unsentImageLog, { "ERROR:UPLOAD: Curl API returned with  : 9 *****" }),
        .notInEngineLog = { "Forcefully terminating" },
        .flashedOnArray = { "1.2", "1.3", "1.4", "1.5" },
        .stepEndAfterErrorSeconds = 60 },
    { .name = "SftpCutMidFileForOneDrive",
        .overlay = "\"drive_outcomes\": {\"1.1\": {\"cut_after\": 8192}}",
        .viaHost = true,
        .expected = 4,
        .output = joined(unsentImageOutput, { "sftp\tUPLOAD\tmanage\tdisk:1:1\t8192\tcut" }),
        .engineLog = joined(unsentImageLog, { "ERROR:UPLOAD: Curl API returned with  : 79 *****" }),
        .notInEngineLog = { "Forcefully terminating" },
        .flashedOnArray = { "1.2", "1.3", "1.4", "1.5" },
        .stepEndAfterErrorSeconds = 60 },
    { .name = "FtpStorRefusedForOneDrive",
        .overlay = overFtp
            + "\"file_transfer\": {\"sftp_login\": \"refuse\"}, \"drive_outcomes\": {\"1.1\": \"refused\"}",
        .viaHost = true,
        .expected = 4,
        .output = joined(unsentImageOutput, { "ftp\tUPLOAD\tmanage\tdisk:1:1\t0\trefused" }),
        .engineLog = joined(unsentImageLog,
            { "ERROR:UPLOAD: Curl API returned with  : 25 *****", "UPLOAD: protocol used: ftp " }),
        .notInEngineLog = { "Forcefully terminating" },
        .flashedOnArray = { "1.2", "1.3", "1.4", "1.5" },
        .stepEndAfterErrorSeconds = 60 },
};

void PrintTo(const RunCase& row, std::ostream* out)
{
    *out << row.name;
}

class FlashRun : public ::testing::TestWithParam<RunCase> {
protected:
    void SetUp() override
    {
        dir_ = std::make_unique<kvotest::TempDir>();
        ASSERT_TRUE(plugintest::makeSamplePackage(dir_->path()));
        std::filesystem::create_directories(dir_->file("drive"));
    }

    std::unique_ptr<kvotest::TempDir> dir_;
};

TEST_P(FlashRun, Scenario)
{
    const RunCase& row = GetParam();
    // Each row has addresses of its own: rows run side by side.
    int index = 0;
    while (std::string(cases[index].name) != row.name)
        ++index;
    const int number = flashrun::freeAddressNumber(10 + 2 * index);
    const std::string a = flashrun::address(number);
    const std::string b = flashrun::address(number + 1);
    const std::string bInScenario = row.ownerUnserved ? flashrun::address(250) : b;
    std::string overlay = "\"controllers\": {\"A\": {\"properties\": {\"ip-address\": \"" + a
        + "\"}}, \"B\": {\"properties\": {\"ip-address\": \"" + bInScenario + "\"}}}";
    if (!row.overlay.empty()) {
        std::string rowOverlay = row.overlay;
        for (size_t at = rowOverlay.find("{A}"); at != std::string::npos; at = rowOverlay.find("{A}", at))
            rowOverlay.replace(at, 3, a);
        overlay += ", " + rowOverlay;
    }
    if (!row.issueListExtra.empty())
        dir_->write(
            "HDDWithIssuesSNs", kvotest::readFile(dir_->file("HDDWithIssuesSNs")) + row.issueListExtra);

    FlashArray array(*dir_, a, row.ownerUnserved ? std::string() : b, overlay, row.timeScale);
    ASSERT_TRUE(array.start()) << array.errors();

    std::vector<std::string> argv;
    std::map<std::string, std::string> env { { "SYSTEMDRIVE", dir_->file("drive") }, { "LC_ALL", "C" },
        { "KVO_TIME_SCALE", row.timeScale } };
    if (row.viaHost) {
        argv = { KVOSETUP_PATH, "/nui", std::string("/lib:") + VORPANE_PATH };
    } else {
        argv = { PLUGIN_DRIVER_PATH, std::string("/lib:") + VORPANE_PATH, "/s" };
        env["KVO_DRIVER_CALLS"] = "3,5,install,status,live,wrapup";
    }
    for (const std::string& s : flashrun::flashSwitches(a))
        argv.push_back(s);
    argv.insert(argv.end(), row.extraSwitches.begin(), row.extraSwitches.end());
    const plugintest::ChildResult run = plugintest::runChild(argv, env, dir_->path());
    array.stop();

    const std::string engineLog
        = kvotest::readFile(dir_->file("drive/kvosystem/log/" + flashrun::engineLogName(a)));
    if (row.viaHost) {
        EXPECT_EQ(run.exitCode, row.expected) << run.output;
    } else {
        ASSERT_EQ(run.exitCode, 0) << run.output;
        EXPECT_EQ(plugintest::lineStartingWith(run.output, "install ").substr(0, 9),
            "install " + std::to_string(row.expected))
            << run.output;
    }
    std::string uploadLines;
    for (const std::string& line : array.transferLines("UPLOAD"))
        uploadLines += line + "\n";
    const std::string seen = run.output + uploadLines + kvotest::readFile(dir_->file("array-requests.log"));
    for (const std::string& text : row.output)
        EXPECT_NE(seen.find(text), std::string::npos) << "missing: " << text << "\n" << run.output;
    for (const std::string& text : row.notInOutput)
        EXPECT_EQ(run.output.find(text), std::string::npos) << "unexpected: " << text;
    for (const std::string& text : row.engineLog)
        EXPECT_NE(engineLog.find(text), std::string::npos) << "missing in the engine log: " << text;
    for (const std::string& text : row.notInEngineLog)
        EXPECT_EQ(engineLog.find(text), std::string::npos) << "unexpected in the engine log: " << text;
    // Each drive's progress lines are its own code load's, however soon the first fetch comes.
    const std::string flashingText = "Flashing Drive ", startedText = "| Code load started: ";
    std::string flashing;
    for (const std::string& line : plugintest::lines(engineLog)) {
        const std::size_t drive = line.find(flashingText);
        if (drive != std::string::npos) {
            const std::size_t from = drive + flashingText.size();
            flashing = line.substr(from, line.find(' ', from) - from);
        }
        const std::size_t started = line.find(startedText);
        if (started != std::string::npos) {
            EXPECT_EQ(line.substr(started + startedText.size()), flashing) << line;
        }
    }

    if (row.stepEndAfterErrorSeconds > 0) {
        const long long took = kvotest::msBetweenLines(
            engineLog, "ERROR:UPLOAD: Curl API returned with", "Device flash status  = ");
        EXPECT_GE(took, 0);
        EXPECT_LT(took, row.stepEndAfterErrorSeconds * 1000 * std::stod(row.timeScale)) << took;
    }

    EXPECT_EQ(array.transferLines("UPLOAD").size(), row.uploads) << uploadLines;
    if (row.uploadsChecked) {
        for (const std::string& line : array.transferLines("UPLOAD"))
            EXPECT_TRUE(line.size() > 8 && line.compare(line.size() - 8, 8, "\tchecked") == 0) << line;
    }
    const std::string renewal = "The session at " + a + " has ended (Invalid session key.): logging in again";
    EXPECT_EQ(kvotest::count(engineLog, renewal), row.sessionRenewals);
    for (const std::string& drive : allDrives) {
        const bool flashed = std::find(row.flashedOnArray.begin(), row.flashedOnArray.end(), drive)
            != row.flashedOnArray.end();
        EXPECT_EQ(array.revision(drive), flashed ? "N004" : "N003") << drive;
    }
    for (const auto& [name, value] : row.protocols)
        EXPECT_EQ(array.protocol(name), value) << name;
}

INSTANTIATE_TEST_SUITE_P(Rows, FlashRun, ::testing::ValuesIn(cases),
    [](const ::testing::TestParamInfo<RunCase>& info) { return std::string(info.param.name); });

} // namespace

namespace {

// Install with a small message buffer and a host that calls the exports back from its log callback: the
// summary is cut to the buffer and terminated inside it, and the calls made while Install runs are refused.
TEST(FlashRunInstall, SmallMessageBufferAndCallsDuringInstall)
{
    kvotest::TempDir dir;
    ASSERT_TRUE(plugintest::makeSamplePackage(dir.path()));
    std::filesystem::create_directories(dir.file("drive"));
    const int number = flashrun::freeAddressNumber(90);
    const std::string a = flashrun::address(number);
    FlashArray array(dir, a, flashrun::address(number + 1),
        "\"controllers\": {\"A\": {\"properties\": {\"ip-address\": \"" + a
            + "\"}}, \"B\": {\"properties\": {\"ip-address\": \"" + flashrun::address(number + 1)
            + "\"}}}, \"file_transfer\": {\"sftp_login\": \"refuse\"}");
    ASSERT_TRUE(array.start()) << array.errors();
    std::vector<std::string> argv { INSTALL_PROBE_PATH, std::string("/lib:") + VORPANE_PATH, "/s" };
    for (const std::string& s : flashrun::flashSwitches(a))
        argv.push_back(s);
    const plugintest::ChildResult run = plugintest::runChild(argv,
        { { "SYSTEMDRIVE", dir.file("drive") }, { "LC_ALL", "C" },
            { "KVO_TIME_SCALE", flashrun::timeScale() }, { "KVO_PROBE_MESSAGE_UNITS", "40" } },
        dir.path());
    array.stop();
    ASSERT_EQ(run.exitCode, 0) << run.output;
    EXPECT_NE(
        run.output.find("reentry GetProperty 0\nreentry Install 0\nreentry WrapUp 0\n"), std::string::npos)
        << run.output;
    // The summary ("Please resolve these issues and then run ...") is longer than the buffer: 39 units and
    // the terminator, nothing behind them.
    EXPECT_NE(
        run.output.find("install 0 length=39 guard=intact message=Please resolve these issues and then ru\n"),
        std::string::npos)
        << run.output;
    EXPECT_NE(run.output.find("wrapup 1"), std::string::npos);
    const std::string engineLog
        = kvotest::readFile(dir.file("drive/kvosystem/log/" + flashrun::engineLogName(a)));
    for (const char* name : { "GetProperty", "Install", "WrapUp" })
        EXPECT_NE(engineLog.find(std::string(name) + " called while Install is running: refused"),
            std::string::npos)
            << name;
    // The one Install that ran gave back what it changed once: no second restore from the refused calls.
    EXPECT_EQ(array.transferLines("UPLOAD").size(), 0u);
}

} // namespace

namespace {

// The install dialog on the offscreen platform with the real plug-in: while the plug-in waits and uploads,
// the host's timer keeps ticking and brings the status line (the drive being flashed) and the live view up
// to date.
TEST(FlashRunDialog, HostTimerRefreshesTheStatusLineDuringTheRun)
{
    kvotest::TempDir dir;
    ASSERT_TRUE(plugintest::makeSamplePackage(dir.path()));
    std::filesystem::create_directories(dir.file("drive"));
    const int number = flashrun::freeAddressNumber(92);
    const std::string a = flashrun::address(number);
    FlashArray array(dir, a, flashrun::address(number + 1),
        "\"controllers\": {\"A\": {\"properties\": {\"ip-address\": \"" + a
            + "\"}}, \"B\": {\"properties\": {\"ip-address\": \"" + flashrun::address(number + 1) + "\"}}}");
    ASSERT_TRUE(array.start()) << array.errors();
    std::vector<std::string> argv { DIALOG_PROBE_PATH, std::string("/lib:") + VORPANE_PATH };
    for (const std::string& s : flashrun::flashSwitches(a))
        argv.push_back(s);
    const plugintest::ChildResult run = plugintest::runChild(argv,
        { { "SYSTEMDRIVE", dir.file("drive") }, { "LC_ALL", "C" },
            { "KVO_TIME_SCALE", flashrun::timeScale() }, { "QT_QPA_PLATFORM", "offscreen" } },
        dir.path());
    array.stop();
    ASSERT_EQ(run.exitCode, 0) << run.output;
    EXPECT_NE(run.output.find("result 1 page2 1"), std::string::npos) << run.output;

    int snapshots = 0, firstTicks = 0, lastTicks = 0, firstLive = 0, lastLive = 0;
    char statusTexts[4096] = {};
    const std::string during = plugintest::lineStartingWith(run.output, "during ");
    ASSERT_EQ(std::sscanf(during.c_str(), "during %d ticks %d %d status-texts %4095[^\n]", &snapshots,
                  &firstTicks, &lastTicks, statusTexts),
        4)
        << run.output;
    const std::string growth = plugintest::lineStartingWith(run.output, "live-growth ");
    ASSERT_EQ(std::sscanf(growth.c_str(), "live-growth %d %d", &firstLive, &lastLive), 2) << run.output;
    // A look every 20 ms over a run of several seconds, with the timer ticking every 0.3 s between.
    EXPECT_GE(snapshots, 20);
    EXPECT_GE(lastTicks - firstTicks, 5);
    EXPECT_GT(lastLive, firstLive);
    // The status line followed the drives through the passes.
    const std::string texts = statusTexts;
    for (const char* drive : { "disk:1:5", "disk:1:1", "disk:1:4" })
        EXPECT_NE(texts.find(std::string("Flashing drive ") + drive + " - please wait..."), std::string::npos)
            << texts;
    EXPECT_EQ(array.transferLines("UPLOAD").size(), 5u);
}

} // namespace
