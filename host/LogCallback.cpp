// The host's log callback: format, then append to the activity log of the running session.
#include "LogCallback.h"

#include "SetupSession.h"

#include "platform/WideFormat.h"

#include <cstdarg>

extern "C" void logCallback(const char16_t* format, ...)
{
    va_list args;
    va_start(args, format);
    std::u16string text = platform::wideVFormat(format, args);
    va_end(args);
    if (SetupSession* session = SetupSession::current())
        session->log(text);
}
