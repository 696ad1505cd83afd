// sys::Thread: a worker thread with a shared control record, and the wait, run-all, pump and clock helpers.
#pragma once

#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace sys {

struct ThreadRecord;

class Thread {
public:
    Thread();
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;

    // A thread still running is asked to stop and given 10 ms; one that goes on is abandoned: it keeps
    // the control record alive until it ends. The body runs on the derived object, so a derived class
    // whose body may outlive it must stop and wait for it in its own destructor.
    virtual ~Thread();

    // Starts the body on a new thread; only from the idle state.
    void start();
    bool isRunning();
    // Waits for the end (milliseconds, -1 without limit): false on time-out; a body that failed throws its
    // text as error::DataTemplate<Exception>.
    bool wait(int milliseconds = -1);
    // A thread cannot be killed safely here: this asks the body to stop (stopRequested), and a body that
    // has not begun yet never runs.
    void terminate();

    // For a body: true once its thread was asked to stop. It reads the calling thread's own record, so
    // it stays valid after the thread object is gone.
    static bool stopRequested();

    // Ends the calling thread's body quietly.
    [[noreturn]] static void exit();
    static int getMyId();

protected:
    virtual void body() = 0;

private:
    static void run(std::shared_ptr<ThreadRecord> record);

    std::shared_ptr<ThreadRecord> m_pRecord;
    std::thread m_handle;
};

// The index of the first thread that is not running, waiting for one to end when all run; -1 on time-out.
int waitAny(const std::vector<Thread*>& threads, int milliseconds);

// Starts every thread and waits for them, dispatching queued events between 250 ms slices.
void runThreads(const std::vector<Thread*>& threads, const std::string& name, int milliseconds);

// Dispatches the calling thread's queued events; false when a quit event was among them.
bool pumpMessages();

// Makes the process's application object when there is none (a host makes its own before it loads the
// plug-in); the object is kept for the life of the process.
void ensureApplication();

// Sleeps while dispatching events every 500 ms; false when a quit event came (at once when stopOnQuit).
bool waitPumping(int milliseconds, bool stopOnQuit);

// Microseconds since local midnight from a monotonic counter calibrated against the wall clock once.
long long timeOfDayMicros();

} // namespace sys
