// Reading "kv*.xml", "install.xml" and "dependency.xml" into the base component.
#include "ComponentProbe.h"
#include "PackageTestSupport.h"
#include "framework/package/HardwareId.h"
#include "platform/WideText.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

std::u16string chosenPackageFile(ComponentProbe& c, int size = 260)
{
    // The zero fill matters because the u16string built from c_str() stops at the first NUL, so
    // only the written name survives even if findPackageFile writes fewer units than the buffer
    // holds.
    std::u16string buffer(static_cast<size_t>(size), u'\0');
    return c.findPackageFile(buffer.data(), size) ? std::u16string(buffer.c_str()) : u"<none>";
}

// A package whose prerequisites list the given device entries.
std::string devicesPackage(const std::string& entries)
{
    // The entries go into prerequisites/supported_devices as the first argument of packageXml, so
    // the rest of the document is packageXml's default.
    return packageXml(
        "<prerequisites><supported_devices>" + entries + "</supported_devices></prerequisites>");
}

// Builds one group holding a single pci device whose children are the given data elements. The
// text is inserted verbatim, so it must not contain markup characters.
std::string pciDevice(const std::string& data)
{
    return "<supported_devices_and><supported_device type=\"pci\">" + data
        + "</supported_device></supported_devices_and>";
}

// The name and value are pasted unescaped, so callers pass only plain text without quotes or angle
// brackets.
std::string deviceData(const std::string& name, const std::string& value)
{
    return "<supported_device_data name=\"" + name + "\">" + value + "</supported_device_data>";
}

// Reads the devices in a fresh folder with a new probe and returns the supported device texts.
// EXPECT rather than ASSERT lets a failed read still return the (probably empty) lists for
// comparison. When `scsi` is given, it receives the probe's scsiDevices list.
std::vector<std::u16string> readDevices(
    const std::string& entries, std::vector<std::u16string>* scsi = nullptr)
{
    pkgtest::CurrentFolder folder;
    folder.write("kv.xml", devicesPackage(entries));
    ComponentProbe c;
    EXPECT_EQ(0, c.readPackage(u"kv.xml"));
    if (scsi != nullptr)
        *scsi = ComponentProbe::texts(c.scsiDevices);
    return ComponentProbe::texts(c.supportedDevices);
}

TEST(PackageFile, ChoosesTheFirstLoadableDescription)
{
    pkgtest::CurrentFolder folder;
    folder.write("kv1.xml", "<other_root/>");
    folder.write("kv2.xml", packageXml());
    ComponentProbe c;
    EXPECT_EQ(u"kv2.xml", chosenPackageFile(c));
}

// Only names matching kv*.xml in any case are candidates, so mykv.xml and kv.txt never count.
// Candidates are tried in upper-cased order: KV0.XML, KV1.XML, KVB.XML.
TEST(PackageFile, ListingIgnoresCaseAndIsSorted)
{
    pkgtest::CurrentFolder folder;
    folder.write("kvB.xml", packageXml());
    folder.write("KV1.XML", packageXml());
    folder.write("kv0.xml", "<kvo_package><broken></kvo_package>");
    folder.write("mykv.xml", packageXml());
    folder.write("kv.txt", packageXml());
    ComponentProbe c;
    // KV0.XML comes first but is malformed, so it is skipped. KV1.XML wins even though it is
    // written in capitals.
    EXPECT_EQ(u"KV1.XML", chosenPackageFile(c));
    std::filesystem::remove(folder.dir().file("KV1.XML"));
    EXPECT_EQ(u"kvB.xml", chosenPackageFile(c));
    // "kvB.xml" is 7 units and a buffer of 7 leaves no room for the terminator. The file is
    // loadable but still refused.
    EXPECT_EQ(u"<none>", chosenPackageFile(c, 7)) << "a name that does not fit is not taken";
    std::filesystem::remove(folder.dir().file("kvB.xml"));
    // Only the broken kv0.xml is left as a candidate, so nothing is chosen.
    EXPECT_EQ(u"<none>", chosenPackageFile(c));
    // Names are compared upper-cased: "_" (0x5F) comes after every letter.
    folder.write("kv_b.xml", packageXml());
    // Upper-cased, "KVA.XML" sorts before "KV_B.XML" because 'A' (0x41) is below '_' (0x5F).
    folder.write("kvA.xml", packageXml());
    EXPECT_EQ(u"kvA.xml", chosenPackageFile(c));
}

// The return codes traced here are: 4 for a null name, 3 for a missing file, 5 for unparsable XML
// and 0 for success.
TEST(PackageFile, ReadResults)
{
    pkgtest::CurrentFolder folder;
    folder.write("kv.xml", packageXml());
    folder.write("kvbad.xml", "<kvo_package>");
    ComponentProbe c;
    EXPECT_EQ(4, c.readPackage(nullptr));
    EXPECT_EQ(3, c.readPackage(u"missing.xml"));
    EXPECT_EQ(5, c.readPackage(u"kvbad.xml"));
    EXPECT_EQ(0, c.readPackage(u"kv.xml"));
    // The probe remembers a successful read, so a second call on the same probe returns 1 instead
    // of reloading.
    EXPECT_EQ(1, c.readPackage(u"kv.xml")) << "a description is read once";
}

// A document with a different root still reads with 0, but none of its elements are taken.
TEST(PackageFile, AnotherRootSetsNothing)
{
    pkgtest::CurrentFolder folder;
    folder.write("kv.xml", "<package><filename>x.exe</filename><version value=\"1\"/></package>");
    ComponentProbe c;
    EXPECT_EQ(0, c.readPackage(u"kv.xml"));
    EXPECT_EQ(std::u16string(), c.packageName);
    // "<0>" is the probe's answer when a property is absent, as the later text tests also show.
    EXPECT_EQ(u"<0>", c.property(PropertyVersion));
}

// Traced cases: ".exe" is dropped; a name with no extension yields an empty name; a leading line
// break yields nothing; and 200 characters plus ".exe" is cut to 123 characters.
TEST(PackageFile, PackageNameLosesItsExtension)
{
    const struct {
        std::string text;
        std::u16string expected;
    } cases[] = {
        { "kvo_hvx_fw.exe", u"kvo_hvx_fw" },
        { "abc", u"" },
        { "\nsetup.exe", u"" }, // a line break first: no text
        { std::string(200, 'n') + ".exe", std::u16string(123, u'n') },
    };
    // Each row gets its own folder and probe, since one probe reads a description only once.
    for (const auto& row : cases) {
        pkgtest::CurrentFolder folder;
        folder.write("kv.xml", "<kvo_package><filename>" + row.text + "</filename></kvo_package>");
        ComponentProbe c;
        ASSERT_EQ(0, c.readPackage(u"kv.xml"));
        EXPECT_EQ(row.expected, std::u16string(c.packageName)) << row.text;
    }
}

// With no installation section, silent defaults to 1 and reboot to 0. Only a "yes" value in any
// case counts: "no" and "true" both clear silent. An install_caps without a silent attribute keeps
// the default of 1.
TEST(PackageFile, InstallCapabilities)
{
    const struct {
        const char* install;
        int silent;
        int reboot;
    } cases[] = {
        { "", 1, 0 },
        { "<installation><install><install_caps silent=\"YES\"/></install></installation>", 1, 0 },
        { "<installation><install><install_caps silent=\"no\"/></install></installation>", 0, 0 },
        { "<installation><install><install_caps silent=\"true\"/></install></installation>", 0, 0 },
        { "<installation><install><install_caps/><reboot_required value=\"Yes\"/></install></installation>",
            1, 1 },
        { "<installation><install><reboot_required value=\"no\"/></install></installation>", 1, 0 },
    };
    for (const auto& row : cases) {
        pkgtest::CurrentFolder folder;
        folder.write("kv.xml", packageXml("", row.install));
        ComponentProbe c;
        ASSERT_EQ(0, c.readPackage(u"kv.xml"));
        EXPECT_EQ(row.silent, c.silentSupported) << row.install;
        EXPECT_EQ(row.reboot, c.rebootRequired) << row.install;
        // The one silent flag feeds both the silent-install and silent-update properties.
        EXPECT_EQ(row.silent, c.intProperty(PropertySilentInstall));
        EXPECT_EQ(row.silent, c.intProperty(PropertySilentUpdate));
    }
}

// Traced cases: an absent attribute gives 0; leading digits are used, so "512kb" gives 512; text
// without digits gives 0; and a value beyond 32 bits saturates at 0xFFFFFFFF.
TEST(PackageFile, RequiredDiskSpace)
{
    const struct {
        const char* attribute;
        uint32_t expected;
    } cases[] = {
        { "", 0 },
        { " size_kb=\"2048\"", 2048 },
        { " size_kb=\"512kb\"", 512 },
        { " size_kb=\"lots\"", 0 },
        { " size_kb=\"99999999999\"", 0xFFFFFFFFu },
    };
    for (const auto& row : cases) {
        pkgtest::CurrentFolder folder;
        folder.write("kv.xml",
            packageXml(
                std::string("<prerequisites><required_diskspace") + row.attribute + "/></prerequisites>"));
        ComponentProbe c;
        ASSERT_EQ(0, c.readPackage(u"kv.xml"));
        EXPECT_EQ(row.expected, c.requiredDiskSpaceKb) << row.attribute;
    }
}

// The form follows the input length. 7 characters gets a '*' prefix. 8 becomes VEN_ (first 4) and
// DEV_ (next 4). 16 adds SUBSYS_ from characters 12–15 followed by 8–11, e.g. "00AB"+"1A2B". Any
// other length, including 0, 9 and 12, gives an empty id.
TEST(HardwareId, RuleByLength)
{
    EXPECT_EQ(u"*ABC1234", makeHardwareId(u"ABC1234"));
    EXPECT_EQ(u"PCI\\VEN_8086&DEV_1234", makeHardwareId(u"80861234"));
    EXPECT_EQ(u"", makeHardwareId(u"808612341A2B"));
    EXPECT_EQ(u"PCI\\VEN_8086&DEV_1234&SUBSYS_00AB1A2B", makeHardwareId(u"808612341A2B00AB"));
    EXPECT_EQ(u"PCI\\VEN_abcd&DEV_ef01", makeHardwareId(u"abcdef01")) << "letters keep their case";
    EXPECT_EQ(u"", makeHardwareId(u""));
    EXPECT_EQ(u"", makeHardwareId(u"123456789"));
}

TEST(PackageFile, PciDevicesJoinTheirParts)
{
    const std::string ven = deviceData("ven", "8086");
    const std::string dev = deviceData("dev", "1234");
    const std::string subven = deviceData("subven", "1A2B");
    const std::string subdev = deviceData("subdev", "00AB");
    EXPECT_EQ(std::vector<std::u16string> { u"PCI\\VEN_8086&DEV_1234&SUBSYS_00AB1A2B" },
        readDevices(pciDevice(subdev + ven + subven + dev)));
    EXPECT_EQ(std::vector<std::u16string> { u"PCI\\VEN_8086&DEV_1234" }, readDevices(pciDevice(ven + dev)));
    // Three parts make 12 characters, which has no rule. An empty id is still appended to the
    // list, not dropped.
    EXPECT_EQ(std::vector<std::u16string> { u"" }, readDevices(pciDevice(ven + dev + subven)));
    EXPECT_EQ(std::vector<std::u16string> { u"PCI\\VEN_ffff&DEV_1234" },
        readDevices(pciDevice(deviceData("VEN", "ffff") + ven + dev)))
        << "the names are matched ignoring case, the first in tree order wins";
}

// EISA ids go through the 7-character rule, giving "*ABC1234". A pnp id is kept as written. A scsi
// id goes to the separate scsi list. Neither the usb entry nor the pnp entry carrying only a
// "name" datum shows up in either list.
TEST(PackageFile, OtherDeviceTypes)
{
    std::vector<std::u16string> scsi;
    const auto devices
        = readDevices("<supported_devices_and><supported_device type=\"EISA\">" + deviceData("id", "ABC1234")
                + "</supported_device></supported_devices_and>"
                  "<supported_devices_and><supported_device type=\"pnp\">"
                + deviceData("ID", "ACPI\\PNP0A08")
                + "</supported_device></supported_devices_and>"
                  "<supported_devices_and><supported_device type=\"scsi\">"
                + deviceData("id", "SCSI\\DiskHVX")
                + "</supported_device></supported_devices_and>"
                  "<supported_devices_and><supported_device type=\"usb\">"
                + deviceData("id", "USB\\VID_1234")
                + "</supported_device></supported_devices_and>"
                  "<supported_devices_and><supported_device type=\"pnp\">"
                + deviceData("name", "ACPI\\PNP0000") + "</supported_device></supported_devices_and>",
            &scsi);
    // Tree order: the first group, then the later ones from last to first.
    EXPECT_EQ((std::vector<std::u16string> { u"*ABC1234", u"ACPI\\PNP0A08" }), devices);
    EXPECT_EQ(std::vector<std::u16string> { u"SCSI\\DiskHVX" }, scsi);
}

// Only the first supported_device inside a supported_devices_and group is read. A device under any
// other parent is ignored, so 2222 and 3333 never appear.
TEST(PackageFile, OnlyTheFirstDeviceOfAGroupCounts)
{
    const std::string two = "<supported_devices_and>"
                            "<supported_device type=\"pci\">"
        + deviceData("ven", "8086") + deviceData("dev", "1111")
        + "</supported_device>"
          "<supported_device type=\"pci\">"
        + deviceData("ven", "8086") + deviceData("dev", "2222")
        + "</supported_device>"
          "</supported_devices_and>"
          "<other><supported_device type=\"pci\">"
        + deviceData("ven", "8086") + deviceData("dev", "3333") + "</supported_device></other>";
    EXPECT_EQ(std::vector<std::u16string> { u"PCI\\VEN_8086&DEV_1111" }, readDevices(two));
}

// Elements other than supported_operating_system are skipped, so the five children yield four
// entries.
TEST(PackageFile, SupportedOperatingSystems)
{
    pkgtest::CurrentFolder folder;
    folder.write("kv.xml",
        packageXml("<prerequisites><supported_operating_systems>"
                   "<supported_operating_system platform=\"nt_x86-64\" major=\"6\" minor=\"1\" sr=\"1\" "
                   "edition=\"R2Core\"/>"
                   "<supported_operating_system platform=\"nt\" edition=\"sbs\"/>"
                   "<supported_operating_system edition=\"enterprise\" major=\"x\"/>"
                   "<other_entry platform=\"skipped\"/>"
                   "<supported_operating_system platform=\""
            + std::string(70, 'p')
            + "\" edition=\"\"/>"
              "</supported_operating_systems></prerequisites>"));
    ComponentProbe c;
    ASSERT_EQ(0, c.readPackage(u"kv.xml"));
    ASSERT_EQ(4u, c.supportedOs.size());
    const SupportedOs& first = c.supportedOs[0];
    EXPECT_EQ(u"nt_x86-64", first.platform);
    EXPECT_EQ(6, first.major);
    EXPECT_EQ(1, first.minor);
    EXPECT_EQ(1, first.servicePack);
    // The mask for "R2Core" is the same value the edition table below fixes for that name.
    EXPECT_EQ(0xFF08, first.editionMask);
    // Later entries in tree order: last written first.
    EXPECT_EQ(std::u16string(63, u'p'), c.supportedOs[1].platform);
    EXPECT_EQ(0xFFFF, c.supportedOs[1].editionMask);
    // This is the "enterprise" entry. With no platform it is empty. A non-numeric major reads as
    // 0, while an absent minor is -1.
    EXPECT_EQ(u"", c.supportedOs[2].platform);
    EXPECT_EQ(0, c.supportedOs[2].major);
    EXPECT_EQ(-1, c.supportedOs[2].minor);
    EXPECT_EQ(0, c.supportedOs[2].editionMask) << "an unknown edition never matches";
    // This is the "nt"/"sbs" entry. Its absent major and sr both stay -1, unlike the 0 from
    // unparsable text.
    EXPECT_EQ(0x0205, c.supportedOs[3].editionMask);
    EXPECT_EQ(-1, c.supportedOs[3].major);
    EXPECT_EQ(-1, c.supportedOs[3].servicePack);
}

// Names match ignoring case ("R2Core", "DCR2SRVR") but exactly otherwise. A trailing space or an
// unknown name such as "web" gives 0, and the empty name gives 0xFFFF.
TEST(SupportedOs, EditionTable)
{
    const std::pair<const char16_t*, int32_t> table[]
        = { { u"", 0xFFFF }, { u"srvr", 0xFF05 }, { u"core", 0xFF0A }, { u"r2", 0xFF0C },
              { u"r2srvr", 0xFF04 }, { u"R2Core", 0xFF08 }, { u"dc", 0x040F }, { u"dcsrvr", 0x0405 },
              { u"dccore", 0x040A }, { u"dcr2", 0x040C }, { u"DCR2SRVR", 0x0404 }, { u"dcr2core", 0x0408 },
              { u"sbs", 0x0205 }, { u"sbsr2", 0x0204 }, { u"web", 0 }, { u"r2 ", 0 } };
    for (const auto& [name, mask] : table)
        EXPECT_EQ(mask, editionMaskFor(name));
}

// Builds one sw_keys_and group with a single key. A null name omits the name attribute, so that
// key carries no file name of its own.
std::string softwareKey(const char* name, const std::string& folder)
{
    const std::string key = name != nullptr ? std::string("<sw_key name=\"") + name + "\">" : "<sw_key>";
    return "<sw_keys_and>" + key + "<sw_key_expectedpath>" + folder
        + "</sw_key_expectedpath></sw_key></sw_keys_and>";
}

// In the first case, the third key has no name and keeps kvodrv.sys from before. Its variable is
// expanded ignoring case, and the folder's trailing backslash is not doubled. In the other cases:
// when no candidate exists, the first one stands with an unset variable left literal; a path that
// is too long is skipped; and an empty folder puts the name right after a backslash.
TEST(PackageFile, VersionFileFromSoftwareKeys)
{
    const struct {
        const char* name;
        std::string keys;
        const char16_t* expected; // "$HOME" stands for the test's folder
    } cases[] = {
        // Walk: the first entry, then the third (it keeps the name kvodrv.sys and exists), never the second.
        { "ExistingFileEndsTheWalk",
            softwareKey("kvodrv.sys", "C:\\Windows\\System32\\drivers")
                + softwareKey("other.sys", "%KVO_TEST_HOME%\\nothing")
                + softwareKey(nullptr, "%kvo_test_home%\\bin\\"),
            u"$HOME\\bin\\kvodrv.sys" },
        { "FirstCandidateStandsWhenNoneExists",
            softwareKey("a.sys", "%KVO_UNSET_FOLDER%") + softwareKey("b.sys", "\\x"),
            u"%KVO_UNSET_FOLDER%\\a.sys" },
        { "OverlongPathIsSkipped",
            softwareKey("a.sys", "C:\\" + std::string(300, 'd')) + softwareKey("b.sys", "C:\\ok"),
            u"C:\\ok\\b.sys" },
        { "NoFolderGivesTheNameBelowTheRoot", softwareKey("c.sys", ""), u"\\c.sys" },
    };
    for (const auto& row : cases) {
        pkgtest::CurrentFolder folder;
        pkgtest::EnvironmentOverride env;
        // Points the variable at this test's folder, so the bin/kvodrv.sys written below is what
        // the first case finds.
        env.set("KVO_TEST_HOME", folder.dir().path().c_str());
        // Unsetting the variable keeps "%KVO_UNSET_FOLDER%" unexpanded in the expected result.
        env.set("KVO_UNSET_FOLDER", nullptr);
        folder.write("bin/kvodrv.sys", "x");
        folder.write("kv.xml", packageXml("<sw_keys>" + row.keys + "</sw_keys>"));
        ComponentProbe c;
        ASSERT_EQ(0, c.readPackage(u"kv.xml")) << row.name;
        std::u16string expected = row.expected;
        // Swaps the leading "$HOME" marker for the real folder path converted to UTF-16, e.g.
        // "$HOME\\bin\\kvodrv.sys" becomes "<folder>\\bin\\kvodrv.sys".
        if (expected.rfind(u"$HOME", 0) == 0)
            expected.replace(0, 5, platform::utf8ToUtf16(folder.dir().path()));
        EXPECT_EQ(expected, c.versionFile.str()) << row.name;
    }
}

// With KVO_TEST_HOME set to "/opt/kvo", the shell-execute file and folder come out expanded, and
// the file gets a backslash-joined "setup.exe". getInfFile returns the same name as infFile.
TEST(InstallFile, ReadsTheInfAndShellExecuteEntries)
{
    pkgtest::CurrentFolder folder;
    pkgtest::EnvironmentOverride env;
    env.set("KVO_TEST_HOME", "/opt/kvo");
    folder.write("install.xml", installXml);
    ComponentProbe c;
    EXPECT_EQ(0, c.readInstallXml(u"install.xml"));
    EXPECT_EQ(u"kvodrv.inf", c.infFile.str());
    EXPECT_EQ(2, c.installType);
    EXPECT_EQ(u"KvoInstall", c.infSection.str());
    EXPECT_EQ(u"kvodrv", c.serviceName.str());
    EXPECT_EQ(u"/opt/kvo\\setup.exe", std::u16string(c.shellExecuteFile));
    EXPECT_EQ(u"/opt/kvo", std::u16string(c.shellExecuteDir));
    EXPECT_EQ(std::u16string(u"kvodrv.inf"), c.getInfFile());
}

// The type matches ignoring case, with legacy giving 1 and PnP giving 2. An unknown type such as
// "msi" gives -1. The file name comes from inf_file, not inf_file_nt5.
TEST(InstallFile, InstallTypes)
{
    const std::pair<const char*, int> cases[]
        = { { "LEGACY", 1 }, { "Legacy", 1 }, { "PnP", 2 }, { "msi", -1 } };
    for (const auto& [type, expected] : cases) {
        pkgtest::CurrentFolder folder;
        folder.write("install.xml",
            std::string("<kvo_install><inf_information><inf_file_nt5 filename=\"nt5.inf\"/><inf_file "
                        "filename=\"a.inf\" "
                        "type=\"")
                + type + "\"/></inf_information></kvo_install>");
        ComponentProbe c;
        ASSERT_EQ(0, c.readInstallXml(u"install.xml"));
        EXPECT_EQ(expected, c.installType) << type;
        EXPECT_EQ(u"a.inf", c.infFile.str());
    }
}

// The codes mirror readPackage: 4 for null, 3 for absent and 5 for unparsable.
TEST(InstallFile, ReadResults)
{
    pkgtest::CurrentFolder folder;
    folder.write("install.xml", "<kvo_install><inf_information>");
    folder.write("other.xml",
        "<kvo_package><inf_information><inf_file filename=\"x.inf\"/></inf_information>"
        "</kvo_package>");
    ComponentProbe c;
    EXPECT_EQ(4, c.readInstallXml(nullptr));
    EXPECT_EQ(3, c.readInstallXml(u"absent.xml"));
    EXPECT_EQ(5, c.readInstallXml(u"install.xml"));
    // A document with another root reads with 0 but sets nothing, so infFile stays empty and
    // installType stays -1.
    EXPECT_EQ(0, c.readInstallXml(u"other.xml"));
    EXPECT_TRUE(c.infFile.empty());
    EXPECT_EQ(-1, c.installType);
}

// A missing or unreadable dependency.xml passes with 1. With a file, the model must match: case is
// ignored and trailing blanks and tabs are dropped. A missing model, or a file lacking the
// expected nesting, gives 0.
TEST(DependencyFile, MatchesTheComputerModel)
{
    const struct {
        const char* name;
        const char* file; // null: no dependency.xml
        const char* model; // null: the machine reports none
        int expected;
    } cases[] = {
        { "NoFile", nullptr, "Anything", 1 },
        { "Unreadable", "<componentdependencies>", "Anything", 1 },
        { "Match", dependencyXml, "KVO Server 7", 1 },
        { "TrailingBlankAndCase", dependencyXml, "kvo server 7 \t", 1 },
        { "NoMatch", dependencyXml, "KVO Server 8", 0 },
        { "NoModel", dependencyXml, nullptr, 0 },
        { "MissingLevel",
            "<componentdependencies><platforms><platform model=\"KVO Server 7\"/></platforms>"
            "</componentdependencies>",
            "KVO Server 7", 0 },
    };
    for (const auto& row : cases) {
        pkgtest::CurrentFolder folder;
        // The fake sysfs supplies the machine model. Leaving it unset makes the machine report
        // none.
        pkgtest::FakeSysfs sysfs;
        if (row.file != nullptr)
            folder.write("dependency.xml", row.file);
        if (row.model != nullptr)
            sysfs.setModel(row.model);
        ComponentProbe c;
        EXPECT_EQ(row.expected, c.checkDependencies(nullptr, 0, nullptr)) << row.name;
    }
}

// The language code matches ignoring case ("DE"). An unknown language or null falls back to the
// English text.
TEST(PackageText, NameByLanguage)
{
    pkgtest::CurrentFolder folder;
    folder.write("kv.xml", packageXml());
    ComponentProbe c;
    ASSERT_EQ(0, c.readPackage(u"kv.xml"));
    EXPECT_EQ(u"HVX-C drive firmware", c.property(PropertyName, u"en"));
    EXPECT_EQ(u"HVX-C \u30C9\u30E9\u30A4\u30D6 firmware", c.property(PropertyName, u"ja"));
    EXPECT_EQ(u"HVX-C Laufwerksfirmware", c.property(PropertyName, u"DE"));
    EXPECT_EQ(u"HVX-C drive firmware", c.property(PropertyName, u"fr"));
    EXPECT_EQ(u"HVX-C drive firmware", c.property(PropertyName, nullptr));
}

TEST(PackageText, AnswerMustBeShorterThanTheBuffer)
{
    pkgtest::CurrentFolder folder;
    folder.write("kv.xml", packageXml());
    ComponentProbe c;
    ASSERT_EQ(0, c.readPackage(u"kv.xml"));
    const int length = 20; // "HVX-C drive firmware"
    EXPECT_EQ(u"<0>", c.property(PropertyName, u"en", length));
    EXPECT_EQ(u"HVX-C drive firmware", c.property(PropertyName, u"en", length + 1));
    std::u16string untouched(30, u'#');
    // A buffer that is too small gives 0 and leaves every unit of it untouched. A null buffer also
    // gives 0.
    EXPECT_EQ(0, c.getName(untouched.data(), length, u"en"));
    EXPECT_EQ(std::u16string(30, u'#'), untouched);
    EXPECT_EQ(0, c.getName(nullptr, 100, u"en"));
    EXPECT_EQ(u"<0>", c.property(PropertyVersion, u"en", 8));
    EXPECT_EQ(u"4.2.0.17", c.property(PropertyVersion, u"en", 9));
}

TEST(PackageText, DescriptionMustBeCdata)
{
    pkgtest::CurrentFolder folder;
    folder.write("kv.xml", packageXml());
    ComponentProbe c;
    ASSERT_EQ(0, c.readPackage(u"kv.xml"));
    EXPECT_EQ(u"Updates the drive firmware of HVX-C arrays.", c.property(PropertyDescription, u"en"));
    // Italian has no description, so the English one is used.
    EXPECT_EQ(u"Updates the drive firmware of HVX-C arrays.", c.property(PropertyDescription, u"it"));
    // German has an entry, but it is plain text rather than CDATA. That yields nothing instead of
    // falling back to English.
    EXPECT_EQ(u"<0>", c.property(PropertyDescription, u"de")) << "plain text is no description";
}

// An empty version value counts as absent. A package with no name or description elements answers
// "<0>" for those too.
TEST(PackageText, EmptyVersionCountsAsNone)
{
    pkgtest::CurrentFolder folder;
    folder.write("kv.xml", "<kvo_package><version value=\"\"/></kvo_package>");
    ComponentProbe c;
    ASSERT_EQ(0, c.readPackage(u"kv.xml"));
    EXPECT_EQ(u"<0>", c.property(PropertyVersion));
    EXPECT_EQ(u"<0>", c.property(PropertyName));
    EXPECT_EQ(u"<0>", c.property(PropertyDescription));
}

} // namespace
