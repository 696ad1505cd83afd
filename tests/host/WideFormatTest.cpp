// The UTF-16 printf formatter with the Windows meaning of %s, %hs and %ls.
#include "platform/WideFormat.h"
#include "platform/WideText.h"

#include <gtest/gtest.h>

using platform::wideFormat;

// In a wide format the Windows meaning holds: %s and %ls take char16_t strings, while %hs and %S
// take narrow ones. %ws is accepted as one more wide form. A null pointer of either width prints
// "(null)" instead of being read.
TEST(WideFormat, StringConversionsFollowTheWideMeaning)
{
    EXPECT_EQ(wideFormat(u"[%s]", u"wide"), u"[wide]");
    EXPECT_EQ(wideFormat(u"[%hs]", "narrow"), u"[narrow]");
    EXPECT_EQ(wideFormat(u"[%ls]", u"wide"), u"[wide]");
    EXPECT_EQ(wideFormat(u"[%S]", "narrow"), u"[narrow]");
    EXPECT_EQ(wideFormat(u"[%ws]", u"wide"), u"[wide]");
    EXPECT_EQ(wideFormat(u"%s %hs", static_cast<const char16_t*>(nullptr), static_cast<const char*>(nullptr)),
        u"(null) (null)");
}

TEST(WideFormat, NarrowArgumentsAreUtf8)
{
    // Each two-byte UTF-8 sequence here becomes one UTF-16 unit, and so does each three-byte one.
    // The six bytes of the second case therefore give two characters.
    EXPECT_EQ(wideFormat(u"%hs", "gr\xC3\xBC\xC3\x9F"), u"grüß");
    EXPECT_EQ(wideFormat(u"%hs", "\xE6\x97\xA5\xE6\x9C\xAC"), u"日本");
    // A malformed byte does not end the text.
    EXPECT_EQ(wideFormat(u"%hs",
                  "a\xFF"
                  "b"),
        u"a\uFFFDb");
}

TEST(WideFormat, WidthPrecisionAndNumbers)
{
    struct Row {
        std::u16string expected;
        std::u16string actual;
    };
    // Each result is computed while the table is built, so the rows hold finished strings before
    // any comparison. %I64d is the Windows size prefix for a 64-bit argument. %*d takes its width,
    // 3, from the argument list. An unknown conversion such as %q is copied through unchanged.
    const Row rows[] = {
        { u"(  5)", wideFormat(u"(%3d)", 5) },
        { u"(5  )", wideFormat(u"(%-3d)", 5) },
        { u"(005)", wideFormat(u"(%03d)", 5) },
        { u"(-42)", wideFormat(u"(%d)", -42) },
        { u"(4294967295)", wideFormat(u"(%u)", 4294967295u) },
        { u"(ff FF)", wideFormat(u"(%x %X)", 255, 255) },
        { u"(%)", wideFormat(u"(%%)") },
        { u"(   ab)", wideFormat(u"(%5s)", u"ab") },
        { u"(ab   )", wideFormat(u"(%-5hs)", "ab") },
        { u"(abc)", wideFormat(u"(%.3s)", u"abcdef") },
        { u"(abc)", wideFormat(u"(%.3hs)", "abcdef") },
        { u"(x y)", wideFormat(u"(%c %hc)", static_cast<int>(u'x'), static_cast<int>('y')) },
        { u"(12345678901)", wideFormat(u"(%lld)", 12345678901ll) },
        { u"(12345678901)", wideFormat(u"(%I64d)", 12345678901ll) },
        { u"(1.50)", wideFormat(u"(%.2f)", 1.5) },
        { u"(  7)", wideFormat(u"(%*d)", 3, 7) },
        { u"(%q)", wideFormat(u"(%q)") },
    };
    // The expected text is streamed as UTF-8 so that a failure message is readable in the test
    // log.
    for (const Row& row : rows)
        EXPECT_EQ(row.actual, row.expected) << platform::utf16ToUtf8(row.expected);
}

TEST(WideFormat, TextsBeyondAnyBufferAreWhole)
{
    std::u16string big(50000, u'x');
    // 50000 characters plus the two brackets give 50002, so the result must not be cut to any
    // fixed buffer size.
    EXPECT_EQ(wideFormat(u"<%s>", big.c_str()).size(), 50002u);
}

TEST(WideText, Utf16RoundTripAndLoneSurrogates)
{
    // The last character needs a surrogate pair, so the round trip also covers four-byte UTF-8.
    std::u16string text = u"a\u00e9\u65e5\U0001F600";
    EXPECT_EQ(platform::utf8ToUtf16(platform::utf16ToUtf8(text)), text);
    std::u16string lone = u"a";
    // A lone high surrogate becomes U+FFFD, which is the three bytes EF BF BD in UTF-8.
    lone += static_cast<char16_t>(0xD800);
    EXPECT_EQ(platform::utf16ToUtf8(lone), "a\xEF\xBF\xBD");
    // A three-byte sequence cut after two bytes yields one replacement character per leftover
    // byte, two here.
    EXPECT_EQ(platform::utf8ToUtf16("\xE6\x97"), u"\uFFFD\uFFFD");
}
