// The lines of an answer in the engine log, bounded per answer.
#include "array/AnswerLog.h"

#include "framework/Logging.h"

#include <algorithm>

namespace {

// What a logged answer line adds to its text at most: ">  " and what the logger adds.
const long long LineOverhead = 3 + util::Logging::maxLineOverhead;

// The longest line the logger writes: room for the line that says the rest is not logged.
const long long NoticeRoom = 512;

const char* const RestNotLoggedLog
    = "Answer from %s adds more than %d MiB to the engine log: the rest of it is not logged";

} // namespace

AnswerLog::AnswerLog(int maxMiB)
    : maxMiB_(maxMiB)
{
}

void AnswerLog::add(const QString& text, const QString& peer)
{
    if (full_)
        return;
    // The kept part holds no line end, so the search goes on behind it, and the buffer is shortened once per
    // piece: a long answer costs time linear in its size.
    const size_t scanned = buffer_.size();
    buffer_ += text.toStdString();
    size_t start = 0;
    for (;;) {
        start = buffer_.find_first_not_of("\r\n", start);
        if (start == std::string::npos) {
            buffer_.clear();
            return;
        }
        const size_t end = buffer_.find_first_of("\r\n", std::max(start, scanned));
        if (end == std::string::npos) {
            buffer_.erase(0, start);
            return;
        }
        if (!logLine(start, end - start, peer))
            return;
        start = end;
    }
}

void AnswerLog::startAnswer()
{
    logged_ = 0;
    full_ = false;
}

void AnswerLog::endAnswer(bool logRest, const QString& peer)
{
    if (logRest && !full_ && !buffer_.empty())
        logLine(0, buffer_.size(), peer);
    std::string().swap(buffer_);
    startAnswer();
}

bool AnswerLog::logLine(size_t start, size_t size, const QString& peer)
{
    const long long cost = LineOverhead + static_cast<long long>(size);
    if (logged_ + cost > (static_cast<long long>(maxMiB_) << 20) - NoticeRoom) {
        util::log(RestNotLoggedLog, peer.toStdString().c_str(), maxMiB_);
        full_ = true;
        std::string().swap(buffer_);
        return false;
    }
    logged_ += cost;
    util::log(">  %.*s", static_cast<int>(size), buffer_.data() + start);
    return true;
}
