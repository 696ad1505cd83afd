// The handle owns its descriptor.
#include "platform/FileHandle.h"

#include <unistd.h>
#include <utility>

namespace platform {

FileHandle::~FileHandle()
{
    close();
}

// The source is left at -1, so only one handle ever closes the descriptor.
FileHandle::FileHandle(FileHandle&& other) noexcept
    : m_descriptor(std::exchange(other.m_descriptor, -1))
{
}

FileHandle& FileHandle::operator=(FileHandle&& other) noexcept
{
    // Without this check, moving a handle into itself would close its own descriptor.
    if (this != &other) {
        close();
        m_descriptor = std::exchange(other.m_descriptor, -1);
    }
    return *this;
}

void FileHandle::close()
{
    // m_descriptor is always reset to -1, so calling close twice closes the descriptor only once.
    if (m_descriptor >= 0)
        ::close(m_descriptor);
    m_descriptor = -1;
}

} // namespace platform
