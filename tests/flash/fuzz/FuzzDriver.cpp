// Bounded mutation driver for the flash fuzz target: a seeded corpus, random mutations, a time limit.
#include "flash/CompressedImage.h"
#include "flash/Crc.h"
#include "flash/Implode.h"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

// Defined by the fuzz target linked with this driver. The driver calls it the same way a fuzzing
// engine would.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

using Bytes = std::vector<uint8_t>;

// Implodes the whole buffer in one pass and returns the bytes written. Implode's result code is
// ignored, so a failed call yields whatever output it produced.
Bytes implodeOf(const Bytes& data, unsigned int mode, unsigned int dict)
{
    struct Io {
        const Bytes* in;
        size_t pos;
        Bytes out;
    } io { &data, 0, {} };
    auto read = [](char* buf, unsigned int* size, void* param) -> unsigned int {
        auto* s = static_cast<Io*>(param);
        size_t n = std::min<size_t>(*size, s->in->size() - s->pos);
        std::memcpy(buf, s->in->data() + s->pos, n);
        s->pos += n;
        *size = static_cast<unsigned int>(n);
        return *size;
    };
    auto write = [](char* buf, unsigned int* size, void* param) {
        auto* s = static_cast<Io*>(param);
        s->out.insert(s->out.end(), buf, buf + *size);
    };
    std::vector<char> work(kImplodeWorkSize);
    implode(read, write, work.data(), &io, mode, dict);
    return io.out;
}

Bytes sample(std::mt19937& rng, size_t size)
{
    // Mixes the repeated text, runs of one byte up to 599 long and 40 random bytes. This gives
    // implode both matches and literals. The result is then cut to exactly size.
    Bytes b;
    const char* text = "drive firmware image block KVO SCSI Drive version ";
    while (b.size() < size) {
        switch (rng() % 3) {
        case 0:
            b.insert(b.end(), text, text + std::strlen(text));
            break;
        case 1:
            b.insert(b.end(), rng() % 600, static_cast<uint8_t>(rng()));
            break;
        default:
            for (int i = 0; i < 40; ++i)
                b.push_back(static_cast<uint8_t>(rng()));
        }
    }
    b.resize(size);
    return b;
}

// Little-endian: 0x01020304 becomes 04 03 02 01.
void putLe32(uint8_t* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// A block file image: blocks of the sample, the first imploded, the second stored.
Bytes blockFile(const Bytes& data)
{
    Bytes file;
    // With an odd size the second block gets the extra byte. For example, 101 bytes split into 50
    // and 51.
    size_t half = data.size() / 2;
    for (int part = 0; part < 2; ++part) {
        Bytes chunk(data.begin() + (part ? static_cast<std::ptrdiff_t>(half) : 0),
            part ? data.end() : data.begin() + static_cast<std::ptrdiff_t>(half));
        Bytes payload = part == 0 ? implodeOf(chunk, 0, 1024) : chunk;
        Bytes header(kBlockHeaderSize, 0);
        // Both headers store the size of the whole sample, not of their own half.
        putLe32(header.data(), static_cast<uint32_t>(data.size()));
        std::memcpy(header.data() + 12, "KVO", 3);
        std::memcpy(header.data() + 20, "SCSI Drive", 10);
        // Stores the complement of crc32 over the payload, computed starting from 0xFFFFFFFF.
        putLe32(header.data() + 4, ~crc32(0xFFFFFFFFu, payload.data(), payload.size()));
        // Byte 60 is 2 for the imploded payload and 0 for the stored one.
        header[60] = part == 0 ? 2 : 0;
        putLe32(header.data() + 63, static_cast<uint32_t>(payload.size()));
        file.insert(file.end(), header.begin(), header.end());
        file.insert(file.end(), payload.begin(), payload.end());
    }
    return file;
}

// Every entry starts with its selector byte. There are 22 entries: two hand-made explode streams,
// 12 imploded samples (each dictionary and mode, added for selectors 0 and 1), four block files
// and four round-trip samples.
std::vector<Bytes> seedCorpus(std::mt19937& rng)
{
    std::vector<Bytes> corpus;
    auto add = [&](uint8_t selector, const Bytes& body) {
        Bytes b { selector };
        b.insert(b.end(), body.begin(), body.end());
        corpus.push_back(b);
    };
    add(0, { 0x00, 0x04, 0x82, 0x02, 0xFE, 0x01 });
    add(0, { 0x00, 0x04, 0x82, 0x04, 0xE5, 0x23, 0xE0, 0x1F });
    for (unsigned int dict : { 1024u, 2048u, 4096u }) {
        for (unsigned int mode : { 0u, 1u }) {
            Bytes s = implodeOf(sample(rng, 200 + rng() % 9000), mode, dict);
            add(0, s);
            // Random bits 2–7 give a read size of 5 to 68 in the small-chunk explode case.
            add(1 | static_cast<uint8_t>((rng() % 64) << 2), s);
        }
    }
    for (int i = 0; i < 4; ++i) {
        // i << 2 gives each block file a different capacity from the target's table.
        add(2 | static_cast<uint8_t>(i << 2), blockFile(sample(rng, 100 + rng() % 20000)));
        add(3 | static_cast<uint8_t>(rng() << 2), sample(rng, rng() % 5000));
    }
    return corpus;
}

const uint32_t interesting32[]
    = { 0, 1, 2, 4, 5, 72, 0x7FFF, 102399, 102400, 102401, 0x80000, 0x80001, 0x7FFFFFFF, 0xFFFFFFFF };
const uint8_t interesting8[] = { 0, 1, 2, 3, 4, 5, 6, 7, 0x7F, 0x80, 0xFE, 0xFF };

// Applies 1 to 6 random edits. Only the default case touches byte 0. Every other edit keeps at
// least one byte and works from index 1 on, so b is never empty and its selector survives.
void mutate(Bytes& b, std::mt19937& rng, const std::vector<Bytes>& corpus)
{
    int rounds = 1 + static_cast<int>(rng() % 6);
    for (int r = 0; r < rounds; ++r) {
        size_t n = b.size();
        switch (rng() % 8) {
        case 0:
            if (n > 1)
                b[1 + rng() % (n - 1)] ^= static_cast<uint8_t>(1u << (rng() % 8));
            break;
        case 1:
            if (n > 1)
                b[1 + rng() % (n - 1)] = interesting8[rng() % std::size(interesting8)];
            break;
        case 2:
            if (n > 5) {
                // a header field of a block file, or any four bytes
                static const size_t fields[] = { 0, 4, 60, 63 };
                // The offsets are shifted by one for the selector byte. Writes that would run past
                // the end are skipped; for example, with n = 50, field 60 gives at = 61 and
                // nothing is written.
                size_t at = rng() % 2 ? 1 + fields[rng() % 4] : 1 + rng() % (n - 4);
                if (at + 4 <= n)
                    putLe32(b.data() + at, interesting32[rng() % std::size(interesting32)]);
            }
            break;
        case 3:
            if (n > 1)
                b.resize(1 + rng() % n);
            break;
        case 4: {
            // When n > 1, at lies in 1..n, so bytes may also be appended at the end.
            size_t at = 1 + (n > 1 ? rng() % n : 0);
            at = std::min(at, b.size());
            b.insert(
                b.begin() + static_cast<std::ptrdiff_t>(at), 1 + rng() % 16, static_cast<uint8_t>(rng()));
            break;
        }
        case 5:
            if (n > 2) {
                size_t at = 1 + rng() % (n - 1);
                // The length is clipped to the tail. For example, with n = 10, at = 8 and a draw
                // of 30, len is 2.
                size_t len = std::min<size_t>(1 + rng() % 64, b.size() - at);
                b.erase(b.begin() + static_cast<std::ptrdiff_t>(at),
                    b.begin() + static_cast<std::ptrdiff_t>(at + len));
            }
            break;
        case 6: {
            const Bytes& other = corpus[rng() % corpus.size()];
            if (other.size() > 1 && n > 1) {
                // Keeps b up to at and appends another entry's tail from from onward. The kept
                // selector decides how the spliced bytes are tested.
                size_t from = 1 + rng() % (other.size() - 1);
                size_t at = 1 + rng() % (n - 1);
                b.resize(at);
                b.insert(b.end(), other.begin() + static_cast<std::ptrdiff_t>(from), other.end());
            }
            break;
        }
        default:
            b[0] = static_cast<uint8_t>(rng());
            break;
        }
    }
}

} // namespace

int main(int argc, char** argv)
{
    double seconds = 20;
    unsigned long seed = 1;
    unsigned long maxRuns = 0;
    const char* corpusDir = nullptr;
    // Options come in name–value pairs. Unknown names are skipped, and a trailing name with no
    // value is ignored.
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--seconds") == 0)
            seconds = std::atof(argv[i + 1]);
        else if (std::strcmp(argv[i], "--seed") == 0)
            seed = std::strtoul(argv[i + 1], nullptr, 10);
        else if (std::strcmp(argv[i], "--runs") == 0)
            maxRuns = std::strtoul(argv[i + 1], nullptr, 10);
        else if (std::strcmp(argv[i], "--write-corpus") == 0)
            corpusDir = argv[i + 1];
    }
    // The target does not draw from rng, so one seed always gives the same seeds and mutants.
    std::mt19937 rng(static_cast<std::mt19937::result_type>(seed));
    std::vector<Bytes> corpus = seedCorpus(rng);
    // Writes the seeds and exits without running them. A file that cannot be opened is skipped
    // silently.
    if (corpusDir != nullptr) {
        // the seeds as files, a starting corpus for a coverage-guided fuzzer
        for (size_t i = 0; i < corpus.size(); ++i) {
            std::string name = std::string(corpusDir) + "/seed-" + std::to_string(i);
            if (std::FILE* f = std::fopen(name.c_str(), "wb")) {
                std::fwrite(corpus[i].data(), 1, corpus[i].size(), f);
                std::fclose(f);
            }
        }
        return 0;
    }
    // The unmutated seeds run once before the timed loop.
    for (const auto& c : corpus)
        LLVMFuzzerTestOneInput(c.data(), c.size());

    auto start = std::chrono::steady_clock::now();
    unsigned long runs = 0;
    // maxRuns 0 means no run limit, so only the time bounds the loop.
    while (std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() < seconds
        && (maxRuns == 0 || runs < maxRuns)) {
        // A copy, so mutating it leaves the corpus entry unchanged.
        Bytes input = corpus[rng() % corpus.size()];
        mutate(input, rng, corpus);
        LLVMFuzzerTestOneInput(input.data(), input.size());
        ++runs;
        // keep some mutants as new starting points
        if (runs % 64 == 0 && corpus.size() < 256)
            corpus.push_back(input);
    }
    // Reaching this line means no check aborted. It prints the configured seconds, not the
    // measured time.
    std::printf("flash fuzz: %lu inputs in %.1f s, seed %lu, no faults\n", runs, seconds, seed);
    return 0;
}
