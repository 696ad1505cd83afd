// Compressed image files: blocks of a 72-byte header and a stored or imploded payload with its CRC-32.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

constexpr size_t kBlockHeaderSize = 72;
constexpr size_t kMaxBlockPayload = 102400;
constexpr size_t kMaxBlockExpansion = 0x80000;

// Offsets of the block header fields (numbers little-endian).
constexpr size_t kBlockImageSizeOffset = 0;
constexpr size_t kBlockCrcOffset = 4;
constexpr size_t kBlockTagOffset = 12;
constexpr size_t kBlockDescriptionOffset = 20;
constexpr size_t kBlockTypeOffset = 60;
constexpr size_t kBlockLengthOffset = 63;
constexpr uint8_t kBlockTypeImploded = 2;

// Results of uncompressDriveImage.
enum UncompressResult : int {
    UncompressOk = 0,
    UncompressNoMemory = 1,
    UncompressReadFailed = 2,
    UncompressOpenFailed = 3,
    UncompressWriteFailed = 4,
};

// True when the file's first header could be read and its description begins with "SCSI Drive".
bool isCompressedImage(const std::string& path);

// True when the file's first header could be read and carries the tag "KVO" (any case).
bool probeBlockFile(const std::u16string& path);

// Expands every block of the file into dest. length is the capacity of dest on entry and the number of
// bytes produced on return (0 first). False on any fault: a short header or payload, a payload above
// 102400 bytes, a CRC mismatch, a stream that does not explode whole, or more data than dest holds.
// Imploded payloads may use either literal mode.
bool readBlockFile(const std::string& path, uint8_t* dest, size_t& length);

// Expands the compressed image at imagePath into imagePath + "_unc" (outputName); the first header's size
// is the image size. Returns an UncompressResult.
int uncompressDriveImage(const std::string& imagePath, std::string& outputName);

// Writes blockCount blocks of at most blockSize bytes of data, each imploded behind a copy of the 72-byte
// header template with its CRC, type and payload length filled in; a block count of 0 writes an empty file.
// False when a count above 0 does not cover the data, a block taken is above 102400 bytes or implodes to
// more than 102400, or a write fails.
bool writeBlockFile(const uint8_t* headerTemplate, const std::u16string& path, const uint8_t* data,
    size_t length, size_t blockCount, size_t blockSize);

// Implodes up to 102400 bytes (binary literals, 1024-byte dictionary) into dest; destLength is the
// capacity on entry and the stream's length on return. False when the stream does not fit.
bool implodeBlock(const uint8_t* src, size_t srcLength, uint8_t* dest, size_t& destLength);

// Explodes a stream of up to 102400 bytes into dest; destLength is the capacity on entry and the bytes
// produced on return. False on a bad stream or when the output does not fit.
bool explodeBlock(const uint8_t* src, size_t srcLength, uint8_t* dest, size_t& destLength);
