// The system's message language from the locale environment.
#pragma once

#include <cstdint>
#include <string>

namespace platform {

// "fr", "es", "de", "it" or "ja" when the first non-empty of LC_ALL, LC_MESSAGES and LANG names French,
// Spanish, German, Italian or Japanese ("de_DE.UTF-8" gives "de"); "en" for every other language.
std::string systemLanguage();

// The Windows primary language id of that language: 0x09 English, 0x0C French, 0x0A Spanish, 0x07 German,
// 0x10 Italian, 0x11 Japanese.
std::uint16_t systemPrimaryLanguageId();

} // namespace platform
