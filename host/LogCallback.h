// The log callback that the host hands to the plug-in's install call.
#pragma once

// A wide printf-style format (%s wide, %hs narrow) and its arguments; the plain C calling convention.
extern "C" {
typedef void (*LogCallback)(const char16_t* format, ...);

// Formats the text and appends it unchanged to the session's activity log.
void logCallback(const char16_t* format, ...);
}
