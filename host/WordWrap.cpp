// Word wrap for the activity log.
#include "WordWrap.h"

namespace {

bool isLineEnd(char16_t c)
{
    return c == u'\r' || c == u'\n';
}

} // namespace

bool wordWrap(std::u16string& out, const std::u16string& text, int width, const std::u16string& lineBreak)
{
    // A width below 30 or an empty line break is refused before anything is built, so out keeps
    // whatever it held.
    if (width < 30 || lineBreak.empty())
        return false;
    const std::size_t w = static_cast<std::size_t>(width);
    std::u16string result;
    result.reserve(text.size() + text.size() / 2);
    std::size_t i = 0;
    while (i < text.size()) {
        // Every CR and LF is skipped before a piece is cut, so CRLF pairs and blank lines never
        // produce an output line.
        while (i < text.size() && isLineEnd(text[i]))
            ++i;
        std::size_t end = i;
        while (end < text.size() && !isLineEnd(text[end]))
            ++end;
        if (end == i)
            break;
        std::u16string rest = text.substr(i, end - i);
        i = end;
        while (rest.size() > w) {
            std::size_t blank = 0;
            // The search starts at index w, the character just past a full line, so a line of
            // exactly w characters can break there; for example, with w = 30 and a blank at index
            // 30, the first 30 characters become a line and the blank is dropped.
            for (std::size_t pos = w; pos >= 1; --pos) {
                if (rest[pos] == u' ') {
                    blank = pos;
                    break;
                }
            }
            if (blank != 0) {
                result += rest.substr(0, blank);
                // Erasing blank + 1 also removes the blank, so the next line does not start with
                // it.
                rest.erase(0, blank + 1);
            } else {
                result += rest.substr(0, w);
                rest.erase(0, w);
            }
            result += lineBreak;
        }
        // A piece that ended in a blank right at the width leaves nothing to write.
        if (!rest.empty()) {
            result += rest;
            result += lineBreak;
        }
    }
    out = std::move(result);
    return true;
}
