// Standard error redirected into a temporary file and back.
#include "platform/StandardErrorHold.h"

#include <unistd.h>

namespace platform {

StandardErrorHold::StandardErrorHold()
{
    // Flushes stdio's buffer before the descriptor is swapped, so text written earlier still
    // reaches the real standard error.
    std::fflush(stderr);
    held_ = std::tmpfile();
    if (held_ == nullptr)
        return;
    saved_ = ::dup(STDERR_FILENO);
    // On any failure the constructor undoes its steps and leaves held_ null. Standard error is
    // then untouched, and release and the destructor do nothing.
    if (saved_ < 0 || ::dup2(::fileno(held_), STDERR_FILENO) < 0) {
        if (saved_ >= 0)
            ::close(saved_);
        saved_ = -1;
        std::fclose(held_);
        held_ = nullptr;
    }
}

StandardErrorHold::~StandardErrorHold()
{
    release(true);
}

void StandardErrorHold::release(bool show)
{
    if (held_ == nullptr)
        return;
    // Flushes again so text still buffered while holding lands in the file before the descriptor
    // is restored.
    std::fflush(stderr);
    ::dup2(saved_, STDERR_FILENO);
    ::close(saved_);
    saved_ = -1;
    if (show) {
        // Replays the file from its start in 4096-byte chunks onto the restored standard error,
        // stopping at the first failed write.
        std::rewind(held_);
        char buffer[4096];
        while (std::size_t n = std::fread(buffer, 1, sizeof buffer, held_)) {
            if (::write(STDERR_FILENO, buffer, n) < 0)
                break;
        }
    }
    std::fclose(held_);
    held_ = nullptr;
}

} // namespace platform
