// The XML report writer and the discovery document that the device tree writes through it.
#include "framework/ReportXML.h"
#include "framework/Error.h"
#include "framework/Logging.h"
#include "framework/RootDevice.h"

#include "TestDevice.h"

#include <gtest/gtest.h>
#include <sstream>

namespace {

using kvotest::TestDevice;

// The constructor writes this before any element, so every expected output starts with it.
const std::string declaration = "<?xml version='1.0' encoding='UTF-8'?>";

// An otherwise empty `RootDevice`, used as the root of each discovery tree.
class TestRoot : public RootDevice { };

TEST(ReportXML, DeclarationAtConstruction)
{
    std::ostringstream out;
    ReportXML report(out);
    EXPECT_EQ(out.str(), declaration);
}

TEST(ReportXML, EscapesTheFiveEntitiesOnly)
{
    // Only <, >, &, ' and " are replaced. Control bytes and UTF-8 bytes pass unchanged, and the &
    // of an existing entity is escaped again. The length-4 string constructor keeps the bytes
    // exact.
    const std::pair<std::string, std::string> cases[] = {
        { "<a & 'b'>\"", "&lt;a &amp; &apos;b&apos;&gt;&quot;" },
        { "plain 1.0", "plain 1.0" },
        { std::string("\x01\t\n\x7f", 4), std::string("\x01\t\n\x7f", 4) },
        { "caf\xC3\xA9 &amp;", "caf\xC3\xA9 &amp;amp;" },
    };
    // Each case is sent through an attribute, text and a valueElement's value attribute, and all
    // three must escape it the same way.
    for (const auto& [text, escaped] : cases) {
        std::ostringstream out;
        {
            ReportXML report(out);
            report.startElement("e");
            report.attribute("a", text);
            report.text(text);
            report.valueElement("v", text, false);
        }
        // The scope above ended, so the report's destructor has already written the closing
        // `</e>`.
        EXPECT_EQ(
            out.str(), declaration + "<e a='" + escaped + "'>" + escaped + "<v value='" + escaped + "'/></e>")
            << text;
    }
}

TEST(ReportXML, ElementWithoutContentHasStartAndEndTag)
{
    std::ostringstream out;
    ReportXML report(out);
    report.startElement("x");
    report.endElement();
    // An element started with `startElement` gets a separate end tag even when empty. Only
    // `valueElement` writes the self-closing form.
    EXPECT_EQ(out.str(), declaration + "<x></x>");
}

TEST(ReportXML, AttributesAfterTheStartTagAreNotWritten)
{
    std::ostringstream out;
    ReportXML report(out);
    report.startElement("a");
    report.attribute("first", "1");
    report.attribute("second", "2");
    report.text("t");
    // Text has already closed the start tag, so this attribute is dropped without an exception, as
    // the output shows.
    report.attribute("late", "3");
    report.endElement();
    EXPECT_EQ(out.str(), declaration + "<a first='1' second='2'>t</a>");
}

TEST(ReportXML, ValueElementSkipsEmptyOnlyWhenAsked)
{
    std::ostringstream out;
    ReportXML report(out);
    report.startElement("r");
    // With true an empty value writes nothing. With false the element is written as value=''.
    report.valueElement("skipped", "", true);
    report.valueElement("kept", "", false);
    report.valueElement("full", "1", true);
    report.endElement();
    EXPECT_EQ(out.str(), declaration + "<r><kept value=''/><full value='1'/></r>");
}

TEST(ReportXML, DestructorClosesInnermostFirst)
{
    std::ostringstream out;
    {
        ReportXML report(out);
        report.startElement("nk_rom_discovery");
        report.startElement("device");
        report.valueElement("device_id", "d", false);
    }
    // The report went out of scope with two elements open, and its destructor closed "device"
    // before the root.
    EXPECT_EQ(out.str(),
        declaration + "<nk_rom_discovery><device><device_id value='d'/></device></nk_rom_discovery>");
}

TEST(ReportXML, TextWithoutElementFailsTheAssertion)
{
    std::ostringstream out;
    ReportXML report(out);
    try {
        report.text("orphan");
        ADD_FAILURE() << "no assertion";
    } catch (const error::Assertion& e) {
        // The whole message is compared, including the failed condition `!m_Body.empty()`.
        EXPECT_STREQ(e.what(), "Assertion Failure: ReportXML(115): !m_Body.empty()");
    }
    // The failed call wrote nothing beyond the declaration.
    EXPECT_EQ(out.str(), declaration);
}

TEST(ReportXML, EndOrAttributeWithoutElementFailsInsteadOfCorrupting)
{
    std::ostringstream out;
    ReportXML report(out);
    // With no element open, both calls throw and the stream still holds only the declaration.
    EXPECT_THROW(report.endElement(), error::Assertion);
    EXPECT_THROW(report.attribute("a", "b"), error::Assertion);
    EXPECT_EQ(out.str(), declaration);
}

class DiscoveryDocumentTest : public ::testing::Test {
protected:
    // Verbose mode changes which devices are written, so each test starts and ends with it off.
    void SetUp() override { util::Logging::instance()->setVerbose(false); }
    void TearDown() override { util::Logging::instance()->setVerbose(false); }

    // The report is destroyed before the stream is read, so all closing tags are in the result.
    std::string write()
    {
        std::ostringstream out;
        {
            ReportXML report(out);
            m_root.writeXml(report);
        }
        return out.str();
    }

    TestRoot m_root;
};

// Every discovery document starts with this root element, with its version attribute and a
// takes_effect value of deferred.
const std::string rootStart
    = declaration + "<nk_rom_discovery version='2.0.0.0'><takes_effect value='deferred'/>";
const std::string rootEnd = "</nk_rom_discovery>";

TEST_F(DiscoveryDocumentTest, NothingPlannedGivesTheRootOnly)
{
    TestDevice a("a", "1", ActionSkip), b("b", "2", ActionSkip);
    a.setParent(&m_root);
    b.setParent(&m_root);
    // In non-verbose mode, devices whose action is `ActionSkip` are left out entirely.
    EXPECT_EQ(write(), rootStart + rootEnd);
}

TEST_F(DiscoveryDocumentTest, UnknownActionIsWrittenAsSkip)
{
    // Action 7 is none of the named actions. The device is still written, and its action shows as
    // skip.
    TestDevice odd("odd", "1", 7);
    odd.setParent(&m_root);
    const std::string body = write();
    EXPECT_NE(body.find("<device><device_id value='odd'/>"), std::string::npos);
    EXPECT_NE(body.find("<action value='skip'/>"), std::string::npos);
}

TEST_F(DiscoveryDocumentTest, FullDeviceElementsInOrder)
{
    TestDevice drive("ST4000NM", "GS0B", ActionUpgrade);
    drive.setVendor("SEAGATE");
    drive.setSerial("Z1Z0");
    drive.setType("hdd");
    drive.setParent(&m_root);
    // Elements come in a fixed order: the ids, vendor, serial, unique_id and description, then
    // fw_item with type, version, active_version, action, a duration of 300 and shared set to no.
    // The product id repeats the device id.
    EXPECT_EQ(write(),
        rootStart
            + "<device><device_id value='ST4000NM'/><product_id value='ST4000NM'/><vendor value='SEAGATE'/>"
              "<serial value='Z1Z0'/><unique_id value='DARI;DARI;SEAGATE +ST4000NM        +Z1Z0'/>"
              "<description value='ST4000NM VGS0B'/><fw_item><type value='hdd'/><version value='GS0B'/>"
              "<active_version value='GS0B'/><action value='upgrade'/><duration value='300'/><shared "
              "value='no'/>"
              "</fw_item></device>"
            + rootEnd);
}

TEST_F(DiscoveryDocumentTest, MinimalDeviceLeavesOutEmptyOptionalValues)
{
    TestDevice drive("", "", ActionDowngrade);
    // A description made only of spaces is not used.
    drive.setDescription("   ");
    drive.setParent(&m_root);
    // The description is built as product id + " V" + version, so only it appears beside the ids.
    EXPECT_EQ(write(),
        rootStart
            + "<device><device_id value=''/><product_id value=''/><description value=' V'/>"
              "<fw_item><version value=''/><active_version value=''/><action value='downgrade'/>"
              "<duration value='300'/><shared value='no'/></fw_item></device>"
            + rootEnd);
}

TEST_F(DiscoveryDocumentTest, ChildrenOfUnwrittenNodesMoveUpALevel)
{
    // The skipped controller is not written. The rewrite drive appears directly under the root,
    // and `other` is nested inside the drive.
    TestDevice controller("ctrl", "C1", ActionSkip), drive("drv", "D1", ActionRewrite), other("oth", "O1", 3);
    controller.setDescription("c");
    drive.setDescription("d");
    other.setDescription("o");
    controller.setParent(&m_root);
    drive.setParent(&controller);
    other.setParent(&drive);
    const std::string body = write();
    const std::string drivePart = "<device><device_id value='drv'/>";
    const std::string otherPart = "<device><device_id value='oth'/>";
    ASSERT_EQ(body.find("value='ctrl'"), std::string::npos);
    const size_t driveAt = body.find(drivePart);
    const size_t otherAt = body.find(otherPart);
    ASSERT_NE(driveAt, std::string::npos);
    ASSERT_NE(otherAt, std::string::npos);
    EXPECT_EQ(body.find(rootStart), 0u);
    // The drive's element starts right after the root start, since the controller wrote nothing in
    // between.
    EXPECT_EQ(driveAt, rootStart.size());
    // The other device sits inside the drive's element: after the drive's fw_item, before its end tag.
    EXPECT_GT(otherAt, body.find("</fw_item>", driveAt));
    // 2 * 9 is the length of two "</device>" tags. The body ends with the end tags of `other` and
    // the drive, then the root's.
    EXPECT_EQ(body.substr(body.size() - 2 * 9 - rootEnd.size()), "</device></device>" + rootEnd);
}

TEST_F(DiscoveryDocumentTest, VerboseWritesEveryNode)
{
    TestDevice a("a", "1", ActionSkip), b("b", "2", ActionSkip);
    a.setParent(&m_root);
    b.setParent(&m_root);
    util::Logging::instance()->setVerbose(true);
    const std::string body = write();
    EXPECT_NE(body.find("<device><device_id value='a'/>"), std::string::npos);
    // In verbose mode skipped devices are written too, in the order they were attached.
    EXPECT_LT(body.find("value='a'"), body.find("value='b'"));
    EXPECT_NE(body.find("<action value='skip'/>", body.find("value='b'")), std::string::npos);
    // No device element follows b's, so b is the last one written.
    EXPECT_EQ(body.find("<device>", body.find("value='b'")), std::string::npos);
}

TEST_F(DiscoveryDocumentTest, ValuesAreEscaped)
{
    TestDevice drive("<id>", "1&2", ActionUpgrade);
    drive.setVendor("O'Neil");
    drive.setParent(&m_root);
    const std::string body = write();
    // Device values pass through the same escaping as any attribute.
    EXPECT_NE(body.find("<device_id value='&lt;id&gt;'/>"), std::string::npos);
    EXPECT_NE(body.find("<vendor value='O&apos;Neil'/>"), std::string::npos);
    EXPECT_NE(body.find("<version value='1&amp;2'/>"), std::string::npos);
}

} // namespace
