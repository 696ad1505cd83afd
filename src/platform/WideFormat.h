// printf-style formatting of UTF-16 text with the Windows meaning of the string conversions.
#pragma once

#include <cstdarg>
#include <string>

namespace platform {

// Formats like the wide printf of Windows: %s and %ls take a char16_t text, %hs and %S a narrow (UTF-8)
// text, %c a char16_t, %hc a narrow character; integer, pointer and floating conversions as in C.
// A null text prints "(null)"; %n is not supported and prints nothing.
std::u16string wideFormat(const char16_t* format, ...);
std::u16string wideVFormat(const char16_t* format, va_list args);

} // namespace platform
