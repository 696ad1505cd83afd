// AnswerLog: the lines of an answer in the engine log, logged as they arrive.
#pragma once

#include <QString>

#include <string>

// Logs each complete line of an answer's pieces as ">  %s" (empty lines skipped); a line cut between pieces
// waits in the buffer for its end. What one answer adds to the engine log, the logger's prefixes included, is
// bounded: the line that would pass the bound is replaced by one line saying that the rest is not logged, and
// nothing more of that answer is logged or kept.
class AnswerLog {
public:
    explicit AnswerLog(int maxMiB);

    // Logs the complete lines of a piece; peer names the answer's sender in the line that ends its logging.
    void add(const QString& text, const QString& peer);
    // A new answer: what it logs counts afresh. A line begun before it goes on (a TELNET session's text is
    // one stream).
    void startAnswer();
    // The answer has ended: its last line, which has no line end, is logged when logRest is set; the buffer
    // is emptied and released, and the next answer counts afresh.
    void endAnswer(bool logRest, const QString& peer);
    size_t bufferCapacity() const { return buffer_.capacity(); }

private:
    // False when the line would pass the bound: it is not logged, nor anything more of the answer.
    bool logLine(size_t start, size_t size, const QString& peer);

    const int maxMiB_;
    std::string buffer_;
    long long logged_ = 0;
    bool full_ = false;
};
