// Changes to the system's registry store under its lock, written back in one step.
#include "platform/RegistryUpdate.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/PathMap.h"

namespace platform {

namespace {

// Serialises updates of the system store within the process; the lock file serialises processes.
std::mutex& storeMutex()
{
    static std::mutex mutex;
    return mutex;
}

// Whether this thread holds the store: a second update it began meanwhile would wait on itself.
thread_local bool storeHeld = false;

// No entry at all by that name (a link, even one that leads nowhere, is an entry).
bool absent(const std::string& native)
{
    struct stat st { };
    return ::lstat(native.c_str(), &st) != 0 && errno == ENOENT;
}

bool writeAll(int fd, const std::string& text)
{
    for (std::size_t done = 0; done < text.size();) {
        const ssize_t put = ::write(fd, text.data() + done, text.size() - done);
        if (put < 0)
            return false;
        done += static_cast<std::size_t>(put);
    }
    return true;
}

// Writes text as a new file next to the native path and renames it over the path.
bool replaceFile(const std::string& native, const std::string& text)
{
    const std::string temporary = native + ".new";
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0)
        return false;
    bool written = writeAll(fd, text) && ::fsync(fd) == 0;
    written = ::close(fd) == 0 && written;
    if (!written || std::rename(temporary.c_str(), native.c_str()) != 0) {
        ::unlink(temporary.c_str());
        return false;
    }
    return true;
}

} // namespace

RegistryUpdate::~RegistryUpdate()
{
    unlock();
}

bool RegistryUpdate::lock()
{
    if (storeHeld)
        return false;
    std::unique_lock<std::mutex> guard(storeMutex());
    const std::string store = Registry::systemStorePath();
    createDirectory(store.substr(0, store.rfind('\\')));
    const std::string native = nativePath(store);
    FileHandle lockFile { ::open((native + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600) };
    if (!lockFile.isOpen())
        return false;
    // A store that is there but cannot be read whole is not taken for an empty one: written back, it would
    // keep only the new values.
    if (::flock(lockFile.descriptor(), LOCK_EX) != 0 || (!m_registry.load(store) && !absent(native)))
        return false;
    m_guard = std::move(guard);
    m_lockFile = std::move(lockFile);
    m_store = native;
    storeHeld = true;
    return true;
}

void RegistryUpdate::unlock()
{
    if (m_lockFile.isOpen()) {
        m_lockFile.close(); // closing drops the lock
        storeHeld = false;
    }
    m_registry = Registry();
    m_changed = false;
    if (m_guard.owns_lock())
        m_guard.unlock();
}

bool RegistryUpdate::apply(const std::function<bool(Registry&)>& change)
{
    if (!m_lockFile.isOpen() && !lock())
        return false;
    if (!change(m_registry))
        return false;
    m_changed = true;
    return true;
}

bool RegistryUpdate::commit()
{
    const bool written = !m_lockFile.isOpen() || !m_changed || replaceFile(m_store, m_registry.text());
    unlock();
    return written;
}

} // namespace platform
