// ANSI code-page conversion with iconv.
#include "platform/AnsiCodePage.h"

#include "platform/LocaleName.h"
#include "platform/WideText.h"

#include <cctype>
#include <cerrno>
#include <iconv.h>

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

// The languages of each ANSI code page, as Windows systems of those languages have it.
struct CodePageLanguages {
    unsigned codePage;
    const char* languages; // separated by blanks
};

const CodePageLanguages codePageLanguages[] = {
    { 1252,
        "c posix af br ca cy da de en es eu fi fo fr fy ga gd gl id is it lb ms nb nl nn no oc pt sv sw" },
    { 1250, "bs cs hr hu pl ro sk sl sq" },
    { 1251, "be bg kk ky mk mn ru sah sr tg tt uk" },
    { 1253, "el" },
    { 1254, "az tr uz" },
    { 1255, "he iw" },
    { 1256, "ar fa ur" },
    { 1257, "et lt lv" },
    { 1258, "vi" },
    { 874, "th" },
    { 932, "ja" },
    { 936, "zh" },
    { 949, "ko" },
};

// Languages whose territory (upper case) or script (the modifier) has another code page.
struct VariantCodePage {
    const char* language;
    const char* territoryOrScript;
    unsigned codePage;
};

const VariantCodePage variantCodePages[] = {
    { "zh", "TW", 950 },
    { "zh", "HK", 950 },
    { "zh", "MO", 950 },
    { "sr", "latin", 1250 },
    { "az", "cyrillic", 1251 },
    { "uz", "cyrillic", 1251 },
};

// A character set name without case, "-" and "_": "utf8" for "UTF-8".
std::string charsetKey(const std::string& charset)
{
    std::string key;
    for (char c : charset) {
        if (c != '-' && c != '_')
            key.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    }
    return key;
}

} // namespace

std::string localeCharset()
{
    return LocaleName::fromEnvironment("LC_CTYPE").charset();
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
    // Takes what the converter holds back (CP1255 and CP1258 keep a letter until they see whether a
    // combining mark follows) and returns it to its initial state.
    auto flush = [&]() {
        char* dst = buffer;
        std::size_t dstLeft = sizeof buffer;
        ::iconv(cd, nullptr, nullptr, &dst, &dstLeft);
        take(buffer, dst);
    };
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
        flush();
        ++in;
        --inLeft;
        out += u'\uFFFD';
    }
    flush();
    ::iconv_close(cd);
    return out;
}

unsigned windowsAnsiCodePage(const LocaleName& locale)
{
    const std::string& language = locale.language();
    for (const VariantCodePage& variant : variantCodePages) {
        if (language == variant.language
            && (locale.territory() == variant.territoryOrScript
                || locale.modifier() == variant.territoryOrScript))
            return variant.codePage;
    }
    if (language.empty() || language.find(' ') != std::string::npos)
        return 0;
    for (const CodePageLanguages& entry : codePageLanguages) {
        const std::string languages = std::string(" ") + entry.languages + " ";
        if (languages.find(" " + language + " ") != std::string::npos)
            return entry.codePage;
    }
    return 0;
}

std::u16string fromAnsiCodePage(const std::string& bytes)
{
    const LocaleName locale = LocaleName::fromEnvironment("LC_CTYPE");
    const std::string charset = locale.charset();
    const std::string key = charsetKey(charset);
    if (key != "utf8" && key != "ansix3.41968" && key != "ascii" && key != "usascii")
        return fromCharset(bytes, charset);
    if (isUtf8(bytes))
        return utf8ToUtf16(bytes);
    const unsigned codePage = windowsAnsiCodePage(locale);
    return fromCharset(bytes, codePage != 0 ? "CP" + std::to_string(codePage) : charset);
}

} // namespace platform
