// The UTF-16 printf formatter; numbers go through the C library, texts are handled here.
#include "platform/WideFormat.h"

#include "platform/WideText.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

namespace platform {

namespace {

// Size modifier read from a conversion; several values lead to the same C modifier further down,
// such as LongLong, Int64 and IntMax, which all read a long long.
enum class Length { None, Char, Short, Long, LongLong, Size, IntMax, PtrDiff, LongDouble, Int64 };

// Right-aligns text in a field of width units, or left-aligns it when left is set; a width of -1
// or one no wider than the text adds nothing. Example: width 5 and text "ab" append three blanks,
// then "ab".
void pad(std::u16string& out, const std::u16string& text, int width, bool left)
{
    int fill = width - static_cast<int>(text.size());
    if (!left && fill > 0)
        out.append(static_cast<std::size_t>(fill), u' ');
    out += text;
    if (left && fill > 0)
        out.append(static_cast<std::size_t>(fill), u' ');
}

// Runs one numeric conversion through snprintf; its text is ASCII only.
template <typename T> std::u16string formatNumber(const std::string& conversion, T value)
{
    // Most numbers fit in 128 bytes, so a single snprintf call is usually enough.
    char small[128];
    int n = std::snprintf(small, sizeof small, conversion.c_str(), value);
    // A negative return is an encoding or format error; the conversion then yields empty text.
    if (n < 0)
        return std::u16string();
    std::string text;
    if (static_cast<std::size_t>(n) < sizeof small) {
        text.assign(small, static_cast<std::size_t>(n));
    } else {
        // snprintf returned the full length it needed. The second call gets n + 1 bytes for the
        // terminator, which the following resize drops.
        text.resize(static_cast<std::size_t>(n) + 1);
        std::snprintf(text.data(), text.size(), conversion.c_str(), value);
        text.resize(static_cast<std::size_t>(n));
    }
    // Widening each byte to one char16_t is exact only because the numeric text is ASCII.
    return std::u16string(text.begin(), text.end());
}

} // namespace

std::u16string wideFormat(const char16_t* format, ...)
{
    va_list args;
    va_start(args, format);
    // The whole parse runs in wideVFormat; this wrapper only turns its arguments into a va_list.
    std::u16string text = wideVFormat(format, args);
    va_end(args);
    return text;
}

std::u16string wideVFormat(const char16_t* format, va_list args)
{
    std::u16string out;
    if (format == nullptr)
        return out;
    va_list ap;
    // Arguments are read from a copy, so the caller's args is not advanced and stays the caller's
    // to end.
    va_copy(ap, args);
    const char16_t* p = format;
    while (*p != 0) {
        if (*p != u'%') {
            // Any unit other than '%' is copied unchanged, surrogates included.
            out += *p++;
            continue;
        }
        // start keeps the '%' so that a spec cut off by the end, or an unknown one, can be copied
        // back as written.
        const char16_t* start = p++;
        // "%%" writes one '%' and reads no argument.
        if (*p == u'%') {
            out += u'%';
            ++p;
            continue;
        }
        // The flags are kept in the order written and passed on to snprintf as they are.
        std::string flags;
        while (*p == u'-' || *p == u'+' || *p == u' ' || *p == u'#' || *p == u'0')
            flags += static_cast<char>(*p++);
        bool left = flags.find('-') != std::string::npos;
        int width = -1;
        // '*' takes the width from the arguments; a negative value means left alignment with its
        // absolute value, so -6 becomes width 6 with the '-' flag.
        if (*p == u'*') {
            width = va_arg(ap, int);
            if (width < 0) {
                left = true;
                flags += '-';
                width = -width;
            }
            ++p;
        } else if (*p >= u'0' && *p <= u'9') {
            width = 0;
            while (*p >= u'0' && *p <= u'9')
                width = width * 10 + (*p++ - u'0');
        }
        // Precision -1 means none. A '.' with no digits means 0, so "%.s" prints nothing.
        int precision = -1;
        if (*p == u'.') {
            ++p;
            precision = 0;
            if (*p == u'*') {
                // A negative '*' precision fails every precision >= 0 test below, so it acts as if
                // no precision were given.
                precision = va_arg(ap, int);
                ++p;
            } else {
                while (*p >= u'0' && *p <= u'9')
                    precision = precision * 10 + (*p++ - u'0');
            }
        }
        Length length = Length::None;
        // narrow and wide record h and l/w for the text and character conversions. 'w' sets only
        // wide and leaves the numeric length at None.
        bool narrow = false;
        bool wide = false;
        if (*p == u'h') {
            ++p;
            narrow = true;
            length = Length::Short;
            if (*p == u'h') {
                ++p;
                length = Length::Char;
            }
        } else if (*p == u'l') {
            ++p;
            wide = true;
            length = Length::Long;
            if (*p == u'l') {
                ++p;
                length = Length::LongLong;
            }
        } else if (*p == u'w') {
            ++p;
            wide = true;
        } else if (*p == u'L') {
            ++p;
            length = Length::LongDouble;
        } else if (*p == u'z') {
            ++p;
            length = Length::Size;
        } else if (*p == u'j') {
            ++p;
            length = Length::IntMax;
        } else if (*p == u't') {
            ++p;
            length = Length::PtrDiff;
        } else if (p[0] == u'I' && p[1] == u'6' && p[2] == u'4') {
            p += 3;
            length = Length::Int64;
        }
        char16_t conv = *p;
        // The format ended inside a spec; its text from '%' is kept and no argument is read.
        if (conv == 0) {
            out.append(start, p);
            break;
        }
        ++p;

        // The spec is rebuilt without its length modifier, because each case below adds the
        // modifier that fits the type it reads. Example: "%-8.3ld" gives "%-8.3", then "l" and
        // 'd'.
        std::string conversion = "%" + flags;
        if (width >= 0)
            conversion += std::to_string(width);
        if (precision >= 0)
            conversion += "." + std::to_string(precision);

        switch (conv) {
        case u's':
        case u'S': {
            // In wide formats a plain %s is wide and %S narrow; h and l/w say it explicitly.
            bool isNarrow = narrow || (conv == u'S' && !wide);
            std::u16string text;
            // A narrow text is read as UTF-8 and decoded, so its bytes never pass through as
            // single units.
            if (isNarrow) {
                const char* s = va_arg(ap, const char*);
                if (s == nullptr) {
                    text = u"(null)";
                } else {
                    // With a precision, strnlen stops after that many bytes, so the buffer need
                    // not be terminated within them.
                    std::size_t n
                        = precision >= 0 ? strnlen(s, static_cast<std::size_t>(precision)) : std::strlen(s);
                    text = utf8ToUtf16(std::string(s, n));
                }
            } else {
                const char16_t* s = va_arg(ap, const char16_t*);
                if (s == nullptr)
                    text = u"(null)";
                else
                    text.assign(s,
                        wideLength(s,
                            precision >= 0 ? static_cast<std::size_t>(precision)
                                           : static_cast<std::size_t>(-1)));
            }
            // After decoding, the precision also caps the UTF-16 units kept. Example: "%.3s" of
            // "abcdef" gives "abc".
            if (precision >= 0 && text.size() > static_cast<std::size_t>(precision))
                text.resize(static_cast<std::size_t>(precision));
            pad(out, text, width, left);
            break;
        }
        case u'c':
        case u'C': {
            // A character argument is promoted to int when passed, so an int is read whatever its
            // width.
            int c = va_arg(ap, int);
            bool isNarrow = narrow || (conv == u'C' && !wide);
            std::u16string text;
            // A single byte is decoded on its own, so only ASCII comes through; any byte from 0x80
            // upward turns into U+FFFD.
            if (isNarrow)
                text = utf8ToUtf16(std::string(1, static_cast<char>(c)));
            else
                text = std::u16string(1, static_cast<char16_t>(c));
            pad(out, text, width, left);
            break;
        }
        case u'd':
        case u'i':
        case u'u':
        case u'x':
        case u'X':
        case u'o': {
            char c = static_cast<char>(conv);
            bool isSigned = conv == u'd' || conv == u'i';
            // ll, I64 and j read a long long; l, z and t read a long. The signed or unsigned type
            // is chosen from the conversion letter.
            switch (length) {
            case Length::LongLong:
            case Length::Int64:
            case Length::IntMax:
                if (isSigned)
                    out += formatNumber(conversion + "ll" + c, va_arg(ap, long long));
                else
                    out += formatNumber(conversion + "ll" + c, va_arg(ap, unsigned long long));
                break;
            case Length::Long:
            case Length::Size:
            case Length::PtrDiff:
                if (isSigned)
                    out += formatNumber(conversion + "l" + c, va_arg(ap, long));
                else
                    out += formatNumber(conversion + "l" + c, va_arg(ap, unsigned long));
                break;
            // h and hh values also arrive as int, so an int is read and snprintf narrows it by the
            // modifier.
            case Length::Short:
                out += formatNumber(conversion + "h" + c, va_arg(ap, int));
                break;
            case Length::Char:
                out += formatNumber(conversion + "hh" + c, va_arg(ap, int));
                break;
            // Without a modifier, d and i read an int and u, x, X and o read an unsigned int.
            default:
                if (isSigned)
                    out += formatNumber(conversion + c, va_arg(ap, int));
                else
                    out += formatNumber(conversion + c, va_arg(ap, unsigned int));
                break;
            }
            break;
        }
        case u'e':
        case u'E':
        case u'f':
        case u'F':
        case u'g':
        case u'G':
        case u'a':
        case u'A': {
            char c = static_cast<char>(conv);
            // Only L reads a long double. A float argument is promoted to double, so a plain
            // double covers it.
            if (length == Length::LongDouble)
                out += formatNumber(conversion + "L" + c, va_arg(ap, long double));
            else
                out += formatNumber(conversion + c, va_arg(ap, double));
            break;
        }
        case u'p':
            out += formatNumber(conversion + "p", va_arg(ap, void*));
            break;
        case u'n':
            (void)va_arg(ap, void*);
            break;
        // No argument is read for an unknown conversion, so the next spec gets the argument this
        // one would have taken.
        default:
            // Unknown conversion: keep its text as written.
            out.append(start, p);
            break;
        }
    }
    // Ends only the copy; args itself was never advanced.
    va_end(ap);
    return out;
}

} // namespace platform
