// The plug-in's exception classes, their name tables and the throwers that log before they throw.
#pragma once

#include <cstdarg>
#include <exception>
#include <string>

namespace error {

// These values double as the codes of DataTemplate and must stay in the same ascending order as
// dataErrorNames.
enum DataError : int {
    NotKnown = 0,
    Other = 1,
    Math = 2,
    Exception = 3,
    Initialize = 4,
    Argument = 5,
    Value = 6,
    Sequence = 7,
    NotFound = 8,
    NotImplemented = 9,
};

// Value 9 is unused; values must stay ascending to match resourceSourceNames.
enum class ResourceSource : int {
    NotKnown = 0,
    Other = 1,
    None = 2,
    Device = 3,
    File = 4,
    Library = 5,
    Memory = 6,
    Mutex = 7,
    Process = 8,
    Socket = 10,
    String = 11,
    Thread = 12,
    Time = 13,
};

// Base of every exception here; what() yields description(), which subclasses override to put
// their codes in front.
class Error : public std::exception {
public:
    explicit Error(const std::string& message) noexcept;
    ~Error() override;
    const char* what() const noexcept override;
    virtual const std::string& message() const;
    virtual const std::string& description() const;

protected:
    // The formatted text given by the thrower; subclasses keep their built descriptions in their
    // own mutable caches so description() can stay const.
    std::string m_message;
    mutable std::string m_description;
};

// Takes only a message, and its description is that message.
class Assertion : public Error {
public:
    using Error::Error;
    ~Assertion() override;
};

// A resource failure: a ResourceSource value as int, the resource's name, the failing function and
// a Win32 code, where 0 adds no system text.
class Resource : public Error {
public:
    Resource(int source, const std::string& name, const std::string& function, int win32Code,
        const std::string& message) noexcept;
    ~Resource() override;
    const std::string& description() const override;

    int source() const { return m_source; }
    const std::string& name() const { return m_name; }
    const std::string& function() const { return m_function; }
    int win32Code() const { return m_win32Code; }

private:
    int m_source;
    std::string m_name;
    std::string m_function;
    int m_win32Code;
    mutable std::string m_resourceDescription;
};

// Fixes the source at compile time, e.g. ResourceTemplate<4> describes itself as a File failure.
template <int N> class ResourceTemplate : public Resource {
public:
    ResourceTemplate(const std::string& name, const std::string& function, int win32Code,
        const std::string& message) noexcept
        : Resource(N, name, function, win32Code, message)
    {
    }
    ~ResourceTemplate() override = default;
};

// An error with an integer code that its description puts in front of the message.
class CodedBase : public Error {
public:
    CodedBase(int code, const std::string& message) noexcept;
    ~CodedBase() override;
    const std::string& description() const override;
    virtual int code() const;

private:
    int m_code;
    mutable std::string m_codedDescription;
};

// The code is fixed as N, so throwData<NotImplemented> throws a DataTemplate<9> that can be caught
// apart from other codes.
template <int N> class DataTemplate : public CodedBase {
public:
    explicit DataTemplate(const std::string& message) noexcept
        : CodedBase(N, message)
    {
    }
    ~DataTemplate() override = default;
};

// Name of a value of the tables; a value without a name gives its decimal digits, valid until the next
// lookup in the same table.
const char* dataErrorName(int value);
const char* resourceSourceName(int value);

// The system's text for a Win32 code without trailing blanks, dots and line ends; "Error N" when unknown.
std::string win32Text(int code);

// Writes the exception's text as one log line; never throws.
void logException(const std::exception& e) noexcept;

// Logs first, then throws a copy of e with static type E, so handlers for E or its bases catch it.
template <class E> [[noreturn]] void raise(const E& e)
{
    logException(e);
    throw e;
}

[[noreturn]] void assertFail(const char* file, int line, const char* expression);

// The attribute has the compiler check the arguments against fmt; its numbers are the positions of
// the format and of the first variadic parameter.
template <int N> [[noreturn]] void throwData(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// Here the format is the fourth parameter, since name, function and code come first.
template <int N>
[[noreturn]] void throwResource(const char* name, const char* function, int win32Code, const char* fmt, ...)
    __attribute__((format(printf, 4, 5)));

[[noreturn]] void throwResource(int source, const char* name, const char* function, int win32Code,
    const char* fmt, ...) __attribute__((format(printf, 5, 6)));

[[noreturn]] void throwError(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// Gives an empty string when formatting throws, so the throwers still raise their exception.
std::string formatMessage(const char* fmt, va_list args) noexcept;

template <int N> void throwData(const char* fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    std::string message = formatMessage(fmt, args);
    va_end(args);
    raise(DataTemplate<N>(message));
}

template <int N>
void throwResource(const char* name, const char* function, int win32Code, const char* fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    std::string message = formatMessage(fmt, args);
    va_end(args);
    // A null name or function is passed on as an empty string, and N becomes the source.
    raise(ResourceTemplate<N>(name ? name : "", function ? function : "", win32Code, message));
}

} // namespace error

// Raises an assertion failure with the source file, line and the expression's text.
#define KVO_ASSERT(expr)                                                                                     \
    do {                                                                                                     \
        if (!(expr))                                                                                         \
            ::error::assertFail(__FILE__, __LINE__, #expr);                                                  \
    } while (0)
