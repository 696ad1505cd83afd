// Driver staging over the platform's INF reader and file operations; the update call is the platform's.
#include "framework/package/CWin2000PnPDriver.h"

#include "framework/package/ComponentSupport.h"
#include "framework/package/HardwareId.h"
#include "platform/DeviceInstall.h"
#include "platform/FileOperations.h"
#include "platform/InfFile.h"
#include "platform/RegularFile.h"
#include "platform/SystemFolders.h"
#include "platform/WideText.h"

namespace {

// Capacity in characters, terminator included, for the module folder. A longer folder makes
// sourceFolder empty, and stage then fails.
const int folderCapacity = 260;
// Keys in the Version section whose values name catalog files. Each one present and non-empty is
// staged together with the INF.
const char16_t* const catalogKeys[] = { u"CatalogFile", u"CatalogFile.nt", u"CatalogFile.ntx86",
    u"CatalogFile.ntia64", u"CatalogFile.ntamd64" };

// Case-insensitive comparison through CStr, used to recognise INF keys such as CopyFiles in any
// case.
bool equalNoCase(const std::u16string& a, const std::u16string& b)
{
    return CStr(a).compareNoCase(b.c_str()) == 0;
}

} // namespace

CWin2000PnPDriver::CWin2000PnPDriver(const char16_t* infFile, int flags)
    : m_infFile(infFile != nullptr ? infFile : u"")
    , m_flags(flags)
{
}

CWin2000PnPDriver::~CWin2000PnPDriver() = default;

void CWin2000PnPDriver::addHardwareId(const char16_t* id)
{
    if (id == nullptr || *id == 0)
        return;
    // The linear scan keeps m_hardwareIds free of case-insensitive duplicates, so update calls the
    // platform once per distinct id.
    for (const CStr& known : m_hardwareIds) {
        if (known.compareNoCase(id) == 0)
            return;
    }
    m_hardwareIds.emplace_back(id);
}

void CWin2000PnPDriver::addPackageId(const char16_t* id)
{
    // makeHardwareId returns an empty id for an unsupported length, and addHardwareId ignores
    // empty ids. Such a package id therefore adds nothing.
    if (id != nullptr)
        addHardwareId(makeHardwareId(id).c_str());
}

std::string CWin2000PnPDriver::stagingFolder()
{
    return platform::systemFolder() + "\\KVOSYSTEM\\pnpdrvs";
}

std::string CWin2000PnPDriver::sourceFolder()
{
    char16_t folder[folderCapacity] = {};
    return getModuleFolder(folder, folderCapacity) ? platform::utf16ToUtf8(folder) : std::string();
}

int CWin2000PnPDriver::stage(std::string& stagedInf)
{
    const std::string name = platform::utf16ToUtf8(m_infFile.str());
    const std::string source = sourceFolder();
    // The INF name must be a relative path that stays inside the source folder before anything is
    // opened.
    if (source.empty() || !platform::isContainedRelativePath(name))
        return 0;
    // Each file is opened once in the source folder and judged by the file opened, which must lie there;
    // what is read and staged is that opening.
    platform::FileRefusal refusal = platform::FileRefusal::none;
    int error = 0;
    const platform::FileHandle infFile = platform::openRegularFileInFolder(source, name, refusal, error);
    platform::InfFile inf;
    std::string why;
    if (!infFile.isOpen() || !inf.load(infFile, source + "\\" + name, why))
        return 0;

    // names[0] is always the INF. The copy loop relies on that index to reuse the already opened
    // infFile.
    std::vector<std::u16string> names { m_infFile.str() };
    for (const char16_t* key : catalogKeys) {
        std::u16string catalog;
        if (inf.value(u"Version", key, catalog) && !catalog.empty())
            names.push_back(catalog);
    }
    // For each line keyed CopyFiles in any section, a field starting with "@" names one file
    // directly. Any other field names a section whose unkeyed lines list files. For those, the
    // second field is used when present and non-empty, otherwise the first; for example
    // "drv.sys,drv_x86.sys" stages drv_x86.sys.
    for (const std::u16string& section : inf.sectionNames()) {
        for (const platform::InfFile::Line& line : *inf.section(section)) {
            if (!equalNoCase(line.key, u"CopyFiles"))
                continue;
            for (const std::u16string& entry : line.fields) {
                if (!entry.empty() && entry[0] == u'@') {
                    names.push_back(entry.substr(1));
                    continue;
                }
                // A field naming a section the INF lacks is skipped rather than treated as an
                // error.
                const std::vector<platform::InfFile::Line>* files = inf.section(entry);
                if (files == nullptr)
                    continue;
                for (const platform::InfFile::Line& file : *files) {
                    if (file.keyed || file.fields.empty())
                        continue;
                    const std::u16string& copied
                        = file.fields.size() > 1 && !file.fields[1].empty() ? file.fields[1] : file.fields[0];
                    if (!copied.empty())
                        names.push_back(copied);
                }
            }
        }
    }

    const std::string target = stagingFolder();
    // The staging folder is created before any copy. If that fails, stage returns 0 with nothing
    // copied.
    if (!platform::createFolderPath(target))
        return 0;
    // m_files lists only the files of this staging, in copy order. A failure part way leaves the
    // files copied so far in both the list and the folder.
    m_files.clear();
    for (size_t i = 0; i < names.size(); ++i) {
        const std::string fileName = platform::utf16ToUtf8(names[i]);
        if (!platform::isContainedRelativePath(fileName))
            return 0; // a name that would leave either folder
        // Every file after the INF is opened afresh in the source folder, under the same
        // containment rule as the INF.
        const platform::FileHandle other = i == 0
            ? platform::FileHandle()
            : platform::openRegularFileInFolder(source, fileName, refusal, error);
        const platform::FileHandle& in = i == 0 ? infFile : other; // the INF is staged as it was read
        if (!in.isOpen())
            return 0;
        const std::string staged = target + "\\" + fileName;
        // Names may hold subfolders such as "x86\drv.sys", so the folder part of the staged path
        // is created first. The attributes of any earlier staged copy are then reset before it is
        // overwritten.
        const size_t slash = staged.find_last_of('\\');
        platform::createFolderPath(staged.substr(0, slash));
        platform::setNormalAttributes(staged);
        if (platform::copyFile(in, staged, false) != 0)
            return 0;
        m_files.emplace_back(names[i]);
    }
    // stagedInf is set only on success and names the staged copy, not the source INF.
    stagedInf = target + "\\" + name;
    return 1;
}

int CWin2000PnPDriver::update()
{
    if (m_hardwareIds.empty())
        return UpdateNoDevices;
    // The update function is the platform layer's own, so the library and its export are always found.
    std::string stagedInf;
    // A staging failure is reported as UpdateNoLibrary.
    if (!stage(stagedInf))
        return UpdateNoLibrary;
    bool failed = false;
    // Every id is tried even after one fails. Any failure makes the result UpdateDeviceFailed, and
    // any reboot request sets m_reboot, which nothing here resets to 0.
    for (const CStr& id : m_hardwareIds) {
        bool reboot = false;
        if (platform::updateDriverForPlugAndPlayDevices(
                id.str(), stagedInf, static_cast<unsigned>(m_flags), reboot)
            != 0)
            failed = true;
        if (reboot)
            m_reboot = 1;
    }
    return failed ? UpdateDeviceFailed : UpdateDone;
}
