// Sends the plug-in's log lines to a file of a temporary folder for as long as the capture lives.
#pragma once

#include "framework/Logging.h"
#include "platform/LogFile.h"

#include "TempDir.h"

#include <string>

namespace kvotest {

class LogCapture {
public:
    LogCapture()
        : m_path(m_dir.file("captured.log"))
    {
        util::Logging::instance(); // the first use makes the calling thread the logger's own
        m_previous = util::Logging::fd();
        m_fd = platform::openLogFile(m_path);
        util::Logging::instance()->setFd(m_fd);
    }
    ~LogCapture()
    {
        util::Logging::instance()->setFd(m_previous);
        platform::closeFd(m_fd);
    }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    // Everything logged since the capture began, or since the last mark.
    std::string text() const { return readFile(m_path).substr(m_mark); }
    // Later calls of text() begin here.
    void mark() { m_mark = readFile(m_path).size(); }
    int fd() const { return m_fd; }

private:
    TempDir m_dir;
    std::string m_path;
    int m_fd = -1;
    int m_previous = 2;
    std::string::size_type m_mark = 0;
};

} // namespace kvotest
