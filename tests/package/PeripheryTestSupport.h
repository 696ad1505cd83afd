// Helpers of the install and service tests: a private system drive, the registry store, PE files, system
// records and a log callback that keeps what it is given.
#pragma once

#include "OwnDrive.h"
#include "PeImage.h"

#include "platform/OperatingSystem.h"
#include "platform/Registry.h"

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdlib>
#include <string>
#include <vector>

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

} // namespace pkgtest
