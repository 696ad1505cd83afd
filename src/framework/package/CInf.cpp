// The legacy INF install over the platform's INF reader, file operations, registry and service stand-ins.
#include "framework/package/CInf.h"

#include "framework/package/InfInstallState.h"
#include "framework/package/WideChar.h"
#include "platform/DeviceInstall.h"
#include "platform/FileOperations.h"
#include "platform/PathMap.h"
#include "platform/Registry.h"
#include "platform/RegistryUpdate.h"
#include "platform/ServiceDatabase.h"
#include "platform/SystemFolders.h"
#include "platform/WideText.h"

#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

// Each Version value that readVersion keeps is cut to this many characters rather than rejected.
const size_t versionTextMax = 4096;
// The character budget of collectedSectionNames, counting each name's terminator plus one closing
// terminator for the whole list.
const size_t sectionNamesMax = 16384;
// The longest service name getServiceName hands out; the callers' buffers hold this many
// characters plus a terminator.
const size_t serviceNameMax = 254;
// Caps the identities in m_included, which already holds the INF itself, so includeFiles refuses a
// new file once 32 identities are known.
const int maxIncludedFiles = 32;
// The deepest Needs chain installFromSectionAt follows; the installed section itself is depth 0.
const int maxSectionDepth = 16;
// A copy line whose flags field has either bit keeps an existing target: copyOneFile copies
// without overwriting and counts error 80 as done.
const uint32_t noOverwriteFlags = 0x10 | 0x10000;

// AddReg flags.
const uint32_t regBinary = 0x1;
const uint32_t regNoClobber = 0x2;
const uint32_t regDelete = 0x4;
const uint32_t regAppend = 0x8;
const uint32_t regKeyOnly = 0x10;
const uint32_t regOverwriteOnly = 0x20;
// regTypeMask keeps only the bits that pick the value kind in addRegistryLine. For example, flags
// 0x10003 mask to 0x10001 (regDword), 0x20002 to regExpandString, 0x10008 to regMultiString, and
// 0x1 to regBinary.
const uint32_t regTypeMask = 0xFFFF0001;
const uint32_t regString = 0x0;
const uint32_t regMultiString = 0x10000;
const uint32_t regExpandString = 0x20000;
const uint32_t regDword = 0x10001;

// The Signature line of [Version] must equal one of these, ignoring case, or the constructor
// leaves the file closed.
const char16_t* const signatures[] = { u"$Windows NT$", u"$Chicago$", u"$Windows 95$" };

// The directory ids of copy targets: a folder under the system drive and the sub-folder below it.
enum class DirBase { SystemRoot, SystemDrive, AllUsers, ProgramFiles };
// One directory id and its folder for dirIdToPath: the base folder the platform reports, with sub
// appended as written.
struct DirIdFolder {
    int id;
    DirBase base;
    const char* sub;
};
// Searched linearly by dirIdToPath. An id that is not listed resolves to no folder, so a
// DestinationDirs entry naming it is refused.
const DirIdFolder dirIdFolders[] = {
    { 10, DirBase::SystemRoot, "" },
    { 11, DirBase::SystemRoot, "\\system32" },
    { 12, DirBase::SystemRoot, "\\system32\\drivers" },
    { 17, DirBase::SystemRoot, "\\inf" },
    { 18, DirBase::SystemRoot, "\\help" },
    { 20, DirBase::SystemRoot, "\\fonts" },
    { 24, DirBase::SystemDrive, "" },
    { 50, DirBase::SystemRoot, "\\system" },
    { 16406, DirBase::AllUsers, "" },
    { 16407, DirBase::AllUsers, "\\Start Menu\\Programs" },
    { 16408, DirBase::AllUsers, "\\Start Menu\\Programs\\Startup" },
    { 16409, DirBase::AllUsers, "\\Desktop" },
    { 16415, DirBase::AllUsers, "\\Favorites" },
    { 16419, DirBase::AllUsers, "\\Application Data" },
    { 16422, DirBase::ProgramFiles, "" },
    { 16427, DirBase::ProgramFiles, "\\Common" },
};

// Converts INF text to the UTF-8 strings that the platform path, file and registry calls here
// take; widen converts back for CStr and the error texts.
std::string narrow(const std::u16string& text)
{
    return platform::utf16ToUtf8(text);
}

std::u16string widen(const std::string& text)
{
    return platform::utf8ToUtf16(text);
}

bool equalNoCase(const std::u16string& a, const std::u16string& b)
{
    return wide::compareNoCase(a.c_str(), b.c_str()) == 0;
}

// Section names compare as the INF reader finds sections, wherever they are looked up.
bool sameSectionName(const std::u16string& a, const std::u16string& b)
{
    // nameKey is the reader's own normalized form of a name, so two spellings that find the same
    // section compare equal here.
    return platform::InfFile::nameKey(a) == platform::InfFile::nameKey(b);
}

bool sectionNameContains(const std::u16string& name, const std::u16string& part)
{
    // A substring test on normalized names, so the marker counts wherever it falls in the name.
    return platform::InfFile::nameKey(name).find(platform::InfFile::nameKey(part)) != std::u16string::npos;
}

// A number as INF files write them: "0x" hexadecimal or decimal; false for anything else.
bool parseNumber(const std::u16string& text, uint32_t& value)
{
    const std::string n = narrow(text);
    if (n.empty())
        return false;
    char* end = nullptr;
    // Base 0 lets strtoull take "0x1F" as hexadecimal and "31" as decimal; a leading "0" switches
    // to octal, so "010" reads as 8.
    const unsigned long long parsed = std::strtoull(n.c_str(), &end, 0);
    // Rejects text with no digits, trailing text such as "12 ab", and values past 32 bits. "-1"
    // becomes the largest unsigned long long in strtoull, so it is refused here too.
    if (end == n.c_str() || *end != 0 || parsed > 0xFFFFFFFFull)
        return false;
    value = static_cast<uint32_t>(parsed);
    return true;
}

// The value fields of a registry line (from the fifth on) as bytes: hexadecimal, "0x" optional.
bool valueBytes(const platform::InfFile::Line& line, std::vector<uint8_t>& bytes)
{
    // Fields 0 to 3 are root, sub-key, value name and flags; everything from index 4 on is data.
    for (size_t i = 4; i < line.fields.size(); ++i) {
        std::u16string digits = line.fields[i];
        // The prefix is stripped and then re-added below, so "1F" and "0x1F" both parse as
        // hexadecimal. A field of just "0x" is kept and then fails as "0x0x".
        if (digits.size() > 2 && digits[0] == u'0' && (digits[1] == u'x' || digits[1] == u'X'))
            digits.erase(0, 2);
        uint32_t byte = 0;
        // Each field must fit one byte: "100" is 256 and fails, which fails the whole line.
        if (digits.empty() || !parseNumber(u"0x" + digits, byte) || byte > 0xFF)
            return false;
        bytes.push_back(static_cast<uint8_t>(byte));
    }
    return true;
}

// The append case of addRegistryLine uses this to skip strings the stored list already has,
// compared case-insensitively.
bool listedNoCase(const std::vector<std::string>& list, const std::u16string& text)
{
    for (const std::string& entry : list) {
        if (equalNoCase(widen(entry), text))
            return true;
    }
    return false;
}

// Rebuilds a line's fields as "a, b, c" for the Registry Error text.
std::u16string joinedFields(const platform::InfFile::Line& line)
{
    std::u16string text;
    for (size_t i = 0; i < line.fields.size(); ++i)
        text += (i == 0 ? u"" : u", ") + line.fields[i];
    return text;
}

// A section as the error texts name it: "[name]".
std::u16string sectionName(const char16_t* section)
{
    return u"[" + std::u16string(section != nullptr ? section : u"") + u"]";
}

// Adds a backslash unless the folder already ends in a separator; an empty folder yields the bare
// name.
std::string joinPath(const std::string& folder, const std::string& name)
{
    if (folder.empty())
        return name;
    if (folder.back() == '\\' || folder.back() == '/')
        return folder + name;
    return folder + "\\" + name;
}

// Gives the full root name that HKR lines resolve against when installFromSectionAt passes its
// root on; any root not listed falls to HKEY_LOCAL_MACHINE.
const char* rootName(RegistryKey::Root root)
{
    switch (root) {
    case RegistryKey::ClassesRoot:
        return "HKEY_CLASSES_ROOT";
    case RegistryKey::CurrentUser:
        return "HKEY_CURRENT_USER";
    case RegistryKey::Users:
        return "HKEY_USERS";
    case RegistryKey::LocalMachine:
    default:
        return "HKEY_LOCAL_MACHINE";
    }
}

// The registry key a line names: its root field and sub-key; false for an unknown root.
bool lineKey(const std::u16string& root, const std::u16string& subKey, const std::string& relativeKey,
    std::string& key)
{
    // The short root names accepted in registry lines, matched without regard to case.
    static const std::pair<const char16_t*, const char*> roots[] = {
        { u"HKLM", "HKEY_LOCAL_MACHINE" },
        { u"HKCU", "HKEY_CURRENT_USER" },
        { u"HKCR", "HKEY_CLASSES_ROOT" },
        { u"HKU", "HKEY_USERS" },
    };
    std::string base;
    // HKR takes the caller's relativeKey as its base, so one section writes under whichever key
    // the caller binds.
    if (equalNoCase(root, u"HKR")) {
        base = relativeKey;
    } else {
        for (const auto& r : roots) {
            if (equalNoCase(root, r.first))
                base = r.second;
        }
    }
    // An unknown root, or HKR with an empty relativeKey, fails the line.
    if (base.empty())
        return false;
    // Example: root "HKLM" with sub-key "Software\\X" gives "HKEY_LOCAL_MACHINE\\Software\\X". An
    // empty sub-key names the base key itself.
    key = subKey.empty() ? base : base + "\\" + narrow(subKey);
    return true;
}

// Missing fields read as an empty string, so callers test for emptiness instead of counting
// fields; the static object keeps the returned reference valid.
const std::u16string& field(const platform::InfFile::Line& line, size_t index)
{
    static const std::u16string empty;
    return index < line.fields.size() ? line.fields[index] : empty;
}

} // namespace

// On any failure m_openError holds the reason and m_open stays false, which install,
// installSection and the other install steps check first.
CInf::CInf(const char16_t* path)
{
    const std::string name = path != nullptr ? narrow(path) : std::string();
    if (name.empty()) {
        m_openError = "no INF file name";
        return;
    }
    std::string full;
    // A relative name that stays inside its folder resolves against the current folder; an
    // absolute name must lie on the system drive.
    if (platform::isContainedRelativePath(name)) {
        std::error_code ec;
        const std::string current = std::filesystem::current_path(ec).string();
        if (ec) {
            m_openError = "the current folder is unknown";
            return;
        }
        full = joinPath(current, name);
    } else if (platform::isInsideFolder(name, platform::systemDrive())) {
        full = name;
    } else {
        m_openError = name + " leaves the package and system-drive folders";
        return;
    }
    // m_path must be set before splitPath, which derives m_folder from it.
    m_path.assign(widen(full).c_str());
    splitPath();
    // The folder as the system names it: a name that is not UTF-8 has no UTF-16 form that leads back to it.
    const size_t slash = full.find_last_of("\\/");
    m_sourceFolder = slash == std::string::npos ? std::string() : full.substr(0, slash);
    // The reader resolves numeric directory ids through dirIdToPath, using the callback that
    // directoryIds builds.
    m_file.setDirectoryIds(directoryIds());
    // Opened once: the file read is the one whose identity the includes are matched against.
    platform::FileRefusal refusal = platform::FileRefusal::none;
    int error = 0;
    const platform::FileHandle file = platform::openRegularFile(full, refusal, error);
    if (!file.isOpen()) {
        m_openError = platform::InfFile::openError(refusal, full);
        return;
    }
    // m_openError is passed in for load to report into, so a failed load leaves its own reason
    // there.
    if (!m_file.load(file, full, m_openError))
        return;
    std::u16string signature;
    bool known = false;
    // Only the Signature line decides whether the file is accepted; Class and ClassGUID are read
    // afterwards and may be missing.
    if (m_file.value(u"Version", u"Signature", signature)) {
        for (const char16_t* s : signatures)
            known = known || equalNoCase(signature, s);
    }
    if (!known) {
        m_openError = name + " has no Windows INF signature";
        return;
    }
    // The later steps need m_open. readVersion's result does not change it, so a file without
    // Class stays open, but legacyDeviceStep then skips the device and createDeviceInfo returns 0.
    m_open = true;
    platform::FileIdentity self;
    if (platform::fileIdentity(file, self))
        m_included.insert(self); // an include of the file itself adds nothing
    // These collectors fix the section lists that install walks. They run once, here, over the
    // names the reader has at this point.
    readVersion();
    collectCopyFilesSections();
    collectAddServiceSections();
    collectSoftwareSettingsSections();
}

CInf::~CInf() = default;

int CInf::isOpen()
{
    return m_open ? 1 : 0;
}

// m_folder is everything before the last separator; a path with none gives an empty folder. The
// result is 1 in every case.
int CInf::splitPath()
{
    const std::u16string& full = m_path.str();
    const size_t slash = full.find_last_of(u"\\/");
    m_folder.assign(slash == std::u16string::npos ? u"" : full.substr(0, slash).c_str());
    return 1;
}

int CInf::readVersion()
{
    const char16_t* const keys[] = { u"Signature", u"Class", u"ClassGUID" };
    CStr* const targets[] = { &m_signature, &m_class, &m_classGuid };
    for (size_t i = 0; i < 3; ++i) {
        std::u16string text;
        if (!m_file.value(u"Version", keys[i], text))
            return 0; // a missing line stops the reading of the later ones
        // Longer values are cut to 4096 characters rather than failing the read.
        if (text.size() > versionTextMax)
            text.resize(versionTextMax);
        targets[i]->assign(text.c_str());
    }
    return 1;
}

std::vector<std::u16string> CInf::collectedSectionNames() const
{
    // The names as a list of terminated names with a closing terminator, in a buffer of 16384 characters.
    std::vector<std::u16string> names;
    // used starts at 1 for the closing terminator. Example: "Version" and "Strings" take 1 + 8 + 8
    // = 17. The first name past the budget, and every name after it, are dropped.
    size_t used = 1;
    for (const std::u16string& name : m_file.sectionNames()) {
        used += name.size() + 1;
        if (used > sectionNamesMax)
            break;
        names.push_back(name);
    }
    return names;
}

// Maps a numeric directory id to its folder for the reader. Ids above 0x7FFFFFFF would turn
// negative in the cast to int, so they are refused first.
platform::InfFile::DirectoryIds CInf::directoryIds()
{
    return [this](unsigned id, std::u16string& folder) {
        CStr path;
        if (id > 0x7FFFFFFF || !dirIdToPath(static_cast<int>(id), path))
            return false;
        folder = path.str();
        return true;
    };
}

// Sections with at least one line keyed key, for example each install section with a CopyFiles
// line. Only names kept by collectedSectionNames are searched.
std::vector<CStr> CInf::sectionsWithKey(const char16_t* key) const
{
    std::vector<CStr> found;
    std::vector<std::u16string> fields;
    for (const std::u16string& name : collectedSectionNames()) {
        if (sectionFields(name.c_str(), key, fields))
            found.emplace_back(name);
    }
    return found;
}

int CInf::collectCopyFilesSections()
{
    m_copyFilesSections = sectionsWithKey(u"CopyFiles");
    return 1;
}

int CInf::collectAddServiceSections()
{
    m_addServiceSections = sectionsWithKey(u"AddService");
    return 1;
}

int CInf::collectSoftwareSettingsSections()
{
    // Cleared first so that a repeated call does not add duplicates.
    m_softwareSettingsSections.clear();
    for (const std::u16string& name : collectedSectionNames()) {
        if (sectionNameContains(name, u".SoftwareSettings"))
            m_softwareSettingsSections.emplace_back(name);
    }
    return 1;
}

int CInf::readDestinationDirs()
{
    // 1 when the INF has a DestinationDirs section, whatever it contains.
    return m_file.hasSection(u"DestinationDirs") ? 1 : 0;
}

// Joins the fields of every line keyed key in the section, in file order: "CopyFiles = a, b"
// followed by "CopyFiles = c" gives a, b, c. Returns false when the section is missing or has no
// such line.
bool CInf::sectionFields(
    const char16_t* section, const char16_t* key, std::vector<std::u16string>& fields) const
{
    fields.clear();
    const std::vector<platform::InfFile::Line>* lines = m_file.section(section != nullptr ? section : u"");
    if (lines == nullptr)
        return false;
    bool found = false;
    for (const platform::InfFile::Line& line : *lines) {
        if (equalNoCase(line.key, key)) {
            fields.insert(fields.end(), line.fields.begin(), line.fields.end());
            found = true;
        }
    }
    return found;
}

const char16_t* CInf::getSignature()
{
    return m_signature.c_str();
}

const char16_t* CInf::getClass()
{
    return m_class.c_str();
}

const char16_t* CInf::getClassGuid()
{
    return m_classGuid.c_str();
}

// With a null section, the AddService sections found at load are searched in order, and the first
// AddService line with a name wins. Returns 0 when nothing fits or the buffer is too small.
int CInf::getServiceName(const char16_t* section, char16_t* buffer, int size)
{
    if (!m_open || buffer == nullptr || size <= 0)
        return 0;
    std::vector<std::u16string> candidates;
    if (section != nullptr)
        candidates.emplace_back(section);
    else
        for (const CStr& s : m_addServiceSections)
            candidates.push_back(s.str());
    for (const std::u16string& name : candidates) {
        const std::vector<platform::InfFile::Line>* lines = m_file.section(name);
        if (lines == nullptr)
            continue;
        for (const platform::InfFile::Line& line : *lines) {
            if (!equalNoCase(line.key, u"AddService") || field(line, 0).empty())
                continue;
            std::u16string service = field(line, 0);
            // The name is cut to 254 characters first. The buffer then needs room for the name
            // plus a terminator, so size 10 takes at most 9 characters.
            if (service.size() > serviceNameMax)
                service.resize(serviceNameMax);
            if (service.size() >= static_cast<size_t>(size))
                return 0;
            std::copy(service.begin(), service.end(), buffer);
            buffer[service.size()] = 0;
            return 1;
        }
    }
    return 0;
}

// Field 2 of an AddService line names its install section. The first such line whose install
// section has a StartType decides, and a StartType that is not a number gives 0.
int CInf::getServiceStartType(const char16_t* section, uint32_t* out)
{
    if (!m_open || out == nullptr)
        return 0;
    const std::vector<platform::InfFile::Line>* lines = m_file.section(section != nullptr ? section : u"");
    if (lines == nullptr)
        return 0;
    for (const platform::InfFile::Line& line : *lines) {
        std::u16string start;
        if (equalNoCase(line.key, u"AddService") && m_file.value(field(line, 2), u"StartType", start))
            return parseNumber(start, *out) ? 1 : 0;
    }
    return 0;
}

// Unknown ids leave path empty, assign an empty folder and return 0. Example: id 12 gives the
// system root plus "\\system32\\drivers".
int CInf::dirIdToPath(int dirId, CStr& folder)
{
    std::string path;
    for (const DirIdFolder& entry : dirIdFolders) {
        if (entry.id != dirId)
            continue;
        switch (entry.base) {
        case DirBase::SystemRoot:
            path = platform::systemRootFolder();
            break;
        case DirBase::SystemDrive:
            path = platform::systemDrive();
            break;
        case DirBase::AllUsers:
            path = platform::allUsersProfileFolder();
            break;
        case DirBase::ProgramFiles:
            path = platform::programFilesFolder();
            break;
        }
        path += entry.sub;
        break;
    }
    folder.assign(widen(path).c_str());
    return path.empty() ? 0 : 1;
}

// A DestinationDirs line keyed by the section's own name wins over DefaultDestDir, whatever their
// order in the file. With neither there is no destination.
const platform::InfFile::Line* CInf::destinationEntry(const char16_t* section) const
{
    const std::vector<platform::InfFile::Line>* lines = m_file.section(u"DestinationDirs");
    if (lines == nullptr || section == nullptr)
        return nullptr;
    for (const platform::InfFile::Line& line : *lines) {
        if (sameSectionName(line.key, section))
            return &line;
    }
    for (const platform::InfFile::Line& line : *lines) {
        if (equalNoCase(line.key, u"DefaultDestDir"))
            return &line;
    }
    return nullptr;
}

// True only when the folder resolves and lies on the system drive. Otherwise folder gets a display
// form for the error texts; for example, entry "99,sub" with an unknown id gives "%99%\\sub".
bool CInf::destination(const char16_t* section, CStr& folder)
{
    if (getDestinationDir(section, folder)
        && platform::isInsideFolder(narrow(folder.str()), platform::systemDrive()))
        return true;
    // Refused: the folder as its entry writes it, for the error texts.
    std::u16string written;
    if (const platform::InfFile::Line* entry = destinationEntry(section)) {
        uint32_t id = 0;
        CStr base;
        const bool known = parseNumber(field(*entry, 0), id) && dirIdToPath(static_cast<int>(id), base);
        written = known ? base.str() : u"%" + field(*entry, 0) + u"%";
        if (!field(*entry, 1).empty())
            written += u"\\" + field(*entry, 1);
    }
    folder.assign(written.c_str());
    return false;
}

// Field 0 is a directory id and field 1 an optional sub-folder. Example: "11,drivers\\x" gives the
// system root plus "\\system32\\drivers\\x".
int CInf::getDestinationDir(const char16_t* section, CStr& folder)
{
    folder.assign(u"");
    const platform::InfFile::Line* entry = destinationEntry(section);
    uint32_t id = 0;
    CStr base;
    if (entry == nullptr || !parseNumber(field(*entry, 0), id) || !dirIdToPath(static_cast<int>(id), base))
        return 0;
    const std::u16string& sub = field(*entry, 1);
    if (sub.empty()) {
        folder.assign(base);
        return 1;
    }
    if (!platform::isContainedRelativePath(narrow(sub)))
        return 0; // a sub-folder that would leave the directory
    folder.assign(widen(joinPath(narrow(base.str()), narrow(sub))).c_str());
    return 1;
}

int CInf::createFolderPath(const char16_t* path)
{
    // Any path outside the system drive is refused before the platform is asked to create it.
    if (path == nullptr || !platform::isInsideFolder(narrow(path), platform::systemDrive()))
        return 0;
    return platform::createFolderPath(narrow(path)) ? 1 : 0;
}

int CInf::copyToTemporary(const char16_t* source, CStr& temporaryName)
{
    if (source == nullptr)
        return 0;
    platform::FileRefusal refusal = platform::FileRefusal::none;
    int error = 0;
    const platform::FileHandle file = platform::openRegularFile(narrow(source), refusal, error);
    // A source that cannot be opened as a regular file gives 0 without trying a copy.
    return file.isOpen() ? copyOpenFileToTemporary(file, temporaryName) : 0;
}

// temporaryName comes in as the target path and only its folder is used. Files are named
// KVO<n>.tmp with n in hexadecimal, so n = 26 gives "KVO1A.tmp".
int CInf::copyOpenFileToTemporary(const platform::FileHandle& source, CStr& temporaryName)
{
    if (temporaryName.empty())
        return 0;
    const std::string target = narrow(temporaryName.str());
    const size_t slash = target.find_last_of("\\/");
    const std::string folder = slash == std::string::npos ? std::string() : target.substr(0, slash);
    for (int n = 1; n < 0x10000; ++n) {
        char name[16];
        std::snprintf(name, sizeof name, "KVO%X.tmp", n);
        const std::string candidate = joinPath(folder, name);
        // The copy never overwrites: error 80 moves on to the next number, and any other error
        // gives up. On success temporaryName holds the path that was used.
        const int error = platform::copyFile(source, candidate, true);
        if (error == 80)
            continue;
        if (error != 0)
            return 0;
        temporaryName.assign(widen(candidate).c_str());
        return 1;
    }
    // When all 65535 names are taken, the result is 0.
    return 0;
}

int CInf::fileInUse(int error) const
{
    // Callers treat these codes as the cue to fall back to a move scheduled at restart.
    return error == 5 || error == 32 || error == 33 || error == 1224 ? 1 : 0;
}

// placed is true only when the section exists and its destination lies on the system drive. When
// it is false, folder holds destination's display text, and the callers record each line as failed
// instead of touching files.
const std::vector<platform::InfFile::Line>* CInf::fileSection(
    const char16_t* section, CStr& folder, bool& placed)
{
    const std::vector<platform::InfFile::Line>* lines = m_file.section(section != nullptr ? section : u"");
    placed = lines != nullptr && destination(section, folder);
    return lines;
}

int CInf::copyOneFile(const CStr& folder, bool placed, const std::u16string& target,
    const std::u16string& sourceName, uint32_t flags)
{
    // source is resolved against m_folder only for the error text. The real open looks inside
    // m_sourceFolder, which refuses names that leave that folder.
    const std::string source = joinPath(narrow(m_folder.str()), narrow(sourceName));
    const std::string destination = joinPath(narrow(folder.str()), narrow(target));
    if (placed && !folder.empty() && platform::isContainedRelativePath(narrow(target))
        && platform::isContainedRelativePath(narrow(sourceName))) {
        // Opened once, and judged by the file opened: the copy is made from that very file.
        platform::FileRefusal refusal = platform::FileRefusal::none;
        int error = 0;
        const platform::FileHandle in
            = platform::openRegularFileInFolder(m_sourceFolder, narrow(sourceName), refusal, error);
        if (in.isOpen()) {
            // The parent folder is created first and its result is not checked; any problem shows
            // up in the copy's error.
            createFolderPath(widen(destination.substr(0, destination.find_last_of("\\/"))).c_str());
            const bool keepExisting = (flags & noOverwriteFlags) != 0;
            error = platform::copyFile(in, destination, keepExisting);
            // An existing target counts as done when the line's flags asked to keep it (error 80
            // with keepExisting).
            if (error == 0 || (error == 80 && keepExisting))
                return 1;
            // A busy target gets the file under a temporary name in the target folder, which is
            // moved over the target at restart and sets m_reboot.
            if (fileInUse(error)) {
                CStr temporary(widen(destination));
                if (copyOpenFileToTemporary(in, temporary)
                    && platform::moveFileAtRestart(narrow(temporary.str()), destination)) {
                    m_reboot = 1;
                    return 1;
                }
            }
        }
    }
    // Every path here that does not return 1 records one error naming source and target, for
    // example "File Copy Error: pkg\\a.sys --> drivers\\a.sys".
    InfInstallState::recordError(u"File Copy Error: " + widen(source) + u" --> " + widen(destination));
    return 0;
}

// A missing section records one error and gives 0. Otherwise each line without a key copies field
// 1 (or field 0 when field 1 is empty) to field 0 with the flags in field 3. A failed line makes
// the result 0, and the remaining lines still run.
int CInf::copyFilesSection(const char16_t* section)
{
    CStr folder;
    bool placed = false;
    const std::vector<platform::InfFile::Line>* lines = fileSection(section, folder, placed);
    if (lines == nullptr) {
        InfInstallState::recordError(u"File Copy Error: " + sectionName(section));
        return 0;
    }
    int result = 1;
    for (const platform::InfFile::Line& line : *lines) {
        if (line.keyed)
            continue; // copy lines name files, they have no key
        const std::u16string& target = field(line, 0);
        if (target.empty())
            continue;
        uint32_t flags = 0;
        // A missing or unparsable flags field leaves flags at 0, so the copy overwrites.
        parseNumber(field(line, 3), flags);
        if (!copyOneFile(folder, placed, target, field(line, 1).empty() ? target : field(line, 1), flags))
            result = 0;
    }
    return result;
}

// Errors 0 and 2 both count as done. With suppressDeleteErrors set, nothing is recorded and failed
// deletions leave the result at 1.
int CInf::deleteFilesSection(const char16_t* section)
{
    CStr folder;
    bool placed = false;
    const std::vector<platform::InfFile::Line>* lines = fileSection(section, folder, placed);
    if (lines == nullptr) {
        if (!InfInstallState::suppressDeleteErrors())
            InfInstallState::recordError(u"File Delete Error: " + sectionName(section));
        return 0;
    }
    int result = 1;
    for (const platform::InfFile::Line& line : *lines) {
        const std::u16string& name = field(line, 0);
        if (line.keyed || name.empty())
            continue;
        const std::string target = joinPath(narrow(folder.str()), narrow(name));
        // An unplaced section, or a name that leaves the folder, gets error 5 so that it takes the
        // failure path without deleting anything.
        const int error
            = placed && platform::isContainedRelativePath(narrow(name)) ? platform::deleteFile(target) : 5;
        if (error == 0 || error == 2)
            continue;
        if (!InfInstallState::suppressDeleteErrors()) {
            InfInstallState::recordError(u"File Delete Error: " + widen(target));
            result = 0;
        }
    }
    return result;
}

// Rename lines read "new, old", and both names must stay inside the destination folder. A busy
// file is renamed at restart, which sets m_reboot.
int CInf::renameFilesSection(const char16_t* section)
{
    CStr folder;
    bool placed = false;
    const std::vector<platform::InfFile::Line>* lines = fileSection(section, folder, placed);
    if (lines == nullptr) {
        InfInstallState::recordError(u"File Rename Error: " + sectionName(section));
        return 0;
    }
    int result = 1;
    for (const platform::InfFile::Line& line : *lines) {
        const std::u16string& newName = field(line, 0);
        const std::u16string& oldName = field(line, 1);
        if (line.keyed || newName.empty() || oldName.empty())
            continue;
        const std::string from = joinPath(narrow(folder.str()), narrow(oldName));
        const std::string to = joinPath(narrow(folder.str()), narrow(newName));
        if (placed && platform::isContainedRelativePath(narrow(newName))
            && platform::isContainedRelativePath(narrow(oldName))) {
            const int error = platform::moveFile(from, to);
            if (error == 0)
                continue;
            if (fileInUse(error) && platform::moveFileAtRestart(from, to)) {
                m_reboot = 1;
                continue;
            }
        }
        InfInstallState::recordError(u"File Rename Error: " + widen(from) + u" --> " + widen(to));
        result = 0;
    }
    return result;
}

// An entry starting with "@" names one file copied to the DefaultDestDir destination with no
// flags, so "@a.dll" copies a.dll; other entries name copy sections. A section with no CopyFiles
// line gives 1.
int CInf::processCopyFiles(const char16_t* section)
{
    std::vector<std::u16string> fields;
    if (!sectionFields(section, u"CopyFiles", fields))
        return 1;
    int result = 1;
    for (const std::u16string& entry : fields) {
        if (entry.empty())
            continue;
        if (entry[0] == u'@') {
            // A single file, copied into the default destination.
            CStr folder;
            const bool placed = destination(u"DefaultDestDir", folder);
            if (!copyOneFile(folder, placed, entry.substr(1), entry.substr(1), 0))
                result = 0;
            continue;
        }
        if (!copyFilesSection(entry.c_str()))
            result = 0;
    }
    return result;
}

// Shared by DelFiles and RenFiles. Each named section goes to apply through the member pointer;
// empty entries are skipped, and one failure makes the result 0 without stopping the rest.
int CInf::processFileSections(
    const char16_t* section, const char16_t* key, int (CInf::*apply)(const char16_t*))
{
    std::vector<std::u16string> fields;
    if (!sectionFields(section, key, fields))
        return 1;
    int result = 1;
    for (const std::u16string& entry : fields) {
        if (!entry.empty() && !(this->*apply)(entry.c_str()))
            result = 0;
    }
    return result;
}

int CInf::processDelFiles(const char16_t* section)
{
    return processFileSections(section, u"DelFiles", &CInf::deleteFilesSection);
}

int CInf::processRenFiles(const char16_t* section)
{
    return processFileSections(section, u"RenFiles", &CInf::renameFilesSection);
}

// Runs before the section's other work. Each file is opened inside m_sourceFolder and matched by
// identity, so the same file is read once. The first failure records an error and stops with 0.
int CInf::includeFiles(const std::u16string& section)
{
    std::vector<std::u16string> names;
    if (!sectionFields(section.c_str(), u"Include", names))
        return 1;
    for (const std::u16string& name : names) {
        if (name.empty())
            continue;
        const std::string path = joinPath(narrow(m_folder.str()), narrow(name));
        // Opened once: the file judged, known by its identity and read is the one the open found.
        platform::FileRefusal refusal = platform::FileRefusal::none;
        int error = 0;
        const platform::FileHandle file
            = platform::openRegularFileInFolder(m_sourceFolder, narrow(name), refusal, error);
        platform::FileIdentity identity;
        std::string why;
        if (refusal == platform::FileRefusal::outsideFolder)
            why = "the name leaves the INF's folder";
        else if (!file.isOpen() || !platform::fileIdentity(file, identity))
            why = platform::InfFile::openError(refusal, path);
        else if (m_included.count(identity) != 0)
            continue; // each file once, so includes that loop end
        else if (m_included.size() >= static_cast<size_t>(maxIncludedFiles))
            why = "more than " + std::to_string(maxIncludedFiles) + " files";
        else if (m_file.appendFile(file, path, why)) {
            m_included.insert(identity);
            continue;
        }
        InfInstallState::recordError(u"Include Error: " + name + u": " + widen(why));
        return 0;
    }
    return 1;
}

int CInf::installFromSection(const char16_t* section, RegistryKey::Root key)
{
    // The section being installed counts as done: a need of it, or a cycle back to it, adds nothing.
    m_neededDone = { platform::InfFile::nameKey(section != nullptr ? section : u"") };
    return installFromSectionAt(section != nullptr ? section : u"", key, 0);
}

// Order: includes, then the Needs sections depth-first, then copy, delete and rename, then
// registry lines. A 0 from any step ends the section at once.
int CInf::installFromSectionAt(const std::u16string& section, RegistryKey::Root key, int depth)
{
    if (!m_open || !m_file.hasSection(section))
        return 0;
    if (!includeFiles(section))
        return 0;
    std::vector<std::u16string> needs;
    if (sectionFields(section.c_str(), u"Needs", needs)) {
        for (const std::u16string& needed : needs) {
            // m_neededDone holds normalized names, so within one installFromSection call a section
            // needed twice, or needed again through a cycle, runs once.
            if (needed.empty() || !m_neededDone.insert(platform::InfFile::nameKey(needed)).second)
                continue;
            if (!m_file.hasSection(needed)) {
                InfInstallState::recordError(u"Needs Error: " + sectionName(needed.c_str()));
                return 0;
            }
            // Checked before recursing: a section at depth 16 still runs, but anything it needs is
            // refused.
            if (depth >= maxSectionDepth) {
                InfInstallState::recordError(u"Needs Error: " + sectionName(needed.c_str()) + u": more than "
                    + widen(std::to_string(maxSectionDepth)) + u" levels");
                return 0;
            }
            if (!installFromSectionAt(needed, key, depth + 1))
                return 0;
        }
    }
    if (!processCopyFiles(section.c_str()) || !processDelFiles(section.c_str())
        || !processRenFiles(section.c_str()))
        return 0;
    // Log configurations, INI files and profile items have no meaning here; the registry lines do.
    return registryLines(section, rootName(key));
}

int CInf::registryLines(const std::u16string& section, const std::string& relativeKey)
{
    // The section's lines change the store in one update: it is read once and written once. The errors keep
    // the order of the lines; a line that changed the store fails also when the store cannot be written.
    struct Outcome {
        const platform::InfFile::Line* line; // null for a missing registry section
        std::u16string missingSection;
        bool failed; // else it stands only when the store is written
    };
    std::vector<Outcome> outcomes;
    platform::RegistryUpdate update;
    const char16_t* const kinds[] = { u"DelReg", u"AddReg" };
    for (const char16_t* kind : kinds) {
        std::vector<std::u16string> sections;
        if (!sectionFields(section.c_str(), kind, sections))
            continue;
        for (const std::u16string& name : sections) {
            const std::vector<platform::InfFile::Line>* lines = m_file.section(name);
            if (lines == nullptr) {
                outcomes.push_back({ nullptr, name, true });
                continue;
            }
            for (const platform::InfFile::Line& line : *lines) {
                if (line.keyed)
                    continue;
                // Every section's DelReg lines are queued before any AddReg lines, so a section
                // can clear a key and rewrite it in the same update.
                if (kind[0] == u'D') {
                    // A DelReg line fails here only for a bad root; a queued delete that later
                    // finds nothing is not reported.
                    if (!delRegistryLine(line, relativeKey, update))
                        outcomes.push_back({ &line, {}, true });
                } else {
                    // Every AddReg line gets an outcome, even one that applied, so it can still be
                    // reported if the commit fails.
                    outcomes.push_back({ &line, {}, !addRegistryLine(line, relativeKey, update) });
                }
            }
        }
    }
    // If the commit fails, every AddReg line is reported, while DelReg lines are reported only
    // when they failed earlier.
    const bool written = update.commit();
    int result = 1;
    for (const Outcome& outcome : outcomes) {
        if (!outcome.failed && written)
            continue;
        InfInstallState::recordError(u"Registry Error: "
            + (outcome.line != nullptr ? joinedFields(*outcome.line)
                                       : sectionName(outcome.missingSection.c_str())));
        result = 0;
    }
    return result;
}

// Fields are root, sub-key, value name, flags and data. A flags field that is present but not a
// number fails the line; an empty one means a plain string.
int CInf::addRegistryLine(
    const platform::InfFile::Line& line, const std::string& relativeKey, platform::RegistryUpdate& update)
{
    std::string key;
    if (!lineKey(field(line, 0), field(line, 1), relativeKey, key))
        return 0;
    const std::string name = narrow(field(line, 2));
    uint32_t flags = 0;
    if (!field(line, 3).empty() && !parseNumber(field(line, 3), flags))
        return 0;
    return update.apply([&](platform::Registry& r) {
        // regKeyOnly takes precedence over every other bit: the key is created and no value is
        // written.
        if (flags & regKeyOnly)
            return r.createKey(key);
        // regDelete removes the value and reports success whether or not it existed.
        if (flags & regDelete) {
            r.deleteValue(key, name);
            return true;
        }
        const bool exists = r.valueExists(key, name);
        // regNoClobber skips an existing value and regOverwriteOnly skips a missing one; both
        // skips count as success.
        if ((flags & regNoClobber) && exists)
            return true;
        if ((flags & regOverwriteOnly) && !exists)
            return true;
        switch (flags & regTypeMask) {
        case regString:
        case regExpandString:
            return r.writeString(key, name, narrow(field(line, 4)),
                (flags & regTypeMask) == regExpandString ? platform::Registry::Kind::ExpandString
                                                         : platform::Registry::Kind::String);
        case regDword: {
            uint32_t value = 0;
            // One data field is a number such as "0x10". Several fields are bytes read lowest
            // first, so "01, 00, 00, 00" gives 1; any count other than four fails. An empty data
            // field writes 0.
            if (line.fields.size() > 5) {
                // Several value fields are the value's bytes, lowest first.
                std::vector<uint8_t> bytes;
                if (!valueBytes(line, bytes) || bytes.size() != 4)
                    return false;
                value = bytes[0] | bytes[1] << 8 | bytes[2] << 16 | static_cast<uint32_t>(bytes[3]) << 24;
            } else if (!field(line, 4).empty() && !parseNumber(field(line, 4), value)) {
                return false;
            }
            return r.writeDword(key, name, value);
        }
        case regMultiString: {
            std::vector<std::string> strings;
            // Without regAppend, the line replaces the list with its data fields. With it, the
            // stored list is read first and only new strings go on its end.
            const bool append = (flags & regAppend) != 0;
            if (append)
                r.readMultiString(key, name, strings);
            for (size_t i = 4; i < line.fields.size(); ++i) {
                if (append && listedNoCase(strings, line.fields[i]))
                    continue; // appending adds only strings not in the list yet
                strings.push_back(narrow(line.fields[i]));
            }
            return r.writeMultiString(key, name, strings);
        }
        case regBinary: {
            std::vector<uint8_t> bytes;
            // Each data field becomes one byte; a field over 0xFF fails the line before anything
            // is written.
            return valueBytes(line, bytes) && r.writeBinary(key, name, bytes);
        }
        default:
            return false; // a value type this registry does not keep
        }
    })
        ? 1
        : 0;
}

int CInf::delRegistryLine(
    const platform::InfFile::Line& line, const std::string& relativeKey, platform::RegistryUpdate& update)
{
    std::string key;
    if (!lineKey(field(line, 0), field(line, 1), relativeKey, key))
        return 0;
    // A line with fewer than three fields deletes the whole key tree; otherwise it deletes only
    // the named value.
    const bool wholeKey = line.fields.size() < 3;
    const std::string name = narrow(field(line, 2));
    update.apply(
        [&](platform::Registry& r) { return wholeKey ? r.deleteTree(key) : r.deleteValue(key, name); });
    return 1; // something already absent is no failure
}

// DelService and AddService lines run in file order. For AddService, field 2 names the install
// section that the service settings are read from.
int CInf::installServices(const char16_t* section)
{
    const std::vector<platform::InfFile::Line>* lines = m_file.section(section != nullptr ? section : u"");
    if (!m_open || lines == nullptr)
        return 0;
    int result = 1;
    for (const platform::InfFile::Line& line : *lines) {
        const std::string name = narrow(field(line, 0));
        if (equalNoCase(line.key, u"DelService")) {
            const int error = platform::deleteService(name);
            // Besides 0, errors 1060 and 1072 leave the result alone. Any other code makes it 0,
            // and later lines still run.
            if (error != 0 && error != 1060 && error != 1072)
                result = 0;
            continue;
        }
        if (!equalNoCase(line.key, u"AddService"))
            continue;
        const std::u16string& install = field(line, 2);
        if (name.empty() || !m_file.hasSection(install)) {
            result = 0;
            continue;
        }
        platform::ServiceConfig config;
        std::u16string text;
        // Values that are missing from the install section, or are not numbers, leave the
        // ServiceConfig fields as they were.
        uint32_t number = 0;
        if (m_file.value(install, u"DisplayName", text))
            config.displayName = narrow(text);
        if (m_file.value(install, u"ServiceType", text) && parseNumber(text, number))
            config.type = number;
        if (m_file.value(install, u"StartType", text) && parseNumber(text, number))
            config.start = number;
        if (m_file.value(install, u"ErrorControl", text) && parseNumber(text, number))
            config.errorControl = number;
        if (m_file.value(install, u"LoadOrderGroup", text))
            config.loadOrderGroup = narrow(text);
        if (m_file.value(install, u"ServiceBinary", text))
            config.binaryPath = narrow(text);
        const int error = platform::createService(name, config);
        // Errors 1073 and 1078 do not fail the line, but then the install section's registry lines
        // are skipped. Those lines run only after a create that returned 0, with HKR bound to the
        // service's key.
        if (error != 0 && error != 1073 && error != 1078) {
            result = 0;
            continue;
        }
        if (error == 0 && !registryLines(install, "HKEY_LOCAL_MACHINE\\" + platform::serviceKey(name)))
            result = 0;
    }
    return result;
}

// The service is the first AddService name found in the sections collected at load, not one tied
// to this section. Its Device0 key is created in a system update of its own, and then the
// section's registry lines run with HKR bound to it.
int CInf::installSoftwareSettings(const char16_t* section)
{
    char16_t service[serviceNameMax + 1] = {};
    if (!m_open || section == nullptr || !m_file.hasSection(section)
        || !getServiceName(nullptr, service, static_cast<int>(serviceNameMax + 1)))
        return 0;
    const std::string key
        = "HKEY_LOCAL_MACHINE\\System\\CurrentControlSet\\Services\\" + narrow(service) + "\\Device0";
    if (!platform::Registry::updateSystem([&](platform::Registry& r) { return r.createKey(key); }))
        return 0;
    return registryLines(section, key);
}

int CInf::createDeviceInfo(const char16_t* instanceName)
{
    // Needs both Class and ClassGUID from [Version]; a file without ClassGUID never creates a
    // device.
    if (instanceName == nullptr || m_class.empty() || m_classGuid.empty())
        return 0;
    return platform::createLegacyDevice(
               narrow(instanceName), narrow(m_class.str()), narrow(m_classGuid.str()))
        ? 1
        : 0;
}

int CInf::createLegacyDevice(int*)
{
    char16_t service[serviceNameMax + 1] = {};
    if (!getServiceName(nullptr, service, static_cast<int>(serviceNameMax + 1)))
        return 0;
    // The stand-in's device install never asks for a restart, so reboot is left as it is.
    return createDeviceInfo(service);
}

// Each line's key in KvoStartMenuItems names a section with Name, Path and optional Args,
// WorkingDir and Group. A missing Name or Path, or a name or group leaving the Programs folder,
// fails that item only, and a missing list section gives 1.
int CInf::makeStartMenuItems()
{
    const std::vector<platform::InfFile::Line>* lines = m_file.section(u"KvoStartMenuItems");
    if (lines == nullptr)
        return 1;
    CStr programs;
    // Id 16407 is the all-users Start Menu Programs folder in dirIdFolders.
    dirIdToPath(16407, programs);
    int result = 1;
    for (const platform::InfFile::Line& line : *lines) {
        const std::u16string& itemSection = line.key;
        std::u16string name, path, args, workingDir, group;
        if (!m_file.value(itemSection, u"Name", name) || !m_file.value(itemSection, u"Path", path)) {
            result = 0;
            continue;
        }
        m_file.value(itemSection, u"Args", args);
        m_file.value(itemSection, u"WorkingDir", workingDir);
        m_file.value(itemSection, u"Group", group);
        if (!platform::isContainedRelativePath(narrow(name))
            || (!group.empty() && !platform::isContainedRelativePath(narrow(group)))) {
            result = 0;
            continue;
        }
        std::string link;
        // Grouped items get ".lnk" appended to the name; ungrouped items use the name exactly as
        // written.
        if (!group.empty()) {
            const std::string groupFolder = joinPath(narrow(programs.str()), narrow(group));
            platform::createFolderPath(groupFolder);
            link = joinPath(groupFolder, narrow(name) + ".lnk");
        } else {
            link = joinPath(narrow(programs.str()), narrow(name));
        }
        if (!platform::createShellLink(link, narrow(path), narrow(args), narrow(workingDir)))
            result = 0;
    }
    return result;
}

// Returns 1 without doing anything when no service name is found, a device for it already exists,
// or the class data is missing. Otherwise the result is that of creating the device.
int CInf::legacyDeviceStep(int* reboot)
{
    char16_t service[serviceNameMax + 1] = {};
    if (!getServiceName(nullptr, service, static_cast<int>(serviceNameMax + 1))
        || platform::legacyDeviceExists(narrow(service)) || m_class.empty() || m_classGuid.empty())
        return 1;
    return createLegacyDevice(reboot);
}

// An error recorded in InfInstallState during the run forces 0. *reboot is only ever set to 1, and
// only when the run succeeds.
int CInf::finishInstall(int result, int* reboot) const
{
    if (InfInstallState::errorFlag())
        result = 0;
    if (result && m_reboot && reboot != nullptr)
        *reboot = 1;
    return result;
}

// The steps run in a fixed order, and all of them run even after one fails, because &= evaluates
// each call: CopyFiles sections, the legacy device, services, software settings, Start Menu items.
int CInf::install(int* reboot)
{
    if (!m_open)
        return 0;
    // Recorded errors are cleared first so that finishInstall judges only this run.
    InfInstallState::clear();
    int result = 1;
    // Each section with a CopyFiles line is installed as a full install section, with HKR bound to
    // HKEY_LOCAL_MACHINE.
    for (const CStr& section : m_copyFilesSections)
        result &= installFromSection(section.c_str(), RegistryKey::LocalMachine);
    result &= legacyDeviceStep(reboot);
    for (const CStr& section : m_addServiceSections)
        result &= installServices(section.c_str());
    for (const CStr& section : m_softwareSettingsSections)
        result &= installSoftwareSettings(section.c_str());
    result &= makeStartMenuItems();
    return finishInstall(result, reboot);
}

// Installs one named section. It then installs the first "<name>.Services" section with an
// AddService or DelService line, and the first SoftwareSettings section whose name contains
// "<name>.SoftwareSettings".
int CInf::installSection(const char16_t* section, int* reboot, int suppressDeleteErrors)
{
    if (!m_open || section == nullptr)
        return 0;
    InfInstallState::clear();
    // Delete errors are silenced only during this call and switched back off before it returns.
    InfInstallState::setSuppressDeleteErrors(suppressDeleteErrors != 0);
    const std::u16string name = section;
    int result = installFromSection(section, RegistryKey::LocalMachine);
    result &= legacyDeviceStep(reboot);
    // Walks the reader's section list as it stands now, not the names collected at load.
    for (const std::u16string& candidate : m_file.sectionNames()) {
        std::vector<std::u16string> fields;
        if (sameSectionName(candidate, name + u".Services")
            && (sectionFields(candidate.c_str(), u"AddService", fields)
                || sectionFields(candidate.c_str(), u"DelService", fields))) {
            result &= installServices(candidate.c_str());
            break;
        }
    }
    for (const CStr& candidate : m_softwareSettingsSections) {
        if (sectionNameContains(candidate.str(), name + u".SoftwareSettings")) {
            result &= installSoftwareSettings(candidate.c_str());
            break;
        }
    }
    result &= makeStartMenuItems();
    InfInstallState::setSuppressDeleteErrors(false);
    return finishInstall(result, reboot);
}
