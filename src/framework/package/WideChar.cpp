// Locale-independent wide character rules.
#include "framework/package/WideChar.h"

namespace wide {

bool isSpace(char16_t c)
{
    // The C0 run 0x09–0x0D covers tab, line feed, vertical tab, form feed and carriage return.
    if ((c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680)
        return true;
    if (c >= 0x2000 && c <= 0x200A)
        return true;
    return c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

char16_t toLower(char16_t c)
{
    // Latin-1 capitals 0xC0–0xDE move up by 0x20 (e.g. 0xC9 to 0xE9); 0xD7 is excluded because it
    // is not a letter.
    if ((c >= u'A' && c <= u'Z') || (c >= 0xC0 && c <= 0xDE && c != 0xD7))
        return static_cast<char16_t>(c + 0x20);
    return c;
}

char16_t toUpper(char16_t c)
{
    // This mirrors toLower: 0xF7 is excluded, and 0xDF and 0xFF fall outside the range and stay as
    // they are.
    if ((c >= u'a' && c <= u'z') || (c >= 0xE0 && c <= 0xFE && c != 0xF7))
        return static_cast<char16_t>(c - 0x20);
    return c;
}

std::size_t length(const char16_t* text)
{
    std::size_t n = 0;
    if (text != nullptr) {
        while (text[n] != 0)
            ++n;
    }
    return n;
}

int compareNoCase(const char16_t* a, const char16_t* b)
{
    // Compares the lowered code units as numbers; because 0 is the smallest value, a text that is
    // a prefix of the other compares lower; e.g. "a" against "B" gives -1.
    for (;; ++a, ++b) {
        const int x = toLower(*a);
        const int y = toLower(*b);
        if (x != y)
            return x < y ? -1 : 1;
        if (x == 0)
            return 0;
    }
}

bool equalsNoCase(const char16_t* a, const char16_t* b)
{
    return a != nullptr && b != nullptr && compareNoCase(a, b) == 0;
}

bool equals(const char16_t* a, const char16_t* b)
{
    if (a == nullptr || b == nullptr)
        return false;
    // The loop stops at the first difference or at a's terminator; the final comparison then also
    // decides whether b ended there too.
    for (; *a != 0 && *a == *b; ++a, ++b) { }
    return *a == *b;
}

} // namespace wide
