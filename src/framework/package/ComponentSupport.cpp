// Package framework helpers over the platform layer.
#include "framework/package/ComponentSupport.h"

#include "framework/package/WideChar.h"
#include "platform/DiskSpace.h"
#include "platform/ModuleFolder.h"
#include "platform/PathMap.h"
#include "platform/ProcessRun.h"
#include "platform/Registry.h"
#include "platform/SystemLanguage.h"
#include "platform/WideText.h"

#include <algorithm>
#include <atomic>
#include <string>
#include <vector>

namespace {

// Stored atomically so that a handle set at load is seen by any thread that later calls
// getModuleFolder.
std::atomic<const void*> moduleHandle { nullptr };

// A wait that Windows would call infinite.
const uint32_t waitForever = 0xFFFFFFFFu;

// One row per supported non-English language: its code, the id languageToLangId returns, and the
// column languageColumn returns.
struct LanguageEntry {
    const char16_t* code;
    uint16_t langId;
    int column;
};

const LanguageEntry languages[] = {
    { u"fr", 0x80C, 1 },
    { u"it", 0x810, 2 },
    { u"de", 0x807, 3 },
    { u"es", 0x80A, 4 },
    { u"ja", 0x811, 5 },
};
const uint16_t englishLangId = 0x809;

// The lookup ignores case, so "FR" and "fr" find the same row. A null or unknown code gives null,
// which both callers turn into the English value.
const LanguageEntry* findLanguage(const char16_t* code)
{
    if (code == nullptr)
        return nullptr;
    for (const LanguageEntry& entry : languages) {
        if (wide::equalsNoCase(code, entry.code))
            return &entry;
    }
    return nullptr;
}

std::string narrow(const char16_t* text)
{
    return text != nullptr ? platform::utf16ToUtf8(text) : std::string();
}

} // namespace

void setModuleHandle(const void* handle)
{
    moduleHandle = handle;
}

const void* getModuleHandle()
{
    return moduleHandle;
}

void getSystemLanguage(char16_t* buffer)
{
    if (buffer == nullptr)
        return;
    const std::string code = platform::systemLanguage();
    // Only the first two characters of the platform's code are kept, each widened to one UTF-16
    // unit.
    buffer[0] = static_cast<char16_t>(code[0]);
    buffer[1] = static_cast<char16_t>(code[1]);
    buffer[2] = 0;
}

uint16_t languageToLangId(const char16_t* code)
{
    const LanguageEntry* entry = findLanguage(code);
    return entry != nullptr ? entry->langId : englishLangId;
}

int languageColumn(const char16_t* code)
{
    const LanguageEntry* entry = findLanguage(code);
    return entry != nullptr ? entry->column : 0;
}

int getModuleFolder(char16_t* buffer, int size)
{
    std::string folder;
    if (buffer == nullptr || size <= 0 || !platform::moduleFolder(getModuleHandle(), folder))
        return 0;
    const std::u16string wideFolder = platform::utf8ToUtf16(folder);
    // The folder must fit together with its terminator. With size 260, a 259-character folder fits
    // and a 260-character one returns 0.
    if (wideFolder.size() >= static_cast<size_t>(size))
        return 0;
    wideFolder.copy(buffer, wideFolder.size());
    buffer[wideFolder.size()] = 0;
    return 1;
}

int runAndWait(const char16_t* commandLine, const char16_t* folder, int* exitCode, uint32_t milliseconds)
{
    if (commandLine == nullptr)
        return 0;
    int waitMs = 0;
    // This converts the wait to the platform's int. All ones becomes -1 (no limit), 0 means no
    // wait, and larger values are clamped; for example 0x80000000 becomes 0x7FFFFFFF.
    if (milliseconds == waitForever)
        waitMs = -1;
    else if (milliseconds != 0)
        waitMs = milliseconds > 0x7FFFFFFFu ? 0x7FFFFFFF : static_cast<int>(milliseconds);
    return platform::runProgram(narrow(commandLine), narrow(folder), exitCode, waitMs) ? 1 : 0;
}

bool fileExists(const char16_t* path)
{
    return path != nullptr && *path != 0 && platform::fileExists(narrow(path));
}

uint64_t getFreeDiskSpace(const char16_t* folder)
{
    if (folder == nullptr)
        return 0;
    return platform::freeDiskSpace(narrow(folder));
}

bool hasProductSuite(const char16_t* name)
{
    if (name == nullptr || *name == 0)
        return false;
    std::vector<std::string> suites;
    // A missing key or value counts as no suite. The match is exact and case-sensitive on the
    // UTF-8 text.
    if (!platform::Registry::system().readMultiString(
            "HKLM\\System\\CurrentControlSet\\Control\\ProductOptions", "ProductSuite", suites))
        return false;
    const std::string wanted = narrow(name);
    return std::find(suites.begin(), suites.end(), wanted) != suites.end();
}
