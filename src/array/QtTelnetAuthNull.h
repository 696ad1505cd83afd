// QtTelnetAuthNull: the authentication method NULL, which succeeds without credentials.
#pragma once

#include "array/QtTelnetAuth.h"

class QtTelnetAuthNull : public QtTelnetAuth {
public:
    QtTelnetAuthNull();
    QByteArray respond(const QByteArray& suboption) override;
};
