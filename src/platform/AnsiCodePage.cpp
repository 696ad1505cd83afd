// ANSI code-page conversion with iconv.
#include "platform/AnsiCodePage.h"

#include "platform/WideText.h"

#include <cerrno>
#include <clocale>
#include <iconv.h>
#include <langinfo.h>

namespace platform {

namespace {

std::size_t utf8SequenceLength(unsigned char b)
{
    if (b < 0x80)
        return 1;
    if ((b & 0xE0) == 0xC0)
        return 2;
    if ((b & 0xF0) == 0xE0)
        return 3;
    if ((b & 0xF8) == 0xF0)
        return 4;
    return 1;
}

} // namespace

std::string localeCharset()
{
    const char* current = std::setlocale(LC_CTYPE, nullptr);
    std::string saved = current != nullptr ? current : "C";
    std::setlocale(LC_CTYPE, "");
    std::string charset = ::nl_langinfo(CODESET);
    std::setlocale(LC_CTYPE, saved.c_str());
    return charset.empty() ? std::string("ANSI_X3.4-1968") : charset;
}

std::string toCharset(const std::u16string& text, const std::string& charset)
{
    std::string utf8 = utf16ToUtf8(text);
    iconv_t cd = ::iconv_open(charset.c_str(), "UTF-8");
    if (cd == reinterpret_cast<iconv_t>(-1))
        return utf8;
    std::string out;
    out.reserve(utf8.size());
    char buffer[4096];
    char* in = utf8.data();
    std::size_t inLeft = utf8.size();
    while (inLeft > 0) {
        char* dst = buffer;
        std::size_t dstLeft = sizeof buffer;
        std::size_t rc = ::iconv(cd, &in, &inLeft, &dst, &dstLeft);
        out.append(buffer, static_cast<std::size_t>(dst - buffer));
        if (rc != static_cast<std::size_t>(-1) || errno == E2BIG)
            continue;
        // The character cannot be represented (EILSEQ) or is cut (EINVAL): replace it and go on.
        std::size_t skip = utf8SequenceLength(static_cast<unsigned char>(*in));
        if (skip > inLeft)
            skip = inLeft;
        in += skip;
        inLeft -= skip;
        out += '?';
    }
    char* dst = buffer;
    std::size_t dstLeft = sizeof buffer;
    ::iconv(cd, nullptr, nullptr, &dst, &dstLeft);
    out.append(buffer, static_cast<std::size_t>(dst - buffer));
    ::iconv_close(cd);
    return out;
}

std::string toAnsiCodePage(const std::u16string& text)
{
    return toCharset(text, localeCharset());
}

std::u16string fromCharset(const std::string& bytes, const std::string& charset)
{
    iconv_t cd = ::iconv_open("UTF-16LE", charset.c_str());
    if (cd == reinterpret_cast<iconv_t>(-1))
        return utf8ToUtf16(bytes);
    std::u16string out;
    out.reserve(bytes.size());
    auto take = [&out](const char* from, const char* to) {
        for (; from + 1 < to; from += 2)
            out += static_cast<char16_t>(
                static_cast<unsigned char>(from[0]) | static_cast<unsigned char>(from[1]) << 8);
    };
    char buffer[4096];
    char* in = const_cast<char*>(bytes.data()); // iconv only reads its input
    std::size_t inLeft = bytes.size();
    while (inLeft > 0) {
        char* dst = buffer;
        std::size_t dstLeft = sizeof buffer;
        const std::size_t rc = ::iconv(cd, &in, &inLeft, &dst, &dstLeft);
        take(buffer, dst);
        if (rc != static_cast<std::size_t>(-1) || errno == E2BIG)
            continue;
        // A byte that starts no character (EILSEQ) or a character cut at the end (EINVAL).
        ++in;
        --inLeft;
        out += u'\uFFFD';
        ::iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
    ::iconv_close(cd);
    return out;
}

std::u16string fromAnsiCodePage(const std::string& bytes)
{
    return fromCharset(bytes, localeCharset());
}

} // namespace platform
