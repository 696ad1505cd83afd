// Expansion of "%NAME%" environment references in Windows-style texts.
#pragma once

#include <cstddef>
#include <string>

namespace platform {

// Replaces each "%NAME%" by the variable's value; the name is matched exactly first, then ignoring case, as
// Windows names are. A reference to an unset variable, "%%" and a lone "%" stay as written. False (and out
// unchanged) when the result would not fit a buffer of capacity characters with its terminator.
bool expandEnvironment(const std::u16string& text, size_t capacity, std::u16string& out);

} // namespace platform
