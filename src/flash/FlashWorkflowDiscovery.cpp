// The flash workflow's discovery: the log-in and inventory once per load, the device tree and its reports.
#include "array/Tarq_Info.h"
#include "flash/FlashWorkflow.h"
#include "flash/TarqRoot.h"
#include "framework/HostMessages.h"
#include "framework/Logging.h"
#include "framework/TarqVantorComponent.h"

namespace {

// Printed to the console and logged when the inventory returns 4; the console text ends in a
// newline and the log text does not.
const char* const wrongAddressConsole = "Please run the vantor component with the correct IP address\n";
const char* const wrongAddressLog = "Please retry with the correct IP address";
// A printf format whose two %s take the logon user group first and then the user name; used for
// result 11 when the user is an LDAP user.
const char* const noManageGroup
    = "User-Group %s to which the user %s belongs does not have the manage role.\nPlease ensure the user "
      "belongs to the User-Group with the manage role. If the user is part of multiple User-Groups, then all "
      "the User-Groups must have the manage role.\nPlease re-run the vantor component after ensuring the "
      "above "
      "condition(s) are met.\n";
// The non-LDAP pair for result 11.
const char* const noManageConsole = "Please run the vantor component with user having Manage access rights\n";
const char* const noManageLog = "Please retry with user having Manage access rights";
// Printed and logged for result 12, which also makes the flash run stop right after discovery.
const char* const badLoginConsole
    = "Please run the vantor component with the correct username/password having Manage access rights\n";
const char* const badLoginLog
    = "Please retry with the correct username/password having Manage access rights\n";
// Format for result 19 with an LDAP user: the group first, then the user name, as with the
// manage-role text.
const char* const noFtpGroup
    = "User-Group %s to which the user %s belongs does not have FTP/SFTP interface access.\nPlease ensure "
      "the "
      "user belongs to a User-Group with FTP/SFTP interface access. If the user is part of multiple "
      "User-Groups, then all the User-Groups must have FTP/SFTP access.\nPlease re-run the vantor component "
      "after ensuring the above condition(s) are met.\n";
// The non-LDAP pair for result 19.
const char* const noFtpConsole = "Please re-run the Vantor component with user having FTP access \n";
const char* const noFtpLog = "Please re-run the Vantor component with user having FTP access\n";
// Logged after every inventory result, success or failure, whenever the array reports LDAP
// enabled.
const char* const ldapEnabled = "LDAP is enabled in the storage controller.";

} // namespace

// discoveryDone is set before the log-in, so a second call in the same load returns at once even
// when the first log-in or inventory failed; restoreProtocols clears it, which allows a fresh
// discovery on the next load.
void FlashWorkflow::discover()
{
    if (discoveryDone)
        return;
    TarqVantorComponent* VC_Ptr = runState();
    // Without accepted options the client has no address or credentials: nothing is sent to the array.
    if (!sessionStarted)
        return;
    util::log("DISCOVERY...\n");
    util::log("Flash Engine Version :  %s\n", engineVersion);
    discoveryDone = 1;

    // Each later log-in form is tried only while the login state is still not 1; the basic form
    // also needs isMailFormUser.
    Tarq_Info* info = client();
    info->httpsLoginHashed();
    if (info->getLoginState() != 1 && info->isMailFormUser())
        info->httpsLoginBasic();
    if (info->getLoginState() != 1)
        info->httpsLoginBase64();

    // The inventory result becomes the run status unchanged, whatever the log-in calls above
    // achieved.
    const int result = info->runInventory();
    VC_Ptr->runStatus = result;

    // Read for every result, so that the error texts below can name the user group and user.
    ldapUser = info->isLdapUser() ? 1 : 0;
    logonUserGroup = info->getLogonUserGroup();
    logonUserName = info->getUserName();

    // Only result 0 builds the device tree. Any other code leaves the tree and driveRecords as
    // they were, and codes without a case here change nothing but the run status.
    switch (result) {
    case 0:
        root->build(info, driveRecords);
        controllerReport();
        info->checkArraySettings();
        break;
    case 4:
        VC_Ptr->print("%s", wrongAddressConsole);
        util::log("%s", wrongAddressLog);
        break;
    case 11:
        if (ldapUser) {
            VC_Ptr->print(noManageGroup, logonUserGroup.c_str(), logonUserName.c_str());
            util::log(noManageGroup, logonUserGroup.c_str(), logonUserName.c_str());
        } else {
            VC_Ptr->print("%s", noManageConsole);
            util::log("%s", noManageLog);
        }
        break;
    case 12:
        VC_Ptr->print("%s", badLoginConsole);
        util::log("%s", badLoginLog);
        break;
    case 19:
        if (ldapUser) {
            VC_Ptr->print(noFtpGroup, logonUserGroup.c_str(), logonUserName.c_str());
            util::log(noFtpGroup, logonUserGroup.c_str(), logonUserName.c_str());
        } else {
            VC_Ptr->print("%s", noFtpConsole);
            util::log("%s", noFtpLog);
        }
        break;
    default:
        break;
    }
    if (info->isLdapEnabled())
        util::log("%s", ldapEnabled);
}

// Asks the tree for the devices that the targetDevice rule selects from driveRecords; matches are
// appended to devices and existing entries stay.
void FlashWorkflow::forEachDevice(std::vector<Device*>& devices)
{
    root->collect(VantorComponent::targetDevice, runState(), driveRecords, devices);
}

// Index 0 is reported as controller A and index 1 as B; the records are bound by reference to the
// client's data.
void FlashWorkflow::controllerReport()
{
    Tarq_Info* info = client();
    const struct {
        const char* letter;
        const ControllerInfo& record;
    } controllers[] = { { "A", info->getController(0) }, { "B", info->getController(1) } };
    for (const auto& controller : controllers) {
        const std::string name = std::string("Controller ") + controller.letter;
        // Any found value other than 1 counts as missing, and that controller gets no status line.
        if (controller.record.found != 1) {
            hostLiveMessage(name + " Not Found.");
            continue;
        }
        hostLiveMessage(
            name + " Found - " + controller.record.ipAddress + "  FW Ver: " + controller.record.version);
        std::string status = name + " Status - ";
        // An operational value other than 1 or 0 leaves the line as "Controller X Status - " with
        // no word after it.
        if (controller.record.operational == 1)
            status += " Operational ";
        else if (controller.record.operational == 0)
            status += " Down ";
        hostLiveMessage(status);
    }
}

// A linear, case-sensitive exact-match lookup: "QTDN" gives "Quarantined with down disk", while
// "qtdn" or "UP" come back unchanged.
std::string FlashWorkflow::healthText(const std::string& state)
{
    static const struct {
        const char* code;
        const char* words;
    } words[] = {
        { "CRIT", "Critical" },
        { "QTOF", "Quarantined offline" },
        { "QTCR", "Quarantined critical" },
        { "QTDN", "Quarantined with down disk" },
        { "STOP", "Stop" },
        { "OFFL", "Offline" },
        { "UNKN", "Unknown" },
        { "DMGD", "Damaged" },
    };
    for (const auto& entry : words)
        if (state == entry.code)
            return entry.words;
    // A code the table does not know is shown as the array reports it.
    return state;
}
