// The edition table of the package descriptions.
#include "framework/package/SupportedOs.h"

#include "framework/package/WideChar.h"

namespace {

struct EditionEntry {
    const char16_t* name;
    int32_t mask;
};

const EditionEntry editions[] = {
    { u"", 0xFFFF },
    { u"srvr", 0xFF05 },
    { u"core", 0xFF0A },
    { u"r2", 0xFF0C },
    { u"r2srvr", 0xFF04 },
    { u"r2core", 0xFF08 },
    { u"dc", 0x040F },
    { u"dcsrvr", 0x0405 },
    { u"dccore", 0x040A },
    { u"dcr2", 0x040C },
    { u"dcr2srvr", 0x0404 },
    { u"dcr2core", 0x0408 },
    { u"sbs", 0x0205 },
    { u"sbsr2", 0x0204 },
};

} // namespace

int32_t editionMaskFor(const std::u16string& edition)
{
    std::u16string lower = edition;
    for (char16_t& c : lower)
        c = wide::toLower(c);
    for (const EditionEntry& entry : editions) {
        if (lower == entry.name)
            return entry.mask;
    }
    return 0;
}
