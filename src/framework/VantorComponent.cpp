// The generic run state: singleton slot, console and component-log output, banner and plan callbacks.
#include "framework/VantorComponent.h"

#include "framework/Device.h"
#include "framework/Error.h"
#include "framework/Logging.h"
#include "platform/Clock.h"

#include <cstdarg>

namespace {

// These two fill description and componentLogName when the constructor runs. A session can replace
// them afterwards.
const char* const defaultDescription = "NK VantorComponent for Firmware update.";
const char* const defaultComponentLogName = "HVXFlash.log";
const char* const sessionCompleted = "Session completed";
const char* const commandLineLabel = "Command line:";

// Each plan line takes the product, the kind and the location, in the order planDevice passes
// them. targetCanBe also takes the action word as a fourth argument.
const char* const planUpgrade = "Device \"%s %s:%s\" will be upgraded";
const char* const planReflash = "Device \"%s %s:%s\" will be reflashed";
const char* const planDowngrade = "Device \"%s %s:%s\" will be downgraded";
const char* const planUpToDate = "Device \"%s %s : %s\" is up to date and will not be flashed";
const char* const targetCanBe = "Device \"%s %s:%s\" can be %s  with the firmware";

// The separator line is this many characters before its line end. timeText keeps at most
// timeTextLimit characters of the clock text.
constexpr int separatorLength = 77;
constexpr std::size_t timeTextLimit = 99;

} // namespace

// The slot is taken by reference, so assigning to it stores the new object in the singleton. Later
// calls then return that object.
VantorComponent* VantorComponent::instance()
{
    VantorComponent*& slot = ie::Singleton<VantorComponent>::slot();
    if (slot == nullptr)
        slot = new VantorComponent();
    return slot;
}

// componentLog starts as standard error. print treats that as "no log file", so until another
// stream is set, print writes to the console only. logFile and logSeparator still write to it.
VantorComponent::VantorComponent()
    : description(defaultDescription)
    , componentLog(stderr)
    , componentLogName(defaultComponentLogName)
{
}

VantorComponent::~VantorComponent()
{
    // Every closing step sits inside a catch-all. An exception leaving a destructor would end the
    // process.
    try {
        // The slot is cleared only when it holds this object. A later instance() then builds a
        // fresh object, and an object that was never in the slot leaves the slot alone.
        if (ie::Singleton<VantorComponent>::slot() == this)
            ie::Singleton<VantorComponent>::slot() = nullptr;
        logFile("%s: %s\n", sessionCompleted, timeText().c_str());
        logSeparator('=');
        util::Logging::instance()->setFd(1);
        // Standard error is never closed. Only a stream that replaced it is closed.
        if (componentLog != nullptr && componentLog != stderr)
            std::fclose(componentLog);
    } catch (...) {
    }
}

void VantorComponent::noop()
{
}

void VantorComponent::startSession(const char* engineVersion, int argc, const char* const* argv)
{
    // The program path is split before anything is written, so programDir and programName are set
    // for the rest of the session.
    if (argc > 0 && argv != nullptr)
        splitProgramPath(argv[0]);
    logSeparator('=');
    // The start line and the command line go only to the log files. The other banner lines go
    // through print to the console and the component log.
    logTimestamped(sessionStarted);
    print("%s\n", description.c_str());
    print(versionLine, engineVersion ? engineVersion : "");
    print("%s", noticeLine);
    // versionLine and noticeLine end with their own line end, so this adds a blank line after the
    // notice.
    print("\n");
    logCommandLine(argc, argv);
    print("%s\n", targetLine().c_str());
}

std::string VantorComponent::getFirstTarget() const
{
    return targets.empty() ? std::string() : targets.front();
}

void VantorComponent::print(const char* fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    // vprintf consumes the list it reads, so the console gets a copy. The component log then uses
    // the original.
    if (!silent) {
        va_list copy;
        va_copy(copy, args);
        std::vprintf(fmt, copy);
        va_end(copy);
        std::fflush(stdout);
    }
    // While componentLog is still standard error, nothing more is written. This keeps silent
    // output off the terminal.
    if (componentLog != nullptr && componentLog != stderr) {
        std::vfprintf(componentLog, fmt, args);
        std::fflush(componentLog);
    }
    va_end(args);
}

void VantorComponent::logFile(const char* fmt, ...)
{
    // Unlike print, this writes even when componentLog is standard error, and it never writes to
    // the console.
    if (componentLog == nullptr)
        return;
    va_list args;
    va_start(args, fmt);
    va_list copy;
    va_copy(copy, args);
    std::vfprintf(componentLog, fmt, copy);
    va_end(copy);
    std::fflush(componentLog);
    // vlog gets the original list, which the copy above left unread.
    util::Logging::instance()->vlog(fmt, args);
    va_end(args);
}

void VantorComponent::logTimestamped(const char* message)
{
    logFile("%s: %s\n", message, timeText().c_str());
}

void VantorComponent::logSeparator(char c)
{
    if (componentLog == nullptr)
        return;
    std::string line(separatorLength, c);
    line += '\n';
    std::fputs(line.c_str(), componentLog);
    std::fflush(componentLog);
}

void VantorComponent::logCommandLine(int argc, const char* const* argv)
{
    logFile("%s\n", commandLineText(argc, argv).c_str());
}

// The result has one blank before each argument. For example, argc 2 with "flash" and "-u" gives
// "Command line: flash -u". A null argument adds a blank and nothing else.
std::string VantorComponent::commandLineText(int argc, const char* const* argv)
{
    std::string line = commandLineLabel;
    for (int i = 0; argv != nullptr && i < argc; ++i) {
        line += ' ';
        line += argv[i] ? argv[i] : "";
    }
    return line;
}

void VantorComponent::splitProgramPath(const char* argv0)
{
    if (argv0 == nullptr)
        return;
    std::string path = argv0;
    // "/" separates too: the host's own argv[0] is a native path here.
    const std::size_t split = path.find_last_of(":\\/");
    if (split == std::string::npos) {
        programName = path;
    } else {
        programDir = path.substr(0, split + 1);
        programName = path.substr(split + 1);
    }
    // Only the last dot is cut, so "hvx.old.exe" becomes "hvx.old". A name without a dot is kept
    // whole.
    const std::size_t dot = programName.rfind('.');
    if (dot != std::string::npos)
        programName.erase(dot);
}

std::string VantorComponent::targetLine() const
{
    // A single target gives Target: "a". Two give Targets: "a" "b". An empty list leaves
    // "Targets:" alone.
    if (targets.size() == 1)
        return "Target: \"" + targets.front() + "\"";
    std::string line = "Targets:";
    for (const std::string& target : targets)
        line += " \"" + target + "\"";
    return line;
}

std::string VantorComponent::timeText()
{
    std::string text = platform::cTimeText();
    if (text.size() > timeTextLimit)
        text.resize(timeTextLimit);
    return text;
}

bool VantorComponent::planDevice(Device* device, VantorComponent* runState)
{
    Device* DvcPtr = device;
    KVO_ASSERT(DvcPtr != 0);
    VantorComponent* VC_Ptr = runState;
    KVO_ASSERT(VC_Ptr != 0);

    // The action starts as skip. A device that matches no enabled case keeps it when false is
    // returned.
    DvcPtr->setAction(ActionSkip);
    const int order = DvcPtr->compareVersion(VC_Ptr->romVersion);
    const std::string product = DvcPtr->getProductId();
    const std::string kind = DvcPtr->getKind();
    const std::string location = DvcPtr->getLocation();

    const char* line = nullptr;
    // The sign of the version comparison picks the action, but only when its flag is set. Any case
    // whose flag is off, such as a comparison of 0 with reflash false, logs the up-to-date line
    // and returns false.
    if (order < 0 && VC_Ptr->upgrade) {
        DvcPtr->setAction(ActionUpgrade);
        line = planUpgrade;
    } else if (order == 0 && VC_Ptr->reflash) {
        DvcPtr->setAction(ActionRewrite);
        line = planReflash;
    } else if (order > 0 && VC_Ptr->downgrade) {
        DvcPtr->setAction(ActionDowngrade);
        line = planDowngrade;
    }
    if (line == nullptr) {
        util::log(planUpToDate, product.c_str(), kind.c_str(), location.c_str());
        return false;
    }
    util::log(line, product.c_str(), kind.c_str(), location.c_str());
    return true;
}

bool VantorComponent::targetDevice(Device* device, VantorComponent* runState)
{
    Device* DvcPtr = device;
    KVO_ASSERT(DvcPtr != 0);
    VantorComponent* VC_Ptr = runState;
    KVO_ASSERT(VC_Ptr != 0);

    DvcPtr->setAction(ActionSkip);
    const std::string id = DvcPtr->getDeviceId();
    bool named = false;
    // The device must equal one of the targets exactly. The loop goes through every target, but it
    // stops comparing once one has matched.
    for (const std::string& target : VC_Ptr->targets)
        named = named || target == id;
    if (!named)
        return false;

    // A named device is always selected. Its action comes from the comparison alone, without
    // regard to the upgrade, reflash and downgrade flags.
    const int order = DvcPtr->compareVersion(VC_Ptr->romVersion);
    const char* word = nullptr;
    if (order < 0) {
        DvcPtr->setAction(ActionUpgrade);
        word = "upgraded";
    } else if (order == 0) {
        DvcPtr->setAction(ActionRewrite);
        word = "reflashed";
    } else {
        DvcPtr->setAction(ActionDowngrade);
        word = "downgraded";
    }
    util::log(targetCanBe, DvcPtr->getProductId().c_str(), DvcPtr->getKind().c_str(),
        DvcPtr->getLocation().c_str(), word);
    return true;
}
