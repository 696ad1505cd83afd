// QtTelnetAuth: one method of the TELNET authentication option.
#pragma once

#include <QByteArray>

class QtTelnetAuth {
public:
    enum State { None = 0, Succeeded = 1, Failed = 2 };

    explicit QtTelnetAuth(unsigned char type);
    virtual ~QtTelnetAuth();

    // The bytes to send for an authentication suboption (option code first, IAC SB and IAC SE taken off);
    // empty when nothing is to be sent.
    virtual QByteArray respond(const QByteArray& suboption) = 0;

    int state = None;
    unsigned char type;
};
