// Fixture packages through the base component's install and install-state answers: each state of the check
// order with its text, each install type, the reboot flags and the version comparison.
#include "ComponentProbe.h"
#include "PackageTestSupport.h"
#include "PeripheryTestSupport.h"

#include "platform/WideText.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

// INF text written as kvodrv.inf beside the package files when infInPackage is set, with CRLF line
// ends; the LegacyWithoutInf row leaves it out and expects install to return 0.
const char* const packageInf = "[Version]\r\n"
                               "Signature=\"$Windows NT$\"\r\n"
                               "Class=SCSIAdapter\r\n"
                               "ClassGUID={4d36e97b-e325-11ce-bfc1-08002be10318}\r\n"
                               "[DestinationDirs]\r\n"
                               "DefaultDestDir = 12\r\n"
                               "[DefaultInstall]\r\n"
                               "CopyFiles = kvo.Files\r\n"
                               "[DefaultInstall.Services]\r\n"
                               "AddService = kvodrv, 0x2, kvo.Service\r\n"
                               "[kvo.Files]\r\n"
                               "kvodrv.sys\r\n"
                               "[kvo.Service]\r\n"
                               "ServiceType = 1\r\n"
                               "StartType = 3\r\n"
                               "ErrorControl = 1\r\n"
                               "ServiceBinary = %12%\\kvodrv.sys\r\n";

// Registry text for the kvodrv service key, loaded into the drive's registry by m_drive.registry;
// each service variant below begins with this key and its Type value.
const std::string serviceKey
    = "[HKLM\\SYSTEM\\CurrentControlSet\\Services\\kvodrv]\n\"Type\"=dword:00000001\n";
// Default registry: Start 3 plus an Enum entry naming the PCI instance with vendor 8086 and device
// 1234, the device the fixture lists and adds to sysfs; with it the default fixture answers state
// 1.
const std::string installedService = serviceKey
    + "\"Start\"=dword:00000003\n[HKLM\\SYSTEM\\CurrentControlSet\\Services\\kvodrv\\Enum]\n"
      "\"Count\"=dword:00000001\n\"0\"=\"PCI\\\\VEN_8086&DEV_1234&SUBSYS_00AB1A2B\\\\3&11583659&0&F8\"\n";
// The same key with Start 4 and no Enum subkey; the ServiceDisabled row expects state 5, the same
// as an empty registry.
const std::string disabledService = serviceKey + "\"Start\"=dword:00000004\n";
// Adds DeleteFlag to an otherwise plain service key; the MarkedForRemoval row expects state 7 with
// removalText.
const std::string markedService = serviceKey + "\"Start\"=dword:00000003\n\"DeleteFlag\"=dword:00000001\n";
// Enum holds only a Root instance; with type PNP the answer is state 5, with type LEGACY it is
// state 1, so only the PNP path counts the devices under Enum.
const std::string legacyOnlyService = serviceKey
    + "\"Start\"=dword:00000003\n[HKLM\\SYSTEM\\CurrentControlSet\\Services\\kvodrv\\Enum]\n"
      "\"Count\"=dword:00000001\n\"0\"=\"Root\\\\LEGACY_KVODRV\\\\0000\"\n";

// A one-element marker, distinct both from an empty vector (a file without a version resource) and
// from a four-part version; FixturePackage writes no installed driver when it sees this value.
const std::vector<unsigned> noFile { 0 };

// Defaults describe an installed, up-to-date PNP package on the Windows record; each table row
// starts from them and changes only what its case needs.
struct Fixture {
    std::string type = "PNP"; // the inf_file type; empty: no install.xml
    std::string version = "4.2.0.17";
    std::vector<unsigned> installed { 4, 2, 0, 17 }; // empty: no version resource; noFile: no file
    std::string registry = installedService;
    bool listDevice = true;
    bool devicePresent = true;
    std::string dependencyModel; // empty: no dependency.xml
    // False swaps in a record whose system library does not load.
    bool windows = true;
    // Inserted verbatim into supported_operating_systems; empty leaves that element out.
    std::string supportedOs
        = "<supported_operating_system platform=\"nt_x86-64\" major=\"6\" edition=\"r2\"/>";
    // Written as required_diskspace size_kb; 0xFFFFFFFF makes the disk check fail.
    uint32_t diskKb = 1;
    bool reboot = false;
    bool infInPackage = true;
};

// The package folder of a fixture, on a drive of its own, with the component initialised from it.
class FixturePackage {
public:
    // Members are built in declaration order, so the drive, the current folder, the sysfs root and
    // the OS record exist before m_component; the files, though, are written in the body, after
    // the component is constructed, so only initialize at the end sees them.
    explicit FixturePackage(const Fixture& f)
        : m_os(f.windows ? pkgtest::windowsRecord() : [] {
            platform::OperatingSystemRecord none;
            none.systemLibraryLoads = false;
            return none;
        }())
    {
        // The trailing space is deliberate: DependencyModelMatches passes with "kvo server 7", so
        // the model comparison ignores case and that space.
        m_sysfs.setModel("KVO Server 7 ");
        if (f.devicePresent)
            m_sysfs.addDevice(pkgtest::raidController());
        std::string prerequisites
            = "<prerequisites><required_diskspace size_kb=\"" + std::to_string(f.diskKb) + "\"/>";
        if (f.listDevice)
            prerequisites += "<supported_devices><supported_devices_and><supported_device type=\"pci\">"
                             "<supported_device_data name=\"ven\">8086</supported_device_data>"
                             "<supported_device_data name=\"dev\">1234</supported_device_data>"
                             "</supported_device></supported_devices_and></supported_devices>";
        if (!f.supportedOs.empty())
            prerequisites
                += "<supported_operating_systems>" + f.supportedOs + "</supported_operating_systems>";
        prerequisites += "</prerequisites>";
        std::string install = "<installation><install>";
        if (f.reboot)
            install += "<reboot_required value=\"yes\"/>";
        install += "</install></installation><sw_keys><sw_keys_and><sw_key name=\"kvodrv.sys\">"
                   "<sw_key_expectedpath>%SYSTEMDRIVE%\\WINDOWS\\system32\\drivers</sw_key_expectedpath>"
                   "</sw_key></sw_keys_and></sw_keys>";
        std::string package = packageXml(prerequisites, install);
        package.replace(package.find("4.2.0.17"), 8, f.version);
        // Relative names land in m_folder's temporary directory because CurrentFolder made it the
        // current path.
        m_folder.write("kvpkg.xml", package);
        if (!f.type.empty())
            m_folder.write("install.xml",
                "<kvo_install><inf_information><inf_file filename=\"kvodrv.inf\" type=\"" + f.type
                    + "\"/></inf_information></kvo_install>");
        if (f.infInPackage)
            m_folder.write("kvodrv.inf", packageInf);
        m_folder.write("kvodrv.sys", pkgtest::peFile({ 4, 2, 0, 17 }));
        if (f.installed != noFile)
            m_drive.write("WINDOWS/system32/drivers/kvodrv.sys", pkgtest::peFile(f.installed));
        if (!f.dependencyModel.empty())
            m_folder.write("dependency.xml",
                "<componentdependencies><dependent_hardware><platforms><platform model=\"" + f.dependencyModel
                    + "\"/></platforms></dependent_hardware></componentdependencies>");
        m_drive.registry(f.registry);
        // EXPECT rather than ASSERT: a failed initialize is reported, but the constructor still
        // completes.
        EXPECT_EQ(1, m_component.initialize());
    }

    ComponentProbe& component() { return m_component; }
    const pkgtest::OwnDrive& drive() const { return m_drive; }

private:
    pkgtest::OwnDrive m_drive;
    pkgtest::CurrentFolder m_folder;
    pkgtest::FakeSysfs m_sysfs;
    pkgtest::OsRecord m_os;
    // Declared last, so it is destroyed first, while the folder, sysfs root and OS record it was
    // given still exist.
    ComponentProbe m_component;
};

const char16_t* const osText = u"The OS is not supported.\r\n";
const char16_t* const diskText = u"There is not enough disk space to install this component.\r\n";
const char16_t* const removalText
    = u"The component is marked for removal upon the next reboot.  Install can not continue.\r\n";

struct StateRow {
    const char* name;
    Fixture fixture;
    int state;
    const char16_t* text;
};

std::vector<StateRow> stateRows()
{
    std::vector<StateRow> rows;
    // Each row starts from a default Fixture, applies the change lambda and stores a copy, so rows
    // never share state.
    auto add = [&](const char* name, int state, const char16_t* text, auto change) {
        Fixture f;
        change(f);
        rows.push_back({ name, f, state, text });
    };
    add("OsNotSupportedHere", 7, osText, [](Fixture& f) { f.windows = false; });
    add("OsOtherVersion", 7, osText, [](Fixture& f) {
        f.supportedOs = "<supported_operating_system platform=\"nt_x86-64\" major=\"5\"/>";
    });
    add("OsEditionNotCovered", 7, osText, [](Fixture& f) {
        f.supportedOs = "<supported_operating_system platform=\"nt_x86-64\" edition=\"sbs\"/>";
    });
    // Without a supported-OS list, even the non-Windows record passes and the answer is state 1.
    add("NoOsListPassesHere", 1, u"", [](Fixture& f) {
        f.windows = false;
        f.supportedOs.clear();
    });
    // The largest uint32_t value of kilobytes, so the required space can never be met.
    add("NotEnoughDiskSpace", 7, diskText, [](Fixture& f) { f.diskKb = 0xFFFFFFFFu; });
    add("NoDeviceButInstalled", 4, u"", [](Fixture& f) { f.devicePresent = false; });
    add("NoDeviceNotInstalled", 6, u"", [](Fixture& f) {
        f.devicePresent = false;
        f.registry.clear();
    });
    add("NotInstalled", 5, u"", [](Fixture& f) { f.registry.clear(); });
    add("ServiceDisabled", 5, u"", [](Fixture& f) { f.registry = disabledService; });
    add("OnlyTheLegacyDevice", 5, u"", [](Fixture& f) { f.registry = legacyOnlyService; });
    add("UpToDate", 1, u"", [](Fixture&) {});
    add("InstalledOlder", 2, u"", [](Fixture& f) { f.installed = { 4, 2, 0, 16 }; });
    add("InstalledNewer", 3, u"", [](Fixture& f) { f.installed = { 4, 3, 0, 0 }; });
    add("InstalledWithoutVersion", 2, u"", [](Fixture& f) { f.installed.clear(); });
    // A version part of 70000 gives state 8 while an installed version exists; without one, the
    // next row falls back to state 2, as InstalledWithoutVersion does.
    add("VersionPartTooLarge", 8, u"", [](Fixture& f) { f.version = "4.70000.0.17"; });
    add("VersionPartTooLargeNoInstalledVersion", 2, u"", [](Fixture& f) {
        f.version = "4.70000.0.17";
        f.installed.clear();
    });
    add("MarkedForRemoval", 7, removalText, [](Fixture& f) { f.registry = markedService; });
    add("DependencyModelMatches", 1, u"", [](Fixture& f) { f.dependencyModel = "kvo server 7"; });
    add("DependencyModelDiffers", 7, u"", [](Fixture& f) { f.dependencyModel = "KVO Server 8"; });
    // LEGACY type accepts the Root-only Enum that gives state 5 under PNP.
    add("LegacyTypeSkipsTheDeviceCount", 1, u"", [](Fixture& f) {
        f.type = "LEGACY";
        f.registry = legacyOnlyService;
    });
    // With no install.xml the state follows the installed file alone: the file is current, so
    // state 1 even with an empty registry, while no file gives state 5.
    add("NoInfTheVersionFileTells", 1, u"", [](Fixture& f) {
        f.type.clear();
        f.registry.clear();
    });
    add("NoInfNoVersionFile", 5, u"", [](Fixture& f) {
        f.type.clear();
        f.installed = noFile;
    });
    add("NoDevicesListed", 1, u"", [](Fixture& f) { f.listDevice = false; });
    return rows;
}

// Each instance is named by its row's name, so names must be unique and valid test identifiers.
class InstallStateOfAPackage : public testing::TestWithParam<StateRow> { };

TEST_P(InstallStateOfAPackage, AnswersTheRecord)
{
    const StateRow& row = GetParam();
    FixturePackage package(row.fixture);
    InstallStateRecord record;
    // Both fields are filled with junk first, so the test proves getProperty overwrites the state
    // and the text, including clearing it for rows that expect empty text.
    record.state = -5;
    // u"old text" has 8 characters, so copy writes 8 of the 9 allowed and no terminator; the next
    // line adds it at index 8.
    std::u16string(u"old text").copy(record.text, 9);
    record.text[8] = 0;
    ASSERT_EQ(1, package.component().getProperty(PropertyInstallState, &record, sizeof record, u"en"));
    EXPECT_EQ(row.state, record.state);
    EXPECT_EQ(std::u16string(row.text), std::u16string(record.text));
}

INSTANTIATE_TEST_SUITE_P(CBaseComponent, InstallStateOfAPackage, testing::ValuesIn(stateRows()),
    [](const testing::TestParamInfo<StateRow>& info) { return std::string(info.param.name); });

// FR matches in upper case, and it and pt get the English texts; ja is checked only for the OS
// text, its removal entry being nullptr and skipped.
TEST(CBaseComponent, StateTextsInEveryLanguageColumn)
{
    Fixture notHere;
    notHere.windows = false;
    Fixture marked;
    marked.registry = markedService;
    const struct {
        const char16_t* language;
        const char16_t* os;
        const char16_t* removal;
    } columns[] = {
        { u"en", osText, removalText },
        { u"FR", u"Le syst\u00e8me d'exploitation n'est pas pris en charge.\r\n",
            u"Le composant sera supprim\u00e9 au prochain red\u00e9marrage.  L'installation ne peut pas "
            u"continuer.\r\n" },
        { u"it", osText, removalText },
        { u"de", u"Das Betriebssystem wird nicht unterst\u00fctzt.\r\n",
            u"Die Komponente wird beim n\u00e4chsten Neustart entfernt.  Die Installation kann nicht "
            u"fortgesetzt "
            u"werden.\r\n" },
        { u"es", u"El sistema operativo no es compatible.\r\n",
            u"El componente se eliminar\u00e1 en el pr\u00f3ximo reinicio.  La instalaci\u00f3n no puede "
            u"continuar.\r\n" },
        { u"ja",
            u"\u3053\u306e\u30aa\u30da\u30ec\u30fc\u30c6\u30a3\u30f3\u30b0 "
            u"\u30b7\u30b9\u30c6\u30e0\u306f\u30b5"
            u"\u30dd\u30fc\u30c8\u3055\u308c\u3066\u3044\u307e\u305b\u3093\u3002\r\n",
            nullptr },
        { u"pt", osText, removalText },
    };
    FixturePackage osPackage(notHere);
    for (const auto& column : columns) {
        InstallStateRecord record;
        ASSERT_EQ(1, osPackage.component().getInstallState(&record, sizeof record, column.language));
        EXPECT_EQ(7, record.state);
        EXPECT_EQ(std::u16string(column.os), std::u16string(record.text))
            << platform::utf16ToUtf8(column.language);
    }
    FixturePackage removalPackage(marked);
    for (const auto& column : columns) {
        if (column.removal == nullptr)
            continue;
        InstallStateRecord record;
        ASSERT_EQ(1, removalPackage.component().getInstallState(&record, sizeof record, column.language));
        EXPECT_EQ(std::u16string(column.removal), std::u16string(record.text))
            << platform::utf16ToUtf8(column.language);
    }
}

TEST(CBaseComponent, InstalledVersionComesFromTheVersionFile)
{
    Fixture f;
    FixturePackage package(f);
    EXPECT_EQ(package.component().property(PropertyInstalledVersion), u"4.2.0.17");
    EXPECT_EQ(package.component().property(PropertyInstalledVersion, u"en", 9), u"4.2.0.17");
    EXPECT_EQ(package.component().property(PropertyInstalledVersion, u"en", 8), u"<0>")
        << "no room for the end";
    Fixture plain;
    plain.installed.clear();
    FixturePackage withoutVersion(plain);
    EXPECT_EQ(withoutVersion.component().property(PropertyInstalledVersion), u"<0>");
    // With no version resource, compareInstalledVersion returns 0.
    EXPECT_EQ(0, withoutVersion.component().compareInstalledVersion());
}

TEST(CBaseComponent, PlatformChecksOverSystemRecords)
{
    // No OsRecord is alive here, so the first two expectations run without a chosen record.
    ComponentProbe c;
    SupportedOs any;
    c.addSupportedOs(any);
    EXPECT_EQ(0, c.detectPlatform()) << "no Windows here: the system library does not load";
    EXPECT_EQ(0, c.is64BitWindows());
    const struct {
        const char* name;
        uint32_t platformId;
        bool nativeInfo;
        uint16_t native, plain;
        int is64;
        const char16_t* platformName;
    } records[] = {
        { "X64", platform::platformNt, true, 9, 0, 1, u"nt_x86-64" },
        { "Itanium", platform::platformNt, true, 6, 6, 1, u"nt64" },
        { "ArmOnX64", platform::platformNt, true, 10, 10, 1, u"" },
        { "X86", platform::platformNt, true, 0, 0, 0, u"nt" },
        { "NoNativeCall", platform::platformNt, false, 9, 0, 0, u"nt" },
        { "NotNt", 1, true, 9, 9, 0, u"" },
    };
    // Each row starts from windowsRecord and overrides four fields; chosen lives only for the
    // iteration, and c gives a different answer per row, so is64BitWindows reads the current
    // record on each call.
    for (const auto& row : records) {
        platform::OperatingSystemRecord os = pkgtest::windowsRecord();
        os.platformId = row.platformId;
        // NoNativeCall keeps native 9 but turns off nativeInfoExported: the answer then follows
        // the plain value 0, giving 0 and "nt".
        os.nativeInfoExported = row.nativeInfo;
        os.nativeArchitecture = row.native;
        os.architecture = row.plain;
        pkgtest::OsRecord chosen(os);
        EXPECT_EQ(row.is64, c.is64BitWindows()) << row.name;
        EXPECT_EQ(std::u16string(row.platformName), platformName(os)) << row.name;
    }
}

TEST(SupportedOs, MatchesTheFirstPassingRecord)
{
    // A field of -1 does not restrict the match, as the Any row shows; platform names compare
    // without case, since NT_X86-64 matches.
    auto record = [](const char16_t* platformName, int major, int minor, int sp, int mask) {
        SupportedOs os;
        os.platform = platformName;
        os.major = major;
        os.minor = minor;
        os.servicePack = sp;
        os.editionMask = mask;
        return os;
    };
    const platform::OperatingSystemRecord server = pkgtest::windowsRecord(); // 6.1 SP1, type 8 R2: 0x0404
    const struct {
        const char* name;
        SupportedOs os;
        int match;
    } cases[] = {
        { "Any", record(u"NT_X86-64", -1, -1, -1, -1), 1 },
        { "Exact", record(u"nt_x86-64", 6, 1, 1, editionMaskFor(u"dcr2srvr")), 1 },
        { "LowerServicePackAccepted", record(u"nt_x86-64", 6, 1, 0, -1), 1 },
        { "HigherServicePackRefused", record(u"nt_x86-64", 6, 1, 2, -1), 0 },
        { "OtherMinor", record(u"nt_x86-64", 6, 0, -1, -1), 0 },
        { "OtherPlatform", record(u"nt", -1, -1, -1, -1), 0 },
        { "EmptyPlatform", record(u"", -1, -1, -1, -1), 0 },
        { "EditionCoversR2", record(u"nt_x86-64", -1, -1, -1, editionMaskFor(u"dcsrvr")), 1 },
        { "EditionNotCovered", record(u"nt_x86-64", -1, -1, -1, editionMaskFor(u"sbs")), 0 },
        { "EditionR2", record(u"nt_x86-64", -1, -1, -1, editionMaskFor(u"R2Srvr")), 1 },
        { "UnknownEdition", record(u"nt_x86-64", -1, -1, -1, editionMaskFor(u"home")), 0 },
    };
    // Each case is matched alone, as a one-element list, against the server record.
    for (const auto& row : cases)
        EXPECT_EQ(row.match, matchSupportedOs({ row.os }, server)) << row.name;
    // cases[4] is OtherMinor, which fails, and cases[0] is Any, so the list passes on its second
    // record.
    EXPECT_EQ(1, matchSupportedOs({ cases[4].os, cases[0].os }, server)) << "a later record may pass";
    EXPECT_EQ(0, matchSupportedOs({}, server));

    platform::OperatingSystemRecord old = server;
    old.major = 5; // no product type below 6: the generic server value 0xFF04 with R2
    EXPECT_EQ(0xFF04, editionValue(old));
    // Dropping R2 moves the low byte from 04 to 05 (0xFF04 to 0xFF05); product type 25 without R2
    // below gives 0x0205.
    old.serverR2 = false;
    EXPECT_EQ(0xFF05, editionValue(old));
    platform::OperatingSystemRecord sbs = server;
    sbs.productType = 25;
    sbs.serverR2 = false;
    EXPECT_EQ(0x0205, editionValue(sbs));
    // The number is read from the digits in the text; empty text or text with no digit gives 0.
    EXPECT_EQ(3, servicePackNumber(u"Service Pack 3"));
    EXPECT_EQ(0, servicePackNumber(u""));
    EXPECT_EQ(0, servicePackNumber(u"no digit"));
}

struct InstallRow {
    const char* name;
    Fixture fixture;
    int result;
    std::vector<std::u16string> messages; // what the callback gets
    bool messageInBuffer; // the last message is also in the buffer
    std::u16string japanese; // the buffer's text for "ja", when it differs from the English one
};

const char16_t* const unknownTypeJapanese = u"INF ファイルの種類が不明です。インストールを続行しません。";

std::vector<InstallRow> installRows()
{
    std::vector<InstallRow> rows;
    // Install rows start with an empty registry, so nothing counts as installed before install
    // runs.
    auto add = [&](const char* name, int result, std::vector<std::u16string> messages, bool inBuffer,
                   std::u16string japanese, auto change) {
        Fixture f;
        f.registry.clear();
        change(f);
        rows.push_back({ name, f, result, std::move(messages), inBuffer, std::move(japanese) });
    };
    add("LegacyInstalls", 1, {}, false, u"", [](Fixture& f) { f.type = "LEGACY"; });
    add("LegacyAsksForTheRestart", 2, {}, false, u"", [](Fixture& f) {
        f.type = "legacy";
        f.reboot = true;
    });
    add("LegacyWithoutInf", 0, {}, false, u"", [](Fixture& f) {
        f.type = "LEGACY";
        f.infInPackage = false;
    });
    // Device present and listed, yet PNP install returns 0 and both the callback and the buffer
    // get the generic error text.
    add("PnpPresentDeviceInfNotBesideThePlugIn", 0, { u"An error occurred during installation." }, true,
        u"インストール中にエラーが発生しました。", [](Fixture& f) { f.type = "PNP"; });
    add("PnpDeviceAbsent", 0, { u"No devices were found to install." }, true,
        u"インストールするデバイスが見つかりませんでした。", [](Fixture& f) {
            f.type = "PNP";
            f.devicePresent = false;
        });
    add("PnpNoDevicesListed", 0, { u"No supported devices were specified." }, true,
        u"サポートされるデバイスが指定されていません。", [](Fixture& f) {
            f.type = "PNP";
            f.listDevice = false;
        });
    add("UnknownType", 0, { u"Unknown INF file type -- installation will not continue." }, true,
        unknownTypeJapanese, [](Fixture& f) { f.type = "ROM"; });
    // A missing install.xml is treated as an unknown type, with the same texts as type ROM.
    add("NoInstallXml", 0, { u"Unknown INF file type -- installation will not continue." }, true,
        unknownTypeJapanese, [](Fixture& f) { f.type.clear(); });
    return rows;
}

class InstallOfAPackage : public testing::TestWithParam<InstallRow> { };

TEST_P(InstallOfAPackage, ResultAndMessages)
{
    const InstallRow& row = GetParam();
    FixturePackage package(row.fixture);
    // loggedLines is one static vector shared by all tests, so it is cleared before each install.
    pkgtest::loggedLines().clear();
    char16_t message[300] = u"untouched";
    // The callback always receives English, while the buffer for ja receives the row's Japanese
    // text.
    EXPECT_EQ(row.result, package.component().install(1, pkgtest::keepLog, message, 300, u"ja"));
    EXPECT_EQ(row.messages, pkgtest::loggedLines()) << "the callback gets English";
    EXPECT_EQ(row.messageInBuffer ? row.japanese : std::u16string(u"untouched"), std::u16string(message));
    if (row.result != 0) {
        EXPECT_EQ(kvotest::readFile(package.drive().file("WINDOWS/system32/drivers/kvodrv.sys")),
            pkgtest::peFile({ 4, 2, 0, 17 }));
        uint32_t start = 0;
        EXPECT_TRUE(platform::Registry::system().readDword(
            "HKLM\\SYSTEM\\CurrentControlSet\\Services\\kvodrv", "Start", start));
        EXPECT_EQ(start, 3u);
        return;
    }
    // Any other language has the English text in the buffer too.
    pkgtest::loggedLines().clear();
    // Copies 10 characters: the 9 of "untouched" plus its terminator.
    std::copy_n(u"untouched", 10, message);
    EXPECT_EQ(0, package.component().install(1, pkgtest::keepLog, message, 300, u"fr"));
    EXPECT_EQ(row.messages, pkgtest::loggedLines());
    EXPECT_EQ(
        row.messageInBuffer ? row.messages.back() : std::u16string(u"untouched"), std::u16string(message));
}

INSTANTIATE_TEST_SUITE_P(CBaseComponent, InstallOfAPackage, testing::ValuesIn(installRows()),
    [](const testing::TestParamInfo<InstallRow>& info) { return std::string(info.param.name); });

TEST(CBaseComponent, FailedInfInstallHandsEveryErrorTextToTheHost)
{
    Fixture f;
    f.type = "LEGACY";
    f.registry.clear();
    FixturePackage package(f);
    // The package's driver is removed from the current folder after initialize, so the file copy
    // during install fails.
    std::filesystem::remove("kvodrv.sys");
    pkgtest::loggedLines().clear();
    char16_t message[64] = u"untouched";
    EXPECT_EQ(0, package.component().install(1, pkgtest::keepLog, message, 64, u"en"));
    ASSERT_EQ(pkgtest::loggedLines().size(), 1u);
    // rfind with position 0 is 0 only when the line starts with "File Copy Error: ".
    EXPECT_EQ(pkgtest::loggedLines()[0].rfind(u"File Copy Error: ", 0), 0u);
    EXPECT_NE(pkgtest::loggedLines()[0].find(u"kvodrv.sys --> "), std::u16string::npos);
    // Unlike the failing rows above, this error reaches the callback only; the buffer stays as it
    // was.
    EXPECT_EQ(std::u16string(message), u"untouched");
}

TEST(CBaseComponent, FileInUseMakesTheInstallAskForTheRestart)
{
    Fixture f;
    f.type = "LEGACY";
    f.registry.clear();
    // With no installed file the drivers folder is never created, so it is made here before the
    // program is copied into it.
    f.installed = noFile;
    FixturePackage package(f);
    // The installed driver is a running program's file, so writing it fails as a file in use does.
    const std::string target = package.drive().file("WINDOWS/system32/drivers/kvodrv.sys");
    std::filesystem::create_directories(std::filesystem::path(target).parent_path());
    const pkgtest::RunningProgram program(target);
    if (!program.running())
        GTEST_SKIP() << "cannot run a program from the test drive";
    // The buffer may be null with size 0; install returns 2, and two strings are queued under
    // PendingFileRenameOperations.
    EXPECT_EQ(2, package.component().install(1, pkgtest::keepLog, nullptr, 0, u"en"));
    std::vector<std::string> pairs;
    EXPECT_TRUE(platform::Registry::system().readMultiString(
        "HKLM\\SYSTEM\\CurrentControlSet\\Control\\Session Manager", "PendingFileRenameOperations", pairs));
    EXPECT_EQ(pairs.size(), 2u);
}

} // namespace
