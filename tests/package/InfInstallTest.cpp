// The legacy INF install and the PnP driver staging, on fixture INF files, including hostile ones.
#include "AnsiLocale.h"
#include "ComponentProbe.h"
#include "CurrentFolder.h"
#include "PackageTestSupport.h"
#include "PeripheryTestSupport.h"
#include "RegistryLinesInf.h"

#include "framework/package/CInf.h"
#include "framework/package/CWin2000PnPDriver.h"
#include "framework/package/InfInstallState.h"
#include "platform/ServiceDatabase.h"
#include "platform/WideText.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <iterator>
#include <thread>

namespace {

// The fixture package uses CRLF line ends. kvo.Files goes to directory id 11 plus the subfolder
// kvo, so to WINDOWS\system32\kvo, and everything else to id 12, the drivers folder. Its lines
// cover a plain copy, a copy under another name (target first, then source) and one flagged 0x10.
// kvo.Reg writes Version twice, the second time flagged 0x2.
const char* const driverInf = "; the fixture driver package\r\n"
                              "[Version]\r\n"
                              "Signature=\"$Windows NT$\"\r\n"
                              "Class=SCSIAdapter\r\n"
                              "ClassGUID={4d36e97b-e325-11ce-bfc1-08002be10318}\r\n"
                              "Provider=%Maker%\r\n"
                              "CatalogFile=kvodrv.cat\r\n"
                              "\r\n"
                              "[DestinationDirs]\r\n"
                              "DefaultDestDir = 12\r\n"
                              "kvo.Files = 11, kvo\r\n"
                              "kvo.Old = 12\r\n"
                              "\r\n"
                              "[DefaultInstall]\r\n"
                              "CopyFiles = kvo.Files, @kvodrv.sys\r\n"
                              "DelFiles = kvo.Old\r\n"
                              "AddReg = kvo.Reg\r\n"
                              "\r\n"
                              "[DefaultInstall.Services]\r\n"
                              "AddService = kvodrv, 0x2, kvo.Service\r\n"
                              "\r\n"
                              "[kvo.Files]\r\n"
                              "kvodrv.dll\r\n"
                              "kvonew.dll, kvosrc.dll\r\n"
                              "kvokeep.dll,,,0x10\r\n"
                              "\r\n"
                              "[kvo.Old]\r\n"
                              "old.sys\r\n"
                              "absent.sys\r\n"
                              "\r\n"
                              "[kvo.Reg]\r\n"
                              "HKLM, \"Software\\Kvo\", \"Version\", 0, \"4.2\"\r\n"
                              "HKLM, \"Software\\Kvo\", \"Count\", 0x10001, 7\r\n"
                              "HKR, \"Software\\Kvo\\Rel\", \"Multi\", 0x10000, \"a\", \"b\"\r\n"
                              "HKLM, \"Software\\Kvo\", \"Version\", 0x2, \"not over the first\"\r\n"
                              "\r\n"
                              "[kvo.Service]\r\n"
                              "DisplayName = %SvcName%\r\n"
                              "ServiceType = 1\r\n"
                              "StartType = 3\r\n"
                              "ErrorControl = 1\r\n"
                              "ServiceBinary = %12%\\kvodrv.sys\r\n"
                              "AddReg = kvo.SvcReg\r\n"
                              "\r\n"
                              "[kvo.SvcReg]\r\n"
                              "HKR, Parameters, \"Level\", 0x10001, 2\r\n"
                              "\r\n"
                              "[kvo.SoftwareSettings]\r\n"
                              "AddReg = kvo.SwReg\r\n"
                              "\r\n"
                              "[kvo.SwReg]\r\n"
                              "HKR,, \"Mode\", 0x10001, 1\r\n"
                              "\r\n"
                              "[Strings]\r\n"
                              "Maker = \"Kvo\"\r\n"
                              "SvcName = \"Kvo Driver\"\r\n";

// The package folder as the current folder, with the INF and its files, on a drive of its own.
class PackageFolder {
public:
    // Writes the INF and the five files it names into the current folder, each holding "new " plus
    // its name, so a copied file can be told from one that was there before.
    explicit PackageFolder(const std::string& inf = driverInf)
    {
        m_folder.write("kvodrv.inf", inf);
        for (const char* name : { "kvodrv.dll", "kvosrc.dll", "kvokeep.dll", "kvodrv.sys", "kvodrv.cat" })
            m_folder.write(name, std::string("new ") + name);
    }
    const pkgtest::OwnDrive& drive() const { return m_drive; }
    const pkgtest::CurrentFolder& folder() const { return m_folder; }
    // Reads a file below the test drive, by a forward-slash path relative to the drive's root.
    std::string installed(const std::string& relative) const
    {
        return kvotest::readFile(m_drive.file(relative));
    }

private:
    // Members are destroyed in reverse order, so the current folder is left before the drive it
    // lies on goes away.
    pkgtest::OwnDrive m_drive; // first: the package folder lies on this drive
    pkgtest::CurrentFolder m_folder;
};

// The result starts empty and the read's return is ignored, so tests compare with an empty string
// where they expect no value.
std::string registryText(const std::string& key, const std::string& name)
{
    std::string text;
    platform::Registry::system().readAnyString(key, name, text);
    return text;
}

uint32_t registryNumber(const std::string& key, const std::string& name)
{
    // Starts at 0xFFFFFFFF, a number no test expects, and ignores the read's return, so a missing
    // value shows as that number.
    uint32_t number = 0xFFFFFFFF;
    platform::Registry::system().readDword(key, name, number);
    return number;
}

// Converts the recorded error texts to u16strings so they compare with expected lists directly.
std::vector<std::u16string> errorTexts()
{
    std::vector<std::u16string> texts;
    for (const CStr& text : InfInstallState::errorTexts())
        texts.push_back(text.str());
    return texts;
}

} // namespace

TEST(CInf, InstallsFilesRegistryServiceAndDevice)
{
    PackageFolder package;
    package.drive().write("WINDOWS/system32/drivers/old.sys", "old");
    package.drive().write("WINDOWS/system32/kvo/kvokeep.dll", "kept");
    CInf inf(u"kvodrv.inf");
    ASSERT_EQ(1, inf.isOpen()) << inf.openError();
    EXPECT_EQ(std::u16string(inf.getSignature()), u"$Windows NT$");
    EXPECT_EQ(std::u16string(inf.getClass()), u"SCSIAdapter");
    EXPECT_EQ(std::u16string(inf.getClassGuid()), u"{4d36e97b-e325-11ce-bfc1-08002be10318}");
    // Each list names the sections that carry the entry: DefaultInstall for CopyFiles,
    // DefaultInstall.Services for AddService, and the one SoftwareSettings section.
    EXPECT_EQ(
        ComponentProbe::texts(inf.copyFilesSections()), std::vector<std::u16string> { u"DefaultInstall" });
    EXPECT_EQ(ComponentProbe::texts(inf.addServiceSections()),
        std::vector<std::u16string> { u"DefaultInstall.Services" });
    EXPECT_EQ(ComponentProbe::texts(inf.softwareSettingsSections()),
        std::vector<std::u16string> { u"kvo.SoftwareSettings" });
    char16_t service[255];
    // The name comes from the AddService line of the services section. A buffer of 6 units cannot
    // hold "kvodrv" and its terminator, which take 7 units, so the call below returns 0.
    ASSERT_EQ(1, inf.getServiceName(nullptr, service, 255));
    EXPECT_EQ(std::u16string(service), u"kvodrv");
    EXPECT_EQ(0, inf.getServiceName(nullptr, service, 6)) << "does not fit";
    uint32_t start = 0;
    ASSERT_EQ(1, inf.getServiceStartType(u"DefaultInstall.Services", &start));
    EXPECT_EQ(start, 3u);

    int reboot = 0;
    ASSERT_EQ(1, inf.install(&reboot)) << platform::utf16ToUtf8(errorTexts().empty() ? u"" : errorTexts()[0]);
    // No target file is in use, so nothing waits for a restart.
    EXPECT_EQ(0, reboot);
    EXPECT_EQ(package.installed("WINDOWS/system32/kvo/kvodrv.dll"), "new kvodrv.dll");
    // kvonew.dll holds the content of its source kvosrc.dll, while kvokeep.dll keeps the content
    // written before the install.
    EXPECT_EQ(package.installed("WINDOWS/system32/kvo/kvonew.dll"), "new kvosrc.dll");
    EXPECT_EQ(package.installed("WINDOWS/system32/kvo/kvokeep.dll"), "kept")
        << "0x10 keeps the existing file";
    EXPECT_EQ(package.installed("WINDOWS/system32/drivers/kvodrv.sys"), "new kvodrv.sys");
    EXPECT_FALSE(std::filesystem::exists(package.drive().file("WINDOWS/system32/drivers/old.sys")));
    // The later Version line, flagged 0x2, does not replace the value the first line wrote.
    EXPECT_EQ(registryText("HKLM\\Software\\Kvo", "Version"), "4.2") << "no-clobber keeps the first value";
    EXPECT_EQ(registryNumber("HKLM\\Software\\Kvo", "Count"), 7u);
    std::vector<std::string> multi;
    EXPECT_TRUE(platform::Registry::system().readMultiString("HKLM\\Software\\Kvo\\Rel", "Multi", multi));
    EXPECT_EQ(multi, (std::vector<std::string> { "a", "b" }));
    const std::string serviceKey = "HKLM\\SYSTEM\\CurrentControlSet\\Services\\kvodrv";
    // ServiceBinary's %12% expands to the drivers folder on the test drive.
    EXPECT_EQ(registryText(serviceKey, "ImagePath"),
        package.drive().path() + "\\WINDOWS\\system32\\drivers\\kvodrv.sys");
    EXPECT_EQ(registryText(serviceKey, "DisplayName"), "Kvo Driver");
    EXPECT_EQ(registryNumber(serviceKey, "Start"), 3u);
    EXPECT_EQ(registryNumber(serviceKey + "\\Parameters", "Level"), 2u);
    // The SoftwareSettings section's HKR line lands under the service key's Device0 subkey.
    EXPECT_EQ(registryNumber(serviceKey + "\\Device0", "Mode"), 1u);
    EXPECT_TRUE(platform::legacyDeviceExists("kvodrv"));
    // The legacy device key is named after the service in upper case and carries the INF's class
    // GUID.
    EXPECT_EQ(registryText("HKLM\\SYSTEM\\CurrentControlSet\\Enum\\Root\\LEGACY_KVODRV\\0000", "ClassGUID"),
        "{4d36e97b-e325-11ce-bfc1-08002be10318}");

    // Again: the service exists (1073) and the device is there; both count as done.
    CInf again(u"kvodrv.inf");
    EXPECT_EQ(1, again.install(&reboot));
}

TEST(CInf, InstallSectionTakesItsOwnServicesAndSettings)
{
    // The added sections give the section kvo its own services and copy section. They also add
    // kvo.Broken, which deletes a name the test later turns into a folder.
    PackageFolder package(std::string(driverInf)
        + "[kvo.Services]\r\nAddService = kvosec, 0, kvo.Service2\r\n"
          "[kvo.Service2]\r\nServiceType = 1\r\nStartType = 2\r\nErrorControl = 1\r\n"
          "[kvo]\r\nCopyFiles = kvo.Files\r\n[kvo.SoftwareSettings.More]\r\nAddReg = kvo.SwReg\r\n"
          "[kvo.Broken]\r\nDelFiles = kvo.Locked\r\n[kvo.Locked]\r\nlocked\r\n");
    CInf inf(u"kvodrv.inf");
    int reboot = 0;
    // The third argument decides whether delete errors are suppressed: 1 suppresses them and 0
    // reports them, as the kvo.Broken calls below show.
    ASSERT_EQ(1, inf.installSection(u"kvo", &reboot, 1));
    EXPECT_EQ(package.installed("WINDOWS/system32/kvo/kvodrv.dll"), "new kvodrv.dll");
    // kvodrv.sys is copied only by DefaultInstall's "@" entry, so installing kvo leaves it out.
    EXPECT_FALSE(std::filesystem::exists(package.drive().file("WINDOWS/system32/drivers/kvodrv.sys")))
        << "the default section's single file is not part of this section";
    // The service comes from kvo.Services with StartType 2, and DefaultInstall.Services' kvodrv
    // service is not added.
    EXPECT_EQ(registryNumber("HKLM\\SYSTEM\\CurrentControlSet\\Services\\kvosec", "Start"), 2u);
    EXPECT_FALSE(platform::serviceExists("kvodrv")) << "the default section's service is not installed";
    // The settings from kvo.SoftwareSettings are still written under the kvodrv service key,
    // though that service is not installed.
    EXPECT_EQ(registryNumber("HKLM\\SYSTEM\\CurrentControlSet\\Services\\kvodrv\\Device0", "Mode"), 1u);

    // A delete that fails is reported only when delete errors are not suppressed.
    package.drive().write(
        "WINDOWS/system32/drivers/locked/inner", "x"); // a folder cannot be deleted as a file
    CInf broken(u"kvodrv.inf");
    // With errors suppressed, the failed delete neither fails the section nor records a text.
    EXPECT_EQ(1, broken.installSection(u"kvo.Broken", &reboot, 1));
    EXPECT_TRUE(errorTexts().empty());
    // With 0 the same failure fails the section and is recorded with the full target path.
    EXPECT_EQ(0, broken.installSection(u"kvo.Broken", &reboot, 0));
    EXPECT_EQ(errorTexts(),
        std::vector<std::u16string> { u"File Delete Error: " + platform::utf8ToUtf16(package.drive().path())
            + u"\\WINDOWS\\system32\\drivers\\locked" });
}

TEST(CInf, FileInUseIsReplacedAtTheRestart)
{
    PackageFolder package;
    const std::string target = package.drive().file("WINDOWS/system32/kvo/kvodrv.dll");
    std::filesystem::create_directories(std::filesystem::path(target).parent_path());
    // The target is held by a running program, so it cannot be overwritten now and the copy must
    // wait for the restart.
    pkgtest::RunningProgram program(target);
    if (!program.running())
        GTEST_SKIP() << "cannot run a program from the test drive";
    CInf inf(u"kvodrv.inf");
    int reboot = 0;
    // The install still returns 1; it reports the reboot instead of failing.
    ASSERT_EQ(1, inf.install(&reboot));
    EXPECT_EQ(1, reboot);
    std::vector<std::string> pairs;
    ASSERT_TRUE(platform::Registry::system().readMultiString(
        "HKLM\\SYSTEM\\CurrentControlSet\\Control\\Session Manager", "PendingFileRenameOperations", pairs));
    ASSERT_EQ(pairs.size(), 2u);
    const std::string folder = package.drive().path() + "\\WINDOWS\\system32\\kvo\\";
    EXPECT_EQ(pairs[0], "\\??\\" + folder + "KVO1.tmp");
    EXPECT_EQ(pairs[1], "!\\??\\" + folder + "kvodrv.dll");
    // The new content lies in the temporary file KVO1.tmp beside the target until the restart
    // moves it.
    EXPECT_EQ(package.installed("WINDOWS/system32/kvo/KVO1.tmp"), "new kvodrv.dll");
}

TEST(CInf, HostileFilesDoNotOpen)
{
    pkgtest::OwnDrive drive;
    pkgtest::CurrentFolder folder;
    folder.write("sub/ok.inf", "[Version]\nSignature=$Chicago$\n");
    folder.write("nosig.inf", "[Version]\nClass=X\n");
    folder.write("long.inf", "[Version]\nSignature=$Chicago$\nClass=" + std::string(5000, 'x') + "\n");
    drive.write("inside.inf", "[Version]\nSignature=\"$Windows 95$\"\n");
    // This file lies beside the test drive's folder; its path is written with a forward slash.
    const std::string outside = std::filesystem::path(drive.path()).parent_path().string() + "/outside.inf";
    const struct {
        std::u16string name;
        int open;
    } cases[] = {
        { u"sub\\ok.inf", 1 },
        { platform::utf8ToUtf16(drive.path()) + u"\\inside.inf", 1 },
        { u"..\\ok.inf", 0 },
        { u"sub\\..\\..\\ok.inf", 0 },
        { platform::utf8ToUtf16(outside), 0 },
        { u"C:\\Windows\\inf\\ok.inf", 0 },
        { u"/etc/passwd", 0 },
        { u"nosig.inf", 0 },
        { u"long.inf", 0 },
        { u"missing.inf", 0 },
        { u"", 0 },
    };
    // Opening accepts an INF in a subfolder or at an absolute path on the test drive. It refuses
    // "..", absolute paths elsewhere, a drive letter, no Signature, a line over the limit, a
    // missing file, and an empty or null name.
    for (const auto& row : cases)
        EXPECT_EQ(row.open, CInf(row.name.c_str()).isOpen()) << platform::utf16ToUtf8(row.name);
    EXPECT_EQ(0, CInf(nullptr).isOpen());
}

TEST(CInf, HostileSectionsFailWithoutWritingOutside)
{
    // DefaultDestDir 12 sends every copy to the drivers folder unless a row sets its own
    // DestinationDirs entry.
    const std::string head = "[Version]\nSignature=\"$Windows NT$\"\n[DestinationDirs]\nDefaultDestDir=12\n";
    // Rows with a missing section, a refused path or an unknown id fail with 0. Only rows whose
    // failure lies in copying record a "File Copy Error" text. A missing service or registry
    // section, a rename that leaves, an unknown root and an unmade Start-menu link fail without
    // one.
    const struct {
        const char* name;
        std::string body;
        int result;
        bool copyError; // a "File Copy Error" text is recorded
    } cases[] = {
        { "MissingCopySection", "[DefaultInstall]\nCopyFiles=nowhere\n", 0, true },
        { "MissingServiceSection", "[DefaultInstall]\nCopyFiles=f\n[f]\na.sys\n[S]\nAddService=x,0,nowhere\n",
            0, false },
        { "MissingRegistrySection", "[DefaultInstall]\nCopyFiles=f\nAddReg=nowhere\n[f]\na.sys\n", 0, false },
        { "MissingSourceFile", "[DefaultInstall]\nCopyFiles=f\n[f]\nnot-there.sys\n", 0, true },
        { "TargetLeavesTheFolder", "[DefaultInstall]\nCopyFiles=f\n[f]\n..\\..\\..\\escaped.sys,a.sys\n", 0,
            true },
        { "SourceLeavesTheFolder", "[DefaultInstall]\nCopyFiles=f\n[f]\na.sys,..\\secret.txt\n", 0, true },
        { "AbsoluteTarget", "[DefaultInstall]\nCopyFiles=f\n[f]\nC:\\escaped.sys,a.sys\n", 0, true },
        { "SubFolderLeaves",
            "[DestinationDirs]\nf=12,..\\..\\..\\..\\escaped\n[DefaultInstall]\nCopyFiles=f\n[f]\na.sys\n", 0,
            true },
        { "SubFolderAbsolute",
            "[DestinationDirs]\nf=24,\\escaped\n[DefaultInstall]\nCopyFiles=f\n[f]\na.sys\n", 0, true },
        { "SubFolderOnADrive",
            "[DestinationDirs]\nf=24,C:\\escaped\n[DefaultInstall]\nCopyFiles=f\n[f]\na.sys\n", 0, true },
        { "UnknownDirId", "[DestinationDirs]\nf=99\n[DefaultInstall]\nCopyFiles=f\n[f]\na.sys\n", 0, true },
        { "RenameLeaves",
            "[DefaultInstall]\nCopyFiles=f\nRenFiles=r\n[f]\na.sys\n[r]\n..\\..\\escaped.sys,a.sys\n", 0,
            false },
        { "IncludeLoop", "[DefaultInstall]\nInclude=other.inf\nNeeds=o\nCopyFiles=f\n[f]\na.sys\n", 1,
            false },
        { "NeedsLoop", "[DefaultInstall]\nNeeds=B\nCopyFiles=f\n[B]\nNeeds=DefaultInstall\n[f]\na.sys\n", 1,
            false },
        { "IncludeLeaves", "[DefaultInstall]\nInclude=..\\other.inf\nCopyFiles=f\n[f]\na.sys\n", 0, false },
        { "UnknownRegistryRoot",
            "[DefaultInstall]\nCopyFiles=f\nAddReg=g\n[f]\na.sys\n[g]\nHKXX,Key,Name,0,1\n", 0, false },
        { "StartMenuLinkCannotBeMade",
            "[DefaultInstall]\nCopyFiles=f\n[f]\na.sys\n[KvoStartMenuItems]\nitem\n[item]\nName=Kvo\nPath=x."
            "exe\n"
            "Group=Kvo Tools\n",
            0, false },
    };
    // Each row gets a fresh drive and folder, so one row's copies, registry values and error texts
    // cannot reach the next.
    for (const auto& row : cases) {
        pkgtest::OwnDrive drive;
        pkgtest::CurrentFolder folder;
        folder.write("kvodrv.inf", head + row.body);
        // other.inf includes kvodrv.inf and itself, and needs o and DefaultInstall back. This
        // closes loops of includes and of needs, yet both loop rows still return 1.
        folder.write("other.inf",
            "[Version]\nSignature=\"$Windows NT$\"\n[o]\nInclude=kvodrv.inf, other.inf\nNeeds=o, "
            "DefaultInstall\n");
        folder.write("a.sys", "a");
        CInf inf(u"kvodrv.inf");
        ASSERT_EQ(1, inf.isOpen()) << row.name;
        int reboot = 0;
        EXPECT_EQ(row.result, inf.install(&reboot)) << row.name;
        bool copyError = false;
        for (const std::u16string& text : errorTexts())
            copyError = copyError || text.rfind(u"File Copy Error: ", 0) == 0;
        EXPECT_EQ(row.copyError, copyError) << row.name;
        // Whatever the row, nothing named escaped may appear beside the drive's folder or at its
        // root, where the refused names would have led.
        const std::filesystem::path above = std::filesystem::path(drive.path()).parent_path();
        EXPECT_FALSE(std::filesystem::exists(above / "escaped.sys")) << row.name;
        EXPECT_FALSE(std::filesystem::exists(above / "escaped")) << row.name;
        EXPECT_FALSE(std::filesystem::exists(drive.file("escaped.sys"))) << row.name;
    }
}

TEST(CInf, IncludedFileIsAddedOnceWhateverItsName)
{
    pkgtest::OwnDrive drive;
    pkgtest::CurrentFolder folder;
    // The Include line names sub.inf six ways: plain, through "." folders, in another letter case,
    // through a hard link and through a symlink. It also names the INF itself. Each must resolve
    // to a file already added.
    folder.write("kvodrv.inf",
        "[Version]\nSignature=\"$Windows NT$\"\n[DefaultInstall]\n"
        "Include = sub.inf, .\\sub.inf, .\\.\\sub.inf, SUB.INF, link.inf, alias.inf, .\\kvodrv.inf\n"
        "Needs = Data\n");
    folder.write("sub.inf", "[Version]\nSignature=\"$Windows NT$\"\n[Data]\nline\n");
    std::filesystem::create_hard_link(folder.dir().file("sub.inf"), folder.dir().file("link.inf"));
    std::filesystem::create_symlink("sub.inf", folder.dir().file("alias.inf"));
    CInf inf(u"kvodrv.inf");
    ASSERT_EQ(1, inf.isOpen()) << inf.openError();
    int reboot = 0;
    EXPECT_EQ(1, inf.installSection(u"DefaultInstall", &reboot, 1));
    EXPECT_TRUE(errorTexts().empty());
    ASSERT_NE(inf.file().section(u"Data"), nullptr);
    // Had sub.inf been added six times, the Data section would hold six copies of its one line.
    EXPECT_EQ(inf.file().section(u"Data")->size(), 1u) << "one file under six names";
    // DefaultInstall keeps just its Include and Needs lines, so including the INF itself does not
    // add its sections a second time.
    EXPECT_EQ(inf.file().section(u"DefaultInstall")->size(), 2u)
        << "an include of the INF itself adds nothing";
}

TEST(CInf, IncludeAndNeedsRefusalsSayWhy)
{
    pkgtest::OwnDrive drive;
    pkgtest::CurrentFolder folder;
    const std::string head = "[Version]\nSignature=\"$Windows NT$\"\n";
    // Two files within the one-file limit each, over it together.
    for (const auto& [name, bytes] :
        { std::pair<const char*, size_t> { "three.inf", 3u << 20 }, { "two.inf", 2u << 20 } }) {
        std::string text = head + "[Data]\n";
        // Lines of 4005 characters are added until the size reaches the target, so each file ends
        // just above it.
        while (text.size() < bytes)
            text += "k = " + std::string(4000, 'x') + "\n";
        folder.write(name, text);
    }
    // After the two Version lines and [Data], the 5004-character line is the file's fourth, over
    // the 4096-character limit.
    folder.write("long.inf", head + "[Data]\nk = " + std::string(5000, 'x') + "\n");
    std::string many;
    // f1 to f32, together with the INF itself, make 33 files, so f32.inf is the one refused.
    for (int i = 1; i <= 32; ++i) {
        folder.write("f" + std::to_string(i) + ".inf", head);
        many += (i == 1 ? "" : ", ") + ("f" + std::to_string(i) + ".inf");
    }
    // The expected texts join this folder and the file name with a backslash.
    const std::string here = std::filesystem::current_path().string();
    const struct {
        const char* name;
        std::string body; // of [DefaultInstall]
        std::string text; // the one error text
    } cases[] = {
        { "TogetherOverTheLimit", "Include = three.inf, two.inf\n",
            "Include Error: two.inf: " + here + "\\two.inf and the files it is added to are larger than "
                + std::to_string(platform::InfFile::maxFileBytes) + " bytes together" },
        { "LeavesTheFolder", "Include = ..\\other.inf\n",
            "Include Error: ..\\other.inf: the name leaves the INF's folder" },
        { "Missing", "Include = none.inf\n", "Include Error: none.inf: cannot open " + here + "\\none.inf" },
        { "LineTooLong", "Include = long.inf\n",
            "Include Error: long.inf: line 4 is longer than 4096 characters" },
        { "MoreThan32Files", "Include = " + many + "\n", "Include Error: f32.inf: more than 32 files" },
        { "MissingNeededSection", "Needs = Absent\n", "Needs Error: [Absent]" },
        { "MissingSectionOfANeededOne", "Needs = Other\n[Other]\nNeeds = Absent\n", "Needs Error: [Absent]" },
    };
    // Every row rewrites the same INF in place, and each must fail the section with exactly one
    // error text.
    for (const auto& row : cases) {
        folder.write("kvodrv.inf", head + "[DefaultInstall]\n" + row.body);
        CInf inf(u"kvodrv.inf");
        ASSERT_EQ(1, inf.isOpen()) << row.name << ": " << inf.openError();
        int reboot = 0;
        EXPECT_EQ(0, inf.installSection(u"DefaultInstall", &reboot, 1)) << row.name;
        EXPECT_EQ(errorTexts(), std::vector<std::u16string> { platform::utf8ToUtf16(row.text) }) << row.name;
    }
}

TEST(CInf, NeedsAreFollowedSixteenLevelsDeep)
{
    // [DefaultInstall] needs S1, S1 needs S2, ...: each section writes a value of its own.
    const struct {
        int levels;
        int result;
        std::vector<std::u16string> texts;
    } cases[] = {
        { 16, 1, {} },
        { 17, 0, { u"Needs Error: [S17]: more than 16 levels" } },
    };
    // For 16 levels, DefaultInstall needs S1, S1 needs S2, and so on to S16. For 17 levels the
    // chain reaches S17, one level too many.
    for (const auto& row : cases) {
        pkgtest::OwnDrive drive;
        pkgtest::CurrentFolder folder;
        std::string text = "[Version]\nSignature=\"$Windows NT$\"\n";
        for (int i = 0; i <= row.levels; ++i) {
            const std::string name = i == 0 ? "DefaultInstall" : "S" + std::to_string(i);
            text += "[" + name + "]\nAddReg = R" + std::to_string(i) + "\n";
            if (i < row.levels)
                text += "Needs = S" + std::to_string(i + 1) + "\n";
            // Each section's registry section writes a value named after the section, so the
            // values show which sections ran.
            text += "[R" + std::to_string(i) + "]\nHKLM, Software\\Kvo\\Chain, " + name + ", 0, \"done\"\n";
        }
        folder.write("kvodrv.inf", text);
        CInf inf(u"kvodrv.inf");
        ASSERT_EQ(1, inf.isOpen()) << row.levels << ": " << inf.openError();
        int reboot = 0;
        EXPECT_EQ(row.result, inf.installSection(u"DefaultInstall", &reboot, 1)) << row.levels;
        EXPECT_EQ(errorTexts(), row.texts) << row.levels;
        // With 17 levels the install fails and none of S1 to S17 writes its value, not even those
        // within the depth.
        for (int i = 1; i <= row.levels; ++i)
            EXPECT_EQ(registryText("HKLM\\Software\\Kvo\\Chain", "S" + std::to_string(i)),
                row.result == 1 ? "done" : "")
                << row.levels << ": S" << i;
    }
}

TEST(CInf, EachNeededSectionIsInstalledOnce)
{
    // Section k renames oldk.sys to newk.sys: a second pass of it finds the file gone ("File Rename Error").
    // The names with é, É, σ and Σ are written in UTF-8.
    const struct {
        const char* name;
        std::string sections;
        std::u16string installed;
        int renames;
    } cases[] = {
        { "NeedsItself", "[DefaultInstall]\nNeeds = DefaultInstall\nRenFiles = R1\n", u"DefaultInstall", 1 },
        { "NeedsItselfInAnotherCase", "[\xce\xa3]\nNeeds = \xcf\x83\nRenFiles = R1\n", u"\u03a3", 1 },
        { "TwoLevelCycle", "[S1]\nNeeds = S2\nRenFiles = R1\n[S2]\nNeeds = S1\nRenFiles = R2\n", u"S1", 2 },
        { "ThreeLevelCycle",
            "[S1]\nNeeds = S2\nRenFiles = R1\n[S2]\nNeeds = S3\nRenFiles = R2\n"
            "[S3]\nNeeds = s1\nRenFiles = R3\n",
            u"S1", 3 },
        { "TwoSpellingsOfOneSection",
            "[DefaultInstall]\nNeeds = \xc3\xa9, \xc3\x89\n"
            "[\xc3\xa9]\nRenFiles = R1\n[\xc3\x89]\nRenFiles = R2\n",
            u"DefaultInstall", 2 },
        { "NeededInAnotherCaseLatin1", "[DefaultInstall]\nNeeds = \xc3\xa9\n[\xc3\x89]\nRenFiles = R1\n",
            u"DefaultInstall", 1 },
        { "NeededInAnotherCaseGreek", "[DefaultInstall]\nNeeds = \xce\xa3\n[\xcf\x83]\nRenFiles = R1\n",
            u"DefaultInstall", 1 },
    };
    for (const auto& row : cases) {
        pkgtest::OwnDrive drive;
        pkgtest::CurrentFolder folder;
        std::string text = "[Version]\nSignature=\"$Windows NT$\"\n[DestinationDirs]\nDefaultDestDir = 12\n"
            + row.sections;
        // Section Rk renames oldk.sys to newk.sys in the drivers folder, and oldk.sys starts out
        // holding k. A second pass of Rk would find no oldk.sys and record an error, so an empty
        // error list shows each section ran once.
        for (int k = 1; k <= row.renames; ++k) {
            const std::string n = std::to_string(k);
            text += "[R" + n + "]\nnew" + n + ".sys, old" + n + ".sys\n";
            drive.write("WINDOWS/system32/drivers/old" + n + ".sys", n);
        }
        folder.write("kvodrv.inf", text);
        CInf inf(u"kvodrv.inf");
        ASSERT_EQ(1, inf.isOpen()) << row.name << ": " << inf.openError();
        int reboot = 0;
        // The installed section is where the cycle starts. In the three-level cycle, S3's "s1" in
        // lower case must lead back to S1 without running it again.
        EXPECT_EQ(1, inf.installSection(row.installed.c_str(), &reboot, 1)) << row.name;
        EXPECT_EQ(errorTexts(), std::vector<std::u16string> {}) << row.name;
        // Each rename must have happened, so no section in the cycle was skipped either.
        for (int k = 1; k <= row.renames; ++k) {
            const std::string n = std::to_string(k);
            EXPECT_EQ(kvotest::readFile(drive.file("WINDOWS/system32/drivers/new" + n + ".sys")), n)
                << row.name << ": R" << n;
            EXPECT_FALSE(std::filesystem::exists(drive.file("WINDOWS/system32/drivers/old" + n + ".sys")))
                << row.name << ": R" << n;
        }
    }
}

TEST(CInf, SectionNamesFoldOneWayWhereverTheyAreLookedUp)
{
    // Each row names a section in one letter case where it is defined and in the other where it is looked
    // up (Greek, written in UTF-8: \xcf\x83 is small sigma, \xce\xa3 capital sigma).
    const std::string head
        = "[Version]\nSignature=\"$Windows NT$\"\n[DestinationDirs]\nDefaultDestDir = 12\n";
    const std::string service = "AddService = kvogreek, 0x2, svc\n[svc]\nServiceType = 1\nStartType = 3\n";
    const struct {
        const char* name;
        std::string text;
        std::function<bool(const pkgtest::OwnDrive& drive)> installed;
    } cases[] = {
        { "DestinationDirs entry of a copy section",
            head + "\xce\xa3.files = 11\n[\xcf\x83]\nCopyFiles = \xcf\x83.files\n[\xcf\x83.files]\nx.sys\n",
            [](const pkgtest::OwnDrive& drive) {
                // The DestinationDirs entry sends x.sys to id 11, system32, rather than the
                // default drivers folder.
                return kvotest::readFile(drive.file("WINDOWS/system32/x.sys")) == "x"
                    && !std::filesystem::exists(drive.file("WINDOWS/system32/drivers/x.sys"));
            } },
        { "services of the installed section", head + "[\xcf\x83]\n[\xce\xa3.Services]\n" + service,
            [](const pkgtest::OwnDrive&) { return platform::serviceExists("kvogreek"); } },
        { "software settings of the installed section",
            head + "[\xcf\x83]\n[main.Services]\n" + service
                + "[\xce\xa3.SoftwareSettings]\nAddReg = settings\n[settings]\nHKR,, Mode, 0x10001, 1\n",
            [](const pkgtest::OwnDrive&) {
                // This row's service comes from [main.Services], yet the capital-sigma
                // SoftwareSettings section still writes under that service's Device0 key.
                return registryNumber("HKLM\\SYSTEM\\CurrentControlSet\\Services\\kvogreek\\Device0", "Mode")
                    == 1u;
            } },
    };
    for (const auto& row : cases) {
        pkgtest::OwnDrive drive;
        pkgtest::CurrentFolder folder;
        folder.write("kvodrv.inf", row.text);
        folder.write("x.sys", "x");
        CInf inf(u"kvodrv.inf");
        ASSERT_EQ(1, inf.isOpen()) << row.name << ": " << inf.openError();
        int reboot = 0;
        // The lookup names the section in small sigma while the rows define it in capital sigma or
        // in small sigma. The DestinationDirs entry and the .Services and .SoftwareSettings
        // sections must all be found across that case difference.
        EXPECT_EQ(1, inf.installSection(u"\u03c3", &reboot, 1)) << row.name;
        EXPECT_EQ(errorTexts(), std::vector<std::u16string> {}) << row.name;
        EXPECT_TRUE(row.installed(drive)) << row.name;
    }
}

TEST(CInf, IncludeIsJudgedByTheFileItsNameLeadsTo)
{
    pkgtest::OwnDrive drive;
    pkgtest::CurrentFolder folder;
    const std::string head = "[Version]\nSignature=\"$Windows NT$\"\n";
    const std::string included = head + "[Data]\nline\n";
    const std::filesystem::path here = std::filesystem::current_path();
    // The package folder's own name, used below to build a sibling whose name starts with it.
    const std::string own = here.filename().string();
    // Beside the package folder: a file, and a folder whose name starts with the package folder's.
    drive.write("x.inf", included);
    // This sibling folder is named like the package folder plus "x", so a check that compared name
    // prefixes would take it for the package folder.
    drive.write(own + "x/y.inf", included);
    folder.write("sub.inf", included);
    folder.write("d/deep.inf", included);
    std::filesystem::create_symlink(drive.file("x.inf"), here / "esc.inf");
    std::filesystem::create_symlink("../x.inf", here / "rel.inf");
    std::filesystem::create_symlink("/etc/passwd", here / "pw.inf");
    // A link to that sibling folder: by its name, out\y.inf looks inside, yet it leads outside.
    std::filesystem::create_symlink("../" + own + "x", here / "out");
    std::filesystem::create_symlink("d/deep.inf", here / "in.inf");
    // This name leads out by ".." and back into the package folder, so it is accepted.
    std::filesystem::create_symlink("../" + own + "/sub.inf", here / "back.inf");
    std::filesystem::create_symlink("../none.inf", here / "dangling.inf");
    std::filesystem::create_directories(here / "d/e");
    // On the file system inner\.. would be d, which holds no sub.inf. The accepted case below
    // therefore shows that ".." is applied to the name itself.
    std::filesystem::create_symlink("d/e", here / "inner"); // "inner\.." is the package folder
    const std::string leaves = ": the name leaves the INF's folder";
    const struct {
        std::string name;
        std::string why; // empty: included
    } cases[] = {
        { "esc.inf", leaves },
        { "rel.inf", leaves },
        { "pw.inf", leaves },
        { "out\\y.inf", leaves },
        { "..\\x.inf", leaves },
        { "..\\" + own + "x\\y.inf", leaves },
        { drive.path() + "\\x.inf", leaves },
        { "dangling.inf", ": cannot open " + here.string() + "\\dangling.inf" },
        { "in.inf", "" },
        { "back.inf", "" },
        { "d\\..\\sub.inf", "" },
        { "D\\..\\SUB.INF", "" },
        { "inner\\..\\sub.inf", "" },
        { "..\\" + own + "\\d\\deep.inf", "" },
    };
    // Every case rewrites the INF to include one name. A refused name fails the section with one
    // text and brings no Data section; an accepted one brings Data in.
    for (const auto& row : cases) {
        folder.write("kvodrv.inf", head + "[DefaultInstall]\nInclude = " + row.name + "\nNeeds = Data\n");
        CInf inf(u"kvodrv.inf");
        ASSERT_EQ(1, inf.isOpen()) << row.name << ": " << inf.openError();
        int reboot = 0;
        EXPECT_EQ(row.why.empty() ? 1 : 0, inf.installSection(u"DefaultInstall", &reboot, 1)) << row.name;
        const std::vector<std::u16string> texts = row.why.empty()
            ? std::vector<std::u16string> {}
            : std::vector<std::u16string> { platform::utf8ToUtf16("Include Error: " + row.name + row.why) };
        EXPECT_EQ(errorTexts(), texts) << row.name;
        EXPECT_EQ(inf.file().section(u"Data") != nullptr, row.why.empty()) << row.name;
    }
}

TEST(CInf, CopySourceIsJudgedByTheFileItsNameLeadsTo)
{
    pkgtest::OwnDrive drive;
    pkgtest::CurrentFolder folder;
    const std::filesystem::path here = std::filesystem::current_path();
    const std::string own = here.filename().string();
    drive.write("outside/secret", "secret");
    // The test created the file, so it can still read it, and a refused copy comes from where the
    // name leads, not from permissions.
    std::filesystem::permissions(drive.file("outside/secret"),
        std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    folder.write("d/real.sys", "real");
    // x.sys and dir lead outside the package folder; in.sys, inner and back.sys lead to d/real.sys
    // inside it.
    std::filesystem::create_symlink("../outside/secret", here / "x.sys");
    std::filesystem::create_symlink("../outside", here / "dir");
    std::filesystem::create_symlink("d/real.sys", here / "in.sys");
    std::filesystem::create_symlink("d", here / "inner");
    std::filesystem::create_symlink("../" + own + "/d/real.sys", here / "back.sys");
    const std::string drivers = drive.path() + "\\WINDOWS\\system32\\drivers\\";
    const struct {
        std::string copyFiles; // the CopyFiles value, a copy section [f] or a single "@" file
        std::string line; // the line of [f]
        std::string target; // below the drivers folder
        std::string source; // as the line writes it
        bool copied; // else refused with its "File Copy Error" text
    } cases[] = {
        { "f", "x.sys", "x.sys", "x.sys", false },
        { "f", "y.sys, dir\\secret", "y.sys", "dir\\secret", false },
        { "@x.sys", "", "x.sys", "x.sys", false },
        { "f", "in.sys", "in.sys", "in.sys", true },
        { "f", "z.sys, inner\\real.sys", "z.sys", "inner\\real.sys", true },
        { "f", "b.sys, back.sys", "b.sys", "back.sys", true },
        { "@in.sys", "", "in.sys", "in.sys", true },
    };
    for (const auto& row : cases) {
        const std::string name = row.copyFiles + ": " + row.line;
        folder.write("kvodrv.inf",
            "[Version]\nSignature=\"$Windows NT$\"\n[DestinationDirs]\nDefaultDestDir = 12\n"
            "[DefaultInstall]\nCopyFiles = "
                + row.copyFiles + "\n[f]\n" + row.line + "\n");
        // Clearing WINDOWS for every row keeps a copy from an earlier row from passing as this
        // row's.
        std::filesystem::remove_all(drive.file("WINDOWS"));
        CInf inf(u"kvodrv.inf");
        ASSERT_EQ(1, inf.isOpen()) << name << ": " << inf.openError();
        int reboot = 0;
        EXPECT_EQ(row.copied ? 1 : 0, inf.installSection(u"DefaultInstall", &reboot, 1)) << name;
        const std::vector<std::u16string> texts = row.copied
            ? std::vector<std::u16string> {}
            : std::vector<std::u16string> { platform::utf8ToUtf16(
                "File Copy Error: " + here.string() + "\\" + row.source + " --> " + drivers + row.target) };
        EXPECT_EQ(errorTexts(), texts) << name;
        const std::string installed = drive.file("WINDOWS/system32/drivers/" + row.target);
        // A refused copy leaves no target at all, not even an empty one.
        EXPECT_EQ(kvotest::readFile(installed), row.copied ? "real" : "") << name;
        EXPECT_EQ(std::filesystem::exists(installed), row.copied) << name;
    }
}

namespace {

// Exchanges two names back and forth, each exchange atomic, until it is destroyed.
class NameSwapper {
public:
    // The thread starts in the initializer list. Members are built in declaration order and
    // m_thread is declared last, so the names and atomics it uses exist before it runs.
    NameSwapper(std::string a, std::string b)
        : m_a(std::move(a))
        , m_b(std::move(b))
        , m_thread([this] {
            while (!m_stop) {
                // RENAME_EXCHANGE swaps both names in one step, so at every moment each name
                // exists and leads to one of the two files.
                if (::renameat2(AT_FDCWD, m_a.c_str(), AT_FDCWD, m_b.c_str(), RENAME_EXCHANGE) != 0) {
                    // On the first failure the thread keeps errno and ends, so the test can report
                    // why swapping stopped.
                    m_error = errno;
                    return;
                }
                ++m_swaps;
            }
        })
    {
    }
    ~NameSwapper()
    {
        // Setting the flag lets the loop finish its current exchange, and join waits for that
        // before the members go away.
        m_stop = true;
        m_thread.join();
    }
    // The running thread holds this, so the object must stay where it was made.
    NameSwapper(const NameSwapper&) = delete;
    NameSwapper& operator=(const NameSwapper&) = delete;
    long swaps() const { return m_swaps; }
    int error() const { return m_error; }

private:
    std::string m_a;
    std::string m_b;
    // The three members are atomic because the thread reads the flag the test sets, and the test
    // reads the count and error the thread writes.
    std::atomic<bool> m_stop { false };
    std::atomic<long> m_swaps { 0 };
    std::atomic<int> m_error { 0 };
    std::thread m_thread;
};

} // namespace

TEST(CInf, NameSwappedWhileItIsOpenedIsNeverReadOutside)
{
    // The name a\sub.inf is exchanged all the time with a link to a file outside the package folder: the
    // file that is read or copied is the one that was judged, so the outside file is never taken.
    pkgtest::OwnDrive drive;
    pkgtest::CurrentFolder folder;
    const std::string head = "[Version]\nSignature=\"$Windows NT$\"\n";
    const std::string inside = head + "[Data]\n";
    const std::string outside
        = head + "[Data]\nAddReg = Outside\n[Outside]\nHKLM, Software\\Kvo, ReadOutside, 0, yes\n";
    drive.write("out/x.inf", outside);
    folder.write("a/sub.inf", inside);
    // "a/swap" is a link leading to the outside INF. Exchanging it with a/sub.inf makes the name
    // a\sub.inf lead outside whenever the swap has just happened.
    std::filesystem::create_symlink("../../out/x.inf", folder.dir().file("a/swap"));
    // [Included] takes a\sub.inf as an include, and [Copied] takes it as the source of x.sys, so
    // both ways of reading a file are run.
    folder.write("kvodrv.inf",
        head
            + "[DestinationDirs]\nDefaultDestDir = 12\n[Included]\nInclude = a\\sub.inf\nNeeds = Data\n"
              "[Copied]\nCopyFiles = Files\n[Files]\nx.sys, a\\sub.inf\n");
    const std::string copied = drive.file("WINDOWS/system32/drivers/x.sys");
    // Many runs give the swap many chances to land between the judging of the name and its
    // opening.
    const int runs = 2000;
    const struct {
        const char16_t* section;
        // After the install: the file taken, "inside" or "outside", or "" when the name was refused.
        std::function<std::string(const CInf& inf)> taken;
    } cases[] = {
        { u"Included",
            [](const CInf& inf) {
                // The outside file's Data brings an Outside section with it, so the sections show
                // which file was read. No Data at all means the name was refused.
                return std::string(inf.file().hasSection(u"Outside") ? "outside"
                        : inf.file().hasSection(u"Data")             ? "inside"
                                                                     : "");
            } },
        { u"Copied",
            [&](const CInf&) {
                // The copied content is compared with both files' texts; a content matching
                // neither, such as an empty read when nothing was copied, counts as neither.
                const std::string text = kvotest::readFile(copied);
                return std::string(text == outside ? "outside" : text == inside ? "inside" : "");
            } },
    };
    for (const auto& row : cases) {
        const std::string name = platform::utf16ToUtf8(row.section);
        int outsideReads = 0;
        int insideReads = 0;
        {
            // The swapper lives only for this case's runs, so the names are still between cases
            // and afterwards.
            NameSwapper swapper(folder.dir().file("a/sub.inf"), folder.dir().file("a/swap"));
            for (int run = 0; run < runs; ++run) {
                // Removing the earlier copy makes each run's read show only what that run copied.
                std::filesystem::remove(copied);
                CInf inf(u"kvodrv.inf");
                ASSERT_EQ(1, inf.isOpen()) << inf.openError();
                int reboot = 0;
                // A run may refuse the name while the link is in place, so only the file taken is
                // checked, not the result.
                inf.installSection(row.section, &reboot, 1);
                const std::string taken = row.taken(inf);
                outsideReads += taken == "outside" ? 1 : 0;
                insideReads += taken == "inside" ? 1 : 0;
            }
            // A failed exchange would have stopped the swapping, so the runs would prove nothing.
            ASSERT_EQ(swapper.error(), 0) << "renameat2: " << std::strerror(swapper.error());
            // At least one exchange shows the names did move during the runs.
            EXPECT_GT(swapper.swaps(), 0) << name;
        }
        EXPECT_EQ(outsideReads, 0) << name << ": the outside file was taken in " << outsideReads << " of "
                                   << runs << " runs";
        // The inside file must be taken in some runs, so refusing every run does not pass.
        EXPECT_GT(insideReads, 0) << name << ": the inside file is taken while the name is its own";
        std::printf("%s: outside taken in %d of %d runs, inside in %d\n", name.c_str(), outsideReads, runs,
            insideReads);
    }
    // The outside file's AddReg line never ran in any run.
    EXPECT_EQ(registryText("HKLM\\Software\\Kvo", "ReadOutside"), "");
}

TEST(CInf, IncludedAndCopiedNamesMatchInAnyLetterCase)
{
    pkgtest::OwnDrive drive;
    pkgtest::CurrentFolder folder;
    const std::string head = "[Version]\nSignature=\"$Windows NT$\"\n";
    // The INF names the include and the copy source in another letter case than the files written
    // below, and both must still be found.
    folder.write("kvodrv.inf",
        head
            + "[DestinationDirs]\nDefaultDestDir = 12\n[Included]\nInclude = \xc3\x89TUDE.INF\nNeeds = Data\n"
              "[Copied]\nCopyFiles = Files\n[Files]\n\xce\x91\xce\x92\xce\x93.SYS\n");
    folder.write("\xc3\xa9tude.inf", head + "[Data]\nline\n");
    folder.write("\xce\xb1\xce\xb2\xce\xb3.sys", "greek");
    for (const char16_t* section : { u"Included", u"Copied" }) {
        CInf inf(u"kvodrv.inf");
        ASSERT_EQ(1, inf.isOpen()) << inf.openError();
        int reboot = 0;
        EXPECT_EQ(1, inf.installSection(section, &reboot, 1)) << platform::utf16ToUtf8(section);
        EXPECT_EQ(errorTexts(), std::vector<std::u16string> {}) << platform::utf16ToUtf8(section);
    }
    // The copy keeps the spelling the INF gives the name.
    EXPECT_EQ(
        kvotest::readFile(drive.file("WINDOWS/system32/drivers/\xce\x91\xce\x92\xce\x93.SYS")), "greek");
}

TEST(CInf, APackageFolderWhoseNameIsNotUtf8IsReadAsNamed)
{
    // The package lies in a folder named in Latin-1 ("pkg\xe9"): its includes and copy sources are found
    // there, as the INF itself is.
    pkgtest::OwnDrive drive;
    kvotest::TempDir outer;
    // The folder name holds a byte that is not valid UTF-8, and the current folder is set to it
    // below.
    const std::string package = outer.file("pkg\xe9");
    const std::string head = "[Version]\nSignature=\"$Windows NT$\"\n";
    outer.write("pkg\xe9/kvodrv.inf",
        head
            + "[DestinationDirs]\nDefaultDestDir = 12\n[DefaultInstall]\nInclude = sub.inf\nNeeds = Data\n"
              "CopyFiles = Files, @y.sys\n[Files]\nx.sys\n");
    outer.write("pkg\xe9/sub.inf", head + "[Data]\nline\n");
    outer.write("pkg\xe9/x.sys", "x");
    outer.write("pkg\xe9/y.sys", "y");
    kvotest::CurrentFolder here(package);
    CInf inf(u"kvodrv.inf");
    ASSERT_EQ(1, inf.isOpen()) << inf.openError();
    int reboot = 0;
    // The include, the section copy and the single "@" copy must each find their file in that
    // folder.
    EXPECT_EQ(1, inf.installSection(u"DefaultInstall", &reboot, 1));
    EXPECT_EQ(errorTexts(), std::vector<std::u16string> {});
    EXPECT_NE(inf.file().section(u"Data"), nullptr);
    EXPECT_EQ(kvotest::readFile(drive.file("WINDOWS/system32/drivers/x.sys")), "x");
    EXPECT_EQ(kvotest::readFile(drive.file("WINDOWS/system32/drivers/y.sys")), "y");
}

TEST(CInf, LongRegistryStringsOfAnOrdinaryInfAreInstalled)
{
    // Twenty registry lines that each take one 4000-character string: a file of under 5 KB.
    pkgtest::OwnDrive drive;
    pkgtest::CurrentFolder folder;
    std::string text
        = "[Version]\nSignature=\"$Windows NT$\"\n[DefaultInstall]\nAddReg = kvo.Reg\n[kvo.Reg]\n";
    for (int i = 0; i < 20; ++i)
        text += "HKLM, Software\\Kvo, V" + std::to_string(i) + ", 0, %Long%\n";
    // The line holding the 4000-character string stays under the 4096-character line limit, while
    // each of its twenty expansions is 4000 characters long.
    text += "[Strings]\nLong = \"" + std::string(4000, 'v') + "\"\n";
    ASSERT_LT(text.size(), 5000u);
    folder.write("kvodrv.inf", text);
    CInf inf(u"kvodrv.inf");
    ASSERT_EQ(1, inf.isOpen()) << inf.openError();
    int reboot = 0;
    ASSERT_EQ(1, inf.installSection(u"DefaultInstall", &reboot, 1));
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(registryText("HKEY_LOCAL_MACHINE\\Software\\Kvo", "V" + std::to_string(i)),
            std::string(4000, 'v'));
}

TEST(CInf, RefusedDestinationsAndMissingSectionsAreReported)
{
    // A failed step ends its section, so each refusal has a section of its own.
    const struct {
        const char* subFolder;
        const char16_t* written;
    } cases[] = {
        { "..\\..\\escaped", u"..\\..\\escaped" },
        { "\\escaped", u"\\escaped" },
        { "C:\\escaped", u"C:\\escaped" },
    };
    for (const auto& row : cases) {
        pkgtest::OwnDrive drive;
        pkgtest::CurrentFolder folder;
        folder.write("a.sys", "a");
        // DefaultInstall copies the single file to id 11 and section f to id 12 plus the row's
        // subfolder, then names a missing section. Deleting and Registry carry CopyFiles=none, an
        // empty copy section, and the expected texts show install() reaches them too.
        folder.write("kvodrv.inf",
            std::string("[Version]\nSignature=\"$Windows NT$\"\n[DestinationDirs]\nDefaultDestDir=11\nf=12,")
                + row.subFolder
                + "\n[DefaultInstall]\nCopyFiles=@a.sys, f, nowhere\n[f]\na.sys\n[none]\n"
                  "[Deleting]\nCopyFiles=none\nDelFiles=gone\n[Registry]\nCopyFiles=none\nAddReg=absent\n");
        CInf inf(u"kvodrv.inf");
        int reboot = 0;
        // install() goes on to later sections after one fails and collects four texts, but returns
        // 0.
        ASSERT_EQ(0, inf.install(&reboot)) << row.subFolder;
        const std::u16string source
            = platform::utf8ToUtf16(std::filesystem::current_path().string()) + u"\\a.sys";
        const std::u16string root = platform::utf8ToUtf16(drive.path());
        // The refused subfolder appears in the text as the INF wrote it, after the drivers folder.
        EXPECT_EQ(errorTexts(),
            (std::vector<std::u16string> {
                u"File Copy Error: " + source + u" --> " + root + u"\\WINDOWS\\system32\\drivers\\"
                    + row.written + u"\\a.sys",
                u"File Copy Error: [nowhere]",
                u"File Delete Error: [gone]",
                u"Registry Error: [absent]",
            }))
            << row.subFolder;
        EXPECT_EQ(kvotest::readFile(drive.file("WINDOWS/system32/a.sys")), "a")
            << "the single file is copied";
        // With delete errors suppressed the missing delete section fails the install without a text.
        ASSERT_EQ(0, inf.installSection(u"Deleting", &reboot, 1));
        EXPECT_TRUE(errorTexts().empty()) << row.subFolder;
    }
}

TEST(CInf, RefusedRenamesAndMissingRenameSectionsAreReported)
{
    const struct {
        const char* name;
        std::string body; // after [DestinationDirs] DefaultDestDir=12
        const char* error; // below the drivers folder, "[name]" for a missing section
        bool renamed; // a.sys became new.sys
    } cases[] = {
        { "Renamed", "r=12\n[DefaultInstall]\nCopyFiles=none\nRenFiles=r\n[r]\nnew.sys,a.sys\n", nullptr,
            true },
        { "MissingSection", "[DefaultInstall]\nCopyFiles=none\nRenFiles=r, nowhere\n[r]\nnew.sys,a.sys\n",
            "[nowhere]", true },
        { "SubFolderLeaves",
            "r=12,..\\..\\..\\escaped\n[DefaultInstall]\nCopyFiles=none\nRenFiles=r\n[r]\nnew.sys,a.sys\n",
            "\\..\\..\\..\\escaped\\a.sys --> \\..\\..\\..\\escaped\\new.sys", false },
        { "NewNameLeaves", "[DefaultInstall]\nCopyFiles=none\nRenFiles=r\n[r]\n..\\..\\escaped.sys,a.sys\n",
            "\\a.sys --> \\..\\..\\escaped.sys", false },
        { "NoSuchFile", "[DefaultInstall]\nCopyFiles=none\nRenFiles=r\n[r]\nnew.sys,absent.sys\n",
            "\\absent.sys --> \\new.sys", false },
    };
    // Each row puts a.sys in the drivers folder of a fresh drive. A rename line names the new name
    // first and the old one second.
    for (const auto& row : cases) {
        pkgtest::OwnDrive drive;
        drive.write("WINDOWS/system32/drivers/a.sys", "a");
        pkgtest::CurrentFolder folder;
        folder.write("kvodrv.inf",
            "[Version]\nSignature=\"$Windows NT$\"\n[none]\n[DestinationDirs]\nDefaultDestDir=12\n"
                + row.body);
        CInf inf(u"kvodrv.inf");
        int reboot = 0;
        // Only the row whose renames all succeed returns 1. MissingSection renames a.sys and still
        // fails for the missing section after it.
        EXPECT_EQ(row.error == nullptr ? 1 : 0, inf.install(&reboot)) << row.name;
        std::vector<std::u16string> expected;
        // A missing section is reported by its bracketed name alone.
        if (row.error != nullptr && row.error[0] == '[') {
            expected.push_back(u"File Rename Error: " + platform::utf8ToUtf16(row.error));
        } else if (row.error != nullptr) {
            const std::u16string drivers
                = platform::utf8ToUtf16(drive.path()) + u"\\WINDOWS\\system32\\drivers";
            std::u16string text = platform::utf8ToUtf16(row.error);
            // For NoSuchFile, "\absent.sys --> \new.sys" becomes "<drivers>\absent.sys -->
            // <drivers>\new.sys": the drivers path goes in after the arrow here and before the
            // whole text below.
            text.insert(text.find(u" --> ") + 5, drivers);
            expected.push_back(u"File Rename Error: " + drivers + text);
        }
        EXPECT_EQ(errorTexts(), expected) << row.name;
        EXPECT_EQ(std::filesystem::exists(drive.file("WINDOWS/system32/drivers/new.sys")), row.renamed)
            << row.name;
        const std::filesystem::path above = std::filesystem::path(drive.path()).parent_path();
        EXPECT_FALSE(std::filesystem::exists(above / "escaped.sys")) << row.name;
        EXPECT_FALSE(std::filesystem::exists(above / "escaped")) << row.name;
    }
}

TEST(CInf, AnsiFileNamesAreCopied)
{
    // The body runs once for each ANSI locale the helper sets up.
    kvotest::inEachAnsiLocale([&](const char* localeName) {
        pkgtest::OwnDrive drive;
        pkgtest::CurrentFolder folder;
        // The file on disk has the UTF-8 spelling, while the INF's string holds a byte that is not
        // valid UTF-8. In every locale the copy must find the file and install it under the UTF-8
        // name.
        folder.write("caf\xC3\xA9.sys", "driver");
        folder.write("kvodrv.inf",
            "[Version]\nSignature=\"$Windows NT$\"\n[DestinationDirs]\nDefaultDestDir=12\n"
            "[DefaultInstall]\nCopyFiles=f\n[f]\n%Name%\n[Strings]\nName=\"caf\xE9.sys\"\n");
        CInf inf(u"kvodrv.inf");
        int reboot = 0;
        EXPECT_EQ(1, inf.install(&reboot))
            << localeName << ": " << platform::utf16ToUtf8(errorTexts().empty() ? u"" : errorTexts()[0]);
        EXPECT_EQ(kvotest::readFile(drive.file("WINDOWS/system32/drivers/caf\xC3\xA9.sys")), "driver")
            << localeName;
    });
}

TEST(CInf, CopyErrorTextNamesSourceAndTarget)
{
    pkgtest::OwnDrive drive;
    pkgtest::CurrentFolder folder;
    folder.write("kvodrv.inf",
        "[Version]\nSignature=\"$Windows NT$\"\n[DestinationDirs]\nDefaultDestDir=11\n"
        "[DefaultInstall]\nCopyFiles=f\n[f]\nnot-there.sys\n");
    CInf inf(u"kvodrv.inf");
    int reboot = 0;
    ASSERT_EQ(0, inf.install(&reboot));
    const std::u16string source
        = platform::utf8ToUtf16(std::filesystem::current_path().string()) + u"\\not-there.sys";
    const std::u16string target = platform::utf8ToUtf16(drive.path()) + u"\\WINDOWS\\system32\\not-there.sys";
    // The text joins the full source path and the full target path with " --> ".
    EXPECT_EQ(
        errorTexts(), std::vector<std::u16string> { u"File Copy Error: " + source + u" --> " + target });
    // A new install starts with no texts.
    CInf clean(u"kvodrv.inf");
    // The missing file now exists, so a fresh install returns 1 and its text list starts empty
    // again.
    folder.write("not-there.sys", "now here");
    ASSERT_EQ(1, clean.install(&reboot));
    EXPECT_TRUE(errorTexts().empty());
    // A single file named in the CopyFiles line: the text names the target file too.
    folder.write("single.inf",
        "[Version]\nSignature=\"$Windows NT$\"\n[DestinationDirs]\nDefaultDestDir=11\n"
        "[DefaultInstall]\nCopyFiles=@missing.sys\n");
    CInf single(u"single.inf");
    // With "@" the text also names the target file: system32 plus the same name.
    ASSERT_EQ(0, single.install(&reboot));
    const std::u16string missing
        = platform::utf8ToUtf16(std::filesystem::current_path().string()) + u"\\missing.sys";
    EXPECT_EQ(errorTexts(),
        std::vector<std::u16string> { u"File Copy Error: " + missing + u" --> "
            + platform::utf8ToUtf16(drive.path()) + u"\\WINDOWS\\system32\\missing.sys" });
}

TEST(CInf, DirectoryIdsStayOnTheSystemDrive)
{
    pkgtest::OwnDrive drive;
    pkgtest::CurrentFolder folder;
    // An INF that merely opens is enough, since directory ids resolve without any section.
    folder.write("kvodrv.inf", "[Version]\nSignature=$Chicago$\n");
    CInf inf(u"kvodrv.inf");
    const std::u16string root = platform::utf8ToUtf16(drive.path());
    const struct {
        int id;
        std::u16string path;
    } cases[] = {
        { 10, root + u"\\WINDOWS" },
        { 11, root + u"\\WINDOWS\\system32" },
        { 12, root + u"\\WINDOWS\\system32\\drivers" },
        { 17, root + u"\\WINDOWS\\inf" },
        { 18, root + u"\\WINDOWS\\help" },
        { 20, root + u"\\WINDOWS\\fonts" },
        { 24, root },
        { 50, root + u"\\WINDOWS\\system" },
        { 16406, root + u"\\Documents and Settings\\All Users" },
        { 16407, root + u"\\Documents and Settings\\All Users\\Start Menu\\Programs" },
        { 16408, root + u"\\Documents and Settings\\All Users\\Start Menu\\Programs\\Startup" },
        { 16409, root + u"\\Documents and Settings\\All Users\\Desktop" },
        { 16415, root + u"\\Documents and Settings\\All Users\\Favorites" },
        { 16419, root + u"\\Documents and Settings\\All Users\\Application Data" },
        { 16422, root + u"\\Program Files" },
        { 16427, root + u"\\Program Files\\Common" },
        { 13, u"" },
        { -1, u"" },
    };
    // Each known id maps below the test drive's root; 13 and -1 are unknown, return 0 and leave
    // the path empty.
    for (const auto& row : cases) {
        CStr path;
        EXPECT_EQ(row.path.empty() ? 0 : 1, inf.dirIdToPath(row.id, path)) << row.id;
        EXPECT_EQ(path.str(), row.path) << row.id;
    }
}

TEST(CInf, RegistryValuesAsSetupWritesThem)
{
    pkgtest::OwnDrive drive;
    const std::string filterKey
        = "HKLM\\SYSTEM\\CurrentControlSet\\Control\\Class\\{4d36e967-e325-11ce-bfc1-08002be10318}";
    // UpperFilters starts out holding PartMgr, so the appending lines below meet an existing list.
    ASSERT_TRUE(platform::Registry::updateSystem(
        [&](platform::Registry& r) { return r.writeMultiString(filterKey, "UpperFilters", { "PartMgr" }); }));
    pkgtest::CurrentFolder folder;
    folder.write("kvodrv.inf",
        "[Version]\nSignature=\"$Windows NT$\"\n[DefaultInstall]\nCopyFiles=none\nAddReg=r\n[none]\n"
        "[DestinationDirs]\nDefaultDestDir=11\n"
        "[r]\n"
        "HKLM, Software\\Kvo, Bytes, 1, 0x01, 02, 0XfF\n"
        "HKLM, Software\\Kvo, FromBytes, 0x10001, 00, 01, 00, 00\n"
        "HKLM, Software\\Kvo, Number, 0x10001, 0x20\n"
        "HKLM, Software\\Kvo, Path, 0, %11%\\kvo.dll\n"
        "HKLM, Software\\Kvo, Paths, 0x10000, %24%, %12%\\kvo.sys\n"
        "HKLM, \"SYSTEM\\CurrentControlSet\\Control\\Class\\{4d36e967-e325-11ce-bfc1-08002be10318}\", "
        "UpperFilters, 0x10008, myfilter, MyFilter\n"
        "HKLM, \"SYSTEM\\CurrentControlSet\\Control\\Class\\{4d36e967-e325-11ce-bfc1-08002be10318}\", "
        "UpperFilters, 0x10008, PARTMGR, other\n");
    // Installing twice appends the same strings again, which must not grow the list.
    for (int round = 0; round < 2; ++round) {
        CInf inf(u"kvodrv.inf");
        int reboot = 0;
        ASSERT_EQ(1, inf.install(&reboot))
            << platform::utf16ToUtf8(errorTexts().empty() ? u"" : errorTexts()[0]);
    }
    const platform::Registry r = platform::Registry::system();
    // The bytes 0x01, 02 and 0XfF, with or without a prefix and in any letter case, come out as
    // hex:01,02,ff.
    EXPECT_NE(r.text().find("\"Bytes\"=hex:01,02,ff"), std::string::npos) << r.text();
    // The four bytes 00 01 00 00, read low byte first, give 0x00000100, that is 256.
    EXPECT_EQ(registryNumber("HKLM\\Software\\Kvo", "FromBytes"), 256u);
    EXPECT_EQ(registryNumber("HKLM\\Software\\Kvo", "Number"), 32u);
    EXPECT_EQ(registryText("HKLM\\Software\\Kvo", "Path"), drive.path() + "\\WINDOWS\\system32\\kvo.dll");
    std::vector<std::string> list;
    ASSERT_TRUE(r.readMultiString("HKLM\\Software\\Kvo", "Paths", list));
    EXPECT_EQ(list,
        (std::vector<std::string> { drive.path(), drive.path() + "\\WINDOWS\\system32\\drivers\\kvo.sys" }));
    ASSERT_TRUE(r.readMultiString(filterKey, "UpperFilters", list));
    // PartMgr stays first. myfilter is added once although MyFilter follows it, and PARTMGR
    // matches PartMgr, so only other is new.
    EXPECT_EQ(list, (std::vector<std::string> { "PartMgr", "myfilter", "other" }))
        << "appending twice, or in another letter case, lists a string once";
}

TEST(CInf, RegistryLineThatCannotBeReadIsReported)
{
    // Short and Long give a four-byte number two and five bytes. TooBig gives a byte above 0xFF,
    // Empty an empty byte field, and HKXX a root that does not exist.
    const char* const lines[] = {
        "HKLM, Software\\Kvo, Short, 0x10001, 00, 01",
        "HKLM, Software\\Kvo, Long, 0x10001, 00, 01, 00, 00, 00",
        "HKLM, Software\\Kvo, NotHex, 1, 0x01, zz",
        "HKLM, Software\\Kvo, TooBig, 1, 0x100",
        "HKLM, Software\\Kvo, Empty, 1, 01, , 02",
        "HKLM, Software\\Kvo, NoNumber, 0x10001, twelve",
        "HKLM, Software\\Kvo, Type, 0x30000, x",
        "HKLM, Software\\Kvo, Flags, abc, x",
        "HKXX, Software\\Kvo, Root, 0, x",
    };
    // Each bad line follows a good one in the same section. The bad line fails the install and is
    // quoted verbatim in the one text, yet the good line is still written.
    for (const char* line : lines) {
        pkgtest::OwnDrive drive;
        pkgtest::CurrentFolder folder;
        folder.write("kvodrv.inf",
            std::string(
                "[Version]\nSignature=\"$Windows NT$\"\n[DefaultInstall]\nCopyFiles=none\nAddReg=r\n"
                "[none]\n[DestinationDirs]\nDefaultDestDir=11\n[r]\nHKLM, Software\\Kvo, Good, 0, yes\n")
                + line + "\n");
        CInf inf(u"kvodrv.inf");
        int reboot = 0;
        EXPECT_EQ(0, inf.install(&reboot)) << line;
        std::u16string expected = u"Registry Error: " + platform::utf8ToUtf16(line);
        EXPECT_EQ(errorTexts(), std::vector<std::u16string> { expected }) << line;
        EXPECT_EQ(registryText("HKLM\\Software\\Kvo", "Good"), "yes") << "the other lines are written";
    }
}

TEST(CInf, RegistryLinesOfASectionKeepTheirOrderAndEffects)
{
    // Every line runs, also after one that fails; the errors come in the order of the lines. When the store
    // cannot be locked, read whole or written, every "AddReg" line fails and the store stays as it was;
    // "DelReg" lines never report a store they could not change.
    const std::string storeText
        = "Windows Registry Editor Version 5.00\r\n\r\n[HKEY_LOCAL_MACHINE\\Software\\Kvo]\r\n"
          "\"Gone\"=dword:00000001\r\n\"Kept\"=\"old\"\r\n";
    const char* const lines[] = {
        "HKLM, Software\\Kvo, First, 0, one",
        "HKLM, Software\\Kvo, Bad, 0x10001, twelve",
        "HKLM, Software\\Kvo, After, 0x10001, 3",
        "HKLM, Software\\Kvo, Kept, 0x2, new",
        "HKLM, Software\\Kvo, List, 0x10008, a",
        "HKLM, Software\\Kvo, List, 0x10008, A, b",
    };
    const struct {
        const char* name;
        const char* blocked; // made a folder, so the store's lock or new file cannot be opened
        bool unreadable; // the store is a file whose every read fails
    } cases[] = { { "Writable", nullptr, false }, { "LockBlocked", "registry.reg.lock", false },
        { "NewFileBlocked", "registry.reg.new", false }, { "StoreUnreadable", nullptr, true } };
    // For each row the store starts with Gone and Kept. The blocked rows put a folder where the
    // lock or new file must be made, and the unreadable row swaps the store for a link to
    // /proc/self/mem.
    for (const auto& row : cases) {
        pkgtest::OwnDrive drive;
        drive.registry(storeText);
        if (row.blocked != nullptr)
            std::filesystem::create_directories(drive.file(std::string("KVOSYSTEM/") + row.blocked));
        if (row.unreadable) {
            std::filesystem::remove(drive.file("KVOSYSTEM/registry.reg"));
            std::filesystem::create_symlink("/proc/self/mem", drive.file("KVOSYSTEM/registry.reg"));
        }
        pkgtest::CurrentFolder folder;
        // The DelReg lines run before the AddReg sections. AddReg names r, then the missing
        // section absent, then s.
        folder.write("kvodrv.inf",
            "[Version]\nSignature=\"$Windows NT$\"\n[DefaultInstall]\nDelReg=d\nAddReg=r, absent, s\n"
            "[d]\nHKLM, Software\\Kvo, Gone\nHKXX, Software\\Kvo, Gone\n[r]\n"
                + std::string(lines[0]) + "\n" + lines[1] + "\n" + lines[2] + "\n" + lines[3] + "\n[s]\n"
                + lines[4] + "\n" + lines[5] + "\n");
        CInf inf(u"kvodrv.inf");
        ASSERT_EQ(1, inf.isOpen()) << row.name;
        int reboot = 0;
        EXPECT_EQ(0, inf.installSection(u"DefaultInstall", &reboot, 1)) << row.name;
        const bool written = row.blocked == nullptr && !row.unreadable;
        // The HKXX DelReg line fails in every row, since its root is unknown whatever the store
        // does.
        std::vector<std::u16string> expected = { u"Registry Error: HKXX, Software\\Kvo, Gone" };
        for (size_t i = 0; i < std::size(lines); ++i) {
            // The missing section's text comes between r's lines and s's, where AddReg names it.
            if (i == 4)
                expected.push_back(u"Registry Error: [absent]");
            // With a usable store only Bad fails; otherwise every AddReg line fails. The DelReg
            // line for Gone never adds a text.
            if (!written || i == 1)
                expected.push_back(u"Registry Error: " + platform::utf8ToUtf16(lines[i]));
        }
        EXPECT_EQ(errorTexts(), expected) << row.name;
        if (row.unreadable) {
            EXPECT_TRUE(std::filesystem::is_symlink(drive.file("KVOSYSTEM/registry.reg")))
                << "left as it was";
            continue;
        }
        if (!written) {
            // The store is byte for byte as before, so the failed section wrote none of its lines.
            EXPECT_EQ(kvotest::readFile(drive.file("KVOSYSTEM/registry.reg")), storeText) << row.name;
            continue;
        }
        const platform::Registry r = platform::Registry::system();
        EXPECT_FALSE(r.valueExists("HKLM\\Software\\Kvo", "Gone"));
        EXPECT_EQ(registryText("HKLM\\Software\\Kvo", "First"), "one");
        EXPECT_FALSE(r.valueExists("HKLM\\Software\\Kvo", "Bad"));
        EXPECT_EQ(registryNumber("HKLM\\Software\\Kvo", "After"), 3u) << "a line after a failing one runs";
        // Kept existed already and its line carries 0x2, so the old value stays.
        EXPECT_EQ(registryText("HKLM\\Software\\Kvo", "Kept"), "old");
        std::vector<std::string> list;
        EXPECT_TRUE(r.readMultiString("HKLM\\Software\\Kvo", "List", list));
        // The second List line appends A and b after the first appended a. A matches a in another
        // case, so the list is a, b, which holds only if the second line reads what the first
        // wrote.
        EXPECT_EQ(list, (std::vector<std::string> { "a", "b" }))
            << "a line sees what the lines before it wrote";
        // The new file used to write the store must be gone after the section.
        EXPECT_FALSE(std::filesystem::exists(drive.file("KVOSYSTEM/registry.reg.new")));
    }
}

TEST(CInf, RegistryLineTimeGrowsLinearly)
{
    // The store is read and written once for a section, not once for each line: four times the lines take
    // about four times the processor time, where writing the store for every line takes sixteen.
    pkgtest::OwnDrive drive;
    pkgtest::CurrentFolder folder;
    // The helper builds INFs of 1000 and 4000 registry lines. The last line of the larger one
    // writes V3999 as 3999, as checked below.
    folder.write("small.inf", pkgtest::registryLinesInf(1000));
    folder.write("large.inf", pkgtest::registryLinesInf(4000));
    CInf small(u"small.inf"), large(u"large.inf");
    ASSERT_EQ(1, small.isOpen()) << small.openError();
    ASSERT_EQ(1, large.isOpen()) << large.openError();
    const kvotest::Growth growth
        = kvotest::leastTimeRatio([&] { return pkgtest::registryInstallSeconds(small); },
            [&] { return pkgtest::registryInstallSeconds(large); }, 5);
    ASSERT_TRUE(growth.measured) << platform::utf16ToUtf8(errorTexts().empty() ? u"" : errorTexts()[0]);
    // A ratio below 5 leaves room for noise above a linear 4 and stays far below the 16 of writing
    // the store once per line.
    EXPECT_LT(growth.ratio, 5) << "four times the lines: " << growth.large << " s against " << growth.small
                               << " s";
    std::uint32_t last = 0;
    EXPECT_TRUE(platform::Registry::system().readDword("HKLM\\Software\\Kvo\\Lines", "V3999", last));
    EXPECT_EQ(last, 3999u);
}

TEST(CInf, CollectsSectionNamesThatFit16384Characters)
{
    // Each name counts with its terminator, and the list with a closing one.
    std::string text = "[Version]\nSignature=$Chicago$\n[First]\nCopyFiles=f\nAddService=a,0,s\n";
    // The used count starts with the closing terminator (1), Version with its terminator (8) and
    // First with its terminator (6).
    size_t used = 1 + 8 + 6;
    int filler = 0;
    // Each filler takes 99 characters and a terminator. Keeping 5 units for Last, the loop adds
    // 163 fillers and stops at 16315 used.
    while (used + 100 + 5 <= 16384) {
        const std::string number = std::to_string(filler++);
        // The number at the end keeps every filler name distinct.
        text += "[" + std::string(99 - number.size(), 'n') + number + "]\n";
        used += 100;
    }
    // 16384 - 16315 - 5 leaves 64, so the pad section gets 63 characters plus its terminator, and
    // used reaches 16379.
    const size_t last = 16384 - used - 5; // "Last" then ends at the buffer's end exactly
    if (last > 0) {
        text += "[" + std::string(last - 1, 'm') + "]\n";
        used += last;
    }
    // Last ends exactly at 16384 and is collected. Late and z.SoftwareSettings come after it and
    // fall outside the buffer, so their entries are not listed.
    text += "[Last]\nCopyFiles=f\n[Late]\nCopyFiles=f\nAddService=b,0,s\n[z.SoftwareSettings]\nAddReg=r\n";
    pkgtest::OwnDrive drive;
    pkgtest::CurrentFolder folder;
    folder.write("kvodrv.inf", text);
    CInf inf(u"kvodrv.inf");
    ASSERT_EQ(1, inf.isOpen()) << inf.openError();
    EXPECT_EQ(
        ComponentProbe::texts(inf.copyFilesSections()), (std::vector<std::u16string> { u"First", u"Last" }));
    EXPECT_EQ(ComponentProbe::texts(inf.addServiceSections()), std::vector<std::u16string> { u"First" });
    EXPECT_TRUE(inf.softwareSettingsSections().empty());
}

namespace {

// The driver files come from the package folder instead of the plug-in's.
class FolderDriver : public CWin2000PnPDriver {
public:
    FolderDriver(const char16_t* inf, std::string folder)
        : CWin2000PnPDriver(inf, 1)
        , m_folder(std::move(folder))
    {
    }

protected:
    // Every staged file is read from m_folder, so a test can stage from any folder it prepares.
    std::string sourceFolder() override { return m_folder; }

private:
    std::string m_folder;
};

} // namespace

TEST(CWin2000PnPDriver, StagesTheDriverAndReportsTheDeviceUpdate)
{
    PackageFolder package;
    const std::string here = std::filesystem::current_path().string();
    FolderDriver driver(u"kvodrv.inf", here);
    EXPECT_EQ(CWin2000PnPDriver::UpdateNoDevices, driver.update());
    driver.addPackageId(u"80861234");
    // Ids are stored upper-cased, as the list below shows.
    driver.addHardwareId(u"pci\\ven_8086&dev_1234");
    driver.addHardwareId(u"PCI\\VEN_1000&DEV_0079");
    EXPECT_EQ(ComponentProbe::texts(driver.hardwareIds()),
        (std::vector<std::u16string> { u"PCI\\VEN_8086&DEV_1234", u"PCI\\VEN_1000&DEV_0079" }));
    // Staging works; the device update itself has no counterpart here and fails for each device.
    EXPECT_EQ(CWin2000PnPDriver::UpdateDeviceFailed, driver.update());
    EXPECT_EQ(0, driver.rebootNeeded());
    const std::string staged = "WINDOWS/system32/KVOSYSTEM/pnpdrvs/";
    // The INF is staged byte for byte, and each file it copies is staged under its source name,
    // kvosrc.dll included.
    EXPECT_EQ(package.installed(staged + "kvodrv.inf"), driverInf);
    EXPECT_EQ(package.installed(staged + "kvodrv.cat"), "new kvodrv.cat");
    for (const char* name : { "kvodrv.dll", "kvosrc.dll", "kvokeep.dll", "kvodrv.sys" })
        EXPECT_EQ(package.installed(staged + name), std::string("new ") + name) << name;

    // A staged file that leaves the folders stops the update before any device.
    package.folder().write("evil.inf", "[Version]\nSignature=$Chicago$\nCatalogFile=..\\..\\escaped.cat\n");
    FolderDriver evil(u"evil.inf", here);
    evil.addHardwareId(u"PCI\\VEN_8086&DEV_1234");
    EXPECT_EQ(CWin2000PnPDriver::UpdateNoLibrary, evil.update());
    // An INF named outside the package folder stops the staging the same way.
    FolderDriver outside(u"..\\kvodrv.inf", here);
    outside.addHardwareId(u"PCI\\VEN_8086&DEV_1234");
    EXPECT_EQ(CWin2000PnPDriver::UpdateNoLibrary, outside.update());
    EXPECT_FALSE(std::filesystem::exists(package.drive().file("WINDOWS/system32/escaped.cat")));
}

TEST(CWin2000PnPDriver, StagedFilesAreJudgedByTheFileTheirNameLeadsTo)
{
    // Every file staged must lie in the folder it is staged from: a name that leads outside (a link out, a
    // link to a folder outside) stops the staging, and nothing from outside is staged.
    const std::string inf
        = "[Version]\nSignature=\"$Windows NT$\"\nCatalogFile=kvodrv.cat\n"
          "[DestinationDirs]\nDefaultDestDir = 12\n[DefaultInstall]\nCopyFiles = f, @one.sys\n"
          "[f]\ntwo.sys\nthree.sys, src\\three.sys\n";
    const struct {
        const char* name;
        std::vector<std::pair<std::string, std::string>> links; // name in the package, where it leads
        bool staged;
    } cases[] = {
        { "the INF", { { "kvodrv.inf", "../outside/kvodrv.inf" } }, false },
        { "a catalog file", { { "kvodrv.cat", "../outside/secret" } }, false },
        { "a single copied file", { { "one.sys", "../outside/secret" } }, false },
        { "a copy-section file", { { "two.sys", "../outside/secret" } }, false },
        { "a source through a folder outside", { { "src", "../outside" } }, false },
        { "links inside", { { "two.sys", "d/two.sys" }, { "src", "d" }, { "kvodrv.cat", "d/kvodrv.cat" } },
            true },
    };
    for (const auto& row : cases) {
        pkgtest::OwnDrive drive;
        pkgtest::CurrentFolder folder;
        const std::filesystem::path here = std::filesystem::current_path();
        drive.write("outside/secret", "secret");
        drive.write("outside/three.sys", "secret");
        drive.write("outside/kvodrv.inf", inf);
        folder.write("kvodrv.inf", inf);
        for (const char* name : { "kvodrv.cat", "one.sys", "two.sys", "src/three.sys" })
            folder.write(name, name);
        folder.write("d/two.sys", "two.sys");
        folder.write("d/three.sys", "src/three.sys");
        folder.write("d/kvodrv.cat", "kvodrv.cat");
        // Each link replaces the file or folder of that name, so the name leads where the row
        // says.
        for (const auto& [name, target] : row.links) {
            std::filesystem::remove_all(here / name);
            std::filesystem::create_symlink(target, here / name);
        }
        FolderDriver driver(u"kvodrv.inf", here.string());
        driver.addHardwareId(u"PCI\\VEN_8086&DEV_1234");
        // Staged, the update itself fails for the device (it has no counterpart here).
        EXPECT_EQ(row.staged ? CWin2000PnPDriver::UpdateDeviceFailed : CWin2000PnPDriver::UpdateNoLibrary,
            driver.update())
            << row.name;
        const std::string staged = drive.file("WINDOWS/system32/KVOSYSTEM/pnpdrvs");
        if (std::filesystem::exists(staged)) {
            // Whatever the outcome, no staged file may hold the outside content.
            for (const auto& entry : std::filesystem::recursive_directory_iterator(staged)) {
                if (entry.is_regular_file()) {
                    EXPECT_NE(kvotest::readFile(entry.path().string()), "secret")
                        << row.name << ": " << entry.path();
                }
            }
        }
        if (row.staged) {
            // Each file holds its own name, and the files inside d were written with the same
            // contents, so staging through the inside links gives the same results.
            for (const char* name : { "kvodrv.cat", "one.sys", "two.sys", "src/three.sys" })
                EXPECT_EQ(kvotest::readFile(staged + "/" + name), name) << row.name << ": " << name;
            EXPECT_EQ(kvotest::readFile(staged + "/kvodrv.inf"), inf) << row.name;
        }
    }
}

TEST(CInf, APackageInstalledFromItsOwnTargetFolderKeepsItsFiles)
{
    // The package lies in the folder its copy section names, as after an earlier install from there.
    pkgtest::OwnDrive drive;
    drive.write("WINDOWS/system32/kvo/kvodrv.inf",
        "[Version]\nSignature=\"$Windows NT$\"\n[DestinationDirs]\nDefaultDestDir=11,kvo\n"
        "[DefaultInstall]\nCopyFiles=f\n[f]\nkvodrv.sys\n");
    drive.write("WINDOWS/system32/kvo/kvodrv.sys", "the driver");
    CInf inf((platform::utf8ToUtf16(drive.path()) + u"\\WINDOWS\\system32\\kvo\\kvodrv.inf").c_str());
    ASSERT_EQ(1, inf.isOpen());
    int reboot = 0;
    // Source and target are one file, so the copy fails, the install returns 0 and the file keeps
    // its content.
    EXPECT_EQ(0, inf.install(&reboot));
    EXPECT_EQ(0, reboot);
    const std::vector<std::u16string> texts = errorTexts();
    ASSERT_EQ(texts.size(), 1u);
    const std::u16string target = platform::utf8ToUtf16(drive.path()) + u"\\WINDOWS\\system32\\kvo\\kvodrv.sys";
    EXPECT_EQ(texts[0].rfind(u"File Copy Error: ", 0), 0u);
    // 5 is the length of " --> ", so the text must end with the arrow and the target path.
    EXPECT_EQ(texts[0].substr(texts[0].size() - target.size() - 5), u" --> " + target);
    EXPECT_EQ(kvotest::readFile(drive.file("WINDOWS/system32/kvo/kvodrv.sys")), "the driver");
}

TEST(CWin2000PnPDriver, StagingAgainFromTheStagedFolderKeepsItsFiles)
{
    PackageFolder package;
    FolderDriver first(u"kvodrv.inf", std::filesystem::current_path().string());
    first.addHardwareId(u"PCI\\VEN_8086&DEV_1234");
    ASSERT_EQ(CWin2000PnPDriver::UpdateDeviceFailed, first.update()) << "staged";
    const std::string staged = "WINDOWS/system32/KVOSYSTEM/pnpdrvs/";
    // This driver reads its files from the staged folder, the same folder it stages to.
    FolderDriver again(u"kvodrv.inf", package.drive().file(staged));
    again.addHardwareId(u"PCI\\VEN_8086&DEV_1234");
    EXPECT_EQ(CWin2000PnPDriver::UpdateNoLibrary, again.update()) << "a copy onto itself fails the staging";
    EXPECT_EQ(package.installed(staged + "kvodrv.inf"), driverInf);
    for (const char* name : { "kvodrv.cat", "kvodrv.dll", "kvosrc.dll", "kvokeep.dll", "kvodrv.sys" })
        EXPECT_EQ(package.installed(staged + name), std::string("new ") + name) << name;
}

TEST(InfInstallState, ErrorTextsFlagsAndMediaRequests)
{
    // The state is shared by every install in the process, so the test starts from a cleared one.
    InfInstallState::clear();
    EXPECT_FALSE(InfInstallState::errorFlag());
    EXPECT_TRUE(InfInstallState::requestMedia()) << "the first request goes ahead";
    EXPECT_FALSE(InfInstallState::errorFlag());
    // Only the first media request goes ahead; a second is refused and sets the error flag.
    EXPECT_FALSE(InfInstallState::requestMedia());
    EXPECT_TRUE(InfInstallState::errorFlag()) << "a later one is an error";
    InfInstallState::recordError(u"File Delete Error: x");
    EXPECT_EQ(errorTexts(), std::vector<std::u16string> { u"File Delete Error: x" });
    InfInstallState::setSuppressDeleteErrors(true);
    EXPECT_TRUE(InfInstallState::suppressDeleteErrors());
    // clear() also resets the suppression of delete errors and the media request count, along with
    // the texts and the flag.
    InfInstallState::clear();
    EXPECT_TRUE(errorTexts().empty());
    EXPECT_FALSE(InfInstallState::errorFlag());
    EXPECT_FALSE(InfInstallState::suppressDeleteErrors());
    EXPECT_TRUE(InfInstallState::requestMedia()) << "the count starts again";
}
