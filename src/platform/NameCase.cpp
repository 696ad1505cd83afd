// Unit-by-unit upper case through the C library's Unicode tables.
#include "platform/NameCase.h"

#include <clocale>
#include <cwctype>
#include <wctype.h>

namespace platform {

char16_t upperUnit(char16_t unit)
{
    // ASCII maps by arithmetic with no locale, so it works even where "C.UTF-8" is missing.
    if (unit < 0x80)
        return unit >= u'a' && unit <= u'z' ? static_cast<char16_t>(unit - 32) : unit;
    // Surrogate halves stay unchanged, since one half alone is no character.
    if (unit >= 0xD800 && unit <= 0xDFFF)
        return unit;
    // The locale is made once and kept; without it every unit above 0x7F stays unchanged.
    static const locale_t unicode = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    if (unicode == static_cast<locale_t>(nullptr))
        return unit;
    const wint_t upper = ::towupper_l(static_cast<wint_t>(unit), unicode);
    // An upper case outside the 16-bit range would need two units, so the unit is kept.
    return upper <= 0xFFFF ? static_cast<char16_t>(upper) : unit;
}

std::u16string upperUnits(const std::u16string& name)
{
    std::u16string upper = name;
    for (char16_t& unit : upper)
        unit = upperUnit(unit);
    return upper;
}

} // namespace platform
