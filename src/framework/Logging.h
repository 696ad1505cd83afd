// util::Logging: the plug-in's log, one time-stamped line per call, written with one write each.
#pragma once

#include "framework/Singleton.h"

#include <cstdarg>

namespace util {

class Logging : public ie::Singleton<Logging> {
public:
    // The single logger, created on first use by the calling thread (its lines carry no thread tag).
    static Logging* instance();

    virtual ~Logging();
    virtual void setVerbose(bool verbose);
    virtual bool isVerbose() const;
    virtual void log(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
    virtual void vlog(const char* fmt, va_list args);
    virtual void debug(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
    virtual void setFd(int fd);

    // Stops all output.
    void close();

    // The descriptor lines go to; -1 when nothing is written.
    static int fd();

    // The most a line adds to its message: the time stamp, a thread tag (an id of up to eight hex digits)
    // and the line end.
    static constexpr int maxLineOverhead = 14 + 12 + 1;

private:
    Logging();

    int m_creatorThreadId;
    bool m_verbose;
};

void log(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void debug(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

} // namespace util
