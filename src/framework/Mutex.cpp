// The mutex family over a small owner-tracked kernel-style mutex object.
#include "framework/Mutex.h"

#include "framework/Error.h"
#include "framework/Logging.h"
#include "platform/Clock.h"

#include <atomic>
#include <condition_variable>
#include <mutex>

namespace sys {

// A recursive mutex object with an owning thread: acquired once per wait, released once per release;
// a release by a thread that does not own it fails.
struct MutexImpl {
    // guard protects owner and recursion; freed is signalled when recursion drops back to zero, so
    // one waiter can take the object.
    std::mutex guard;
    std::condition_variable freed;
    // owner is the holding thread's id and 0 while free; recursion counts the nested waits by that
    // owner.
    int owner = 0;
    int recursion = 0;

    // Changed by the holder; atomic because other threads read them (the unavailable trace, a non-owner
    // unlock).
    std::atomic<int> m_Count { 0 };
    std::atomic<int> m_LockerId { 0 };

    // Waits for the object; a timeout of 0 only tries, -1 waits without limit.
    bool wait(int timeoutMs)
    {
        const int self = platform::currentThreadId();
        std::unique_lock<std::mutex> held(guard);
        // Free, or already held by the caller, so a second wait by the owner returns at once and
        // only deepens the recursion: two waits give recursion 2, which takes two releases to
        // free.
        auto available = [&] { return recursion == 0 || owner == self; };
        if (timeoutMs < 0)
            freed.wait(held, available);
        else if (!freed.wait_for(held, std::chrono::milliseconds(timeoutMs), available))
            return false;
        owner = self;
        ++recursion;
        return true;
    }

    bool release()
    {
        std::lock_guard<std::mutex> held(guard);
        // A release on a free object, or by any thread other than the owner, returns false and
        // leaves owner and recursion untouched.
        if (recursion == 0 || owner != platform::currentThreadId())
            return false;
        if (--recursion == 0) {
            owner = 0;
            // notify_one is enough because whichever waiter wakes takes the whole object.
            freed.notify_one();
        }
        return true;
    }
};

MutexBase::~MutexBase() = default;

UncheckedMutex::UncheckedMutex()
    : m_pImpl(std::make_unique<MutexImpl>())
{
}

UncheckedMutex::~UncheckedMutex()
{
    try {
        // The qualified call releases every level counted in m_Count; exceptions are swallowed
        // because a destructor must not throw.
        UncheckedMutex::unlockAll();
    } catch (...) {
    }
}

void UncheckedMutex::lock()
{
    // A wait of -1 returns only after the object is acquired, so its result needs no check.
    m_pImpl->wait(-1);
    // m_Count mirrors the recursion depth taken through this object, which unlock and unlockAll
    // rely on.
    ++m_pImpl->m_Count;
}

bool UncheckedMutex::tryLock()
{
    if (!m_pImpl->wait(0))
        return false;
    ++m_pImpl->m_Count;
    return true;
}

void UncheckedMutex::unlock()
{
    // An unlock with no counted lock is ignored, and the result of release is not acted on here.
    if (m_pImpl->m_Count > 0) {
        --m_pImpl->m_Count;
        m_pImpl->release();
    }
}

void UncheckedMutex::unlockAll()
{
    // Releases once per counted level, then zeroes the count.
    for (int i = m_pImpl->m_Count; i > 0; --i)
        m_pImpl->release();
    m_pImpl->m_Count = 0;
}

int UncheckedMutex::lockCount() const
{
    return m_pImpl->m_Count;
}

int UncheckedMutex::lockerId() const
{
    // m_LockerId is written only by Mutex::checkOwner, so for a plain UncheckedMutex it stays 0.
    return m_pImpl->m_LockerId;
}

Mutex::Mutex()
{
    util::debug("Mutex %p created\n", static_cast<void*>(m_pImpl.get()));
}

Mutex::~Mutex() = default;

void Mutex::checkOwner()
{
    // The first level (count 0) records the caller as locker; a nested level must come from that
    // same thread or the assertion fires; the count grows in both cases.
    if (m_pImpl->m_Count > 0) {
        if (m_pImpl->m_LockerId != platform::currentThreadId())
            error::assertFail(__FILE__, __LINE__, "m_pImpl->m_LockerId == Thread::getMyId()");
    } else {
        m_pImpl->m_LockerId = platform::currentThreadId();
    }
    ++m_pImpl->m_Count;
}

void Mutex::lock()
{
    if (!m_pImpl->wait(-1))
        error::throwResource<static_cast<int>(error::ResourceSource::Mutex)>(
            "WaitForSingleObject", "", 0, "Cannot lock mutex");
    // Called only after wait succeeded, so the count and locker change only while the caller holds
    // the object.
    checkOwner();
    util::debug(
        "Mutex::lock %p locked (%d locks)\n", static_cast<void*>(m_pImpl.get()), m_pImpl->m_Count.load());
}

bool Mutex::tryLock()
{
    if (!m_pImpl->wait(0)) {
        // The count is read without holding the object, hence "about" in the trace.
        util::debug("Mutex::tryLock lock %p unavailable (about %d locks)\n",
            static_cast<void*>(m_pImpl.get()), m_pImpl->m_Count.load());
        return false;
    }
    checkOwner();
    util::debug(
        "Mutex::tryLock %p locked (%d locks)\n", static_cast<void*>(m_pImpl.get()), m_pImpl->m_Count.load());
    return true;
}

void Mutex::unlock()
{
    if (m_pImpl->m_Count == 0)
        return;
    // The count drops before release so the trace shows the remaining depth; a release refused by
    // MutexImpl (caller not owner) throws a resource error.
    --m_pImpl->m_Count;
    util::debug("Mutex %p unlocked (%d locks)\n", static_cast<void*>(m_pImpl.get()), m_pImpl->m_Count.load());
    if (!m_pImpl->release())
        error::throwResource<static_cast<int>(error::ResourceSource::Mutex)>(
            "ReleaseMutex", "", 288, "Cannot unlock");
}

void Mutex::unlockAll()
{
    if (m_pImpl->m_Count <= 0)
        return;
    // The count is captured and zeroed before the releases, so the trace and the loop both use the
    // depth held at entry.
    const int count = m_pImpl->m_Count;
    m_pImpl->m_Count = 0;
    util::debug("Mutex::unlockAll %p unlocked %d times\n", static_cast<void*>(m_pImpl.get()), count);
    for (int i = 0; i < count; ++i) {
        if (!m_pImpl->release())
            error::throwResource<static_cast<int>(error::ResourceSource::Mutex)>(
                "ReleaseMutex", "", 288, "Cannot unlockAll");
    }
}

// The guard locks at once; m_count is the number of levels this guard holds and must undo.
Lock::Lock(MutexBase& mutex)
    : m_mutex(mutex)
    , m_count(0)
{
    m_mutex.lock();
    m_count = 1;
}

Lock::~Lock()
{
    try {
        // Undoes each level this guard took: the constructor plus two successful tryLock calls
        // give three unlocks. Exceptions from unlock are swallowed in the destructor.
        for (; m_count > 0; --m_count)
            m_mutex.unlock();
    } catch (...) {
    }
}

bool Lock::tryLock()
{
    if (!m_mutex.tryLock())
        return false;
    // A level is added only when tryLock succeeds.
    ++m_count;
    return true;
}

void Lock::unlock()
{
    // Unlocking past the levels this guard holds does nothing.
    if (m_count > 0) {
        --m_count;
        m_mutex.unlock();
    }
}

} // namespace sys
