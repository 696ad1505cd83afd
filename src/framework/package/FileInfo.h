// Version, size and time stamp of an installed file.
#pragma once

#include "framework/package/CStr.h"

#include <cstdint>

class FileInfo {
public:
    explicit FileInfo(const char16_t* path);
    FileInfo(
        uint32_t fileVersionMS, uint32_t fileVersionLS, uint32_t productVersionMS, uint32_t productVersionLS);
    virtual ~FileInfo();

    // Reads size and time (when the file opens), the fixed version and the two strings. 0 when the path is
    // empty or the file carries no version resource, else 1.
    int read();

    // "%d.%d.%d.%d" texts; empty when there is no version.
    const char16_t* getFileVersion() const;
    const char16_t* getProductVersion() const;
    const char16_t* getCompanyName() const;
    const char16_t* getInternalName() const;
    const char16_t* getDate() const;
    const char16_t* getTime() const;
    uint32_t getSize() const;
    uint32_t getFileVersionMS() const;
    uint32_t getFileVersionLS() const;

    // File versions (MS and LS) equal.
    bool isEqual(const FileInfo& other) const;
    // File version (MS, LS) greater than the other's.
    bool isNewer(const FileInfo& other) const;

private:
    void buildTexts();

    CStr path;
    CStr productVersion;
    CStr fileVersion;
    CStr companyName;
    CStr internalName;
    CStr date;
    CStr time;
    uint32_t fileVersionMS = 0;
    uint32_t fileVersionLS = 0;
    uint32_t productVersionMS = 0;
    uint32_t productVersionLS = 0;
    uint32_t lastWriteLow = 0;
    uint32_t lastWriteHigh = 0;
    uint32_t size = 0;
};
