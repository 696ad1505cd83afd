// A run of changes to the system's registry store, read once and written once.
#pragma once

#include "platform/FileHandle.h"
#include "platform/Registry.h"

#include <functional>
#include <mutex>
#include <string>

namespace platform {

// The first change loads the store under its lock (the lock file, and a mutex within the process); the
// changes edit it in memory, and commit writes it back in one step: a new file, flushed to the disk, renamed
// over the old one, so that a reader never sees half a store and an interrupted write leaves the old store
// whole. The lock is held until commit or the end of the object, so the thread that holds it makes no other
// update of the store meanwhile.
class RegistryUpdate {
public:
    RegistryUpdate() = default;
    ~RegistryUpdate(); // drops the lock; changes not committed are lost
    RegistryUpdate(const RegistryUpdate&) = delete;
    RegistryUpdate& operator=(const RegistryUpdate&) = delete;

    // Lets change edit the store. True when change answers true; false when it refuses (it then leaves the
    // store as it found it), or when the lock cannot be taken or the store, there, cannot be read whole
    // (change is not called; the next call tries again). An update the thread began while it holds the
    // store through another update cannot take the lock.
    bool apply(const std::function<bool(Registry&)>& change);
    // Writes the store when a change answered true, and drops the lock. False when the write fails: the store
    // is then as it was before the first change.
    bool commit();

private:
    bool lock();
    void unlock();

    std::unique_lock<std::mutex> m_guard;
    FileHandle m_lockFile; // held open while the store is locked
    std::string m_store; // its native path
    Registry m_registry;
    bool m_changed = false;
};

} // namespace platform
