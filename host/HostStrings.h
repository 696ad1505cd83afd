// The host's string tables (English and Japanese) and the choice of the UI language.
#pragma once

#include <cstdint>
#include <string>

// Two-letter code of the system default locale's language: "fr", "es", "de", "it", "ja", else "en".
std::u16string getUiLanguage();

// The language id the string lookup uses for a code ("ja" 0x0811, "en" and unknown codes 0x0809).
std::uint16_t languageToLangId(const std::u16string& code);

// Loads string id in the language of the code, or in the thread's language when code is null.
// Empty when the table has no such id.
std::u16string loadStringInLanguage(unsigned id, const char16_t* code = nullptr);

// As above into a caller's buffer (terminated, cut to capacity - 1); the number of characters loaded.
int loadStringInLanguage(unsigned id, char16_t* buffer, int capacity, const char16_t* code);
