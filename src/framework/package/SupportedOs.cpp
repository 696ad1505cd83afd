// The edition table of the package descriptions.
#include "framework/package/SupportedOs.h"

#include "framework/package/WideChar.h"

#include <climits>

namespace {

struct EditionEntry {
    const char16_t* name;
    int32_t mask;
};

// Masks are matched by subset: a record's mask accepts an edition value when it holds every bit of
// it; e.g. "dc" 0x040F accepts 0x0405 and 0x040A, while "dcsrvr" 0x0405 rejects 0x040A.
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
    // Lowered with wide::toLower (ASCII and Latin-1 only), so "DCSrvr" finds "dcsrvr".
    std::u16string lower = edition;
    for (char16_t& c : lower)
        c = wide::toLower(c);
    for (const EditionEntry& entry : editions) {
        if (lower == entry.name)
            return entry.mask;
    }
    // A mask of 0 accepts only an edition value of 0, which editionValue never returns, so a
    // record with an unknown edition never matches.
    return 0;
}

std::u16string platformName(const platform::OperatingSystemRecord& os)
{
    if (os.platformId != platform::platformNt)
        return u"";
    // Any other architecture, or a platform other than NT, gives an empty name, which only a
    // record with an empty platform matches.
    switch (os.nativeInfoExported ? os.nativeArchitecture : os.architecture) {
    case 0:
        return u"nt";
    case 6:
        return u"nt64";
    case 9:
        return u"nt_x86-64";
    default:
        return u"";
    }
}

int32_t editionValue(const platform::OperatingSystemRecord& os)
{
    // A product type of 0 falls to the default branch; e.g. major 5 gives 0xFF05, or 0xFF04 with
    // R2.
    const uint32_t product = os.major > 5 && os.productInfoExported ? os.productType : 0;
    const bool r2 = os.serverR2;
    switch (product) {
    case 8:
        // Example: product 8 without R2 gives 0x0405, which "srvr" 0xFF05, "dc" 0x040F and
        // "dcsrvr" 0x0405 all accept.
        return r2 ? 0x0404 : 0x0405;
    case 9:
    case 25:
        return r2 ? 0x0204 : 0x0205;
    case 12:
        return r2 ? 0x0408 : 0x040A;
    case 13:
    case 14:
        return r2 ? 0x0108 : 0x0102;
    default:
        return r2 ? 0xFF04 : 0xFF05;
    }
}

int32_t servicePackNumber(const std::u16string& text)
{
    size_t i = 0;
    // Non-digits are skipped, so "Service Pack 3" gives 3 and "SP2a" gives 2.
    while (i < text.size() && (text[i] < u'0' || text[i] > u'9'))
        ++i;
    int64_t value = 0;
    for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i) {
        value = value * 10 + (text[i] - u'0');
        // The value is checked at each digit in 64 bits, so a long digit run clamps to INT32_MAX
        // instead of overflowing.
        if (value > INT32_MAX)
            return INT32_MAX;
    }
    return static_cast<int32_t>(value);
}

int matchSupportedOs(const std::vector<SupportedOs>& records, const platform::OperatingSystemRecord& os)
{
    // Nothing is checked when the system library does not load.
    if (!os.systemLibraryLoads)
        return 0;
    const std::u16string name = platformName(os);
    const int32_t servicePack = servicePackNumber(os.servicePack);
    const int32_t edition = editionValue(os);
    for (const SupportedOs& record : records) {
        if (wide::compareNoCase(record.platform.c_str(), name.c_str()) != 0)
            continue;
        if (record.major != -1 && static_cast<int64_t>(record.major) != os.major)
            continue;
        if (record.minor != -1 && static_cast<int64_t>(record.minor) != os.minor)
            continue;
        // The record's number is a minimum: a machine at service pack 2 passes records with 1 or 2
        // and fails one with 3.
        if (record.servicePack != -1 && record.servicePack > servicePack)
            continue;
        // The default mask of -1 has every bit set, so it accepts any edition.
        if ((record.editionMask & edition) != edition)
            continue;
        return 1;
    }
    return 0;
}
