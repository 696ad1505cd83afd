// Word wrap of the activity log text into lines of a fixed width.
#pragma once

#include <string>

// Splits text at every run of CR and LF (empty lines vanish), breaks each piece at the last blank
// within width (or hard at width when it has none) and ends every line with lineBreak.
// False, and out untouched, for a width below 30 or an empty line break.
bool wordWrap(std::u16string& out, const std::u16string& text, int width, const std::u16string& lineBreak);
