// Word wrap of the activity log at 75 characters.
#include "WordWrap.h"

#include <gtest/gtest.h>

namespace {

std::u16string wrap(const std::u16string& text, int width = 75)
{
    // The output is seeded with text so that a call which reported success without writing would
    // show. Every call must succeed, with CR LF as the break.
    std::u16string out = u"untouched";
    EXPECT_TRUE(wordWrap(out, text, width, u"\r\n"));
    return out;
}

// Splits the wrapped text at each CR LF and demands that every line, the last included, is
// terminated. A missing terminator is reported and ends the split instead of looping forever.
std::vector<std::u16string> wrappedLines(const std::u16string& text)
{
    std::u16string out = wrap(text);
    std::vector<std::u16string> lines;
    std::size_t start = 0;
    while (start < out.size()) {
        std::size_t end = out.find(u"\r\n", start);
        EXPECT_NE(end, std::u16string::npos) << "every line ends with CR LF";
        if (end == std::u16string::npos)
            break;
        lines.push_back(out.substr(start, end - start));
        start = end + 2;
    }
    return lines;
}

} // namespace

TEST(WordWrap, EmptyLinesVanishAndLineEndsBecomeCrLf)
{
    // Runs of CR, LF or both count as line ends, and the empty lines between them are dropped.
    // That is why "\r\n\r\n" and "" both give nothing.
    EXPECT_EQ(wrap(u"one\r\n\r\ntwo"), u"one\r\ntwo\r\n");
    EXPECT_EQ(wrap(u"one\n\n\ntwo\r"), u"one\r\ntwo\r\n");
    EXPECT_EQ(wrap(u"\r\n\r\n"), u"");
    EXPECT_EQ(wrap(u""), u"");
    // A line holding only a blank is not empty, so it is kept with its CR LF.
    EXPECT_EQ(wrap(u" \r\n"), u" \r\n");
}

TEST(WordWrap, LongLinesBreakAtTheLastBlankWithinTheWidth)
{
    std::u16string line;
    for (int i = 0; i < 20; ++i)
        line += u"word" + std::u16string(1, static_cast<char16_t>(u'a' + i)) + u"   "; // 8 characters a word
    line.resize(200, u'x');
    std::vector<std::u16string> lines = wrappedLines(line);
    ASSERT_EQ(lines.size(), 3u);
    std::u16string joined;
    for (const std::u16string& l : lines) {
        EXPECT_LE(l.size(), 75u);
        EXPECT_NE(l.back(), u'\r');
    }
    // A blank at each break is dropped, nothing else is lost.
    EXPECT_EQ(lines[0] + u" " + lines[1] + u" " + lines[2], line);
}

TEST(WordWrap, LinesWithoutBlanksAreCutAt75)
{
    // With no blank to break at, 200 characters are cut hard into 75, 75 and 50.
    std::u16string line(200, u'z');
    std::vector<std::u16string> lines = wrappedLines(line);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].size(), 75u);
    EXPECT_EQ(lines[1].size(), 75u);
    EXPECT_EQ(lines[2].size(), 50u);
}

TEST(WordWrap, BoundaryCases)
{
    struct Row {
        const char* name;
        std::u16string text;
        std::u16string expected;
    };
    std::u16string x75(75, u'x');
    std::u16string x76(76, u'x');
    // A blank at position 75 is the break itself and is dropped. A trailing blank leaves no empty
    // second line. A blank at position 0 is not used as a break point, so the 77-character line is
    // cut hard: the blank plus 74 x, then the remaining 2 x.
    const Row rows[] = {
        { "exactly 75", x75, x75 + u"\r\n" },
        { "76 without blanks", x76, x75 + u"\r\nx\r\n" },
        { "blank at 75", x75 + u" tail", x75 + u"\r\ntail\r\n" },
        { "blank at 0 only", u" " + x76, u" " + std::u16string(74, u'x') + u"\r\nxx\r\n" },
        { "trailing blank at 75", x75 + u" ", x75 + u"\r\n" },
    };
    for (const Row& row : rows)
        EXPECT_EQ(wrap(row.text), row.expected) << row.name;
}

TEST(WordWrap, RefusesNarrowWidthsAndEmptyBreaks)
{
    std::u16string out = u"kept";
    // A width below 30 or an empty break string is refused with false, and out keeps its earlier
    // content. A width of 30 is accepted.
    EXPECT_FALSE(wordWrap(out, u"text", 29, u"\r\n"));
    EXPECT_FALSE(wordWrap(out, u"text", 75, u""));
    EXPECT_EQ(out, u"kept");
    EXPECT_TRUE(wordWrap(out, u"text", 30, u"\r\n"));
}
