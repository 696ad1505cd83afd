// An open file, closed when its handle goes.
#pragma once

namespace platform {

class FileHandle {
public:
    FileHandle() = default;
    // Takes over an open descriptor (-1: none).
    explicit FileHandle(int descriptor)
        : m_descriptor(descriptor)
    {
    }
    ~FileHandle();
    FileHandle(FileHandle&& other) noexcept;
    FileHandle& operator=(FileHandle&& other) noexcept;
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;

    bool isOpen() const { return m_descriptor >= 0; }
    int descriptor() const { return m_descriptor; }
    void close();

private:
    int m_descriptor = -1;
};

} // namespace platform
