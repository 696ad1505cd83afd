// The log line format, its 498-byte boundary, thread tags, the descriptor switch and logging at exit.
#include "framework/Logging.h"
#include "framework/Mutex.h"
#include "platform/Clock.h"
#include "platform/LogFile.h"

#include "LogCapture.h"
#include "TestDevice.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <gtest/gtest.h>
#include <regex>
#include <thread>

namespace {

// Each test logs into its own capture. TearDown switches verbose off so the debug test cannot
// leave it on for later tests.
class LoggingTest : public ::testing::Test {
protected:
    void TearDown() override { util::Logging::instance()->setVerbose(false); }
    std::string text() const { return m_capture.text(); }

    kvotest::LogCapture m_capture;
};

// The prefix is an hour padded with a space or digit, then ":mm:ss.mmm" and two spaces:
// 2+1+2+1+2+1+3+2 = 14 characters.
const std::regex prefix(R"([ 0-9]\d:\d\d:\d\d\.\d\d\d  )");
constexpr size_t prefixLength = 14;

// Each call gives exactly one line. A message that already ends in a newline gets no second one:
// "hello 5\n" is 8 characters and "ends with newline\n" is 18.
TEST_F(LoggingTest, LineHasTimePrefixAndOneNewline)
{
    util::log("hello %d", 5);
    util::log("ends with newline\n");
    const std::string log = text();
    ASSERT_EQ(log.size(), prefixLength + 8 + prefixLength + 18);
    EXPECT_TRUE(std::regex_match(log.substr(0, prefixLength), prefix));
    EXPECT_EQ(log.substr(prefixLength, 8), "hello 5\n");
    EXPECT_EQ(log.substr(2 * prefixLength + 8), "ends with newline\n");
}

// room is 498 - 14 = 484. A message of 484 characters is written whole, giving 498 bytes plus the
// newline. One character more drops the message entirely, leaving only the prefix and newline, as
// an empty message also does.
TEST_F(LoggingTest, MessageBoundaryAt498)
{
    const size_t room = 498 - prefixLength;
    util::log("%s", std::string(room, 'x').c_str());
    util::log("%s", std::string(room + 1, 'y').c_str());
    util::log("%s", "");
    const std::string log = text();
    ASSERT_EQ(log.size(), (prefixLength + room + 1) + (prefixLength + 1) + (prefixLength + 1));
    EXPECT_EQ(log.substr(prefixLength, room + 1), std::string(room, 'x') + "\n");
    EXPECT_EQ(log.find('y'), std::string::npos);
}

// A line from another thread carries "[id]" in 4 hex digits and two spaces after the prefix,
// whereas the test thread's lines above have no tag.
TEST_F(LoggingTest, OtherThreadsCarryTheirId)
{
    int id = 0;
    std::thread([&] {
        id = platform::currentThreadId();
        util::log("from worker");
    }).join();
    char tag[32];
    std::snprintf(tag, sizeof tag, "[%04x]  from worker\n", id);
    const std::string log = text();
    EXPECT_EQ(log.substr(prefixLength), tag);
}

// A fresh process: the logger has not been touched, as before the engine log opens.
TEST(LoggingDeathTest, LinesGoToStandardErrorBeforeTheEngineLogOpens)
{
    // In the threadsafe style the child re-runs the test binary, so the logger is untouched. Its
    // descriptor is still 2, and the line must appear on standard error exactly once.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            util::log("before the engine log %d", 1);
            std::exit(util::Logging::fd() == 2 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0),
        "^[ 0-9][0-9]:[0-9]{2}:[0-9]{2}\\.[0-9]{3}  before the engine log 1\n$");
}

// Rounds of the worker below: a log line and a move in the device tree each.
std::atomic<unsigned> workerRounds { 0 };

// Registered before the logging and device-tree mutexes exist, so it runs after anything made later
// has been destroyed at exit; the worker must get through two more rounds meanwhile.
void waitForTheWorkerAtExit()
{
    // Counts rounds from the moment exit reached this handler and waits up to 60000 sleeps of 1 ms
    // for two more. Otherwise _Exit(3) ends the child with a code that fails the test.
    const unsigned seen = workerRounds;
    for (int i = 0; i < 60000 && workerRounds < seen + 2; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (workerRounds < seen + 2)
        std::_Exit(3);
}

// The atexit handler is registered first, so it runs last, after the statics made later are
// destroyed. The detached worker must keep logging and moving a node through that teardown for the
// child to exit with 0.
TEST(LoggingDeathTest, ProcessEndsWhileAThreadLogs)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            std::atexit(waitForTheWorkerAtExit);
            util::Logging::instance()->setFd(platform::openLogFile("/dev/null"));
            std::thread([] {
                // These devices are never deleted, so the devices themselves stay valid while the
                // process exits.
                auto* root = new kvotest::TestDevice("root");
                auto* node = new kvotest::TestDevice("node");
                for (;;) {
                    util::log("worker round %u", workerRounds.load());
                    // Odd rounds attach the node to root and even rounds detach it, so every round
                    // changes the tree.
                    node->setParent(workerRounds % 2 ? root : nullptr);
                    ++workerRounds;
                }
            }).detach();
            while (workerRounds < 10)
                std::this_thread::yield();
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

// Descriptor -1 drops the line. Restoring the capture's descriptor resumes writing, so only "kept"
// is captured.
TEST_F(LoggingTest, DescriptorMinusOneWritesNothing)
{
    util::Logging::instance()->setFd(-1);
    util::log("dropped");
    util::Logging::instance()->setFd(m_capture.fd());
    util::log("kept");
    EXPECT_EQ(text().substr(prefixLength), "kept\n");
}

// Debug lines, and the mutex's own creation and lock trace lines, appear only while verbose is on.
// The quiet mutex's creation and destruction must leave the capture empty.
TEST_F(LoggingTest, DebugOnlyWhenVerbose)
{
    util::debug("quiet");
    {
        sys::Mutex quietMutex;
    }
    EXPECT_EQ(text(), "");
    util::Logging::instance()->setVerbose(true);
    util::debug("loud");
    {
        sys::Mutex mutex;
        mutex.lock();
        mutex.unlock();
    }
    const std::string log = text();
    EXPECT_NE(log.find("loud\n"), std::string::npos);
    EXPECT_NE(log.find(" created\n"), std::string::npos);
    EXPECT_NE(log.find("locked (1 locks)\n"), std::string::npos);
    EXPECT_NE(log.find("unlocked (0 locks)\n"), std::string::npos);
}

// Four threads write 200 lines each of 100 copies of one letter. Every line's last 100 characters
// before its newline must be a single letter, and there must be 800 lines in all.
TEST_F(LoggingTest, ConcurrentLinesNeverInterleave)
{
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < 200; ++i)
                util::log("%s", std::string(100, static_cast<char>('a' + t)).c_str());
        });
    for (auto& th : threads)
        th.join();
    const std::string log = text();
    size_t lines = 0, start = 0;
    while (start < log.size()) {
        size_t end = log.find('\n', start);
        ASSERT_NE(end, std::string::npos);
        std::string body = log.substr(end - 100, 100);
        EXPECT_EQ(body, std::string(100, body[0]));
        ++lines;
        start = end + 1;
    }
    EXPECT_EQ(lines, 800u);
}

} // namespace
