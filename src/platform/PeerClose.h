// Waiting for the peer of a TCP socket to close it, without reading what it sends.
#pragma once

namespace platform {

// Waits at most ms milliseconds of wall time until the peer has closed the connection (or it failed); data
// that arrives meanwhile stays unread. False when the time ran out or there is no socket.
bool waitForPeerClose(long long socketDescriptor, int ms);

} // namespace platform
