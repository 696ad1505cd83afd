// The implode stream format shared by implode and explode: callbacks, result codes and code tables.
#pragma once

#include <cstdint>

// Fills up to *size bytes of buf, sets *size to the number given and returns it; 0 at the end of input.
using ImplodeReadFunc = unsigned int (*)(char* buf, unsigned int* size, void* param);
// Takes *size bytes of output.
using ImplodeWriteFunc = void (*)(char* buf, unsigned int* size, void* param);

// Size of the work buffer the caller passes to implode or explode; it holds all their state.
constexpr unsigned int kImplodeWorkSize = 36312;

enum ImplodeResult : unsigned int {
    ImplodeNoError = 0,
    ImplodeInvalidDictSize = 1,
    ImplodeInvalidMode = 2,
    ImplodeBadData = 3,
    ImplodeAbort = 4,
};

enum ImplodeLiteralMode : unsigned int {
    ImplodeBinary = 0,
    ImplodeAscii = 1,
};

namespace implodecodes {

// Codes are bit patterns as they appear in the stream, first bit lowest.
extern const uint8_t LenBits[16];
extern const uint8_t LenCode[16];
extern const uint8_t ExLenBits[16];
extern const uint16_t LenBase[16];
extern const uint8_t DistBits[64];
extern const uint8_t DistCode[64];
extern const uint8_t AsciiBits[256];
extern const uint16_t AsciiCode[256];

// Smallest and largest dictionary size codes (1024 and 4096 bytes).
constexpr unsigned int kMinDictBits = 4;
constexpr unsigned int kMaxDictBits = 6;
constexpr unsigned int kMaxDict = 4096;
// Longest copy the format can express; length 519 is the end-of-stream marker.
constexpr unsigned int kEndOfStreamLength = 519;

} // namespace implodecodes
