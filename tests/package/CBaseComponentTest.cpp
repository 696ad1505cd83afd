// The base component: initialisation from a package folder, host properties, device match and install state.
#include "ComponentProbe.h"
#include "PackageTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace {

// Package that lists one PCI device by its ven and dev data inside an AND group, and allows a
// silent install.
const std::string raidPackage = packageXml(
    "<prerequisites><required_diskspace size_kb=\"1\"/><supported_devices><supported_devices_and>"
    "<supported_device type=\"pci\"><supported_device_data name=\"ven\">8086</supported_device_data>"
    "<supported_device_data name=\"dev\">1234</supported_device_data></supported_device>"
    "</supported_devices_and></supported_devices></prerequisites>",
    "<installation><install><install_caps silent=\"yes\"/></install></installation>");

// Filled by captureLog; each test that checks it clears it first.
std::vector<std::u16string> logged;

// Accepts only the exact format "%s" with one char16_t* argument. Any other format is stored as
// "unexpected format: ..." instead of reading an argument of unknown type, so a comparison of
// logged fails visibly.
void captureLog(const char16_t* format, ...)
{
    va_list args;
    va_start(args, format);
    if (std::u16string(format) == u"%s")
        logged.emplace_back(va_arg(args, const char16_t*));
    else
        logged.emplace_back(u"unexpected format: " + std::u16string(format));
    va_end(args);
}

TEST(CBaseComponent, InitializeReadsThePackageFolderOnce)
{
    pkgtest::CurrentFolder folder;
    pkgtest::FakeSysfs sysfs;
    sysfs.addDevice(pkgtest::raidController());
    sysfs.setModel("KVO Server 7");
    folder.write("kv1.xml", raidPackage);
    folder.write("install.xml", installXml);
    folder.write("dependency.xml", dependencyXml);

    ComponentProbe c;
    // The supported ids come from the package's ven and dev data. The present ids come from the
    // fake controller and include its SUBSYS form.
    ASSERT_EQ(1, c.initialize());
    EXPECT_EQ(u"kvo_hvx_fw", std::u16string(c.packageName));
    EXPECT_EQ(u"kvodrv.inf", c.infFile.str());
    EXPECT_EQ(
        std::vector<std::u16string> { u"PCI\\VEN_8086&DEV_1234" }, ComponentProbe::texts(c.supportedDevices));
    EXPECT_EQ(std::vector<std::u16string> { u"PCI\\VEN_8086&DEV_1234&SUBSYS_00AB1A2B" },
        ComponentProbe::texts(c.presentDeviceIds));

    // The files are not read again: later changes do not show.
    folder.write("kv1.xml",
        packageXml("", "<installation><install><install_caps silent=\"no\"/></install></installation>"));
    // Name and description follow the requested language, while the version is the same with a
    // null language.
    EXPECT_EQ(u"HVX-C drive firmware", c.property(PropertyName, u"en"));
    EXPECT_EQ(u"HVX-C \u30C9\u30E9\u30A4\u30D6 firmware", c.property(PropertyName, u"ja"));
    EXPECT_EQ(u"Updates the drive firmware of HVX-C arrays.", c.property(PropertyDescription, u"fr"));
    EXPECT_EQ(u"4.2.0.17", c.property(PropertyVersion, nullptr));
    EXPECT_EQ(1, c.intProperty(PropertySilentInstall));
    EXPECT_EQ(1, c.intProperty(PropertySilentUpdate));
    EXPECT_EQ(1, c.intProperty(PropertyDowngrade));
    EXPECT_EQ(u"<0>", c.property(PropertyInstalledVersion));
    // Ids outside the known set return 0 and leave the output alone, so 55 stays.
    for (int id : { 0, 9, -1, 100 }) {
        int32_t out = 55;
        EXPECT_EQ(0, c.getProperty(id, &out, 4, u"en")) << id;
        EXPECT_EQ(55, out);
    }
    EXPECT_EQ(0, c.getProperty(PropertySilentInstall, nullptr, 4, nullptr));
    EXPECT_EQ(1, c.hasSupportedDevice());
    // With a null buffer and length 0, the dependency check still answers 1 for this package.
    EXPECT_EQ(1, c.checkDependencies(nullptr, 0, nullptr));
}

TEST(CBaseComponent, SilentNoAnswersZeroToBothSilentProperties)
{
    pkgtest::CurrentFolder folder;
    folder.write("kv.xml",
        packageXml("", "<installation><install><install_caps silent=\"no\"/></install></installation>"));
    ComponentProbe c;
    ASSERT_EQ(1, c.initialize());
    // silent="no" gives 0 for both the silent install and the silent update property, while
    // downgrade stays at 1.
    EXPECT_EQ(0, c.intProperty(PropertySilentInstall));
    EXPECT_EQ(0, c.intProperty(PropertySilentUpdate));
    EXPECT_EQ(1, c.intProperty(PropertyDowngrade));
}

TEST(CBaseComponent, NoPackageDescriptionIsNoFailure)
{
    pkgtest::CurrentFolder folder;
    folder.write("package.xml", packageXml());
    ComponentProbe c;
    // A package file without a description still initialises. Only the descriptive texts fail.
    EXPECT_EQ(1, c.initialize());
    for (int id : { PropertyName, PropertyDescription, PropertyVersion })
        EXPECT_EQ(u"<0>", c.property(id)) << id;
    EXPECT_EQ(1, c.intProperty(PropertySilentInstall));
}

TEST(CBaseComponent, InitializeResultByFile)
{
    const struct {
        const char* name;
        std::string kv; // empty: no file
        std::string install; // empty: no file
        int expected;
    } cases[] = {
        { "MalformedPackageIsSkipped", "<kvo_package><name>", "", 1 },
        { "MalformedInstallFails", packageXml(), "<kvo_install><inf_information>", 0 },
        { "EmptyInstallFails", packageXml(), " ", 0 },
        { "InstallWithOtherRoot", packageXml(), "<something/>", 1 },
        { "BothGood", packageXml(), installXml, 1 },
    };
    for (const auto& row : cases) {
        pkgtest::CurrentFolder folder;
        if (!row.kv.empty())
            folder.write("kvo.xml", row.kv);
        if (!row.install.empty())
            folder.write("install.xml", row.install);
        ComponentProbe c;
        EXPECT_EQ(row.expected, c.initialize()) << row.name;
    }
}

TEST(CBaseComponent, UpperCaseInstallFileIsFound)
{
    pkgtest::CurrentFolder folder;
    // Initialize fails only because the malformed file was read, which shows the upper-case name
    // is found.
    folder.write("INSTALL.XML", "<kvo_install><inf_information>");
    ComponentProbe c;
    EXPECT_EQ(0, c.initialize());
}

TEST(CBaseComponent, NoDevicesListedMeansNoEnumeration)
{
    pkgtest::CurrentFolder folder;
    pkgtest::FakeSysfs sysfs;
    sysfs.addDevice(pkgtest::raidController());
    // This package lists no devices, so present devices are never enumerated and
    // hasSupportedDevice answers 1.
    folder.write("kv.xml", packageXml());
    ComponentProbe c;
    ASSERT_EQ(1, c.initialize());
    EXPECT_TRUE(c.presentDeviceIds.empty());
    EXPECT_EQ(1, c.hasSupportedDevice());
}

struct MatchCase {
    const char* name;
    const char16_t* id;
    int expected;
};

class DeviceMatch : public testing::TestWithParam<MatchCase> { };

TEST_P(DeviceMatch, IsDevicePresent)
{
    pkgtest::FakeSysfs sysfs;
    sysfs.addDevice(pkgtest::raidController());
    // The fake machine has the PCI controller, two ACPI devices with different status values and
    // one device on the PnP bus. The cases below treat PNP0C0A as absent.
    sysfs.addAcpiDevice("PNP0A03:00", "PNP0A03", "15");
    sysfs.addAcpiDevice("PNP0C0A:00", "PNP0C0A", "0");
    sysfs.addPnpDevice("00:01", "PNP0501", false);
    ComponentProbe c;
    EXPECT_EQ(GetParam().expected, c.isDevicePresent(GetParam().id));
}

INSTANTIATE_TEST_SUITE_P(CBaseComponent, DeviceMatch,
    testing::Values(MatchCase { "VendorAndDevice", u"PCI\\VEN_8086&DEV_1234", 1 },
        MatchCase { "LowerCase", u"pci\\ven_8086&dev_1234", 1 },
        MatchCase { "Subsystem", u"PCI\\VEN_8086&DEV_1234&SUBSYS_00AB1A2B", 1 },
        MatchCase { "SubsystemOtherOrder", u"PCI\\VEN_8086&DEV_1234&SUBSYS_1A2B00AB", 0 },
        MatchCase { "RevisionFormSkipped", u"PCI\\VEN_8086&DEV_1234&SUBSYS_00AB1A2B&REV_02", 0 },
        MatchCase { "ClassFormSkipped", u"PCI\\VEN_8086&DEV_1234&CC_0104", 0 },
        MatchCase { "Substring", u"VEN_8086", 1 }, MatchCase { "Longer", u"PCI\\VEN_8086&DEV_12345", 0 },
        MatchCase { "OtherVendor", u"PCI\\VEN_10DE", 0 }, MatchCase { "EmptyMatchesAnyDevice", u"", 1 },
        MatchCase { "EisaFormOfAnAcpiDevice", u"*PNP0A03", 1 }, MatchCase { "AcpiForm", u"ACPI\\PNP0A03", 1 },
        MatchCase { "AcpiFormLowerCase", u"acpi\\pnp0a03", 1 },
        MatchCase { "AbsentAcpiDevice", u"*PNP0C0A", 0 }, MatchCase { "PnpBusDevice", u"*PNP0501", 1 },
        MatchCase { "AcpiFormOfAPnpBusDevice", u"ACPI\\PNP0501", 0 }),
    [](const testing::TestParamInfo<MatchCase>& info) { return std::string(info.param.name); });

TEST(CBaseComponent, EmptyMachineEnumeratesOnEveryQuestion)
{
    pkgtest::FakeSysfs sysfs;
    ComponentProbe c;
    // Nothing found is not kept as an answer: a device added after the first question is seen by
    // the second. A null id answers 0 even though an empty one matches any present device.
    EXPECT_EQ(0, c.isDevicePresent(u""));
    sysfs.addDevice(pkgtest::raidController());
    EXPECT_EQ(1, c.isDevicePresent(u"PCI\\VEN_8086"));
    EXPECT_EQ(0, c.isDevicePresent(nullptr));
}

TEST(CBaseComponent, SupportedDeviceNeedsOneListedIdPresent)
{
    pkgtest::FakeSysfs sysfs;
    sysfs.addDevice(pkgtest::raidController());
    ComponentProbe c;
    // No listed id is present yet, so the answer is 0. Adding a matching id, even in lower case,
    // makes it 1.
    c.addSupportedDevice(u"PCI\\VEN_1000&DEV_0079");
    EXPECT_EQ(0, c.hasSupportedDevice());
    c.addSupportedDevice(u"pci\\ven_8086&dev_1234");
    EXPECT_EQ(1, c.hasSupportedDevice());
}

TEST(CBaseComponent, CountPresentDevicesUsesFirstIds)
{
    pkgtest::FakeSysfs sysfs;
    sysfs.addDevice(pkgtest::raidController("0000:00:1f.2"));
    sysfs.addDevice(pkgtest::raidController("0000:05:00.0"));
    sysfs.addDevice({ "0000:06:00.0", "0x1000", "0x0079", "0x1000", "0x9260", "0x05", "0x010400" });
    ComponentProbe c;
    // Only the first id of each device is counted. Both 8086/1234 controllers match, every first
    // id contains "&REV_0", and none contains "&CC_". presentDeviceIds holds one first id per
    // device, the REV form included.
    EXPECT_EQ(2, c.countPresentDevices(u"pci\\ven_8086&dev_1234"));
    EXPECT_EQ(3, c.countPresentDevices(u"&REV_0"));
    EXPECT_EQ(0, c.countPresentDevices(u"&CC_"));
    EXPECT_EQ(3u, c.presentDeviceIds.size());
    EXPECT_EQ(u"PCI\\VEN_8086&DEV_1234&SUBSYS_00AB1A2B&REV_02", c.presentDeviceIds[0].str());
}

// A component whose checks answer as the test says, to drive the install-state decision.
class ScriptedComponent : public CBaseComponent {
public:
    // Each field is what the matching check returns. The defaults describe a supported machine
    // with the component installed and up to date.
    int platformOk = 1, diskOk = 1, device = 1, installed = 1, removal = 0, version = 1, dependencies = 1;
    int detectPlatform() override { return platformOk; }
    int hasDiskSpace(const char16_t*) override { return diskOk; }
    int hasSupportedDevice() override { return device; }
    int isServiceInstalled() override { return installed; }
    int isMarkedForRemoval() override { return removal; }
    int compareInstalledVersion() override { return version; }
    int checkDependencies(char16_t*, int, const char16_t*) override { return dependencies; }
};

struct StateCase {
    const char* name;
    int platformOk, diskOk, device, installed, removal, version, dependencies;
    const char16_t* language;
    int state;
    const char16_t* text;
};

class InstallStateDecision : public testing::TestWithParam<StateCase> { };

TEST_P(InstallStateDecision, AnswersTheRecord)
{
    const StateCase& row = GetParam();
    ScriptedComponent c;
    c.platformOk = row.platformOk;
    c.diskOk = row.diskOk;
    c.device = row.device;
    c.installed = row.installed;
    c.removal = row.removal;
    c.version = row.version;
    c.dependencies = row.dependencies;
    InstallStateRecord record;
    // The record is seeded with -5 and "old text" so that every row proves both fields are
    // overwritten, even when the expected text is empty.
    record.state = -5;
    std::u16string(u"old text").copy(record.text, 9);
    record.text[8] = 0;
    ASSERT_EQ(1, c.getProperty(PropertyInstallState, &record, sizeof record, row.language));
    EXPECT_EQ(row.state, record.state);
    EXPECT_EQ(std::u16string(row.text), std::u16string(record.text));
}

INSTANTIATE_TEST_SUITE_P(CBaseComponent, InstallStateDecision,
    testing::Values(
        StateCase { "OsNotSupported", 0, 1, 1, 1, 0, 1, 1, u"en", 7, u"The OS is not supported.\r\n" },
        StateCase { "OsNotSupportedGerman", 0, 1, 1, 1, 0, 1, 1, u"de", 7,
            u"Das Betriebssystem wird nicht unterst\u00FCtzt.\r\n" },
        StateCase { "OsNotSupportedItalianIsEnglish", 0, 1, 1, 1, 0, 1, 1, u"IT", 7,
            u"The OS is not supported.\r\n" },
        StateCase { "NoDiskSpace", 1, 0, 1, 1, 0, 1, 1, u"en", 7,
            u"There is not enough disk space to install this component.\r\n" },
        StateCase { "NoDeviceInstalled", 1, 1, 0, 1, 0, 1, 1, u"en", 4, u"" },
        StateCase { "NoDeviceNotInstalled", 1, 1, 0, 0, 0, 1, 1, u"en", 6, u"" },
        StateCase { "NotInstalled", 1, 1, 1, 0, 0, 1, 1, u"en", 5, u"" },
        StateCase { "Older", 1, 1, 1, 1, 0, 0, 1, u"en", 2, u"" },
        StateCase { "UpToDate", 1, 1, 1, 1, 0, 1, 1, u"en", 1, u"" },
        StateCase { "Newer", 1, 1, 1, 1, 0, 2, 1, u"en", 3, u"" },
        StateCase { "VersionUnknown", 1, 1, 1, 1, 0, 5, 1, u"en", 8, u"" },
        StateCase { "DependencyMissing", 1, 1, 1, 1, 0, 1, 0, u"en", 7, u"" },
        StateCase { "MarkedForRemoval", 1, 1, 1, 1, 1, 1, 1, u"en", 7,
            u"The component is marked for removal upon the next reboot.  Install can not continue.\r\n" },
        StateCase { "MarkedForRemovalJapanese", 1, 1, 1, 1, 1, 1, 1, u"ja", 7,
            u"\u3053\u306E\u30B3\u30F3\u30DD\u30FC\u30CD\u30F3\u30C8\u306F\u6B21\u56DE\u306E\u518D\u8D77"
            u"\u52D5"
            u"\u6642\u306B\u524A\u9664\u3055\u308C\u307E\u3059\u3002\u30A4\u30F3\u30B9\u30C8\u30FC\u30EB"
            u"\u3092"
            u"\u7D9A\u884C\u3067\u304D\u307E\u305B\u3093\u3002\r\n" }),
    [](const testing::TestParamInfo<StateCase>& info) { return std::string(info.param.name); });

TEST(CBaseComponent, InstallStateNeedsTheWholeRecord)
{
    ScriptedComponent c;
    InstallStateRecord record;
    // The 0x5A fill shows that a record one byte short is refused without touching a single byte.
    std::memset(&record, 0x5A, sizeof record);
    EXPECT_EQ(0, c.getProperty(PropertyInstallState, &record, sizeof record - 1, u"en"));
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(&record);
    for (size_t i = 0; i < sizeof record; ++i)
        ASSERT_EQ(0x5A, bytes[i]) << "byte " << i;
    // A null record is refused even when the size is right.
    EXPECT_EQ(0, c.getProperty(PropertyInstallState, nullptr, sizeof record, u"en"));
}

TEST(CBaseComponent, InstallReportsItsMessages)
{
    pkgtest::FakeSysfs sysfs;
    const struct {
        const char* name;
        int type;
        const char16_t* device; // null: none listed
        int result;
        const char16_t* message; // null: none
    } cases[] = {
        { "UnknownType", -1, nullptr, 0, u"Unknown INF file type -- installation will not continue." },
        { "OtherType", 3, nullptr, 0, u"Unknown INF file type -- installation will not continue." },
        { "PnpWithoutDevices", 2, nullptr, 0, u"No supported devices were specified." },
        { "PnpDeviceAbsent", 2, u"PCI\\VEN_1000&DEV_0079", 0, u"No devices were found to install." },
        { "LegacyInfDoesNotOpen", 1, nullptr, 0, nullptr },
    };
    for (const auto& row : cases) {
        ComponentProbe c;
        c.setInfFile(u"kvodrv.inf", row.type);
        if (row.device != nullptr)
            c.addSupportedDevice(row.device);
        logged.clear();
        char16_t message[100] = u"untouched";
        EXPECT_EQ(row.result, c.install(1, captureLog, message, 100, u"en")) << row.name;
        if (row.message == nullptr) {
            EXPECT_TRUE(logged.empty()) << row.name;
            EXPECT_EQ(u"untouched", std::u16string(message)) << row.name;
        } else {
            EXPECT_EQ(std::vector<std::u16string> { row.message }, logged) << row.name;
            EXPECT_EQ(std::u16string(row.message), std::u16string(message)) << row.name;
        }
    }
}

TEST(CBaseComponent, ProgramToOpenAfterTheInstallIsReportedAsNotOpened)
{
    pkgtest::CurrentFolder folder;
    folder.write("install.xml", installXml);
    ComponentProbe c;
    // The test install.xml names a program to run after the install, which the shell step cannot
    // open here.
    ASSERT_EQ(0, c.readInstallXml(u"install.xml"));
    ASSERT_NE(0, c.shellExecuteFile[0]);
    logged.clear();
    char16_t message[100] = u"untouched";
    EXPECT_EQ(0, c.install(1, captureLog, message, 100, u"en"));
    const std::u16string shellError = u"An error occurred during the ShellExecute command.";
    // The no-devices message is logged first and the shell error last, so the buffer ends up
    // holding the shell error.
    EXPECT_EQ((std::vector<std::u16string> { u"No supported devices were specified.", shellError }), logged);
    EXPECT_EQ(shellError, std::u16string(message));
    // The shell's message has no Japanese text: "ja" gets the English one too.
    logged.clear();
    EXPECT_EQ(0, c.install(1, captureLog, message, 100, u"ja"));
    EXPECT_EQ((std::vector<std::u16string> { u"No supported devices were specified.", shellError }), logged);
    EXPECT_EQ(shellError, std::u16string(message));
}

TEST(CBaseComponent, InstallMessageIsCutToTheBuffer)
{
    ComponentProbe c;
    char16_t message[8];
    // An 8-unit buffer takes 7 characters and the terminator, so the unknown-type message is cut
    // to "Unknown". A null callback and a null buffer are both accepted.
    EXPECT_EQ(0, c.install(0, nullptr, message, 8, u"en"));
    EXPECT_EQ(u"Unknown", std::u16string(message));
    EXPECT_EQ(0, c.install(0, nullptr, nullptr, 0, u"en"));
}

TEST(CBaseComponent, DiskSpaceRequirement)
{
    ComponentProbe c;
    // With no requirement set, even a missing folder passes. With 1 KB required, it fails.
    EXPECT_EQ(1, c.hasDiskSpace(u"/nonexistent/folder"));
    c.setRequiredDiskSpace(1);
    // A null folder means the drive named by SYSTEMDRIVE, which the next lines measure as well.
    EXPECT_EQ(1, c.hasDiskSpace(nullptr)); // the system drive of the tests
    EXPECT_EQ(0, c.hasDiskSpace(u"/nonexistent/folder"));
    // Around what the test drive really has: half of it fits, a gigabyte more does not.
    const uint64_t freeKb = std::filesystem::space(std::getenv("SYSTEMDRIVE")).available / 1024;
    c.setRequiredDiskSpace(static_cast<uint32_t>(std::min<uint64_t>(freeKb / 2, 0xFFFFFFFFu)));
    EXPECT_EQ(1, c.hasDiskSpace(nullptr));
    // Free space plus 1 GiB (1024 * 1024 KB) must not fit, but this case is skipped when the sum
    // would not fit in 32 bits.
    if (freeKb + 1024 * 1024 < 0xFFFFFFFFu) {
        c.setRequiredDiskSpace(static_cast<uint32_t>(freeKb + 1024 * 1024));
        EXPECT_EQ(0, c.hasDiskSpace(nullptr));
    }
    c.setRequiredDiskSpace(0xFFFFFFFFu);
    // The largest 32-bit requirement fits only on a drive with at least that many kilobytes free.
    EXPECT_EQ(freeKb >= 0xFFFFFFFFu ? 1 : 0, c.hasDiskSpace(nullptr));
}

TEST(CBaseComponent, PlatformChecksWithoutWindows)
{
    ComponentProbe c;
    // Without Windows, an empty OS list passes and any listed OS fails. The 64-bit, removal and
    // version checks all answer 0.
    EXPECT_EQ(1, c.detectPlatform());
    SupportedOs any;
    c.addSupportedOs(any);
    EXPECT_EQ(0, c.detectPlatform());
    EXPECT_EQ(0, c.is64BitWindows());
    EXPECT_EQ(0, c.isMarkedForRemoval());
    EXPECT_EQ(0, c.compareInstalledVersion());
}

TEST(CBaseComponent, InstalledMeansTheVersionFileExists)
{
    pkgtest::CurrentFolder folder;
    ComponentProbe c;
    EXPECT_EQ(0, c.isServiceInstalled());
    c.setVersionFile(u"drivers\\kvodrv.sys");
    EXPECT_EQ(0, c.isServiceInstalled());
    // The version file is found in the current folder whatever its case, with the backslash in its
    // path used as a separator.
    folder.write("Drivers/KVODRV.SYS", "x");
    EXPECT_EQ(1, c.isServiceInstalled());
}

} // namespace
