// The device model: trimmed properties, unique id, description, version order, tree moves and walkers.
#include "framework/Error.h"
#include "framework/RootDevice.h"

#include "TestDevice.h"

#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <thread>

namespace {

using kvotest::TestDevice;

// Adds nothing to RootDevice, so every expectation on it below is RootDevice's own behaviour; it
// serves as the top of the trees built in these tests.
class TestRoot : public RootDevice { };

// A fresh device has its flag on, action skip, no parent and no children, and the flag is a plain
// setter.
TEST(Device, InitialState)
{
    TestDevice device;
    EXPECT_TRUE(device.getFlag());
    EXPECT_EQ(device.getAction(), ActionSkip);
    EXPECT_EQ(device.getParent(), nullptr);
    EXPECT_TRUE(device.getChildren().empty());
    device.setFlag(false);
    EXPECT_FALSE(device.getFlag());
}

TEST(Device, SettersStoreTrimmedText)
{
    // Only spaces are trimmed, from both ends: a leading tab and a trailing CR LF stay. An
    // embedded NUL ends the text, so "ab\0cd" is stored as "ab", and " \0 x" is cut to " " and
    // then trimmed to "".
    const std::pair<std::string, std::string> cases[] = {
        { "  GS0B  ", "GS0B" },
        { "     ", "" },
        { "\tGS0B ", "\tGS0B" },
        { "GS0B\r\n", "GS0B\r\n" },
        { " a b ", "a b" },
        { std::string("ab\0cd", 5), "ab" },
        { std::string(" \0 x", 4), "" },
    };
    for (const auto& [given, stored] : cases) {
        TestDevice device;
        device.setVendor(given);
        device.setDeviceId(given);
        device.setVersion(given);
        device.setSerial(given);
        device.setUniqueId(given);
        device.setDescription(given);
        device.setType(given);
        EXPECT_EQ(device.getVendor(), stored);
        EXPECT_EQ(device.getDeviceId(), stored);
        EXPECT_EQ(device.getVersion(), stored);
        EXPECT_EQ(device.getSerial(), stored);
        EXPECT_EQ(device.getType(), stored);
        // When nothing usable is stored, these two getters build a value of their own (see the
        // tests below), so they are compared only when the stored text is not empty.
        if (!stored.empty()) {
            EXPECT_EQ(device.getUniqueId(), stored);
            EXPECT_EQ(device.getDescription(), stored);
        }
    }
}

// name becomes the test's suffix through the lambda given to INSTANTIATE_TEST_SUITE_P.
struct UniqueIdCase {
    const char* name;
    std::string vendor, deviceId, serial;
    std::string uniqueId;
};

class UniqueIdTest : public ::testing::TestWithParam<UniqueIdCase> { };

TEST_P(UniqueIdTest, BuiltFromVendorDeviceIdAndSerial)
{
    const UniqueIdCase& c = GetParam();
    TestDevice device;
    device.setVendor(c.vendor);
    device.setDeviceId(c.deviceId);
    device.setSerial(c.serial);
    EXPECT_EQ(device.getUniqueId(), c.uniqueId);
}

// The id is "DARI;DARI;", then the vendor cut to 8 characters, then the device id cut to 16, then
// the serial whole, joined by '+'. A '+' inside a field gets a backslash, and padding with spaces
// counts that backslash: "AB+C" becomes "AB\+C" plus 3 spaces. "ABCDEFG+" stays at 9 characters
// rather than being split between the backslash and the plus. If any of the three fields is empty,
// the id is empty.
INSTANTIATE_TEST_SUITE_P(Cases, UniqueIdTest,
    ::testing::Values(
        UniqueIdCase { "PlusEscapedAndPadded", "AB+C", "X", "12", "DARI;DARI;AB\\+C   +X               +12" },
        UniqueIdCase { "LongVendorCut", "VERYLONGVENDOR", "ST4000NM0023", "Z1Z",
            "DARI;DARI;VERYLONG+ST4000NM0023    +Z1Z" },
        UniqueIdCase {
            "CutBetweenBackslashAndPlus", "ABCDEFG+", "D", "S", "DARI;DARI;ABCDEFG\\+D               +S" },
        UniqueIdCase {
            "LongDeviceIdCut", "V", "0123456789ABCDEFGHIJ", "S", "DARI;DARI;V       +0123456789ABCDEF+S" },
        UniqueIdCase {
            "SerialWholeAndEscaped", "V", "D", "S+1+2", "DARI;DARI;V       +D               +S\\+1\\+2" },
        UniqueIdCase { "EmptyVendor", "", "D", "S", "" }, UniqueIdCase { "EmptyDeviceId", "V", "", "S", "" },
        UniqueIdCase { "EmptySerial", "V", "D", "", "" }),
    [](const auto& info) { return std::string(info.param.name); });

// Without a serial the id stays empty and is built again on the next call. Once built it is kept,
// so a later serial is ignored. "SEAGATE" is 7 characters and gets 1 pad space to reach 8;
// "ST4000" is 6 and gets 10 to reach 16.
TEST(Device, UniqueIdRetriedUntilItCanBeBuiltThenKept)
{
    TestDevice device;
    device.setVendor("SEAGATE");
    device.setDeviceId("ST4000");
    EXPECT_EQ(device.getUniqueId(), "");
    device.setSerial("Z1Z0");
    EXPECT_EQ(device.getUniqueId(), "DARI;DARI;SEAGATE +ST4000          +Z1Z0");
    device.setSerial("other");
    EXPECT_EQ(device.getUniqueId(), "DARI;DARI;SEAGATE +ST4000          +Z1Z0");
}

// The description is the product, a space, 'V' and the version. It is fixed at the first get, so a
// later setVersion leaves it unchanged.
TEST(Device, DescriptionBuiltOnceFromProductAndVersion)
{
    TestDevice device("ST4000", "GS0B");
    EXPECT_EQ(device.getDescription(), "ST4000 VGS0B");
    device.setVersion("GS0C");
    EXPECT_EQ(device.getDescription(), "ST4000 VGS0B");
}

// An override of the device id getter is what the product id and the XML see.
class RenamedDevice : public TestDevice {
public:
    std::string getDeviceId() override { return "renamed"; }
};

// getProductId goes through the virtual getDeviceId rather than reading the stored value, so the
// override's "renamed" wins over "stored".
TEST(Device, ProductIdFollowsTheDeviceIdOverride)
{
    RenamedDevice device;
    device.setDeviceId("stored");
    EXPECT_EQ(device.getProductId(), "renamed");
}

TEST(Device, CompareVersionIsBytewise)
{
    // The result is -1, 0 or 1, and a prefix sorts first. "\xE9" above "A" shows that bytes
    // compare unsigned. "a" above "B" shows there is no case folding. "GS10" below "GS9" shows
    // there is no numeric ordering of digits.
    const std::tuple<std::string, std::string, int> cases[] = {
        { "GS0B", "GS0B", 0 },
        { "GS0A", "GS0B", -1 },
        { "GS0C", "GS0B", 1 },
        { "GS0", "GS0B", -1 },
        { "GS0B", "GS0", 1 },
        { "", "A", -1 },
        { "", "", 0 },
        { "\xE9", "A", 1 },
        { "a", "B", 1 },
        { "GS10", "GS9", -1 },
    };
    for (const auto& [mine, given, expected] : cases) {
        TestDevice device("D", mine);
        EXPECT_EQ(device.compareVersion(given), expected) << mine << " vs " << given;
    }
}

// Each of these operations throws NotImplemented with code 9 and the text "9: " followed by the
// qualified name.
TEST(Device, UnimplementedOperationsThrowNotImplemented)
{
    TestDevice device;
    const std::pair<std::function<void()>, std::string> cases[] = {
        { [&] { device.discoverDevices(); }, "9: DoviDev::Device::discoverDevices" },
        { [&] { device.flash(); }, "9: DoviDev::Device::flash" },
        { [&] { device.SEP_flash(); }, "9: DoviDev::Device::SEP_flash" },
    };
    for (const auto& [call, text] : cases) {
        try {
            call();
            ADD_FAILURE() << "no exception for " << text;
        } catch (const error::DataTemplate<error::NotImplemented>& e) {
            EXPECT_EQ(std::string(e.what()), text);
            EXPECT_EQ(e.code(), 9);
        }
    }
}

// Setting the same parent again removes the entry and appends it, so the list is b, a, c with a
// once, not a, b, c. Moving a device to another parent removes it from the old one, and nullptr
// detaches it.
TEST(Device, SetParentKeepsOneEntryAndMovesBetweenParents)
{
    TestRoot root;
    TestDevice a("a"), b("b"), c("c"), other("other");
    a.setParent(&root);
    b.setParent(&root);
    a.setParent(&root);
    c.setParent(&root);
    EXPECT_EQ(root.getChildren(), (std::vector<Device*> { &b, &a, &c }));
    EXPECT_EQ(a.getParent(), &root);

    b.setParent(&other);
    EXPECT_EQ(root.getChildren(), (std::vector<Device*> { &a, &c }));
    EXPECT_EQ(other.getChildren(), (std::vector<Device*> { &b }));

    c.setParent(nullptr);
    EXPECT_EQ(c.getParent(), nullptr);
    EXPECT_EQ(root.getChildren(), (std::vector<Device*> { &a }));
}

// Four threads each take every fourth index. All 400 attaches to the one root must arrive, so no
// concurrent insertion is lost.
TEST(Device, ConcurrentAttachesAllArrive)
{
    TestRoot root;
    std::vector<std::unique_ptr<TestDevice>> devices;
    for (int i = 0; i < 400; ++i)
        devices.push_back(std::make_unique<TestDevice>("d" + std::to_string(i)));
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int i = t; i < 400; i += 4)
                devices[i]->setParent(&root);
        });
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(root.getChildren().size(), 400u);
}

// Selects devices with any action other than skip; the component argument is not used.
bool planned(Device* device, VantorComponent*)
{
    return device->getAction() != ActionSkip;
}

bool everything(Device*, VantorComponent*)
{
    return true;
}

// The walk starts with the root itself, puts each parent before its children, and visits children
// in attach order. With planned, a has skip and is left out, yet its child a2 is still reached, so
// the filter selects nodes without pruning the descent.
TEST(Device, VisitIsDepthFirstPreOrderFromTheRoot)
{
    TestRoot root;
    TestDevice a("a"), a1("a1"), a2("a2"), b("b");
    a.setParent(&root);
    a1.setParent(&a);
    a2.setParent(&a);
    b.setParent(&root);
    std::vector<Device*> all;
    root.visit(everything, nullptr, all);
    EXPECT_EQ(all, (std::vector<Device*> { &root, &a, &a1, &a2, &b }));

    a2.setAction(ActionUpgrade);
    b.setAction(ActionRewrite);
    std::vector<Device*> selected;
    root.visit(planned, nullptr, selected);
    EXPECT_EQ(selected, (std::vector<Device*> { &a2, &b }));
}

// collect appends to the result's existing entries and follows the given list's order, not the
// tree. b has skip, so it is not added a second time, which gives b, c, a.
TEST(Device, CollectFiltersInListOrder)
{
    TestRoot root;
    TestDevice a("a", "", ActionUpgrade), b("b"), c("c", "", ActionDowngrade);
    std::vector<Device*> result { &b };
    root.collect(planned, nullptr, { &c, &b, &a }, result);
    EXPECT_EQ(result, (std::vector<Device*> { &b, &c, &a }));
}

// Two devices count as the same only when both ids are non-empty and equal; two empty ids, or a
// null device, give false.
TEST(Device, SameDeviceNeedsEqualNonEmptyUniqueIds)
{
    TestDevice a, b, c;
    a.setUniqueId("id-1");
    b.setUniqueId("id-1");
    c.setUniqueId("id-2");
    TestDevice emptyA, emptyB;
    EXPECT_TRUE(a.sameDevice(&b));
    EXPECT_FALSE(a.sameDevice(&c));
    EXPECT_FALSE(emptyA.sameDevice(&emptyB));
    EXPECT_FALSE(a.sameDevice(nullptr));
}

// On a root the location and kind setters have no effect, and both getters keep returning "Test".
TEST(RootDevice, LocationAndKindAreFixed)
{
    TestRoot root;
    root.setLocation("elsewhere");
    root.setKind("disk");
    EXPECT_EQ(root.getLocation(), "Test");
    EXPECT_EQ(root.getKind(), "Test");
}

// Actions 0 to 3 have their own words; any other value, negative or too large, reads as "skip".
TEST(Device, ActionWords)
{
    const std::pair<int, const char*> cases[] = { { 0, "skip" }, { 1, "downgrade" }, { 2, "rewrite" },
        { 3, "upgrade" }, { 4, "skip" }, { -1, "skip" } };
    for (const auto& [action, word] : cases)
        EXPECT_STREQ(Device::actionWord(action), word) << action;
}

} // namespace
