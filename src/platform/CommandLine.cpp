// Command-line reading from /proc/self/cmdline.
#include "platform/CommandLine.h"

#include "platform/WideText.h"

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>

namespace platform {

std::vector<std::string> processArguments()
{
    // An unreadable file reads as empty and gives an empty list.
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> args;
    std::size_t start = 0;
    while (start < all.size()) {
        // Each argument ends in a NUL, so "prog\0-v\0" yields {"prog", "-v"}. The NUL after the
        // last argument moves start to the end, so no empty trailing entry appears. An empty
        // argument between two others is kept.
        std::size_t end = all.find('\0', start);
        if (end == std::string::npos)
            end = all.size();
        args.push_back(all.substr(start, end - start));
        start = end + 1;
    }
    return args;
}

std::u16string commandLineAfterProgram()
{
    std::vector<std::string> args = processArguments();
    std::string joined;
    // Index 0, the program name, is skipped; a process with no further arguments gets an empty
    // string.
    for (std::size_t i = 1; i < args.size(); ++i) {
        if (i > 1)
            joined += ' ';
        joined += args[i];
    }
    return utf8ToUtf16(joined);
}

bool overwriteProcessArguments(const std::vector<std::pair<std::size_t, std::string>>& replacements)
{
    // The argument area's bounds are fields 48 and 49 of /proc/self/stat (counted after the command name).
    std::ifstream in("/proc/self/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The last ')' is searched for, so a command name that holds ')' or blanks cannot shift the
    // fields that follow it.
    const std::size_t close = stat.rfind(')');
    if (close == std::string::npos)
        return false;
    std::istringstream fields(stat.substr(close + 1));
    std::vector<std::string> values;
    for (std::string field; fields >> field;)
        values.push_back(field);
    // The first field after ')' is field 3. Field 48 is therefore at index 45 and field 49 at
    // index 46.
    constexpr std::size_t argStartField = 48 - 3;
    constexpr std::size_t argEndField = 49 - 3;
    if (values.size() <= argEndField)
        return false;
    const unsigned long long start = std::stoull(values[argStartField]);
    const unsigned long long end = std::stoull(values[argEndField]);
    // A zero start or an empty range means the bounds are unusable.
    if (start == 0 || end <= start)
        return false;
    char* area = reinterpret_cast<char*>(static_cast<std::uintptr_t>(start));
    const std::size_t size = static_cast<std::size_t>(end - start);

    // Every argument is located before anything is written, since the new bytes may hold zeros.
    std::vector<std::pair<std::size_t, std::size_t>> arguments;
    // Each entry is an argument's offset and its length without the NUL. For an area "ps\0-x\0" of
    // size 6 this gives (0, 2) and (3, 2).
    for (std::size_t at = 0; at < size;) {
        const void* nul = std::memchr(area + at, 0, size - at);
        const std::size_t stop
            = nul != nullptr ? static_cast<std::size_t>(static_cast<const char*>(nul) - area) : size;
        arguments.emplace_back(at, stop - at);
        at = stop + 1;
    }
    // Every replacement is checked before the first copy, so one bad index or one overlong value
    // leaves all arguments as they were.
    for (const auto& [index, bytes] : replacements)
        if (index >= arguments.size() || bytes.size() > arguments[index].second)
            return false;
    for (const auto& [index, bytes] : replacements)
        std::memcpy(area + arguments[index].first, bytes.data(), bytes.size());
    return true;
}

} // namespace platform
