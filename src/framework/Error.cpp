// Exception texts, name tables and throwers.
#include "framework/Error.h"

#include "framework/Logging.h"
#include "framework/StringUtil.h"
#include "platform/Win32Error.h"

#include <cstdio>
#include <utility>

namespace error {

namespace {

const std::string& errorText()
{
    // A static text, so what() can hand out a pointer even when building a description failed.
    static const std::string text = "<Error>";
    return text;
}

struct NameEntry {
    int value;
    const char* name;
};

// lookupName searches by halving the range, so entries must stay sorted by ascending value, as
// DataError is.
const NameEntry dataErrorNames[] = {
    { 0, "NotKnown" },
    { 1, "Other" },
    { 2, "Math" },
    { 3, "Exception" },
    { 4, "Initialize" },
    { 5, "Argument" },
    { 6, "Value" },
    { 7, "Sequence" },
    { 8, "NotFound" },
    { 9, "NotImplemented" },
};

// Value 9 has no entry, so lookupName shows it as "9".
const NameEntry resourceSourceNames[] = {
    { 0, "NotKnown" },
    { 1, "Other" },
    { 2, "None" },
    { 3, "Device" },
    { 4, "File" },
    { 5, "Library" },
    { 6, "Memory" },
    { 7, "Mutex" },
    { 8, "Process" },
    { 10, "Socket" },
    { 11, "String" },
    { 12, "Thread" },
    { 13, "Time" },
};

template <size_t Size> const char* lookupName(const NameEntry (&table)[Size], int value, char (&buffer)[25])
{
    size_t low = 0, high = Size;
    while (low < high) {
        const size_t mid = (low + high) / 2;
        if (table[mid].value == value)
            return table[mid].name;
        if (table[mid].value < value)
            low = mid + 1;
        else
            high = mid;
    }
    // An unnamed value falls back to its decimal digits; 25 bytes hold any int with its sign and
    // terminator.
    std::snprintf(buffer, sizeof buffer, "%d", value);
    return buffer;
}

} // namespace

Error::Error(const std::string& message) noexcept
{
    // Copying may throw, which a noexcept constructor must not let escape; the message is then
    // left empty.
    try {
        m_message = message;
    } catch (...) {
        m_message.clear();
    }
}

Error::~Error() = default;

const char* Error::what() const noexcept
{
    try {
        // description() is virtual, so this returns the derived class's cached text; the pointer
        // stays valid while the exception object lives.
        return description().c_str();
    } catch (...) {
        return errorText().c_str();
    }
}

const std::string& Error::message() const
{
    return m_message;
}

const std::string& Error::description() const
{
    return m_message;
}

Assertion::~Assertion() = default;

Resource::Resource(int source, const std::string& name, const std::string& function, int win32Code,
    const std::string& message) noexcept
    : Error(message)
    , m_source(source)
    , m_win32Code(win32Code)
{
    // A failed copy leaves the name or function empty instead of escaping the noexcept
    // constructor.
    try {
        m_name = name;
        m_function = function;
    } catch (...) {
    }
}

Resource::~Resource() = default;

const std::string& Resource::description() const
{
    // Built once and cached; later calls return the same string.
    if (!m_resourceDescription.empty())
        return m_resourceDescription;
    try {
        std::string text;
        // Parts are joined with ": ", each only when present, and source None adds no prefix.
        // Example: source 4, name "a.bin", function "open", code 0, message "failed" give "File:
        // a.bin: open: failed".
        if (m_source != static_cast<int>(ResourceSource::None))
            text += std::string(resourceSourceName(m_source)) + ": ";
        if (!m_name.empty())
            text += m_name + ": ";
        if (!m_function.empty())
            text += m_function + ": ";
        if (m_win32Code != 0)
            text += win32Text(m_win32Code) + ": ";
        text += m_message;
        m_resourceDescription = std::move(text);
    } catch (...) {
        // On any failure the fixed error text is returned and the cache stays empty, so the next
        // call tries again.
        return errorText();
    }
    return m_resourceDescription;
}

CodedBase::CodedBase(int code, const std::string& message) noexcept
    : Error(message)
    , m_code(code)
{
}

CodedBase::~CodedBase() = default;

const std::string& CodedBase::description() const
{
    if (!m_codedDescription.empty())
        return m_codedDescription;
    try {
        // Example: code 9 and message "x" give "9: x".
        m_codedDescription = std::to_string(m_code) + ": " + m_message;
    } catch (...) {
        return errorText();
    }
    return m_codedDescription;
}

int CodedBase::code() const
{
    return m_code;
}

const char* dataErrorName(int value)
{
    static char buffer[25];
    return lookupName(dataErrorNames, value, buffer);
}

const char* resourceSourceName(int value)
{
    static char buffer[25];
    return lookupName(resourceSourceNames, value, buffer);
}

std::string win32Text(int code)
{
    std::string text;
    if (!platform::win32ErrorText(code, text))
        return "Error " + std::to_string(code);
    // Trims from the end only, so a text ending in ".\r\n" loses all three characters while inner
    // dots stay.
    while (!text.empty()) {
        const char last = text.back();
        if (last != ' ' && last != '.' && last != '\r' && last != '\n')
            break;
        text.pop_back();
    }
    return text;
}

void logException(const std::exception& e) noexcept
{
    try {
        util::log("%s\n", e.what());
    } catch (...) {
    }
}

std::string formatMessage(const char* fmt, va_list args) noexcept
{
    try {
        return util::vformat(fmt, args);
    } catch (...) {
        return std::string();
    }
}

void assertFail(const char* file, int line, const char* expression)
{
    std::string path = file ? file : "";
    // Both slash kinds count as directory separators, so paths in either style lose their folders.
    const size_t cut = path.find_last_of("\\/");
    const std::string base = cut == std::string::npos ? path : path.substr(cut + 1);
    raise(Assertion(
        "Assertion Failure: " + base + "(" + std::to_string(line) + "): " + (expression ? expression : "")));
}

void throwResource(int source, const char* name, const char* function, int win32Code, const char* fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    // The argument list is read once here and ended before raising, since raise never returns.
    std::string message = formatMessage(fmt, args);
    va_end(args);
    // A null name or function becomes an empty string.
    raise(Resource(source, name ? name : "", function ? function : "", win32Code, message));
}

void throwError(const char* fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    std::string message = formatMessage(fmt, args);
    va_end(args);
    raise(Error(message));
}

} // namespace error
