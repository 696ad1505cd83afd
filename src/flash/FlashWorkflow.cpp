// The flash workflow's start-up: presets, the option parse, the session start and the version rules.
#include "flash/FlashWorkflow.h"

#include "array/ControllerInfo.h"
#include "array/LookupFiles.h"
#include "array/Tarq_Info.h"
#include "flash/TarqRoot.h"
#include "flash/VersionTail.h"
#include "framework/Error.h"
#include "framework/Logging.h"
#include "framework/TarqVantorComponent.h"
#include "platform/Environment.h"

#include <cstdio>
#include <cstring>

namespace {

// Stored as the component's description in init before any option is parsed.
const char* const flashDescription = "HVX HDD Firmware Flash";

const char* const usage
    = "OPTIONS:\n"
      "       /d FILE      Write discovery information in XML\n"
      "       /e           Flash even if the device is already up to date\n"
      "       /f           Always flash applicable devices (same as /e /g)\n"
      "       /g           Flash if the device has a later firmware\n"
      "       /h /?        Display this text and exit\n"
      "       /i FILE      Set the ROM image file name (+)\n"
      "       /m           Flash devices that might be shared\n"
      "       /q           Display all discovered devices\n"
      "       /s           Silent, do not display any text\n"
      "       /c           Do not uncompress the disk payload       /t DEVICEID  Add a device "
      "to flash/product id (e.g. /tHVX-A) (+)\n"
      "       /v VERSION   Set the ROM version (+)\n"
      "       /n IPADDR    Set the IP Addr (*)\n"
      "       /l UNAME\t   Set username (*)\n"
      "       /p PASSWD    Set password (*)\n"
      "       /w VNAME\t   Set vendor name for Non NK HDD \n"
      "   Options marked (+) are required for ROM flash.\n"
      "   Options marked (*) are required if not set in RV_USERNAME, RV_PASSWORD, "
      "RV_ADDRESS env variables\n";

// Each of these messages is printed by parseOptions for the first requirement it finds missing,
// and only when a flash is requested.
const char* const romFileRequired = "/iROMFILE is required for flashing\n";
const char* const targetRequired = "/tDEVICEID is required for flashing\n";
const char* const romVersionRequired = "/vROMVERSION is required for flashing\n";
const char* const cpldVersionRequired = "/zCPLDVERSION is required for flashing\n";
const char* const addressRequired
    = "/target IPADDR is required for flashing or set env variable RV_ADDRESS\n";
const char* const userRequired = "/user username is required for flashing or set env variable RV_USERNAME\n";
const char* const passwordRequired
    = "/passwd password is required for flashing or set env variable RV_PASSWORD\n";

// Switches whose value may stand joined to the letter.
const char* const joinedSwitches = "dilnptvwyz";

// Only /c clears this; uncompressWanted reports it. It is never set back to true, so a /c anywhere
// on the command line wins.
constinit bool uncompressByte = true;

// True only when the model starts with exactly "HVX-". An empty or shorter string, such as "HV",
// compares unequal and gives false.
bool isHvxModel(const std::string& model)
{
    return model.compare(0, 4, "HVX-") == 0;
}

// "******" for a value of six or more characters, as many asterisks as characters otherwise; the rest of
// the argument becomes zero bytes.
void maskArgument(char* argument, std::size_t valueLength)
{
    // Leaves the argument unchanged when the value's argument is null.
    if (argument == nullptr)
        return;
    const std::size_t length = std::strlen(argument);
    // For example, a value "abc" gives "***". A value "secret99" gives "******" followed by two
    // zero bytes, so the masked text never shows the value's real length above six.
    const std::size_t stars = valueLength < 6 ? valueLength : 6;
    for (std::size_t i = 0; i < length; ++i)
        argument[i] = i < stars ? '*' : '\0';
}

// One option of the command line as the parse reads it: a long option ("/target", "/user", "/passwd",
// "/vendor") or a switch letter, with the argument that holds its value (-1 for none) and where the value
// starts in it (2 for a value joined to the letter).
struct CommandOption {
    std::string longName;
    char letter = 0;
    int valueIndex = -1;
    std::size_t valueOffset = 0;

    // A password comes either from the long form "/passwd VALUE" or from the /p switch.
    bool isPassword() const { return longName == "/passwd" || (longName.empty() && letter == 'p'); }
    std::string value(char** argv) const
    {
        // A joined value such as "/ifile.bin" has offset 2, so the value read is "file.bin". A
        // switch without a value yields an empty string.
        return valueIndex < 0 ? std::string() : argv[valueIndex] + valueOffset;
    }
};

// Walks the options in order, calling visit for each until it returns false. A value switch given last has
// nothing to take and is left out; so are arguments that are no option.
template <typename Visit> void walkOptions(int argc, char** argv, Visit visit)
{
    for (int i = 1; i < argc && argv != nullptr; ++i) {
        if (argv[i] == nullptr)
            continue;
        const std::string argument = argv[i];
        // A value may only be taken from a following argument that exists and is not null.
        const bool hasNext = i + 1 < argc && argv[i + 1] != nullptr;
        CommandOption option;
        if (argument == "/target" || argument == "/user" || argument == "/passwd" || argument == "/vendor") {
            if (!hasNext)
                continue;
            option.longName = argument;
            // The next argument is consumed as the value even when it looks like an option. For
            // example, "/user /s" sets the user name to "/s" and does not turn on silent mode.
            option.valueIndex = ++i;
        } else {
            // Arguments shorter than two characters or not starting with '/' are skipped silently.
            if (argument.size() < 2 || argument[0] != '/')
                continue;
            option.letter = argument[1];
            const bool takesValue = std::strchr(joinedSwitches, option.letter) != nullptr;
            // A bare value switch takes the next argument, as in "/v" "1.0". A bare switch without
            // a value, such as "/q", is passed on with valueIndex -1.
            if (argument.size() == 2) {
                if (takesValue) {
                    if (!hasNext)
                        continue;
                    option.valueIndex = ++i;
                }
            } else if (takesValue) {
                option.valueIndex = i;
                option.valueOffset = 2;
            } else if (option.letter != 'x') {
                // Only /x also stands with more behind its letter.
                continue;
            }
        }
        // parseOptions returns false from visit after /h or /?, so no later option is read.
        if (!visit(option))
            return;
    }
}

void maskPassword(char** argv, const CommandOption& option)
{
    maskArgument(argv[option.valueIndex], option.value(argv).size());
}

} // namespace

FlashWorkflow::FlashWorkflow()
{
    // Called here only so the assertion in runState fires at construction when no
    // TarqVantorComponent instance exists.
    runState();
    root = new TarqRoot();
    drivesWithIssues = new std::vector<std::string>();
}

FlashWorkflow::~FlashWorkflow()
{
    // The client is not deleted here. It came from Tarq_Info::getInstance, and Tarq_Info::release
    // is called last instead.
    arrayClient = nullptr;
    delete root;
    delete drivesWithIssues;
    Tarq_Info::release();
}

TarqVantorComponent* FlashWorkflow::runState()
{
    // Every workflow method reaches the shared option state through this cast of the component
    // singleton.
    TarqVantorComponent* VC_Ptr = dynamic_cast<TarqVantorComponent*>(VantorComponent::instance());
    KVO_ASSERT(VC_Ptr != 0);
    return VC_Ptr;
}

Tarq_Info* FlashWorkflow::client()
{
    // The client (its network and TLS set-up) is made at the first request, never at load.
    if (arrayClient == nullptr) {
        arrayClient = Tarq_Info::getInstance();
        // The FTP and SFTP flags are cleared before the credentials are set. The address, user
        // name and password are read only at this first call, so option changes made later do not
        // reach an existing client.
        arrayClient->setFtpEnabledByUs(false);
        arrayClient->setSftpEnabledByUs(false);
        TarqVantorComponent* VC_Ptr = runState();
        arrayClient->setCredentials(VC_Ptr->getAddress(), VC_Ptr->getUserName(), VC_Ptr->getPassword());
    }
    return arrayClient;
}

int FlashWorkflow::init(int argc, char** argv)
{
    TarqVantorComponent* VC_Ptr = runState();
    // These are the defaults before parsing: upgrade only, without reflash or downgrade. Switches
    // such as /e, /f and /g change them.
    VC_Ptr->setUpgrade(true);
    VC_Ptr->setDowngrade(false);
    VC_Ptr->setReflash(false);
    VC_Ptr->description = flashDescription;
    restoreProtocolsWanted = 1;

    // The session starts, and the version key suffix is applied, only after a successful parse. It
    // must come after parsing because the suffix comes from /y.
    if (parseOptions(argc, argv)) {
        VC_Ptr->startSession(engineVersion, argc, argv);
        sessionStarted = true;
        applyVersionKeySuffix();
    } else if (VC_Ptr->runStatus == 5) {
        return 5;
    }
    return VC_Ptr->runStatus;
}

void FlashWorkflow::maskPasswords(int argc, char** argv)
{
    walkOptions(argc, argv, [argv](const CommandOption& option) {
        if (option.isPassword())
            maskPassword(argv, option);
        return true;
    });
}

bool FlashWorkflow::parseOptions(int argc, char** argv)
{
    TarqVantorComponent* VC_Ptr = runState();
    std::string value;
    // The environment values are read first, so /target, /user, /passwd, /n, /l and /p given on
    // the command line replace them.
    if (platform::getEnv("RV_USERNAME", value))
        VC_Ptr->userName = value;
    if (platform::getEnv("RV_PASSWORD", value))
        VC_Ptr->password = value;
    if (platform::getEnv("RV_ADDRESS", value))
        VC_Ptr->address = value;

    bool stop = false;
    walkOptions(argc, argv, [&](const CommandOption& option) {
        // The value is copied before maskPassword overwrites the argument, so the real password is
        // stored while argv shows only asterisks.
        const std::string optionValue = option.value(argv);
        if (option.isPassword())
            maskPassword(argv, option);
        if (option.longName == "/target")
            VC_Ptr->address = optionValue;
        else if (option.longName == "/user")
            VC_Ptr->userName = optionValue;
        else if (option.longName == "/passwd")
            VC_Ptr->password = optionValue;
        else if (option.longName == "/vendor")
            VC_Ptr->vendor = optionValue;
        else
            applySwitch(option.letter, optionValue, stop);
        return !stop;
    });
    if (stop)
        return false;

    // When no flash is requested, none of the required values is checked.
    if (!VC_Ptr->isFlashRequested())
        return true;

    struct Requirement {
        bool missing;
        const char* message;
        int status;
    };
    const std::string rom = VC_Ptr->getRomVersion();
    // A CPLD version (/z) is required only for ROM versions whose first five characters are
    // "QR240" or "QR250".
    const bool cpldNeeded = rom.compare(0, 5, "QR240") == 0 || rom.compare(0, 5, "QR250") == 0;
    // Checked in this order, only the first missing item is reported. Missing image, target or
    // version data sets status 6, and missing connection data sets status 4.
    const Requirement requirements[] = {
        { VC_Ptr->getRomImage().empty(), romFileRequired, 6 },
        { VC_Ptr->targets.empty(), targetRequired, 6 },
        { rom.empty(), romVersionRequired, 6 },
        { cpldNeeded && VC_Ptr->getCpldVersion().empty(), cpldVersionRequired, 6 },
        { VC_Ptr->getAddress().empty(), addressRequired, 4 },
        { VC_Ptr->getUserName().empty(), userRequired, 4 },
        { VC_Ptr->getPassword().empty(), passwordRequired, 4 },
    };
    for (const Requirement& requirement : requirements) {
        if (requirement.missing) {
            std::fputs(requirement.message, stderr);
            VC_Ptr->runStatus = requirement.status;
            return false;
        }
    }
    return true;
}

void FlashWorkflow::applySwitch(char letter, const std::string& value, bool& stop)
{
    TarqVantorComponent* VC_Ptr = runState();
    switch (letter) {
    case '?':
    case 'h':
        // Help prints the usage, sets status 5, and stops the walk through the options.
        std::fputs(usage, stdout);
        std::fflush(stdout);
        VC_Ptr->runStatus = 5;
        stop = true;
        break;
    case 'c':
        uncompressByte = false;
        break;
    // Discovery mode sets status 3, makes the output silent and verbose logging on, and turns off
    // upgrade, reflash and downgrade.
    case 'd':
        VC_Ptr->discoveryFile = value;
        VC_Ptr->runStatus = 3;
        VC_Ptr->silent = true;
        VC_Ptr->setUpgrade(false);
        VC_Ptr->setReflash(false);
        VC_Ptr->setDowngrade(false);
        util::Logging::instance()->setVerbose(true);
        break;
    // Switches apply in command-line order and none clears what /e sets. For example, "/g /e"
    // leaves upgrade, reflash and downgrade all true.
    case 'e':
        VC_Ptr->setUpgrade(true);
        VC_Ptr->setReflash(true);
        break;
    case 'f':
        VC_Ptr->setUpgrade(true);
        VC_Ptr->setReflash(true);
        VC_Ptr->setDowngrade(true);
        break;
    case 'g':
        VC_Ptr->setUpgrade(false);
        VC_Ptr->setDowngrade(true);
        break;
    case 'i':
        VC_Ptr->romImage = value;
        break;
    case 'l':
        VC_Ptr->userName = value;
        break;
    case 'm':
        VC_Ptr->sharedDevices = true;
        break;
    case 'n':
        VC_Ptr->address = value;
        break;
    case 'p':
        VC_Ptr->password = value;
        break;
    case 'q':
        VC_Ptr->listOnly = true;
        VC_Ptr->setUpgrade(false);
        VC_Ptr->setReflash(false);
        VC_Ptr->setDowngrade(false);
        VC_Ptr->runStatus = 5;
        break;
    case 's':
        VC_Ptr->silent = true;
        break;
    case 't':
        // Each /t adds a target. Only the first target decides the "HVX-" checks in
        // applyVersionKeySuffix and mapControllerVersion.
        VC_Ptr->targets.push_back(value);
        break;
    case 'v':
        VC_Ptr->romVersion = value;
        break;
    case 'w':
        VC_Ptr->vendor = value;
        break;
    case 'x':
        util::Logging::instance()->setVerbose(true);
        break;
    case 'y':
        VC_Ptr->versionKeySuffix = value;
        break;
    case 'z':
        VC_Ptr->cpldVersion = value;
        break;
    // Unknown letters are ignored without an error.
    default:
        break;
    }
}

const char* FlashWorkflow::usageText()
{
    return usage;
}

bool FlashWorkflow::uncompressWanted()
{
    return uncompressByte;
}

bool FlashWorkflow::compareFirmwareVersion(const std::string& first, const std::string& second)
{
    // The first five characters decide the result whenever they differ. Note that second is passed
    // to compareVersionText before first.
    const int prefixOrder = compareVersionText(second.substr(0, 5), first.substr(0, 5));
    if (prefixOrder != 0)
        return prefixOrder < 0;
    // Both tails are cut using the lengths of both strings and passed through swapBuildLetter.
    // When they compare equal, the result is true.
    const std::string firstTail = swapBuildLetter(versionTail(first, first.size(), second.size()));
    const std::string secondTail = swapBuildLetter(versionTail(second, first.size(), second.size()));
    return compareVersionText(secondTail, firstTail) <= 0;
}

void FlashWorkflow::applyVersionKeySuffix()
{
    TarqVantorComponent* VC_Ptr = runState();
    // Applies only when the first target is an "HVX-" model and a suffix was given with /y.
    if (!isHvxModel(VC_Ptr->firstTarget()) || VC_Ptr->getVersionKeySuffix().empty())
        return;
    // The lookup key joins the ROM version and the suffix with a dash, for example "1.2" and "B"
    // give "1.2-B". The ROM version is replaced only when mapVersion returns a non-empty result.
    const std::string mapped = mapVersion(VC_Ptr->getRomVersion() + "-" + VC_Ptr->getVersionKeySuffix());
    if (!mapped.empty())
        VC_Ptr->romVersion = mapped;
}

void FlashWorkflow::mapControllerVersion(ControllerInfo& controller)
{
    TarqVantorComponent* VC_Ptr = runState();
    if (!isHvxModel(VC_Ptr->firstTarget()) || VC_Ptr->getVersionKeySuffix().empty())
        return;
    // Uses the same gate as applyVersionKeySuffix, but the key is the controller's version and its
    // mcFw joined with a dash.
    const std::string mapped = mapVersion(controller.version + "-" + controller.mcFw);
    if (!mapped.empty())
        controller.version = mapped;
}
