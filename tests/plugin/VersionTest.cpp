// Firmware version order of the array's devices and packages, and the version map at start-up.
#include "PluginTestSupport.h"

#include "array/ControllerInfo.h"
#include "flash/FlashWorkflow.h"
#include "flash/TarqDevice.h"

namespace {

// Fixture for version tests that compare and map firmware versions through the run state's
// targets, versionKeySuffix and romVersion.
class Versions : public ::testing::Test {
protected:
    // Each test builds a new run state with freshRunState, so values set by an earlier test's rows
    // do not carry over.
    void SetUp() override { state_ = plugintest::freshRunState(); }
    TarqVantorComponent* state_ = nullptr;
};

TEST_F(Versions, DeviceVersionAgainstPackageVersion)
{
    // A row sets model into targets, suffix into versionKeySuffix, and deviceId and device onto
    // the device; given is the package version. expected is -1 when the device ranks below it, 0
    // when equal and 1 when above, so GT280R011 against GT280P010 gives -1 because R ranks below
    // P.
    struct Row {
        const char* name;
        const char* model;
        const char* suffix;
        const char* deviceId;
        const char* device;
        const char* given;
        int expected;
    };
    const Row rows[] = {
        { "BuildLetterRRanksBelowP", "XR1", "", "XR1", "GT280R010", "GT280P010", -1 },
        { "BuildLetterPRanksAboveR", "XR1", "", "XR1", "GT280P010", "GT280R010", 1 },
        { "PlainTextWouldSayNewer", "XR1", "", "XR1", "GT280R011", "GT280P010", -1 },
        { "PrefixesDecide", "XR1", "", "XR1", "GT281R001", "GT280R999", 1 },
        { "PrefixesDecideOlder", "XR1", "", "XR1", "GT279P999", "GT280R000", -1 },
        { "EqualVersions", "XR1", "", "XR1", "GT280R010", "GT280R010", 0 },
        { "PackageStartingWithNkIsPlainText", "XR1", "", "XR1", "NK12345R", "NK12345P", 1 },
        { "ShortVersionIsPlainText", "XR1", "", "XR1", "N003", "N004", -1 },
        { "ShortDeviceVersionIsPlainText", "XR1", "", "XR1", "P00", "R0012345", -1 },
        // Ten characters on the device: five from position 5 of both, so "P0099" against "R01".
        { "TenDecidesTheTail", "XR1", "", "XR1", "GT280P0099", "GT280R01", 1 },
        // Neither 9 nor 10 long: three characters from position 4; the last character takes no part.
        { "EightCharactersTailFromFour", "XR1", "", "XR1", "GT280S01", "GT280R99", 1 },
        { "EightCharactersLastCharacterIgnored", "XR1", "", "XR1", "GT280R02", "GT280R01", 0 },
        // HVX- model: four-character prefixes; the tail from position 4 for neither 9 nor 10 long.
        { "HvxModelFourCharacterPrefix", "HVX-D4", "", "XR1", "GT28R010", "GT29R010", -1 },
        { "HvxModelWithSuffixComparesFromFour", "HVX-D4", "K1", "XR1", "GT280R010A", "GT280R010B", -1 },
        { "HvxModelWithSuffixSwapsFirstLetter", "HVX-D4", "K1", "XR1", "GT28R0109", "GT28P0109", -1 },
        // A chassis on a model that is not HVX-: the whole versions, first letters swapped ("G" stays).
        { "ChassisComparesWholeVersions", "XR1", "", "ROZ-Chassis", "GT280R0100", "GT280R0099", 1 },
        { "ChassisOnHvxModelUsesTails", "HVX-D4", "", "ROZ-Chassis", "GT28R0099", "GT28P0100", -1 },
    };
    // The run state is set before each device is built and compared, because the expected results
    // change with the model and suffix.
    for (const Row& row : rows) {
        state_->targets = { row.model };
        state_->versionKeySuffix = row.suffix;
        TarqDevice device;
        device.setDeviceId(row.deviceId);
        device.setVersion(row.device);
        EXPECT_EQ(device.compareVersion(row.given), row.expected) << row.name;
    }
}

// The setters keep leading and trailing spaces, so any caller that needs trimmed values must trim
// them itself.
TEST_F(Versions, SettersStoreValuesUntrimmed)
{
    TarqDevice device;
    device.setVendor(" SEAGATE ");
    device.setDeviceId(" XR1 ");
    device.setVersion(" N003");
    device.setSerial("S1 ");
    device.setUniqueId(" U");
    EXPECT_EQ(device.getVendor(), " SEAGATE ");
    EXPECT_EQ(device.getDeviceId(), " XR1 ");
    EXPECT_EQ(device.getVersion(), " N003");
    EXPECT_EQ(device.getSerial(), "S1 ");
    EXPECT_EQ(device.getUniqueId(), " U");
}

TEST_F(Versions, PackageGateComparison)
{
    // notNewer is true when first equals or ranks above second. For example, QR230R045 against
    // QR230R044 is true, QR230P044 against QR230R044 is true, and K11 against K112R14 is false.
    struct Row {
        const char* first;
        const char* second;
        bool notNewer;
    };
    const Row rows[] = {
        { "QR230R044", "QR230R044", true },
        { "QR230R045", "QR230R044", true },
        { "QR230R043", "QR230R044", false },
        { "QR230P044", "QR230R044", true },
        { "QR230R044", "QR230P044", false },
        { "QR231R000", "QR230R999", true },
        { "QR229R999", "QR230R000", false },
        { "VN100B004p", "VN100B004p", true },
        { "VN100B005", "VN100B004p", true },
        { "K112R14", "K112R14", true },
        { "K112R15", "K112R14", true },
        { "K112R13", "K112R14", false },
        { "K11", "K112R14", false },
        { "", "", true },
    };
    // Each failure message names both versions, because the rows have no names.
    for (const Row& row : rows)
        EXPECT_EQ(FlashWorkflow::compareFirmwareVersion(row.first, row.second), row.notNewer)
            << row.first << " vs " << row.second;
}

TEST_F(Versions, VersionKeySuffixMapsTheRomVersion)
{
    // ver_map holds one entry per line: a key of rom version and suffix, then the version it maps
    // to. N004-K2 has only spaces after its key.
    kvotest::TempDir dir;
    dir.write("ver_map", "N004-K1 N005\nN004-K2  \nQR1-mc1 QR9\n");
    // The current folder is switched to the temporary folder for the rest of this test.
    kvotest::CurrentFolder here(dir.path());
    struct Row {
        const char* target;
        const char* suffix;
        const char* rom;
        const char* expected;
    };
    // With HVX-D4, suffix K1 maps N004 to N005. K9 has no entry, so it leaves N004-K9. K2's blank
    // value leaves N004, and an empty suffix also leaves N004. An XR1 target leaves N004 even with
    // K1.
    const Row rows[] = {
        { "HVX-D4", "K1", "N004", "N005" },
        { "HVX-D4", "K9", "N004", "N004-K9" },
        { "HVX-D4", "K2", "N004", "N004" },
        { "HVX-D4", "", "N004", "N004" },
        { "XR1", "K1", "N004", "N004" },
    };
    for (const Row& row : rows) {
        state_->targets = { row.target };
        state_->versionKeySuffix = row.suffix;
        state_->romVersion = row.rom;
        FlashWorkflow::applyVersionKeySuffix();
        EXPECT_EQ(state_->romVersion, row.expected) << row.suffix;
    }
    // Suffix x has no entry, yet the controller still maps to QR9. The key is its version joined
    // with mcFw (QR1-mc1), not versionKeySuffix.
    state_->targets = { "HVX-D4" };
    state_->versionKeySuffix = "x";
    ControllerInfo controller;
    controller.version = "QR1";
    controller.mcFw = "mc1";
    FlashWorkflow::mapControllerVersion(controller);
    EXPECT_EQ(controller.version, "QR9");
}

} // namespace
