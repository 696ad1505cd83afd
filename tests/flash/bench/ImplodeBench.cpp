// Throughput of implode and explode against zlib's deflate (level 6) and inflate on the same mixed data.
#include "flash/Explode.h"
#include "flash/Implode.h"

#include <benchmark/benchmark.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// About 4 MiB: text, machine code, tables with padding and random bytes, as a firmware image mixes them.
const Bytes& mixedData()
{
    // Built once on the first call and shared by every benchmark. Fixed seeds make the text and
    // tables the same on each run.
    static const Bytes data = [] {
        Bytes out;
        std::mt19937 rng(2024);
        static const char* const words[] = { "drive", "firmware", "controller", "array", "the", "of",
            "update", "version", "disk", "group", "status", "OK", "image", "block", "sector", "serial",
            "model", "and", "to", "failed", "ready", "port", "error", "retry", "timeout", "vendor",
            "revision", "0x", "=", "{", "}", "log", "write", "read", "cache", "queue" };
        // About 1 MiB of text; the last word can overshoot slightly.
        while (out.size() < (1u << 20)) {
            const char* w = words[rng() % std::size(words)];
            out.insert(out.end(), w, w + std::char_traits<char>::length(w));
            out.push_back(rng() % 10 == 0 ? '\n' : ' ');
        }
        // machine code: a system library when present (the same bytes in every build), else this program
        Bytes code;
        // Tries the library first, then this executable. A file that cannot be opened leaves code
        // empty.
        for (const char* path : { "/usr/lib/x86_64-linux-gnu/libcrypto.so.3", "/proc/self/exe" }) {
            std::ifstream file(path, std::ios::binary);
            code.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
            if (!code.empty())
                break;
        }
        if (code.empty())
            throw std::runtime_error("no machine code to read");
        // Appends exactly 2 MiB of code, repeating the file when it is smaller.
        for (size_t added = 0; added < (2u << 20);) {
            size_t n = std::min(code.size(), (2u << 20) - added);
            out.insert(out.end(), code.begin(), code.begin() + static_cast<std::ptrdiff_t>(n));
            added += n;
        }
        // tables and padding
        for (uint32_t i = 0; out.size() < (3u << 20) + (1u << 19); ++i) {
            if (i % 64 == 0)
                out.insert(out.end(), 200 + rng() % 3000, static_cast<uint8_t>(i % 128 ? 0xFF : 0x00));
            for (int k = 0; k < 4; ++k)
                out.push_back(static_cast<uint8_t>((i * 16 + k * 4 + (rng() % 4)) >> (k * 2)));
        }
        // Random bytes, added one at a time, fill the data to exactly 4 MiB.
        while (out.size() < (4u << 20))
            out.push_back(static_cast<uint8_t>(rng()));
        return out;
    }();
    return data;
}

// The input and output vectors belong to the caller; reads have no chunk limit.
struct MemoryStream {
    const Bytes* input;
    size_t pos = 0;
    Bytes* output;

    static unsigned int read(char* buf, unsigned int* size, void* param)
    {
        auto* s = static_cast<MemoryStream*>(param);
        // Returns 0 once the input is used up.
        size_t n = std::min<size_t>(*size, s->input->size() - s->pos);
        std::copy_n(s->input->data() + s->pos, n, buf);
        s->pos += n;
        *size = static_cast<unsigned int>(n);
        return *size;
    }
    static void write(char* buf, unsigned int* size, void* param)
    {
        auto* s = static_cast<MemoryStream*>(param);
        s->output->insert(s->output->end(), buf, buf + *size);
    }
};

// Reserving the input size keeps most reallocation out of the timed work. A nonzero code throws,
// which stops the benchmark.
Bytes runImplode(const Bytes& in, unsigned int dictSize)
{
    Bytes out;
    out.reserve(in.size());
    MemoryStream stream { &in, 0, &out };
    std::vector<char> work(kImplodeWorkSize);
    if (implode(&MemoryStream::read, &MemoryStream::write, work.data(), &stream, ImplodeBinary, dictSize)
        != 0)
        throw std::runtime_error("implode failed");
    return out;
}

// expected is the original size, reserved up front so the output does not reallocate while
// growing.
Bytes runExplode(const Bytes& in, size_t expected)
{
    Bytes out;
    out.reserve(expected);
    MemoryStream stream { &in, 0, &out };
    std::vector<char> work(kImplodeWorkSize);
    if (explode(&MemoryStream::read, &MemoryStream::write, work.data(), &stream) != 0)
        throw std::runtime_error("explode failed");
    return out;
}

Bytes runDeflate(const Bytes& in)
{
    // compressBound is the worst-case size; compress2 replaces size with the actual length at
    // level 6.
    uLongf size = compressBound(in.size());
    Bytes out(size);
    if (compress2(out.data(), &size, in.data(), in.size(), 6) != Z_OK)
        throw std::runtime_error("deflate failed");
    out.resize(size);
    return out;
}

Bytes runInflate(const Bytes& in, size_t expected)
{
    Bytes out(expected);
    // Any result other than exactly expected bytes counts as a failure.
    uLongf size = expected;
    if (uncompress(out.data(), &size, in.data(), in.size()) != Z_OK || size != expected)
        throw std::runtime_error("inflate failed");
    return out;
}

// Bytes processed count the uncompressed 4 MiB per iteration, even when decompressing, so all
// rates compare on the same data. ratio is packed over original; for example, 1 MiB packed gives
// 0.25.
void setCounters(benchmark::State& state, size_t packed)
{
    const Bytes& data = mixedData();
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
    state.counters["ratio"] = static_cast<double>(packed) / static_cast<double>(data.size());
}

void BM_Implode(benchmark::State& state)
{
    const Bytes& data = mixedData();
    size_t packed = 0;
    for (auto _ : state)
        packed = runImplode(data, static_cast<unsigned int>(state.range(0))).size();
    setCounters(state, packed);
}

void BM_Explode(benchmark::State& state)
{
    const Bytes& data = mixedData();
    // Compressed once outside the loop, and the round trip is checked before any timing.
    Bytes packed = runImplode(data, static_cast<unsigned int>(state.range(0)));
    if (runExplode(packed, data.size()) != data)
        state.SkipWithError("explode does not give the data back");
    for (auto _ : state)
        benchmark::DoNotOptimize(runExplode(packed, data.size()).data());
    setCounters(state, packed.size());
}

void BM_Deflate6(benchmark::State& state)
{
    size_t packed = 0;
    for (auto _ : state)
        packed = runDeflate(mixedData()).size();
    setCounters(state, packed);
}

void BM_Inflate(benchmark::State& state)
{
    const Bytes& data = mixedData();
    Bytes packed = runDeflate(data);
    for (auto _ : state)
        benchmark::DoNotOptimize(runInflate(packed, data.size()).data());
    setCounters(state, packed.size());
}

// Short runs of zeros between a few small values: many equal candidates for every search.
Bytes paddedRecords(size_t size)
{
    // Each record is 5 to 44 zeros followed by three values from 0 to 3.
    std::mt19937 rng(77);
    Bytes out;
    while (out.size() < size) {
        out.insert(out.end(), 5 + rng() % 40, 0);
        for (int i = 0; i < 3; ++i)
            out.push_back(static_cast<uint8_t>(rng() % 4));
    }
    out.resize(size);
    return out;
}

// Time against input size, to show that neither direction grows faster than linearly.
void BM_ImplodeScaling(benchmark::State& state)
{
    Bytes data = paddedRecords(static_cast<size_t>(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(runImplode(data, 4096).data());
    // Each size is recorded so the library can fit time against an O(N) model.
    state.SetComplexityN(state.range(0));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
}

void BM_ExplodeScaling(benchmark::State& state)
{
    Bytes data = paddedRecords(static_cast<size_t>(state.range(0)));
    Bytes packed = runImplode(data, 4096);
    for (auto _ : state)
        benchmark::DoNotOptimize(runExplode(packed, data.size()).data());
    state.SetComplexityN(state.range(0));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
}

BENCHMARK(BM_Implode)->Arg(1024)->Arg(4096)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Explode)->Arg(1024)->Arg(4096)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Deflate6)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Inflate)->Unit(benchmark::kMillisecond);
// Multiplier 4 from 1 MiB to 16 MiB gives sizes of 1, 4 and 16 MiB.
BENCHMARK(BM_ImplodeScaling)
    ->RangeMultiplier(4)
    ->Range(1 << 20, 16 << 20)
    ->Complexity(benchmark::oN)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ExplodeScaling)
    ->RangeMultiplier(4)
    ->Range(1 << 20, 16 << 20)
    ->Complexity(benchmark::oN)
    ->Unit(benchmark::kMillisecond);

} // namespace

// Supplies main, which runs every registered benchmark.
BENCHMARK_MAIN();
