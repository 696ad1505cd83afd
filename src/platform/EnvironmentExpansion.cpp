// "%NAME%" expansion over the process environment.
#include "platform/EnvironmentExpansion.h"

#include "platform/WideText.h"

#include <cstdlib>
#include <strings.h>
#include <unistd.h>

namespace platform {

namespace {

bool lookUp(const std::string& name, std::string& value)
{
    // An exact match from getenv wins. Otherwise the first entry of environ whose name matches
    // ignoring case is used. Requiring the '=' to sit at the name's length keeps "PATH" from
    // matching "PATHEXT=...".
    if (const char* exact = std::getenv(name.c_str())) {
        value = exact;
        return true;
    }
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        const std::string pair = *entry;
        const size_t equals = pair.find('=');
        if (equals == name.size() && ::strncasecmp(pair.c_str(), name.c_str(), equals) == 0) {
            value = pair.substr(equals + 1);
            return true;
        }
    }
    return false;
}

} // namespace

bool expandEnvironment(const std::u16string& text, size_t capacity, std::u16string& out)
{
    std::u16string result;
    size_t i = 0;
    while (i < text.size()) {
        const size_t open = text.find(u'%', i);
        if (open == std::u16string::npos) {
            result.append(text, i, std::u16string::npos);
            break;
        }
        result.append(text, i, open - i);
        // The closing '%' is used up with the name. So in "%A%B%" with A unset, "%A%" is kept as
        // written and "B%" follows as plain text.
        const size_t close = text.find(u'%', open + 1);
        if (close == std::u16string::npos) {
            result.append(text, open, std::u16string::npos);
            break;
        }
        const std::u16string name = text.substr(open + 1, close - open - 1);
        std::string value;
        bool found = false;
        // "%%" gives an empty name and is never looked up, so it stays "%%". A name containing '='
        // cannot be a variable and is kept as written.
        if (!name.empty() && name.find(u'=') == std::u16string::npos)
            found = lookUp(utf16ToUtf8(name), value);
        if (found)
            result += utf8ToUtf16(value);
        else
            result.append(text, open, close - open + 1);
        i = close + 1;
    }
    // The terminator counts toward capacity, so a 5-character result needs a capacity of 6.
    if (result.size() + 1 > capacity)
        return false;
    out = result;
    return true;
}

} // namespace platform
