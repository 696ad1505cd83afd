// TarqVantorComponent: the flash plug-in's run state: options, credentials, session start and engine log.
#pragma once

#include "framework/VantorComponent.h"

#include <string>

class TarqVantorComponent : public VantorComponent {
public:
    // Replaces (and deletes) whatever the singleton slot holds.
    TarqVantorComponent();
    ~TarqVantorComponent() override;

    // Splits argv[0], opens the engine log and writes the session banner. An address with fewer than
    // three dots throws std::out_of_range before anything is opened or written.
    void startSession(const char* engineVersion, int argc, const char* const* argv) override;

    // Console (standard output) unless silent.
    void print(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
    // One engine log line.
    void record(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
    void logTimestamped(const char* message);
    void logCommandLine(int argc, const char* const* argv);

    // The value of an environment variable, or the default when it is not set.
    static std::string getEnv(const std::string& name, const std::string& defaultValue);

    // "HVX-C_" + address with its first three dots turned into "_" + ".log".
    static std::string engineLogFileName(const std::string& address);

    std::string getAddress() const { return address; }
    std::string getUserName() const { return userName; }
    std::string getPassword() const { return password; }
    std::string getVersionKeySuffix() const { return versionKeySuffix; }
    std::string getCpldVersion() const { return cpldVersion; }
    bool isBundledImage() const { return bundledImage; }

    std::string engineLogName;
    int logOpenFlags;
    int logOpenMode;
    std::string address;
    std::string userName;
    std::string password;
    std::string vendor;
    std::string versionKeySuffix;
    bool bundledImage = false;
    std::string cpldVersion;

private:
    void openEngineLog();
};
