// The flash plug-in's run state: session start with the engine log file, its rotation and the banner.
#include "framework/TarqVantorComponent.h"

#include "framework/Logging.h"
#include "platform/Environment.h"
#include "platform/LogFile.h"
#include "platform/PathMap.h"

#include <cstdarg>
#include <cstdio>
#include <stdexcept>

namespace {

const char* const defaultVendor = "NON";
// Printed with the address in the banner; the two newlines leave a blank line after it.
const char* const controllerLine = "Controller IP  :  %s\n\n";

const char* const systemDriveVariable = "SYSTEMDRIVE";
const char* const defaultSystemDrive = "C:";
const char* const logFilePrefix = "HVX-C_";
const char* const logFileSuffix = ".log";
const char* const rotatedSuffix = ".old";

const char* const chassisTarget = "ROZ-Chassis";
// The banner shows this name in place of chassisTarget when that is the only target.
const char* const chassisShownAs = "HVX-D2 JBOD";

// A log larger than this at open is moved aside; exactly this size stays.
constexpr long long logSizeLimit = 0x100000;

} // namespace

TarqVantorComponent::TarqVantorComponent()
    : logOpenFlags(platform::logOpenFlags)
    , logOpenMode(platform::logOpenMode)
    , vendor(defaultVendor)
{
    // The slot belongs to the VantorComponent base; whatever instance it held is deleted here, so
    // constructing a second component ends the first, which must not be used afterwards.
    VantorComponent*& slot = ie::Singleton<VantorComponent>::slot();
    VantorComponent* previous = slot;
    if (previous != nullptr && previous != this)
        delete previous;
    slot = this;
}

TarqVantorComponent::~TarqVantorComponent() = default;

void TarqVantorComponent::startSession(const char* engineVersion, int argc, const char* const* argv)
{
    // Without an argv[0] the program path is not split.
    if (argc > 0 && argv != nullptr)
        splitProgramPath(argv[0]);
    // The log is opened before the first record so the session line goes to the file chosen now; a
    // bad address throws here, before any banner line is printed.
    openEngineLog();
    logTimestamped(sessionStarted);

    print("%s\n", description.c_str());
    print(versionLine, engineVersion ? engineVersion : "");
    print("%s", noticeLine);
    print(controllerLine, address.c_str());

    // Targets {"ROZ-Chassis"} are shown as "HVX-D2 JBOD" and restored right after; two or more
    // targets are printed unchanged.
    const bool single = targets.size() == 1;
    if (single && targets.front() == chassisTarget)
        targets.front() = chassisShownAs;
    print("%s\n", targetLine().c_str());
    if (single && targets.front() == chassisShownAs)
        targets.front() = chassisTarget;
}

std::string TarqVantorComponent::engineLogFileName(const std::string& address)
{
    std::string name = address;
    std::size_t from = 0;
    for (int dot = 0; dot < 3; ++dot) {
        const std::size_t at = name.find('.', from);
        if (at == std::string::npos)
            throw std::out_of_range("engine log name: address \"" + address + "\" has fewer than three dots");
        name[at] = '_';
        from = at + 1;
    }
    return logFilePrefix + name + logFileSuffix;
}

void TarqVantorComponent::openEngineLog()
{
    // Built before any folder or file is touched, so a bad address leaves no trace.
    const std::string fileName = engineLogFileName(address);
    engineLogName = fileName;

    // With SYSTEMDRIVE unset the folder is "C:\kvosystem\log\". createDirectory results are not
    // checked: an existing folder is fine, and a failure shows up as an open failure below.
    std::string folder = getEnv(systemDriveVariable, defaultSystemDrive) + "\\kvosystem";
    platform::createDirectory(folder);
    folder += "\\log";
    platform::createDirectory(folder);
    folder += "\\";

    // Tried in order: the system log folder, programDir, then the bare name relative to the
    // current directory. The first that opens wins; when none opens, logging keeps its current fd.
    const std::string places[] = { folder + fileName, programDir + fileName, fileName };
    for (const std::string& path : places) {
        int fd = platform::openLogFile(path, logOpenFlags, logOpenMode);
        if (fd < 0)
            continue;
        // Only a file over 0x100000 (1,048,576) bytes is rotated; an earlier ".old" is removed
        // first so the rename can take its name, leaving one old copy.
        if (platform::fileSize(path) > logSizeLimit) {
            platform::closeFd(fd);
            const std::string rotated = path + rotatedSuffix;
            if (platform::fileExists(rotated))
                platform::removeFile(rotated);
            platform::renameFile(path, rotated);
            fd = platform::openLogFile(path, logOpenFlags, logOpenMode);
        }
        // A failed reopen keeps the log where it was rather than silencing it.
        if (fd >= 0)
            util::Logging::instance()->setFd(fd);
        return;
    }
}

void TarqVantorComponent::print(const char* fmt, ...)
{
    // silent mutes only the console; record still writes to the engine log.
    if (silent)
        return;
    va_list args;
    va_start(args, fmt);
    std::vprintf(fmt, args);
    va_end(args);
    // The flush after each call makes the output appear at once even when stdout is buffered.
    std::fflush(stdout);
}

void TarqVantorComponent::record(const char* fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    util::Logging::instance()->vlog(fmt, args);
    va_end(args);
}

void TarqVantorComponent::logTimestamped(const char* message)
{
    // The line reads "message: time".
    record("%s: %s\n", message, timeText().c_str());
}

void TarqVantorComponent::logCommandLine(int argc, const char* const* argv)
{
    record("%s\n", commandLineText(argc, argv).c_str());
}

std::string TarqVantorComponent::getEnv(const std::string& name, const std::string& defaultValue)
{
    std::string value;
    if (!platform::getEnv(name, value))
        return defaultValue;
    return value;
}
