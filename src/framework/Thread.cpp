// Worker threads over std::thread with a cooperative stop, and the event pumps over Qt's dispatcher.
#include "framework/Thread.h"

#include "framework/Error.h"
#include "framework/Logging.h"
#include "framework/Mutex.h"
#include "platform/Clock.h"
#include "platform/Win32Error.h"

#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <QThread>

#include <atomic>
#include <chrono>
#include <clocale>
#include <condition_variable>
#include <mutex>
#include <system_error>

namespace sys {

namespace {

// Idle goes to Starting in start, Running in run, Finished when run ends and back to Idle in wait;
// start acts only from Idle, so an ended thread must be waited for before it can start again.
enum ThreadState { Idle = 0, Starting = 1, Running = 2, Finished = 3 };

const char* const uncaughtException = "Uncaught exception thrown by thread";
// destroyGraceMs and the waits that pass through wait or waitAny are scaled by platform::scaledMs;
// waitPumpingSliceMs goes straight to sleepMs. microsPerDay is 86,400,000,000.
constexpr int destroyGraceMs = 10;
constexpr int pumpSliceMs = 250;
constexpr int secondWaitMs = 500;
constexpr int waitPumpingSliceMs = 500;
constexpr long long microsPerDay = 86400LL * 1000000LL;

// Thrown by Thread::exit; deliberately not a std::exception.
struct ThreadExit { };

// Counts thread ends so that waitAny can sleep until any thread finishes. Never destroyed: a detached
// thread may still finish while the process exits.
struct EndSignal {
    std::mutex guard;
    std::condition_variable ended;
    // Each thread end bumps generation; waiters compare it with a snapshot, so an end between
    // their check and their wait is not lost.
    unsigned long long generation = 0;
};

EndSignal& endSignal()
{
    // The function-local static is initialised once, thread-safely, on the first call.
    static EndSignal* signal = new EndSignal;
    return *signal;
}

// Notes a quit event that passes through the application object while events are dispatched.
class QuitWatcher : public QObject {
public:
    bool seen = false;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Quit)
            seen = true;
        // Returning false lets the quit event be delivered normally; the watcher only observes it.
        return false;
    }
};

} // namespace

// Shared by the owner and the running thread; whichever lets go last frees it.
struct ThreadRecord {
    std::mutex guard;
    std::condition_variable ended;
    // The destructor clears owner when it abandons a thread; run calls body only while owner is
    // set.
    Thread* owner = nullptr;
    int id = 0;
    int state = Idle;
    bool failed = false;
    std::string failure;
    // Atomic so stopRequested can read it on the running thread without taking the guard.
    std::atomic<bool> stop { false };
};

namespace {

// The record of the sys::Thread that the calling thread runs, if any.
thread_local ThreadRecord* currentRecord = nullptr;

} // namespace

Thread::Thread()
    : m_pRecord(std::make_shared<ThreadRecord>())
{
}

Thread::~Thread()
{
    try {
        if (isRunning()) {
            terminate();
            // terminate only sets the stop flag, which body must poll through stopRequested; the
            // grace wait gives it a scaled 10 ms to notice and finish.
            std::unique_lock<std::mutex> held(m_pRecord->guard);
            const bool ended = m_pRecord->ended.wait_for(held,
                std::chrono::milliseconds(platform::scaledMs(destroyGraceMs)),
                [&] { return m_pRecord->state == Finished; });
            if (!ended) {
                // Abandoned: the thread keeps the record and frees it when it ends.
                m_pRecord->owner = nullptr;
                held.unlock();
                // Detaching keeps the destructor from blocking on a thread that ignores the stop;
                // the thread's own shared_ptr keeps the record alive until run returns.
                m_handle.detach();
                return;
            }
        }
        // A finished thread is joined here so the std::thread is not destroyed while joinable,
        // which would call std::terminate.
        if (m_handle.joinable())
            m_handle.join();
    } catch (...) {
    }
}

void Thread::start()
{
    std::lock_guard<std::mutex> held(m_pRecord->guard);
    // A second start while Starting, Running, or Finished but not yet waited for, is silently
    // ignored.
    if (m_pRecord->state != Idle)
        return;
    if (m_handle.joinable())
        m_handle.join(); // an earlier run that ended and was waited for
    m_pRecord->failed = false;
    m_pRecord->failure.clear();
    m_pRecord->stop = false;
    m_pRecord->owner = this;
    m_pRecord->state = Starting;
    try {
        // The thread is created while the guard is held; run's first lock blocks until start
        // returns, so run always sees Starting and the owner set here.
        m_handle = std::thread(&Thread::run, m_pRecord);
    } catch (const std::system_error& e) {
        // The state goes back to Idle so a later start can retry; the error carries the system
        // code converted by win32CodeOf.
        m_pRecord->state = Idle;
        error::throwResource<static_cast<int>(error::ResourceSource::Thread)>(
            "CreateThread", "", platform::win32CodeOf(e.code().value()), "Cannot start thread");
    }
}

void Thread::run(std::shared_ptr<ThreadRecord> record)
{
    Thread* owner = nullptr;
    {
        std::lock_guard<std::mutex> held(record->guard);
        record->id = getMyId();
        // A stop requested before run got going, or an abandoned owner, skips body entirely; the
        // thread still ends as Finished and signals.
        if (record->state == Starting && !record->stop && record->owner != nullptr) {
            record->state = Running;
            owner = record->owner;
        }
    }
    // Lets stopRequested and exit on this thread find its record.
    currentRecord = record.get();
    bool failed = false;
    std::string failure;
    if (owner != nullptr) {
        try {
            owner->body();
        } catch (const ThreadExit&) {
        } catch (const std::exception& e) {
            // ThreadExit is caught before this, so exit counts as a normal end; an exception's
            // text is kept for wait to rethrow.
            failed = true;
            failure = e.what();
        } catch (...) {
            failed = true;
            failure = uncaughtException;
        }
    }
    {
        // The state is published before the end signal, so a woken waitAny already sees this
        // thread as not running.
        std::lock_guard<std::mutex> held(record->guard);
        record->state = Finished;
        record->failed = failed;
        record->failure = failure;
        record->ended.notify_all();
    }
    EndSignal& signal = endSignal();
    std::lock_guard<std::mutex> held(signal.guard);
    ++signal.generation;
    signal.ended.notify_all();
}

bool Thread::isRunning()
{
    std::lock_guard<std::mutex> held(m_pRecord->guard);
    return m_pRecord->state == Starting || m_pRecord->state == Running;
}

bool Thread::wait(int milliseconds)
{
    std::unique_lock<std::mutex> held(m_pRecord->guard);
    // Not joinable means never started or already joined, which counts as done.
    if (!m_handle.joinable()) {
        m_pRecord->state = Idle;
        return true;
    }
    auto finished = [&] { return m_pRecord->state == Finished; };
    // A negative time waits without limit; on a timeout the state is left as it is and false is
    // returned.
    if (milliseconds < 0)
        m_pRecord->ended.wait(held, finished);
    else if (!m_pRecord->ended.wait_for(
                 held, std::chrono::milliseconds(platform::scaledMs(milliseconds)), finished))
        return false;
    m_pRecord->state = Idle;
    const bool failed = m_pRecord->failed;
    const std::string failure = m_pRecord->failure;
    // The guard is released before join so isRunning and terminate on other threads do not block
    // behind the join.
    held.unlock();
    try {
        m_handle.join();
    } catch (const std::system_error& e) {
        error::throwResource<static_cast<int>(error::ResourceSource::Thread)>(
            "wait", "", platform::win32CodeOf(e.code().value()), "Thread::wait error");
    }
    // The failure is rethrown only after the join and the move to Idle, so the state is settled
    // even when wait throws, and a later wait finds nothing to join and returns true.
    if (failed)
        error::throwData<error::Exception>("%s", failure.c_str());
    return true;
}

void Thread::terminate()
{
    std::lock_guard<std::mutex> held(m_pRecord->guard);
    // A stop is requested only on a live thread; start clears the flag for every new run anyway.
    if (m_pRecord->state == Starting || m_pRecord->state == Running)
        m_pRecord->stop = true;
}

bool Thread::stopRequested()
{
    // False on any thread not started through Thread::start, since currentRecord is null there.
    return currentRecord != nullptr && currentRecord->stop;
}

void Thread::exit()
{
    // Unwinds body back to run, which treats it as a normal end; a catch (...) inside body would
    // stop it.
    throw ThreadExit {};
}

int Thread::getMyId()
{
    return platform::currentThreadId();
}

int waitAny(const std::vector<Thread*>& threads, int milliseconds)
{
    if (threads.empty())
        error::throwResource<static_cast<int>(error::ResourceSource::Thread)>(
            "WaitForMultipleObjects", "", 0, "waitAny failed");
    EndSignal& signal = endSignal();
    // The deadline is fixed once, so rescans after unrelated ends do not stretch the total wait;
    // it is unused when milliseconds is negative.
    const auto deadline
        = std::chrono::steady_clock::now() + std::chrono::milliseconds(platform::scaledMs(milliseconds));
    std::unique_lock<std::mutex> held(signal.guard);
    for (;;) {
        const unsigned long long seen = signal.generation;
        // The signal guard is dropped during the scan because isRunning takes each record's own
        // guard.
        held.unlock();
        for (size_t i = 0; i < threads.size(); ++i) {
            // Returns the lowest index that is not running, which includes a thread never started
            // or already waited for: {running, finished} gives 1.
            if (!threads[i]->isRunning())
                return static_cast<int>(i);
        }
        held.lock();
        // Any Thread ending anywhere bumps generation, so an end outside this list only causes a
        // rescan.
        auto changed = [&] { return signal.generation != seen; };
        if (milliseconds < 0)
            signal.ended.wait(held, changed);
        else if (!signal.ended.wait_until(held, deadline, changed))
            return -1;
    }
}

void runThreads(const std::vector<Thread*>& threads, const std::string& name, int milliseconds)
{
    if (threads.empty()) {
        util::log("runThreads: run: %s: empty thread list", name.c_str());
        return;
    }
    for (Thread* thread : threads) {
        try {
            thread->start();
        } catch (const std::exception& e) {
            util::log("runThreads: run: %s: %s", name.c_str(), e.what());
        }
    }
    // Every thread is waited for, also one that has already ended, so that its failure is logged.
    for (Thread* thread : threads) {
        try {
            int remaining = milliseconds;
            for (;;) {
                // Each thread gets its own budget. With 600 the slices are 250, 250 and 100, with
                // Qt events pumped after each timed-out slice, then that thread is given up; a
                // negative time repeats 250 ms slices until it ends.
                const int slice = (milliseconds < 0 || remaining > pumpSliceMs) ? pumpSliceMs : remaining;
                if (thread->wait(slice))
                    break;
                pumpMessages();
                if (milliseconds >= 0) {
                    remaining -= slice;
                    if (remaining <= 0)
                        break;
                }
            }
        } catch (const std::exception& e) {
            // A failure rethrown by wait, or a join error, is logged, and the next thread is still
            // waited for.
            util::log("runThreads: first wait: %s: %s", name.c_str(), e.what());
        }
    }
    bool anyRunning = false;
    for (Thread* thread : threads)
        anyRunning = anyRunning || thread->isRunning();
    if (!anyRunning)
        return;
    for (Thread* thread : threads) {
        if (!thread->isRunning())
            continue;
        try {
            // One more bounded wait without pumping; a thread still running after it is left
            // running.
            thread->wait(secondWaitMs);
        } catch (const std::exception& e) {
            util::log("runThreads: second wait: %s: %s", name.c_str(), e.what());
        }
    }
}

bool pumpMessages()
{
    QCoreApplication* application = QCoreApplication::instance();
    QuitWatcher watcher;
    // The filter is installed only from the application's own thread, because Qt does not install
    // an event filter that lives in a different thread from the object.
    const bool watching = application != nullptr && application->thread() == QThread::currentThread();
    if (watching)
        application->installEventFilter(&watcher);
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    if (watching)
        application->removeEventFilter(&watcher);
    // True unless a Quit event passed through the application during this call; with no
    // application, or off its thread, always true.
    return !watcher.seen;
}

void ensureApplication()
{
    if (QCoreApplication::instance() != nullptr)
        return;
    // Static because QCoreApplication keeps references to argc and argv for its whole lifetime.
    static int argc = 1;
    static char name[] = "Vorpane";
    static char* argv[] = { name, nullptr };
    // The application is never deleted and lives until the process ends.
    new QCoreApplication(argc, argv);
    // Qt sets the C locale from the environment: numbers in log lines keep the dot.
    std::setlocale(LC_NUMERIC, "C");
}

bool waitPumping(int milliseconds, bool stopOnQuit)
{
    bool result = true;
    int remaining = milliseconds;
    // For 1200 ms: pump and sleep 500 twice, then sleep 200 without pumping. At most 500 ms is
    // slept with no pump at all, and zero or less returns true at once.
    while (remaining > waitPumpingSliceMs) {
        if (!pumpMessages()) {
            // With stopOnQuit a seen quit returns at once; otherwise the full time is still waited
            // and false is returned at the end.
            if (stopOnQuit)
                return false;
            result = false;
        }
        platform::sleepMs(waitPumpingSliceMs);
        remaining -= waitPumpingSliceMs;
    }
    if (remaining > 0)
        platform::sleepMs(remaining);
    return result;
}

long long timeOfDayMicros()
{
    static Mutex mutex;
    static bool calibrated = false;
    static long long baseMicros = 0;
    static std::chrono::steady_clock::time_point baseCount;

    // The lock serialises calibration so two first callers cannot both calibrate.
    Lock lock(mutex);
    // Calibrated once from the local clock at millisecond resolution; later calls add steady_clock
    // time, so the result does not jump when the wall clock is changed.
    if (!calibrated) {
        const platform::LocalTime now = platform::localTimeNow();
        baseCount = std::chrono::steady_clock::now();
        baseMicros
            = ((now.hour * 60LL + now.minute) * 60LL + now.second) * 1000000LL + now.millisecond * 1000LL;
        calibrated = true;
    }
    const long long elapsed
        = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - baseCount)
              .count();
    // The modulo wraps past midnight: calibrated at 23:59:59.500 the base is 86,399,500,000, and
    // one second later 86,400,500,000 % 86,400,000,000 gives 500,000.
    return (baseMicros + elapsed) % microsPerDay;
}

} // namespace sys
