// The array client: the command-step machine.
#include "array/Tarq_Info.h"

#include "array/Tarq_InfoXml.h"
#include "framework/Logging.h"
#include "platform/Clock.h"

#include <QTimer>

#include <algorithm>

using namespace tarq;

namespace {

// Each constant below is sent as a CLI command text. The ones ending in a space get a quoted or
// plain argument appended by the caller.
const char* const CmdPager = "set cli-parameters api pager disabled";

const char* const CmdShowSystem = "show system";

const char* const CmdLocale = "set cli-parameters locale en";

const char* const CmdShowUsers = "show users ";

const char* const CmdWhoami = "whoami";

const char* const CmdShowLdap = "show ldap-parameters";

const char* const CmdShowUserGroups = "show user-groups ";

const char* const CmdShowConfiguration = "show configuration";

const char* const CmdShowProtocols = "show protocols";

const char* const CmdEnableSftp = "set protocols sftp enabled";

const char* const CmdEnableFtp = "set protocols ftp enabled";

const char* const CmdDisableFtp = "set protocols ftp disabled";

const char* const CmdDisableSftp = "set protocols sftp disabled";

const char* const CmdAdvancedSettings = "show advanced-settings";

const char* const CmdShowVdisks = "show vdisks";

const char* const CmdShowDiskGroups = "show disk-groups";

const char* const CmdShowDisks = "show disks ";

const char* const TextInventoryFailed = "Exiting - Device inventory failed!";

// Raw duration before platform::scaledMs adjusts it, used to arm sleepTimer_ while the vdisk
// listing is collected.
const int ListingWatchdogMs = 60000;

// Slept synchronously right after the enable-SFTP request is sent, so the calling thread is
// blocked for this long.
const int SftpSettleMs = 10000;

// Process-wide: "Device Inventory successful" is reported for the first two inventories only.
int inventoryReports = 0;

// Process-wide like inventoryReports: only the first successful telnet command in the process logs
// the login and raises familyCheck_, and later Tarq_Info objects do not.
bool telnetLoginReported = false;

bool startsWith(const std::string& text, const char* prefix)
{
    // rfind starting at position 0 can only match at the start, so this is a prefix test. An empty
    // prefix always matches.
    return text.rfind(prefix, 0) == 0;
}

} // namespace

// ---------------------------------------------------------------------------------------------------------
// Command steps

void Tarq_Info::sendCommand(const std::string& command)
{
    // useTelnet_ picks the transport. The answer comes back later and is handled by dispatchStep
    // against the current step_.
    if (useTelnet_)
        sendTelnetCommand(command);
    else
        sendHttpsCommand(command);
}

// The reader is restarted, and the first return-code PROPERTY decides: "0" or non-numeric text
// passes, while "-3" or "1" fails. An answer without return-code passes unless the XML itself
// could not be read.
bool Tarq_Info::checkReturnCode()
{
    restart(reader_, answerText_);
    while (nextStart(reader_, "PROPERTY")) {
        if (elementName(reader_) == QLatin1String("return-code")) {
            // IncludeChildElements keeps the text even when the property holds nested elements,
            // and an XML error here falls through to the error log below.
            const QString text = reader_.readElementText(QXmlStreamReader::IncludeChildElements);
            if (reader_.hasError())
                break;
            bool ok = false;
            const int code = text.toInt(&ok, 10);
            // Unparsable text counts as success, so only a numeric non-zero code fails the step.
            return !ok || code == 0;
        }
    }
    if (!reader_.hasError())
        return true;
    util::log(useTelnet_ ? "telnet: XML Reader Error - %s line %d column %d character offset %d"
                         : "https: XML Reader Error - %s line %d column %d character offset %d",
        reader_.errorString().toStdString().c_str(), static_cast<int>(reader_.lineNumber()),
        static_cast<int>(reader_.columnNumber()), static_cast<int>(reader_.characterOffset()));
    return false;
}

// Called once per answer. step_ names the command whose answer this is, and each case parses it
// and either sends the next command with sendStep or ends the loop. For example, an inventory over
// telnet goes 1, 2, 3, then 16 (or 17, 19, 18), then 5.
void Tarq_Info::dispatchStep()
{
    if (!checkReturnCode()) {
        // When renewSession reports true, this answer is left to it and nothing else happens here.
        if (renewSession())
            return;
        util::log(useTelnet_ ? "telnet: command error" : "https: command error");
        if (operation_ == OpInventory) {
            util::log("%s", TextInventoryFailed);
            consolePrint("Exiting - Device inventory failed!\n");
        }
        result_ = ResultCommandError;
        endLoop();
        return;
    }
    util::log(useTelnet_ ? "telnet: Command successful (%d)" : "https: Command successful (%d)", step_);
    if (useTelnet_ && !telnetLoginReported) {
        telnetLoginReported = true;
        util::log("Login to array is successful by local user.\n");
        familyCheck_ = 1;
    }

    switch (step_) {
    // Only inventory and reread send show system first. Every other operation falls through to the
    // log-in follow-up as if show system had already been answered.
    case 1:
        if (operation_ == OpInventory || operation_ == OpReread) {
            sendStep(CmdShowSystem, 2, "show system (%d)");
            break;
        }
        [[fallthrough]];
    case 2:
        // model_ is filled by parseConfiguration, and for operations that skip show system it
        // keeps whatever an earlier parse left. These two model prefixes force generation Mk1 and
        // skip the locale command.
        if (startsWith(model_, "HVX-C1") || startsWith(model_, "HVX-C2")) {
            generation_ = "Mk1";
            afterLogin();
        } else if (useTelnet_) {
            sendStep(CmdLocale, 3, "set cli-parameters locale en (%d)");
        } else {
            afterLogin();
        }
        break;
    case 3:
        afterLogin();
        break;
    case 16:
        accessCheck(parseUser(), true);
        break;
    case 17:
        parseWhoami();
        sendStep(CmdShowLdap, 19, "show ldap-parameters (%d)");
        break;
    case 19: {
        parseLdapParameters();
        const std::string group = "\"" + logonUserGroup_ + "\"";
        // The group name is wrapped in double quotes so that names with spaces stay one argument.
        sendStep(CmdShowUserGroups + group, 18, "show user-groups %s (%d)", group);
        break;
    }
    case 18:
        accessCheck(parseUserGroup(), false);
        break;
    // One show configuration answer feeds the configuration, drive and vdisk parsers. Each
    // restarts the shared reader over answerText_.
    case 5:
        parseConfiguration();
        parseDrives();
        parseVdisks();
        if (inventoryReports < 2) {
            ++inventoryReports;
            util::log("Device Inventory successful");
        }
        result_ = ResultSuccess;
        endLoop();
        break;
    case 24:
        parseDrives();
        parseVdisks();
        result_ = ResultSuccess;
        endLoop();
        break;
    case 6:
        parseLdapParameters();
        sendStep(CmdShowProtocols, 7, " show protocols (%d)");
        break;
    case 7:
        protocolDecision();
        break;
    case 8:
        sendStep(CmdAdvancedSettings, 10, "show advanced-settings (%d)");
        break;
    case 10:
        sendVdiskListing();
        break;
    // Reached both by the vdisk listing and by the disable commands. The watchdog is stopped so it
    // cannot end the operation a second time.
    case 35:
        sleepTimer_->stop();
        endLoop();
        break;
    case 37:
        result_ = ResultSuccess;
        endLoop();
        break;
    case 14:
        // Steps 14 and 15 fill vdiskAnswer_ in order: index 0 gets the vdisk status and index 1
        // gets the state of drive vdiskDrive_.
        vdiskAnswer_[0] = readVdiskStatus();
        sendStep(CmdShowDisks + vdiskDrive_, 15, "show disks %s (%d)", vdiskDrive_);
        break;
    case 15:
        vdiskAnswer_[1] = readDriveState();
        result_ = ResultSuccess;
        endLoop();
        break;
    default:
        break;
    }
}

// Picks the first command of the requested operation once the log-in steps are done.
void Tarq_Info::afterLogin()
{
    switch (operation_) {
    case OpInventory:
        if (ldapFormUser_) {
            sendStep(CmdWhoami, 17, "WHOAMI (%d)");
        } else {
            sendStep(CmdShowUsers + userName_, 16, "show users %s (%d)", userName_);
        }
        break;
    case OpEnableFtp:
        sendStep(CmdEnableFtp, 37, "set protocols ftp enabled (%d)");
        break;
    case OpDisableFtp:
        disableService(ftpEnabledByUs_, CmdDisableFtp, "Disabling FTP protocol in Controller. \n",
            "set protocols ftp disable (%d)");
        break;
    case OpVdiskQuery:
        sendVdiskQuery();
        break;
    case OpReread:
        sendStep(CmdShowConfiguration, 24, "show configuration (%d)");
        break;
    case OpDisableSftp:
        disableService(sftpEnabledByUs_, CmdDisableSftp, "Disabling SFTP protocol in Controller. \n",
            "set protocols sftp disabled (%d)");
        break;
    case OpSettingsCheck:
        sendFamilyCheck();
        break;
    default:
        // No other operation continues after its log-in; end it rather than leave it waiting.
        endLoop();
        break;
    }
}

// Without the family check, or when either controller's version starts with one of the listed
// old-family prefixes, the LDAP step 6 is skipped and the flow goes straight to show protocols at
// step 7.
void Tarq_Info::sendFamilyCheck()
{
    bool oldFamily = false;
    if (familyCheck_) {
        const std::string& a = controllerA_.version;
        const std::string& b = controllerB_.version;
        oldFamily = startsWith(b, "XJ100") || startsWith(b, "YB100") || startsWith(a, "XJ100")
            || startsWith(a, "YB100") || startsWith(a, "VN220");
    }
    if (familyCheck_ && !oldFamily) {
        sendStep(CmdShowLdap, 6, "show ldap-parameters (%d)");
    } else {
        sendStep(CmdShowProtocols, 7, " show protocols (%d)");
    }
}

// Inventory proceeds only with both the manage role and FTP access. Otherwise the refusal is
// latched and the loop ends; withMessages is false on the user-group path, so that refusal prints
// nothing.
void Tarq_Info::accessCheck(bool manage, bool withMessages)
{
    if (manage && ftpAccess_) {
        consolePrint("Device inventory in progress\n");
        util::log("Device inventory in progress");
        sendStep(CmdShowConfiguration, 5, "show configuration (%d)");
        return;
    }
    if (manage) {
        if (withMessages) {
            consolePrint("User does not have FTP access\n");
            util::log("User does not have FTP access\n");
        }
        result_ = ResultNoFtpAccess;
    } else {
        if (withMessages) {
            consolePrint("User does not have Manage access rights!\n");
            util::log("User does not have Manage access rights");
        }
        result_ = ResultNoManageRole;
    }
    latchRefusal();
    endLoop();
}

// Keeps the refusal in refusalLatch_ and latchedResult_ after result_ is written again by a later
// operation.
void Tarq_Info::latchRefusal()
{
    refusalLatch_ = 1;
    latchedResult_ = result_;
}

// Three outcomes: enable SFTP when it exists but is off; go to advanced settings when SFTP or FTP
// is already on; and otherwise enable FTP. The ...EnabledByUs_ flag that is set here later lets
// disableService undo only what this object turned on.
void Tarq_Info::protocolDecision()
{
    parseProtocols();
    if (sftpAvailable_ && !sftpEnabled_) {
        util::log("Enabling SFTP protocol in controller..\n");
        sftpEnabledByUs_ = 1;
        sendStep(CmdEnableSftp, 8, "set protocols Sftp enabled (%d)");
        platform::sleepMs(SftpSettleMs);
    } else if ((sftpAvailable_ && sftpEnabled_) || ftpEnabled_) {
        sendStep(CmdAdvancedSettings, 10, "show advanced-settings (%d)");
    } else {
        ftpEnabledByUs_ = 1;
        util::log("Enabling FTP protocol in controller..\n");
        sendStep(CmdEnableFtp, 8, "set protocols ftp enable (%d)");
    }
}

// The command goes out before step_ changes, so any answer handled after this call is matched
// against the new step.
void Tarq_Info::sendStep(const std::string& command, int step, const char* logFormat)
{
    sendCommand(command);
    step_ = step;
    util::log(logFormat, step_);
}

void Tarq_Info::sendStep(const std::string& command, int step, const char* logFormat, const std::string& what)
{
    sendCommand(command);
    step_ = step;
    util::log(logFormat, what.c_str(), step_);
}

void Tarq_Info::sendVdiskQuery()
{
    // vdiskKey_ only appears in the log; the command lists every vdisk or disk group, and
    // readVdiskStatus picks the matching serial out at step 14.
    sendStep(useShowVdisks_ ? CmdShowVdisks : CmdShowDiskGroups, 14,
        useShowVdisks_ ? "show vdisks [%s] (%d)" : "show disk-groups [%s] (%d)", vdiskKey_);
}

void Tarq_Info::disableService(
    bool enabledByUs, const char* command, const char* announce, const char* logFormat)
{
    // When the service was not enabled by this object, nothing is sent and the operation counts as
    // a success.
    if (!enabledByUs) {
        result_ = ResultSuccess;
        endLoop();
        return;
    }
    util::log("%s", announce);
    sendStep(command, 35, logFormat);
}

void Tarq_Info::sendVdiskListing()
{
    sendCommand(useShowVdisks_ ? CmdShowVdisks : CmdShowDiskGroups);
    util::log("collecting vdisks details");
    // step_ is set directly to 35 rather than through sendStep, so the listing's answer and the
    // watchdog lead to the same end step.
    step_ = 35;
    sleepTimer_->start(platform::scaledMs(ListingWatchdogMs));
    // The listing's watchdog bounds this request in time; it ends the operation with success.
    stopCommandBounds();
}
