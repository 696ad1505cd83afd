// Helpers of the host's tests: a scripted plug-in in a private drive folder, in-process and child runs.
#pragma once

#include "ChildProcess.h"
#include "TempDir.h"

#include "LogCallback.h"
#include "SetupSession.h"

#include <gtest/gtest.h>

#include <QApplication>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <map>
#include <memory>
#include <poll.h>
#include <regex>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace kvotest {

inline std::string pluginPath(const char* name)
{
    return std::string(KVO_TEST_PLUGIN_DIR) + "/" + name + ".so";
}

inline std::u16string u16(const std::string& ascii)
{
    return std::u16string(ascii.begin(), ascii.end());
}

inline std::string u8(const QString& text)
{
    return text.toStdString();
}

// Splits a recorded file into its lines.
inline std::vector<std::string> lines(const std::string& text, const std::string& separator = "\n")
{
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find(separator, start);
        if (end == std::string::npos)
            end = text.size();
        out.push_back(text.substr(start, end - start));
        start = end + separator.size();
    }
    return out;
}

// Dates and times of a log replaced by fixed marks, so whole files can be compared.
inline std::string maskTimes(const std::string& text)
{
    static const std::regex stamp("[0-9]{1,4}[/.-][0-9]{1,2}[/.-][0-9]{1,4} - [0-9]{1,2}:[0-9]{2}:[0-9]{2}");
    return std::regex_replace(text, stamp, "D - T");
}

// Collects what this process writes to one of its descriptors (1 or 2) from construction to text().
class OutputCapture {
public:
    explicit OutputCapture(int fd)
        : fd_(fd)
    {
        std::fflush(nullptr);
        file_ = std::tmpfile();
        saved_ = ::dup(fd_);
        if (file_ != nullptr)
            ::dup2(::fileno(file_), fd_);
    }
    ~OutputCapture()
    {
        restore();
        if (file_ != nullptr)
            std::fclose(file_);
    }
    OutputCapture(const OutputCapture&) = delete;
    OutputCapture& operator=(const OutputCapture&) = delete;

    std::string text()
    {
        restore();
        std::string out;
        if (file_ == nullptr)
            return out;
        std::rewind(file_);
        char buffer[4096];
        while (std::size_t n = std::fread(buffer, 1, sizeof buffer, file_))
            out.append(buffer, n);
        return out;
    }

private:
    void restore()
    {
        if (saved_ >= 0) {
            std::fflush(nullptr);
            ::dup2(saved_, fd_);
            ::close(saved_);
            saved_ = -1;
        }
    }

    int fd_;
    int saved_ = -1;
    std::FILE* file_ = nullptr;
};

// Each test gets its own system drive, script and call record; the scripted plug-in reads them.
class HostTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const char* old = std::getenv("SYSTEMDRIVE");
        savedDrive_ = old != nullptr ? old : "";
        drive_ = std::make_unique<TempDir>();
        ::setenv("SYSTEMDRIVE", drive_->path().c_str(), 1);
        scriptPath_ = drive_->file("script.txt");
        recordPath_ = drive_->file("calls.txt");
        ::setenv("KVO_TEST_SETUP_SCRIPT", scriptPath_.c_str(), 1);
        ::setenv("KVO_TEST_SETUP_RECORD", recordPath_.c_str(), 1);
        script("");
    }

    void TearDown() override
    {
        ::setenv("SYSTEMDRIVE", savedDrive_.c_str(), 1);
        ::unsetenv("KVO_TEST_SETUP_SCRIPT");
        ::unsetenv("KVO_TEST_SETUP_RECORD");
    }

    void script(const std::string& text) const { drive_->write("script.txt", text); }

    std::vector<std::string> calls() const { return lines(readFile(recordPath_)); }
    void clearCalls() const { drive_->write("calls.txt", ""); }

    // The activity log file, whatever letter case created its folders.
    std::string logFile() const { return readFile(drive_->path() + "/KVOSYSTEM/log/kvosetup.log"); }

    // A whole run in this process with the scripted plug-in given by /lib:.
    int runHost(const std::string& commandLine, const char* plugin = "TestSetup")
    {
        std::string cmd = commandLine;
        if (plugin != nullptr)
            cmd += " /lib:" + pluginPath(plugin);
        session_ = std::make_unique<SetupSession>();
        SetupSession::setCurrent(session_.get());
        session_->setCallbacks(logCallback);
        session_->start(u16(cmd));
        int result = session_->run();
        logText_ = session_->logText();
        SetupSession::setCurrent(nullptr);
        session_.reset();
        return result;
    }

    std::unique_ptr<TempDir> drive_;
    std::string scriptPath_;
    std::string recordPath_;
    std::string savedDrive_;
    std::unique_ptr<SetupSession> session_;
    std::u16string logText_;
};

} // namespace kvotest
