// Lenient UTF-8/UTF-16 conversion.
#include "platform/WideText.h"

namespace platform {

namespace {

// Encodes one code point in 1 to 4 bytes by range. Example: U+1F600 gives F0 9F 98 80.
void appendUtf8(std::string& out, char32_t c)
{
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// Code points above U+FFFF become a surrogate pair. Example: U+1F600 minus 0x10000 is 0xF600,
// giving D83D then DE00.
void appendUtf16(std::u16string& out, char32_t c)
{
    if (c < 0x10000) {
        out += static_cast<char16_t>(c);
    } else {
        c -= 0x10000;
        out += static_cast<char16_t>(0xD800 + (c >> 10));
        out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
    }
}

// The code point of the well-formed sequence at s[0], n bytes available; its length, or 0 when malformed.
std::size_t readUtf8(const unsigned char* s, std::size_t n, char32_t& c)
{
    const unsigned char b = s[0];
    if (b < 0x80) {
        c = b;
        return 1;
    }
    std::size_t extra = 0;
    char32_t minimum = 0;
    if ((b & 0xE0) == 0xC0) {
        extra = 1;
        c = b & 0x1F;
        minimum = 0x80;
    } else if ((b & 0xF0) == 0xE0) {
        extra = 2;
        c = b & 0x0F;
        minimum = 0x800;
    } else if ((b & 0xF8) == 0xF0) {
        extra = 3;
        c = b & 0x07;
        minimum = 0x10000;
    } else {
        return 0;
    }
    // The sequence needs extra bytes after the lead, but the input ends before them.
    if (extra >= n)
        return 0;
    for (std::size_t k = 1; k <= extra; ++k) {
        if ((s[k] & 0xC0) != 0x80)
            return 0;
        c = (c << 6) | (s[k] & 0x3F);
    }
    // Refuses overlong forms (C0 80 decodes to 0, below 0x80), values above U+10FFFF and encoded
    // surrogates.
    if (c < minimum || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
        return 0;
    return extra + 1;
}

} // namespace

std::u16string utf8ToUtf16(const std::string& text)
{
    std::u16string out;
    // Each input byte yields at most one unit, and a 4-byte sequence yields two, so the byte count
    // is an upper bound.
    out.reserve(text.size());
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    std::size_t i = 0;
    while (i < n) {
        char32_t c = 0;
        const std::size_t length = readUtf8(s + i, n - i, c);
        // Only the lead byte is skipped. A cut sequence E2 82 thus gives two U+FFFD, since the
        // stray 82 is refused on its own.
        if (length == 0) {
            out += u'\uFFFD';
            ++i;
            continue;
        }
        appendUtf16(out, c);
        i += length;
    }
    return out;
}

// Uses the same readUtf8 as utf8ToUtf16, so the texts it accepts are exactly those that convert
// without U+FFFD.
bool isUtf8(const std::string& text)
{
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    for (std::size_t i = 0; i < n;) {
        char32_t c = 0;
        const std::size_t length = readUtf8(s + i, n - i, c);
        if (length == 0)
            return false;
        i += length;
    }
    return true;
}

std::string utf16ToUtf8(const std::u16string& text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char32_t c = text[i];
        // A high surrogate followed by a low one combines. Example: D83D DE00 gives 0x10000 +
        // (0x3D << 10) + 0x200 = U+1F600.
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00
            && text[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = 0xFFFD;
        }
        appendUtf8(out, c);
    }
    return out;
}

std::size_t wideLength(const char16_t* text, std::size_t limit)
{
    if (text == nullptr)
        return 0;
    std::size_t n = 0;
    while (n < limit && text[n] != 0)
        ++n;
    return n;
}

} // namespace platform
