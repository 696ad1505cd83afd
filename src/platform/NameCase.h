// Letter case of names as Windows compares them: UTF-16 with each unit upper-cased.
#pragma once

#include <string>

namespace platform {

// Simple upper-case mapping of one UTF-16 unit, as the Windows file system's case table applies it;
// surrogates and units without a one-unit upper case map to themselves.
char16_t upperUnit(char16_t unit);

// A name with each unit upper-cased: two names that give the same text are one name.
std::u16string upperUnits(const std::u16string& name);

} // namespace platform
