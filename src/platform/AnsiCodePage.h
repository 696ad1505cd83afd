// Conversion between UTF-16 text and the ANSI code page of the user's locale (its character set).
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

// Converts text of the named character set to UTF-16. A byte that starts no character of the set becomes
// U+FFFD; an unknown set is read as UTF-8.
std::u16string fromCharset(const std::string& bytes, const std::string& charset);

// fromCharset with the user's locale.
std::u16string fromAnsiCodePage(const std::string& bytes);

} // namespace platform
