// Helpers of the install and service tests: a private system drive, the registry store, PE files, system
// records, a log callback that keeps what it is given and a running program that holds its file.
#pragma once

#include "OwnDrive.h"
#include "PeImage.h"

#include "platform/OperatingSystem.h"
#include "platform/Registry.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdarg>
#include <cstdlib>
#include <filesystem>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <vector>

extern char** environ;

namespace pkgtest {

using kvotest::OwnDrive;

// Chooses the operating-system record while it lives.
class OsRecord {
public:
    explicit OsRecord(const platform::OperatingSystemRecord& record)
    {
        platform::setOperatingSystemRecord(record);
    }
    ~OsRecord() { platform::setOperatingSystemRecord(std::nullopt); }
    OsRecord(const OsRecord&) = delete;
    OsRecord& operator=(const OsRecord&) = delete;
};

// Windows Server 2008 R2-like: NT 6.1, x64, service pack 1, product type 8, R2.
inline platform::OperatingSystemRecord windowsRecord()
{
    platform::OperatingSystemRecord os;
    os.nativeInfoExported = true;
    os.productInfoExported = true;
    os.platformId = platform::platformNt;
    os.major = 6;
    os.minor = 1;
    os.servicePack = u"Service Pack 1";
    os.servicePackMajor = 1;
    os.nativeArchitecture = 9;
    os.architecture = 9;
    os.productType = 8;
    os.serverR2 = true;
    return os;
}

// A PE file with the given file version (four parts) or, with none, without a version resource.
inline std::string peFile(const std::vector<unsigned>& version = {})
{
    kvotest::PeLayout layout;
    if (version.size() == 4) {
        kvotest::PeVersionInfo info;
        info.fileMS = version[0] << 16 | version[1];
        info.fileLS = version[2] << 16 | version[3];
        info.productMS = info.fileMS;
        info.productLS = info.fileLS;
        info.strings = { { "CompanyName", "Kvo Systems" }, { "InternalName", "kvodrv" } };
        layout.version = info;
    }
    return kvotest::peFile(layout);
}

inline std::vector<std::u16string>& loggedLines()
{
    static std::vector<std::u16string> lines;
    return lines;
}

// A host log callback that keeps each "%s" text.
inline void keepLog(const char16_t* format, ...)
{
    va_list args;
    va_start(args, format);
    if (std::u16string(format) == u"%s")
        loggedLines().emplace_back(va_arg(args, const char16_t*));
    else
        loggedLines().emplace_back(u"unexpected format: " + std::u16string(format));
    va_end(args);
}

// A running program whose file is the given path: writing to it fails as a file in use does.
class RunningProgram {
public:
    explicit RunningProgram(const std::string& path)
    {
        std::filesystem::copy_file("/bin/sleep", path, std::filesystem::copy_options::overwrite_existing);
        std::filesystem::permissions(path, std::filesystem::perms::owner_all);
        char* const argv[] = { const_cast<char*>(path.c_str()), const_cast<char*>("30"), nullptr };
        if (posix_spawn(&m_pid, path.c_str(), nullptr, nullptr, argv, environ) != 0) {
            m_pid = -1;
            return;
        }
        // Running once its executable is the file (a minute leaves room for a loaded machine).
        for (int i = 0; i < 6000 && !m_running; ++i) {
            std::error_code ec;
            m_running
                = std::filesystem::read_symlink("/proc/" + std::to_string(m_pid) + "/exe", ec).string() == path;
            if (!m_running)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    ~RunningProgram()
    {
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
    }
    RunningProgram(const RunningProgram&) = delete;
    RunningProgram& operator=(const RunningProgram&) = delete;

    // False when the program could not be run from its file.
    bool running() const { return m_running; }

private:
    pid_t m_pid = -1;
    bool m_running = false;
};

} // namespace pkgtest
