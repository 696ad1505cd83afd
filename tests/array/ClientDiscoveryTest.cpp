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

struct ProbeCase {
    const char* label;
    const char* address;
    const char* overlay;
    const char* user;
    const char* password;
    int loginState;
    bool telnet;
    bool mailForm;
    std::vector<std::string> loginPaths; // "H" hashed, "C" comma, "B" Basic
};

class DiscoveryProbes : public ::testing::TestWithParam<ProbeCase> { };

TEST_P(DiscoveryProbes, LeaveLoginStateAndTransport)
{
    const ProbeCase& c = GetParam();
    kvotest::TempDir dir;
    SimulatedArray array(dir, c.address, c.overlay);
    ASSERT_TRUE(array.start()) << array.errors();
    ReaderProbe client;
    client.setCredentials(c.address, c.user, c.password);
    discover(client);
    EXPECT_EQ(client.getLoginState(), c.loginState);
    EXPECT_EQ(client.isUsingTelnet(), c.telnet);
    EXPECT_EQ(client.isMailFormUser(), c.mailForm);

    std::string user = c.user;
    std::vector<std::string> expected;
    for (const std::string& form : c.loginPaths) {
        if (form == "H")
            expected.push_back("/api/login/" + md5(user + "_" + c.password));
        else if (form == "C")
            expected.push_back("/api/login/" + base64(user + "," + c.password));
        else
            expected.push_back("/api/login/");
    }
    EXPECT_EQ(array.paths(), expected);
}

const ProbeCase probeCases[] = {
    { "LocalUserHashed", "127.0.20.2", "", "manage", "!manage", 1, false, false, { "H" } },
    { "WrongPasswordAllProbesStayHttps", "127.0.20.3", "", "manage", "wrong", 2, false, false, { "H", "C" } },
    { "MailUserBasic", "127.0.20.4", "", "alice@corp.example", "Alice#1", 1, false, true, { "H", "B" } },
    { "MailUserCommaOnly", "127.0.20.5", "\"https\": {\"login_forms\": [\"hashed\", \"comma\"]}",
        "alice@corp.example", "Alice#1", 1, false, true, { "H", "B", "C" } },
    { "DomainUserBasicFirst", "127.0.20.6", "", "CORP\\bob", "Bob#1", 1, false, false, { "B" } },
    { "NothingListeningGoesTelnet", "127.0.20.7", "\"https\": {\"listen\": false}", "manage", "!manage", 0,
        true, false, {} },
};

INSTANTIATE_TEST_SUITE_P(Simulator, DiscoveryProbes, ::testing::ValuesIn(probeCases),
    [](const auto& info) { return std::string(info.param.label); });

TEST(DiscoveryProbes, BasicFormCarriesTheAuthorizationHeader)
{
    kvotest::TempDir dir;
    SimulatedArray array(dir, "127.0.20.8");
    ASSERT_TRUE(array.start()) << array.errors();
    ReaderProbe client;
    client.setCredentials("127.0.20.8", "CORP/x\\bob", "pw");
    client.httpsLoginHashed();
    const std::vector<std::string> requests = array.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_TRUE(contains(requests[0], "\t/api/login/\t")) << requests[0];
    EXPECT_TRUE(contains(requests[0], "Authorization=Basic")) << requests[0];
    EXPECT_EQ(client.getLoginState(), 2);
}

TEST(DiscoveryProbes, WrongPasswordAtFirstProbePrintsTheFallback)
{
    kvotest::TempDir dir;
    SimulatedArray array(dir, "127.0.20.9");
    ASSERT_TRUE(array.start()) << array.errors();
    ReaderProbe client;
    client.setCredentials("127.0.20.9", "manage", "wrong");
    {
        StreamCapture out(dir, 1);
        client.httpsLoginHashed();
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
    EXPECT_EQ(client.runInventory(), 12);
    EXPECT_TRUE(contains(out.text(), "Invalid username/password or User doesn't have manage access\n"));
}

TEST(DiscoveryProbes, CommaFormIsKeptForLaterOperations)
{
    kvotest::TempDir dir;
    SimulatedArray array(dir, "127.0.20.10", "\"https\": {\"login_forms\": [\"comma\"]}");
    ASSERT_TRUE(array.start()) << array.errors();
    ReaderProbe client;
    client.setCredentials("127.0.20.10", "alice@corp.example", "Alice#1");
    discover(client);
    ASSERT_EQ(client.getLoginState(), 1);
    EXPECT_EQ(client.runInventory(), 0);
    EXPECT_TRUE(client.isLdapUser());
    const std::vector<std::string> paths = array.paths();
    ASSERT_GE(paths.size(), 4u);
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
    const std::string line = "\n Connection to Https failed, Vantor Component will try to connect with "
                             "Telnet if LDAP is not enabled. \n";
    ASSERT_TRUE(contains(text, line)) << text;
    EXPECT_EQ(text.find(line), text.rfind(line));
}

TEST(DiscoveryProbes, OldArrayWithTls10Only)
{
    kvotest::TempDir dir;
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
    SimulatedArray array(dir, "127.0.20.13",
        "\"base\": \"" + SimulatedArray::sourceDir() + "/tools/array-sim/scenarios/older.json\"");
    ASSERT_TRUE(array.start()) << array.errors();
    ReaderProbe client;
    client.setCredentials("127.0.20.13", "manage", "!manage");
    discover(client);
    ASSERT_EQ(client.getLoginState(), 1);
    EXPECT_EQ(client.runInventory(), 0);
    EXPECT_EQ(client.getController(0).productId, "HVX-C1");
    EXPECT_EQ(client.getGeneration(), "Mk1");
    EXPECT_TRUE(client.usesShowVdisks());
    EXPECT_FALSE(client.getVdisks().empty());
}

TEST(ArrayClient, GetInstanceIsOnePerProcess)
{
    Tarq_Info* first = Tarq_Info::getInstance();
    EXPECT_EQ(Tarq_Info::getInstance(), first);
    EXPECT_EQ(&first->getController(2), &first->getController(1));
    EXPECT_NE(&first->getController(0), &first->getController(1));
    Tarq_Info::release();
}

TEST(ArrayClient, SleepWaitsOnItsTimer)
{
    kvotest::TempDir dir;
    LogCapture log(dir);
    ReaderProbe client;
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
    EXPECT_EQ(count(log.text(), "Sleep called is exiting\n"), 3) << log.text();
}

} // namespace
