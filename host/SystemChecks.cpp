// Administrator and WinPE tests through the platform layer.
#include "SystemChecks.h"

#include "platform/Administrator.h"
#include "platform/Registry.h"

namespace {

const char winPEKey[] = "HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Control\\MiniNT";

} // namespace

bool isUserAdministrator()
{
    return platform::isProcessAdministrator();
}

bool isWinPE()
{
    return platform::Registry::system().keyExists(winPEKey);
}
