// QtTelnetAuth: the state every authentication method shares.
#include "array/QtTelnetAuth.h"

QtTelnetAuth::QtTelnetAuth(unsigned char type)
    : type(type)
{
}

QtTelnetAuth::~QtTelnetAuth() = default;
