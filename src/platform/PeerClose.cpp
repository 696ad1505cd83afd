// Waiting for the peer's close through poll's hang-up events, which come whether or not data is pending.
#include "platform/PeerClose.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

namespace platform {

bool waitForPeerClose(long long socketDescriptor, int ms)
{
    if (socketDescriptor < 0)
        return false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    pollfd watched {};
    watched.fd = static_cast<int>(socketDescriptor);
    // Only the hang-up events: incoming data must not end the wait.
    watched.events = POLLRDHUP;
    for (;;) {
        const auto left
            = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        const int ready = ::poll(&watched, 1, static_cast<int>(std::max<long long>(0, left.count())));
        if (ready > 0)
            return (watched.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) != 0;
        if (ready == 0 || errno != EINTR)
            return false;
    }
}

} // namespace platform
