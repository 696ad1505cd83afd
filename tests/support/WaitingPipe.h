// A named pipe where a file is expected. Should the code under test wait on it, the other end is opened
// after ten seconds, so that a failing test still ends, and the pipe tells that it was waited on.
#pragma once

#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <utility>

namespace kvotest {

class WaitingPipe {
public:
    explicit WaitingPipe(std::string path)
        : m_path(std::move(path))
    {
        m_made = ::mkfifo(m_path.c_str(), 0600) == 0;
        if (m_made)
            m_partner = std::thread([this] { partner(); });
    }
    ~WaitingPipe()
    {
        stopPartner();
        ::unlink(m_path.c_str());
    }
    WaitingPipe(const WaitingPipe&) = delete;
    WaitingPipe& operator=(const WaitingPipe&) = delete;

    bool made() const { return m_made; }
    const std::string& path() const { return m_path; }

    // Ends the wait for the code under test; true when it was still on the pipe, reading or writing, when
    // the other end was opened.
    bool waitedOn()
    {
        stopPartner();
        return m_waitedOn;
    }

private:
    void stopPartner()
    {
        m_done = true;
        if (m_partner.joinable())
            m_partner.join();
    }

    void partner()
    {
        for (int i = 0; i < 1000 && !m_done; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (m_done)
            return;
        // A waiting reader: the write end opens only while a reader has the pipe open; the reader then gets
        // the end of the data at once.
        int fd = ::open(m_path.c_str(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0) {
            m_waitedOn = true;
            ::close(fd);
        }
        // A waiting writer: reading finds no end of the data while a writer has the pipe open; it is read
        // to its end.
        fd = ::open(m_path.c_str(), O_RDONLY | O_NONBLOCK);
        if (fd < 0)
            return;
        char buffer[4096];
        for (int i = 0; i < 500; ++i) {
            const ssize_t got = ::read(fd, buffer, sizeof buffer);
            if (got == 0)
                break;
            m_waitedOn = true;
            if (got < 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ::close(fd);
    }

    std::string m_path;
    bool m_made = false;
    std::atomic<bool> m_done { false };
    std::atomic<bool> m_waitedOn { false };
    std::thread m_partner;
};

} // namespace kvotest
