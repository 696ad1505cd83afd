// Waiting for a TCP peer's close without reading: unread data neither ends the wait nor hides the close, and
// the wait never passes its time.
#include "platform/PeerClose.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

namespace {

// A connected pair of TCP sockets on the loopback address.
struct TcpPair {
    TcpPair()
    {
        const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in where {};
        where.sin_family = AF_INET;
        ::inet_pton(AF_INET, "127.0.0.1", &where.sin_addr);
        socklen_t size = sizeof where;
        if (::bind(listener, reinterpret_cast<sockaddr*>(&where), size) == 0 && ::listen(listener, 1) == 0
            && ::getsockname(listener, reinterpret_cast<sockaddr*>(&where), &size) == 0) {
            client = ::socket(AF_INET, SOCK_STREAM, 0);
            if (::connect(client, reinterpret_cast<sockaddr*>(&where), sizeof where) == 0)
                peer = ::accept(listener, nullptr, nullptr);
        }
        ::close(listener);
    }
    ~TcpPair()
    {
        ::close(client);
        if (peer >= 0)
            ::close(peer);
    }
    int client = -1;
    int peer = -1;
};

struct WaitCase {
    const char* label;
    size_t unread; // bytes the peer sends before the wait
    bool closes; // the peer closes 50 ms into the wait
    bool closedSeen;
    int limitMs; // the wait's time
};

class PeerClose : public ::testing::TestWithParam<WaitCase> { };

TEST_P(PeerClose, EndsAtTheCloseOrAtItsTime)
{
    const WaitCase& c = GetParam();
    TcpPair pair;
    ASSERT_GE(pair.peer, 0);
    const std::string data(c.unread, 'x');
    if (!data.empty()) {
        ASSERT_EQ(::send(pair.peer, data.data(), data.size(), 0), static_cast<ssize_t>(data.size()));
    }
    std::thread closer;
    if (c.closes)
        closer = std::thread([&pair] {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            ::close(pair.peer);
            pair.peer = -1;
        });
    const auto started = std::chrono::steady_clock::now();
    const bool closed = platform::waitForPeerClose(pair.client, c.limitMs);
    const auto took = std::chrono::steady_clock::now() - started;
    if (closer.joinable())
        closer.join();
    EXPECT_EQ(closed, c.closedSeen);
    const std::chrono::milliseconds limit(c.limitMs);
    if (c.closedSeen) {
        // A long time, so that ending at the close stands clear of it however slow the machine is.
        EXPECT_LT(took, limit / 2);
    } else {
        EXPECT_GE(took, limit - std::chrono::milliseconds(10));
        EXPECT_LT(took, limit * 10);
    }
    // Nothing was read: what the peer sent is all still there.
    int pending = 0;
    char buffer[65536];
    for (ssize_t got; (got = ::recv(pair.client, buffer, sizeof buffer, MSG_DONTWAIT)) > 0;)
        pending += static_cast<int>(got);
    EXPECT_EQ(pending, static_cast<int>(c.unread));
}

const WaitCase waitCases[] = {
    { "OpenAndSilent", 0, false, false, 400 },
    { "OpenWithUnreadData", 60000, false, false, 400 },
    { "ClosesWithUnreadData", 60000, true, true, 20000 },
    { "Closes", 0, true, true, 20000 },
};

INSTANTIATE_TEST_SUITE_P(Loopback, PeerClose, ::testing::ValuesIn(waitCases),
    [](const auto& info) { return std::string(info.param.label); });

TEST(PeerClose, NoSocketIsNoClose)
{
    EXPECT_FALSE(platform::waitForPeerClose(-1, 1000));
}

} // namespace
