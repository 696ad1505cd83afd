// Lenient UTF-8/UTF-16 conversion for the platform layer and the host (malformed input never throws).
#pragma once

#include <cstddef>
#include <string>

namespace platform {

// UTF-8 to UTF-16; each malformed byte becomes U+FFFD.
std::u16string utf8ToUtf16(const std::string& text);

// Whether text is well-formed UTF-8: no stray or cut sequences, overlong forms or surrogates.
bool isUtf8(const std::string& text);

// UTF-16 to UTF-8; a lone surrogate becomes U+FFFD.
std::string utf16ToUtf8(const std::u16string& text);

// Length of a terminated UTF-16 text, reading at most limit units.
std::size_t wideLength(const char16_t* text, std::size_t limit = static_cast<std::size_t>(-1));

} // namespace platform
