// Administrator test by effective user id.
#include "platform/Administrator.h"

#include <unistd.h>

namespace platform {

bool isProcessAdministrator()
{
    return ::geteuid() == 0;
}

} // namespace platform
