// Utf8StreamDecoder: holds back an incomplete trailing sequence and decodes the rest byte by byte.
#include "framework/Utf8StreamDecoder.h"

#include <QLatin1StringView>

#include <utility>

namespace util {

namespace {

const char16_t Replacement = 0xfffd;

bool isContinuation(unsigned char byte)
{
    return (byte & 0xc0) == 0x80;
}

// The length of the sequence the byte leads; 0 when it leads none.
int sequenceLength(unsigned char lead)
{
    if (lead >= 0xc2 && lead <= 0xdf)
        return 2;
    if (lead >= 0xe0 && lead <= 0xef)
        return 3;
    if (lead >= 0xf0 && lead <= 0xf4)
        return 4;
    return 0;
}

// The second byte's range excludes overlong forms, surrogates and code points above U+10FFFF.
bool validSecond(unsigned char lead, unsigned char byte)
{
    switch (lead) {
    case 0xe0:
        return byte >= 0xa0 && byte <= 0xbf;
    case 0xed:
        return byte >= 0x80 && byte <= 0x9f;
    case 0xf0:
        return byte >= 0x90 && byte <= 0xbf;
    case 0xf4:
        return byte >= 0x80 && byte <= 0x8f;
    default:
        return isContinuation(byte);
    }
}

unsigned char at(QByteArrayView bytes, qsizetype index)
{
    return static_cast<unsigned char>(bytes.at(index));
}

// Where a sequence that is valid so far but not yet complete begins at the end of the bytes; their size when
// they end with a whole sequence or with bytes that no later byte can make valid.
qsizetype incompleteTail(QByteArrayView bytes)
{
    const qsizetype size = bytes.size();
    for (qsizetype back = 1; back <= 3 && back <= size; ++back) {
        const unsigned char lead = at(bytes, size - back);
        if (isContinuation(lead))
            continue;
        if (sequenceLength(lead) <= back)
            return size;
        if (back >= 2 && !validSecond(lead, at(bytes, size - back + 1)))
            return size;
        return size - back;
    }
    return size;
}

} // namespace

QString Utf8StreamDecoder::decode(QByteArrayView piece)
{
    QByteArray joined;
    QByteArrayView bytes = piece;
    if (!carry_.isEmpty()) {
        joined = carry_;
        joined.append(piece);
        bytes = joined;
    }
    const qsizetype whole = incompleteTail(bytes);
    QString text = decodeWhole(bytes.first(whole));
    carry_ = bytes.sliced(whole).toByteArray();
    return text;
}

QString Utf8StreamDecoder::flush()
{
    const QByteArray rest = std::exchange(carry_, QByteArray());
    return decodeWhole(rest);
}

void Utf8StreamDecoder::reset()
{
    carry_.clear();
    atStart_ = true;
}

QString Utf8StreamDecoder::decodeWhole(QByteArrayView bytes)
{
    if (bytes.isEmpty())
        return QString();
    if (atStart_) {
        atStart_ = false;
        if (bytes.startsWith("\xef\xbb\xbf"))
            bytes = bytes.sliced(3);
    }
    QString text;
    text.reserve(bytes.size());
    const qsizetype size = bytes.size();
    qsizetype i = 0;
    while (i < size) {
        qsizetype ascii = i;
        while (ascii < size && at(bytes, ascii) < 0x80)
            ++ascii;
        if (ascii > i) {
            text += QLatin1StringView(bytes.sliced(i, ascii - i));
            i = ascii;
            continue;
        }
        const unsigned char lead = at(bytes, i);
        const int length = sequenceLength(lead);
        bool valid = length > 0 && i + length <= size && validSecond(lead, at(bytes, i + 1));
        for (int k = 2; valid && k < length; ++k)
            valid = isContinuation(at(bytes, i + k));
        if (!valid) {
            text += QChar(Replacement);
            ++i;
            continue;
        }
        char32_t code = lead & (0x7f >> length);
        for (int k = 1; k < length; ++k)
            code = (code << 6) | (at(bytes, i + k) & 0x3f);
        if (code >= 0x10000) {
            text += QChar(QChar::highSurrogate(code));
            text += QChar(QChar::lowSurrogate(code));
        } else {
            text += QChar(static_cast<char16_t>(code));
        }
        i += length;
    }
    return text;
}

} // namespace util
