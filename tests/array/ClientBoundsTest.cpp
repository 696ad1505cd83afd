// The bounds of the array client's commands against a controller that never stops answering: an answer's
// size and its whole time over both transports, and, over TELNET, output the peer never reads and a session
// that closes under a waiting operation.
#include "ArrayTestSupport.h"
#include "RawTelnetPeer.h"
#include "SimulatorSession.h"

#include "platform/Clock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

using namespace arraytest;

namespace {

const std::string TelnetOnly = "\"https\": {\"listen\": false}, \"telnet\": {\"listen\": true}";

struct TransportCase {
    const char* label;
    const char* address;
    const char* transport; // the scenario members that choose the transport ("" for HTTPS)
    const char* timeoutLine; // the log line of a command that stays silent
};

void PrintTo(const TransportCase& c, std::ostream* out)
{
    *out << c.label;
}

std::string overlay(const TransportCase& c, const std::string& faults)
{
    const std::string transport(c.transport);
    return transport + (transport.empty() ? "" : ", ") + "\"faults\": {" + faults + "}";
}

using Clock = std::chrono::steady_clock;

class AnswerBound : public ::testing::TestWithParam<TransportCase> { };

// "show configuration" answers with an opened document and 40 MiB of property lines, then nothing: the
// answer ends the inventory where it passes 32 MiB, with one line naming the bound; nothing behind the bound
// is read or logged, and the operation does not wait for the silence that follows.
TEST_P(AnswerBound, PastThirtyTwoMebibytesEndsTheQuery)
{
    const TransportCase& c = GetParam();
    const int streamed = 40 << 20;
    SimulatorSession s(c.address,
        overlay(c,
            "\"show configuration\": {\"fault\": \"endless\", \"bytes\": " + std::to_string(streamed) + "}"));
    ASSERT_TRUE(s.started) << s.array.errors();
    LogCapture log(s.dir);
    EXPECT_EQ(s.client.runInventory(), 7);

    const std::string text = log.text();
    const std::string bound
        = std::string("Answer from ") + c.address + " longer than 32 MiB: the query has failed";
    EXPECT_EQ(count(text, bound), 1) << text.substr(text.size() - std::min<size_t>(text.size(), 2000));
    EXPECT_FALSE(contains(text, c.timeoutLine));
    // The answer's lines up to the bound are logged (about 1.2 times their size with the line heads), no
    // more: all 40 MiB would make 48.
    const auto logged = std::filesystem::file_size(s.dir.file("engine.log"));
    EXPECT_GT(logged, 32u << 20);
    EXPECT_LT(logged, 44u << 20);
    EXPECT_TRUE(s.client.getDrives().empty());
}

const TransportCase answerCases[] = {
    { "Telnet", "127.0.64.1", TelnetOnly.c_str(), "Telnet request timed out" },
    { "Https", "127.0.64.2", "", "Https request timed out" },
};

INSTANTIATE_TEST_SUITE_P(Simulator, AnswerBound, ::testing::ValuesIn(answerCases),
    [](const auto& info) { return std::string(info.param.label); });

class CommandCeiling : public ::testing::TestWithParam<TransportCase> { };

// "show configuration" answers in 120 pieces 10 s apart (scaled): each piece comes well within the 60 s of
// silence a command may have, but the whole answer would take 1200 s. The command ends at ten times the 60 s,
// as a time-out, with a line naming the bound in seconds.
TEST_P(CommandCeiling, EndsAnAnswerThatKeepsTrickling)
{
    const TransportCase& c = GetParam();
    SimulatorSession s(c.address,
        overlay(c, "\"show configuration\": {\"fault\": \"paced\", \"pieces\": 120, \"pause_ms\": 10000}"));
    ASSERT_TRUE(s.started) << s.array.errors();
    LogCapture log(s.dir);
    const auto started = Clock::now();
    EXPECT_EQ(s.client.runInventory(), 7);
    const auto took = Clock::now() - started;

    const int ceiling = (platform::scaledMs(600000) + 500) / 1000;
    const std::string text = log.text();
    const std::string line = std::string(std::string(c.label) == "Telnet" ? "Telnet" : "Https")
        + " request not answered in full within " + std::to_string(ceiling) + " s";
    EXPECT_EQ(count(text, line), 1) << text;
    EXPECT_FALSE(contains(text, c.timeoutLine)) << text;
    EXPECT_GE(took, std::chrono::milliseconds(platform::scaledMs(600000)));
    // Well before the whole answer would have come.
    EXPECT_LT(took, std::chrono::milliseconds(platform::scaledMs(1100000)));
}

const TransportCase ceilingCases[] = {
    { "Telnet", "127.0.64.3", TelnetOnly.c_str(), "Telnet request timed out" },
    { "Https", "127.0.64.4", "", "Https request timed out" },
};

INSTANTIATE_TEST_SUITE_P(Simulator, CommandCeiling, ::testing::ValuesIn(ceilingCases),
    [](const auto& info) { return std::string(info.param.label); });

struct PeerCase {
    const char* label;
    const char* address;
    bool logIn; // the peer's part starts after the log-in, when the client has sent its first command
    int result;
};

void PrintTo(const PeerCase& c, std::ostream* out)
{
    *out << c.label;
}

// What a peer that never reads sends again and again, each piece asking the client for an answer.
const std::string OptionRequests = "\xff\xfd\x03\xff\xfe\x03\xff\xfb\x01\xff\xfc\x01";
// The client answers each prompt with its user name, a line it writes itself.
const std::string LogInPrompts("Login:\r\n\0", 9);

struct UnreadCase {
    const char* label;
    const char* address;
    bool logIn; // the peer's part starts after the log-in, when the client has sent its first command
    const std::string& requests;
    int result;
};

void PrintTo(const UnreadCase& c, std::ostream* out)
{
    *out << c.label;
}

class TelnetUnreadOutput : public ::testing::TestWithParam<UnreadCase> { };

// A peer that sends requests without end and never reads what the client answers: past 64 KiB of unsent
// answers the session ends as a connection error (before the banner the controller counts as not reachable,
// after the log-in as a failed command), long before the minute that the peer goes on for.
TEST_P(TelnetUnreadOutput, EndsTheSessionPast64KiB)
{
    const UnreadCase& c = GetParam();
    RawTelnetPeer peer(c.address, [&c](RawTelnetPeer& p, int fd) {
        if (c.logIn && !p.logIn(fd))
            return;
        std::string requests;
        while (requests.size() < 48 * 1024)
            requests += c.requests;
        const auto start = Clock::now();
        while (Clock::now() - start < std::chrono::seconds(60) && p.send(fd, requests)) { }
    });
    ASSERT_TRUE(peer.listening());
    RawPeerSession s(c.address);
    const auto started = Clock::now();
    EXPECT_EQ(s.client.runInventory(), c.result);
    // More than ten times the sanitizer build's time.
    EXPECT_LT(Clock::now() - started, std::chrono::seconds(30));
    const std::string text = s.log.text();
    // Its end: a peer's prompts fill the log before.
    const std::string tail = text.substr(text.size() - std::min<size_t>(text.size(), 4000));
    const std::string unsent = std::string("Telnet peer ") + c.address
        + " reads nothing: more than 65536 bytes of output unsent, connection dropped";
    EXPECT_EQ(count(text, unsent), 1) << tail;
    EXPECT_TRUE(contains(text, "Exiting - telnet connection error: 7")) << tail;
    EXPECT_FALSE(contains(text, "Telnet connectionTimeout")) << tail;
    EXPECT_FALSE(contains(text, " longer than ")) << tail;
}

const UnreadCase unreadCases[] = {
    { "BeforeTheBanner", "127.0.64.5", false, OptionRequests, 4 },
    { "AfterTheLogIn", "127.0.64.6", true, OptionRequests, 7 },
    { "LogInPrompts", "127.0.64.9", false, LogInPrompts, 4 },
};

INSTANTIATE_TEST_SUITE_P(Peer, TelnetUnreadOutput, ::testing::ValuesIn(unreadCases),
    [](const auto& info) { return std::string(info.param.label); });

class TelnetClosedSession : public ::testing::TestWithParam<PeerCase> { };

// The peer's WONT LOGOUT makes the client close the session: the operation ends at once as on a connection
// the array dropped (during the log-in 12, after it 7), not when a time-out expires. The peer reads on until
// the client has gone.
TEST_P(TelnetClosedSession, EndsTheOperationAtOnce)
{
    const PeerCase& c = GetParam();
    RawTelnetPeer peer(c.address, [&c](RawTelnetPeer& p, int fd) {
        if (c.logIn ? p.logIn(fd) : p.send(fd, "Login: "))
            if (p.send(fd, "\xff\xfc\x12"))
                p.finish(fd, std::chrono::seconds(10));
    });
    ASSERT_TRUE(peer.listening());
    RawPeerSession s(c.address);
    const auto started = Clock::now();
    EXPECT_EQ(s.client.runInventory(), c.result);
    // Sooner than the shortest time-out that could have ended it (the connect time-out).
    EXPECT_LT(Clock::now() - started, std::chrono::milliseconds(platform::scaledMs(20000)));
    const std::string text = s.log.text();
    EXPECT_EQ(count(text, "Exiting - telnet connection error: 1"), 1) << text;
    EXPECT_FALSE(contains(text, "timed out")) << text;
    EXPECT_FALSE(contains(text, "Telnet connectionTimeout")) << text;
}

const PeerCase closedCases[] = {
    { "AtTheLogInPrompt", "127.0.64.7", false, 12 },
    { "AfterTheLogIn", "127.0.64.8", true, 7 },
};

INSTANTIATE_TEST_SUITE_P(Peer, TelnetClosedSession, ::testing::ValuesIn(closedCases),
    [](const auto& info) { return std::string(info.param.label); });

} // namespace
