// UTF-8 decoded from pieces: the text does not depend on where the bytes were cut, and equals the decoding of
// the whole bytes at once.
#include "framework/Utf8StreamDecoder.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QString>

#include <random>
#include <string>
#include <vector>

namespace {

std::string utf8(const QString& text)
{
    return text.toStdString();
}

// The bytes in pieces cut at the given positions (ascending), then the end of the stream.
QString decodeCut(const QByteArray& bytes, const std::vector<qsizetype>& cuts)
{
    util::Utf8StreamDecoder decoder;
    QString text;
    qsizetype from = 0;
    for (qsizetype cut : cuts) {
        text += decoder.decode(bytes.mid(from, cut - from));
        from = cut;
    }
    text += decoder.decode(bytes.mid(from));
    return text + decoder.flush();
}

// Every single cut and the cut behind every byte give the text Qt decodes from the whole bytes.
void expectCutIndependent(const QByteArray& bytes)
{
    const std::string whole = utf8(QString::fromUtf8(bytes));
    SCOPED_TRACE(bytes.toHex(' ').toStdString());
    EXPECT_EQ(utf8(decodeCut(bytes, {})), whole);
    std::vector<qsizetype> everyByte;
    for (qsizetype cut = 0; cut <= bytes.size(); ++cut) {
        EXPECT_EQ(utf8(decodeCut(bytes, { cut })), whole) << "cut at " << cut;
        everyByte.push_back(cut);
    }
    EXPECT_EQ(utf8(decodeCut(bytes, everyByte)), whole);
}

struct DecodeCase {
    const char* label;
    QByteArray bytes;
    QString text;
};

class Utf8Stream : public ::testing::TestWithParam<DecodeCase> { };

TEST_P(Utf8Stream, SameTextWhereverCut)
{
    const DecodeCase& c = GetParam();
    EXPECT_EQ(utf8(decodeCut(c.bytes, {})), utf8(c.text));
    expectCutIndependent(c.bytes);
}

const DecodeCase decodeCases[] = {
    { "Ascii", "show disks", QStringLiteral("show disks") },
    { "TwoThreeAndFourBytes", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80",
        QStringLiteral("caf\u00e9 \u20ac \U0001F600") },
    // A Latin-1 byte behind a drive model, in front of the markup that must survive it.
    { "InvalidByteBeforeMarkup", "ST3600\xe9</PROPERTY>", QStringLiteral("ST3600\uFFFD</PROPERTY>") },
    { "LeadByteBeforeMarkup", "\xc3<?xml", QStringLiteral("\uFFFD<?xml") },
    { "SequenceCutShort", "\xe2\x82!", QStringLiteral("\uFFFD\uFFFD!") },
    { "Overlong", "\xc0\x80\xe0\x80\x80", QStringLiteral("\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD") },
    { "Surrogate", "\xed\xa0\x80x", QStringLiteral("\uFFFD\uFFFD\uFFFDx") },
    { "AboveTheLastCodePoint", "\xf4\x90\x80\x80", QStringLiteral("\uFFFD\uFFFD\uFFFD\uFFFD") },
    { "LoneContinuationsAndFF", "\x80\xbf\xff\xfe", QStringLiteral("\uFFFD\uFFFD\uFFFD\uFFFD") },
    { "ByteOrderMarkInside", "a\xef\xbb\xbf" "b", QStringLiteral("a\uFEFFb") },
    { "ByteOrderMarkFirstIsDropped", "\xef\xbb\xbf<?xml", QStringLiteral("<?xml") },
    { "IncompleteAtTheEnd", "ab\xf0\x9f\x98", QStringLiteral("ab\uFFFD\uFFFD\uFFFD") },
};

INSTANTIATE_TEST_SUITE_P(Bytes, Utf8Stream, ::testing::ValuesIn(decodeCases),
    [](const auto& info) { return std::string(info.param.label); });

// Short strings of the bytes where UTF-8 has its edges, in every order a fixed seed gives.
TEST(Utf8Stream, RandomEdgeBytesAreCutIndependent)
{
    const unsigned char edges[] = { 0x41, 0x00, 0x7f, 0x80, 0x8f, 0x90, 0x9f, 0xa0, 0xbb, 0xbf, 0xc0, 0xc2, 0xc3,
        0xdf, 0xe0, 0xe2, 0xed, 0xef, 0xf0, 0xf4, 0xf5, 0xff };
    std::mt19937 random(18);
    std::uniform_int_distribution<size_t> pick(0, sizeof edges - 1);
    std::uniform_int_distribution<int> length(1, 9);
    for (int round = 0; round < 400; ++round) {
        QByteArray bytes;
        for (int n = length(random); n > 0; --n)
            bytes.append(static_cast<char>(edges[pick(random)]));
        expectCutIndependent(bytes);
    }
}

TEST(Utf8Stream, ResetStartsANewStream)
{
    util::Utf8StreamDecoder decoder;
    EXPECT_EQ(utf8(decoder.decode("\xef\xbb\xbfone \xe2\x82")), "one ");
    decoder.reset();
    // The waiting bytes belonged to the old stream; the new one may start with its own mark.
    EXPECT_EQ(utf8(decoder.decode("\xef\xbb\xbftwo")), "two");
    EXPECT_EQ(utf8(decoder.flush()), "");
}

} // namespace
