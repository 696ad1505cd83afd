// sys:: mutex family: a recursive, owner-tracked mutex with lock counts, and a scoped guard.
#pragma once

#include <memory>

namespace sys {

class MutexBase {
public:
    virtual ~MutexBase();
    virtual void lock() = 0;
    virtual bool tryLock() = 0;
    virtual void unlock() = 0;
    virtual void unlockAll() = 0;
};

struct MutexImpl;

// Locks without owner checks or trace lines; the logging mutex is one, since it must not log.
class UncheckedMutex : public MutexBase {
public:
    UncheckedMutex();
    ~UncheckedMutex() override;
    UncheckedMutex(const UncheckedMutex&) = delete;
    UncheckedMutex& operator=(const UncheckedMutex&) = delete;

    void lock() override;
    bool tryLock() override;
    void unlock() override;
    void unlockAll() override;

    // The current lock count and owner thread, for checks.
    int lockCount() const;
    int lockerId() const;

protected:
    std::unique_ptr<MutexImpl> m_pImpl;
};

// Adds owner checks and verbose trace lines.
class Mutex : public UncheckedMutex {
public:
    Mutex();
    ~Mutex() override;

    void lock() override;
    bool tryLock() override;
    void unlock() override;
    void unlockAll() override;

private:
    void checkOwner();
};

class Lock {
public:
    explicit Lock(MutexBase& mutex);
    ~Lock();
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

    bool tryLock();
    void unlock();

private:
    MutexBase& m_mutex;
    int m_count;
};

} // namespace sys
