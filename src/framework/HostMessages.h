// The two UTF-16 buffers the host reads in place, and their writers.
#pragma once

#include <cstddef>
#include <string>

#ifndef KVO_EXPORT
#define KVO_EXPORT __attribute__((visibility("default")))
#endif

constexpr std::size_t liveMessageUnits = 200000;
constexpr std::size_t statusMessageUnits = 4096;

extern "C" {
// The whole live text of this load, lines ended by CR LF, zero-terminated.
KVO_EXPORT extern char16_t liveMessage[liveMessageUnits];
// The status line of the drive being flashed, zero-terminated.
KVO_EXPORT extern char16_t statusMessage[statusMessageUnits];
}

// Appends the text and CR LF to the live text and publishes it in liveMessage, each byte widened as a
// signed 8-bit value; NUL bytes are left out. When the text no longer fits, the oldest whole lines are
// dropped.
void hostLiveMessage(std::string text);

// Copies the text, zero-terminated, into statusMessage; a text too long for it is cut at its end.
void hostStatusMessage(const std::u16string& text);
