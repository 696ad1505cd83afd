// CP932 through iconv, one pair of bytes at a time.
#include "platform/ShiftJisDecoder.h"

#include <iconv.h>

namespace platform {

namespace {

const char* const codePage = "CP932";
const char* const wideForm = "UTF-16LE";
// iconv_open reports failure as (iconv_t)-1. The constructor stores its result unchecked, so
// isOpen and the destructor compare against this value.
const iconv_t closedConverter = reinterpret_cast<iconv_t>(-1);

} // namespace

ShiftJisDecoder::ShiftJisDecoder()
    : m_converter(::iconv_open(wideForm, codePage))
{
}

ShiftJisDecoder::~ShiftJisDecoder()
{
    if (isOpen())
        ::iconv_close(static_cast<iconv_t>(m_converter));
}

bool ShiftJisDecoder::isOpen() const
{
    return static_cast<iconv_t>(m_converter) != closedConverter;
}

int ShiftJisDecoder::decode(unsigned char lead, unsigned char trail)
{
    if (!isOpen())
        return -1;
    iconv_t cd = static_cast<iconv_t>(m_converter);
    ::iconv(cd, nullptr, nullptr, nullptr, nullptr);
    char in[2] = { static_cast<char>(lead), static_cast<char>(trail) };
    unsigned char out[8] = {};
    char* inPtr = in;
    char* outPtr = reinterpret_cast<char*>(out);
    size_t inLeft = sizeof in;
    size_t outLeft = sizeof out;
    if (::iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft) == static_cast<size_t>(-1) || inLeft != 0)
        return -1;
    // Exactly two output bytes means one UTF-16 unit. Four would be a surrogate pair, meaning a
    // character outside the Basic Multilingual Plane, so anything but two is refused.
    if (sizeof out - outLeft != 2)
        return -1;
    // UTF-16LE output, so the first byte is the low half: bytes 0x42 0x30 give 0x3042.
    const int unit = out[0] | (out[1] << 8);
    if (unit >= 0xD800 && unit <= 0xDFFF)
        return -1;
    return unit;
}

} // namespace platform
