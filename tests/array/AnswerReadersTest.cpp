// The answer readers of the array client on recorded answer documents.
#include "ArrayTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace arraytest;

namespace {

// ---------------------------------------------------------------------------------------------------------
// Controllers

struct ControllerCase {
    const char* label;
    std::string answer;
    // Expected values; an empty string means the answer leaves that field as a fresh probe has it.
    std::string versionA, versionB, scFwA, productA, productB, vendorA, vendorB, serialA, serialB, generation;
};

class ConfigurationReader : public ::testing::TestWithParam<ControllerCase> { };

// Each case loads one recorded answer, parses it as the configuration listing and compares the two
// records, index 0 for controller A and 1 for B.
TEST_P(ConfigurationReader, FillsBothControllerRecords)
{
    const ControllerCase& c = GetParam();
    ReaderProbe client;
    client.setAnswer(c.answer);
    // parseConfiguration works on whatever answer setAnswer stored just before.
    client.parseConfiguration();
    const ControllerInfo& a = client.getController(0);
    const ControllerInfo& b = client.getController(1);
    // Per the cases, sc-fw fills version only while version is still empty (XJ100R09). A later
    // version or bundle-version replaces it (VN230P02, then A2 in BundleVersionLastWins), and the
    // text unknown leaves the earlier value in place (V1).
    EXPECT_EQ(a.version, c.versionA);
    EXPECT_EQ(b.version, c.versionB);
    // scFw keeps its own value even when version is replaced later. It stays empty in
    // UnknownLeavesFieldAsItWas because unknown is never stored.
    EXPECT_EQ(a.scFw, c.scFwA);
    // Product and vendor are shared: a value read in either controller object lands in both
    // records. A system-information object or a description fills them too; there the product is
    // the description without its first word and without the trailing "Array Controller".
    EXPECT_EQ(a.productId, c.productA);
    EXPECT_EQ(b.productId, c.productB);
    EXPECT_EQ(a.scsiVendorId, c.vendorA);
    EXPECT_EQ(b.scsiVendorId, c.vendorB);
    // Serials are per controller and can also come from the system-redundancy serial properties.
    // In WalkEndsAfterControllerBVersions, reading stops after the controller-b-versions object,
    // so the later SB and VB2 are never read.
    EXPECT_EQ(a.serialNumber, c.serialA);
    EXPECT_EQ(b.serialNumber, c.serialB);
    // Generation is derived from the product id once and then kept. In
    // GenerationFixedAtFirstControllerObject, controller-a without a product already fixes Mk5,
    // and HVX-C1 read later does not change it. The cases map C1/C2 to Mk1, C3/C4 to Mk2, E to
    // Mk3, D1/D2 to Mk4 and others to Mk5; the description-only case leaves it empty.
    EXPECT_EQ(a.generation, c.generation);
    EXPECT_EQ(b.generation, c.generation);
    // None of these answers fills the reserved fields.
    EXPECT_TRUE(a.reserved1.empty() && a.reserved2.empty() && b.reserved1.empty() && b.reserved2.empty());
}

// Entry order: label, answer, then versionA, versionB, scFwA, productA, productB, vendorA,
// vendorB, serialA, serialB and the generation expected for both records. object takes a base
// type, an object name and properties in answer order.
const ControllerCase controllerCases[] = {
    { "ScFwBeforeVersionIsOverwritten",
        document(object("controllers", "controller-a",
            { { "product-id", "HVX-D2 Array" }, { "sc-fw", "VN220R01" }, { "version", "VN230P02" } })),
        "VN230P02", "", "VN220R01", "HVX-D2 Array", "HVX-D2 Array", "", "", "", "", "Mk4" },
    { "ScFwWithoutVersionBecomesVersion",
        document(object(
            "controllers", "controller-a", { { "product-id", "HVX-C3 12" }, { "sc-fw", "XJ100R09" } })),
        "XJ100R09", "", "XJ100R09", "HVX-C3 12", "HVX-C3 12", "", "", "", "", "Mk2" },
    { "BundleVersionLastWins",
        document(object("controllers", "controller-b",
            { { "version", "A1" }, { "bundle-version", "A2" }, { "sc-fw", "A3" },
                { "product-id", "HVX-E 3" } })),
        "", "A2", "", "HVX-E 3", "HVX-E 3", "", "", "", "", "Mk3" },
    { "ProductAndVendorOfBLandInA",
        document(object("controllers", "controller-b",
            { { "scsi-vendor-id", "NK" }, { "product-id", "HVX-C1 7" }, { "serial-number", "SNB" } })),
        "", "", "", "HVX-C1 7", "HVX-C1 7", "NK", "NK", "", "SNB", "Mk1" },
    { "UnknownLeavesFieldAsItWas",
        document(object("controllers", "controller-a", { { "version", "V1" }, { "product-id", "HVX-D1" } })
            + object("controllers", "controller-a-versions",
                { { "version", "unknown" }, { "sc-fw", "unknown" } })),
        "V1", "", "", "HVX-D1", "HVX-D1", "", "", "", "", "Mk4" },
    { "WalkEndsAfterControllerBVersions",
        document(object("controllers", "controller-a", { { "version", "VA" }, { "product-id", "Z9" } })
            + object("controller-versions", "controller-b-versions", { { "version", "VB1" } })
            + object("controllers", "controller-b", { { "version", "VB2" }, { "serial-number", "SB" } })),
        "VA", "VB1", "", "Z9", "Z9", "", "", "", "", "Mk5" },
    { "RedundancySerialsFillBothRecords",
        document(object("system", "system-information", { { "product-id", "HVX-C4" } })
            + object("redundancy", "system-redundancy",
                { { "controller-a-serial-number", "SA1" }, { "controller-b-serial-number", "SB1" } })),
        "", "", "", "HVX-C4", "HVX-C4", "", "", "SA1", "SB1", "Mk2" },
    { "GenerationFixedAtFirstControllerObject",
        document(object("controllers", "controller-a", { { "version", "VA" } })
            + object("controllers", "controller-b", { { "product-id", "HVX-C1 Late" } })),
        "VA", "", "", "HVX-C1 Late", "HVX-C1 Late", "", "", "", "", "Mk5" },
    { "Mk3DescriptionSetsProductOfBoth",
        document(object(
            "controllers", "controllers", { { "description", "NK HVX-E Mk3 1Gb iSCSI Array Controller" } })),
        "", "", "", "HVX-E Mk3 1Gb iSCSI", "HVX-E Mk3 1Gb iSCSI", "", "", "", "", "" },
};

// The lambda names each instance after its label, so a failure reads as
// Answers/ConfigurationReader.FillsBothControllerRecords/<label>.
INSTANTIATE_TEST_SUITE_P(Answers, ConfigurationReader, ::testing::ValuesIn(controllerCases),
    [](const auto& info) { return std::string(info.param.label); });

// Properties named like a ControllerInfo field are copied unchanged. new-property has no field and
// is dropped without disturbing the others.
TEST(ConfigurationReader, ControllerFieldsOfTheirOwnName)
{
    ReaderProbe client;
    // The object is controller-a-versions, so only record A is written, which the mcFw check on
    // record B confirms last.
    client.setAnswer(document(object("controllers", "controller-a-versions",
        { { "mc-fw", "M1" }, { "sc-cpu-type", "C1" }, { "build-date", "D1" }, { "sc-baselevel", "B1" },
            { "sc-memory", "S1" }, { "sc-loader", "L1" }, { "capi-version", "P1" }, { "mc-loader", "ML1" },
            { "ec-fw", "E1" }, { "hw-rev", "H1" }, { "him-rev", "HR1" }, { "him-model", "HM1" },
            { "backplane-type", "BT1" }, { "host-channel_revision", "HC1" },
            { "disk-channel_revision", "DC1" }, { "ip-address", "127.0.10.5" },
            { "new-property", "ignored" } })));
    client.parseConfiguration();
    const ControllerInfo& a = client.getController(0);
    const std::vector<std::string> got = { a.mcFw, a.scCpuType, a.buildDate, a.scBaselevel, a.scMemory,
        a.scLoader, a.capiVersion, a.mcLoader, a.ecFw, a.hwRev, a.himRev, a.himModel, a.backplaneType,
        a.hostChannelRevision, a.diskChannelRevision, a.ipAddress };
    const std::vector<std::string> want = { "M1", "C1", "D1", "B1", "S1", "L1", "P1", "ML1", "E1", "H1",
        "HR1", "HM1", "BT1", "HC1", "DC1", "127.0.10.5" };
    EXPECT_EQ(got, want);
    EXPECT_TRUE(client.getController(1).mcFw.empty());
}

struct ListingCase {
    const char* label;
    const char* model;
    const char* versionA;
    const char* versionB;
    const char* generation;
    bool showVdisks;
};

class ListingChoice : public ::testing::TestWithParam<ListingCase> { };

// usesShowVdisks is true on Mk1 to Mk3. On Mk4 it is true only when B's version contains VN105 or
// A's contains VN100, even inside GVN100R. On Mk5 it is false even with VN105 on both.
TEST_P(ListingChoice, FollowsGenerationAndFirmware)
{
    const ListingCase& c = GetParam();
    ReaderProbe client;
    // Only controller A carries the product id; B's object carries just its version.
    client.setAnswer(document(
        object("controllers", "controller-a", { { "product-id", c.model }, { "version", c.versionA } })
        + object("controllers", "controller-b", { { "version", c.versionB } })));
    client.parseConfiguration();
    EXPECT_EQ(client.getGeneration(), c.generation);
    EXPECT_EQ(client.usesShowVdisks(), c.showVdisks);
}

const ListingCase listingCases[] = {
    { "C2", "HVX-C2 2U", "X", "Y", "Mk1", true },
    { "C3", "HVX-C3", "X", "Y", "Mk2", true },
    { "E", "HVX-E 4", "X", "Y", "Mk3", true },
    { "D2WithVN105OnB", "HVX-D2 6", "VN220", "VN105R01", "Mk4", true },
    { "D1WithVN100OnA", "HVX-D1", "GVN100R", "Q", "Mk4", true },
    { "D2WithoutOldFirmware", "HVX-D2 6", "VN220", "VN230", "Mk4", false },
    { "Other", "HVX-F 1", "VN105", "VN105", "Mk5", false },
};

INSTANTIATE_TEST_SUITE_P(Models, ListingChoice, ::testing::ValuesIn(listingCases),
    [](const auto& info) { return std::string(info.param.label); });

// ---------------------------------------------------------------------------------------------------------
// Redundancy

struct RedundancyCase {
    const char* label;
    RedundancyInfo record;
    int result;
    int foundA, operationalA, foundB, operationalB;
};

class RedundancyEvaluation : public ::testing::TestWithParam<RedundancyCase> { };

// mapRedundancyStatus needs no answer, only the record. A fresh probe starts with found 0, and the
// call returns 0 or 7 and sets found and operational for both controllers.
TEST_P(RedundancyEvaluation, SetsFlagsAndResult)
{
    const RedundancyCase& c = GetParam();
    ReaderProbe client;
    EXPECT_EQ(client.getController(0).found, 0);
    // In the cases, 7 comes only in Active-Active ULP mode when one installed controller is Down
    // or Failed. It is 0 when both are Operational, when B is Not installed or its serial reads
    // Not Available, and for any other mode.
    EXPECT_EQ(client.mapRedundancyStatus(c.record), c.result);
    EXPECT_EQ(client.getController(0).found, c.foundA);
    // found drops to 0 for B when it is Not installed or its serial is Not Available. operational
    // drops for a Down status but stays 1 for Failed (RedundantButAFailed).
    EXPECT_EQ(client.getController(0).operational, c.operationalA);
    EXPECT_EQ(client.getController(1).found, c.foundB);
    EXPECT_EQ(client.getController(1).operational, c.operationalB);
}

// Record order: mode, redundancy status, A status, B status, A serial, B serial.
const RedundancyCase redundancyCases[] = {
    { "BothOperational", { "Active-Active ULP", "Redundant", "Operational", "Operational", "A1", "B1" }, 0, 1,
        1, 1, 1 },
    { "IndependentCache",
        { "Active-Active ULP", "Redundant with independent cache", "Operational", "Operational", "A1", "B1" },
        0, 1, 1, 1, 1 },
    { "BDown", { "Active-Active ULP", "Operational but not redundant", "Operational", "Down", "A1", "B1" }, 7,
        1, 1, 1, 0 },
    { "BNotInstalled", { "Active-Active ULP", "Down", "Operational", "Not installed", "A1", "B1" }, 0, 1, 1,
        0, 0 },
    { "BSerialNotAvailable",
        { "Active-Active ULP", "Redundant", "Operational", "Operational", "A1", "Not Available" }, 0, 1, 1, 0,
        0 },
    { "OtherModeAlwaysZero", { "Single Controller", "Down", "Down", "Down", "A1", "B1" }, 0, 1, 0, 1, 0 },
    { "RedundantButAFailed", { "Active-Active ULP", "Redundant", "Failed", "Operational", "A1", "B1" }, 7, 1,
        1, 1, 1 },
};

INSTANTIATE_TEST_SUITE_P(States, RedundancyEvaluation, ::testing::ValuesIn(redundancyCases),
    [](const auto& info) { return std::string(info.param.label); });

// parseRedundancy skips objects before system-redundancy, then reads every later object to the end
// whatever its type. The Down values of the extra object therefore replace A's Operational, and a
// property never seen stays empty.
TEST(RedundancyReader, ReadsFromSystemRedundancyToTheEnd)
{
    ReaderProbe client;
    client.setAnswer(document(object("redundancy", "other", { { "redundancy-mode", "Ignored" } })
        + object("redundancy", "system-redundancy",
            { { "redundancy-mode", "Active-Active ULP" }, { "controller-a-status", "Operational" } })
        + object(
            "extra", "later", { { "controller-b-status", "Down" }, { "controller-a-status", "Down" } })));
    RedundancyInfo record;
    EXPECT_TRUE(client.parseRedundancy(record));
    EXPECT_EQ(record.redundancyMode, "Active-Active ULP");
    EXPECT_EQ(record.controllerAStatus, "Down");
    EXPECT_EQ(record.controllerBStatus, "Down");
    EXPECT_EQ(record.redundancyStatus, "");
}

// parseConfiguration evaluates the system-redundancy object into the flags as mapRedundancyStatus
// does: B Down stays found but not operational, and B's serial comes from
// controller-b-serial-number.
TEST(ConfigurationReader, EvaluatesRedundancyIntoFlags)
{
    ReaderProbe client;
    client.setAnswer(document(object("redundancy", "system-redundancy",
        { { "redundancy-mode", "Active-Active ULP" }, { "redundancy-status", "Redundant" },
            { "controller-a-status", "Operational" }, { "controller-a-serial-number", "SA" },
            { "controller-b-status", "Down" }, { "controller-b-serial-number", "SB" } })));
    client.parseConfiguration();
    EXPECT_EQ(client.getController(0).found, 1);
    EXPECT_EQ(client.getController(0).operational, 1);
    EXPECT_EQ(client.getController(1).found, 1);
    EXPECT_EQ(client.getController(1).operational, 0);
    EXPECT_EQ(client.getController(1).serialNumber, "SB");
}

// Without a system-redundancy object, parseRedundancy returns false and parseConfiguration leaves
// the flags as they were. On a fresh probe that is zero, as the summed checks show.
TEST(ConfigurationReader, WithoutRedundancyObjectLeavesTheFlags)
{
    ReaderProbe client;
    const std::string withoutRedundancy = document(
        object("controllers", "controller-a", { { "product-id", "HVX-D4" }, { "serial-number", "SA" } })
        + object("controllers", "controller-b", { { "serial-number", "SB" } }) + status(0));
    client.setAnswer(withoutRedundancy);
    RedundancyInfo record;
    EXPECT_FALSE(client.parseRedundancy(record));
    client.parseConfiguration();
    EXPECT_EQ(client.getController(0).found + client.getController(0).operational, 0);
    EXPECT_EQ(client.getController(1).found + client.getController(1).operational, 0);

    // Flags an earlier answer set stay as they were.
    client.setAnswer(document(object("redundancy", "system-redundancy",
        { { "redundancy-mode", "Active-Active ULP" }, { "controller-a-status", "Operational" },
            { "controller-a-serial-number", "SA" }, { "controller-b-status", "Not installed" } })));
    client.parseConfiguration();
    client.setAnswer(withoutRedundancy);
    client.parseConfiguration();
    EXPECT_EQ(client.getController(0).found, 1);
    EXPECT_EQ(client.getController(0).operational, 1);
    EXPECT_EQ(client.getController(1).found, 0);
    EXPECT_EQ(client.getController(1).operational, 0);
}

// ---------------------------------------------------------------------------------------------------------
// Drives

std::string drive(
    const char* vendor, const char* serial, const char* model = "ST4000", bool vendorFirst = true)
{
    // With vendorFirst the vendor precedes the model, as in a full listing. Otherwise the order is
    // serial, model, vendor, revision, which lets the issue cases show that a vendor read after
    // the model is not tested.
    if (vendorFirst)
        return object("drives", "drive",
            { { "enclosure-id", "0" }, { "slot", "3" }, { "serial-number", serial }, { "vendor", vendor },
                { "model", model }, { "revision", "N003" }, { "type", "SAS" }, { "state", "unknown" } });
    return object("drives", "drive",
        { { "serial-number", serial }, { "model", model }, { "vendor", vendor }, { "revision", "N003" } });
}

// The fourteen properties come in reverse order and each still lands in its field; future-property
// is dropped. Any object named drive counts whatever its base type, and one of another name is
// skipped, hence two drives.
TEST(DriveReader, AllFourteenPropertiesAndAnswerOrder)
{
    ReaderProbe client;
    client.setAnswer(document(
        object("drives", "drive",
            { { "size", "4TB" }, { "status", "Up" }, { "state", "VDISK" }, { "virtual-disk-serial", "VD1" },
                { "job-running", "" }, { "attributes", "A" }, { "dual-port", "1" }, { "type", "SAS" },
                { "revision", "N003" }, { "model", "M1" }, { "vendor", "HGST" }, { "serial-number", "S1" },
                { "slot", "7" }, { "enclosure-id", "1" }, { "future-property", "x" } })
        + object("drive", "drive", { { "serial-number", "S2" } })
        + object("drives", "not-a-drive", { { "serial-number", "S3" } })));
    client.parseDrives();
    ASSERT_EQ(client.getDrives().size(), 2u);
    const DriveInfo& d = client.getDrives()[0];
    const std::vector<std::string> got
        = { d.enclosureId, d.slot, d.serialNumber, d.vendor, d.model, d.revision, d.type, d.dualPort,
              d.attributes, d.jobRunning, d.virtualDiskSerial, d.state, d.status, d.size };
    const std::vector<std::string> want
        = { "1", "7", "S1", "HGST", "M1", "N003", "SAS", "1", "A", "", "VD1", "VDISK", "Up", "4TB" };
    EXPECT_EQ(got, want);
    EXPECT_EQ(client.getDrives()[1].serialNumber, "S2");

    // A second parse replaces the drive list, and the state text unknown is kept as written.
    client.setAnswer(document(drive("HGST", "S9")));
    client.parseDrives();
    ASSERT_EQ(client.getDrives().size(), 1u);
    EXPECT_EQ(client.getDrives()[0].serialNumber, "S9");
    EXPECT_EQ(client.getDrives()[0].state, "unknown");
}

struct IssueCase {
    const char* label;
    std::string answer;
    std::vector<std::string> withIssues;
};

class KnownIssueSerials : public ::testing::TestWithParam<IssueCase> { };

TEST_P(KnownIssueSerials, SeagateSerialPrefixesAgainstTheList)
{
    // The list is read from HDDWithIssuesSNs in the current folder, so the test writes it in a
    // temporary folder and switches into that folder for its scope.
    kvotest::TempDir dir;
    // The third line ends in a blank, which stays part of its entry.
    dir.write("HDDWithIssuesSNs", "Z1X2C3V4\nAB12\nQQQQQQQQ \n");
    CurrentFolder here(dir.path());
    ReaderProbe client;
    client.setAnswer(GetParam().answer);
    client.parseDrives();
    EXPECT_EQ(client.getDrivesWithIssues(), GetParam().withIssues);
}

// A drive is listed when its vendor matches the upper-case vendor of the hit cases exactly and its
// serial begins with a line of the list. Z1X2C3V4ABCD matches Z1X2C3V4, AB12 matches AB12, and
// QQQQQQQQ1 never matches the entry with the trailing blank. Hits keep answer order.
const IssueCase issueCases[] = {
    { "SeagateHit", document(drive("SEAGATE", "Z1X2C3V4ABCD")), { "Z1X2C3V4ABCD" } },
    { "OtherLetterCase", document(drive("Seagate", "Z1X2C3V4ABCD")), {} },
    { "OtherVendor", document(drive("HGST", "Z1X2C3V4ABCD")), {} },
    { "ShortSerialWhole", document(drive("SEAGATE", "AB12")), { "AB12" } },
    { "PrefixNotListed", document(drive("SEAGATE", "Z1X2C3V5ABCD")), {} },
    { "TrailingBlankLineNeverMatches", document(drive("SEAGATE", "QQQQQQQQ1")), {} },
    { "VendorAfterModelNotTested", document(drive("SEAGATE", "Z1X2C3V4ABCD", "ST4000", false)), {} },
    { "AnswerOrder", document(drive("SEAGATE", "AB12") + drive("SEAGATE", "Z1X2C3V4XYZ")),
        { "AB12", "Z1X2C3V4XYZ" } },
};

INSTANTIATE_TEST_SUITE_P(Drives, KnownIssueSerials, ::testing::ValuesIn(issueCases),
    [](const auto& info) { return std::string(info.param.label); });

// Each parse appends its hits without clearing the list, so reading the same answer twice lists
// the serial twice.
TEST(DriveReader, KnownIssueListOnlyGrows)
{
    kvotest::TempDir dir;
    dir.write("HDDWithIssuesSNs", "Z1X2C3V4\n");
    CurrentFolder here(dir.path());
    ReaderProbe client;
    client.setAnswer(document(drive("SEAGATE", "Z1X2C3V4ABCD")));
    client.parseDrives();
    client.parseDrives();
    EXPECT_EQ(client.getDrivesWithIssues(), (std::vector<std::string> { "Z1X2C3V4ABCD", "Z1X2C3V4ABCD" }));
}

TEST(DriveReader, LogsEachDriveFound)
{
    kvotest::TempDir dir;
    LogCapture log(dir);
    ReaderProbe client;
    client.setAnswer(document(drive("SEAGATE", "S1")));
    client.parseDrives();
    // The log line names the type, then vendor and model, then enclosure:slot and revision in
    // parentheses.
    EXPECT_NE(log.text().find("Found SAS disk: SEAGATE ST4000 (0:3 N003)"), std::string::npos);
}

// ---------------------------------------------------------------------------------------------------------
// Disk-groups

std::string diskGroup(const char* basetype, const char* name, const char* serial, const char* status)
{
    // status comes before serial-number here, the order readVdiskStatus needs to report a status.
    return object(basetype, name,
        { { "name", "dg01" }, { "status", status }, { "serial-number", serial }, { "job-running", "" },
            { "is-job-auto-abortable", "true" } });
}

// On Mk5 only disk-group objects are read. The first object of each serial is kept with its status
// (SER1 stays FTOL, not CRIT), and a later parse adds new serials instead of replacing the list:
// SER1, SER2, SER4.
TEST(VdiskReader, KeepsTheFirstOfEachSerialAndNeverEmpties)
{
    ReaderProbe client;
    // The generation must be set before chooseVdiskCommand, which picks the listing from it.
    client.setGeneration("Mk5");
    client.chooseVdiskCommand();
    client.setAnswer(document(diskGroup("disk-groups", "disk-group", "SER1", "FTOL")
        + diskGroup("disk-groups", "disk-group", "SER1", "CRIT")
        + diskGroup("disk-groups", "disk-group", "SER2", "UP")
        + diskGroup("virtual-disks", "virtual-disk", "SER3", "UP")));
    client.parseVdisks();
    client.setAnswer(document(diskGroup("disk-groups", "disk-group", "SER4", "UP")));
    client.parseVdisks();
    ASSERT_EQ(client.getVdisks().size(), 3u);
    EXPECT_EQ(client.getVdisks()[0].serialNumber, "SER1");
    EXPECT_EQ(client.getVdisks()[0].status, "FTOL");
    EXPECT_EQ(client.getVdisks()[0].isJobAutoAbortable, "true");
    EXPECT_EQ(client.getVdisks()[1].serialNumber, "SER2");
    EXPECT_EQ(client.getVdisks()[2].serialNumber, "SER4");
}

// On Mk2 the virtual-disk listing is chosen, so the disk-group object is ignored and only SER3 is
// read.
TEST(VdiskReader, ReadsVirtualDisksOnlyWithShowVdisks)
{
    ReaderProbe client;
    client.setGeneration("Mk2");
    client.chooseVdiskCommand();
    client.setAnswer(document(diskGroup("disk-groups", "disk-group", "SER1", "FTOL")
        + diskGroup("virtual-disks", "virtual-disk", "SER3", "UP")));
    client.parseVdisks();
    ASSERT_EQ(client.getVdisks().size(), 1u);
    EXPECT_EQ(client.getVdisks()[0].serialNumber, "SER3");
}

struct StatusCase {
    const char* label;
    std::string answer;
    std::string key;
    std::string expected;
};

class VdiskStatusReader : public ::testing::TestWithParam<StatusCase> { };

// readVdiskStatus gives the status of the disk group or virtual disk whose serial equals the key,
// or BLANK when none matches.
TEST_P(VdiskStatusReader, AnswersTheQueriedDiskGroup)
{
    ReaderProbe client;
    client.setVdiskKey(GetParam().key);
    client.setAnswer(GetParam().answer);
    EXPECT_EQ(client.readVdiskStatus(), GetParam().expected);
}

// A first object of another kind gives BLANK. A status written after the serial, or one left over
// from an earlier object, is not counted, and both give empty text instead of BLANK.
const StatusCase statusCases[] = {
    { "Found",
        document(diskGroup("disk-groups", "disk-group", "S1", "FTOL")
            + diskGroup("disk-groups", "disk-group", "S2", "CRIT")),
        "S2", "CRIT" },
    { "VirtualDisk", document(diskGroup("virtual-disks", "virtual-disk", "S1", "FTDN")), "S1", "FTDN" },
    { "Missing", document(diskGroup("disk-groups", "disk-group", "S1", "FTOL")), "S9", "BLANK" },
    { "OtherObjectFirst", document(status(0) + diskGroup("disk-groups", "disk-group", "S1", "FTOL")), "S1",
        "BLANK" },
    { "SerialBeforeStatus",
        document(object("disk-groups", "disk-group", { { "serial-number", "S1" }, { "status", "FTOL" } })),
        "S1", "" },
    { "StatusDoesNotCarryOver",
        document(diskGroup("disk-groups", "disk-group", "S1", "FTOL")
            + object("disk-groups", "disk-group", { { "serial-number", "S2" } })),
        "S2", "" },
};

INSTANTIATE_TEST_SUITE_P(Listings, VdiskStatusReader, ::testing::ValuesIn(statusCases),
    [](const auto& info) { return std::string(info.param.label); });

struct StateCase {
    const char* label;
    std::string answer;
    std::string expected;
};

class DriveStateReader : public ::testing::TestWithParam<StateCase> { };

// readDriveState reads only the first object. It gives its state if that object is a drive, and
// BLANK when it is something else, has no state, or the answer has no objects.
TEST_P(DriveStateReader, AnswersTheFirstDriveState)
{
    ReaderProbe client;
    client.setAnswer(GetParam().answer);
    EXPECT_EQ(client.readDriveState(), GetParam().expected);
}

const StateCase stateCases[] = {
    { "State",
        document(object("drives", "drive", { { "serial-number", "S" }, { "state", "VDISK" } }) + status(0)),
        "VDISK" },
    { "FirstObjectNotDrive", document(status(0) + object("drives", "drive", { { "state", "AVAIL" } })),
        "BLANK" },
    { "NoState", document(object("drives", "drive", { { "serial-number", "S" } })), "BLANK" },
    { "Empty", document(""), "BLANK" },
};

INSTANTIATE_TEST_SUITE_P(Disks, DriveStateReader, ::testing::ValuesIn(stateCases),
    [](const auto& info) { return std::string(info.param.label); });

// ---------------------------------------------------------------------------------------------------------
// Users and groups

struct AccessCase {
    const char* label;
    const char* objectName;
    std::string answer;
    bool manage;
    bool ftpAccess;
};

class AccessReader : public ::testing::TestWithParam<AccessCase> { };

TEST_P(AccessReader, ReadsRoleAndFtpAccess)
{
    const AccessCase& c = GetParam();
    ReaderProbe client;
    client.setAnswer(c.answer);
    // parseUser reads user objects and parseUserGroup usergroup objects; each returns whether
    // manage access was found.
    const bool manage = std::string(c.objectName) == "user" ? client.parseUser() : client.parseUserGroup();
    EXPECT_EQ(manage, c.manage);
    EXPECT_EQ(client.ftpAccess(), c.ftpAccess);
}

// Manage comes from roles or access-level containing manage in any letter case, and the last one
// read decides. FTP needs a lower-case x under an interface-access-ftp name of any case, and in
// the cases holds only when manage holds at the end. A first object of another kind gives false.
const AccessCase accessCases[] = {
    { "ManageWithFtp", "user",
        document(object("users", "user",
            { { "username", "admin" }, { "roles", "monitor, MANAGE" }, { "interface-access-ftp", "x" } })),
        true, true },
    { "AccessLevelManage", "user",
        document(object("users", "user", { { "access-level", "Manage" }, { "interface-access-FTP", "x" } })),
        true, true },
    { "ManageWithoutFtp", "user",
        document(object("users", "user", { { "roles", "manage" }, { "interface-access-ftp", "" } })), true,
        false },
    { "FtpCapitalXIsNotAccess", "user",
        document(object("users", "user", { { "roles", "manage" }, { "interface-access-ftp", "X" } })), true,
        false },
    { "NoManageKeepsFlag", "user",
        document(object("users", "user", { { "roles", "monitor" }, { "interface-access-ftp", "x" } })), false,
        false },
    { "OtherObjectEndsFirst", "user",
        document(
            status(0) + object("users", "user", { { "roles", "manage" }, { "interface-access-ftp", "x" } })),
        false, false },
    { "LastRoleWins", "user",
        document(object("users", "user",
            { { "roles", "manage" }, { "interface-access-ftp", "x" }, { "access-level", "monitor" } })),
        false, false },
    { "Group", "usergroup",
        document(object(
            "usergroups", "usergroup", { { "roles", "standard,manage" }, { "interface-access-ftp", "x" } })),
        true, true },
    { "UserObjectForGroupReader", "usergroup",
        document(object("users", "user", { { "roles", "manage" }, { "interface-access-ftp", "x" } })), false,
        false },
};

INSTANTIATE_TEST_SUITE_P(Answers, AccessReader, ::testing::ValuesIn(accessCases),
    [](const auto& info) { return std::string(info.param.label); });

// Once set, the FTP flag survives a later answer without the x.
TEST(AccessReader, FtpAccessIsNeverCleared)
{
    ReaderProbe client;
    client.setAnswer(
        document(object("users", "user", { { "roles", "manage" }, { "interface-access-ftp", "x" } })));
    EXPECT_TRUE(client.parseUser());
    client.setAnswer(
        document(object("users", "user", { { "roles", "manage" }, { "interface-access-ftp", "" } })));
    EXPECT_TRUE(client.parseUser());
    EXPECT_TRUE(client.ftpAccess());
}

TEST(WhoamiReader, ReadsLogonUserDetail)
{
    ReaderProbe client;
    client.setAnswer(document(object("logon-user-detail", "logon-user-detail",
        { { "logon-usergroup", "Storage Admins" }, { "logon-user", "jdoe" },
            { "logon-user-type", "LDAP" } })));
    client.parseWhoami();
    EXPECT_EQ(client.logonUser(), "jdoe");
    EXPECT_EQ(client.logonUserType(), "LDAP");
    EXPECT_EQ(client.getLogonUserGroup(), "Storage Admins");

    // Details come only from a first object of type logon-user-detail. With a status object first,
    // nothing changes and the earlier user and group stay.
    client.setAnswer(document(status(0)
        + object("logon-user-detail", "logon-user-detail",
            { { "logon-user", "other" }, { "logon-usergroup", "G" } })));
    client.parseWhoami();
    EXPECT_EQ(client.logonUser(), "jdoe");
    EXPECT_EQ(client.getLogonUserGroup(), "Storage Admins");
}

struct LdapCase {
    const char* label;
    std::string answer;
    bool enabled;
};

class LdapReader : public ::testing::TestWithParam<LdapCase> { };

TEST_P(LdapReader, SetsLdapEnabled)
{
    ReaderProbe client;
    // Each case starts from the enabled state, so ObjectMissingKeepsValue shows that a missing
    // property leaves the flag alone.
    client.setAnswer(
        document(object("ldap-parameters", "ldap-parameters", { { "ldap-protocol", "Enabled" } })));
    client.parseLdapParameters();
    ASSERT_TRUE(client.isLdapEnabled());
    client.setAnswer(GetParam().answer);
    client.parseLdapParameters();
    EXPECT_EQ(client.isLdapEnabled(), GetParam().enabled);
}

// Disabled in any letter case disables and any other text enables. The property counts in any
// object, and the last one read wins.
const LdapCase ldapCases[] = {
    { "Disabled", document(object("ldap-parameters", "ldap-parameters", { { "ldap-protocol", "Disabled" } })),
        false },
    { "DisabledAnyCase",
        document(object("ldap-parameters", "ldap-parameters", { { "ldap-protocol", "DISABLED" } })), false },
    { "OtherText",
        document(object("ldap-parameters", "ldap-parameters", { { "ldap-protocol", "Starting" } })), true },
    { "LastWins",
        document(object("ldap-parameters", "ldap-parameters", { { "ldap-protocol", "Disabled" } })
            + object("x", "y", { { "ldap-protocol", "enabled" } })),
        true },
    { "ObjectMissingKeepsValue", document(status(0)), true },
};

INSTANTIATE_TEST_SUITE_P(Answers, LdapReader, ::testing::ValuesIn(ldapCases),
    [](const auto& info) { return std::string(info.param.label); });

struct ProtocolCase {
    const char* label;
    std::string answer;
    bool ftp, sftp, offersSftp, sftpByUs;
    int sftpPort;
    std::string sshPort;
};

class ProtocolReader : public ::testing::TestWithParam<ProtocolCase> { };

TEST_P(ProtocolReader, ReadsFlagsAndPorts)
{
    const ProtocolCase& c = GetParam();
    ReaderProbe client;
    client.setAnswer(c.answer);
    client.parseProtocols();
    EXPECT_EQ(client.isFtpEnabled(), c.ftp);
    EXPECT_EQ(client.isSftpEnabled(), c.sftp);
    EXPECT_EQ(client.isSftpAvailable(), c.offersSftp);
    EXPECT_EQ(client.getSftpEnabledByUs(), c.sftpByUs);
    EXPECT_EQ(client.getSftpPort(), c.sftpPort);
    EXPECT_EQ(client.sshPort(), c.sshPort);
}

// ftp counts as enabled unless it reads exactly Disabled. An sftp property marks SFTP as offered,
// and Disabled there also sets the enabled-by-us flag. sftp-port is read as a leading number ("
// +2022x" gives 2022) and ends the walk, so later ssh-port and ftp are not read. Properties count
// in any object.
const ProtocolCase protocolCases[] = {
    { "SftpDisabledMarkedForUs",
        document(object("security-communications-protocols", "protocols",
            { { "ftp", "Enabled" }, { "sftp", "Disabled" }, { "ssh-port", "22" }, { "sftp-port", "1022" } })),
        true, false, true, true, 1022, "22" },
    { "FtpDisabledOtherCaseCountsEnabled",
        document(object("p", "protocols", { { "ftp", "disabled" }, { "telnet", "Enabled" } })), true, false,
        false, false, 0, "" },
    { "FtpDisabled", document(object("p", "protocols", { { "ftp", "Disabled" } })), false, false, false,
        false, 0, "" },
    { "SftpPortEndsTheWalk",
        document(object("p", "protocols",
            { { "sftp", "Enabled" }, { "sftp-port", " +2022x" }, { "ssh-port", "22" },
                { "ftp", "Disabled" } })),
        true, true, true, false, 2022, "" },
    { "SftpPortNotANumber", document(object("p", "protocols", { { "sftp-port", "none" } })), true, false,
        false, false, 0, "" },
    { "AnyObject",
        document(object("a", "a", { { "sftp", "Enabled" } }) + object("b", "b", { { "ssh-port", "2222" } })),
        true, true, true, false, 0, "2222" },
};

INSTANTIATE_TEST_SUITE_P(Answers, ProtocolReader, ::testing::ValuesIn(protocolCases),
    [](const auto& info) { return std::string(info.param.label); });

// ---------------------------------------------------------------------------------------------------------
// Return code

struct ReturnCodeCase {
    const char* label;
    std::string answer;
    bool success;
};

class ReturnCodeCheck : public ::testing::TestWithParam<ReturnCodeCase> { };

TEST_P(ReturnCodeCheck, DecidesSuccess)
{
    ReaderProbe client;
    client.setAnswer(GetParam().answer);
    EXPECT_EQ(client.checkReturnCode(), GetParam().success);
}

// Only the first return-code counts. 0, a missing one and a non-numeric text pass; any other
// number, negatives included, fails. So does an answer the XML reader cannot parse, an empty one
// or a cut one.
const ReturnCodeCase returnCodeCases[] = {
    { "Zero", document(status(0)), true },
    { "One", document(status(1)), false },
    { "Missing", document(object("users", "user", { { "roles", "manage" } })), true },
    { "FirstCounts", document(status(0) + status(1)), true },
    { "NotDecimal", document(object("status", "status", { { "return-code", "abc" } })), true },
    { "Negative", document(object("status", "status", { { "return-code", "-10000" } })), false },
    { "Malformed",
        "<?xml version=\"1.0\"?><RESPONSE><OBJECT name=\"a\"><PROPERTY name=\"x\">1</OBJECT></RESPONSE>",
        false },
    { "Empty", "", false },
    { "Truncated", document(status(0)).substr(0, 60), false },
};

INSTANTIATE_TEST_SUITE_P(Answers, ReturnCodeCheck, ::testing::ValuesIn(returnCodeCases),
    [](const auto& info) { return std::string(info.param.label); });

TEST(ReturnCodeCheck, LogsTheReaderError)
{
    kvotest::TempDir dir;
    LogCapture log(dir);
    ReaderProbe client;
    client.setAnswer("<?xml version=\"1.0\"?>\n<RESPONSE><OBJECT></RESPONSE>");
    EXPECT_FALSE(client.checkReturnCode());
    EXPECT_NE(log.text().find("https: XML Reader Error - "), std::string::npos) << log.text();
    EXPECT_NE(log.text().find(" line 2 column "), std::string::npos) << log.text();
}

} // namespace
