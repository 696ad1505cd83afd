// The device tree built from the array records, the drive node's state tests and image steps, and the
// workflow's controller report and disk-group words.
#include "PluginTestSupport.h"

#include "array/Tarq_Info.h"
#include "flash/CompressedImage.h"
#include "flash/FlashWorkflow.h"
#include "flash/TarqDevice.h"
#include "flash/TarqRoot.h"
#include "flash/imgBundle.h"
#include "framework/HostMessages.h"
#include "platform/WideText.h"

#include <filesystem>
#include <memory>

namespace {

// Every controller record carries vendor "NK" and management firmware "MC1". The version map's
// keys are the controller version followed by "-MC1".
ControllerInfo controller(const char* product, const char* version, const char* address, const char* serial)
{
    ControllerInfo c;
    c.scsiVendorId = "NK";
    c.productId = product;
    c.version = version;
    c.ipAddress = address;
    c.serialNumber = serial;
    c.mcFw = "MC1";
    return c;
}

// The drive serial is "SN" plus the slot. Only a slot starting with '2' gets the running job
// "VRSC", so exactly one of the fixture's drives reports a job.
DriveInfo drive(const char* slot, const char* attributes, const char* dualPort, const char* vdisk)
{
    DriveInfo d;
    d.enclosureId = "1";
    d.slot = slot;
    d.serialNumber = std::string("SN") + slot;
    d.vendor = "SEAGATE";
    d.model = "XR1200MM0009";
    d.revision = "N003";
    d.type = "SAS";
    d.dualPort = dualPort;
    d.attributes = attributes;
    d.jobRunning = slot[0] == '2' ? "VRSC" : "";
    d.virtualDiskSerial = vdisk;
    d.state = "LINEAR POOL";
    return d;
}

// SetUp loads the shared Tarq_Info instance with two controllers, three drives and two disk
// groups. TearDown detaches and deletes every node that build put into devices_.
class DeviceTree : public ::testing::Test {
protected:
    void SetUp() override
    {
        state_ = plugintest::freshRunState();
        // The instance is shared by all tests, so SetUp overwrites each record it relies on and
        // empties the enclosure list.
        client_ = Tarq_Info::getInstance();
        client_->getController(0) = controller("HVX-D4", "GT280R010", "127.0.40.11", "CA");
        client_->getController(1) = controller("HVX-D4", "GT280R011", "127.0.40.12", "CB");
        client_->getDrives()
            = { drive("1", "A", "1", "VD1"), drive("2", "B", "0", "VD2"), drive("3", "", "", "") };
        VdiskInfo one { "dg01", "FTOL", "VD1", "", "false" };
        VdiskInfo two { "dg02", "CRIT", "VD2", "VRSC", "true" };
        client_->getVdisks() = { one, two };
        client_->getEnclosures().clear();
    }
    void TearDown() override
    {
        // devices_ owns the nodes. Each node is detached from its parent before deletion.
        for (Device* device : devices_) {
            device->setParent(nullptr);
            delete device;
        }
    }
    // at() throws on a bad index instead of reading past the list. The dynamic_cast yields null
    // for any node that is not a TarqDevice.
    TarqDevice* node(std::size_t i) { return dynamic_cast<TarqDevice*>(devices_.at(i)); }

    TarqVantorComponent* state_ = nullptr;
    Tarq_Info* client_ = nullptr;
    // Outlives TearDown, which detaches the nodes from it.
    TarqRoot root_;
    std::vector<Device*> devices_;
};

TEST_F(DeviceTree, ControllersAndDrivesFromTheRecords)
{
    // build appends controller A, then controller B, then the drives in record order: 2 + 3 = 5
    // nodes. The root's children are exactly that list.
    root_.build(client_, devices_);
    ASSERT_EQ(devices_.size(), 5u);
    EXPECT_EQ(root_.getChildren(), devices_);

    TarqDevice* a = node(0);
    EXPECT_EQ(a->getKind(), "flash");
    EXPECT_EQ(a->getVendor(), "NK");
    EXPECT_EQ(a->getDeviceId(), "HVX-D4");
    EXPECT_EQ(a->getVersion(), "GT280R010");
    EXPECT_EQ(a->getSerial(), "CA");
    EXPECT_EQ(a->getLocation(), "");
    EXPECT_EQ(a->getControllerAddress(), "127.0.40.11");
    EXPECT_EQ(a->getPartnerAddress(), "127.0.40.12");
    EXPECT_EQ(a->getControllerSide(), "A");
    EXPECT_EQ(a->getInterfaceType(), "SAS");
    EXPECT_EQ(a->getFlashStatus(), 0);
    // Controller A reports one abortable entry: serial VD1 with an empty job, matching the first
    // disk-group record's fields.
    EXPECT_EQ(a->getAbortableJobs(), std::vector<std::string> { "" });
    EXPECT_EQ(a->getAbortableSerials(), std::vector<std::string> { "VD1" });
    EXPECT_EQ(a->getAbortableJobCount(), 1);
    EXPECT_EQ(node(1)->getControllerSide(), "B");
    EXPECT_EQ(node(1)->getPartnerAddress(), "127.0.40.11");

    // The first drive's location is enclosure:slot, "1:1", and its disk id uses a dot, "1.1".
    // Drives start with flash status 99 and result state 7, while controllers start at 0.
    TarqDevice* d1 = node(2);
    EXPECT_EQ(d1->getKind(), "disk:");
    EXPECT_EQ(d1->getLocation(), "1:1");
    EXPECT_EQ(d1->getDiskId(), "1.1");
    EXPECT_EQ(d1->getDeviceId(), "XR1200MM0009");
    EXPECT_EQ(d1->getVersion(), "N003");
    EXPECT_EQ(d1->getSerial(), "SN1");
    EXPECT_EQ(d1->getUsage(), "LINEAR POOL");
    EXPECT_TRUE(d1->isDualPort());
    EXPECT_EQ(d1->getControllerAddress(), "127.0.40.11");
    EXPECT_EQ(d1->getControllerSide(), "A");
    EXPECT_EQ(d1->getVdiskName(), "VD1");
    EXPECT_EQ(d1->getVdiskSerialByPosition(), "VD1");
    EXPECT_EQ(d1->getVdiskStatus(), "FTOL");
    EXPECT_EQ(d1->getVdiskAbortable(), "false");
    EXPECT_EQ(d1->getFlashStatus(), 99);
    EXPECT_EQ(d1->getResultState(), 7);
    EXPECT_EQ(d1->getInterfaceType(), "SAS");

    // The second drive takes the second disk-group record by position (VD2, CRIT), and controller
    // B's address.
    TarqDevice* d2 = node(3);
    EXPECT_FALSE(d2->isDualPort());
    EXPECT_EQ(d2->getControllerAddress(), "127.0.40.12");
    EXPECT_EQ(d2->getJobRunning(), "VRSC");
    EXPECT_EQ(d2->getVdiskSerialByPosition(), "VD2");
    EXPECT_EQ(d2->getVdiskStatus(), "CRIT");

    // The third drive has empty port, vdisk and job fields, so it gets no controller and no disk
    // group.
    TarqDevice* d3 = node(4);
    EXPECT_TRUE(d3->isDualPort()) << "any text but \"0\" is dual-ported, the empty one too";
    EXPECT_EQ(d3->getControllerAddress(), "");
    EXPECT_EQ(d3->getControllerSide(), "");
    EXPECT_EQ(d3->getVdiskSerialByPosition(), "") << "past the end of the disk-group list";
    EXPECT_EQ(d3->getVdiskStatus(), "");

    // Both controllers are HVX-D4, which sets bundledImage in the shared run state.
    EXPECT_TRUE(state_->bundledImage);
}

TEST_F(DeviceTree, NotPresentControllerGetsNoNode)
{
    // A controller whose version is "Not Present" is skipped, giving 1 + 3 = 4 nodes. The
    // remaining node is B, which still names A's address as its partner.
    client_->getController(0).version = "Not Present";
    root_.build(client_, devices_);
    ASSERT_EQ(devices_.size(), 4u);
    EXPECT_EQ(node(0)->getControllerSide(), "B");
    EXPECT_EQ(node(0)->getPartnerAddress(), "127.0.40.11");
}

TEST_F(DeviceTree, BundledImageFollowsTheControllerModels)
{
    struct Row {
        const char* a;
        const char* b;
        bool bundled;
    };
    // bundledImage depends on both product ids and on their order: C1 paired with E2 gives true,
    // but E2 paired with C2 gives false.
    const Row rows[] = {
        { "HVX-C1", "HVX-C1", false },
        { "HVX-C2x", "HVX-C2x", false },
        { "HVX-C3", "HVX-C3", true },
        { "HVX-C1", "HVX-E2", true },
        { "HVX-E2", "HVX-C2", false },
    };
    for (const Row& row : rows) {
        client_->getController(0).productId = row.a;
        client_->getController(1).productId = row.b;
        // Each row builds a fresh root. TearDown is called by hand to delete that row's nodes, and
        // devices_ is then cleared so the fixture's own TearDown does not delete them again.
        TarqRoot root;
        root.build(client_, devices_);
        EXPECT_EQ(state_->bundledImage, row.bundled) << row.a << " " << row.b;
        TearDown();
        devices_.clear();
    }
}

TEST_F(DeviceTree, ControllerVersionFromTheVersionMap)
{
    kvotest::TempDir dir;
    // Each line is a key, a space and a mapped value. Controller B's line has two spaces, so its
    // mapped value is empty.
    dir.write("ver_map", "GT280R010-MC1 GT280R099\nGT280R011-MC1  x\n");
    state_->targets = { "HVX-D4" };
    state_->versionKeySuffix = "K1";
    {
        // build reads ver_map from the current folder. CurrentFolder switches to the temporary
        // folder for this scope only, so it is restored before the checks.
        kvotest::CurrentFolder here(dir.path());
        root_.build(client_, devices_);
    }
    EXPECT_EQ(node(0)->getVersion(), "GT280R099");
    EXPECT_EQ(node(1)->getVersion(), "GT280R011") << "an empty mapped value keeps the version";
    EXPECT_EQ(node(2)->getVersion(), "N003") << "drives keep theirs";
}

TEST_F(DeviceTree, ControllerReportInTheLiveText)
{
    // The found and operational flags choose between "Found - address  FW Ver" and "Not Found",
    // and between "Operational" and "Down", for each side.
    client_->getController(0).found = 1;
    client_->getController(0).operational = 1;
    client_->getController(1).found = 0;
    FlashWorkflow workflow;
    workflow.controllerReport();
    // liveMessage holds UTF-16 text, so it is converted to UTF-8 before searching.
    const std::string live = platform::utf16ToUtf8(std::u16string(liveMessage));
    EXPECT_NE(
        live.find(
            "Controller A Found - 127.0.40.11  FW Ver: GT280R010\r\nController A Status -  Operational \r\n"
            "Controller B Not Found.\r\n"),
        std::string::npos)
        << live;
    client_->getController(0).operational = 0;
    client_->getController(1).found = 1;
    client_->getController(1).operational = 1;
    workflow.controllerReport();
    const std::string later = platform::utf16ToUtf8(std::u16string(liveMessage));
    EXPECT_NE(
        later.find("Controller A Status -  Down \r\nController B Found - 127.0.40.12  FW Ver: GT280R011\r\n"),
        std::string::npos);
}

TEST_F(DeviceTree, DiskGroupStateWords)
{
    const std::pair<const char*, const char*> rows[]
        = { { "CRIT", "Critical" }, { "QTOF", "Quarantined offline" }, { "QTCR", "Quarantined critical" },
              { "QTDN", "Quarantined with down disk" }, { "STOP", "Stop" }, { "OFFL", "Offline" },
              { "UNKN", "Unknown" }, { "DMGD", "Damaged" }, { "XYZW", "XYZW" } };
    // healthText maps each four-letter disk-group code to words and returns an unknown code
    // unchanged, as XYZW shows.
    for (const auto& [code, words] : rows)
        EXPECT_EQ(FlashWorkflow::healthText(code), words);
}

TEST_F(DeviceTree, DriveStateTests)
{
    TarqDevice drive;
    // The location "2:14" becomes the disk id "2.14" by swapping the colon for a dot.
    drive.setLocation("2:14");
    EXPECT_EQ(drive.getDiskId(), "2.14");
    drive.setUsage("LEFTOVR");
    EXPECT_TRUE(drive.isLeftover());
    // setVdiskAnswer sets both the disk-group state and the usage, so replacing LEFTOVR with VDISK
    // clears isLeftover. CRIT counts as unhealthy, while FTOL, UP and FTDN do not.
    drive.setVdiskAnswer("CRIT", "VDISK");
    EXPECT_EQ(drive.getVdiskState(), "CRIT");
    EXPECT_EQ(drive.getUsage(), "VDISK");
    EXPECT_FALSE(drive.isLeftover());
    EXPECT_TRUE(drive.isVdiskUnhealthy());
    for (const char* healthy : { "FTOL", "UP", "FTDN" }) {
        drive.setVdiskAnswer(healthy, "VDISK");
        EXPECT_FALSE(drive.isVdiskUnhealthy()) << healthy;
    }
}

TEST_F(DeviceTree, UpdateFunctionByInterfaceAndVendor)
{
    struct Row {
        const char* type;
        const char* vendor;
        const char* fallback;
        const char* expected;
    };
    // SAS types give General_SAS and sSAS gives SSD_SAS. SATA picks by vendor; vendor ATA takes
    // the fallback name, and the fallback NON gives no type. WDC and NVMe also give an empty type.
    const Row rows[] = {
        { "SAS", "NKDRIVE", "NON", "General_SAS" },
        { "SAS MDL", "x", "NON", "General_SAS" },
        { "sSAS", "x", "NON", "SSD_SAS" },
        { "SATA", "HITACHI HUA", "NON", "HITACHI_SATA" },
        { "SATA", "MAXTOR", "NON", "MAXTOR_SATA" },
        { "SATA", "SEAGATE", "NON", "SEAGATE_SATA" },
        { "SATA", "ATA", "NON", "" },
        { "SATA", "ATA", "SEAGATE", "SEAGATE_SATA" },
        { "SATA", "WDC", "NON", "" },
        { "NVMe", "SEAGATE", "NON", "" },
    };
    for (const Row& row : rows) {
        TarqDevice device;
        device.setInterfaceType(row.type);
        device.setVendor(row.vendor);
        EXPECT_EQ(device.imageTypeFor(row.fallback), row.expected) << row.type << " " << row.vendor;
    }
}

TEST_F(DeviceTree, UnsupportedDriveGetsNoFlashFile)
{
    TarqDevice device;
    device.setInterfaceType("NVMe");
    state_->silent = true;
    // NVMe has no image type, so bundleImage returns kNoFile instead of a file name.
    EXPECT_EQ(device.bundleImage(), kNoFile);
}

// The sample package's image goes through the image code: decrypted, bundled with the drive's model record.
TEST_F(DeviceTree, SamplePackageImageBundlesForADrive)
{
    kvotest::TempDir dir;
    // The package holds the encrypted hvxdrive.img.fw. romImage names the decrypted file that
    // bundleImage works from.
    ASSERT_TRUE(plugintest::makeSamplePackage(dir.path()));
    state_->romImage = "hvxdrive.img";
    state_->romVersion = "N004";
    std::string file;
    {
        kvotest::CurrentFolder here(dir.path());
        TarqDevice device;
        device.setVendor("SEAGATE");
        device.setDeviceId("XR1200MM0009");
        device.setInterfaceType("SAS");
        file = device.bundleImage();
        // Checked while the node lives: its destructor removes the image file in any case.
        EXPECT_FALSE(std::filesystem::exists("hvxdrive.img")) << "no decrypted image is left behind";
        EXPECT_TRUE(std::filesystem::exists("hvxdrive.img.fw")) << "the package's encrypted image stays";
    }
    // romImage is cleared so later tests see no image.
    state_->romImage.clear();
    ASSERT_NE(file, kNoFile);
    // The bundle name is vendor, model and romVersion joined by underscores, with the ".fla"
    // extension.
    EXPECT_EQ(file, "SEAGATE_XR1200MM0009_N004.fla");
    EXPECT_GT(std::filesystem::file_size(dir.file(file)), 65536u);
}

TEST_F(DeviceTree, UncompressImageOnlyTouchesCompressedImages)
{
    kvotest::TempDir dir;
    dir.write("plain.img", "not compressed");
    state_->romImage = dir.file("plain.img");
    TarqDevice device;
    // A file not in block format is left alone: the call returns 0 and romImage is unchanged.
    EXPECT_EQ(device.uncompressImage(), 0);
    EXPECT_EQ(state_->romImage, dir.file("plain.img"));

    // A compressed image: one block of the image code's own format.
    std::vector<uint8_t> data(5000);
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<uint8_t>(i * 7);
    uint8_t header[kBlockHeaderSize] = {};
    const uint32_t size = static_cast<uint32_t>(data.size());
    // memcpy stores the image size in host byte order. The block is written as a single 5000-byte
    // block.
    std::memcpy(header + kBlockImageSizeOffset, &size, 4);
    std::memcpy(header + kBlockDescriptionOffset, "SCSI Drive sample", 17);
    const std::string packed = dir.file("packed.img");
    ASSERT_TRUE(writeBlockFile(header, platform::utf8ToUtf16(packed), data.data(), data.size(), 1, 5000));
    state_->romImage = packed;
    // imageUsable is static and shared by every TarqDevice. It is lowered first so that only a
    // good uncompress can raise it again.
    TarqDevice::setImageUsable(false);
    EXPECT_EQ(device.uncompressImage(), 0);
    EXPECT_TRUE(TarqDevice::imageUsable());
    // The output is written beside the input with the suffix "_unc", and romImage is redirected to
    // that file.
    EXPECT_EQ(state_->romImage, packed + "_unc");
    EXPECT_EQ(kvotest::readFile(packed + "_unc"), std::string(data.begin(), data.end()));

    // A damaged one: the flag stays down for every later drive.
    std::string bytes = kvotest::readFile(packed);
    // Flipping the last byte damages the block, so the read fails, the flag drops and romImage
    // keeps the packed name.
    bytes[bytes.size() - 1] ^= 0x5A;
    dir.write("packed.img", bytes);
    state_->romImage = packed;
    EXPECT_EQ(device.uncompressImage(), UncompressReadFailed);
    EXPECT_FALSE(TarqDevice::imageUsable());
    EXPECT_EQ(state_->romImage, packed);
    // The static flag and romImage are restored so later tests start from the default state.
    TarqDevice::setImageUsable(true);
    state_->romImage.clear();
}

} // namespace
