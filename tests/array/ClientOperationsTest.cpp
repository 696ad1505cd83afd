// The array client's operations over real HTTPS against the simulated array.
#include "ArrayTestSupport.h"
#include "SimulatedArray.h"
#include "SimulatorSession.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <set>
#include <sstream>
#include <string>
#include <vector>

using namespace arraytest;

namespace {

// Drives the client's operations over HTTPS against simulated arrays: inventory, settings check,
// disk-group query, configuration reread, FTP switch and reachability check. Each test then checks
// what the client reports together with the paths, headers and cookies the array recorded. Most
// tests use a SimulatorSession, which starts the array at its address with an overlay and has the
// client discover it before the test body runs. A test therefore notes the array's request count
// before an operation and cuts the recorded paths there with tail(). The disk-group and
// configuration checks find their listings by the serial number Serial1 and the drive numbers.
const std::string Serial1 = "00c0ff4a2b1c0000a1b2c3d4e5f60001";

// The elements from index from to the end. If from is at or past the end, the result is empty, so
// no iterator past end() is built: with five paths, from 3 gives the last two, and from 7 gives
// none.
std::vector<std::string> tail(const std::vector<std::string>& all, size_t from)
{
    return from < all.size() ? std::vector<std::string>(all.begin() + from, all.end())
                             : std::vector<std::string>();
}

using Session = SimulatorSession;

// The pager command that the settings check and the reread send first after the entry skipped with
// before + 1.
const char* const PagerTimeout = "/api/set/cli-parameters/api/pager/disabled/timeout/300";

TEST(Inventory, LocalUserReadsControllersDrivesAndDiskGroups)
{
    Session s("127.0.20.20");
    ASSERT_TRUE(s.started) << s.array.errors();
    // Two serial prefixes of drives with issues. CurrentFolder makes the temporary directory the
    // working directory, which is where this file was written.
    s.dir.write("HDDWithIssuesSNs", "ZC1A0B2C\nWFK0A1B2\n");
    CurrentFolder here(s.dir.path());
    LogCapture log(s.dir);
    StreamCapture out(s.dir, 1);

    ASSERT_EQ(s.client.runInventory(), 0);
    // Index 0 is discovery's hashed probe; the inventory's log-in, user check and configuration
    // follow it.
    const std::vector<std::string> paths = tail(s.array.paths(), 1);
    EXPECT_EQ(paths,
        (std::vector<std::string> {
            "/api/login/" + md5("manage_!manage"), "/api/show/users/manage", "/api/show/configuration" }));
    // The last request is show configuration; it must carry the API data type, the session key
    // header, and a cookie whose key comes before the user name.
    const std::string command = s.array.requests().back();
    EXPECT_TRUE(contains(command, "dataType=api")) << command;
    EXPECT_TRUE(contains(command, "sessionKey=")) << command;
    EXPECT_TRUE(contains(command, "wbisessionkey=")) << command;
    EXPECT_LT(command.find("wbisessionkey="), command.find("wbiusername=manage")) << command;
    EXPECT_TRUE(contains(out.text(), "Device inventory in progress\n"));

    const ControllerInfo& a = s.client.getController(0);
    const ControllerInfo& b = s.client.getController(1);
    EXPECT_EQ(a.productId, "HVX-D4");
    EXPECT_EQ(b.productId, "HVX-D4");
    EXPECT_EQ(a.scsiVendorId, "NK");
    EXPECT_EQ(a.version, "GT280R010-01");
    EXPECT_EQ(a.scFw, "GTS280R10-01");
    EXPECT_EQ(a.ipAddress, "127.0.30.41");
    EXPECT_EQ(b.ipAddress, "127.0.30.42");
    EXPECT_EQ(a.serialNumber, "DHSI1234A567");
    EXPECT_EQ(b.serialNumber, "DHSI1234B890");
    EXPECT_EQ(a.himRev, "");
    EXPECT_EQ(b.himRev, "2");
    // The four found and operational values of the two controllers add up to 4.
    EXPECT_EQ(a.found + a.operational + b.found + b.operational, 4);
    EXPECT_EQ(a.generation, "Mk5");
    EXPECT_FALSE(s.client.usesShowVdisks());

    ASSERT_EQ(s.client.getDrives().size(), 6u);
    EXPECT_EQ(s.client.getDrives()[2].type, "SAS MDL");
    EXPECT_EQ(s.client.getDrives()[5].state, "LEFTOVR");
    // The second SEAGATE drive names its vendor after its model, so it is not looked up.
    EXPECT_EQ(s.client.getDrivesWithIssues(), (std::vector<std::string> { "ZC1A0B2C3D4E", "ZC1A0B2C9Z9Z" }));
    ASSERT_EQ(s.client.getVdisks().size(), 2u);
    EXPECT_EQ(s.client.getVdisks()[0].serialNumber, Serial1);
    EXPECT_EQ(s.client.getVdisks()[1].jobRunning, "VRSC");

    // Repeated inventories keep six drives and two disk groups, rather than adding to the lists.
    EXPECT_EQ(s.client.runInventory(), 0);
    EXPECT_EQ(s.client.runInventory(), 0);
    EXPECT_EQ(s.client.getDrives().size(), 6u);
    EXPECT_EQ(s.client.getVdisks().size(), 2u);
    // Reported for the first two inventories of the process only.
    EXPECT_LE(count(log.text(), "Device Inventory successful"), 2);
    {
        // A capture of its own, so that only this fourth inventory's lines are counted: it logs
        // its configuration command, number 5, and not the success line.
        kvotest::TempDir later;
        LogCapture laterLog(later);
        EXPECT_EQ(s.client.runInventory(), 0);
        EXPECT_EQ(count(laterLog.text(), "Device Inventory successful"), 0);
        EXPECT_EQ(count(laterLog.text(), "https: Command successful (5)"), 1);
    }
    // The controller summary line names its product id and its version.
    EXPECT_TRUE(contains(log.text(), "Controller A: HVX-D4 (GT280R010-01)"));
}

TEST(Inventory, LdapUserAsksWhoamiAndGroup)
{
    Session s("127.0.20.21", "", "alice@corp.example", "Alice#1");
    ASSERT_TRUE(s.started) << s.array.errors();
    const size_t before = s.array.paths().size();
    LogCapture log(s.dir);
    ASSERT_EQ(s.client.runInventory(), 0);
    // Each command is logged with its number: 17, 19, 18 and 5.
    for (const char* line : { "WHOAMI (17)", "show ldap-parameters (19)",
             "show user-groups \"Storage Admins\" (18)", "show configuration (5)" })
        EXPECT_TRUE(contains(log.text(), line)) << line;
    // The log-in is the bare Basic path. The quoted group name is sent as words, one path segment
    // each: "Storage Admins" becomes %22Storage/Admins%22.
    EXPECT_EQ(tail(s.array.paths(), before),
        (std::vector<std::string> { "/api/login/", "/api/whoami", "/api/show/ldap-parameters",
            "/api/show/user-groups/%22Storage/Admins%22", "/api/show/configuration" }));
    EXPECT_TRUE(s.client.isLdapUser());
    EXPECT_TRUE(s.client.isLdapEnabled());
    EXPECT_EQ(s.client.getLogonUserGroup(), "Storage Admins");
    EXPECT_EQ(s.client.getDrives().size(), 6u);
}

struct RefusalCase {
    const char* label;
    const char* address;
    const char* overlay;
    const char* user;
    const char* password;
    // The inventory's result: 11 where manage access is missing, 19 where FTP access is missing.
    int result;
    const char* console; // nullptr: nothing printed
};

class AccessRefusal : public ::testing::TestWithParam<RefusalCase> { };

TEST_P(AccessRefusal, EndsInventoryAndLatches)
{
    const RefusalCase& c = GetParam();
    Session s(c.address, c.overlay, c.user, c.password);
    ASSERT_TRUE(s.started) << s.array.errors();
    {
        StreamCapture out(s.dir, 1);
        // The capture ends with the block, so the refusal check reads only this inventory's
        // output.
        EXPECT_EQ(s.client.runInventory(), c.result);
        if (c.console != nullptr) {
            EXPECT_TRUE(contains(out.text(), c.console)) << out.text();
        } else {
            EXPECT_FALSE(contains(out.text(), "User does not have")) << out.text();
        }
    }
    // The refusal comes before show configuration is ever sent.
    EXPECT_FALSE(contains(s.array.paths().back(), "configuration"));

    // The latch answers these without any traffic, also after a wait that ended with success.
    const size_t requests = s.array.requests().size();
    // sleep(0) returns 0; the calls that follow show that the refusal result still stands after
    // it.
    EXPECT_EQ(s.client.sleep(0), 0);
    EXPECT_EQ(s.client.enableFtp(), c.result);
    EXPECT_EQ(s.client.runOperation(18), c.result);
    EXPECT_EQ(s.client.runOperation(7), c.result);
    EXPECT_EQ(s.client.checkArraySettings(), c.result);
    EXPECT_EQ(s.client.showConfiguration(), c.result);
    // The count is unchanged: none of the five calls above reached the array.
    EXPECT_EQ(s.array.requests().size(), requests);

    // Inventory still runs.
    EXPECT_EQ(s.client.runInventory(), c.result);
    // Unlike the calls above, the inventory talks to the array again and is refused again with the
    // same result.
    EXPECT_GT(s.array.requests().size(), requests);
}

// Local users print their refusal. Group users print nothing: the backslash name's group lacks
// manage access, and the overlay empties the FTP access of the mail-form user's group.
const RefusalCase refusalCases[] = {
    { "LocalMonitor", "127.0.20.22", "", "monitor", "!monitor", 11,
        "User does not have Manage access rights!\n" },
    { "LocalWithoutFtp", "127.0.20.23", "", "noftp", "!noftp", 19, "User does not have FTP access\n" },
    { "GroupWithoutManage", "127.0.20.24", "", "CORP\\bob", "Bob#1", 11, nullptr },
    { "GroupWithoutFtp", "127.0.20.25",
        "\"ldap\": {\"user_groups\": {\"Storage Admins\": {\"interface-access-ftp\": \"\"}}}",
        "alice@corp.example", "Alice#1", 19, nullptr },
};

INSTANTIATE_TEST_SUITE_P(Simulator, AccessRefusal, ::testing::ValuesIn(refusalCases),
    [](const auto& info) { return std::string(info.param.label); });

struct SettingsCase {
    const char* label;
    const char* address;
    const char* overlay;
    std::vector<std::string> commands; // after the log-in
    // getSftpEnabledByUs: the check switched SFTP on, so runOperation(18) must switch it off
    // again.
    bool sftpByUs;
    bool ftpByUs;
    // 2022 from the overlay, 1022 for rows without SFTP members in their overlay, and 0 where the
    // overlay sets them to null.
    int sftpPort;
};

class SettingsCheck : public ::testing::TestWithParam<SettingsCase> { };

TEST_P(SettingsCheck, DecidesTheProtocolAndRestoresOnlyItsOwnChanges)
{
    const SettingsCase& c = GetParam();
    Session s(c.address, c.overlay);
    ASSERT_TRUE(s.started) << s.array.errors();
    ASSERT_EQ(s.client.runInventory(), 0);

    // Captured after the inventory, so the line checks see only the settings check and the two
    // operations.
    LogCapture log(s.dir);
    size_t before = s.array.paths().size();
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(s.client.checkArraySettings(), 0);
    const auto elapsed = std::chrono::steady_clock::now() - started;
    // Skips the entry that opens the check; the case lists the requests after it.
    std::vector<std::string> paths = tail(s.array.paths(), before + 1);
    EXPECT_EQ(paths, c.commands);
    EXPECT_EQ(s.client.getSftpEnabledByUs(), c.sftpByUs);
    EXPECT_EQ(s.client.getFtpEnabledByUs(), c.ftpByUs);
    EXPECT_EQ(s.client.getSftpPort(), c.sftpPort);
    // The pause after switching SFTP on is 10 s, scaled.
    if (c.sftpByUs) {
        // A lower bound just under the scaled pause, which proves the pause took place; the other
        // rows have no pause to check.
        EXPECT_GE(elapsed, std::chrono::milliseconds(450));
    }

    before = s.array.paths().size();
    // Operation 18 sends the SFTP disable only when the check switched SFTP on itself; otherwise
    // nothing of its own.
    EXPECT_EQ(s.client.runOperation(18), 0);
    paths = tail(s.array.paths(), before + 1);
    EXPECT_EQ(paths,
        c.sftpByUs ? std::vector<std::string> { "/api/set/protocols/sftp/disabled" }
                   : std::vector<std::string> {});
    before = s.array.paths().size();
    // Operation 7 does the same for FTP.
    EXPECT_EQ(s.client.runOperation(7), 0);
    paths = tail(s.array.paths(), before + 1);
    EXPECT_EQ(paths,
        c.ftpByUs ? std::vector<std::string> { "/api/set/protocols/ftp/disabled" }
                  : std::vector<std::string> {});

    const std::string text = log.text();
    EXPECT_TRUE(contains(text, "collecting vdisks details")) << text;
    // Each switching line must appear exactly when its switch was made; the advanced-settings line
    // appears in every row.
    const std::pair<bool, const char*> lines[] = {
        { c.sftpByUs, "Enabling SFTP protocol in controller..\n" },
        { c.sftpByUs, "set protocols Sftp enabled (8)" },
        { c.sftpByUs, "Disabling SFTP protocol in Controller. \n" },
        { c.sftpByUs, "set protocols sftp disabled (35)" },
        { c.ftpByUs, "Enabling FTP protocol in controller..\n" },
        { c.ftpByUs, "set protocols ftp enable (8)" },
        { c.ftpByUs, "Disabling FTP protocol in Controller. \n" },
        { c.ftpByUs, "set protocols ftp disable (35)" },
        { true, "show advanced-settings (10)" },
    };
    for (const auto& [expected, line] : lines)
        EXPECT_EQ(contains(text, line), expected) << line << "\n" << text;
}

// With SFTP reported disabled, the check switches it on. With no SFTP members and FTP disabled, it
// switches FTP on and the port reads 0. A controller with this firmware string and no bundle
// version gets no LDAP query.
const SettingsCase settingsCases[] = {
    { "EnableSftp", "127.0.20.26", "\"protocols\": {\"sftp\": \"Disabled\", \"sftp-port\": \"2022\"}",
        { PagerTimeout, "/api/show/ldap-parameters", "/api/show/protocols", "/api/set/protocols/sftp/enabled",
            "/api/show/advanced-settings", "/api/show/disk-groups" },
        true, false, 2022 },
    { "SftpAlreadyOn", "127.0.20.27", "",
        { PagerTimeout, "/api/show/ldap-parameters", "/api/show/protocols", "/api/show/advanced-settings",
            "/api/show/disk-groups" },
        false, false, 1022 },
    { "EnableFtp", "127.0.20.28",
        "\"protocols\": {\"sftp\": null, \"sftp-port\": null, \"ftp\": \"Disabled\"}",
        { PagerTimeout, "/api/show/ldap-parameters", "/api/show/protocols", "/api/set/protocols/ftp/enabled",
            "/api/show/advanced-settings", "/api/show/disk-groups" },
        false, true, 0 },
    { "FtpAlreadyOn", "127.0.20.29",
        "\"protocols\": {\"sftp\": null, \"sftp-port\": null, \"ftp\": \"Enabled\"}",
        { PagerTimeout, "/api/show/ldap-parameters", "/api/show/protocols", "/api/show/advanced-settings",
            "/api/show/disk-groups" },
        false, false, 0 },
    { "OldFamilySkipsLdap", "127.0.20.30",
        "\"controllers\": {\"A\": {\"versions\": {\"sc-fw\": \"VN220R01\", \"bundle-version\": null}}}",
        { PagerTimeout, "/api/show/protocols", "/api/show/advanced-settings", "/api/show/disk-groups" },
        false, false, 1022 },
};

INSTANTIATE_TEST_SUITE_P(Simulator, SettingsCheck, ::testing::ValuesIn(settingsCases),
    [](const auto& info) { return std::string(info.param.label); });

// Unlike the manage user's check, there is no LDAP query here.
TEST(SettingsCheck, LdapUserGoesStraightToProtocols)
{
    Session s("127.0.20.31", "", "alice@corp.example", "Alice#1");
    ASSERT_TRUE(s.started) << s.array.errors();
    ASSERT_EQ(s.client.runInventory(), 0);
    const size_t before = s.array.paths().size();
    EXPECT_EQ(s.client.checkArraySettings(), 0);
    EXPECT_EQ(tail(s.array.paths(), before + 1),
        (std::vector<std::string> {
            PagerTimeout, "/api/show/protocols", "/api/show/advanced-settings", "/api/show/disk-groups" }));
}

TEST(SettingsCheck, SwitchedServiceIsSeenByTheArray)
{
    Session s("127.0.20.32", "\"protocols\": {\"sftp\": \"Disabled\"}");
    ASSERT_TRUE(s.started) << s.array.errors();
    ASSERT_EQ(s.client.runInventory(), 0);
    ASSERT_EQ(s.client.checkArraySettings(), 0);
    // The first check switched SFTP on, and the array now reports SFTP as on.
    EXPECT_TRUE(s.client.getSftpEnabledByUs());
    // A second check reads SFTP on from the array and leaves it alone.
    const size_t before = s.array.paths().size();
    ASSERT_EQ(s.client.checkArraySettings(), 0);
    // Index before + 4 is the request after show protocols, where the first check sent its set
    // command.
    EXPECT_FALSE(contains(s.array.paths().at(before + 4), "set/protocols")) << s.array.paths().at(before + 4);
    EXPECT_TRUE(s.client.isSftpEnabled());
}

TEST(SettingsCheck, ListingWithoutAnswerEndsByItsWatchdog)
{
    // The disk-group listing is never answered.
    Session s("127.0.20.60", "\"faults\": {\"show disk-groups\": \"hang\"}");
    ASSERT_TRUE(s.started) << s.array.errors();
    ASSERT_EQ(s.client.runInventory(), 0);
    LogCapture log(s.dir);
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(s.client.checkArraySettings(), 0);
    const auto elapsed = std::chrono::steady_clock::now() - started;
    // The check still returns 0, after at least 2.9 s and before the scaled bound, without the
    // request time-out line; so its own wait ended the listing.
    EXPECT_GE(elapsed, std::chrono::milliseconds(2900));
    EXPECT_LT(elapsed, scaledBoundCeiling);
    EXPECT_TRUE(contains(log.text(), "Sleep called is exiting\n")) << log.text();
    EXPECT_FALSE(contains(log.text(), "timed out")) << log.text();
    // Nothing of the abandoned listing reaches the next operation.
    EXPECT_EQ(s.client.sleep(1), 0);
    EXPECT_EQ(s.client.showConfiguration(), 0);
}

TEST(DiskGroupQuery, ReadsDiskGroupAndDriveStateWithoutNewLogin)
{
    Session s("127.0.20.33");
    ASSERT_TRUE(s.started) << s.array.errors();
    ASSERT_EQ(s.client.runInventory(), 0);
    size_t before = s.array.paths().size();
    LogCapture log(s.dir);
    // The result is state, then type; the query asks for the listing and the drive without a
    // log-in.
    EXPECT_EQ(s.client.queryVdisk(Serial1, "1.1"), (std::vector<std::string> { "FTOL", "LINEAR POOL" }));
    EXPECT_TRUE(contains(log.text(), "show disk-groups [" + Serial1 + "] (14)")) << log.text();
    EXPECT_TRUE(contains(log.text(), "show disks 1.1 (15)")) << log.text();
    EXPECT_EQ(tail(s.array.paths(), before),
        (std::vector<std::string> { "/api/show/disk-groups", "/api/show/disks/1.1" }));
    EXPECT_EQ(s.client.getResult(), 0);

    before = s.array.paths().size();
    // A serial that is not in the listing gives BLANK and AVAIL, and the query still sends both
    // requests.
    EXPECT_EQ(s.client.queryVdisk("no-such-serial", "1.5"), (std::vector<std::string> { "BLANK", "AVAIL" }));
    EXPECT_EQ(tail(s.array.paths(), before).size(), 2u);
}

// The session key a logged request carried in its "sessionKey" header and in its "wbisessionkey" cookie ("" for
// none); cookie is false when the request had no cookie header at all.
struct CarriedKey {
    std::string path;
    std::string header;
    std::string cookieKey;
    bool cookie = false;
};

CarriedKey carriedKey(const std::string& requestLine)
{
    CarriedKey carried;
    std::istringstream fields(requestLine);
    std::string field;
    for (int index = 0; std::getline(fields, field, '\t'); ++index) {
        if (index == 2)
            carried.path = field;
        // rfind(prefix, 0) == 0 is a starts-with test; substr(11) drops the 11 characters of
        // "sessionKey=".
        if (field.rfind("sessionKey=", 0) == 0)
            carried.header = field.substr(11);
        if (field.rfind("Cookie=", 0) == 0) {
            carried.cookie = true;
            // Takes the value after the 14 characters of "wbisessionkey=" up to the next ';', or
            // to the end where none follows: find returns npos, and substr clamps.
            // "Cookie=wbisessionkey=k1; wbiusername=manage" gives "k1".
            const size_t at = field.find("wbisessionkey=");
            if (at != std::string::npos)
                carried.cookieKey = field.substr(at + 14, field.find(';', at) - (at + 14));
        }
    }
    return carried;
}

// Checks what reached one controller: log-ins carry no session, commands carry one key in header and cookie
// alike. Returns the keys the commands carried.
std::set<std::string> commandKeys(const SimulatedArray& array)
{
    std::set<std::string> keys;
    // The set keeps each distinct key once, so its size counts sessions, not requests.
    for (const std::string& line : array.requests()) {
        const CarriedKey carried = carriedKey(line);
        if (carried.path.rfind("/api/login/", 0) == 0) {
            EXPECT_EQ(carried.header, "") << line;
            EXPECT_FALSE(carried.cookie) << line;
        } else {
            EXPECT_NE(carried.header, "") << line;
            EXPECT_EQ(carried.cookieKey, carried.header) << line;
            keys.insert(carried.header);
        }
    }
    return keys;
}

// Two controllers keep separate sessions: a key goes only to the address that issued it, and a log-in carries
// none. Each controller is an array of its own here, so that its request log shows what reached it.
TEST(DiskGroupQuery, SendsEachControllerOnlyItsOwnSessionKey)
{
    const std::string a = "127.0.20.150";
    const std::string b = "127.0.20.151";
    kvotest::TempDir dir;
    SimulatedArray arrayA(dir, a);
    SimulatedArray arrayB(dir, b);
    ASSERT_TRUE(arrayA.start()) << arrayA.errors();
    ASSERT_TRUE(arrayB.start()) << arrayB.errors();
    ReaderProbe client;
    client.setCredentials(a, "manage", "!manage");
    discover(client);
    ASSERT_EQ(client.runInventory(), 0);

    // The owner check logs in to controller B; the query that follows goes to A with A's key, no log-in.
    EXPECT_EQ(client.ruthere(b), 0);
    EXPECT_EQ(arrayB.paths(), (std::vector<std::string> { "/api/login/" + md5("manage_!manage") }));
    size_t before = arrayA.paths().size();
    // An error result set beforehand shows that the query itself sets 0.
    client.setResult(Tarq_Info::ResultCommandError);
    EXPECT_EQ(client.queryVdisk(Serial1, "1.1"), (std::vector<std::string> { "FTOL", "LINEAR POOL" }));
    EXPECT_EQ(client.getResult(), 0);
    EXPECT_EQ(tail(arrayA.paths(), before),
        (std::vector<std::string> { "/api/show/disk-groups", "/api/show/disks/1.1" }));

    // A query to an address that issued no key yet logs in there first.
    ReaderProbe other;
    other.setCredentials(a, "manage", "!manage");
    discover(other);
    other.setCredentials(b, "manage", "!manage");
    before = arrayB.paths().size();
    other.setResult(Tarq_Info::ResultCommandError);
    EXPECT_EQ(other.queryVdisk(Serial1, "1.2"), (std::vector<std::string> { "FTOL", "LINEAR POOL" }));
    EXPECT_EQ(other.getResult(), 0);
    EXPECT_EQ(tail(arrayB.paths(), before),
        (std::vector<std::string> {
            "/api/login/" + md5("manage_!manage"), "/api/show/disk-groups", "/api/show/disks/1.2" }));
    // Back on A, the key of its discovery log-in serves again.
    other.setCredentials(a, "manage", "!manage");
    before = arrayA.paths().size();
    EXPECT_EQ(other.queryVdisk(Serial1, "1.2"), (std::vector<std::string> { "FTOL", "LINEAR POOL" }));
    EXPECT_EQ(tail(arrayA.paths(), before),
        (std::vector<std::string> { "/api/show/disk-groups", "/api/show/disks/1.2" }));

    const std::set<std::string> keysA = commandKeys(arrayA);
    const std::set<std::string> keysB = commandKeys(arrayB);
    // A saw two keys, the first client's and the second one's discovery key; B saw one, the second
    // client's key, because the first client sent B no command.
    EXPECT_EQ(keysA.size(), 2u);
    EXPECT_EQ(keysB.size(), 1u);
    for (const std::string& key : keysB)
        EXPECT_EQ(keysA.count(key), 0u) << key;
}

// A disk-group query whose session the controller no longer knows: the array is restarted after the inventory
// (its sessions are gone), then the client's password may be changed and the log-ins faulted.
struct RenewCase {
    const char* label;
    const char* address;
    const char* overlay;
    // Restart the array between the inventory and the query, so that the client's key is unknown to it.
    bool restart;
    // The password of the log-in that the query may make.
    const char* password;
    // queryVdisk's expected result; UP and VDISK are the presets a failed query leaves.
    std::vector<std::string> answer;
    int result;
    // The requests of the query, after the ones of the inventory.
    std::vector<std::string> paths;
    // How often the log says the session ended with an invalid key.
    int renewals;
};

class SessionRenewal : public ::testing::TestWithParam<RenewCase> { };

TEST_P(SessionRenewal, LogsInOnceMoreOnlyForAnInvalidSessionKey)
{
    const RenewCase& c = GetParam();
    Session s(c.address, c.overlay);
    ASSERT_TRUE(s.started) << s.array.errors();
    ASSERT_EQ(s.client.runInventory(), 0);
    if (c.restart) {
        // A restart drops the array's sessions, so the client's key is no longer known to it.
        s.array.stop();
        ASSERT_TRUE(s.array.start()) << s.array.errors();
    }
    // The password that any new log-in of the query uses.
    s.client.setCredentials(c.address, "manage", c.password);
    LogCapture log(s.dir);
    const size_t before = s.array.paths().size();
    s.client.setResult(Tarq_Info::ResultCommandError);
    EXPECT_EQ(s.client.queryVdisk(Serial1, "1.1"), c.answer);
    EXPECT_EQ(s.client.getResult(), c.result);
    std::vector<std::string> expected;
    // "login" stands for the hashed log-in path of the case's password.
    for (const std::string& path : c.paths)
        expected.push_back(path == "login" ? "/api/login/" + md5(std::string("manage_") + c.password) : path);
    EXPECT_EQ(tail(s.array.paths(), before), expected);
    const std::string renewed = "The session at " + std::string(c.address) + " has ended (Invalid session key.)";
    EXPECT_EQ(count(log.text(), renewed), c.renewals) << log.text();

    // The new key serves the next query without a log-in.
    if (c.result == 0) {
        const size_t next = s.array.paths().size();
        EXPECT_EQ(s.client.queryVdisk(Serial1, "1.2")[0], "FTOL");
        EXPECT_EQ(tail(s.array.paths(), next),
            (std::vector<std::string> { "/api/show/disk-groups", "/api/show/disks/1.2" }));
    }
}

const RenewCase renewCases[] = {
    { "RestartedControllerAnswersAfterANewLogIn", "127.0.20.160", "", true, "!manage",
        { "FTOL", "LINEAR POOL" }, 0,
        { "/api/show/disk-groups", "login", "/api/show/disk-groups", "/api/show/disks/1.1" }, 1 },
    // The new log-in is answered as a success, but its key is refused as well: the query fails after one try.
    { "KeyOfTheNewLogInRefusedToo", "127.0.20.161", "\"faults\": {\"login\": 1}", true, "wrong",
        { "UP", "VDISK" }, 7, { "/api/show/disk-groups", "login", "/api/show/disk-groups" }, 1 },
    { "NewLogInRefused", "127.0.20.162", "", true, "wrong", { "UP", "VDISK" }, 12,
        { "/api/show/disk-groups", "login" }, 1 },
    // The same return code with another text is a failed command: no log-in.
    { "OtherFailureIsNoReasonToLogIn", "127.0.20.163", "\"faults\": {\"show disk-groups\": -4}", false,
        "!manage", { "UP", "VDISK" }, 7, { "/api/show/disk-groups" }, 0 },
};

INSTANTIATE_TEST_SUITE_P(Simulator, SessionRenewal, ::testing::ValuesIn(renewCases),
    [](const auto& info) { return std::string(info.param.label); });

TEST(DiskGroupQuery, FailedListingKeepsThePresets)
{
    // Return code 1 on the listing: the query gives up with its presets and never asks for the
    // drive.
    Session s("127.0.20.34", "\"faults\": {\"show disk-groups\": 1}");
    ASSERT_TRUE(s.started) << s.array.errors();
    ASSERT_EQ(s.client.runInventory(), 0);
    const size_t before = s.array.paths().size();
    EXPECT_EQ(s.client.queryVdisk(Serial1, "1.1"), (std::vector<std::string> { "UP", "VDISK" }));
    EXPECT_EQ(tail(s.array.paths(), before), (std::vector<std::string> { "/api/show/disk-groups" }));
}

TEST(DiskGroupQuery, UnknownDriveGivesBlank)
{
    Session s("127.0.20.35");
    ASSERT_TRUE(s.started) << s.array.errors();
    ASSERT_EQ(s.client.runInventory(), 0);
    // The array answers an unknown drive with a failed command: the drive entry keeps its preset.
    EXPECT_EQ(s.client.queryVdisk(Serial1, "9.9"), (std::vector<std::string> { "FTOL", "VDISK" }));
}

struct ListingCase {
    const char* label;
    const char* address;
    const char* overlay;
    bool showVdisks;
};

class ListingCommand : public ::testing::TestWithParam<ListingCase> { };

TEST_P(ListingCommand, FollowsTheGeneration)
{
    const ListingCase& c = GetParam();
    Session s(c.address, c.overlay);
    ASSERT_TRUE(s.started) << s.array.errors();
    ASSERT_EQ(s.client.runInventory(), 0);
    // Both rows report generation Mk4; only the listing command differs.
    EXPECT_EQ(s.client.getGeneration(), "Mk4");
    EXPECT_EQ(s.client.usesShowVdisks(), c.showVdisks);
    EXPECT_EQ(s.client.getVdisks().size(), 2u);
    const size_t before = s.array.paths().size();
    EXPECT_EQ(s.client.queryVdisk(Serial1, "1.2")[0], "FTOL");
    // The query's first request is the listing that the inventory chose.
    EXPECT_EQ(s.array.paths().at(before), c.showVdisks ? "/api/show/vdisks" : "/api/show/disk-groups");
}

const ListingCase listingCases[] = {
    { "D2WithVN105", "127.0.20.36",
        "\"system\": {\"product-id\": \"HVX-D2\"}, \"listings\": [\"vdisks\"], "
        "\"controllers\": {\"B\": {\"versions\": {\"bundle-version\": \"VN105R003\"}}}",
        true },
    { "D2Current", "127.0.20.37", "\"system\": {\"product-id\": \"HVX-D2\"}", false },
};

INSTANTIATE_TEST_SUITE_P(Simulator, ListingCommand, ::testing::ValuesIn(listingCases),
    [](const auto& info) { return std::string(info.param.label); });

TEST(Reread, ShowsSystemThenConfiguration)
{
    Session s("127.0.20.38");
    ASSERT_TRUE(s.started) << s.array.errors();
    ASSERT_EQ(s.client.runInventory(), 0);
    // The drive list is emptied first, so the six drives that follow come from the reread.
    s.client.getDrives().clear();
    const size_t before = s.array.paths().size();
    EXPECT_EQ(s.client.showConfiguration(), 0);
    // After the entry skipped with before + 1: pager, system, then configuration.
    EXPECT_EQ(tail(s.array.paths(), before + 1),
        (std::vector<std::string> { PagerTimeout, "/api/show/system", "/api/show/configuration" }));
    EXPECT_EQ(s.client.getDrives().size(), 6u);
    EXPECT_EQ(s.client.getVdisks().size(), 2u);
}

TEST(EnableFtp, SwitchesFtpOn)
{
    Session s("127.0.20.39");
    ASSERT_TRUE(s.started) << s.array.errors();
    const size_t before = s.array.paths().size();
    // Called right after discovery, with no inventory before it.
    EXPECT_EQ(s.client.enableFtp(), 0);
    EXPECT_EQ(
        tail(s.array.paths(), before + 1), (std::vector<std::string> { "/api/set/protocols/ftp/enabled" }));
    ASSERT_EQ(s.client.runInventory(), 0);
    ASSERT_EQ(s.client.checkArraySettings(), 0);
    // The later settings check reads FTP as on from the array.
    EXPECT_TRUE(s.client.isFtpEnabled());
}

TEST(Reachability, LogsInAndEnds)
{
    Session s("127.0.20.40");
    ASSERT_TRUE(s.started) << s.array.errors();
    const size_t before = s.array.paths().size();
    EXPECT_EQ(s.client.ruthere("127.0.20.40"), 0);
    // Only a hashed log-in is sent, and the log-in state is 0 afterwards.
    EXPECT_EQ(
        tail(s.array.paths(), before), (std::vector<std::string> { "/api/login/" + md5("manage_!manage") }));
    EXPECT_EQ(s.client.getLoginState(), 0);
    s.array.stop();
    // With the array stopped, the check fails with 7.
    EXPECT_EQ(s.client.ruthere("127.0.20.40"), 7);
}

struct FailureCase {
    const char* label;
    const char* address;
    const char* overlay;
    int result;
    const char* logLine;
};

class InventoryFailure : public ::testing::TestWithParam<FailureCase> { };

TEST_P(InventoryFailure, EndsWithItsResult)
{
    const FailureCase& c = GetParam();
    Session s(c.address, c.overlay);
    ASSERT_TRUE(s.started) << s.array.errors();
    // Discovery succeeded, so each fault meets the operation and not the probes.
    ASSERT_EQ(s.client.getLoginState(), 1);
    LogCapture log(s.dir);
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(s.client.runInventory(), c.result);
    const auto elapsed = std::chrono::steady_clock::now() - started;
    // No case may run past the scaled bound, the hanging ones included.
    EXPECT_LT(elapsed, scaledBoundCeiling);
    if (c.logLine != nullptr) {
        EXPECT_TRUE(contains(log.text(), c.logLine)) << log.text();
    }
}

// In rows with "skip": 1 the discovery log-in is answered whole, and the fault meets the
// inventory's log-in. An answer without a return code counts as success; an answer that never
// completes ends with the 3000 ms time-out.
const FailureCase failureCases[] = {
    { "ReturnCodeOne", "127.0.20.41", "\"faults\": {\"show users\": 1}", 7,
        "Exiting - Device inventory failed!" },
    { "Malformed", "127.0.20.42", "\"faults\": {\"show configuration\": \"malformed\"}", 7,
        "https: XML Reader Error - " },
    { "NoReturnCodeIsSuccess", "127.0.20.43", "\"faults\": {\"show configuration\": \"no-return-code\"}", 0,
        "https: Command successful (5)" },
    { "AnswerNeverCompletes", "127.0.20.44", "\"faults\": {\"show configuration\": \"hang\"}", 7,
        "Https request timed out after 3000 ms" },
    { "LoginNeverCompletes", "127.0.20.45", "\"faults\": {\"login\": {\"fault\": \"hang\", \"skip\": 1}}", 7,
        "Https request timed out after 3000 ms" },
    { "LoginNeitherSuccessNorRefusal", "127.0.20.46", "\"faults\": {\"login\": {\"fault\": 3, \"skip\": 1}}",
        7, " Https login error" },
    { "LoginConnectionClosed", "127.0.20.47", "\"faults\": {\"login\": {\"fault\": \"close\", \"skip\": 1}}",
        7, "Https connection error :  " },
    { "CommandConnectionClosed", "127.0.20.48", "\"faults\": {\"show users\": \"close\"}", 7,
        "https: command error" },
    // 3.5 s of answer in eight pieces: longer than the 3 s bound, but never silent for as long.
    { "SteadyAnswerOutlastsTheBound", "127.0.21.8",
        "\"faults\": {\"show configuration\": {\"fault\": \"paced\", \"pieces\": 8, \"pause_ms\": 10000}}", 0,
        "https: Command successful (5)" },
    { "FailedCommandWithErrorStatus", "127.0.21.9",
        "\"https\": {\"error_status\": 500}, \"faults\": {\"show users\": 1}", 7, "https: command error" },
};

INSTANTIATE_TEST_SUITE_P(Simulator, InventoryFailure, ::testing::ValuesIn(failureCases),
    [](const auto& info) { return std::string(info.param.label); });

TEST(InventoryFailure, NothingListeningAfterDiscovery)
{
    Session s("127.0.20.49");
    ASSERT_TRUE(s.started) << s.array.errors();
    ASSERT_EQ(s.client.runInventory(), 0);
    s.array.stop();
    LogCapture log(s.dir);
    // After the stop, all three operations fail with 7 and log the connection error.
    EXPECT_EQ(s.client.runInventory(), 7);
    EXPECT_EQ(s.client.showConfiguration(), 7);
    EXPECT_EQ(s.client.runOperation(7), 7);
    EXPECT_TRUE(contains(log.text(), "Https connection error :  1")) << log.text();
}

TEST(Requests, UserNamesAreSentAsTheyAre)
{
    // Each name is one word of "show users": one path segment and one cookie value, whatever it holds.
    struct Row {
        const char* user;
        const char* path;
        const char* cookie;
    };
    // The path percent-encodes '#', '?', '%', ';', '/' and non-ASCII bytes. The cookie keeps '#',
    // '?' and '/' as they are and encodes '%', ';' and non-ASCII bytes, so "x;y" becomes x%3By and
    // its ';' cannot end the cookie.
    const Row rows[] = {
        { "ad#min", "/api/show/users/ad%23min", "wbiusername=ad#min" },
        { "who?me", "/api/show/users/who%3Fme", "wbiusername=who?me" },
        { "a%41b", "/api/show/users/a%2541b", "wbiusername=a%2541b" },
        { "x;y", "/api/show/users/x%3By", "wbiusername=x%3By" },
        { "a/b", "/api/show/users/a%2Fb", "wbiusername=a/b" },
        { "j\xc3\xb6rg", "/api/show/users/j%C3%B6rg", "wbiusername=j%C3%B6rg" },
    };
    std::string users;
    for (const Row& row : rows) {
        // Each name gets the same password, the manage role and FTP access, so every row's
        // inventory succeeds.
        users += std::string(users.empty() ? "" : ", ") + "\"" + row.user
            + "\": {\"password\": \"pw\", \"properties\": {\"roles\": \"manage\", "
              "\"interface-access-ftp\": \"x\"}}";
    }
    kvotest::TempDir dir;
    SimulatedArray array(dir, "127.0.21.10", "\"users\": {" + users + "}");
    ASSERT_TRUE(array.start()) << array.errors();
    for (const Row& row : rows) {
        ReaderProbe client;
        client.setCredentials(array.address(), row.user, "pw");
        discover(client);
        ASSERT_EQ(client.getLoginState(), 1) << row.user;
        const size_t before = array.requests().size();
        EXPECT_EQ(client.runInventory(), 0) << row.user;
        const std::vector<std::string> requests = tail(array.requests(), before);
        // Request 0 is the inventory's log-in and request 1 is show users.
        ASSERT_GE(requests.size(), 2u) << row.user;
        EXPECT_TRUE(contains(requests[1], std::string("\t") + row.path + "\t")) << requests[1];
        // The "; " in front means the user cookie follows another cookie value.
        EXPECT_TRUE(contains(requests[1], std::string("; ") + row.cookie + "\t")) << requests[1];
        EXPECT_EQ(client.getDrives().size(), 6u) << row.user;
    }
}

TEST(Inventory, ReadsNestedObjectsAndStatusObjectsInsideTheAnswer)
{
    // A controller object holding another object: its reader takes the properties up to the first end of
    // an object, the nested one's among them, and none behind it.
    Session s("127.0.21.11",
        "\"answers\": {\"status\": \"sections\"}, \"configuration\": [\"system-information\", "
        "{\"basetype\": \"controllers\", \"name\": \"controller-a\", \"properties\": {"
        "\"controller-id\": \"A\", \"serial-number\": \"SA-1\", \"network-parameters\": {"
        "\"basetype\": \"network-parameters\", \"name\": \"mgmt-port-a\", \"properties\": {"
        "\"ip-address\": \"127.0.30.51\"}}, \"hw-rev\": \"9.9\"}}, "
        "\"controller-b\", \"system-redundancy\", \"drives\", \"disk-groups\"]");
    ASSERT_TRUE(s.started) << s.array.errors();
    ASSERT_EQ(s.client.runInventory(), 0);
    const ControllerInfo& a = s.client.getController(0);
    EXPECT_EQ(a.ipAddress, "127.0.30.51");
    // hw-rev comes behind the nested object's end, so it is not read.
    EXPECT_EQ(a.hwRev, "");
    EXPECT_EQ(a.productId, "HVX-D4");
    EXPECT_EQ(s.client.getController(1).ipAddress, "127.0.30.42");
    // The found and operational values of A and the found value of B add up to 3.
    EXPECT_EQ(a.found + a.operational + s.client.getController(1).found, 3);
    EXPECT_EQ(s.client.getDrives().size(), 6u);
    EXPECT_EQ(s.client.getVdisks().size(), 2u);
    EXPECT_EQ(s.client.queryVdisk(Serial1, "1.1"), (std::vector<std::string> { "FTOL", "LINEAR POOL" }));
}

// The line loggers of both transports.
const std::pair<const char*, void (ReaderProbe::*)(const QString&)> lineLoggers[] = {
    { "https", &ReaderProbe::logHttpsLines },
    { "telnet", &ReaderProbe::logTelnetLines },
};

TEST(AnswerLogging, LinesCutBetweenPiecesAreLoggedWhole)
{
    for (const auto& [transport, logLines] : lineLoggers) {
        kvotest::TempDir dir;
        LogCapture log(dir);
        ReaderProbe client;
        // The pieces split "<bc>" and "<ef>" across calls, split a "\r\n" pair, hold blank lines
        // and include an empty piece. Only four lines may be logged: no blank line is logged, and
        // the final ">\r" ends "<ef>".
        for (const char* piece : { "<a>\r\n<b", "c>\r", "\n\n<d>\n\r<e", "", "f", ">\r" })
            (client.*logLines)(QString::fromLatin1(piece));
        const std::string text = log.text();
        EXPECT_EQ(count(text, ">  "), 4) << transport << "\n" << text;
        for (const char* line : { ">  <a>\n", ">  <bc>\n", ">  <d>\n", ">  <ef>\n" })
            EXPECT_TRUE(contains(text, line)) << transport << " " << line << "\n" << text;
    }
}

// An answer of the given number of lines of 40 characters.
QString longAnswer(int lines)
{
    QString text
        = QStringLiteral("<?xml version=\"1.0\"?>\n<RESPONSE VERSION=\"L100\">\n<OBJECT name=\"x\">\n");
    // Each line carries a zero-padded six-digit index; with the three opening and two closing
    // lines an answer has lines + 5 lines.
    for (int i = 0; i < lines; ++i)
        text += QStringLiteral("  <PROPERTY name=\"slot\">%1</PROPERTY>\n").arg(i, 6, 10, QLatin1Char('0'));
    return text + QStringLiteral("</OBJECT>\n</RESPONSE>\n");
}

// The processor time of the calling thread, in seconds: what the machine's load leaves alone.
double threadSeconds()
{
    timespec now {};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// The processor time the transport takes to log an answer that came in one piece, the least of three runs;
// every line is logged.
double oneLoggingSeconds(const char* transport, void (ReaderProbe::*logLines)(const QString&), int lines)
{
    const QString piece = longAnswer(lines);
    double fastest = 0;
    for (int run = 0; run < 3; ++run) {
        kvotest::TempDir dir;
        LogCapture log(dir);
        ReaderProbe client;
        const double started = threadSeconds();
        (client.*logLines)(piece);
        const double seconds = threadSeconds() - started;
        // The first run sets fastest, and later runs can only lower it.
        fastest = run == 0 ? seconds : std::min(fastest, seconds);
        // Every line of each run is logged: lines + 5 prefixes.
        EXPECT_EQ(count(log.text(), ">  "), lines + 5) << transport;
    }
    return fastest;
}

// A long answer often arrives in one piece: logging it costs time in proportion to its length. Eight times the
// lines take about eight times as long; a logger that moved the rest of the piece for every line would take
// about sixty times as long (and some 15 s for 200000 lines).
TEST(AnswerLogging, LongAnswerInOnePieceIsLoggedQuickly)
{
    for (const auto& [transport, logLines] : lineLoggers) {
        const double shorter = oneLoggingSeconds(transport, logLines, 20000);
        const double longer = oneLoggingSeconds(transport, logLines, 160000);
        // Eight times the lines should take about eight times as long; 24 leaves room for noise,
        // well under the roughly 64 of a cost that grows with the square of the length.
        EXPECT_LT(longer, 24 * shorter) << transport << ": " << shorter << " s, then " << longer << " s";
    }
}

TEST(Credentials, NeverLogged)
{
    struct Login {
        const char* user;
        const char* password;
        const char* overlay;
    };
    const Login logins[] = {
        { "manage", "!manage", "" },
        { "alice@corp.example", "Alice#1", "\"https\": {\"login_forms\": [\"comma\"]}" },
        { "alice@corp.example", "Alice#1", "" },
        { "manage", "bad-Secret-9", "" },
    };
    int n = 0;
    for (const Login& login : logins) {
        const std::string address = "127.0.20." + std::to_string(50 + n++);
        kvotest::TempDir dir;
        std::string logText, errText;
        std::vector<std::string> requests;
        {
            SimulatedArray array(dir, address, login.overlay);
            ASSERT_TRUE(array.start()) << array.errors();
            LogCapture log(dir);
            StreamCapture err(dir, 2);
            ReaderProbe client;
            client.setCredentials(address, login.user, login.password);
            discover(client);
            client.runInventory();
            client.checkArraySettings();
            client.showConfiguration();
            logText = log.text();
            errText = err.text();
            requests = array.requests();
        }
        const std::string user = login.user;
        const std::string password = login.password;
        // The password itself, its hashed path form, the Basic "user:password" Base64, and the
        // comma form.
        for (const std::string& secret : { password, md5(user + "_" + password),
                 base64(user + ":" + password), base64(user + "," + password) }) {
            EXPECT_FALSE(contains(logText, secret)) << secret;
            EXPECT_FALSE(contains(errText, secret)) << secret;
        }
        // The log-in URL is logged, with nothing after /api/login/.
        EXPECT_TRUE(contains(logText, "https://" + address + "/api/login/\n")) << logText;
        // The session key shows only its first five characters.
        for (const std::string& request : requests) {
            const size_t at = request.find("sessionKey=");
            if (at == std::string::npos)
                continue;
            // The 32 characters after the 11 of "sessionKey=" are the key; the full key never
            // appears in the log.
            const std::string key = request.substr(at + 11, 32);
            EXPECT_FALSE(contains(logText, key));
            // Only its first five characters appear, followed by the X mask.
            EXPECT_TRUE(
                contains(logText, "Session Key Created: " + key.substr(0, 5) + "XXXXXXXXXXXXXXXXXXXXXX"));
        }
    }
}

} // namespace
