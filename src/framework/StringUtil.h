// UTF-8/UTF-16 conversion without code pages, blank trimming and printf-style formatting into strings.
#pragma once

#include <cstdarg>
#include <string>

namespace util {

// UTF-8 to UTF-16. With replacement 0 a malformed byte throws error::DataTemplate<Sequence>; otherwise each
// malformed byte becomes the replacement unit. An incomplete last sequence always throws. NUL ends the text.
std::u16string u8tou16(const std::string& text, char16_t replacement = 0);

// UTF-16 to UTF-8. With replacement 0 a lone low surrogate throws; otherwise it becomes the replacement byte.
std::string u16tou8(const std::u16string& text, char replacement = 0);

// Blank (0x20 only) trimming.
std::string trim(const std::string& text);
std::string trimLeft(const std::string& text);
std::string trimRight(const std::string& text);

// printf-style formatting into a string of exactly the needed length; empty when formatting fails.
std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string vformat(const char* fmt, va_list args);

} // namespace util
