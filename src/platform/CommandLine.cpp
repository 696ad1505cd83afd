// Command-line reading from /proc/self/cmdline.
#include "platform/CommandLine.h"

#include "platform/WideText.h"

#include <fstream>
#include <iterator>

namespace platform {

std::vector<std::string> processArguments()
{
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> args;
    std::size_t start = 0;
    while (start < all.size()) {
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
    for (std::size_t i = 1; i < args.size(); ++i) {
        if (i > 1)
            joined += ' ';
        joined += args[i];
    }
    return utf8ToUtf16(joined);
}

} // namespace platform
