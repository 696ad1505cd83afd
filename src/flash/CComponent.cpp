// The flash plug-in's component: routes the host's questions and Install into the flash workflow.
#include "flash/CComponent.h"

#include "array/Tarq_Info.h"
#include "flash/FlashWorkflow.h"
#include "flash/PluginStrings.h"
#include "framework/Device.h"
#include "framework/Error.h"
#include "framework/HostMessages.h"
#include "framework/Logging.h"
#include "framework/StringUtil.h"
#include "framework/TarqVantorComponent.h"
#include "platform/CommandLine.h"
#include "platform/WideText.h"

#include <algorithm>
#include <cctype>
#include <stdexcept>
#include <utility>

namespace {

const char* const startingDiscovery = "Starting discovery...";
const char* const enclosureModel = "HVX-B";
const char* const noHardware = "There is no applicable hardware in the system. \n";
const char* const unsupportedGenerationLog
    = "The Version of firmware on the system is not supported with this vantor component. Use the FLA "
      "component "
      "and the Pellum or FTP interface to manually upgrade drive  firmware.";

// The workflow lives until the process ends, after the component too.
constinit FlashWorkflow* processWorkflow = nullptr;

// The record's text capacity in UTF-16 units, taken from the array's own size so it follows the
// record's definition.
constexpr std::size_t recordTextUnits = sizeof(InstallStateRecord::text) / sizeof(char16_t);

// The process-wide component seen as its Tarq type. The cast result is checked with KVO_ASSERT
// before it is returned.
TarqVantorComponent* runState()
{
    TarqVantorComponent* VC_Ptr = dynamic_cast<TarqVantorComponent*>(VantorComponent::instance());
    KVO_ASSERT(VC_Ptr != 0);
    return VC_Ptr;
}

// Copies as much of the text as the record holds, terminated.
void setRecordText(InstallStateRecord* record, const std::u16string& text)
{
    // One unit is kept for the terminator, so with room for N units a longer text keeps only its
    // first N-1.
    const std::size_t n = std::min(text.size(), recordTextUnits - 1);
    std::copy(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(n), record->text);
    record->text[n] = 0;
}

// Copies the text cut to the caller's buffer of size characters, always terminated.
void copyToBuffer(const std::string& text, char16_t* buffer, int size)
{
    // size counts UTF-16 units including the terminator. Callers reject size <= 0, and a size of 1
    // yields just the terminator.
    const std::u16string wide = platform::utf8ToUtf16(text);
    const std::size_t n = std::min(wide.size(), static_cast<std::size_t>(size - 1));
    std::copy(wide.begin(), wide.begin() + static_cast<std::ptrdiff_t>(n), buffer);
    buffer[n] = 0;
}

// The buffers as an argument vector, terminated by a null pointer.
std::vector<char*> argumentPointers(std::vector<std::vector<char>>& buffers)
{
    // The pointers point into buffers, so buffers must not be resized or destroyed while argv is
    // in use.
    std::vector<char*> argv;
    for (std::vector<char>& buffer : buffers)
        argv.push_back(buffer.data());
    argv.push_back(nullptr);
    return argv;
}

// Masks the password values of the plug-in's arguments in the process's own ones (what ps and /proc show);
// the plug-in's buffers keep them for the parse.
void maskProcessPasswords(const std::vector<std::string>& process, const std::vector<std::size_t>& places,
    const std::vector<std::vector<char>>& buffers)
{
    // Masking runs on copies, so the buffers handed to the parse still hold the real passwords.
    std::vector<std::vector<char>> copies = buffers;
    std::vector<char*> argv = argumentPointers(copies);
    FlashWorkflow::maskPasswords(static_cast<int>(copies.size()), argv.data());
    std::vector<std::pair<std::size_t, std::string>> masked;
    for (std::size_t i = 0; i < copies.size(); ++i) {
        const std::string& original = process[places[i]];
        // Reads as many characters as the original has, so each copy is compared with its original
        // at the same length. copies[i] holds that many characters plus a terminator.
        std::string now(copies[i].data(), original.size());
        // Only the arguments whose text changed are rewritten, each under its index among the
        // process arguments, taken from places.
        if (now != original)
            masked.emplace_back(places[i], std::move(now));
    }
    if (!masked.empty())
        platform::overwriteProcessArguments(masked);
}

// Equality of whole strings, ignoring case. Bytes go through tolower as unsigned char, so bytes
// above 127 are never passed as negative values.
bool equalsNoCase(const std::string& a, const char* b)
{
    const std::string other = b;
    return a.size() == other.size() && std::equal(a.begin(), a.end(), other.begin(), [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
    });
}

} // namespace

CComponent::CComponent() = default;

CComponent::~CComponent() = default;

std::vector<Device*>& CComponent::plannedDevices()
{
    static std::vector<Device*> devices;
    return devices;
}

// substr(0, 5) of a shorter argument is the whole argument, so "/lib" (4 characters) never equals
// "/lib:".
bool CComponent::isHostOnlyToken(const std::string& argument)
{
    // "/nui" would be /n with the value "ui", "/lib:x" /l with "ib:x".
    return equalsNoCase(argument, "/nui") || equalsNoCase(argument.substr(0, 5), "/lib:");
}

std::vector<std::string> CComponent::pluginArguments(const std::vector<std::string>& processArguments)
{
    std::vector<std::string> arguments;
    // Index 0, the program name, is kept even when it looks like a host-only token.
    for (std::size_t i = 0; i < processArguments.size(); ++i)
        if (i == 0 || !isHostOnlyToken(processArguments[i]))
            arguments.push_back(processArguments[i]);
    return arguments;
}

int CComponent::initialize()
{
    // The command line as buffers of the plug-in's own, with their places among the process's arguments.
    const std::vector<std::string> process = platform::processArguments();
    std::vector<std::size_t> places;
    std::vector<std::vector<char>> buffers;
    // places[k] is the process index of buffers[k]. For the arguments prog, /nui, /x, the buffers
    // hold prog and /x, and places is 0, 2.
    for (std::size_t i = 0; i < process.size(); ++i) {
        if (i > 0 && isHostOnlyToken(process[i]))
            continue;
        places.push_back(i);
        buffers.emplace_back(process[i].begin(), process[i].end());
        // Each buffer is terminated, so its data() can serve as a C string in argv.
        buffers.back().push_back('\0');
    }
    // Whatever start-up decides next, ps and /proc no longer show a password.
    maskProcessPasswords(process, places, buffers);

    // When base initialization returns 0, start-up ends before any workflow exists. install,
    // getInstalledVersion and getInstallState then return 0, and finish does nothing.
    if (CBaseComponent::initialize() == 0)
        return 0;
    hostLiveMessage(startingDiscovery);
    // The workflow is made before the text check and the parse, so a start-up failure still leaves
    // getInstallState a workflow to report through.
    workflow = new FlashWorkflow();
    processWorkflow = workflow;

    try {
        // Every process argument is checked here, host-only ones included, although only the
        // buffers are parsed.
        for (const std::string& argument : process)
            // Malformed UTF-8 throws here: such a command line is not text.
            util::u8tou16(argument);
    } catch (const std::exception& e) {
        util::log("The command line is not valid text: %s", e.what());
        outcomeState = OutcomeStartupFailed;
        startupFailure = "command line";
        return 0;
    }
    std::vector<char*> argv = argumentPointers(buffers);
    const int argc = static_cast<int>(buffers.size());

    // Looks for the enclosure model as a target in either form: as one token "/t" plus the model,
    // or "/t" followed by the model as the next argument. Both comparisons keep case, and a "/t"
    // in the last place has no next argument to read.
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "/tHVX-B"
            || (argument == "/t" && i + 1 < argc && std::string(argv[i + 1]) == enclosureModel))
            enclosureTarget = 1;
    }

    int result = 0;
    try {
        result = workflow->init(argc, argv.data());
    } catch (const std::out_of_range& e) {
        util::log("Session not started: %s", e.what());
        outcomeState = OutcomeStartupFailed;
        startupFailure = "address";
        refusedAddress = runState()->getAddress();
        result = -1;
    } catch (const std::exception& e) {
        util::log("Session not started: %s", e.what());
        outcomeState = OutcomeStartupFailed;
        startupFailure = e.what();
        result = -1;
    }

    // Result 0 accepts, and 5 and 6 set their outcomes. Any other result returns 0 and leaves
    // outcomeState as it was: StartupFailed after an exception, otherwise unchanged.
    switch (result) {
    case 0:
        outcomeState = OutcomeAccepted;
        return 1;
    case 5:
        outcomeState = OutcomeUsage;
        break;
    case 6:
        outcomeState = OutcomeOptionMissing;
        break;
    default:
        break;
    }
    return 0;
}

int CComponent::install(
    int silent, LogCallback callback, char16_t* message, int messageSize, const char16_t* language)
{
    // Returns 0 without consulting the run status when start-up made no workflow or the run
    // started no session.
    if (workflow == nullptr)
        return 0;
    TarqVantorComponent* VC_Ptr = runState();
    workflow->run(callback, message, messageSize);
    if (!workflow->isSessionStarted())
        return 0;
    return setupResult(VC_Ptr->runStatus);
}

int CComponent::setupResult(int runStatus)
{
    // E.g. run status 13 gives SetupPartlyDone, 0 gives SetupDone, and 7 gives SetupFailed.
    switch (runStatus) {
    case 13:
        return SetupPartlyDone;
    case 0:
        return SetupDone;
    default:
        return SetupFailed;
    }
}

void CComponent::finish()
{
    // There is nothing to give back when start-up ended before a workflow was made.
    if (workflow != nullptr)
        workflow->restoreProtocols();
}

void CComponent::mapRunStatus()
{
    // Only the listed run statuses change the outcome. Any other leaves in place the state from
    // start-up or an earlier question, so a refusal once mapped stays for later questions.
    switch (runState()->runStatus) {
    case 4:
        outcomeState = OutcomeUnreachable;
        break;
    case 12:
        outcomeState = OutcomeBadLogin;
        break;
    case 11:
        outcomeState = OutcomeNoManageRole;
        break;
    case 19:
        outcomeState = OutcomeNoFtpAccess;
        break;
    case 3:
        outcomeState = OutcomeNothingApplicable;
        break;
    case 17:
        outcomeState = OutcomeRefused;
        break;
    default:
        break;
    }
}

int CComponent::getVersion(char16_t* buffer, int size)
{
    // Needs no workflow: the ROM version comes from the run state alone.
    if (buffer == nullptr || size <= 0)
        return 0;
    copyToBuffer(runState()->getRomVersion(), buffer, size);
    return 1;
}

int CComponent::getInstalledVersion(char16_t* buffer, int size)
{
    if (workflow == nullptr)
        return 0;
    // Discovery and the outcome mapping run on every call. forEachDevice runs only while the
    // shared list is still empty.
    workflow->discover();
    mapRunStatus();
    std::vector<Device*>& devices = plannedDevices();
    if (devices.empty())
        workflow->forEachDevice(devices);
    if (devices.empty())
        return 0;
    std::string lowest;
    // lowest starts empty, so the first device sets it. After that, a device replaces it when its
    // compareVersion against the current lowest is negative.
    for (Device* device : devices)
        if (lowest.empty() || device->compareVersion(lowest) < 0)
            lowest = device->getVersion();
    // The buffer is checked only after discovery, so a call without a buffer still runs discovery
    // and fills the device list, then returns 0.
    if (buffer == nullptr || size <= 0)
        return 0;
    copyToBuffer(lowest, buffer, size);
    return 1;
}

bool CComponent::outcomeTexts(InstallStateRecord* record, std::uint16_t language)
{
    // Group and user are read on every call, even when the state needs neither; they feed the LDAP
    // texts 131 and 132.
    const std::string group = workflow->getLogonUserGroup();
    const std::string user = workflow->getLogonUserName();
    std::u16string text;
    // Only refusing states produce a text. Usage, Accepted, NothingApplicable and Refused fall to
    // default and return false with the record untouched.
    switch (outcomeState) {
    case OutcomeOptionMissing:
        text = loadPluginString(103, language);
        break;
    case OutcomeUnreachable:
        text = loadPluginString(120, language) + loadPluginString(121, language);
        break;
    case OutcomeBadLogin:
        text = loadPluginString(105, language);
        break;
    case OutcomeNoManageRole:
        text = workflow->isLdapUser() ? formatPluginString(language, 132, group.c_str(), user.c_str())
                                      : loadPluginString(111, language);
        break;
    case OutcomeNoFtpAccess:
        text = workflow->isLdapUser() ? formatPluginString(language, 131, group.c_str(), user.c_str())
                                      : loadPluginString(125, language);
        break;
    case OutcomeStartupFailed:
        // An address refusal names the refused address; any other start-up failure, an invalid
        // command line included, gets text 140.
        text = startupFailure == "address" ? formatPluginString(language, 141, refusedAddress.c_str())
                                           : loadPluginString(140, language);
        break;
    default:
        return false;
    }
    record->state = StateNotSupported;
    setRecordText(record, text);
    return true;
}

bool CComponent::arrayGates(InstallStateRecord* record, std::uint16_t language)
{
    TarqVantorComponent* VC_Ptr = runState();
    Tarq_Info* info = workflow->client();
    // Reads controllers 0 and 1. addressed is a when a's ipAddress equals the run state's address,
    // otherwise b, even when neither matches.
    const ControllerInfo& a = info->getController(0);
    const ControllerInfo& b = info->getController(1);
    const ControllerInfo& addressed = a.ipAddress == VC_Ptr->getAddress() ? a : b;
    const std::string rom = VC_Ptr->getRomVersion();
    // either applies a test to both controllers and is true when one passes.
    auto either = [&](auto test) { return test(a) || test(b); };
    auto refuse = [&](const std::u16string& text) {
        record->state = StateNotSupported;
        setRecordText(record, text);
        return true;
    };
    auto text = [&](unsigned id) { return loadPluginString(id, language); };

    const bool oldGeneration = either([](const ControllerInfo& c) {
        return c.generation == "Mk1" || c.generation == "Mk2" || c.generation == "Mk3";
    });
    // The two halves are checked separately, so an Mk4 controller with a VN10 version on the other
    // controller also counts.
    const bool vn10 = either([](const ControllerInfo& c) { return c.generation == "Mk4"; })
        && either([](const ControllerInfo& c) { return c.version.starts_with("VN10"); });
    if (oldGeneration || vn10) {
        // Logged once per load; the refusal stands for every question.
        if (!generationLogged) {
            generationLogged = 1;
            util::log("%s",
                oldGeneration ? unsupportedGenerationLog
                              : platform::utf16ToUtf8(loadPluginString(241, pluginLangEnglish)).c_str());
        }
        return refuse(text(oldGeneration ? 240 : 241));
    }
    // The gates run in order and the first refusal returns. This one looks at both controllers;
    // the next two look only at the addressed one.
    if (either([](const ControllerInfo& c) { return c.version == "QR200R013"; }))
        return refuse(formatPluginString(language, 230, "QR200R013") + text(239));
    if (addressed.version == "QR100R011") {
        const char* version = addressed.version.c_str();
        return refuse(formatPluginString(language, 230, version) + formatPluginString(language, 231, version)
            + text(232));
    }
    // With this ROM version, only the three listed addressed versions pass; e.g. an addressed
    // QR100R024 is refused.
    if (rom == "QR100P002" && addressed.version != "QR100R025" && addressed.version != "QR100R023"
        && addressed.version != "QR100P002")
        return refuse(text(233) + formatPluginString(language, 234, addressed.version.c_str()) + text(235));
    // A QR240 ROM is refused when either controller still runs a QR100 version.
    if (rom.starts_with("QR240")
        && either([](const ControllerInfo& c) { return c.version.starts_with("QR100"); }))
        return refuse(formatPluginString(language, 123, addressed.version.c_str(), rom.c_str()) + text(124));

    // These checks apply only when the first target begins with the enclosure model and the ROM
    // version begins with 2.28.
    if (VC_Ptr->firstTarget().starts_with(enclosureModel) && rom.starts_with("2.28")) {
        const struct {
            const char* productPrefix;
            const char* minimum;
            unsigned advice;
        } tests[] = {
            { "HVX-D2", "VN100B004p", 238 },
            { "HVX-E", "QR230R044", 238 },
            { "HVX", "K112R14", 237 },
        };
        // Every test whose prefix matches is applied, not just the first. A productId starting
        // with HVX-D2 is also checked against the HVX minimum. The first test for which
        // compareFirmwareVersion returns false refuses, with that test's advice text.
        for (const auto& test : tests) {
            if (!addressed.productId.starts_with(test.productPrefix))
                continue;
            if (!FlashWorkflow::compareFirmwareVersion(addressed.version, test.minimum))
                return refuse(
                    formatPluginString(language, 236, addressed.version.c_str()) + text(test.advice));
        }
    }
    return false;
}

void CComponent::planDevices(InstallStateRecord* record, std::uint16_t language)
{
    TarqVantorComponent* VC_Ptr = runState();
    std::vector<Device*>& devices = plannedDevices();
    // notice writes the enclosure text when the command line targeted the enclosure, otherwise
    // text 110 for a product starting with HVX-. A later device's notice replaces an earlier one.
    auto notice = [&](Device* device, unsigned enclosureText) {
        if (enclosureTarget)
            setRecordText(record, loadPluginString(enclosureText, language));
        else if (device->getProductId().starts_with("HVX-"))
            setRecordText(record, loadPluginString(110, language));
    };
    // The state depends on order. Each upgrade sets Older and each downgrade sets Newer, so the
    // last of them wins. A rewrite sets UpToDate only while no device has set a state; e.g.
    // downgrade then rewrite ends Newer, and upgrade then downgrade also ends Newer.
    for (Device* device : devices) {
        switch (device->getAction()) {
        case ActionUpgrade:
            record->state = StateOlderInstalled;
            notice(device, 107);
            break;
        case ActionRewrite:
            if (record->state == StateUnknown)
                record->state = StateUpToDate;
            notice(device, 109);
            break;
        case ActionDowngrade:
            record->state = StateNewerInstalled;
            notice(device, 108);
            break;
        default:
            break;
        }
    }
    if (!VC_Ptr->isSilent()) {
        // Install then does what the host has shown.
        if (record->state == StateUpToDate) {
            VC_Ptr->setUpgrade(true);
            VC_Ptr->setReflash(true);
        } else if (record->state == StateNewerInstalled) {
            VC_Ptr->setUpgrade(false);
            VC_Ptr->setDowngrade(true);
        }
    }
    // With devices planned, the record stands. An empty plan is a refusal after discovery mapped
    // OutcomeRefused, and otherwise it means missing hardware.
    if (!devices.empty())
        return;
    if (outcomeState == OutcomeRefused) {
        record->state = StateNotSupported;
        setRecordText(record, loadPluginString(120, language) + loadPluginString(121, language));
        return;
    }
    record->state = StateHardwareIncomplete;
    setRecordText(record, loadPluginString(106, language));
    // The no-hardware line is logged once per component, however often the state is asked for.
    if (!noHardwareLogged) {
        noHardwareLogged = 1;
        util::log("%s", noHardware);
    }
}

int CComponent::getInstallState(InstallStateRecord* record, int size, const char16_t* language)
{
    // The caller's size must cover the whole record.
    if (record == nullptr || size < static_cast<int>(sizeof(InstallStateRecord)))
        return 0;
    // The record is reset first, so every later return, a 0 included, leaves a defined state and
    // an empty or written text.
    record->state = StateUnknown;
    record->text[0] = 0;
    const std::uint16_t lang = pluginLanguageFor(language);
    try {
        if (workflow == nullptr)
            return 0;
        // A usage outcome reports incomplete hardware but returns 0.
        if (outcomeState == OutcomeUsage) {
            record->state = StateHardwareIncomplete;
            return 0;
        }
        if (outcomeState == OutcomeStartupFailed)
            return outcomeTexts(record, lang) ? 1 : 0;
        TarqVantorComponent* VC_Ptr = runState();
        // Missing options are checked before discovery: no address gives text 101, and a missing
        // user name or password gives text 102.
        if (VC_Ptr->isFlashRequested()) {
            unsigned missing = 0;
            if (VC_Ptr->getAddress().empty())
                missing = 101;
            else if (VC_Ptr->getUserName().empty() || VC_Ptr->getPassword().empty())
                missing = 102;
            if (missing != 0) {
                record->state = StateNotSupported;
                setRecordText(record, loadPluginString(missing, lang));
                return 1;
            }
        }
        // Asked before discovery, so a state mapped by an earlier question answers without
        // contacting the array again.
        if (outcomeTexts(record, lang))
            return 1;
        workflow->discover();
        // Asked before property 3, discovery's outcome reads the same way.
        mapRunStatus();
        if (outcomeTexts(record, lang))
            return 1;
        if (arrayGates(record, lang))
            return 1;
        planDevices(record, lang);
        return 1;
    } catch (const std::exception& e) {
        record->state = StateUnknown;
        setRecordText(record, platform::utf8ToUtf16(e.what()));
        return 0;
    }
}
