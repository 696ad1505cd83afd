// Reader and writer of compressed image files and the implode/explode wrappers for one block.
#include "flash/CompressedImage.h"

#include "flash/Crc.h"
#include "flash/Explode.h"
#include "flash/Implode.h"
#include "framework/StringUtil.h"
#include "platform/PathMap.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

namespace {

const char kDriveDescription[] = "SCSI Drive";
const char kBlockTag[] = "KVO";
const char kUncompressedSuffix[] = "_unc";
// The dictionary size passed to implode for every block written here.
constexpr unsigned int kBlockDictSize = 1024;

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// Returns null when the file cannot be opened; unique_ptr does not run the closer on null, and
// callers test the result before use.
File openFile(const std::string& path, const char* mode)
{
    return File(std::fopen(platform::nativePath(path).c_str(), mode));
}

// Little-endian: the bytes 01 02 00 00 give 0x0201, which is 513.
uint32_t readLe32(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16
        | static_cast<uint32_t>(p[3]) << 24;
}

void writeLe32(uint8_t* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<uint8_t>(v >> (8 * i));
}

uint32_t blockCrc(const uint8_t* data, size_t length)
{
    // The CRC starts from all ones and is inverted at the end. Reader and writer both use this one
    // function, so their values agree.
    return ~crc32(0xFFFFFFFFu, data, length);
}

// Reads the first header; false when the file holds fewer than 72 bytes.
bool readFirstHeader(const std::string& path, uint8_t* header)
{
    File f = openFile(path, "rb");
    return f && std::fread(header, 1, kBlockHeaderSize, f.get()) == kBlockHeaderSize;
}

// A wide path as the narrow path the file functions take; false when it is not valid UTF-16.
bool narrowPath(const std::u16string& path, std::string& narrow)
{
    try {
        narrow = util::u16tou8(path);
    } catch (...) {
        return false;
    }
    return true;
}

template <typename T> std::unique_ptr<T[]> allocate(size_t count)
{
    // Uses nothrow new, so a failed allocation yields an empty pointer that callers test, not an
    // exception.
    return std::unique_ptr<T[]>(new (std::nothrow) T[count]);
}

// Memory source and bounded sink of one block for the implode and explode callbacks.
struct BlockStream {
    const uint8_t* src;
    size_t srcLength;
    size_t readPos;
    uint8_t* dest;
    size_t capacity;
    size_t written;
    bool overflow;

    // Hands out at most *size bytes of what is left and writes the count back to *size; returns 0
    // once the source is used up.
    static unsigned int read(char* buf, unsigned int* size, void* param)
    {
        auto* s = static_cast<BlockStream*>(param);
        // readPos grows only by n, which is at most what remains, so the subtraction never wraps.
        size_t n = std::min(static_cast<size_t>(*size), s->srcLength - s->readPos);
        std::memcpy(buf, s->src + s->readPos, n);
        s->readPos += n;
        *size = static_cast<unsigned int>(n);
        return *size;
    }

    // A piece that does not fit whole is dropped and marks the block as failed.
    static void write(char* buf, unsigned int* size, void* param)
    {
        auto* s = static_cast<BlockStream*>(param);
        // Comparing against the room left, rather than written plus size, cannot overflow; written
        // never exceeds capacity.
        if (*size > s->capacity - s->written) {
            s->overflow = true;
            return;
        }
        std::memcpy(s->dest + s->written, buf, *size);
        s->written += *size;
    }
};

} // namespace

bool isCompressedImage(const std::string& path)
{
    uint8_t header[kBlockHeaderSize];
    // Compares only the description bytes, leaving out the terminator of kDriveDescription.
    return readFirstHeader(path, header)
        && std::memcmp(header + kBlockDescriptionOffset, kDriveDescription, sizeof(kDriveDescription) - 1)
        == 0;
}

bool probeBlockFile(const std::u16string& path)
{
    uint8_t header[kBlockHeaderSize];
    std::string narrow;
    if (!narrowPath(path, narrow) || !readFirstHeader(narrow, header))
        return false;
    // The file's tag bytes are upper-cased before the comparison, so the tag is accepted in any
    // letter case.
    for (size_t i = 0; i < sizeof(kBlockTag) - 1; ++i) {
        if (std::toupper(header[kBlockTagOffset + i]) != kBlockTag[i])
            return false;
    }
    return true;
}

bool implodeBlock(const uint8_t* src, size_t srcLength, uint8_t* dest, size_t& destLength)
{
    // dest must be at least as large as the source; writeBlockFile gives it more than twice the
    // room.
    if (src == nullptr || dest == nullptr || srcLength > kMaxBlockPayload || srcLength > destLength)
        return false;
    auto work = allocate<char>(kImplodeWorkSize);
    if (!work)
        return false;
    BlockStream stream { src, srcLength, 0, dest, destLength, 0, false };
    // implode's own result is not read; overflow of dest is what fails the block.
    implode(&BlockStream::read, &BlockStream::write, work.get(), &stream, ImplodeBinary, kBlockDictSize);
    if (stream.overflow)
        return false;
    destLength = stream.written;
    return true;
}

bool explodeBlock(const uint8_t* src, size_t srcLength, uint8_t* dest, size_t& destLength)
{
    if (src == nullptr || dest == nullptr || srcLength > kMaxBlockPayload)
        return false;
    // destLength is the room on entry and the bytes produced on return. The room is zeroed first,
    // so anything past what explode writes is zero.
    std::memset(dest, 0, destLength);
    auto work = allocate<char>(kImplodeWorkSize);
    if (!work)
        return false;
    BlockStream stream { src, srcLength, 0, dest, destLength, 0, false };
    if (explode(&BlockStream::read, &BlockStream::write, work.get(), &stream) != ImplodeNoError)
        return false;
    // A block that expands beyond the room would be cut short: refused, not truncated.
    if (stream.overflow)
        return false;
    destLength = stream.written;
    return true;
}

bool readBlockFile(const std::string& path, uint8_t* dest, size_t& length)
{
    // length is in and out: the capacity on entry, the bytes copied on return, including those
    // copied before a failure.
    size_t capacity = length;
    length = 0;
    File f = openFile(path, "rb");
    if (!f)
        return false;
    auto payload = allocate<uint8_t>(kMaxBlockPayload);
    auto expansion = allocate<uint8_t>(kMaxBlockExpansion);
    if (!payload || !expansion)
        return false;

    for (;;) {
        uint8_t header[kBlockHeaderSize];
        // A read of 0 bytes at a block boundary is the end of the file, which succeeds unless a
        // read error caused it. A partial header means a truncated file.
        size_t got = std::fread(header, 1, kBlockHeaderSize, f.get());
        if (got == 0)
            return std::ferror(f.get()) == 0;
        if (got < kBlockHeaderSize)
            return false;
        uint32_t payloadLength = readLe32(header + kBlockLengthOffset);
        if (payloadLength > kMaxBlockPayload)
            return false;
        if (std::fread(payload.get(), 1, payloadLength, f.get()) != payloadLength)
            return false;
        // Each block's payload must match the CRC in its header before it is used.
        if (blockCrc(payload.get(), payloadLength) != readLe32(header + kBlockCrcOffset))
            return false;

        const uint8_t* block = payload.get();
        size_t blockSize = payloadLength;
        // Imploded blocks expand into a buffer of up to kMaxBlockExpansion bytes; a block of any
        // other type is copied as stored.
        if (header[kBlockTypeOffset] == kBlockTypeImploded) {
            blockSize = kMaxBlockExpansion;
            if (!explodeBlock(payload.get(), payloadLength, expansion.get(), blockSize))
                return false;
            block = expansion.get();
        }
        // E.g. with 1000 bytes of room and 900 filled, a 200-byte block is refused rather than
        // cut.
        if (blockSize > capacity - length)
            return false;
        if (blockSize > 0)
            std::memcpy(dest + length, block, blockSize);
        length += blockSize;
    }
}

int uncompressDriveImage(const std::string& imagePath, std::string& outputName)
{
    // The output name is set before any check, so the caller has it even on failure.
    outputName = imagePath + kUncompressedSuffix;
    uint8_t header[kBlockHeaderSize];
    if (!readFirstHeader(imagePath, header))
        return UncompressReadFailed;
    // The first header's image size decides the buffer. At least one byte is allocated, so an
    // empty image still gets a non-null buffer.
    size_t imageSize = readLe32(header + kBlockImageSizeOffset);
    auto image = allocate<uint8_t>(std::max<size_t>(imageSize, 1));
    if (!image)
        return UncompressNoMemory;
    size_t produced = imageSize;
    // An image shorter than its header says has lost blocks: not a usable image.
    if (!readBlockFile(imagePath, image.get(), produced) || produced != imageSize)
        return UncompressReadFailed;

    std::string nativeOutput = platform::nativePath(outputName);
    std::FILE* out = std::fopen(nativeOutput.c_str(), "wb");
    if (out == nullptr)
        return UncompressOpenFailed;
    // A zero-length image writes nothing but still leaves an empty output file.
    size_t written = produced > 0 ? std::fwrite(image.get(), 1, produced, out) : 0;
    bool closed = std::fclose(out) == 0;
    if (written < produced || !closed) {
        // A short write or a failed close removes the output, so no partial image remains.
        std::remove(nativeOutput.c_str());
        return UncompressWriteFailed;
    }
    return UncompressOk;
}

bool writeBlockFile(const uint8_t* headerTemplate, const std::u16string& path, const uint8_t* data,
    size_t length, size_t blockCount, size_t blockSize)
{
    // The block count checked below is compared with the ceiling of length / blockSize, computed
    // as (length - 1) / blockSize + 1 so it cannot overflow; e.g. 250000 bytes in 100000-byte
    // blocks need 3.
    if (headerTemplate == nullptr || (data == nullptr && length > 0))
        return false;
    // Blocks that do not cover the data would leave its end out of the file unnoticed; a block count of 0
    // asks for an empty file.
    if (blockCount > 0 && length > 0 && (blockSize == 0 || blockCount < (length - 1) / blockSize + 1))
        return false;
    std::string narrow;
    if (!narrowPath(path, narrow))
        return false;
    File f = openFile(narrow, "wb");
    if (!f)
        return false;
    // Twice the largest block taken, and room for the 9-bit literals of a block too short to compress. A
    // block above 102400 bytes is refused by implodeBlock.
    size_t capacity = 2 * std::min({ blockSize, length, kMaxBlockPayload }) + 16;
    // E.g. blockSize 4096 and length 10000 give each payload 2 * 4096 + 16 = 8208 bytes of room.
    auto payload = allocate<uint8_t>(capacity);
    if (!payload)
        return false;
    uint8_t header[kBlockHeaderSize];
    // Every block header starts as a copy of the template; only its CRC, type and length fields
    // are rewritten for each block.
    std::memcpy(header, headerTemplate, kBlockHeaderSize);

    size_t offset = 0;
    for (size_t i = 0; i < blockCount; ++i) {
        // Once the data is used up, further blocks take 0 bytes, so a block count above what the
        // data needs adds empty blocks.
        size_t take = std::min(length - offset, blockSize);
        size_t packed = capacity;
        // A payload above 102400 bytes (data that does not compress) could not be read back.
        if (!implodeBlock(data + offset, take, payload.get(), packed) || packed > kMaxBlockPayload)
            return false;
        writeLe32(header + kBlockCrcOffset, blockCrc(payload.get(), packed));
        header[kBlockTypeOffset] = kBlockTypeImploded;
        writeLe32(header + kBlockLengthOffset, static_cast<uint32_t>(packed));
        if (std::fwrite(header, 1, kBlockHeaderSize, f.get()) != kBlockHeaderSize
            || std::fwrite(payload.get(), 1, packed, f.get()) != packed)
            return false;
        offset += take;
    }
    // release hands the file to fclose, so its result, which also reports a failed final flush,
    // can be returned; the closer then has nothing left to close.
    return std::fclose(f.release()) == 0;
}
