// Urgent (out-of-band) data on a connected TCP socket.
#pragma once

namespace platform {

// Sends one byte as urgent data on the socket; false when the send fails.
bool sendUrgentByte(long long socketDescriptor, unsigned char byte);

} // namespace platform
