// File versions, the computer model, services, the service database lock, registry keys and the health
// driver.
#include "PackageTestSupport.h"
#include "PeripheryTestSupport.h"

#include "framework/package/FileInfo.h"
#include "framework/package/HealthDriver.h"
#include "framework/package/RegistryKey.h"
#include "framework/package/ServiceControl.h"
#include "framework/package/ServiceManager.h"
#include "framework/package/WmiModelQuery.h"
#include "platform/Clock.h"
#include "platform/ServiceDatabase.h"
#include "platform/WideText.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

// A registry image shared by the ServiceControl tests. kvooff differs from kvodrv by its Start
// value and reads as disabled, and kvogone carries DeleteFlag. The two legacy Enum nodes differ
// only in their StatusFlags values, and only kvoleft's counts as waiting for removal. kvostuck,
// the one service with an entry under KVOSYSTEM\ServiceState, is the one whose stop never
// completes below.
const char* const services = "[HKLM\\SYSTEM\\CurrentControlSet\\Services\\kvodrv]\n"
                             "\"Start\"=dword:00000003\n"
                             "\"Type\"=dword:00000001\n"
                             "[HKLM\\SYSTEM\\CurrentControlSet\\Services\\kvooff]\n"
                             "\"Start\"=dword:00000004\n"
                             "[HKLM\\SYSTEM\\CurrentControlSet\\Services\\kvogone]\n"
                             "\"Start\"=dword:00000003\n"
                             "\"DeleteFlag\"=dword:00000001\n"
                             "[HKLM\\SYSTEM\\CurrentControlSet\\Enum\\Root\\LEGACY_KVOLEFT\\0000]\n"
                             "\"StatusFlags\"=dword:00040008\n"
                             "[HKLM\\SYSTEM\\CurrentControlSet\\Enum\\Root\\LEGACY_KVOOTHER\\0000]\n"
                             "\"StatusFlags\"=dword:00000008\n"
                             "[HKLM\\KVOSYSTEM\\ServiceState]\n"
                             "\"kvostuck\"=dword:00000003\n"
                             "[HKLM\\SYSTEM\\CurrentControlSet\\Services\\kvostuck]\n"
                             "\"Start\"=dword:00000003\n";

} // namespace

TEST(FileInfo, VersionSizeAndTimeOfAFile)
{
    pkgtest::OwnDrive drive;
    // peFile builds an image carrying version 4.2.0.17. The file and product versions, the company
    // and internal names, and the byte size are all expected back from that image.
    const std::string image = pkgtest::peFile({ 4, 2, 0, 17 });
    drive.write("kvodrv.sys", image);
    FileInfo info(platform::utf8ToUtf16(drive.file("kvodrv.sys")).c_str());
    // read gives 1 for the versioned image, and the getters are checked after it because they hold
    // what read filled in.
    ASSERT_EQ(1, info.read());
    EXPECT_EQ(std::u16string(info.getFileVersion()), u"4.2.0.17");
    EXPECT_EQ(std::u16string(info.getProductVersion()), u"4.2.0.17");
    EXPECT_EQ(std::u16string(info.getCompanyName()), u"Kvo Systems");
    EXPECT_EQ(std::u16string(info.getInternalName()), u"kvodrv");
    EXPECT_EQ(info.getSize(), image.size());
    EXPECT_NE(std::u16string(info.getDate()), u"");
    EXPECT_EQ(std::u16string(info.getTime()).size(), 5u) << "hours and minutes, no seconds";

    // A PE file without version data reads as 0 and leaves the file version empty. A FileInfo
    // built from an empty path also answers 0 rather than failing in some other way.
    drive.write("plain.sys", pkgtest::peFile());
    FileInfo plain(platform::utf8ToUtf16(drive.file("plain.sys")).c_str());
    EXPECT_EQ(0, plain.read());
    EXPECT_EQ(std::u16string(plain.getFileVersion()), u"");
    FileInfo nothing(u"");
    EXPECT_EQ(0, nothing.read());
}

TEST(FileInfo, ComparesFileVersionsAsPairs)
{
    // Each row is a version given as its two 32-bit halves, with the first two parts in the high
    // half and the last two in the low half. base shows this: 0x00040002 and 0x00000011 print as
    // 4.2.0.17.
    const struct {
        uint32_t ms, ls;
        bool equal, newer;
    } cases[] = {
        { 0x00040002, 0x00000011, true, false },
        { 0x00040002, 0x00000012, false, true },
        { 0x00040003, 0x00000000, false, true },
        { 0x00040001, 0xFFFFFFFF, false, false },
        { 0x00040002, 0x00000010, false, false },
    };
    const FileInfo base(0x00040002, 0x00000011, 0, 0);
    EXPECT_EQ(std::u16string(base.getFileVersion()), u"4.2.0.17");
    for (const auto& row : cases) {
        const FileInfo other(row.ms, row.ls, 0, 0);
        EXPECT_EQ(row.equal, other.isEqual(base)) << std::hex << row.ms << "." << row.ls;
        EXPECT_EQ(row.newer, other.isNewer(base)) << std::hex << row.ms << "." << row.ls;
    }
}

TEST(WmiModelQuery, ModelsCompareWithoutTrailingBlanksOrCase)
{
    pkgtest::FakeSysfs sysfs;
    // The model is stored in mixed case with a trailing blank and tab. hasModel ignores case and
    // trailing whitespace, including a CR LF on the caller's side, but a prefix such as "KVO
    // Server" does not match, and neither does a null name.
    sysfs.setModel("KVO Server 7 \t");
    WmiModelQuery query;
    // queryModels needs connect first: before it, the query answers 0 and reads no model.
    EXPECT_EQ(0, query.queryModels()) << "not connected";
    ASSERT_EQ(1, query.connect());
    ASSERT_EQ(1, query.queryModels());
    ASSERT_EQ(query.results().size(), 1u);
    EXPECT_EQ(1, query.hasModel(u"kvo server 7"));
    EXPECT_EQ(1, query.hasModel(u"KVO SERVER 7\r\n"));
    EXPECT_EQ(0, query.hasModel(u"KVO Server"));
    EXPECT_EQ(0, query.hasModel(nullptr));
}

TEST(WmiModelQuery, NoModelMeansAnEmptyList)
{
    pkgtest::FakeSysfs sysfs; // no product name
    WmiModelQuery query;
    // With no product name, connect itself fails, and queryModels and hasModel stay 0 after it.
    // connectFailureText is a fixed message checked word for word.
    EXPECT_EQ(0, query.connect());
    EXPECT_EQ(0, query.queryModels());
    EXPECT_EQ(0, query.hasModel(u""));
    EXPECT_EQ(std::u16string(WmiModelQuery::connectFailureText),
        u"An error occurred initializing the COM environment.");
}

TEST(ServiceControl, StateChecksFromTheRegistry)
{
    pkgtest::OwnDrive drive;
    drive.registry(services);
    // Each row gives the expected exists, isDisabled and isMarkedForDeletion answers. The
    // uppercase row shows service names match without regard to case. kvoleft shows a name can
    // count as marked through its legacy Enum node alone while no service of that name exists.
    const struct {
        const char16_t* name;
        int exists, disabled, marked;
    } cases[] = {
        { u"kvodrv", 1, 0, 0 },
        { u"KVODRV", 1, 0, 0 },
        { u"kvooff", 1, 1, 0 },
        { u"kvogone", 1, 0, 1 },
        { u"kvoleft", 0, 0, 1 }, // no service, its legacy device waits for removal
        { u"kvoother", 0, 0, 0 },
        { u"missing", 0, 0, 0 },
        { u"", 0, 0, 0 },
    };
    for (const auto& row : cases) {
        // A null machine name reads the local store. The last check shows that a named machine
        // that cannot be reached answers 0.
        ServiceControl service(nullptr, row.name);
        const std::string name = platform::utf16ToUtf8(row.name);
        EXPECT_EQ(row.exists, service.exists()) << name;
        EXPECT_EQ(row.disabled, service.isDisabled()) << name;
        EXPECT_EQ(row.marked, service.isMarkedForDeletion()) << name;
    }
    EXPECT_EQ(0, ServiceControl(u"remotehost", u"kvodrv").exists()) << "no remote machine is reachable";
}

TEST(ServiceControl, StartStopAndTheBoundedStop)
{
    pkgtest::OwnDrive drive;
    drive.registry(services);
    ServiceControl service(nullptr, u"kvodrv");
    // start and stop each answer 0 when the service is already in the state they would bring it
    // to. start also refuses a disabled service and one marked for deletion.
    EXPECT_EQ(0, service.isRunning());
    ASSERT_EQ(1, service.start());
    EXPECT_EQ(1, service.isRunning());
    EXPECT_EQ(0, service.start()) << "already running";
    ASSERT_EQ(1, service.stop());
    EXPECT_EQ(0, service.isRunning());
    EXPECT_EQ(0, service.stop()) << "not running";
    EXPECT_EQ(0, ServiceControl(nullptr, u"kvooff").start()) << "disabled";
    EXPECT_EQ(0, ServiceControl(nullptr, u"kvogone").start()) << "marked for deletion";

    // A service that never leaves its stop-pending state: the wait ends after 300 polls of 100 ms (scaled).
    const long long before = platform::monotonicMs();
    // stop answers 0 when the service never stops. The lower bound, half of scaledMs(30000),
    // leaves room for timing while still showing the whole poll ran. The upper bound shows each
    // poll used the scaled interval.
    EXPECT_EQ(0, ServiceControl(nullptr, u"kvostuck").stop());
    const long long waited = platform::monotonicMs() - before;
    EXPECT_GE(waited, platform::scaledMs(30000) / 2);
    EXPECT_LT(waited, 30000) << "unscaled polls would take the whole 30 s";
}

TEST(ServiceControl, CreateRemoveAndFlags)
{
    pkgtest::OwnDrive drive;
    drive.registry(services);
    ServiceControl created(nullptr, u"kvonew");
    // create answers 0 when the service already exists, and also when another service uses the
    // same display name. The display names are compared without regard to case, as "kvo NEW"
    // against "Kvo New" shows.
    ASSERT_EQ(1, created.create(u"Kvo New", u"C:\\WINDOWS\\system32\\drivers\\kvonew.sys", 1, 3, 1));
    EXPECT_EQ(1, created.exists());
    EXPECT_EQ(0, created.create(u"Kvo New", u"x", 1, 3, 1)) << "exists";
    EXPECT_EQ(0, ServiceControl(nullptr, u"kvoother2").create(u"kvo NEW", u"x", 1, 3, 1))
        << "display name in use";
    // create takes the service database lock. After both a success and a refusal the lock must be
    // free again, otherwise every later create would fail as it does in
    // DatabaseLockAndTheWaitForIt.
    EXPECT_FALSE(platform::serviceDatabaseLocked()) << "the lock is given back";

    // setStartType(4) gives the same Start value that makes kvooff read as disabled.
    // clearDeleteFlag removes kvogone's DeleteFlag, so the service no longer reads as marked.
    ASSERT_EQ(1, created.setStartType(4));
    EXPECT_EQ(1, created.isDisabled());
    ServiceControl gone(nullptr, u"kvogone");
    ASSERT_EQ(1, gone.clearDeleteFlag());
    EXPECT_EQ(0, gone.isMarkedForDeletion());

    // An EventLog source key for kvonew is written straight into the system store. This lets the
    // test see remove delete it together with the service, and a second remove answers 0 once the
    // service is gone.
    ASSERT_TRUE(platform::Registry::updateSystem([](platform::Registry& r) {
        return r.writeDword(
            "HKLM\\System\\CurrentControlSet\\Services\\EventLog\\System\\kvonew", "Types", 7);
    }));
    ASSERT_EQ(1, created.remove());
    EXPECT_EQ(0, created.exists());
    EXPECT_FALSE(platform::Registry::system().keyExists(
        "HKLM\\System\\CurrentControlSet\\Services\\EventLog\\System\\kvonew"));
    EXPECT_EQ(0, created.remove());

    // A running service is only marked.
    ServiceControl running(nullptr, u"kvodrv");
    ASSERT_EQ(1, running.start());
    ASSERT_EQ(1, running.remove());
    EXPECT_EQ(1, running.exists());
    EXPECT_EQ(1, running.isMarkedForDeletion());
}

TEST(ServiceControl, DeviceCountAndLegacyDevice)
{
    pkgtest::OwnDrive drive;
    // The rows show how hasDeviceCount answers. A missing Enum key answers 0 even when 0 devices
    // are required, and a Count of 0 meets a requirement of 0. Too few devices answer 0. A
    // Root\LEGACY_ node is not counted: alone it answers 0 even for 0 required, and beside another
    // node it leaves one device.
    const struct {
        const char* name;
        const char* enumKey; // the lines of the service's "Enum" key, null for none
        int required;
        int answer;
    } cases[] = {
        { "NoEnumKey", nullptr, 0, 0 },
        { "TwoOfTwo", "\"Count\"=dword:00000002\n\"0\"=\"PCI\\\\VEN_8086\"\n", 2, 1 },
        { "OneOfTwo", "\"Count\"=dword:00000001\n\"0\"=\"PCI\\\\VEN_8086\"\n", 2, 0 },
        { "OnlyTheLegacyNode", "\"Count\"=dword:00000001\n\"0\"=\"Root\\\\LEGACY_KVODRV\\\\0000\"\n", 0, 0 },
        { "LegacyAmongTwo", "\"Count\"=dword:00000002\n\"0\"=\"Root\\\\LEGACY_KVODRV\\\\0000\"\n", 1, 1 },
        { "ZeroOfZero", "\"Count\"=dword:00000000\n", 0, 1 },
    };
    for (const auto& row : cases) {
        std::string text = "[HKLM\\SYSTEM\\CurrentControlSet\\Services\\kvodrv]\n\"Start\"=dword:00000003\n";
        if (row.enumKey != nullptr)
            text += std::string("[HKLM\\SYSTEM\\CurrentControlSet\\Services\\kvodrv\\Enum]\n") + row.enumKey;
        // Each row loads its own registry text before the check, with kvodrv always present and
        // the Enum key only when the row gives one.
        drive.registry(text);
        EXPECT_EQ(row.answer, ServiceControl(nullptr, u"kvodrv").hasDeviceCount(row.required)) << row.name;
    }
    drive.registry("");
    ServiceControl service(nullptr, u"kvodrv");
    EXPECT_EQ(0, service.hasLegacyDevice());
    // createLegacyDevice adds a legacy node for kvodrv in a device class. hasLegacyDevice then
    // sees it, hasDeviceCount still does not count it, and removeLegacyDevice answers 0 once
    // nothing is left to remove.
    ASSERT_TRUE(
        platform::createLegacyDevice("kvodrv", "SCSIAdapter", "{4d36e97b-e325-11ce-bfc1-08002be10318}"));
    EXPECT_EQ(1, service.hasLegacyDevice());
    EXPECT_EQ(0, service.hasDeviceCount(0)) << "the legacy node alone is no device";
    ASSERT_EQ(1, service.removeLegacyDevice());
    EXPECT_EQ(0, service.hasLegacyDevice());
    EXPECT_EQ(0, service.removeLegacyDevice());
}

TEST(ServiceManager, DatabaseLockAndTheWaitForIt)
{
    pkgtest::OwnDrive drive;
    ServiceManager manager;
    // lock needs open first. While one manager holds the lock, a second manager's lock answers 0,
    // and so does a service create, which needs the same lock.
    EXPECT_EQ(0, manager.lock()) << "not open";
    ASSERT_EQ(1, manager.open());
    ASSERT_EQ(1, manager.lock());
    ServiceManager other;
    other.open();
    EXPECT_EQ(0, other.lock()) << "held by the first";
    EXPECT_EQ(0, ServiceControl(nullptr, u"kvoany").create(u"", u"", 1, 3, 1)) << "the lock never comes free";
    // The first manager releases the lock from another thread while waitUntilUnlocked is waiting,
    // so the wait must see the release and answer 1. The join comes before the second lock so that
    // the release has surely happened.
    std::thread release([&] {
        platform::sleepMs(6000); // 300 ms scaled: within the first wait of 5 s
        manager.unlock();
    });
    EXPECT_EQ(1, other.waitUntilUnlocked());
    release.join();
    EXPECT_EQ(1, other.lock());
    other.unlock();
    // With no lock held, waitUntilUnlocked also answers 1.
    EXPECT_EQ(1, other.waitUntilUnlocked());
}

TEST(RegistryKey, OpenCreateReadWriteAndDelete)
{
    pkgtest::OwnDrive drive;
    // A key opened for reading fails while the key does not yet exist, and the accessAll writer
    // creates it. Value names match without regard to case, as reading "count" shows. A UTF-16
    // text with non-Latin characters must read back unchanged.
    RegistryKey reader(nullptr, RegistryKey::LocalMachine, u"Software\\Kvo");
    EXPECT_EQ(0, reader.open());
    RegistryKey writer(nullptr, RegistryKey::LocalMachine, u"Software\\Kvo", RegistryKey::accessAll);
    ASSERT_EQ(1, writer.create());
    ASSERT_EQ(1, writer.writeDword(u"Count", 7));
    ASSERT_EQ(1, writer.writeString(u"Name", u"Kvo \u30c9\u30e9\u30a4\u30d0"));
    ASSERT_EQ(1, reader.open());
    uint32_t count = 0;
    ASSERT_EQ(1, reader.readDword(u"count", count));
    EXPECT_EQ(count, 7u);
    CStr name;
    ASSERT_EQ(1, reader.readString(u"Name", name));
    EXPECT_EQ(name.str(), u"Kvo \u30c9\u30e9\u30a4\u30d0");
    // Writing through the read-only handle answers 0, and readString refuses a dword value.
    EXPECT_EQ(0, reader.writeDword(u"Count", 8)) << "opened for reading";
    EXPECT_EQ(0, reader.readString(u"Count", name)) << "a number is not a text";
    ASSERT_EQ(1, writer.deleteValue(u"Count"));
    EXPECT_EQ(0, reader.readDword(u"Count", count));
    // deleteTree removes the key together with every subkey below it, so neither the deeper key
    // nor the key itself opens afterwards. A remote machine that cannot be reached and an empty
    // path both answer 0.
    RegistryKey below(
        nullptr, RegistryKey::LocalMachine, u"Software\\Kvo\\Sub\\Deeper", RegistryKey::accessAll);
    ASSERT_EQ(1, below.create());
    ASSERT_EQ(1, writer.deleteTree());
    EXPECT_EQ(0, below.open());
    EXPECT_EQ(0, reader.open());
    EXPECT_EQ(0,
        RegistryKey(u"remotehost", RegistryKey::LocalMachine, u"Software", RegistryKey::accessAll).create());
    EXPECT_EQ(0, RegistryKey(nullptr, RegistryKey::LocalMachine, u"").deleteTree()) << "never a whole hive";
}

TEST(HealthDriver, DeviceNameBySuiteAndNoDeviceHere)
{
    pkgtest::OwnDrive drive;
    // deviceName starts as the plain name, and the ProductSuite value alone does not change it.
    // Only with the Windows OS record in place does the name move into the Global namespace.
    EXPECT_EQ(HealthDriver::deviceName(), u"\\\\.\\Ostrel");
    drive.registry(
        "[HKLM\\System\\CurrentControlSet\\Control\\ProductOptions]\n"
        "\"ProductSuite\"=hex(7):54,00,65,00,72,00,6d,00,69,00,6e,00,61,00,6c,00,20,00,53,00,65,00,72,"
        "00,76,00,65,00,72,00,00,00,00,00\n");
    EXPECT_EQ(HealthDriver::deviceName(), u"\\\\.\\Ostrel") << "no Windows 2000 or later here";
    {
        pkgtest::OsRecord os(pkgtest::windowsRecord());
        EXPECT_EQ(HealthDriver::deviceName(), u"\\\\.\\Global\\Ostrel");
    }
    // No driver is present on the test drive, so open answers 0 and isOpen stays false.
    HealthDriver driver;
    EXPECT_EQ(0, driver.open());
    EXPECT_FALSE(driver.isOpen());
}
