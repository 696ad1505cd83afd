// QtTelnetAuthNull: answers the peer's SEND with IS NULL.
#include "array/QtTelnetAuthNull.h"

QtTelnetAuthNull::QtTelnetAuthNull()
    : QtTelnetAuth(0)
{
}

QByteArray QtTelnetAuthNull::respond(const QByteArray& suboption)
{
    // suboption: AUTHENTICATION, SEND (1), then the offered type and modifier pairs.
    if (suboption.size() < 2 || static_cast<unsigned char>(suboption.at(1)) != 1)
        return QByteArray();
    state = Succeeded;
    static const char isNull[] = { '\xff', '\xfa', '\x25', '\x00', '\x00', '\x00', '\xff', '\xf0' };
    return QByteArray(isNull, sizeof isNull);
}
