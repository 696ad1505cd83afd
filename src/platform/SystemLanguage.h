// The system's message language from the locale environment.
#pragma once

#include <cstdint>
#include <string>

namespace platform {

// "fr", "es", "de", "it" or "ja" when the first non-empty of LC_ALL, LC_MESSAGES and LANG names French,
// Spanish, German, Italian or Japanese ("de_DE.UTF-8" gives "de"); "en" for every other language.
std::string systemLanguage();

// The Windows language id of that language (its main country's): 0x0409 for "en", 0x040C "fr", 0x0C0A "es",
// 0x0407 "de", 0x0410 "it", 0x0411 "ja".
std::uint16_t systemLanguageId();

// Its primary language id: 0x09 English, 0x0C French, 0x0A Spanish, 0x07 German, 0x10 Italian, 0x11 Japanese.
std::uint16_t systemPrimaryLanguageId();

} // namespace platform
