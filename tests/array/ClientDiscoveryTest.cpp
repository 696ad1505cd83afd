// The array client's discovery log-in probes and their choice of transport, against the simulated array.
#include "ArrayTestSupport.h"
#include "SimulatedArray.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

using namespace arraytest;

namespace {

// Runs the client's HTTPS log-in probes against a simulated array started for each test and checks
// what they leave behind: the log-in state, the transport, the mail-form flag, and the paths and
// headers the array recorded. The case table builds its expected paths from each case's own
// credentials with the md5 and base64 helpers, so the expectation follows the credentials rather
// than a fixed string. Standard output is captured to check the fallback messages. The last two
// tests check the one shared client instance and the client's sleep timer.
struct ProbeCase {
    const char* label;
    const char* address;
    // JSON members passed to SimulatedArray with the address; empty in most rows.
    const char* overlay;
    const char* user;
    const char* password;
    // The getLoginState value expected after discovery: in these rows 1 follows an accepted probe,
    // 2 a refused password and 0 no HTTPS listener at all.
    int loginState;
    // Whether discovery left the client on TELNET; only the row without an HTTPS listener expects
    // it.
    bool telnet;
    // Expected isMailFormUser; the rows that expect true are the ones whose name holds an '@'.
    bool mailForm;
    // Compared with every path the array logged, in order, so an extra, missing or reordered probe
    // fails the case.
    std::vector<std::string> loginPaths; // "H" hashed, "C" comma, "B" Basic
};

// Fixture of the table below; each case has an address of its own, so its array records only that
// case's requests.
class DiscoveryProbes : public ::testing::TestWithParam<ProbeCase> { };

TEST_P(DiscoveryProbes, LeaveLoginStateAndTransport)
{
    const ProbeCase& c = GetParam();
    kvotest::TempDir dir;
    SimulatedArray array(dir, c.address, c.overlay);
    // A failed start stops the case here, with the simulator's own errors in the message.
    ASSERT_TRUE(array.start()) << array.errors();
    ReaderProbe client;
    client.setCredentials(c.address, c.user, c.password);
    // Only the probes run, and no operation follows them, so array.paths() holds nothing but
    // log-in requests.
    discover(client);
    EXPECT_EQ(client.getLoginState(), c.loginState);
    EXPECT_EQ(client.isUsingTelnet(), c.telnet);
    EXPECT_EQ(client.isMailFormUser(), c.mailForm);

    // A std::string copy, so that the "+" below builds strings rather than adding to a char
    // pointer.
    std::string user = c.user;
    std::vector<std::string> expected;
    for (const std::string& form : c.loginPaths) {
        // "H" becomes the MD5 of "user_password" and "C" the Base64 of "user,password"; any other
        // letter ("B") becomes the bare path, since Basic credentials travel in a header. For
        // "manage"/"wrong" with { "H", "C" } that gives the hashed path, then the comma path.
        if (form == "H")
            expected.push_back("/api/login/" + md5(user + "_" + c.password));
        else if (form == "C")
            expected.push_back("/api/login/" + base64(user + "," + c.password));
        else
            expected.push_back("/api/login/");
    }
    // Empty for the row without a listener, since no HTTPS request arrives there.
    EXPECT_EQ(array.paths(), expected);
}

// A hashed probe that succeeds ends the probes. A refused password goes on to the comma probe and
// still stays on HTTPS. A mail-form name follows its hashed probe with Basic, and when the array
// accepts only the hashed and comma forms, the comma probe comes third. A name with a backslash
// starts with Basic.
const ProbeCase probeCases[] = {
    { "LocalUserHashed", "127.0.20.2", "", "manage", "!manage", 1, false, false, { "H" } },
    { "WrongPasswordAllProbesStayHttps", "127.0.20.3", "", "manage", "wrong", 2, false, false, { "H", "C" } },
    { "MailUserBasic", "127.0.20.4", "", "alice@corp.example", "Alice#1", 1, false, true, { "H", "B" } },
    { "MailUserCommaOnly", "127.0.20.5", "\"https\": {\"login_forms\": [\"hashed\", \"comma\"]}",
        "alice@corp.example", "Alice#1", 1, false, true, { "H", "B", "C" } },
    { "DomainUserBasicFirst", "127.0.20.6", "", "CORP\\bob", "Bob#1", 1, false, false, { "B" } },
    { "NothingListeningGoesTelnet", "127.0.20.7", "\"https\": {\"listen\": false}", "manage", "!manage", 0,
        true, false, {} },
    // A refusal with an error status is still an answer, not a network failure.
    { "WrongPasswordWithStatus401StaysHttps", "127.0.21.2", "\"https\": {\"error_status\": 401}", "manage",
        "wrong", 2, false, false, { "H", "C" } },
    { "WrongPasswordWithStatus403StaysHttps", "127.0.21.3", "\"https\": {\"error_status\": 403}", "manage",
        "wrong", 2, false, false, { "H", "C" } },
};

INSTANTIATE_TEST_SUITE_P(Simulator, DiscoveryProbes, ::testing::ValuesIn(probeCases),
    [](const auto& info) { return std::string(info.param.label); });

TEST(DiscoveryProbes, BasicFormCarriesTheAuthorizationHeader)
{
    kvotest::TempDir dir;
    SimulatedArray array(dir, "127.0.20.8");
    // One array serves every row; each row counts only the requests it made itself.
    ASSERT_TRUE(array.start()) << array.errors();
    // The first probe turns every "/" of a name with a backslash into a backslash; the Basic probe of a
    // mail-form name sends it as given.
    struct Row {
        const char* user;
        std::vector<std::string> sent; // the user names of the Basic credentials, in order
    };
    const Row rows[] = {
        { "CORP/x\\bob", { "CORP\\x\\bob" } },
        { "CORP\\a/b@x.y", { "CORP\\a\\b@x.y", "CORP\\a/b@x.y" } },
    };
    // The request count taken before each row keeps the earlier rows' requests out of its checks.
    for (const Row& row : rows) {
        const size_t before = array.requests().size();
        ReaderProbe client;
        client.setCredentials("127.0.20.8", row.user, "pw");
        // Called directly, not through discovery: for a name with a backslash this first call is
        // itself a Basic request.
        client.httpsLoginHashed();
        // Only a mail-form name gets the second, Basic request, which is why the second row
        // expects two requests.
        if (client.isMailFormUser())
            client.httpsLoginBasic();
        // None of these names is accepted by this array, so each row ends refused.
        EXPECT_EQ(client.getLoginState(), 2);
        const std::vector<std::string> requests = array.requests();
        // Exactly one request for each expected user name, since no comma probe is made here.
        ASSERT_EQ(requests.size(), before + row.sent.size()) << row.user;
        for (size_t i = 0; i < row.sent.size(); ++i) {
            const std::string& request = requests[before + i];
            // Request records are tab-separated fields; matching with the tabs around them keeps a
            // longer value from passing.
            EXPECT_TRUE(contains(request, "\t/api/login/\t")) << request;
            EXPECT_TRUE(contains(request, "\tAuthorization=Basic " + row.sent[i] + "\t")) << request;
            // The record shows the Basic credentials' user name, and the password appears nowhere
            // in it.
            EXPECT_FALSE(contains(request, "pw")) << request;
        }
    }
}

TEST(DiscoveryProbes, WrongPasswordAtFirstProbePrintsTheFallback)
{
    kvotest::TempDir dir;
    SimulatedArray array(dir, "127.0.20.9");
    ASSERT_TRUE(array.start()) << array.errors();
    ReaderProbe client;
    client.setCredentials("127.0.20.9", "manage", "wrong");
    {
        // Captures descriptor 1, standard output; the block ends this capture before the second
        // probe.
        StreamCapture out(dir, 1);
        client.httpsLoginHashed();
        // A refused hashed probe alone already sets TELNET, and the following comma probe sets
        // HTTPS again.
        EXPECT_TRUE(client.isUsingTelnet());
        EXPECT_TRUE(contains(out.text(), "\nInvalid username/password or User doesn't have wbi access\n"));
        EXPECT_TRUE(contains(out.text(),
            "\nConnection to Https failed, Vantor Component will try to connect with "
            "Telnet if LDAP is not enabled.\n"));
    }
    client.httpsLoginBase64();
    EXPECT_FALSE(client.isUsingTelnet());
    // Later operations log in over HTTPS and are refused while the credentials stay wrong.
    StreamCapture out(dir, 1);
    // Result 12 comes with the refusal message, and the operation's log-in stays on HTTPS.
    EXPECT_EQ(client.runInventory(), 12);
    EXPECT_TRUE(contains(out.text(), "Invalid username/password or User doesn't have manage access\n"));
}

TEST(DiscoveryProbes, WrongPasswordIsReportedWhateverTheHttpStatus)
{
    struct Row {
        const char* address;
        const char* overlay;
        int result;
        bool message;
    };
    // In the last row "skip": 2 lets the two discovery probes be answered whole, so the fault
    // meets the inventory's log-in, which then fails with 7 and prints no refusal.
    const Row rows[] = {
        { "127.0.21.4", "", 12, true },
        { "127.0.21.5", "\"https\": {\"error_status\": 401}", 12, true },
        { "127.0.21.6", "\"https\": {\"error_status\": 403}", 12, true },
        // An error status without an answer in its body is a failed request.
        { "127.0.21.7",
            "\"https\": {\"error_status\": 401}, "
            "\"faults\": {\"login\": {\"fault\": \"no-return-code\", \"skip\": 2}}",
            7, false },
    };
    for (const Row& row : rows) {
        kvotest::TempDir dir;
        SimulatedArray array(dir, row.address, row.overlay);
        ASSERT_TRUE(array.start()) << array.errors();
        ReaderProbe client;
        client.setCredentials(row.address, "manage", "wrong");
        discover(client);
        // Discovery must leave HTTPS, or the log-in whose answer is checked would not be an HTTPS
        // one.
        ASSERT_FALSE(client.isUsingTelnet()) << row.overlay;
        StreamCapture out(dir, 1);
        EXPECT_EQ(client.runInventory(), row.result) << row.overlay;
        EXPECT_EQ(contains(out.text(), "Invalid username/password or User doesn't have manage access\n"),
            row.message)
            << row.overlay;
    }
}

TEST(DiscoveryProbes, CommaFormIsKeptForLaterOperations)
{
    kvotest::TempDir dir;
    // This array accepts only the comma form, so discovery's hashed and Basic probes fail before
    // the comma one succeeds.
    SimulatedArray array(dir, "127.0.20.10", "\"https\": {\"login_forms\": [\"comma\"]}");
    ASSERT_TRUE(array.start()) << array.errors();
    ReaderProbe client;
    client.setCredentials("127.0.20.10", "alice@corp.example", "Alice#1");
    discover(client);
    ASSERT_EQ(client.getLoginState(), 1);
    EXPECT_EQ(client.runInventory(), 0);
    EXPECT_TRUE(client.isLdapUser());
    const std::vector<std::string> paths = array.paths();
    // Paths 0 to 2 are discovery's three probes; the guard keeps the index below inside the
    // vector.
    ASSERT_GE(paths.size(), 4u);
    // The inventory's log-in goes straight to the comma form, with no hashed or Basic attempt
    // before it.
    EXPECT_EQ(paths[3], "/api/login/" + base64("alice@corp.example,Alice#1"));
}

TEST(DiscoveryProbes, NothingListeningPrintsTheFallbackOnce)
{
    kvotest::TempDir dir;
    SimulatedArray array(dir, "127.0.20.11", "\"https\": {\"listen\": false}");
    ASSERT_TRUE(array.start()) << array.errors();
    ReaderProbe client;
    client.setCredentials("127.0.20.11", "manage", "!manage");
    StreamCapture out(dir, 1);
    discover(client);
    EXPECT_TRUE(client.isUsingTelnet());
    const std::string text = out.text();
    // This line carries a space on each side of its text, unlike the one printed after a refused
    // password.
    const std::string line = "\n Connection to Https failed, Vantor Component will try to connect with "
                             "Telnet if LDAP is not enabled. \n";
    ASSERT_TRUE(contains(text, line)) << text;
    // The first and the last find agree only when the line was printed exactly once.
    EXPECT_EQ(text.find(line), text.rfind(line));
}

TEST(DiscoveryProbes, OldArrayWithTls10Only)
{
    kvotest::TempDir dir;
    // The array offers only TLS 1.0, with a 1024-bit key and a SHA-1 certificate; the client must
    // still stay on HTTPS and read the full inventory.
    SimulatedArray array(dir, "127.0.20.12",
        "\"https\": {\"tls\": \"1.0\", \"certificate\": {\"key_bits\": 1024, \"hash\": \"sha1\"}}");
    ASSERT_TRUE(array.start()) << array.errors();
    ReaderProbe client;
    client.setCredentials("127.0.20.12", "manage", "!manage");
    discover(client);
    EXPECT_EQ(client.getLoginState(), 1);
    EXPECT_FALSE(client.isUsingTelnet());
    EXPECT_EQ(client.runInventory(), 0);
    EXPECT_EQ(client.getDrives().size(), 6u);
}

TEST(DiscoveryProbes, OlderScenarioFile)
{
    kvotest::TempDir dir;
    // The base scenario is read from the source tree, so this test depends on that scenario file
    // being there.
    SimulatedArray array(dir, "127.0.20.13",
        "\"base\": \"" + SimulatedArray::sourceDir() + "/tools/array-sim/scenarios/older.json\"");
    ASSERT_TRUE(array.start()) << array.errors();
    ReaderProbe client;
    client.setCredentials("127.0.20.13", "manage", "!manage");
    discover(client);
    ASSERT_EQ(client.getLoginState(), 1);
    EXPECT_EQ(client.runInventory(), 0);
    EXPECT_EQ(client.getController(0).productId, "HVX-C1");
    // This scenario gives generation "Mk1", which lists disk groups with show vdisks.
    EXPECT_EQ(client.getGeneration(), "Mk1");
    EXPECT_TRUE(client.usesShowVdisks());
    EXPECT_FALSE(client.getVdisks().empty());
}

TEST(ArrayClient, GetInstanceIsOnePerProcess)
{
    Tarq_Info* first = Tarq_Info::getInstance();
    EXPECT_EQ(Tarq_Info::getInstance(), first);
    // Index 2 yields the same controller as index 1, while index 0 is a separate one.
    EXPECT_EQ(&first->getController(2), &first->getController(1));
    EXPECT_NE(&first->getController(0), &first->getController(1));
    // Released at the end, so that later tests do not find this instance.
    Tarq_Info::release();
}

TEST(ArrayClient, SleepWaitsOnItsTimer)
{
    kvotest::TempDir dir;
    LogCapture log(dir);
    ReaderProbe client;
    // A non-zero result set beforehand shows that sleep(0) resets it to 0.
    client.setResult(7);
    EXPECT_EQ(client.sleep(0), 0);
    EXPECT_EQ(client.getResult(), 0);
    // One second, scaled by the tests' time factor.
    auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(client.sleep(1), 0);
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(40));
    // A negative wait ends at once instead of never.
    started = std::chrono::steady_clock::now();
    EXPECT_EQ(client.sleep(-3), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
    // Each of the three calls logs its exit line, the zero and negative ones included.
    EXPECT_EQ(count(log.text(), "Sleep called is exiting\n"), 3) << log.text();
}

} // namespace
