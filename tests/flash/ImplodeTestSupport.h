// Helpers for the implode and explode tests: in-memory callbacks and sample data.
#pragma once

#include "flash/Explode.h"
#include "flash/Implode.h"

#include <algorithm>
#include <cstdint>
#include <ostream>
#include <random>
#include <string>
#include <vector>

namespace flashtest {

using Bytes = std::vector<uint8_t>;

// Source and sink for the callbacks; the source gives at most chunk bytes per call.
struct Stream {
    // readPos is the index in input of the next byte to hand out. chunk caps each read; at
    // SIZE_MAX only the caller's requested size and the remaining input limit it.
    Bytes input;
    size_t readPos = 0;
    size_t chunk = SIZE_MAX;
    Bytes output;
    // writeSizes keeps the size of every write call, so a test can see how the output was split.
    // reads counts every read call, including the last one that returns 0.
    std::vector<unsigned int> writeSizes;
    int reads = 0;

    // Copies the smallest of the requested size, the bytes left and chunk, then stores that count
    // back into *size and returns it. For example, with 10 input bytes, readPos 8, *size 4096 and
    // chunk 3, n is 2. Once the input is used up it returns 0.
    static unsigned int read(char* buf, unsigned int* size, void* param)
    {
        auto* self = static_cast<Stream*>(param);
        ++self->reads;
        size_t n = std::min({ static_cast<size_t>(*size), self->input.size() - self->readPos, self->chunk });
        std::copy_n(self->input.begin() + static_cast<std::ptrdiff_t>(self->readPos), n, buf);
        self->readPos += n;
        *size = static_cast<unsigned int>(n);
        return *size;
    }

    static void write(char* buf, unsigned int* size, void* param)
    {
        auto* self = static_cast<Stream*>(param);
        self->writeSizes.push_back(*size);
        self->output.insert(self->output.end(), buf, buf + *size);
    }
};

struct Result {
    unsigned int code;
    Bytes data;
};

// Implodes with reads limited only by the size the engine asks for. trace receives a copy of the
// stream after the call, so a test can inspect reads and writeSizes alongside the code and output.
inline Result runImplode(
    const Bytes& input, unsigned int mode, unsigned int dictSize, Stream* trace = nullptr)
{
    Stream stream;
    stream.input = input;
    std::vector<char> work(kImplodeWorkSize);
    unsigned int code = implode(&Stream::read, &Stream::write, work.data(), &stream, mode, dictSize);
    if (trace)
        *trace = stream;
    return { code, stream.output };
}

// A small chunk feeds explode its input a few bytes per read, to exercise input that ends in the
// middle of a code.
inline Result runExplode(const Bytes& input, size_t chunk = SIZE_MAX, Stream* trace = nullptr)
{
    Stream stream;
    stream.input = input;
    stream.chunk = chunk;
    std::vector<char> work(kImplodeWorkSize);
    unsigned int code = explode(&Stream::read, &Stream::write, work.data(), &stream);
    if (trace)
        *trace = stream;
    return { code, stream.output };
}

inline Bytes bytesOf(const std::string& text)
{
    return Bytes(text.begin(), text.end());
}

// Text made of words, with line ends, as a configuration or log file would hold.
inline Bytes sampleText(size_t size, uint32_t seed)
{
    static const char* const words[] = { "drive", "firmware", "controller", "array", "the", "of", "update",
        "version", "disk", "group", "status", "OK", "image", "block", "=", "0x1F", "serial", "model", "and",
        "to", "failed", "ready", "port", "sector" };
    std::mt19937 rng(seed);
    Bytes out;
    while (out.size() < size) {
        // The sizeof ratio is the number of words, so every word is equally likely.
        const char* w = words[rng() % (sizeof(words) / sizeof(words[0]))];
        out.insert(out.end(), w, w + std::char_traits<char>::length(w));
        // About one separator in nine is a line end, and about one word in 31 adds a '\r' after
        // its separator. The same seed always gives the same bytes, since mt19937 is
        // deterministic.
        out.push_back(rng() % 9 == 0 ? '\n' : ' ');
        if (rng() % 31 == 0)
            out.push_back('\r');
    }
    // The loop overshoots by up to a word and its separators, so the result is cut to exactly size
    // bytes, possibly mid-word.
    out.resize(size);
    return out;
}

inline Bytes sampleRandom(size_t size, uint32_t seed)
{
    std::mt19937 rng(seed);
    Bytes out(size);
    for (auto& b : out)
        b = static_cast<uint8_t>(rng());
    return out;
}

// Structured binary: records with counters, small random fields and runs of padding.
inline Bytes sampleBinary(size_t size, uint32_t seed)
{
    std::mt19937 rng(seed);
    Bytes out;
    uint32_t counter = 0;
    while (out.size() < size) {
        // Picks one of four record kinds, each equally likely.
        switch (rng() % 4) {
        case 0:
            // A run of 1 to 700 equal bytes, all 0x00 or all 0xFF.
            out.insert(out.end(), 1 + rng() % 700, static_cast<uint8_t>(rng() % 2 ? 0x00 : 0xFF));
            break;
        case 1:
            // 16 four-byte records: counter low byte, counter high byte, 0, 0x80. counter carries
            // on across records, so neighbouring records differ only in their first bytes.
            for (int i = 0; i < 16; ++i, ++counter) {
                out.push_back(static_cast<uint8_t>(counter));
                out.push_back(static_cast<uint8_t>(counter >> 8));
                out.push_back(0);
                out.push_back(0x80);
            }
            break;
        case 2:
            for (unsigned int i = 0, n = rng() % 64; i < n; ++i)
                out.push_back(static_cast<uint8_t>(rng() % 16));
            break;
        default: {
            // a repeat of something recent, as machine code repeats its instruction patterns
            size_t back = std::min(out.size(), static_cast<size_t>(1 + rng() % 3000));
            size_t len = std::min(back, static_cast<size_t>(3 + rng() % 40));
            size_t from = out.size() - back;
            for (size_t i = 0; i < len; ++i)
                out.push_back(out[from + i]);
        }
        }
    }
    out.resize(size);
    return out;
}

} // namespace flashtest

namespace flashtest {

// Writes bits lowest first, as the implode stream holds them.
class BitWriter {
public:
    // The header bytes are kept as given, and the bits that follow start in a fresh byte.
    // parseItems expects the header to be a 0 followed by the dictionary bit count.
    explicit BitWriter(Bytes header)
        : m_bytes(std::move(header))
    {
    }
    // Appends the low count bits of code, least significant first, and opens a new zero byte each
    // time m_bit wraps to 0. For example, put(5, 3) on a fresh writer adds byte 0x05 and leaves
    // m_bit at 3.
    void put(uint32_t code, unsigned int count)
    {
        for (unsigned int i = 0; i < count; ++i) {
            if (m_bit == 0)
                m_bytes.push_back(0);
            if ((code >> i) & 1)
                m_bytes.back() |= static_cast<uint8_t>(1u << m_bit);
            m_bit = (m_bit + 1) % 8;
        }
    }
    // The shift makes the first bit written a 0, the literal flag, followed by the byte's 8 bits.
    // For example, byte 0x41 becomes code 0x82.
    void literal(uint8_t byte) { put(static_cast<uint32_t>(byte) << 1, 9); }
    // Stores length - 2. The search runs down from the last table entry to the highest s whose
    // LenBase is at most that value, then writes flag 1, the code for s, and the remainder in
    // ExLenBits[s] extra bits.
    void length(unsigned int length)
    {
        using namespace implodecodes;
        unsigned int value = length - 2;
        unsigned int s = 15;
        while (LenBase[s] > value)
            --s;
        put(1, 1);
        put(LenCode[s], LenBits[s]);
        put(value - LenBase[s], ExLenBits[s]);
    }
    // distance - 1 is split in two. The bits above low go through the distance code; the low bits
    // go out raw. low is 2 for length 2, else dictBits. For example, with length 3, distance 300
    // and dictBits 6: back is 299, the code index is 4, and the raw bits are 43.
    void copy(unsigned int length, unsigned int distance, unsigned int dictBits)
    {
        using namespace implodecodes;
        this->length(length);
        unsigned int low = length == 2 ? 2 : dictBits;
        unsigned int back = distance - 1;
        put(DistCode[back >> low], DistBits[back >> low]);
        put(back & ((1u << low) - 1), low);
    }
    // The end marker is a length with no distance after it.
    void end() { length(implodecodes::kEndOfStreamLength); }
    const Bytes& bytes() const { return m_bytes; }

private:
    Bytes m_bytes;
    unsigned int m_bit = 0;
};

// One item of a binary-mode stream: a literal (length 0) or a copy.
struct Item {
    unsigned int length;
    unsigned int value; // the byte of a literal, the distance of a copy
    // The defaulted comparison lets a test compare whole item vectors.
    bool operator==(const Item&) const = default;
};

inline Item lit(uint8_t byte)
{
    return { 0, byte };
}
inline Item copy(unsigned int length, unsigned int distance)
{
    return { length, distance };
}

inline std::ostream& operator<<(std::ostream& os, const Item& item)
{
    if (item.length == 0)
        return os << "lit(" << item.value << ")";
    return os << "copy(" << item.length << "," << item.value << ")";
}

// Items of a binary-mode stream up to its end-of-stream marker; empty on a malformed stream.
inline std::vector<Item> parseItems(const Bytes& stream)
{
    using namespace implodecodes;
    // Starts at bit 16 to skip the two header bytes.
    size_t bit = 16;
    // Reads count bits least significant first, advancing the shared bit position. Past the end of
    // the stream it clears ok and returns 0.
    auto get = [&](unsigned int count, bool& ok) {
        uint32_t v = 0;
        for (unsigned int i = 0; i < count; ++i, ++bit) {
            if (bit / 8 >= stream.size()) {
                ok = false;
                return 0u;
            }
            v |= static_cast<uint32_t>((stream[bit / 8] >> (bit % 8)) & 1) << i;
        }
        return v;
    };
    // reads one symbol of a prefix code by trying every code
    auto symbol = [&](const uint8_t* bits, const uint8_t* codes, unsigned int n, bool& ok) {
        // acc grows one bit at a time, and after each bit every code of that length is checked.
        // Codes longer than 8 bits are never matched and clear ok.
        uint32_t acc = 0;
        for (unsigned int len = 1; len <= 8 && ok; ++len) {
            acc |= get(1, ok) << (len - 1);
            for (unsigned int s = 0; s < n; ++s)
                if (bits[s] == len && codes[s] == acc)
                    return s;
        }
        ok = false;
        return 0u;
    };
    std::vector<Item> items;
    // The first header byte must be 0, the binary mode; the second is taken as dictBits.
    if (stream.size() < 2 || stream[0] != 0)
        return {};
    unsigned int dictBits = stream[1];
    bool ok = true;
    while (ok) {
        // A 0 flag bit starts a literal; a 1 starts a length.
        if (get(1, ok) == 0) {
            uint32_t byte = get(8, ok);
            if (ok)
                items.push_back(lit(static_cast<uint8_t>(byte)));
            continue;
        }
        unsigned int s = symbol(LenBits, LenCode, 16, ok);
        unsigned int length = LenBase[s] + get(ExLenBits[s], ok) + 2;
        // A truncated stream stops here, and the function returns an empty vector.
        if (!ok)
            break;
        // The end marker has no distance, so the items parsed so far are the result.
        if (length == kEndOfStreamLength)
            return items;
        unsigned int d = symbol(DistBits, DistCode, 64, ok);
        // Uses the same low-bit rule as BitWriter::copy. For example, d = 4, low 6 and raw bits 43
        // give 4 * 64 + 43 + 1 = 300.
        unsigned int low = length == 2 ? 2 : dictBits;
        unsigned int distance = (d << low) + get(low, ok) + 1;
        if (ok)
            items.push_back(copy(length, distance));
    }
    // Running out of bits before the end marker counts as malformed.
    return {};
}

} // namespace flashtest
