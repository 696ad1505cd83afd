// The bounds of the array client's commands against a controller that never stops answering: an answer's
// size, what it adds to the engine log and its whole time over both transports; a query that failed, whose
// text is not used (also one cut off by the close that ends an HTTPS answer without a length); over HTTPS, an
// answer's lines, which end with it; and, over TELNET, the log-in's text, which counts as the first command's
// answer, output the peer never reads and a session that closes under a waiting operation.
#include "ArrayTestSupport.h"
#include "RawTelnetPeer.h"
#include "SimulatorSession.h"

#include "platform/Clock.h"

#include <gtest/gtest.h>

#include <algorithm>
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
    const char* line = ""; // as JSON, the text an endless answer repeats ("": its first property's line)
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

// The end of a long log, for a failure's message.
std::string lastPart(const std::string& text, size_t size)
{
    return text.substr(text.size() - std::min(text.size(), size));
}

// The line that ends the logging of an answer that would add more than 32 MiB to the engine log.
std::string restNotLogged(const std::string& address)
{
    return "Answer from " + address
        + " adds more than 32 MiB to the engine log: the rest of it is not logged";
}

std::string tooLong(const std::string& address)
{
    return "Answer from " + address + " longer than 32 MiB: the query has failed";
}

// The engine log's size: whatever an answer's lines, under the 32 MiB bound of one answer (the other lines of
// the operation are a few kB).
void expectLogUnderBound(const kvotest::TempDir& dir)
{
    const auto logged = std::filesystem::file_size(dir.file("engine.log"));
    EXPECT_LT(logged, (32u << 20) + (64u << 10));
    // Lines were logged up to the bound, not cut off early.
    EXPECT_GT(logged, 16u << 20);
}

class AnswerBound : public ::testing::TestWithParam<TransportCase> { };

// "show configuration" answers with an opened document and 40 MiB of lines, then nothing: property lines, or
// one-character lines behind the whole document but its closing tag. The answer ends the inventory where it
// passes 32 MiB, with one line naming the bound; nothing behind the bound is read, and the operation does not
// wait for the silence that follows. Its lines are logged up to what one answer may add to the log, 32 MiB
// with the logger's prefixes (one-character lines would add ten times the answer's size); then one line says
// that the rest is not logged.
TEST_P(AnswerBound, PastThirtyTwoMebibytesEndsTheQuery)
{
    const TransportCase& c = GetParam();
    std::string fault
        = "\"show configuration\": {\"fault\": \"endless\", \"bytes\": " + std::to_string(40 << 20);
    if (*c.line != '\0')
        fault += std::string(", \"line\": \"") + c.line + "\"";
    SimulatorSession s(c.address, overlay(c, fault + "}"));
    ASSERT_TRUE(s.started) << s.array.errors();
    LogCapture log(s.dir);
    EXPECT_EQ(s.client.runInventory(), 7);

    const std::string text = log.text();
    const std::string tail = lastPart(text, 2000);
    EXPECT_EQ(count(text, tooLong(c.address)), 1) << tail;
    EXPECT_EQ(count(text, restNotLogged(c.address)), 1) << tail;
    EXPECT_FALSE(contains(text, c.timeoutLine));
    expectLogUnderBound(s.dir);
    EXPECT_TRUE(s.client.getDrives().empty());
}

const TransportCase answerCases[] = {
    { "Telnet", "127.0.64.1", TelnetOnly.c_str(), "Telnet request timed out" },
    { "Https", "127.0.64.2", "", "Https request timed out" },
    { "TelnetOneCharacterLines", "127.0.64.10", TelnetOnly.c_str(), "Telnet request timed out", "x\\n" },
    { "HttpsOneCharacterLines", "127.0.64.11", "", "Https request timed out", "x\\n" },
};

INSTANTIATE_TEST_SUITE_P(Simulator, AnswerBound, ::testing::ValuesIn(answerCases),
    [](const auto& info) { return std::string(info.param.label); });

// Over TELNET the text before the log-in counts as the first command's answer: 1 MiB of one-character lines
// before the log-in prompt and 31 MiB more before the answer to the pager command pass the 32 MiB of one
// answer together, which neither does alone. The command fails there, and the lines add at most 32 MiB to
// the log.
TEST(TelnetLogInText, CountsAsTheFirstCommandsAnswer)
{
    const char* const address = "127.0.64.12";
    RawTelnetPeer peer(address, [](RawTelnetPeer& p, int fd) {
        std::string lines;
        while (lines.size() < 64 * 1024)
            lines += "x\r\n";
        auto flood = [&p, fd, &lines](size_t bytes) {
            for (size_t sent = 0; sent < bytes; sent += lines.size())
                if (!p.send(fd, lines))
                    return false;
            return true;
        };
        if (flood(1u << 20) && p.logIn(fd) && flood(31u << 20) && p.send(fd, document(status(0)) + "# "))
            p.finish(fd, std::chrono::seconds(10));
    });
    ASSERT_TRUE(peer.listening());
    RawPeerSession s(address);
    EXPECT_EQ(s.client.runInventory(), 7);
    const std::string text = s.log.text();
    const std::string tail = lastPart(text, 2000);
    EXPECT_EQ(count(text, tooLong(address)), 1) << tail;
    EXPECT_EQ(count(text, restNotLogged(address)), 1) << tail;
    EXPECT_FALSE(contains(text, "Command successful")) << tail;
    EXPECT_FALSE(contains(text, "timed out")) << tail;
    expectLogUnderBound(s.dir);
}

// A simulated array and a client that has run discovery against it, the engine log captured from before
// discovery on (a SimulatorSession discovers before a test can capture the log).
struct LoggedDiscovery {
    LoggedDiscovery(const char* address, const std::string& overlay)
        : array(dir, address, overlay)
        , started(array.start())
        , log(dir)
    {
        client.setCredentials(address, "manage", "!manage");
        if (started)
            discover(client);
    }

    kvotest::TempDir dir;
    SimulatedArray array;
    bool started;
    LogCapture log;
    ReaderProbe client;
};

struct LogInCase {
    const char* label;
    const char* address;
    int skip; // log-in answers given whole before the endless ones
};

void PrintTo(const LogInCase& c, std::ostream* out)
{
    *out << c.label;
}

class FailedLogIn : public ::testing::TestWithParam<LogInCase> { };

// A log-in answer that holds a session key and return code 1, then lines without end, fails at 32 MiB: the
// log-in yields nothing of it, no session key, no log-in state, no command sent with it. The discovery probes
// fall back as on a network error (the hashed and the comma probe both fail); an operation's log-in ends the
// operation.
TEST_P(FailedLogIn, YieldsNothing)
{
    const LogInCase& c = GetParam();
    LoggedDiscovery s(c.address,
        "\"faults\": {\"login\": {\"fault\": \"endless\", \"line\": \"x\\n\", \"bytes\": "
            + std::to_string(40 << 20) + ", \"skip\": " + std::to_string(c.skip) + "}}");
    ASSERT_TRUE(s.started) << s.array.errors();
    if (c.skip > 0) {
        ASSERT_EQ(s.client.getLoginState(), 1);
        EXPECT_EQ(s.client.runInventory(), 7);
    } else {
        EXPECT_NE(s.client.getLoginState(), 1);
        EXPECT_TRUE(s.client.isUsingTelnet());
    }
    const std::string text = s.log.text();
    EXPECT_EQ(count(text, tooLong(c.address)), c.skip > 0 ? 1 : 2) << text;
    EXPECT_EQ(count(text, "Session Key Created"), c.skip) << text;
    EXPECT_EQ(count(text, "Login to array is successful"), c.skip) << text;
    EXPECT_FALSE(contains(text, "show users")) << text;
}

const LogInCase logInCases[] = {
    { "DiscoveryProbes", "127.0.64.13", 0 },
    { "OperationLogIn", "127.0.64.14", 1 },
};

INSTANTIATE_TEST_SUITE_P(Simulator, FailedLogIn, ::testing::ValuesIn(logInCases),
    [](const auto& info) { return std::string(info.param.label); });

struct CutCase {
    const char* label;
    const char* address;
    const char* faults; // as JSON, the scenario's faults
    bool discovery; // the probes meet the cut answer; otherwise the inventory after them
    int keys; // the session keys that whole log-in answers give
};

void PrintTo(const CutCase& c, std::ostream* out)
{
    *out << c.label;
}

class CutByClose : public ::testing::TestWithParam<CutCase> { };

// Answers without a length end where the array closes the connection: one closed mid-answer reaches the
// client as a whole reply, and only its document shows that it was cut. Such an answer failed as on a network
// error and yields nothing: a log-in cut behind its session key gives no key and does not count as a log-in,
// even after an earlier one succeeded; a configuration whose status sections are cut inside the drive list
// gives no controllers and no (empty) drive list.
TEST_P(CutByClose, YieldsNothing)
{
    const CutCase& c = GetParam();
    LoggedDiscovery s(c.address,
        std::string("\"answers\": {\"transfer\": \"close\", \"status\": \"sections\"}, \"faults\": {")
            + c.faults + "}");
    ASSERT_TRUE(s.started) << s.array.errors();
    const std::string cut = std::string("Answer from ") + c.address + " cut off by its connection's close";
    if (c.discovery) {
        EXPECT_NE(s.client.getLoginState(), 1);
        EXPECT_TRUE(s.client.isUsingTelnet());
        const std::string text = s.log.text();
        EXPECT_EQ(count(text, cut), 2) << text;
        EXPECT_FALSE(contains(text, "Session Key Created")) << text;
        return;
    }
    ASSERT_EQ(s.client.getLoginState(), 1);
    EXPECT_EQ(s.client.runInventory(), 7);
    const std::string text = s.log.text();
    EXPECT_EQ(count(text, cut), 1) << text;
    EXPECT_EQ(count(text, "Session Key Created"), c.keys) << text;
    EXPECT_FALSE(contains(text, "Device Inventory successful")) << text;
    EXPECT_TRUE(s.client.getController(0).productId.empty());
    EXPECT_TRUE(s.client.getDrives().empty());
}

const CutCase cutCases[] = {
    { "DiscoveryLogIn", "127.0.64.17",
        "\"login\": {\"fault\": \"close\", \"after\": \"\\\"return-code\\\"\"}", true, 0 },
    { "OperationLogIn", "127.0.64.18",
        "\"login\": {\"fault\": \"close\", \"after\": \"\\\"return-code\\\"\", \"skip\": 1}", false, 1 },
    { "Configuration", "127.0.64.19",
        "\"show configuration\": {\"fault\": \"close\", \"after\": \"<OBJECT basetype=\\\"drives\\\"\"}",
        false, 2 },
};

INSTANTIATE_TEST_SUITE_P(Simulator, CutByClose, ::testing::ValuesIn(cutCases),
    [](const auto& info) { return std::string(info.param.label); });

// Each HTTPS answer's lines are its own. An answer whose last line has no line end logs that line when it
// ends, not merged with the next answer's first line; the line buffer is released when the answer ends.
TEST(HttpsAnswerLines, EndWithTheirAnswer)
{
    const char* const address = "127.0.64.15";
    SimulatorSession s(address, "\"answers\": {\"trailer\": \"<!-- end -->\"}");
    ASSERT_TRUE(s.started) << s.array.errors();
    LogCapture log(s.dir);
    ASSERT_EQ(s.client.runInventory(), 0);
    const std::string text = log.text();
    // "show users" and "show configuration".
    EXPECT_EQ(count(text, ">  <!-- end -->\n"), 2) << text;
    EXPECT_FALSE(contains(text, "<!-- end --><")) << text;
    EXPECT_EQ(s.client.httpsLineBufferCapacity(), std::string().capacity());
}

// An answer that ends at its size bound inside a line without end takes that line with it: the next answer's
// first line is logged as it is, and the 32 MiB line is not kept.
TEST(HttpsAnswerLines, EndWithAnAnswerPastItsBound)
{
    const char* const address = "127.0.64.16";
    SimulatorSession s(address,
        "\"faults\": {\"show disks\": {\"fault\": \"endless\", \"line\": \"y\", \"bytes\": "
            + std::to_string(40 << 20) + ", \"times\": 1}}");
    ASSERT_TRUE(s.started) << s.array.errors();
    LogCapture log(s.dir);
    EXPECT_EQ(s.client.queryVdisk("none", "1.5")[1], "VDISK");
    EXPECT_EQ(s.client.httpsLineBufferCapacity(), std::string().capacity());
    EXPECT_NE(s.client.queryVdisk("none", "1.5")[1], "VDISK");

    const std::string text = log.text();
    const size_t bound = text.find(tooLong(address));
    ASSERT_NE(bound, std::string::npos) << text;
    const std::string after = text.substr(bound);
    // The second query's two answers.
    EXPECT_EQ(count(after, ">  <?xml version="), 2) << after;
}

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
    const std::string tail = lastPart(text, 4000);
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
