// The package files' hardware id rule.
#include "framework/package/HardwareId.h"

namespace {

const size_t idBufferSize = 260;

} // namespace

std::u16string makeHardwareId(const std::u16string& text)
{
    std::u16string id;
    // Example: "80861234" gives PCI\VEN_8086&DEV_1234. For 16 characters, the last four go before
    // characters 8 to 11 in the SUBSYS part.
    switch (text.size()) {
    case 7:
        id = u"*" + text;
        break;
    case 8:
        id = u"PCI\\VEN_" + text.substr(0, 4) + u"&DEV_" + text.substr(4, 4);
        break;
    case 16:
        id = u"PCI\\VEN_" + text.substr(0, 4) + u"&DEV_" + text.substr(4, 4) + u"&SUBSYS_"
            + text.substr(12, 4) + text.substr(8, 4);
        break;
    default:
        break;
    }
    // Any result of 260 or more characters is returned as empty.
    if (id.size() >= idBufferSize)
        id.clear();
    return id;
}
