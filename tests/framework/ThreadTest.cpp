// sys::Thread: start, wait, failures, cooperative stop, abandonment; waitAny, runThreads, pumps and clock.
#include "framework/Thread.h"
#include "framework/Error.h"
#include "framework/Logging.h"
#include "platform/Clock.h"

#include "LogCapture.h"

#include <QCoreApplication>
#include <QEvent>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <functional>
#include <gtest/gtest.h>
#include <memory>

namespace {

using Clock = std::chrono::steady_clock;

long long elapsedMs(Clock::time_point since)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count();
}

// A wait's argument that the time scale makes a minute (a loaded machine never needs that long).
int aMinuteScaled()
{
    return static_cast<int>(60000 / platform::timeScale());
}

// Waits until done() holds, at most a minute (a loaded machine never needs that long); true when it holds.
bool eventually(const std::function<bool()>& done)
{
    const auto deadline = Clock::now() + std::chrono::minutes(1);
    while (!done() && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return done();
}

// A thread whose body is a function; the function gets the thread to ask for stop requests.
class FunctionThread : public sys::Thread {
public:
    explicit FunctionThread(std::function<void(FunctionThread&)> function)
        : m_function(std::move(function))
    {
    }
    std::atomic<int> runs { 0 };

protected:
    void body() override
    {
        ++runs;
        m_function(*this);
    }

private:
    std::function<void(FunctionThread&)> m_function;
};

// A gate that a body waits at until the test opens it; shared so that an abandoned body may still use it.
struct Gate {
    std::atomic<bool> started { false };
    std::atomic<bool> open { false };
    std::atomic<bool> passed { false };
    void waitOpen()
    {
        while (!open)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        passed = true;
    }
};

TEST(Thread, StartAndWaitRunsTheBodyOnce)
{
    std::atomic<int> thread { 0 };
    FunctionThread worker([&](FunctionThread&) { thread = sys::Thread::getMyId(); });
    EXPECT_FALSE(worker.isRunning());
    EXPECT_TRUE(worker.wait(0)); // never started
    worker.start();
    EXPECT_TRUE(worker.wait(-1));
    EXPECT_FALSE(worker.isRunning());
    EXPECT_EQ(worker.runs, 1);
    EXPECT_NE(thread, 0);
    EXPECT_NE(thread, sys::Thread::getMyId());
    EXPECT_TRUE(worker.wait(100));

    worker.start();
    EXPECT_TRUE(worker.wait());
    EXPECT_EQ(worker.runs, 2);
}

TEST(Thread, StartWhileRunningDoesNothing)
{
    auto gate = std::make_shared<Gate>();
    FunctionThread worker([gate](FunctionThread&) { gate->waitOpen(); });
    worker.start();
    worker.start();
    EXPECT_TRUE(worker.isRunning());
    EXPECT_FALSE(worker.wait(20));
    gate->open = true;
    EXPECT_TRUE(worker.wait());
    EXPECT_EQ(worker.runs, 1);
}

TEST(Thread, FailuresOfTheBodyComeBackFromWait)
{
    const std::pair<std::function<void(FunctionThread&)>, std::string> cases[] = {
        { [](FunctionThread&) { throw std::runtime_error("disk gone"); }, "3: disk gone" },
        { [](FunctionThread&) { throw 42; }, "3: Uncaught exception thrown by thread" },
    };
    for (const auto& [body, text] : cases) {
        FunctionThread worker(body);
        worker.start();
        try {
            worker.wait();
            ADD_FAILURE() << "no failure for " << text;
        } catch (const error::DataTemplate<error::Exception>& e) {
            EXPECT_EQ(std::string(e.what()), text);
        }
        EXPECT_FALSE(worker.isRunning());
        EXPECT_TRUE(worker.wait()); // reported once
    }
}

TEST(Thread, ExitEndsTheBodyQuietly)
{
    std::atomic<bool> after { false };
    FunctionThread worker([&](FunctionThread&) {
        sys::Thread::exit();
        after = true;
    });
    worker.start();
    EXPECT_TRUE(worker.wait());
    EXPECT_FALSE(after);
}

TEST(Thread, TerminateAsksTheBodyToStop)
{
    std::atomic<int> loops { 0 };
    FunctionThread worker([&](FunctionThread&) {
        loops = 1;
        while (!sys::Thread::stopRequested())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    EXPECT_FALSE(sys::Thread::stopRequested()); // not a sys::Thread
    for (int run = 1; run <= 2; ++run) {
        loops = 0;
        worker.start(); // a new run starts without the earlier request
        while (loops == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        EXPECT_FALSE(worker.wait(20));
        worker.terminate();
        EXPECT_TRUE(worker.wait(aMinuteScaled()));
        worker.terminate(); // not running: nothing to do
    }
    EXPECT_EQ(worker.runs, 2);
}

TEST(Thread, DestroyingARunningThreadAbandonsItWithoutWaiting)
{
    auto gate = std::make_shared<Gate>();
    const auto begin = Clock::now();
    {
        FunctionThread worker([gate](FunctionThread&) {
            auto held = gate; // the body keeps what it needs; the thread object goes away under it
            held->started = true;
            held->waitOpen();
        });
        worker.start();
        while (!gate->started)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // The body is never waited for: the destructor ends while the gate is still closed.
    EXPECT_LT(elapsedMs(begin), 30000);
    EXPECT_FALSE(gate->passed);
    gate->open = true;
    EXPECT_TRUE(eventually([&] { return gate->passed.load(); }));
}

TEST(Thread, DestroyingACooperativeThreadStopsIt)
{
    struct Progress {
        std::atomic<bool> started { false };
        std::atomic<bool> stopped { false };
    };
    auto progress = std::make_shared<Progress>();
    const auto begin = Clock::now();
    {
        FunctionThread worker([progress](FunctionThread&) {
            auto held = progress; // nothing of the thread object is used once it may be destroyed
            held->started = true;
            while (!sys::Thread::stopRequested())
                std::this_thread::yield();
            held->stopped = true;
        });
        worker.start();
        while (!progress->started)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_LT(elapsedMs(begin), 30000);
    EXPECT_TRUE(eventually([&] { return progress->stopped.load(); }));
}

TEST(WaitAny, GivesTheFirstThreadThatIsNotRunning)
{
    auto slow = std::make_shared<Gate>();
    auto quick = std::make_shared<Gate>();
    FunctionThread a([slow](FunctionThread&) { slow->waitOpen(); });
    FunctionThread b([quick](FunctionThread&) { quick->waitOpen(); });
    a.start();
    b.start();
    const std::vector<sys::Thread*> both { &a, &b };
    EXPECT_EQ(sys::waitAny(both, 40), -1);

    std::thread opener([quick] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        quick->open = true;
    });
    EXPECT_EQ(sys::waitAny(both, -1), 1);
    opener.join();

    FunctionThread idle([](FunctionThread&) {});
    EXPECT_EQ(sys::waitAny({ &a, &idle }, 10000), 1);
    slow->open = true;
    EXPECT_EQ(sys::waitAny({ &a }, aMinuteScaled()), 0);
    EXPECT_TRUE(a.wait());
    EXPECT_TRUE(b.wait());
    EXPECT_THROW(sys::waitAny({}, 0), error::Resource);
}

class RunThreadsTest : public ::testing::Test {
protected:
    std::string log() const { return m_capture.text(); }

    kvotest::LogCapture m_capture;
};

TEST_F(RunThreadsTest, EmptyListIsLogged)
{
    sys::runThreads({}, "probe", 1000);
    EXPECT_NE(log().find("  runThreads: run: probe: empty thread list\n"), std::string::npos);
}

TEST_F(RunThreadsTest, RunsAllAndLogsFailures)
{
    FunctionThread good([](FunctionThread&) {});
    FunctionThread bad([](FunctionThread&) { throw std::runtime_error("bad body"); });
    sys::runThreads({ &good, &bad }, "batch", aMinuteScaled());
    EXPECT_EQ(good.runs, 1);
    EXPECT_EQ(bad.runs, 1);
    EXPECT_FALSE(good.isRunning() || bad.isRunning());
    EXPECT_NE(log().find("runThreads: first wait: batch: 3: bad body\n"), std::string::npos) << log();
}

TEST_F(RunThreadsTest, ThreadOutlastingTheTimeDoesNotHangTheCaller)
{
    auto gate = std::make_shared<Gate>();
    FunctionThread slow([gate](FunctionThread&) { gate->waitOpen(); });
    const auto begin = Clock::now();
    sys::runThreads({ &slow }, "slow", 1000);
    // 1000 ms of slices and a 500 ms second wait, both scaled.
    EXPECT_GE(elapsedMs(begin), platform::scaledMs(1000) + platform::scaledMs(500) - 5);
    EXPECT_LT(elapsedMs(begin), 10000);
    EXPECT_TRUE(slow.isRunning());
    gate->open = true;
    EXPECT_TRUE(slow.wait());
}

// One application object for the pump tests, kept for the rest of the process.
QCoreApplication* application()
{
    static int argc = 1;
    static char name[] = "test_framework";
    static char* argv[] = { name, nullptr };
    if (QCoreApplication::instance() == nullptr)
        new QCoreApplication(argc, argv);
    return QCoreApplication::instance();
}

TEST(Pump, DispatchesQueuedEvents)
{
    application();
    bool fired = false;
    QTimer::singleShot(0, [&] { fired = true; });
    EXPECT_TRUE(sys::pumpMessages());
    EXPECT_TRUE(fired);
    EXPECT_TRUE(sys::pumpMessages()); // nothing queued
}

TEST(Pump, QuitEventMakesItFalse)
{
    QCoreApplication::postEvent(application(), new QEvent(QEvent::Quit));
    EXPECT_FALSE(sys::pumpMessages());
    EXPECT_TRUE(sys::pumpMessages());
}

TEST(Pump, WaitPumpingSleepsTheScaledTimeAndDispatches)
{
    application();
    bool fired = false;
    QTimer::singleShot(0, [&] { fired = true; });
    auto begin = Clock::now();
    EXPECT_TRUE(sys::waitPumping(2000, true));
    EXPECT_GE(elapsedMs(begin), platform::scaledMs(2000) - 5);
    EXPECT_TRUE(fired);

    // A quit event: the wait goes on but reports it, or ends at once when asked to.
    QCoreApplication::postEvent(application(), new QEvent(QEvent::Quit));
    begin = Clock::now();
    EXPECT_FALSE(sys::waitPumping(2000, false));
    EXPECT_GE(elapsedMs(begin), platform::scaledMs(2000) - 5);

    // A long wait, so that "at once" stands clear of the full time even on a loaded machine.
    QCoreApplication::postEvent(application(), new QEvent(QEvent::Quit));
    begin = Clock::now();
    EXPECT_FALSE(sys::waitPumping(60000, true));
    EXPECT_LT(elapsedMs(begin), platform::scaledMs(60000) / 2);
}

TEST(TimeOfDay, MicrosecondsSinceMidnightFollowTheClock)
{
    const long long first = sys::timeOfDayMicros();
    const platform::LocalTime now = platform::localTimeNow();
    const long long wall
        = ((now.hour * 60LL + now.minute) * 60LL + now.second) * 1000000LL + now.millisecond * 1000LL;
    ASSERT_GE(first, 0);
    ASSERT_LT(first, 86400LL * 1000000LL);
    long long gap = wall - first;
    if (gap < 0)
        gap = -gap;
    EXPECT_LT(std::min(gap, 86400LL * 1000000LL - gap), 2000000LL);

    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const long long second = sys::timeOfDayMicros();
    const long long step = (second - first + 86400LL * 1000000LL) % (86400LL * 1000000LL);
    EXPECT_GE(step, 5000);
    EXPECT_LT(step, 4000000) << "microseconds, not nanoseconds";
}

} // namespace
