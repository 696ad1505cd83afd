// Lock counts, owner rules and the scoped guard of the mutex family.
#include "framework/Mutex.h"
#include "framework/Logging.h"

#include "LogCapture.h"
#include "framework/Error.h"

#include <atomic>
#include <gtest/gtest.h>
#include <regex>
#include <thread>

namespace {

// Runs `tryLock` on a new thread and unlocks again if it succeeded, so the probe leaves the lock
// count as it was. The join comes before `got` is read, so the result is always the thread's
// answer. It is true only when no other thread holds the mutex.
bool freeForOtherThread(sys::MutexBase& mutex)
{
    bool got = false;
    std::thread([&] {
        got = mutex.tryLock();
        if (got)
            mutex.unlock();
    }).join();
    return got;
}

TEST(Mutex, RecursiveForItsOwner)
{
    sys::Mutex mutex;
    mutex.lock();
    mutex.lock();
    EXPECT_EQ(mutex.lockCount(), 2);
    // Two locks are held by this thread, so another thread's `tryLock` fails. After one unlock the
    // count is 1 and the mutex is still owned.
    EXPECT_FALSE(freeForOtherThread(mutex));
    mutex.unlock();
    EXPECT_FALSE(freeForOtherThread(mutex));
    mutex.unlock();
    EXPECT_TRUE(freeForOtherThread(mutex));
    mutex.unlock(); // a third unlock does nothing
    // The surplus unlock leaves the count at zero rather than taking it below.
    EXPECT_EQ(mutex.lockCount(), 0);
}

TEST(Mutex, UnlockAllReleasesEveryLock)
{
    sys::Mutex mutex;
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(mutex.tryLock());
    // The three successful `tryLock` calls made the count 3. A single `unlockAll` takes it to 0
    // and frees the mutex for other threads.
    mutex.unlockAll();
    EXPECT_EQ(mutex.lockCount(), 0);
    EXPECT_TRUE(freeForOtherThread(mutex));
}

TEST(Mutex, OtherThreadBlocksUntilReleased)
{
    sys::Mutex mutex;
    mutex.lock();
    std::atomic<bool> entered { false };
    std::thread other([&] {
        mutex.lock();
        entered = true;
        mutex.unlock();
    });
    // The 50 ms sleep gives the other thread time to reach `lock` and block there. `entered` must
    // still be false while this thread holds the mutex.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(entered.load());
    mutex.unlock();
    other.join();
    EXPECT_TRUE(entered.load());
}

TEST(Mutex, UnlockByNonOwnerFails)
{
    sys::Mutex mutex;
    mutex.lock();
    bool threw = false;
    // The unlock is attempted from a thread that does not own the mutex. It must throw
    // `error::Resource` with "ReleaseMutex" in its message; any other outcome leaves `threw`
    // false.
    std::thread([&] {
        try {
            mutex.unlock();
        } catch (const error::Resource& e) {
            threw = std::string(e.what()).find("ReleaseMutex") != std::string::npos;
        }
    }).join();
    EXPECT_TRUE(threw);
}

TEST(Mutex, UncheckedCountsLikeTheChecked)
{
    // `UncheckedMutex` keeps the same count as `Mutex`: one `lock` plus one `tryLock` gives 2.
    sys::UncheckedMutex mutex;
    mutex.lock();
    EXPECT_TRUE(mutex.tryLock());
    EXPECT_EQ(mutex.lockCount(), 2);
    mutex.unlockAll();
    EXPECT_EQ(mutex.lockCount(), 0);
    EXPECT_TRUE(freeForOtherThread(mutex));
}

TEST(Lock, ReleasesWhatItHolds)
{
    sys::Mutex mutex;
    {
        // The guard takes one lock when constructed, and its `tryLock` adds a second. Leaving the
        // scope releases both, taking the count from 2 to 0.
        sys::Lock lock(mutex);
        EXPECT_TRUE(lock.tryLock());
        EXPECT_EQ(mutex.lockCount(), 2);
    }
    EXPECT_EQ(mutex.lockCount(), 0);
    {
        sys::Lock lock(mutex);
        // After the explicit unlock the guard holds nothing, so the extra unlock and the
        // destructor release no further locks.
        lock.unlock();
        lock.unlock(); // holds nothing any more
        EXPECT_EQ(mutex.lockCount(), 0);
    }
    EXPECT_TRUE(freeForOtherThread(mutex));
}

// The lines of a log text without their time prefix.
std::vector<std::string> messages(const std::string& text)
{
    std::vector<std::string> lines;
    for (size_t start = 0; start < text.size();) {
        const size_t end = text.find('\n', start);
        // Skips the 14-character time prefix that starts each log line.
        lines.push_back(text.substr(start + 14, end - start - 14));
        start = end + 1;
    }
    return lines;
}

TEST(Mutex, TraceLinesOnlyInVerboseMode)
{
    kvotest::LogCapture capture;
    auto exercise = [] {
        sys::Mutex mutex;
        mutex.lock();
        EXPECT_TRUE(mutex.tryLock());
        EXPECT_FALSE(freeForOtherThread(mutex));
        mutex.unlock();
        mutex.unlockAll();
    };
    exercise();
    // Outside verbose mode the same sequence writes nothing to the log.
    EXPECT_EQ(capture.text(), "");

    util::Logging::instance()->setVerbose(true);
    exercise();
    util::Logging::instance()->setVerbose(false);
    const std::vector<std::string> lines = messages(capture.text());
    // Verbose mode gives one line per step: creation, lock, tryLock, the other thread's failed
    // tryLock, unlock and unlockAll. The destruction at the end of the lambda adds no line, so
    // there are six in all.
    ASSERT_EQ(lines.size(), 6u) << capture.text();
    std::smatch created;
    ASSERT_TRUE(std::regex_match(lines[0], created, std::regex("Mutex (0x[0-9a-f]+) created")));
    // The address taken from the creation line ties every later line to this mutex.
    const std::string at = created[1];
    EXPECT_EQ(lines[1], "Mutex::lock " + at + " locked (1 locks)");
    EXPECT_EQ(lines[2], "Mutex::tryLock " + at + " locked (2 locks)");
    // The failed attempt comes from the probe thread, so its line starts with a bracketed hex id
    // of at least four digits. Its count is given as "about 2 locks".
    EXPECT_TRUE(std::regex_match(lines[3],
        std::regex("\\[[0-9a-f]{4,}\\]  Mutex::tryLock lock " + at + " unavailable \\(about 2 locks\\)")))
        << lines[3];
    EXPECT_EQ(lines[4], "Mutex " + at + " unlocked (1 locks)");
    // `unlockAll` reports how many locks it released, here 1, because one of the two had already
    // been unlocked.
    EXPECT_EQ(lines[5], "Mutex::unlockAll " + at + " unlocked 1 times");
}

} // namespace
