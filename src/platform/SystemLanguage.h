// The system's message language from the locale environment.
#pragma once

#include <string>

namespace platform {

// "fr", "es", "de", "it" or "ja" when the first non-empty of LC_ALL, LC_MESSAGES and LANG names French,
// Spanish, German, Italian or Japanese ("de_DE.UTF-8" gives "de"); "en" for every other language.
std::string systemLanguage();

} // namespace platform
