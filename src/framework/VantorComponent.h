// VantorComponent: the generic run state of a component session, its console output and plan callbacks.
#pragma once

#include "framework/Singleton.h"

#include <cstdio>
#include <string>
#include <vector>

class Device;

class VantorComponent : public ie::Singleton<VantorComponent> {
public:
    // The object in the singleton slot; a plain VantorComponent is created when the slot is empty.
    static VantorComponent* instance();

    VantorComponent();
    VantorComponent(const VantorComponent&) = delete;
    VantorComponent& operator=(const VantorComponent&) = delete;

    virtual ~VantorComponent();
    virtual void startSession(const char* engineVersion, int argc, const char* const* argv);
    virtual void noop();

    std::string getRomVersion() const { return romVersion; }
    std::string getDescription() const { return description; }
    std::string getRomImage() const { return romImage; }
    // The first target, empty when there is none.
    std::string getFirstTarget() const;
    std::string firstTarget() const { return getFirstTarget(); }
    bool isSilent() const { return silent; }

    void setUpgrade(bool value) { upgrade = value; }
    void setReflash(bool value) { reflash = value; }
    void setDowngrade(bool value) { downgrade = value; }
    // True when any of upgrade, reflash and downgrade is set.
    bool isFlashRequested() const { return upgrade || reflash || downgrade; }

    // Console unless silent, and the component log unless that is standard error.
    void print(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
    // The component log (flushed) and one engine log line.
    void logFile(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
    void logTimestamped(const char* message);
    void logSeparator(char c);
    void logCommandLine(int argc, const char* const* argv);

    // Per-device decisions for the device-tree walkers: true selects the device.
    static bool planDevice(Device* device, VantorComponent* runState);
    static bool targetDevice(Device* device, VantorComponent* runState);

    bool upgrade = false;
    bool reflash = false;
    bool downgrade = false;
    bool listOnly = false;
    bool sharedDevices = false;
    bool silent = false;
    std::string description;
    std::string romImage;
    std::string romVersion;
    std::string discoveryFile;
    std::vector<std::string> targets;
    int runStatus = 0;
    std::string programDir;
    std::string programName;
    std::FILE* componentLog;
    std::string componentLogName;
    int componentLogFd = -1;

protected:
    static constexpr const char* sessionStarted = "Session started";
    static constexpr const char* versionLine = "Flash Engine Version %s\n";
    static constexpr const char* noticeLine
        = "Keep the array powered and connected until the update has finished.\n";

    // "Command line:" and each argument after a blank.
    static std::string commandLineText(int argc, const char* const* argv);
    // Splits argv[0] into programDir and programName (without extension).
    void splitProgramPath(const char* argv0);
    // The "Target: " / "Targets:" text of the banner, without the line end.
    std::string targetLine() const;
    // The local date and time as the C library's "%c" gives it.
    static std::string timeText();
};
