// Urgent data through the socket interface's out-of-band flag.
#include "platform/UrgentData.h"

#include <cerrno>
#include <sys/socket.h>

namespace platform {

bool sendUrgentByte(long long socketDescriptor, unsigned char byte)
{
    if (socketDescriptor < 0)
        return false;
    ssize_t sent;
    do {
        sent = ::send(static_cast<int>(socketDescriptor), &byte, 1, MSG_OOB | MSG_NOSIGNAL);
    } while (sent < 0 && errno == EINTR);
    return sent == 1;
}

} // namespace platform
