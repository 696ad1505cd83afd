// The framework's wide string: search, comparison, trimming, case and the editable buffer.
#include "framework/package/CStr.h"

#include <gtest/gtest.h>

namespace {

TEST(CStr, FindIgnoresCase)
{
    // find ignores case and returns the index of the match: "ven_8086" is found at 4, just after
    // "PCI\".
    const CStr id(u"PCI\\VEN_8086&DEV_1234");
    EXPECT_EQ(4u, id.find(u"ven_8086"));
    EXPECT_EQ(0u, id.find(u"pci\\ven_8086&dev_1234"));
    EXPECT_EQ(0u, id.find(u""));
    EXPECT_EQ(CStr::npos, id.find(u"ven_8087"));
    // An empty needle matches at 0, while a null needle and a needle longer than the text both
    // give npos.
    EXPECT_EQ(CStr::npos, id.find(nullptr));
    EXPECT_EQ(CStr::npos, CStr(u"ROOT\\AB").find(u"ROOT\\ABC"));
    EXPECT_EQ(2u, CStr(u"x\u00C9t\u00C9").find(u"t\u00E9")); // Latin-1 letters fold too
}

TEST(CStr, CompareNoCase)
{
    const CStr text(u"Install");
    EXPECT_EQ(0, text.compareNoCase(u"INSTALL"));
    EXPECT_LT(text.compareNoCase(u"installer"), 0);
    EXPECT_GT(text.compareNoCase(u"Ins"), 0);
    // A null argument ranks below any text, even below an empty CStr, so the result is 1 in both
    // cases.
    EXPECT_EQ(1, text.compareNoCase(nullptr));
    EXPECT_EQ(1, CStr().compareNoCase(nullptr));
}

TEST(CStr, TrimsWhiteSpace)
{
    // trimRight also removes the ideographic space U+3000 and the no-break space U+00A0, and
    // trimLeft removes tab, carriage return and line feed along with blanks.
    CStr text(u" \t\r\n value \u3000\u00A0");
    text.trimRight();
    EXPECT_EQ(std::u16string(u" \t\r\n value"), text.str());
    text.trimLeft();
    EXPECT_EQ(std::u16string(u"value"), text.str());
    CStr blank(u"   ");
    blank.trimLeft();
    EXPECT_TRUE(blank.empty());
}

TEST(CStr, CaseConversion)
{
    CStr text(u"pci\\ven_8086&dev_abcd \u00E9");
    text.makeUpper();
    EXPECT_EQ(std::u16string(u"PCI\\VEN_8086&DEV_ABCD \u00C9"), text.str());
    text.makeLower();
    EXPECT_EQ(std::u16string(u"pci\\ven_8086&dev_abcd \u00E9"), text.str());
}

TEST(CStr, MidAndAssign)
{
    const CStr text(u"abcdef");
    // mid clamps the count to the end of the text, and a start at or past the end gives an empty
    // string.
    EXPECT_EQ(std::u16string(u"cd"), text.mid(2, 2).str());
    EXPECT_EQ(std::u16string(u"ef"), text.mid(4).str());
    EXPECT_EQ(std::u16string(u"ef"), text.mid(4, 100).str());
    EXPECT_TRUE(text.mid(6).empty());
    EXPECT_TRUE(text.mid(60, 2).empty());
    CStr copy;
    copy.assign(text);
    EXPECT_EQ(text.str(), copy.str());
    // Assigning null leaves the string empty.
    copy.assign(static_cast<const char16_t*>(nullptr));
    EXPECT_TRUE(copy.empty());
}

TEST(CStr, BufferEditsTheText)
{
    CStr text(u"abc");
    // getBuffer(0) exposes the current text with its terminator, and releaseBuffer(0) takes the
    // new length from that terminator.
    char16_t* buffer = text.getBuffer(0);
    EXPECT_EQ(std::u16string(u"abc"), std::u16string(buffer));
    buffer[1] = u'X';
    text.releaseBuffer(0);
    EXPECT_EQ(std::u16string(u"aXc"), text.str());

    // getBuffer(n) holds n units including the terminator: 10 leaves room for 9 characters, and
    // copy writes exactly 9 without a terminator, so releaseBuffer(5) gives the length, "longe".
    buffer = text.getBuffer(10);
    std::u16string(u"longer text").copy(buffer, 9);
    text.releaseBuffer(5);
    EXPECT_EQ(std::u16string(u"longe"), text.str());
}

TEST(CStr, ReleaseWithoutTerminatorStopsAtTheBufferEnd)
{
    CStr text(u"ab");
    // All 4 units are overwritten, the terminator slot too, yet releaseBuffer(0) stops at the
    // buffer's last usable unit and keeps 3 characters.
    char16_t* buffer = text.getBuffer(4);
    for (int i = 0; i < 4; ++i)
        buffer[i] = u'z';
    text.releaseBuffer(0);
    EXPECT_EQ(std::u16string(u"zzz"), text.str());
    text.releaseBuffer(0); // no buffer: nothing changes
    EXPECT_EQ(std::u16string(u"zzz"), text.str());
}

TEST(CStr, ShortBufferHoldsWhatFits)
{
    CStr text(u"abcdef");
    // A buffer of 3 units holds 2 characters and a terminator, so "abcdef" is cut to "ab" and
    // stays cut after the release.
    EXPECT_EQ(std::u16string(u"ab"), std::u16string(text.getBuffer(3)));
    text.releaseBuffer(0);
    EXPECT_EQ(std::u16string(u"ab"), text.str());
}

TEST(CStr, CopiesDoNotShareTheBuffer)
{
    CStr original(u"one");
    // The copy taken while the buffer is out holds the text before the edit, and the edit reaches
    // the original only at releaseBuffer.
    original.getBuffer(0)[0] = u'O';
    CStr copy(original);
    EXPECT_EQ(std::u16string(u"one"), copy.str());
    original.releaseBuffer(0);
    EXPECT_EQ(std::u16string(u"One"), original.str());
    EXPECT_EQ(std::u16string(u"one"), copy.str());
}

} // namespace
