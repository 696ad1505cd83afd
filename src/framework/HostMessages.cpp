// Writers of the host-visible live text and status line; the host reads both buffers without a lock.
#include "framework/HostMessages.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <mutex>

extern "C" {
char16_t liveMessage[liveMessageUnits] = {};
char16_t statusMessage[statusMessageUnits] = {};
}

namespace {

// The last unit of each buffer is never written, so a reader always finds a terminator.
constexpr std::size_t liveRoom = liveMessageUnits - 1;
constexpr std::size_t statusRoom = statusMessageUnits - 1;

const char* const lineEnd = "\r\n";

// Serialises the writers (the host's thread and an upload's progress worker); the reader takes no lock.
std::mutex& writerMutex()
{
    static std::mutex* mutex = new std::mutex;
    return *mutex;
}

// The published live text; kept for the whole process, so a late worker never finds it destroyed.
std::string& liveText()
{
    static std::string* text = new std::string;
    return *text;
}

// One unit per byte, the byte taken as a signed 8-bit value.
char16_t widen(char byte)
{
    return static_cast<char16_t>(static_cast<std::int16_t>(static_cast<signed char>(byte)));
}

// The text grew from oldLength: the new units go behind the old terminator first, then the new terminator,
// and only then is the old terminator replaced, so a reader sees either the old or the new text.
void publishAppended(const std::string& text, std::size_t oldLength)
{
    for (std::size_t i = oldLength + 1; i < text.size(); ++i)
        liveMessage[i] = widen(text[i]);
    liveMessage[text.size()] = 0;
    std::atomic_thread_fence(std::memory_order_release);
    liveMessage[oldLength] = widen(text[oldLength]);
}

void publishAll(const std::string& text)
{
    for (std::size_t i = 0; i < text.size(); ++i)
        liveMessage[i] = widen(text[i]);
    liveMessage[text.size()] = 0;
}

// The first line start at or after position, or npos when only the last line is left.
std::size_t lineStartFrom(const std::string& text, std::size_t position)
{
    if (position == 0)
        return 0;
    const std::size_t newline = text.find('\n', position - 1);
    if (newline == std::string::npos || newline + 1 >= text.size())
        return std::string::npos;
    return newline + 1;
}

} // namespace

void hostLiveMessage(std::string text)
{
    std::lock_guard<std::mutex> lock(writerMutex());
    std::string& live = liveText();
    const std::size_t oldLength = live.size();
    // A NUL would end the published text for the host and hide this line and every later one.
    text.erase(std::remove(text.begin(), text.end(), '\0'), text.end());
    live += text;
    live += lineEnd;
    if (live.size() <= liveRoom) {
        publishAppended(live, oldLength);
        return;
    }
    // Too long for the buffer: keep the newest whole lines that fit; a single line longer than the buffer
    // keeps its end.
    const std::size_t excess = live.size() - liveRoom;
    const std::size_t start = lineStartFrom(live, excess);
    live.erase(0, start == std::string::npos ? excess : start);
    publishAll(live);
}

void hostStatusMessage(const std::u16string& text)
{
    std::size_t length = text.size();
    if (length > statusRoom) {
        length = statusRoom;
        // Never leave half of a surrogate pair at the end.
        if (text[length - 1] >= 0xD800 && text[length - 1] <= 0xDBFF)
            --length;
    }
    for (std::size_t i = 0; i < length; ++i)
        statusMessage[i] = text[i];
    statusMessage[length] = 0;
}
