// Implode: hash-indexed match search with one step of lazy evaluation over a sliding window.
#include "flash/Implode.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <new>

using namespace implodecodes;

namespace {

constexpr unsigned int kLookAhead = 516; // also the longest copy written
constexpr unsigned int kPassSize = 4096;
constexpr unsigned int kWindowSize = kMaxDict + kLookAhead + kPassSize;
constexpr unsigned int kOutChunk = 2048;
constexpr unsigned int kHashSize = 2304; // 4 * 255 + 5 * 255 < 2304
// Positions indexed in one pass: at most the whole window.
constexpr unsigned int kIndexSize = kWindowSize;
// A copy of 2 bytes reaches at most this far back.
constexpr unsigned int kShortCopyReach = 256;
// Matches at least this long are coded without looking one position ahead.
constexpr unsigned int kGoodMatch = 8;
// One byte more is worth a literal only when the current copy is at least this far back.
constexpr unsigned int kFarCopy = 130;

// Length symbol of each copy length - 2.
constexpr auto lengthSymbols = [] {
    std::array<uint8_t, kEndOfStreamLength - 1> table {};
    const uint16_t base[17]
        = { 0, 1, 2, 3, 4, 5, 6, 7, 8, 10, 14, 22, 38, 70, 134, 262, kEndOfStreamLength - 1 };
    for (unsigned int symbol = 0; symbol < 16; ++symbol)
        for (unsigned int v = base[symbol]; v < base[symbol + 1]; ++v)
            table[v] = static_cast<uint8_t>(symbol);
    return table;
}();

struct Match {
    unsigned int length = 0;
    unsigned int distance = 0;
};

// Everything implode keeps lives here, inside the caller's work buffer.
struct ImplodeState {
    uint8_t window[kWindowSize];
    uint8_t out[kOutChunk];
    // Index of the byte pairs: the positions filed under hash h are sorted[bucket[h]] up to
    // sorted[bucket[h + 1]], in increasing order.
    uint16_t bucket[kHashSize + 1];
    uint16_t sorted[kIndexSize];

    ImplodeWriteFunc write;
    void* param;
    uint64_t bitBuffer;
    unsigned int bitCount;
    unsigned int outLength;
    unsigned int literalMode;
    unsigned int dictSize;
    unsigned int dictBits;
    unsigned int dataEnd; // bytes of input in the window
    unsigned int limit; // positions below it are coded in this pass
    bool lastPass;
};

static_assert(sizeof(ImplodeState) + alignof(ImplodeState) <= kImplodeWorkSize,
    "implode state must fit the work buffer");

inline unsigned int pairHash(const uint8_t* p)
{
    return 4u * p[0] + 5u * p[1];
}

// Number of equal bytes at a and b, at most maxLength.
inline unsigned int matchLength(const uint8_t* a, const uint8_t* b, unsigned int maxLength)
{
    unsigned int n = 0;
    while (n + 8 <= maxLength) {
        uint64_t x;
        uint64_t y;
        std::memcpy(&x, a + n, 8);
        std::memcpy(&y, b + n, 8);
        if (x != y)
            return n + static_cast<unsigned int>(__builtin_ctzll(x ^ y)) / 8;
        n += 8;
    }
    while (n < maxLength && a[n] == b[n])
        ++n;
    return n;
}

void putBits(ImplodeState& s, uint32_t code, unsigned int count)
{
    s.bitBuffer |= static_cast<uint64_t>(code) << s.bitCount;
    s.bitCount += count;
    while (s.bitCount >= 8) {
        s.out[s.outLength++] = static_cast<uint8_t>(s.bitBuffer);
        s.bitBuffer >>= 8;
        s.bitCount -= 8;
        if (s.outLength == kOutChunk) {
            unsigned int size = kOutChunk;
            s.write(reinterpret_cast<char*>(s.out), &size, s.param);
            s.outLength = 0;
        }
    }
}

void putLiteral(ImplodeState& s, uint8_t byte)
{
    if (s.literalMode == ImplodeBinary)
        putBits(s, static_cast<uint32_t>(byte) << 1, 9);
    else
        putBits(s, static_cast<uint32_t>(AsciiCode[byte]) << 1, AsciiBits[byte] + 1u);
}

// Flag bit 1, the length symbol and its extra bits; length 519 is the end-of-stream marker.
void putLength(ImplodeState& s, unsigned int length)
{
    unsigned int value = length - 2;
    unsigned int symbol = lengthSymbols[value];
    uint32_t code = 1u | (static_cast<uint32_t>(LenCode[symbol]) << 1)
        | (static_cast<uint32_t>(value - LenBase[symbol]) << (1 + LenBits[symbol]));
    putBits(s, code, 1u + LenBits[symbol] + ExLenBits[symbol]);
}

void putCopy(ImplodeState& s, const Match& m)
{
    putLength(s, m.length);
    unsigned int back = m.distance - 1;
    unsigned int lowBits = m.length == 2 ? 2 : s.dictBits;
    unsigned int symbol = back >> lowBits;
    uint32_t code = DistCode[symbol] | ((back & ((1u << lowBits) - 1)) << DistBits[symbol]);
    putBits(s, code, DistBits[symbol] + lowBits);
}

inline uint32_t load32(const uint8_t* p)
{
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

inline uint16_t load16(const uint8_t* p)
{
    uint16_t v;
    std::memcpy(&v, p, 2);
    return v;
}

// Files every position in [from, to) under the hash of the pair starting there (a counting sort).
void buildIndex(ImplodeState& s, unsigned int from, unsigned int to)
{
    std::fill(std::begin(s.bucket), std::end(s.bucket), 0);
    for (unsigned int p = from; p < to; ++p)
        ++s.bucket[pairHash(s.window + p)];
    for (unsigned int h = 1; h < kHashSize; ++h)
        s.bucket[h] = static_cast<uint16_t>(s.bucket[h] + s.bucket[h - 1]);
    s.bucket[kHashSize] = s.bucket[kHashSize - 1];
    // Each bucket is filled from its end, so its entry ends at its first position.
    for (unsigned int p = to; p > from;) {
        --p;
        s.sorted[--s.bucket[pairHash(s.window + p)]] = static_cast<uint16_t>(p);
    }
}

// Longest earlier match for the bytes at pos, 2 to dictSize - 1 bytes back, counted up to 516 bytes and
// the end of the input: the nearest of the longest, except that a match of the full 516 bytes is the
// oldest one that has it. This is the result of taking the candidates oldest first, moving to each one at
// least as long as the best so far and stopping at the first of 516 bytes; it is found here from the
// newest end, where only a longer candidate needs comparing. A match cut short by the end of the input
// stops nothing: among those the nearest wins.
Match findMatch(const ImplodeState& s, unsigned int pos)
{
    Match best;
    unsigned int maxLength = std::min(kLookAhead, s.dataEnd - pos);
    if (maxLength < 2 || pos < 2)
        return best;
    const uint8_t* window = s.window;
    const uint8_t* cur = window + pos;
    unsigned int h = pairHash(cur);
    const uint16_t* first = s.sorted + s.bucket[h];
    const uint16_t* last = s.sorted + s.bucket[h + 1];
    unsigned int oldest = pos >= s.dictSize - 1 ? pos - (s.dictSize - 1) : 0;
    unsigned int newest = pos - 2;
    // a large bucket is cut to the dictionary by bisection, a small one while it is walked
    if (last - first > 16) {
        first = std::lower_bound(first, last, oldest);
        last = std::upper_bound(first, last, newest);
    } else {
        while (last != first && last[-1] > newest)
            --last;
    }

    const uint16_t pair = load16(cur);
    for (const uint16_t* it = last; it != first;) {
        unsigned int q = *--it;
        if (q < oldest)
            break;
        const uint8_t* cand = window + q;
        // only a longer candidate matters: it matches the pair and the byte after the best so far
        if (load16(cand) != pair || cand[best.length] != cur[best.length])
            continue;
        if (best.length >= 4 && load32(cand + best.length - 4) != load32(cur + best.length - 4))
            continue;
        unsigned int n = 2 + matchLength(cand + 2, cur + 2, maxLength - 2);
        if (n > best.length) {
            best.length = n;
            best.distance = pos - q;
            if (n == maxLength)
                break;
        }
    }
    if (best.length < 2)
        return Match {};
    if (best.length == kLookAhead) {
        // the oldest candidate of the full length
        for (const uint16_t* it = first; it != last; ++it) {
            if (*it < oldest)
                continue;
            const uint8_t* cand = window + *it;
            if (load16(cand) != pair || cand[kLookAhead - 1] != cur[kLookAhead - 1])
                continue;
            if (2 + matchLength(cand + 2, cur + 2, kLookAhead - 2) == kLookAhead) {
                best.distance = pos - *it;
                break;
            }
        }
    }
    return best;
}

// A copy that cannot be written: too short, or 2 bytes from further back than a short copy reaches.
inline bool unusable(const Match& m)
{
    return m.length < 2 || (m.length == 2 && m.distance > kShortCopyReach);
}

// Codes the positions [pos, limit) of the window; returns the position after the last item.
unsigned int codePass(ImplodeState& s, unsigned int pos)
{
    Match match;
    bool haveMatch = false;
    while (pos < s.limit) {
        if (!haveMatch)
            match = findMatch(s, pos);
        haveMatch = false;
        if (unusable(match)) {
            putLiteral(s, s.window[pos]);
            ++pos;
            continue;
        }
        // A match that reaches the end of the input cannot get longer one position later; nor can one at
        // the last position of the input. Elsewhere the next position is always searchable, also past
        // the end of a pass: the index holds every position read.
        bool atInputEnd = s.lastPass && pos + match.length >= s.dataEnd;
        if (!atInputEnd && match.length < kGoodMatch && pos + 1 < s.dataEnd) {
            Match following = findMatch(s, pos + 1);
            if (following.length >= match.length + 2
                || (following.length == match.length + 1 && match.distance >= kFarCopy)) {
                putLiteral(s, s.window[pos]);
                ++pos;
                match = following;
                haveMatch = true;
                continue;
            }
        }
        putCopy(s, match);
        pos += match.length;
    }
    return pos;
}

// Reads up to one pass of input behind the data in the window; true when the input has ended.
bool readPass(ImplodeState& s, ImplodeReadFunc read)
{
    unsigned int got = 0;
    bool ended = false;
    while (got < kPassSize) {
        unsigned int size = kPassSize - got;
        unsigned int n = read(reinterpret_cast<char*>(s.window + s.dataEnd + got), &size, s.param);
        if (n == 0) {
            ended = true;
            break;
        }
        got += std::min(n, kPassSize - got);
    }
    s.dataEnd += got;
    return ended;
}

} // namespace

unsigned int implode(ImplodeReadFunc read, ImplodeWriteFunc write, char* workBuf, void* param,
    unsigned int literalMode, unsigned int dictSize)
{
    unsigned int dictBits;
    switch (dictSize) {
    case 1024:
        dictBits = 4;
        break;
    case 2048:
        dictBits = 5;
        break;
    case 4096:
        dictBits = 6;
        break;
    default:
        return ImplodeInvalidDictSize;
    }
    if (literalMode != ImplodeBinary && literalMode != ImplodeAscii)
        return ImplodeInvalidMode;

    void* area = workBuf;
    size_t space = kImplodeWorkSize;
    area = std::align(alignof(ImplodeState), sizeof(ImplodeState), area, space);
    ImplodeState& s = *new (area) ImplodeState;
    std::memset(&s, 0, sizeof(s));
    s.write = write;
    s.param = param;
    s.literalMode = literalMode;
    s.dictSize = dictSize;
    s.dictBits = dictBits;

    s.out[0] = static_cast<uint8_t>(literalMode);
    s.out[1] = static_cast<uint8_t>(dictBits);
    s.outLength = 2;

    unsigned int pos = 0;
    for (;;) {
        s.lastPass = readPass(s, read);
        if (s.lastPass && pos >= s.dataEnd)
            break;
        s.limit = s.lastPass ? s.dataEnd : s.dataEnd - kLookAhead;
        unsigned int oldest = pos >= dictSize - 1 ? pos - (dictSize - 1) : 0;
        // Every position read that starts a pair of bytes.
        unsigned int indexEnd = s.dataEnd >= 1 ? s.dataEnd - 1 : 0;
        buildIndex(s, oldest, std::max(oldest, indexEnd));
        pos = codePass(s, pos);
        if (s.lastPass)
            break;
        // Keep the dictionary behind the look-ahead and slide the rest out.
        unsigned int keep = dictSize + kLookAhead;
        if (s.dataEnd > keep) {
            unsigned int shift = s.dataEnd - keep;
            std::memmove(s.window, s.window + shift, keep);
            s.dataEnd = keep;
            pos -= shift;
        }
    }

    putLength(s, kEndOfStreamLength);
    if (s.bitCount > 0)
        putBits(s, 0, 8 - s.bitCount);
    if (s.outLength > 0) {
        unsigned int size = s.outLength;
        write(reinterpret_cast<char*>(s.out), &size, param);
    }
    s.~ImplodeState();
    return ImplodeNoError;
}
