// Lock counts, owner rules and the scoped guard of the mutex family.
#include "framework/Mutex.h"
#include "framework/Error.h"

#include <atomic>
#include <gtest/gtest.h>
#include <thread>

namespace
{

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
    EXPECT_FALSE(freeForOtherThread(mutex));
    mutex.unlock();
    EXPECT_FALSE(freeForOtherThread(mutex));
    mutex.unlock();
    EXPECT_TRUE(freeForOtherThread(mutex));
    mutex.unlock(); // a third unlock does nothing
    EXPECT_EQ(mutex.lockCount(), 0);
}

TEST(Mutex, UnlockAllReleasesEveryLock)
{
    sys::Mutex mutex;
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(mutex.tryLock());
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
        sys::Lock lock(mutex);
        EXPECT_TRUE(lock.tryLock());
        EXPECT_EQ(mutex.lockCount(), 2);
    }
    EXPECT_EQ(mutex.lockCount(), 0);
    {
        sys::Lock lock(mutex);
        lock.unlock();
        lock.unlock(); // holds nothing any more
        EXPECT_EQ(mutex.lockCount(), 0);
    }
    EXPECT_TRUE(freeForOtherThread(mutex));
}

} // namespace
