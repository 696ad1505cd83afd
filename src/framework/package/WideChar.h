// Character rules of the package framework's wide texts: white space, letter case and comparison.
#pragma once

#include <cstddef>

namespace wide {

// White space as the wide C library classifies it (tab to carriage return, blank and the Unicode spaces).
bool isSpace(char16_t c);

// Case mapping of the ASCII and Latin-1 letters; every other unit maps to itself.
char16_t toLower(char16_t c);
char16_t toUpper(char16_t c);

// Length of a terminated text; 0 for null.
std::size_t length(const char16_t* text);

// Case-insensitive three-way comparison of terminated texts (neither may be null).
int compareNoCase(const char16_t* a, const char16_t* b);

// True when both are given and equal ignoring case.
bool equalsNoCase(const char16_t* a, const char16_t* b);

// Exact equality; false when either is null.
bool equals(const char16_t* a, const char16_t* b);

} // namespace wide
