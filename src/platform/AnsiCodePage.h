// Conversion between UTF-16 text and the ANSI code page of the user's locale (its character set).
#pragma once

#include <string>

namespace platform {

class LocaleName;

// The character set of the user's default locale (LC_CTYPE from the environment), e.g. "UTF-8": that of
// LocaleName::charset, so text is written in the set it is read in.
std::string localeCharset();

// Converts to the named character set. A character the set cannot represent becomes "?" (one per
// character), so the rest of the text is kept; an unknown set gives UTF-8.
std::string toCharset(const std::u16string& text, const std::string& charset);

// toCharset with the user's locale.
std::string toAnsiCodePage(const std::u16string& text);

// Converts text of the named character set to UTF-16. A byte that starts no character of the set becomes
// U+FFFD; an unknown set is read as UTF-8.
std::u16string fromCharset(const std::string& bytes, const std::string& charset);

// The ANSI code page of a Windows system of the locale's language: 1252 for English, the Western European
// languages and C/POSIX, 932 Japanese, 936 and 950 Chinese (950 for Taiwan, Hong Kong and Macao), 949
// Korean, 874 Thai, 1250 Central European, 1251 Cyrillic, 1253 Greek, 1254 Turkish, 1255 Hebrew, 1256
// Arabic, 1257 Baltic, 1258 Vietnamese; 0 for a language not known here.
unsigned windowsAnsiCodePage(const LocaleName& locale);

// Text that a Windows program wrote in its ANSI code page (an INF file without a byte-order mark), read
// for the user's locale (LC_CTYPE from the environment). Where the locale's character set is UTF-8 (or
// ASCII, which reads no byte above 0x7F), well-formed UTF-8 stays UTF-8 and other text is read in
// windowsAnsiCodePage; a locale with another character set, or a language without a known code page,
// reads it in the locale's set as fromCharset does.
std::u16string fromAnsiCodePage(const std::string& bytes);

} // namespace platform
