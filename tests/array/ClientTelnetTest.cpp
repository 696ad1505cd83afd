// The array client over the simulated array's TELNET command line: discovery's fallback, every operation,
// the failures with their results and the refusal latch; against a hostile peer: the connect time-out, the
// line limit and the buffers an operation leaves.
#include "ArrayTestSupport.h"
#include "RawTelnetPeer.h"
#include "SimulatorSession.h"

#include <gtest/gtest.h>

#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using namespace arraytest;

namespace {

const std::string Serial1 = "00c0ff4a2b1c0000a1b2c3d4e5f60001";

const std::string TelnetOnly = "\"https\": {\"listen\": false}, \"telnet\": {\"listen\": true}";

const char* const Pager = "COMMAND set cli-parameters api pager disabled";
const char* const Locale = "COMMAND set cli-parameters locale en";

// The TELNET lines of the request log as "KIND text" ("LOGIN manage", "COMMAND show system").
std::vector<std::string> telnetLines(const SimulatedArray& array)
{
    std::vector<std::string> result;
    for (const std::string& line : array.requests()) {
        std::istringstream fields(line);
        std::string transport, kind, text;
        std::getline(fields, transport, '\t');
        std::getline(fields, kind, '\t');
        std::getline(fields, text, '\t');
        if (transport == "telnet")
            result.push_back(kind + " " + text);
    }
    return result;
}

std::vector<std::string> after(const std::vector<std::string>& all, size_t from)
{
    return from < all.size() ? std::vector<std::string>(all.begin() + from, all.end())
                             : std::vector<std::string>();
}

// A simulated array that speaks TELNET only and a client that has run discovery against it.
struct TelnetSession : BasicSimulatorSession<TelnetProbe> {
    TelnetSession(const std::string& address, const std::string& overlay = "",
        const std::string& user = "manage", const std::string& password = "!manage")
        : BasicSimulatorSession(address, TelnetOnly + overlay, user, password)
    {
    }
    size_t mark() const { return telnetLines(array).size(); }
    std::vector<std::string> since(size_t from) const { return after(telnetLines(array), from); }
};

TEST(TelnetDiscovery, FallsBackWhenHttpsIsClosedAndReadsTheInventory)
{
    TelnetSession s("127.0.60.10");
    ASSERT_TRUE(s.started) << s.array.errors();
    EXPECT_TRUE(s.client.isUsingTelnet());
    EXPECT_TRUE(s.array.paths().empty());
    LogCapture log(s.dir);
    StreamCapture out(s.dir, 1);

    ASSERT_EQ(s.client.runInventory(), 0);
    EXPECT_EQ(telnetLines(s.array),
        (std::vector<std::string> { "LOGIN manage", Pager, "COMMAND show system", Locale,
            "COMMAND show users manage", "COMMAND show configuration" }));
    EXPECT_EQ(s.client.getController(0).productId, "HVX-D4");
    EXPECT_EQ(s.client.getController(1).serialNumber, "DHSI1234B890");
    EXPECT_EQ(s.client.getDrives().size(), 6u);
    EXPECT_EQ(s.client.getVdisks().size(), 2u);
    EXPECT_TRUE(contains(out.text(), "Device inventory in progress\n"));

    const std::string text = log.text();
    for (const char* line : { "set cli-parameters api pager disabled (1)", "show system (2)",
             "set cli-parameters locale en (3)", "show users manage (16)", "show configuration (5)",
             "telnet: Command successful (5)", ">  NK Tessaline HVX Storage Management" })
        EXPECT_TRUE(contains(text, line)) << line << "\n" << text;
    EXPECT_FALSE(contains(text, "!manage"));

    // The second inventory opens a session of its own.
    ASSERT_EQ(s.client.runInventory(), 0);
    EXPECT_EQ(count(log.text(), "telnet: Command successful (5)"), 2);
}

TEST(TelnetOperations, EachOperationSendsItsCommands)
{
    TelnetSession s("127.0.60.11");
    ASSERT_TRUE(s.started) << s.array.errors();
    ASSERT_EQ(s.client.runInventory(), 0);

    size_t at = s.mark();
    EXPECT_EQ(s.client.ruthere("127.0.60.11"), 0);
    EXPECT_EQ(s.since(at), (std::vector<std::string> { "LOGIN manage" }));

    at = s.mark();
    EXPECT_EQ(s.client.queryVdisk(Serial1, "1.1"), (std::vector<std::string> { "FTOL", "LINEAR POOL" }));
    EXPECT_EQ(s.since(at),
        (std::vector<std::string> {
            "LOGIN manage", Pager, Locale, "COMMAND show disk-groups", "COMMAND show disks 1.1" }));

    at = s.mark();
    s.client.getDrives().clear();
    EXPECT_EQ(s.client.showConfiguration(), 0);
    EXPECT_EQ(s.since(at),
        (std::vector<std::string> {
            "LOGIN manage", Pager, "COMMAND show system", Locale, "COMMAND show configuration" }));
    EXPECT_EQ(s.client.getDrives().size(), 6u);

    at = s.mark();
    EXPECT_EQ(s.client.enableFtp(), 0);
    EXPECT_EQ(s.since(at),
        (std::vector<std::string> { "LOGIN manage", Pager, Locale, "COMMAND set protocols ftp enabled" }));

    // FTP was not switched on by this program: nothing after the log-in.
    at = s.mark();
    EXPECT_EQ(s.client.runOperation(7), 0);
    EXPECT_EQ(s.since(at), (std::vector<std::string> { "LOGIN manage", Pager, Locale }));
}

struct SwitchCase {
    const char* label;
    const char* address;
    const char* overlay;
    std::vector<std::string> commands; // of the settings check, after the log-in
    const char* restoreOperation; // "18", "7": the operation that switches the service off again
    const char* restoreCommand;
};

class TelnetSettingsCheck : public ::testing::TestWithParam<SwitchCase> { };

TEST_P(TelnetSettingsCheck, SwitchesTheServiceAndBack)
{
    const SwitchCase& c = GetParam();
    TelnetSession s(c.address, c.overlay);
    ASSERT_TRUE(s.started) << s.array.errors();
    ASSERT_EQ(s.client.runInventory(), 0);
    size_t at = s.mark();
    EXPECT_EQ(s.client.checkArraySettings(), 0);
    std::vector<std::string> expected { "LOGIN manage", Pager, Locale };
    expected.insert(expected.end(), c.commands.begin(), c.commands.end());
    EXPECT_EQ(s.since(at), expected);

    at = s.mark();
    EXPECT_EQ(s.client.runOperation(std::stoi(c.restoreOperation)), 0);
    EXPECT_EQ(s.since(at), (std::vector<std::string> { "LOGIN manage", Pager, Locale, c.restoreCommand }));
    // The other service was not touched: its operation ends after the log-in.
    at = s.mark();
    EXPECT_EQ(s.client.runOperation(std::string(c.restoreOperation) == "18" ? 7 : 18), 0);
    EXPECT_EQ(s.since(at), (std::vector<std::string> { "LOGIN manage", Pager, Locale }));
}

const SwitchCase switchCases[] = {
    { "EnableSftp", "127.0.60.12", ", \"protocols\": {\"sftp\": \"Disabled\"}",
        { "COMMAND show ldap-parameters", "COMMAND show protocols", "COMMAND set protocols sftp enabled",
            "COMMAND show advanced-settings", "COMMAND show disk-groups" },
        "18", "COMMAND set protocols sftp disabled" },
    { "EnableFtp", "127.0.60.13",
        ", \"protocols\": {\"sftp\": null, \"sftp-port\": null, \"ftp\": \"Disabled\"}",
        { "COMMAND show ldap-parameters", "COMMAND show protocols", "COMMAND set protocols ftp enabled",
            "COMMAND show advanced-settings", "COMMAND show disk-groups" },
        "7", "COMMAND set protocols ftp disabled" },
};

INSTANTIATE_TEST_SUITE_P(Simulator, TelnetSettingsCheck, ::testing::ValuesIn(switchCases),
    [](const auto& info) { return std::string(info.param.label); });

struct FailureCase {
    const char* label;
    const char* address;
    const char* overlay;
    const char* password;
    int result;
    const char* logLine;
    bool latched;
    int retry; // the next inventory's result
};

class TelnetFailure : public ::testing::TestWithParam<FailureCase> { };

TEST_P(TelnetFailure, EndsWithItsResultAndLatchesOnlyTransportErrors)
{
    const FailureCase& c = GetParam();
    TelnetSession s(c.address, c.overlay, "manage", c.password);
    ASSERT_TRUE(s.started) << s.array.errors();
    ASSERT_TRUE(s.client.isUsingTelnet());
    LogCapture log(s.dir);
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(s.client.runInventory(), c.result);
    EXPECT_LT(std::chrono::steady_clock::now() - started, scaledBoundCeiling);
    EXPECT_TRUE(contains(log.text(), c.logLine)) << log.text();

    // With the latch set the next operation returns the stored result without a connection.
    const size_t at = s.mark();
    const int attempts = count(log.text(), "Exiting - telnet connection error");
    const int enabled = s.client.enableFtp();
    if (c.latched) {
        EXPECT_EQ(enabled, c.result);
        EXPECT_EQ(s.since(at), std::vector<std::string> {});
        EXPECT_EQ(count(log.text(), "Exiting - telnet connection error"), attempts);
    } else {
        EXPECT_FALSE(s.since(at).empty());
    }
    // Inventory still runs.
    EXPECT_EQ(s.client.runInventory(), c.retry);
}

const FailureCase failureCases[] = {
    { "WrongPassword", "127.0.60.14", "", "wrong", 12,
        "Invalid username/password! or User doesn't have manage access\n", true, 12 },
    { "ConnectionRefused", "127.0.60.15", ", \"telnet\": {\"listen\": false}", "!manage", 17,
        "Exiting - telnet connection error: 0", true, 17 },
    { "ConnectTimeout", "127.0.60.16", ", \"faults\": {\"connect\": {\"fault\": \"hang\", \"times\": 1}}",
        "!manage", 4, " Telnet connectionTimeout: Host not found! - ipaddress: 127.0.60.16\n", true, 0 },
    { "SilentAfterCommand", "127.0.60.17",
        ", \"telnet\": {\"listen\": true, \"silent\": [\"show configuration\"]}", "!manage", 7,
        "Telnet request timed out after 3000 ms", false, 7 },
    { "AnswerStopsHalfway", "127.0.60.18",
        ", \"faults\": {\"show configuration\": {\"fault\": \"hang\", \"times\": 1}}", "!manage", 7,
        "Telnet request timed out after 3000 ms", false, 0 },
    { "CommandFails", "127.0.60.19", ", \"faults\": {\"show users\": 1}", "!manage", 7,
        "telnet: command error", false, 7 },
};

INSTANTIATE_TEST_SUITE_P(Simulator, TelnetFailure, ::testing::ValuesIn(failureCases),
    [](const auto& info) { return std::string(info.param.label); });

TEST(TelnetLatch, ReachabilityTestLeavesItClear)
{
    TelnetSession s("127.0.60.20", "", "manage", "wrong");
    ASSERT_TRUE(s.started) << s.array.errors();
    StreamCapture out(s.dir, 1);
    EXPECT_EQ(s.client.ruthere("127.0.60.20"), 12);
    EXPECT_FALSE(contains(out.text(), "Closing Telnet Connection")) << out.text();
    // Not latched: the next operation connects, and its failure latches.
    size_t at = s.mark();
    EXPECT_EQ(s.client.enableFtp(), 12);
    EXPECT_EQ(s.since(at), (std::vector<std::string> { "LOGIN manage" }));
    EXPECT_TRUE(contains(out.text(), "\n Closing Telnet Connection...\n")) << out.text();
    at = s.mark();
    EXPECT_EQ(s.client.enableFtp(), 12);
    EXPECT_EQ(s.since(at), std::vector<std::string> {});
}

TEST(TelnetLatch, RefusedReachabilityTestLeavesItClear)
{
    kvotest::TempDir dir;
    LogCapture log(dir);
    TelnetProbe client;
    client.forceTelnet();
    client.setCredentials("127.0.60.21", "manage", "!manage");
    EXPECT_EQ(client.ruthere("127.0.60.21"), 17);
    EXPECT_EQ(count(log.text(), "Exiting - telnet connection error: 0"), 1);
    EXPECT_EQ(client.enableFtp(), 17);
    EXPECT_EQ(count(log.text(), "Exiting - telnet connection error: 0"), 2);
    EXPECT_EQ(client.enableFtp(), 17);
    EXPECT_EQ(count(log.text(), "Exiting - telnet connection error: 0"), 2);
}

TEST(TelnetLatch, UnknownHostIsNotSuccess)
{
    kvotest::TempDir dir;
    LogCapture log(dir);
    TelnetProbe client;
    client.forceTelnet();
    client.setCredentials("", "manage", "!manage");
    EXPECT_EQ(client.runInventory(), 4);
    // Host not found (2): not one of the codes with a meaning of their own.
    EXPECT_TRUE(contains(log.text(), "Exiting - telnet connection error: 2")) << log.text();
}

TEST(TelnetAccess, RefusalRepeatsOnTheNextInventory)
{
    TelnetSession s("127.0.60.22", "", "monitor", "!monitor");
    ASSERT_TRUE(s.started) << s.array.errors();
    EXPECT_EQ(s.client.runInventory(), 11);
    // The next session answers the password prompt again, though the last step was the users query.
    EXPECT_EQ(s.client.runInventory(), 11);
    const std::vector<std::string> lines = telnetLines(s.array);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "COMMAND show users monitor"), 2);
    EXPECT_EQ(lines.back(), "COMMAND show users monitor");
}

struct NoiseCase {
    const char* label;
    const char* address;
    const char* noise;
    int chunk;
};

const char* const AllNoise = "\"ga\", \"nop\", \"escaped-iac\", \"options-after-text\", \"subnegotiation\", "
                             "\"garbage\", \"prompt-behind-answer\"";

class TelnetNoise : public ::testing::TestWithParam<NoiseCase> { };

// Go-ahead and no-operation commands, an escaped 255, option requests behind text, the terminal-type and
// authentication subnegotiations, garbage between answers, the words of the prompts inside answers, and
// every write of the array cut into small pieces.
TEST_P(TelnetNoise, DoesNotDisturbTheSession)
{
    const NoiseCase& c = GetParam();
    const std::string overlay = ", \"telnet\": {\"listen\": true, \"noise\": [" + std::string(c.noise)
        + "], \"chunk\": " + std::to_string(c.chunk)
        + ", \"chunk_pause_ms\": 0.2}, \"answers\": {\"line_end\": \"crlf\"}, "
          "\"system\": {\"system-contact\": \"Login help: the Password desk\"}";
    TelnetSession s(c.address, overlay);
    ASSERT_TRUE(s.started) << s.array.errors();
    LogCapture log(s.dir);
    ASSERT_EQ(s.client.runInventory(), 0) << log.text();
    EXPECT_EQ(s.client.getDrives().size(), 6u);
    EXPECT_EQ(s.client.checkArraySettings(), 0) << log.text();
    EXPECT_EQ(s.client.queryVdisk(Serial1, "1.1"), (std::vector<std::string> { "FTOL", "LINEAR POOL" }));

    const std::string text = log.text();
    const std::vector<std::string> lines = telnetLines(s.array);
    EXPECT_EQ(count(text, "set cli-parameters api pager disabled (1)"), 3);
    for (const std::string& line : lines) {
        EXPECT_NE(line, "COMMAND manage");
        EXPECT_NE(line, "COMMAND !manage");
    }
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "LOGIN manage"), 3);
    if (std::string(c.noise) != AllNoise)
        return;
    // The noise reached the client: the escaped byte and the garbage are logged as text.
    EXPECT_TRUE(contains(text, ">  Code page marker: ")) << text;
    EXPECT_TRUE(contains(text, "HVX Storage notice: Login audit done; password policy unchanged")) << text;
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "TERMINAL-TYPE UNKNOWN"), 3);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "AUTHENTICATION 0 0"), 3);
}

const NoiseCase noiseCases[] = {
    { "WholeWrites", "127.0.60.23", AllNoise, 0 },
    { "CutEvery3Bytes", "127.0.60.24", AllNoise, 3 },
    { "CutEvery7Bytes", "127.0.60.25", AllNoise, 7 },
    // Without garbage the prompt stands right behind the closing tag, with no line end between them.
    { "PromptBehindAnswer", "127.0.60.26", "\"prompt-behind-answer\"", 0 },
};

INSTANTIATE_TEST_SUITE_P(Simulator, TelnetNoise, ::testing::ValuesIn(noiseCases),
    [](const auto& info) { return std::string(info.param.label); });

// A peer that prints lines without a pause and never the banner: the 20 s connect time-out (1 s here) holds,
// nothing is read after it, and the wait for the disconnection ends after its 1000 ms (50 ms here). The peer
// goes on for a minute unless the client leaves: an operation that only the peer's end stopped would take
// that. It sends up to 4 MiB a second, so that the time-out comes long before the 32 MiB the log-in's text
// may have.
TEST(TelnetConnectTimeout, HoldsWhileThePeerKeepsSending)
{
    const char* const address = "127.0.60.44";
    RawTelnetPeer peer(address, [](RawTelnetPeer& p, int fd) {
        std::string lines;
        for (int i = 0; i < 100; ++i)
            lines += "the controller is still starting, please wait ...\r\n";
        const auto start = std::chrono::steady_clock::now();
        double sent = 0;
        for (auto now = start; now - start < std::chrono::seconds(60);
             now = std::chrono::steady_clock::now()) {
            if (sent > std::chrono::duration<double>(now - start).count() * (4 << 20)) {
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
                continue;
            }
            if (!p.send(fd, lines))
                break;
            sent += static_cast<double>(lines.size());
        }
    });
    ASSERT_TRUE(peer.listening());
    RawPeerSession s(address);
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(s.client.runInventory(), 4);
    // More than ten times the sanitizer build's 1.2 s.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));
    const std::string text = s.log.text();
    const size_t timedOut = text.find(" Telnet connectionTimeout: Host not found! - ipaddress: 127.0.60.44\n");
    ASSERT_NE(timedOut, std::string::npos);
    EXPECT_EQ(text.find(">  ", timedOut), std::string::npos) << "text read after the time-out";
    // The peer never closed: the socket was still connected (3) after the wait, and then aborted.
    EXPECT_TRUE(contains(text, " Telnet waitForDisconnected: The state after wait is 3")) << text.substr(timedOut);
}

struct LongLineCase {
    const char* label;
    const char* address;
    bool logIn; // the line comes after the log-in, in place of the first command's answer
    int length;
    bool limitLogged;
};

void PrintTo(const LongLineCase& c, std::ostream* out)
{
    *out << c.label;
}

class TelnetLongLine : public ::testing::TestWithParam<LongLineCase> { };

// The line-limit lines of a log, from "Telnet line from" on, whatever their address and number.
std::vector<std::string> limitLines(const std::string& log)
{
    const std::string opening = "Telnet line from ";
    std::vector<std::string> result;
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);) {
        const size_t at = line.find(opening);
        if (at != std::string::npos && line.find(" longer than ", at + opening.size()) != std::string::npos)
            result.push_back(line.substr(at));
    }
    return result;
}

// A line past 1 MiB ends the operation with 7 and a log line, as on the FTP control connection; a line of
// 1 MiB is read as any other: the answer behind it leads to the next command (then the peer closes, which
// ends the session with 7 as any error after the log-in). The peer reads all the client sends, so that its
// close never discards what it sent.
TEST_P(TelnetLongLine, EndsTheOperationPastOneMebibyte)
{
    const LongLineCase& c = GetParam();
    std::mutex mutex;
    std::string nextCommand;
    RawTelnetPeer peer(c.address, [&](RawTelnetPeer& p, int fd) {
        if (c.logIn && !p.logIn(fd))
            return;
        // The line stands on its own: the prompt's line ends first.
        const std::string line = "\r\n" + std::string(static_cast<size_t>(c.length), 'y');
        if (c.limitLogged) {
            if (p.send(fd, line))
                p.finish(fd, std::chrono::seconds(10));
            return;
        }
        std::string next;
        if (p.send(fd, line + "\r\n" + document(status(0)) + "# ") && p.readLine(fd, &next)) {
            const std::lock_guard<std::mutex> lock(mutex);
            nextCommand = next;
        }
        p.finish(fd, std::chrono::seconds(10));
    });
    ASSERT_TRUE(peer.listening());
    RawPeerSession s(c.address);
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(s.client.runInventory(), 7);
    // More than ten times the sanitizer build's time.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));
    std::vector<std::string> limit;
    if (c.limitLogged)
        limit.push_back(std::string("Telnet line from ") + c.address + " longer than 1048576 characters");
    EXPECT_EQ(limitLines(s.log.text()), limit);
    const std::lock_guard<std::mutex> lock(mutex);
    EXPECT_EQ(nextCommand, c.limitLogged ? "" : "show system");
}

const LongLineCase longLineCases[] = {
    { "BeforeTheBanner", "127.0.60.46", false, 2 << 20, true },
    { "AfterTheLogIn", "127.0.60.47", true, 2 << 20, true },
    { "OneMebibyteIsStillALine", "127.0.60.48", true, 1 << 20, false },
};

INSTANTIATE_TEST_SUITE_P(Peer, TelnetLongLine, ::testing::ValuesIn(longLineCases),
    [](const auto& info) { return std::string(info.param.label); });

// Bytes the allocator has handed out and not taken back. A sanitizer's allocator replaces the C library's,
// whose statistics then no longer see the program's blocks: its own statistics count them instead.
#if defined(__SANITIZE_ADDRESS__)
#define HEAP_FROM_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define HEAP_FROM_SANITIZER 1
#endif
#endif

#ifdef HEAP_FROM_SANITIZER
// The sanitizer runtime exports it; not every compiler ships the header that declares it.
extern "C" size_t __sanitizer_get_current_allocated_bytes();

size_t heapInUse()
{
    return __sanitizer_get_current_allocated_bytes();
}
#else
size_t heapInUse()
{
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}
#endif

// Holds the address of the block the heap figure is checked with: a volatile object is written as the program
// says, so the allocation cannot be left out.
void* volatile heldBlock = nullptr;

// Whether the heap figure grows by a 4 MiB block while the block is held. The block comes from a call of the
// allocation function, not from a new-expression, which an optimiser may drop with its delete.
bool heapFigureCountsABlock()
{
    constexpr size_t size = 4 << 20;
    const size_t before = heapInUse();
    heldBlock = ::operator new(size);
    const size_t during = heapInUse();
    ::operator delete(heldBlock);
    heldBlock = nullptr;
    return during >= before + size;
}

// What an operation held for a line that never ended is freed when the operation ends.
TEST(TelnetBuffers, AreFreedWhenTheOperationEnds)
{
    ASSERT_TRUE(heapFigureCountsABlock()) << "the heap figure does not count this process's blocks";
    const char* const address = "127.0.60.49";
    std::atomic<int> sessions { 0 };
    RawTelnetPeer peer(address, [&sessions](RawTelnetPeer& p, int fd) {
        // The first session only logs in; the second leaves 900 KiB of a line, then the peer goes. It reads
        // all the client sends, so the client receives the whole line before the close.
        if (p.logIn(fd) && ++sessions == 2)
            p.send(fd, "\r\n" + std::string(900 * 1024, 'y'));
        p.finish(fd, std::chrono::seconds(10));
    });
    ASSERT_TRUE(peer.listening());
    RawPeerSession s(address);
    EXPECT_EQ(s.client.runInventory(), 7);
    const size_t before = heapInUse();
    EXPECT_EQ(s.client.runInventory(), 7);
    EXPECT_EQ(sessions, 2);
    EXPECT_LT(heapInUse(), before + 256 * 1024);
}

} // namespace
