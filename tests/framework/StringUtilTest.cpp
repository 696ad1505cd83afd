// UTF-8/UTF-16 conversion tables, error texts, trimming and formatting.
#include "framework/StringUtil.h"
#include "framework/Error.h"

#include <gtest/gtest.h>

namespace {

// One row of the round-trip table: the name becomes the test's suffix, and the utf8 text must
// convert to exactly utf16 and back again.
struct Utf8Case {
    const char* name;
    std::string utf8;
    std::u16string utf16;
};

class Utf8RoundTrip : public ::testing::TestWithParam<Utf8Case> { };

TEST_P(Utf8RoundTrip, ConvertsBothWays)
{
    const Utf8Case& c = GetParam();
    // Both directions are checked on the same row, so each row shows that the two conversions undo
    // each other for that text.
    EXPECT_EQ(util::u8tou16(c.utf8), c.utf16);
    EXPECT_EQ(util::u16tou8(c.utf16), c.utf8);
}

// The rows cover one- to four-byte sequences, both ends of the three-byte range at U+0800 and
// U+0FFF, a surrogate pair and the highest plane; each row's name becomes its test name, so names
// must be unique identifiers.
INSTANTIATE_TEST_SUITE_P(Table, Utf8RoundTrip,
    ::testing::Values(Utf8Case { "Ascii", "A", u"A" }, Utf8Case { "TwoBytes", "A\xC3\xA9", u"A\u00E9" },
        Utf8Case { "U0800", "\xE0\xA0\x80", u"\u0800" }, Utf8Case { "U0FFF", "\xE0\xBF\xBF", u"\u0FFF" },
        Utf8Case { "Replacement", "\xEF\xBF\xBD", u"\uFFFD" },
        Utf8Case { "SurrogatePair", "\xF0\x9F\x98\x80", std::u16string { 0xD83D, 0xDE00 } },
        Utf8Case { "HighestPlane", "\xF4\x8F\xBF\xBF", std::u16string { 0xDBFF, 0xDFFF } },
        Utf8Case { "Empty", "", u"" }),
    [](const auto& info) { return std::string(info.param.name); });

// Returns the message of the error::Sequence failure that call throws, after checking its code is
// 7; returns "no error" when nothing is thrown, and other exception types pass through.
std::string sequenceMessage(const std::function<void()>& call)
{
    try {
        call();
    } catch (const error::DataTemplate<error::Sequence>& e) {
        EXPECT_EQ(e.code(), 7);
        return e.message();
    }
    return "no error";
}

TEST(StringUtil, MalformedUtf8ThrowsOrIsReplaced)
{
    EXPECT_EQ(sequenceMessage([] {
        // The literal is split so that "b" is not read as another hex digit of the \xFF escape.
        util::u8tou16("a\xFF"
                      "b");
    }),
        "util::u8tou16: encoding error");
    // With a replacement value the bad byte becomes that value instead of an exception.
    EXPECT_EQ(util::u8tou16("a\xFF"
                            "b",
                  0xFFFD),
        std::u16string(u"a\uFFFDb"));
    // A lead byte whose follower is not a continuation byte: only the lead is replaced.
    EXPECT_EQ(util::u8tou16("\xC3"
                            "A",
                  0xFFFD),
        std::u16string(u"\uFFFDA"));
    // Planes above 16 are malformed.
    EXPECT_EQ(sequenceMessage([] { util::u8tou16("\xF7\xBF\xBF\xBF"); }), "util::u8tou16: encoding error");
}

TEST(StringUtil, OverlongFormsAndEncodedSurrogatesDecodeAsTheArithmeticGives)
{
    // Overlong forms are not rejected: for C1 81, (0x01 << 6) | 0x01 gives 0x41, which is 'A'.
    EXPECT_EQ(util::u8tou16("\xC1\x81"), std::u16string(u"A"));
    EXPECT_EQ(util::u8tou16("\xE0\x81\x81"), std::u16string(u"A"));
    // ED A0 80 yields the single unit 0xD800, a lone high surrogate that is kept as it is.
    EXPECT_EQ(util::u8tou16("\xED\xA0\x80"), std::u16string(1, char16_t(0xD800)));
    // An overlong NUL is still a NUL: it ends the text.
    EXPECT_EQ(util::u8tou16("x\xC0\x80y"), std::u16string(u"x"));
    // A four-byte form of plane 0 does not fit the surrogate arithmetic.
    EXPECT_EQ(sequenceMessage([] { util::u8tou16("\xF0\x8F\xBF\xBF"); }), "util::u8tou16: encoding error");
    // With a replacement value, each of the four bytes is replaced, which gives four units.
    EXPECT_EQ(util::u8tou16("\xF0\x8F\xBF\xBF", 0xFFFD), std::u16string(4, char16_t(0xFFFD)));
}

TEST(StringUtil, IncompleteUtf8IsAlwaysAnError)
{
    EXPECT_EQ(sequenceMessage([] { util::u8tou16("x\xC3"); }), "util::u8tou16: string incomplete");
    // Truncation at the end throws even when a replacement value is given.
    EXPECT_EQ(sequenceMessage([] { util::u8tou16("\xE0\xA0", 0xFFFD); }), "util::u8tou16: string incomplete");
}

TEST(StringUtil, NulEndsTheConversion)
{
    // The explicit length 5 keeps the embedded NUL in the string, so the conversion stops there.
    EXPECT_EQ(util::u8tou16(std::string("ab\0cd", 5)), u"ab");
    EXPECT_EQ(util::u16tou8(std::u16string(u"ab\0cd", 5)), "ab");
}

TEST(StringUtil, Utf16SurrogateErrors)
{
    // A lone low surrogate becomes the single replacement byte 0x1A, or throws when no replacement
    // is given.
    EXPECT_EQ(util::u16tou8(std::u16string { 0xDC00 }, 0x1A), "\x1A");
    EXPECT_EQ(
        sequenceMessage([] { util::u16tou8(std::u16string { 0xDC00 }); }), "util::u16tou8: encoding error");
    // A high surrogate at the end counts as incomplete even with a replacement; one followed by a
    // non-low unit is a surrogate error.
    EXPECT_EQ(sequenceMessage([] { util::u16tou8(std::u16string { 0xD800 }, 0x1A); }),
        "util::u16tou8: string incomplete");
    EXPECT_EQ(sequenceMessage([] {
        util::u16tou8(std::u16string { 0xD800, 0x0041 }, 0x1A);
    }),
        "util::u16tou8: surrogate encoding error");
}

TEST(StringUtil, ConversionErrorDescriptionCarriesTheCode)
{
    try {
        util::u8tou16("\x80");
        FAIL() << "no exception";
    } catch (const std::exception& e) {
        // what() puts the code 7 and ": " in front of the message.
        EXPECT_STREQ(e.what(), "7: util::u8tou16: encoding error");
    }
}

TEST(StringUtil, TrimsBlanksOnly)
{
    EXPECT_EQ(util::trim("  a b  "), "a b");
    EXPECT_EQ(util::trim("   "), "");
    EXPECT_EQ(util::trim(""), "");
    // Only spaces count as blanks; tabs are kept on both sides.
    EXPECT_EQ(util::trim("\ta\t"), "\ta\t");
    EXPECT_EQ(util::trimLeft("  a "), "a ");
    EXPECT_EQ(util::trimRight("  a "), "  a");
}

TEST(StringUtil, FormatsToExactLength)
{
    EXPECT_EQ(util::format("%s-%03d", "x", 7), "x-007");
    EXPECT_EQ(util::format("%s", ""), "");
    // A 5000-character argument checks that a long result comes back whole, not cut short.
    std::string big(5000, 'q');
    EXPECT_EQ(util::format("%s!", big.c_str()), big + "!");
}

} // namespace
