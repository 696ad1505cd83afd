// Log lines: "%2d:%02d:%02d.%03d  ", a thread tag for other threads, the message; built on the stack.
#include "framework/Logging.h"

#include "framework/Mutex.h"
#include "platform/Clock.h"
#include "platform/LogFile.h"

#include <atomic>
#include <cstdio>

namespace util {

namespace {

constexpr int lineArea = 500;
// The message may end just before this index; the added newline then takes index 498 at most, so a
// line is never longer than 499 bytes.
constexpr int messageEnd = 498;

// Read without the mutex by the early return, so it is atomic; changed only under the mutex.
std::atomic<int> logDescriptor { 2 };

// Never destroyed: threads may still log while the process ends or the library is unloaded.
sys::UncheckedMutex& loggingMutex()
{
    static sys::UncheckedMutex& mutex = *new sys::UncheckedMutex;
    return mutex;
}

} // namespace

Logging* Logging::instance()
{
    Logging*& slot = ie::Singleton<Logging>::slot();
    if (slot == nullptr)
        slot = new Logging();
    return slot;
}

Logging::Logging()
    : m_creatorThreadId(platform::currentThreadId())
    , m_verbose(false)
{
    // Every new instance starts on descriptor 2, standard error, and creates the mutex now rather
    // than on its first line.
    logDescriptor = 2;
    loggingMutex();
}

Logging::~Logging() = default;

void Logging::setVerbose(bool verbose)
{
    m_verbose = verbose;
}

bool Logging::isVerbose() const
{
    return m_verbose;
}

void Logging::vlog(const char* fmt, va_list args)
{
    // After close() every call returns here without formatting or locking; the descriptor is read
    // again under the lock for the write.
    if (logDescriptor == -1)
        return;
    try {
        sys::Lock lock(loggingMutex());
        char line[lineArea];
        const platform::LocalTime now = platform::localTimeNow();
        int used = std::snprintf(
            line, sizeof line, "%2d:%02d:%02d.%03d  ", now.hour, now.minute, now.second, now.millisecond);
        const int thread = platform::currentThreadId();
        // Example: on the creator thread the prefix is 14 bytes; a thread with id 0x1a2b adds
        // "[1a2b]  ", 8 more.
        if (thread != m_creatorThreadId)
            used += std::snprintf(line + used, sizeof line - used, "[%04x]  ", static_cast<unsigned>(thread));

        const int room = messageEnd - used;
        // vsnprintf gets room plus one bytes so it can store room characters and its NUL; its
        // result is the full length the message would need.
        int written = fmt ? std::vsnprintf(line + used, static_cast<size_t>(room) + 1, fmt, args) : -1;
        // A message that is too long, empty or fails to format is dropped whole: on the creator
        // thread room is 484, so a 485-character message leaves only the time stamp and a newline.
        if (written <= 0 || written > room) {
            line[used++] = '\n';
        } else {
            used += written;
            // A message already ending in a newline gets no second one.
            if (line[used - 1] != '\n')
                line[used++] = '\n';
        }
        // The whole line goes out in one write while the lock is held, so lines of this process's
        // threads never interleave.
        platform::writeFd(logDescriptor, line, static_cast<size_t>(used));
    } catch (...) {
    }
}

void Logging::log(const char* fmt, ...)
{
    try {
        va_list args;
        va_start(args, fmt);
        vlog(fmt, args);
        va_end(args);
    } catch (...) {
    }
}

void Logging::debug(const char* fmt, ...)
{
    // Non-verbose calls return before any locking or formatting.
    if (!m_verbose)
        return;
    try {
        va_list args;
        va_start(args, fmt);
        vlog(fmt, args);
        va_end(args);
    } catch (...) {
    }
}

void Logging::setFd(int fd)
{
    // Changed under the lock so that a line already being written finishes on the descriptor it
    // started with.
    sys::Lock lock(loggingMutex());
    logDescriptor = fd;
}

void Logging::close()
{
    sys::Lock lock(loggingMutex());
    if (logDescriptor != -1)
        logDescriptor = -1;
}

int Logging::fd()
{
    return logDescriptor;
}

void log(const char* fmt, ...)
{
    try {
        va_list args;
        va_start(args, fmt);
        Logging::instance()->vlog(fmt, args);
        va_end(args);
    } catch (...) {
    }
}

void debug(const char* fmt, ...)
{
    try {
        Logging* logging = Logging::instance();
        if (!logging->isVerbose())
            return;
        va_list args;
        va_start(args, fmt);
        logging->vlog(fmt, args);
        va_end(args);
    } catch (...) {
    }
}

} // namespace util
