// The plug-in's string tables (US English 1033 and Japanese 1041) and their lookup by id.
#pragma once

#include <cstdint>
#include <string>

constexpr std::uint16_t pluginLangEnglish = 1033;
constexpr std::uint16_t pluginLangJapanese = 1041;

// The language the plug-in's messages use: Japanese when the system language is Japanese, else English.
std::uint16_t pluginLanguage();

// The whole text of id in the language (English for any language other than Japanese); empty when the
// table has no such id.
std::u16string loadPluginString(unsigned id, std::uint16_t language);

// The text of id in the plug-in's language.
std::u16string loadPluginString(unsigned id);

// The language of a host's language code: Japanese for "ja", English for any other code; the plug-in's
// language when there is no code.
std::uint16_t pluginLanguageFor(const char16_t* code);

// The text of id in the language with its "%hs" placeholders filled with narrow (UTF-8) texts.
std::u16string formatPluginString(std::uint16_t language, unsigned id, ...);
