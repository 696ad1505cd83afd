// Writes to a pipe whose reader has gone fail with an error instead of ending the process.
#pragma once

namespace platform {

void ignoreBrokenPipe();

} // namespace platform
