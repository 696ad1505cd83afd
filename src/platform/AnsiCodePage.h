// Conversion of UTF-16 text to the ANSI code page of the user's locale (its character set).
#pragma once

#include <string>

namespace platform {

// The character set of the user's default locale (LC_CTYPE from the environment), e.g. "UTF-8".
std::string localeCharset();

// Converts to the named character set. A character the set cannot represent becomes "?" (one per
// character), so the rest of the text is kept; an unknown set gives UTF-8.
std::string toCharset(const std::u16string& text, const std::string& charset);

// toCharset with the user's locale.
std::string toAnsiCodePage(const std::u16string& text);

} // namespace platform
