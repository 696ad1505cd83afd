// Explode: table-driven decoding of the implode format into a sliding output window.
#include "flash/Explode.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

using namespace implodecodes;

namespace {

constexpr unsigned int kInSize = 2048;
constexpr unsigned int kHistory = 4096;
constexpr unsigned int kOutFlush = 2 * kHistory;
constexpr unsigned int kAsciiPeek = 13;

// Everything explode keeps lives here, inside the caller's work buffer.
struct ExplodeState {
    uint8_t in[kInSize];
    // kHistory bytes of earlier output, then new output; one copy may run past kOutFlush.
    uint8_t out[kOutFlush + kEndOfStreamLength];
    // Decoding tables indexed by the next bits of the stream: symbol in the low byte, bit count above.
    uint16_t lengthTable[1u << 7];
    uint16_t distTable[1u << 8];
    uint16_t asciiTable[1u << kAsciiPeek];

    ImplodeReadFunc read;
    ImplodeWriteFunc write;
    void* param;
    uint64_t bitBuffer;
    uint64_t produced; // bytes decoded so far
    unsigned int bitCount;
    unsigned int inPos;
    unsigned int inEnd;
    unsigned int outPos;
    unsigned int dictBits;
    bool inputEnded;
};

static_assert(sizeof(ExplodeState) + alignof(ExplodeState) <= kImplodeWorkSize,
    "explode state must fit the work buffer");

// Fills the table for every peekBits-bit pattern that starts with one of the codes.
template <typename Code>
void buildTable(
    uint16_t* table, unsigned int peekBits, const uint8_t* bits, const Code* codes, unsigned int symbols)
{
    for (unsigned int symbol = 0; symbol < symbols; ++symbol) {
        unsigned int length = bits[symbol];
        unsigned int code = codes[symbol];
        uint16_t entry = static_cast<uint16_t>(symbol | (length << 8));
        for (unsigned int fill = code; fill < (1u << peekBits); fill += 1u << length)
            table[fill] = entry;
    }
}

// Makes at least 32 bits available when the input has them; reads further input as it is used up.
inline void refill(ExplodeState& s)
{
    while (s.bitCount <= 56) {
        if (s.inPos == s.inEnd) {
            if (s.inputEnded)
                return;
            unsigned int size = kInSize;
            unsigned int n = s.read(reinterpret_cast<char*>(s.in), &size, s.param);
            if (n == 0) {
                s.inputEnded = true;
                return;
            }
            s.inPos = 0;
            s.inEnd = std::min(n, kInSize);
        }
        if (s.inEnd - s.inPos >= 8 && s.bitCount <= 56) {
            uint64_t word;
            std::memcpy(&word, s.in + s.inPos, 8);
            s.bitBuffer |= word << s.bitCount;
            unsigned int bytes = (63 - s.bitCount) >> 3;
            s.inPos += bytes;
            s.bitCount += bytes * 8;
            s.bitBuffer &= (1ull << s.bitCount) - 1; // at most 63 bits are held
            return;
        }
        s.bitBuffer |= static_cast<uint64_t>(s.in[s.inPos++]) << s.bitCount;
        s.bitCount += 8;
    }
}

// Drops count bits; false when the input does not hold them.
inline bool consume(ExplodeState& s, unsigned int count)
{
    if (count > s.bitCount)
        return false;
    s.bitBuffer >>= count;
    s.bitCount -= count;
    return true;
}

inline unsigned int peek(const ExplodeState& s, unsigned int count)
{
    return static_cast<unsigned int>(s.bitBuffer) & ((1u << count) - 1);
}

void flushOutput(ExplodeState& s, unsigned int from, unsigned int to)
{
    if (to > from) {
        unsigned int size = to - from;
        s.write(reinterpret_cast<char*>(s.out + from), &size, s.param);
    }
}

unsigned int decode(ExplodeState& s, unsigned int literalMode)
{
    for (;;) {
        if (s.bitCount < 32)
            refill(s);
        unsigned int flag = peek(s, 1);
        if (!consume(s, 1))
            return ImplodeAbort;
        if (flag == 0) {
            if (literalMode == ImplodeBinary) {
                unsigned int byte = peek(s, 8);
                if (!consume(s, 8))
                    return ImplodeAbort;
                s.out[s.outPos++] = static_cast<uint8_t>(byte);
            } else {
                uint16_t entry = s.asciiTable[peek(s, kAsciiPeek)];
                if (!consume(s, entry >> 8))
                    return ImplodeAbort;
                s.out[s.outPos++] = static_cast<uint8_t>(entry);
            }
            ++s.produced;
        } else {
            uint16_t lenEntry = s.lengthTable[peek(s, 7)];
            if (!consume(s, lenEntry >> 8))
                return ImplodeAbort;
            unsigned int symbol = lenEntry & 0xFF;
            unsigned int extraBits = ExLenBits[symbol];
            unsigned int extra = peek(s, extraBits);
            if (!consume(s, extraBits))
                return ImplodeAbort;
            unsigned int length = LenBase[symbol] + extra + 2;
            if (length == kEndOfStreamLength)
                return ImplodeNoError;

            uint16_t distEntry = s.distTable[peek(s, 8)];
            if (!consume(s, distEntry >> 8))
                return ImplodeAbort;
            unsigned int lowBits = length == 2 ? 2 : s.dictBits;
            unsigned int low = peek(s, lowBits);
            if (!consume(s, lowBits))
                return ImplodeAbort;
            unsigned int distance = ((distEntry & 0xFFu) << lowBits) + low + 1;
            if (distance > s.produced)
                return ImplodeBadData;

            uint8_t* dst = s.out + s.outPos;
            const uint8_t* src = dst - distance;
            if (distance >= length) {
                std::memcpy(dst, src, length);
            } else {
                for (unsigned int i = 0; i < length; ++i)
                    dst[i] = src[i];
            }
            s.outPos += length;
            s.produced += length;
        }
        if (s.outPos >= kOutFlush) {
            flushOutput(s, kHistory, kOutFlush);
            std::memmove(s.out, s.out + kHistory, s.outPos - kHistory);
            s.outPos -= kHistory;
        }
    }
}

} // namespace

unsigned int explode(ImplodeReadFunc read, ImplodeWriteFunc write, char* workBuf, void* param)
{
    void* area = workBuf;
    size_t space = kImplodeWorkSize;
    area = std::align(alignof(ExplodeState), sizeof(ExplodeState), area, space);
    ExplodeState& s = *new (area) ExplodeState;
    s.read = read;
    s.write = write;
    s.param = param;
    s.bitBuffer = 0;
    s.bitCount = 0;
    s.produced = 0;
    s.inputEnded = false;

    unsigned int size = kInSize;
    unsigned int n = read(reinterpret_cast<char*>(s.in), &size, param);
    s.inEnd = std::min(n, kInSize);
    // Four bytes hold at most a header and the end-of-stream marker: the stream of an empty input,
    // which is accepted; anything else that short is not a stream.
    static const uint8_t endMarker[2] = { 0x01, 0xFF };
    bool emptyStream = s.inEnd == 4 && std::memcmp(s.in + 2, endMarker, 2) == 0;
    if (s.inEnd <= 4 && !emptyStream)
        return ImplodeBadData;
    unsigned int literalMode = s.in[0];
    s.dictBits = s.in[1];
    if (s.dictBits < kMinDictBits || s.dictBits > kMaxDictBits)
        return ImplodeInvalidDictSize;
    if (literalMode != ImplodeBinary && literalMode != ImplodeAscii)
        return ImplodeInvalidMode;
    s.inPos = 2;

    buildTable(s.lengthTable, 7, LenBits, LenCode, 16);
    buildTable(s.distTable, 8, DistBits, DistCode, 64);
    if (literalMode == ImplodeAscii)
        buildTable(s.asciiTable, kAsciiPeek, AsciiBits, AsciiCode, 256);

    std::memset(s.out, 0, kHistory);
    s.outPos = kHistory;
    unsigned int result = decode(s, literalMode);
    flushOutput(s, kHistory, s.outPos);
    return result;
}
