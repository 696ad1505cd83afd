// The live text and status line buffers: joining, widening, the buffer limits and concurrent writers.
#include "framework/HostMessages.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <vector>

namespace {

// The text in a buffer up to its terminator.
std::u16string published(const char16_t* buffer, size_t units)
{
    size_t length = 0;
    while (length < units && buffer[length] != 0)
        ++length;
    return std::u16string(buffer, length);
}

std::u16string live()
{
    return published(liveMessage, liveMessageUnits);
}

// Exact buffer contents need a process whose live text is still empty: these run in a child process.
class HostMessagesDeathTest : public ::testing::Test {
protected:
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(HostMessagesDeathTest, TwoLinesAreJoinedWithCrLf)
{
    EXPECT_EXIT(
        {
            bool zero = live().empty() && published(statusMessage, statusMessageUnits).empty();
            hostLiveMessage("a");
            hostLiveMessage("b");
            bool rest = true;
            for (size_t i = 6; i < liveMessageUnits; ++i)
                rest = rest && liveMessage[i] == 0;
            std::exit(zero && rest && live() == u"a\r\nb\r\n" ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(HostMessagesDeathTest, FullBufferKeepsTheNewestWholeLines)
{
    EXPECT_EXIT(
        {
            // 1980 lines of 101 bytes fill 199980 of the 199999 usable units.
            for (int i = 0; i < 1980; ++i) {
                std::string line = std::to_string(i);
                hostLiveMessage(line + std::string(99 - line.size(), '.'));
            }
            std::u16string before = live();
            bool full = before.size() == 199980 && before.substr(0, 4) == u"0...";
            // 32 more units overflow by 13: the oldest line goes, whole, and the newest is at the end.
            hostLiveMessage("newest" + std::string(24, '-'));
            std::u16string after = live();
            bool shifted = after.size() == 199980 - 101 + 32 && after.substr(0, 4) == u"1..."
                && after.substr(after.size() - 32, 8) == u"newest--"
                && liveMessage[liveMessageUnits - 1] == 0;

            // A single line longer than the buffer keeps its end; the next line then starts afresh.
            hostLiveMessage(std::string(250000, 'x'));
            std::u16string huge = live();
            bool cut = huge.size() == liveMessageUnits - 1 && huge.substr(huge.size() - 3) == u"x\r\n"
                && huge.find(u"newest") == std::u16string::npos;
            hostLiveMessage("z");
            bool fresh = live() == u"z\r\n";
            std::exit((full ? 0 : 1) | (shifted ? 0 : 2) | (cut ? 0 : 4) | (fresh ? 0 : 8));
        },
        ::testing::ExitedWithCode(0), "");
}

// These tests look at the end of the live text only, so they hold however much earlier tests wrote.
bool endsWith(const std::u16string& text, const std::u16string& tail)
{
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

TEST(HostMessages, EmptyTextAddsAnEmptyLine)
{
    hostLiveMessage("before the empty line");
    hostLiveMessage("");
    EXPECT_TRUE(endsWith(live(), u"before the empty line\r\n\r\n"));
}

TEST(HostMessages, BytesAreWidenedAsSignedValues)
{
    const std::pair<std::string, std::u16string> cases[] = {
        { "Plain ASCII 0.9 ~", u"Plain ASCII 0.9 ~" },
        { "\xE9", std::u16string(1, char16_t(0xFFE9)) },
        { "\x7F\x80\xFF", std::u16string { char16_t(0x7F), char16_t(0xFF80), char16_t(0xFFFF) } },
        { "caf\xC3\xA9", std::u16string { u'c', u'a', u'f', char16_t(0xFFC3), char16_t(0xFFA9) } },
    };
    for (const auto& [text, expected] : cases) {
        hostLiveMessage("|");
        hostLiveMessage(text);
        EXPECT_TRUE(endsWith(live(), u"|\r\n" + expected + u"\r\n")) << text;
    }
}

TEST(HostMessages, NulBytesDoNotHideLaterLines)
{
    hostLiveMessage(std::string("before\0after", 12));
    hostLiveMessage("next");
    EXPECT_TRUE(endsWith(live(), u"beforeafter\r\nnext\r\n"));
}

TEST(HostMessages, ConcurrentWritersLoseNoLine)
{
    constexpr int perWriter = 300;
    std::vector<std::thread> writers;
    for (int t = 0; t < 2; ++t)
        writers.emplace_back([t] {
            for (int i = 0; i < perWriter; ++i)
                hostLiveMessage(std::string(20, static_cast<char>('a' + t)) + std::to_string(i));
        });
    for (std::thread& writer : writers)
        writer.join();

    // The last 600 lines are the writers' lines, each whole, each number once per writer.
    const std::u16string text = live();
    std::vector<std::u16string> lines;
    size_t end = text.size();
    while (lines.size() < 2 * perWriter) {
        ASSERT_GE(end, 2u);
        ASSERT_EQ(text.substr(end - 2, 2), u"\r\n");
        const size_t previous = text.rfind(u"\r\n", end - 3);
        const size_t start = previous == std::u16string::npos ? 0 : previous + 2;
        lines.push_back(text.substr(start, end - 2 - start));
        end = start;
    }
    std::vector<int> seen[2] = { std::vector<int>(perWriter), std::vector<int>(perWriter) };
    for (const std::u16string& line : lines) {
        ASSERT_GE(line.size(), 21u);
        ASSERT_TRUE(line[0] == u'a' || line[0] == u'b');
        EXPECT_EQ(line.substr(0, 20), std::u16string(20, line[0]));
        const std::string digits(line.begin() + 20, line.end());
        const int number = std::stoi(digits);
        ASSERT_LT(number, perWriter);
        ++seen[line[0] - u'a'][number];
    }
    for (const std::vector<int>& counts : seen)
        EXPECT_EQ(std::count(counts.begin(), counts.end(), 1), perWriter);
}

TEST(HostMessages, ShorterStatusReplacesLonger)
{
    hostStatusMessage(u"Flashing drive 0.12 of controller A");
    hostStatusMessage(u"Drive 0.3");
    EXPECT_EQ(published(statusMessage, statusMessageUnits), u"Drive 0.3");
    EXPECT_EQ(statusMessage[9], 0);
    hostStatusMessage(u"");
    EXPECT_EQ(statusMessage[0], 0);
}

TEST(HostMessages, StatusTooLongIsCutAtItsEnd)
{
    hostStatusMessage(std::u16string(5000, u'x'));
    EXPECT_EQ(published(statusMessage, statusMessageUnits), std::u16string(statusMessageUnits - 1, u'x'));
    EXPECT_EQ(statusMessage[statusMessageUnits - 1], 0);

    // A text of exactly the usable size fits whole.
    hostStatusMessage(std::u16string(statusMessageUnits - 1, u'y'));
    EXPECT_EQ(published(statusMessage, statusMessageUnits), std::u16string(statusMessageUnits - 1, u'y'));

    // A surrogate pair that would be split at the cut is left out whole.
    std::u16string pair = std::u16string(statusMessageUnits - 2, u'z') + u"\U0001F600" + u"tail";
    hostStatusMessage(pair);
    EXPECT_EQ(published(statusMessage, statusMessageUnits), std::u16string(statusMessageUnits - 2, u'z'));
}

} // namespace
