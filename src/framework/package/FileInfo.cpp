// File information from the platform's version-resource reader and the file system.
#include "framework/package/FileInfo.h"

#include "platform/Clock.h"
#include "platform/FileOperations.h"
#include "platform/PathMap.h"
#include "platform/VersionResource.h"
#include "platform/WideText.h"

#include <cstdio>
#include <string>

namespace {

// Only this one string table is queried for CompanyName and InternalName. A resource without it
// leaves both strings as they were.
const char16_t* const stringTable = u"040904B0";

CStr versionText(uint32_t ms, uint32_t ls)
{
    char text[64];
    std::snprintf(text, sizeof text, "%d.%d.%d.%d", static_cast<int>(ms >> 16), static_cast<int>(ms & 0xFFFF),
        static_cast<int>(ls >> 16), static_cast<int>(ls & 0xFFFF));
    return CStr(platform::utf8ToUtf16(text));
}

} // namespace

FileInfo::FileInfo(const char16_t* path)
    : path(path != nullptr ? path : u"")
{
}

// Builds an object from known version numbers, for example to compare with a read file through
// isNewer. Since its path is empty, read on it returns 0.
FileInfo::FileInfo(uint32_t fileMS, uint32_t fileLS, uint32_t productMS, uint32_t productLS)
    : fileVersionMS(fileMS)
    , fileVersionLS(fileLS)
    , productVersionMS(productMS)
    , productVersionLS(productLS)
{
    buildTexts();
}

FileInfo::~FileInfo() = default;

int FileInfo::read()
{
    if (path.empty())
        return 0;
    const std::string native = platform::utf16ToUtf8(path.str());
    platform::VersionResource resource;
    // Without a version resource, read returns 0 and every field keeps its earlier value.
    if (!platform::readVersionResource(native, resource))
        return 0;
    platform::LocalTime local;
    uint64_t fileTime = 0;
    // Size, write time, date and time are filled only when the time stamp can be read. Otherwise
    // they keep their earlier values and read still returns 1.
    if (platform::fileLastWriteTime(native, local, fileTime)) {
        const long long bytes = platform::fileSize(native);
        // A negative size from the platform is stored as 0.
        size = bytes < 0 ? 0 : static_cast<uint32_t>(bytes);
        // The 64-bit write time is kept as its low and high 32-bit halves.
        lastWriteLow = static_cast<uint32_t>(fileTime);
        lastWriteHigh = static_cast<uint32_t>(fileTime >> 32);
        date.assign(platform::utf8ToUtf16(platform::localeDateText(local)).c_str());
        time.assign(platform::utf8ToUtf16(platform::localeShortTimeText(local)).c_str());
    }
    fileVersionMS = resource.fileVersionMS;
    fileVersionLS = resource.fileVersionLS;
    productVersionMS = resource.productVersionMS;
    productVersionLS = resource.productVersionLS;
    std::u16string text;
    if (resource.queryString(stringTable, u"CompanyName", text))
        companyName.assign(text.c_str());
    if (resource.queryString(stringTable, u"InternalName", text))
        internalName.assign(text.c_str());
    // The version texts are rebuilt from the new numbers so that the getters match them.
    buildTexts();
    return 1;
}

void FileInfo::buildTexts()
{
    fileVersion = versionText(fileVersionMS, fileVersionLS);
    productVersion = versionText(productVersionMS, productVersionLS);
}

const char16_t* FileInfo::getFileVersion() const
{
    return fileVersion.c_str();
}

const char16_t* FileInfo::getProductVersion() const
{
    return productVersion.c_str();
}

const char16_t* FileInfo::getCompanyName() const
{
    return companyName.c_str();
}

const char16_t* FileInfo::getInternalName() const
{
    return internalName.c_str();
}

const char16_t* FileInfo::getDate() const
{
    return date.c_str();
}

const char16_t* FileInfo::getTime() const
{
    return time.c_str();
}

uint32_t FileInfo::getSize() const
{
    return size;
}

uint32_t FileInfo::getFileVersionMS() const
{
    return fileVersionMS;
}

uint32_t FileInfo::getFileVersionLS() const
{
    return fileVersionLS;
}

bool FileInfo::isEqual(const FileInfo& other) const
{
    return fileVersionMS == other.fileVersionMS && fileVersionLS == other.fileVersionLS;
}

bool FileInfo::isNewer(const FileInfo& other) const
{
    if (fileVersionMS != other.fileVersionMS)
        return fileVersionMS > other.fileVersionMS;
    return fileVersionLS > other.fileVersionLS;
}
