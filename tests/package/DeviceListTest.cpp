// Device enumeration over a prepared sysfs tree: hardware-id forms, classes, sizes and id search.
#include "PackageTestSupport.h"
#include "framework/package/CWin2000DeviceList.h"
#include "platform/PciDeviceScan.h"
#include "platform/PnpDeviceScan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace {

// Reads one device's hardware ids in two calls: the first, with no buffer, must return 0 and
// report the byte size; the second, with a buffer of that size, must return 1. The
// double-terminated list is then split into separate strings.
std::vector<std::u16string> idsOf(const CWin2000DeviceList& list, int index)
{
    uint32_t size = 0;
    EXPECT_EQ(0, list.getHardwareIds(index, nullptr, &size));
    // The size is in bytes, two per char16_t. Filling with 0xFFFF means a unit the call never
    // wrote cannot pass for a terminator.
    std::vector<char16_t> buffer(size / 2, 0xFFFF);
    EXPECT_EQ(1, list.getHardwareIds(index, buffer.data(), &size));
    std::vector<std::u16string> ids;
    size_t i = 0;
    // An empty string, that is a terminator right after another one, ends the list. The bounds
    // check keeps a list with no closing terminator from running past the buffer.
    while (i < buffer.size() && buffer[i] != 0) {
        std::u16string id(buffer.data() + i);
        i += id.size() + 1;
        ids.push_back(id);
    }
    // With the ids "AB" and "C" the buffer holds A B 0 C 0 0, six units. The loop stops at i = 5
    // on the closing terminator, so the size must be i + 1.
    EXPECT_EQ(buffer.size(), i + 1) << "the list ends with a second terminator";
    return ids;
}

// Copies the null-terminated array that findIds returns and hands the array back to freeIds. A
// null result gives an empty vector, because the loop never dereferences it.
std::vector<std::u16string> takeIds(char16_t** ids)
{
    std::vector<std::u16string> result;
    for (char16_t** p = ids; p != nullptr && *p != nullptr; ++p)
        result.emplace_back(*p);
    CWin2000DeviceList::freeIds(ids);
    return result;
}

// The four ids go from the most to the least specific: with subsystem and revision, with subsystem
// only, then with the class code in six and in four hex digits.
TEST(PciDeviceScan, FormsTheWindowsHardwareIds)
{
    pkgtest::FakeSysfs sysfs;
    sysfs.addDevice(pkgtest::raidController());
    const auto devices = platform::scanPciDevices(sysfs.path());
    ASSERT_EQ(1u, devices.size());
    EXPECT_EQ("0000:00:1f.2", devices[0].address);
    EXPECT_EQ((std::vector<std::u16string> { u"PCI\\VEN_8086&DEV_1234&SUBSYS_00AB1A2B&REV_02",
                  u"PCI\\VEN_8086&DEV_1234&SUBSYS_00AB1A2B", u"PCI\\VEN_8086&DEV_1234&CC_010400",
                  u"PCI\\VEN_8086&DEV_1234&CC_0104" }),
        devices[0].hardwareIds);
    // The class GUID follows from the class code; the controller's code maps to the SCSI adapter
    // class.
    EXPECT_EQ(std::u16string(platform::classScsiAdapter), devices[0].classGuid);
}

// Rows list address, vendor, device, subsystem vendor, subsystem device, revision and class code,
// as the expectations below show. Subsystem vendor 0x17aa and subsystem device 0x2214 become
// SUBSYS_221417AA: device first, in upper case.
TEST(PciDeviceScan, SortsByAddressAndSkipsIncompleteDevices)
{
    pkgtest::FakeSysfs sysfs;
    sysfs.addDevice({ "0000:03:00.0", "0x15b3", "0x1003", "", "", "", "0x0c0600" });
    sysfs.addDevice({ "0000:00:02.0", "0x8086", "0x0a16", "0x17aa", "0x2214", "0x0b", "0x030000" });
    sysfs.addDevice({ "0000:00:1c.0", "0x8086", "", "", "", "", "0x060400" }); // no device id
    // This device has only vendor and device files, and its vendor is not a hex number, so the
    // scan must drop it like the device with no device id.
    sysfs.write("bus/pci/devices/0000:00:1d.0/vendor", "garbage");
    sysfs.write("bus/pci/devices/0000:00:1d.0/device", "0x1234");
    const auto devices = platform::scanPciDevices(sysfs.path());
    // Of the four folders only the two complete ones remain, ordered by address: 0000:00:02.0
    // comes before 0000:03:00.0 although it was added second.
    ASSERT_EQ(2u, devices.size());
    EXPECT_EQ(std::u16string(u"PCI\\VEN_8086&DEV_0A16&SUBSYS_221417AA&REV_0B"), devices[0].hardwareIds[0]);
    EXPECT_EQ(std::u16string(platform::classDisplay), devices[0].classGuid);
    // Missing subsystem and revision files read as zero.
    EXPECT_EQ(std::u16string(u"PCI\\VEN_15B3&DEV_1003&SUBSYS_00000000&REV_00"), devices[1].hardwareIds[0]);
    EXPECT_EQ(std::u16string(platform::classInfiniband), devices[1].classGuid);
}

TEST(PciDeviceScan, ReadsThisMachine)
{
    namespace fs = std::filesystem;
    const fs::path folder = "/sys/bus/pci/devices";
    if (!fs::is_directory(folder) || fs::is_empty(folder))
        GTEST_SKIP() << "no PCI devices visible here";
    const auto devices = platform::scanPciDevices("/sys");
    // Every folder of the real tree must yield a device, so each device this machine shows has to
    // be complete.
    ASSERT_EQ(static_cast<size_t>(std::distance(fs::directory_iterator(folder), fs::directory_iterator())),
        devices.size());
    for (const auto& device : devices) {
        ASSERT_EQ(4u, device.hardwareIds.size()) << device.address;
        const std::u16string& first = device.hardwareIds[0];
        // PCI\VEN_xxxx&DEV_xxxx&SUBSYS_xxxxxxxx&REV_xx has 4 + 8 + 9 + 16 + 7 = 44 characters. The
        // first 37 are the id without revision, and the first 21 are the vendor and device part,
        // which the class-code ids share.
        ASSERT_EQ(44u, first.size()) << device.address;
        EXPECT_EQ(first.substr(0, 37), device.hardwareIds[1]);
        EXPECT_EQ(first.substr(0, 21) + u"&CC_", device.hardwareIds[2].substr(0, 25));
        // Hex digits must appear in upper case only.
        for (char16_t c : first)
            EXPECT_FALSE(c >= u'a' && c <= u'z') << device.address;
    }
}

TEST(PciDeviceScan, MissingTreeHasNoDevices)
{
    // A root that does not exist yields an empty list rather than an error.
    EXPECT_TRUE(platform::scanPciDevices("/nonexistent-sysfs-root").empty());
}

TEST(PnpDeviceScan, AcpiDevicesInTheWindowsIdForms)
{
    struct Row {
        const char* folder;
        const char* hid;
        const char* status;
        std::vector<std::u16string> ids; // empty: not listed
    };
    // An empty status file lists the device, and so do 15 and 11, while 0 and 14 drop it. The hid
    // is upper-cased (acpi0003 becomes ACPI0003) and must be a plain id, so LNXSYSTM, an empty hid
    // and one with a space are left out.
    const Row rows[] = {
        { "PNP0A08:00", "PNP0A08", "", { u"ACPI\\PNP0A08", u"*PNP0A08" } },
        { "PNP0303:00", "PNP0303", "15", { u"ACPI\\PNP0303", u"*PNP0303" } },
        { "ACPI0003:00", "acpi0003", "11", { u"ACPI\\ACPI0003", u"*ACPI0003" } },
        { "PNP0C0A:00", "PNP0C0A", "0", {} }, // status says absent
        { "PNP0C0B:00", "PNP0C0B", "14", {} }, // enabled but not present
        { "LNXSYSTM:00", "LNXSYSTM", "", {} }, // Linux's own id
        { "device:00", "", "", {} }, // no hardware id
        { "QEMU0001:00", "QEMU 01", "", {} }, // not an id
    };
    pkgtest::FakeSysfs sysfs;
    std::vector<std::vector<std::u16string>> expected;
    for (const Row& row : rows) {
        sysfs.addAcpiDevice(row.folder, row.hid, row.status);
        if (!row.ids.empty())
            expected.push_back(row.ids);
    }
    // Sorting by the "*" id gives the folder order the scan uses, since each listed folder name
    // starts with its upper-cased id.
    std::sort(expected.begin(), expected.end(), [](const auto& a, const auto& b) { return a[1] < b[1]; });
    std::vector<std::vector<std::u16string>> found;
    for (const auto& device : platform::scanAcpiDevices(sysfs.path())) {
        found.push_back(device.hardwareIds);
        EXPECT_EQ(std::u16string(platform::classSystem), device.classGuid) << device.address;
    }
    // Sorted by folder name: ACPI0003:00, PNP0303:00, PNP0A08:00.
    EXPECT_EQ(expected, found);
}

// A PnP device yields one id: its first listed one, upper-cased behind "*" (PNP0c02 becomes
// *PNP0C02). A device already listed as ACPI and one with no id are dropped, leaving two.
TEST(PnpDeviceScan, PnpDevicesOutsideTheAcpiNamespace)
{
    pkgtest::FakeSysfs sysfs;
    sysfs.addPnpDevice("00:00", "PNP0501", true); // listed already as an ACPI device
    sysfs.addPnpDevice("00:01", "PNP0c02\nPNP0c01", false);
    sysfs.addPnpDevice("01:01", "CSC0000\nPNPb02f", false);
    sysfs.addPnpDevice("01:02", "", false);
    const auto devices = platform::scanPnpDevices(sysfs.path());
    ASSERT_EQ(2u, devices.size());
    EXPECT_EQ(std::vector<std::u16string> { u"*PNP0C02" }, devices[0].hardwareIds);
    EXPECT_EQ("00:01", devices[0].address);
    EXPECT_EQ(std::vector<std::u16string> { u"*CSC0000" }, devices[1].hardwareIds);
    EXPECT_TRUE(platform::scanPnpDevices("/nonexistent-sysfs-root").empty());
    EXPECT_TRUE(platform::scanAcpiDevices("/nonexistent-sysfs-root").empty());
}

TEST(PnpDeviceScan, ReadsThisMachine)
{
    if (!std::filesystem::is_directory("/sys/bus/acpi/devices"))
        GTEST_SKIP() << "no ACPI namespace visible here";
    for (const auto& device : platform::scanAcpiDevices("/sys")) {
        // Each real ACPI device has exactly the two forms, and they share the id: dropping the
        // five-character "ACPI\" from the first equals dropping the "*" from the second.
        ASSERT_EQ(2u, device.hardwareIds.size()) << device.address;
        EXPECT_EQ(u"ACPI\\", device.hardwareIds[0].substr(0, 5)) << device.address;
        EXPECT_EQ(device.hardwareIds[0].substr(5), device.hardwareIds[1].substr(1)) << device.address;
    }
}

TEST(CWin2000DeviceList, AcpiThenPnpThenPciDevices)
{
    pkgtest::FakeSysfs sysfs;
    sysfs.addDevice(pkgtest::raidController("0000:00:1f.2"));
    sysfs.addAcpiDevice("PNP0A08:00", "PNP0A08");
    sysfs.addPnpDevice("00:01", "PNP0c02", false);
    CWin2000DeviceList list;
    // With true the list runs ACPI devices, then PnP ones, then PCI ones, and enumerate returns
    // the count.
    EXPECT_EQ(3, list.enumerate(true));
    ASSERT_EQ(3, list.count());
    EXPECT_EQ((std::vector<std::u16string> { u"ACPI\\PNP0A08", u"*PNP0A08" }), idsOf(list, 0));
    EXPECT_EQ(std::vector<std::u16string> { u"*PNP0C02" }, idsOf(list, 1));
    EXPECT_EQ(4u, idsOf(list, 2).size());
    // The search ignores letter case and returns the stored spelling of the id that matched.
    // "*pnp0a08" matches only the second form of the ACPI device, and "acpi\pnp0a08" only the
    // first.
    EXPECT_EQ((std::vector<std::u16string> { u"*PNP0A08" }), takeIds(list.findIds(u"*pnp0a08")));
    EXPECT_EQ((std::vector<std::u16string> { u"ACPI\\PNP0A08" }), takeIds(list.findIds(u"acpi\\pnp0a08")));
    // The system class holds the ACPI and PnP devices, the SCSI adapter class the controller.
    CWin2000DeviceList byClass;
    // With false the devices come grouped by class, so the controller, the only SCSI adapter,
    // comes before the system-class ACPI device. The count is still 3.
    EXPECT_EQ(3, byClass.enumerate(false));
    EXPECT_EQ(4u, idsOf(byClass, 0).size());
    EXPECT_EQ(u"ACPI\\PNP0A08", idsOf(byClass, 1)[0]);
}

TEST(CWin2000DeviceList, EnumeratesAllClassesInAddressOrder)
{
    pkgtest::FakeSysfs sysfs;
    sysfs.addDevice(pkgtest::raidController("0000:00:1f.2"));
    sysfs.addDevice({ "0000:00:19.0", "0x8086", "0x153a", "0x17aa", "0x2214", "0x04", "0x020000" });
    sysfs.addDevice({ "0000:00:1b.0", "0x8086", "0x8c20", "0x17aa", "0x2214", "0x04", "0x040300" }); // audio
    CWin2000DeviceList list;
    // Within the PCI part the order is by address: 00:19.0, 00:1b.0, then 00:1f.2. With true, the
    // audio device, whose class the class list leaves out, is listed too.
    EXPECT_EQ(3, list.enumerate(true));
    ASSERT_EQ(3, list.count());
    EXPECT_EQ(std::u16string(u"PCI\\VEN_8086&DEV_153A&SUBSYS_221417AA&REV_04"), idsOf(list, 0)[0]);
    EXPECT_EQ(std::u16string(u"PCI\\VEN_8086&DEV_8C20&SUBSYS_221417AA&REV_04"), idsOf(list, 1)[0]);
    EXPECT_EQ(4u, idsOf(list, 2).size());
}

TEST(CWin2000DeviceList, ClassListEnumeratesInClassOrder)
{
    pkgtest::FakeSysfs sysfs;
    sysfs.addDevice({ "0000:00:02.0", "0x8086", "0x0a16", "0", "0", "0x0b", "0x030000" }); // display
    sysfs.addDevice({ "0000:00:14.0", "0x8086", "0x9c31", "0", "0", "0x04", "0x0c0330" }); // USB
    sysfs.addDevice({ "0000:00:19.0", "0x8086", "0x153a", "0", "0", "0x04", "0x020000" }); // network
    sysfs.addDevice(
        { "0000:00:1b.0", "0x8086", "0x8c20", "0", "0", "0x04", "0x040300" }); // audio: no class here
    sysfs.addDevice(pkgtest::raidController("0000:00:1f.2")); // SCSI adapter
    CWin2000DeviceList list;
    // With false the order follows the classes (SCSI adapter, network, display, then USB) whatever
    // the addresses. The audio device belongs to none of them and is not counted, so 4 of the 5
    // remain.
    ASSERT_EQ(4, list.enumerate(false));
    std::vector<std::u16string> devices;
    for (int i = 0; i < list.count(); ++i)
        devices.push_back(idsOf(list, i)[1].substr(0, 21));
    EXPECT_EQ((std::vector<std::u16string> { u"PCI\\VEN_8086&DEV_1234", u"PCI\\VEN_8086&DEV_153A",
                  u"PCI\\VEN_8086&DEV_0A16", u"PCI\\VEN_8086&DEV_9C31" }),
        devices);
}

TEST(CWin2000DeviceList, HardwareIdSizeRules)
{
    pkgtest::FakeSysfs sysfs;
    sysfs.addDevice(pkgtest::raidController());
    CWin2000DeviceList list;
    list.enumerate(true);
    uint32_t size = 0;
    EXPECT_EQ(0, list.getHardwareIds(0, nullptr, &size));
    const uint32_t needed = size;
    // Each of the four ids takes its characters plus a terminator, and the list one closing
    // terminator: 44, 37, 31 (..&CC_010400) and 29 (..&CC_0104) make 146 units, or 292 bytes.
    EXPECT_EQ(2u * (44 + 1 + 37 + 1 + 31 + 1 + 29 + 1 + 1), needed);
    std::vector<char16_t> buffer(needed / 2, 0);
    // Two bytes short of the need: the call returns 0, sets size to the full need again and leaves
    // the buffer as it was.
    size = needed - 2;
    EXPECT_EQ(0, list.getHardwareIds(0, buffer.data(), &size));
    EXPECT_EQ(needed, size);
    EXPECT_EQ(0, buffer[0]) << "a buffer that is too small stays untouched";
    EXPECT_EQ(1, list.getHardwareIds(0, buffer.data(), &size));
    // With one device, index 1 and index -1 are out of range and return 0, even with a buffer
    // large enough.
    EXPECT_EQ(0, list.getHardwareIds(1, buffer.data(), &size));
    EXPECT_EQ(0, list.getHardwareIds(-1, buffer.data(), &size));
}

TEST(CWin2000DeviceList, FindIdsTakesOneIdPerDevice)
{
    pkgtest::FakeSysfs sysfs;
    sysfs.addDevice(pkgtest::raidController("0000:00:1f.2"));
    sysfs.addDevice(pkgtest::raidController("0000:01:00.0"));
    sysfs.addDevice({ "0000:02:00.0", "0x1000", "0x0079", "0x1000", "0x9260", "0x05", "0x010400" });
    CWin2000DeviceList list;
    list.enumerate(true);
    // A vendor-and-device query yields, for each of the two identical controllers, the id with
    // subsystem and no revision. The same string comes twice: one id per device, not one per
    // matching id.
    EXPECT_EQ((std::vector<std::u16string> {
                  u"PCI\\VEN_8086&DEV_1234&SUBSYS_00AB1A2B", u"PCI\\VEN_8086&DEV_1234&SUBSYS_00AB1A2B" }),
        takeIds(list.findIds(u"pci\\ven_8086&dev_1234")));
    EXPECT_EQ(std::vector<std::u16string> { u"PCI\\VEN_1000&DEV_0079&SUBSYS_92601000" },
        takeIds(list.findIds(u"PCI\\VEN_1000&DEV_0079&SUBSYS_92601000")));
    // A class-code fragment, a vendor no device has and a null query each give a null result
    // rather than an empty array.
    EXPECT_EQ(nullptr, list.findIds(u"&CC_0104"));
    EXPECT_EQ(nullptr, list.findIds(u"PCI\\VEN_10DE"));
    EXPECT_EQ(nullptr, list.findIds(nullptr));
}

TEST(CWin2000DeviceList, EmptyMachine)
{
    pkgtest::FakeSysfs sysfs;
    CWin2000DeviceList list;
    EXPECT_EQ(0, list.enumerate(true));
    // With no devices, index 0 is out of range, so even a size that looks ample gives 0.
    uint32_t size = 100;
    EXPECT_EQ(0, list.getHardwareIds(0, nullptr, &size));
    EXPECT_EQ(nullptr, list.findIds(u""));
}

TEST(W2KDEVINST, EmptyRecordReadsNothing)
{
    // A default-made record holds no device, so the property read returns 0 and reports no size
    // needed.
    W2KDEVINST record;
    uint32_t required = 0;
    EXPECT_EQ(
        0, record.getRegistryProperty(platform::devicePropertyHardwareId, nullptr, nullptr, 0, &required));
    EXPECT_EQ(0u, required);
}

} // namespace
