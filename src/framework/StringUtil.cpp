// UTF conversion with the framework's error rules, trimming and formatting.
#include "framework/StringUtil.h"

#include "framework/Error.h"

#include <cstdio>

namespace util {

namespace {

const char* const u8EncodingError = "util::u8tou16: encoding error";
const char* const u8Incomplete = "util::u8tou16: string incomplete";
const char* const u16EncodingError = "util::u16tou8: encoding error";
const char* const u16Incomplete = "util::u16tou8: string incomplete";
const char* const u16SurrogateError = "util::u16tou8: surrogate encoding error";

// Number of bytes of a sequence from its lead byte; 0 for a byte that cannot lead.
int sequenceLength(unsigned char lead)
{
    // Ranges: 0x00–0x7F is 1 byte; 0x80–0xBF are continuation bytes and cannot lead; 0xC0–0xDF
    // give 2; 0xE0–0xEF give 3; 0xF0–0xF7 give 4; 0xF8 and up give 0.
    if (lead < 0x80)
        return 1;
    if (lead < 0xC0)
        return 0;
    if (lead < 0xE0)
        return 2;
    if (lead < 0xF0)
        return 3;
    if (lead < 0xF8)
        return 4;
    return 0;
}

} // namespace

std::u16string u8tou16(const std::string& text, char16_t replacement)
{
    std::u16string out;
    // Each input byte yields at most one unit (four bytes yield two), so size() bytes is always
    // enough room.
    out.reserve(text.size());
    const size_t size = text.size();
    size_t i = 0;
    // A malformed byte advances by one byte only, so decoding resumes at the next byte: "\x80A"
    // with replacement '?' gives "?A".
    auto malformed = [&]() {
        if (replacement == 0)
            error::throwData<error::Sequence>("%s", u8EncodingError);
        out.push_back(replacement);
        ++i;
    };
    while (i < size) {
        const unsigned char lead = static_cast<unsigned char>(text[i]);
        const int length = sequenceLength(lead);
        if (length == 0) {
            malformed();
            continue;
        }
        unsigned char b[4] = { lead, 0, 0, 0 };
        bool wellFormed = true;
        for (int k = 1; k < length; ++k) {
            // Running past the end throws even when a replacement is given. A bad continuation
            // byte inside the text is malformed instead: E2 41 gives the replacement, then 'A'.
            if (i + k >= size)
                error::throwData<error::Sequence>("%s", u8Incomplete);
            b[k] = static_cast<unsigned char>(text[i + k]);
            if ((b[k] & 0xC0) != 0x80) {
                wellFormed = false;
                break;
            }
        }
        if (!wellFormed) {
            malformed();
            continue;
        }
        if (length == 4) {
            // plane holds bits 20–16 of the code point; below 1 means the value is under U+10000,
            // above 0x10 means beyond U+10FFFF.
            const int plane = ((b[0] & 0x07) << 2) | ((b[1] >> 4) & 0x03);
            if (plane < 1 || plane - 1 > 0x0F) {
                malformed();
                continue;
            }
            out.push_back(static_cast<char16_t>(
                0xD800 + (plane - 1) * 0x40 + (b[1] & 0x0F) * 4 + ((b[2] >> 4) & 0x03)));
            out.push_back(static_cast<char16_t>(0xDC00 + (b[2] & 0x0F) * 0x40 + (b[3] & 0x3F)));
            i += 4;
            continue;
        }
        char16_t value = 0;
        if (length == 1)
            value = b[0];
        else if (length == 2)
            value = static_cast<char16_t>(((b[0] & 0x1F) << 6) | (b[1] & 0x3F));
        else
            value = static_cast<char16_t>(((b[0] & 0x0F) << 12) | ((b[1] & 0x3F) << 6) | (b[2] & 0x3F));
        // A decoded zero stops the conversion; any input after it is dropped.
        if (value == 0)
            break;
        out.push_back(value);
        i += length;
    }
    return out;
}

std::string u16tou8(const std::u16string& text, char replacement)
{
    std::string out;
    // size() is only a lower bound here; the string grows for multi-byte output.
    out.reserve(text.size());
    const size_t size = text.size();
    for (size_t i = 0; i < size; ++i) {
        const char16_t unit = text[i];
        if (unit == 0)
            break;
        if (unit < 0x80) {
            out.push_back(static_cast<char>(unit));
        } else if (unit < 0x800) {
            // 0xE9 gives 0xC0 | 0x03 = C3, then 0x80 | 0x29 = A9.
            out.push_back(static_cast<char>(0xC0 | (unit >> 6)));
            out.push_back(static_cast<char>(0x80 | (unit & 0x3F)));
        } else if (unit < 0xD800 || unit > 0xDFFF) {
            out.push_back(static_cast<char>(0xE0 | (unit >> 12)));
            out.push_back(static_cast<char>(0x80 | ((unit >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (unit & 0x3F)));
        } else if (unit <= 0xDBFF) {
            // A high surrogate that is last or is followed by a non-low unit throws whatever the
            // replacement is.
            if (i + 1 >= size)
                error::throwData<error::Sequence>("%s", u16Incomplete);
            const char16_t low = text[++i];
            if (low < 0xDC00 || low > 0xDFFF)
                error::throwData<error::Sequence>("%s", u16SurrogateError);
            const unsigned long cp
                = 0x10000UL + ((static_cast<unsigned long>(unit) - 0xD800) << 10) + (low - 0xDC00);
            out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else {
            // Only a lone low surrogate (0xDC00–0xDFFF) reaches this branch.
            if (replacement == 0)
                error::throwData<error::Sequence>("%s", u16EncodingError);
            out.push_back(replacement);
        }
    }
    return out;
}

std::string trimLeft(const std::string& text)
{
    // Only spaces are stripped; tabs and newlines stay. Empty or all-blank text gives an empty
    // string.
    const size_t first = text.find_first_not_of(' ');
    return first == std::string::npos ? std::string() : text.substr(first);
}

std::string trimRight(const std::string& text)
{
    const size_t last = text.find_last_not_of(' ');
    return last == std::string::npos ? std::string() : text.substr(0, last + 1);
}

std::string trim(const std::string& text)
{
    // The order does not change the result; trimLeft just scans the shorter string.
    return trimLeft(trimRight(text));
}

std::string vformat(const char* fmt, va_list args)
{
    if (fmt == nullptr)
        return std::string();
    va_list sizing;
    // The sizing pass consumes its list, and args is still needed for the real write, so the pass
    // works on a copy.
    va_copy(sizing, args);
    const int needed = std::vsnprintf(nullptr, 0, fmt, sizing);
    va_end(sizing);
    // A negative result (encoding error) and an empty output both return an empty string.
    if (needed <= 0)
        return std::string();
    std::string out(static_cast<size_t>(needed), '\0');
    // size + 1 covers the terminating NUL that vsnprintf writes, which lands on the string's own
    // terminator slot; a count that differs from the sizing pass gives an empty string.
    if (std::vsnprintf(out.data(), out.size() + 1, fmt, args) != needed)
        return std::string();
    return out;
}

std::string format(const char* fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    std::string out = vformat(fmt, args);
    va_end(args);
    return out;
}

} // namespace util
