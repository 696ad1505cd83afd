// Fuzz target for explode, the compressed image reader and implode/explode round trips.
#include "flash/CompressedImage.h"
#include "flash/Explode.h"
#include "flash/Implode.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

namespace {

// Hands the input to the read callback in pieces of at most chunk bytes, starting at pos. The
// write callback counts every output byte in produced and appends it to kept only when kept is
// non-null.
struct Source {
    const uint8_t* data;
    size_t size;
    size_t pos;
    size_t chunk; // most bytes given per read
    std::vector<uint8_t>* kept;
    size_t produced;

    static unsigned int read(char* buf, unsigned int* size, void* param)
    {
        auto* s = static_cast<Source*>(param);
        // Takes the smallest of the caller's request, the bytes left and chunk. For example, with
        // size 10, pos 8, chunk 5 and a request of 4096, it gives 2. At the end of the data it
        // gives 0.
        size_t n = std::min({ static_cast<size_t>(*size), s->size - s->pos, s->chunk });
        std::memcpy(buf, s->data + s->pos, n);
        s->pos += n;
        *size = static_cast<unsigned int>(n);
        return *size;
    }
    static void write(char* buf, unsigned int* size, void* param)
    {
        auto* s = static_cast<Source*>(param);
        s->produced += *size;
        if (s->kept)
            s->kept->insert(s->kept->end(), buf, buf + *size);
    }
};

[[noreturn]] void fail(const char* what)
{
    std::fprintf(stderr, "fuzz check failed: %s\n", what);
    // Aborting, rather than returning, lets the fuzzing engine record the input as a crash.
    std::abort();
}

// Explode with reads of at most chunk bytes; the block wrapper must agree with it.
void fuzzExplode(const uint8_t* data, size_t size, size_t chunk)
{
    std::vector<char> work(kImplodeWorkSize);
    std::vector<uint8_t> out;
    Source src { data, size, 0, chunk, &out, 0 };
    unsigned int result = explode(&Source::read, &Source::write, work.data(), &src);
    // Arbitrary input may legitimately fail to explode, so every code up to ImplodeAbort is
    // accepted. Only a value above it counts as a fault.
    if (result > ImplodeAbort)
        fail("explode result code");
    // Only full-size reads with a payload that fits kMaxBlockPayload are compared against
    // explodeBlock. Small-chunk runs test explode alone.
    if (chunk < 2048 || size > kMaxBlockPayload)
        return;
    std::vector<uint8_t> dest(kMaxBlockExpansion);
    size_t length = dest.size();
    bool ok = explodeBlock(data, size, dest.data(), length);
    // The block wrapper should succeed exactly when the streamed explode succeeded and its output
    // fits in dest.
    bool expected = result == ImplodeNoError && out.size() <= dest.size();
    if (ok != expected)
        fail("explodeBlock disagrees with explode");
    if (ok && (length != out.size() || !std::equal(out.begin(), out.end(), dest.begin())))
        fail("explodeBlock output differs");
}

// One scratch file per process, under the test drive when there is one.
std::string scratchFile()
{
    const char* drive = std::getenv("SYSTEMDRIVE");
    std::filesystem::path dir
        = drive && *drive ? std::filesystem::path(drive) : std::filesystem::temp_directory_path();
    std::filesystem::create_directories(dir);
    std::random_device random;
    // The random number in the name keeps processes that share the directory from writing the same
    // file.
    return (dir / ("fuzz-block-" + std::to_string(random()) + ".bin")).string();
}

void fuzzBlockFile(const uint8_t* data, size_t size, uint8_t selector)
{
    static const std::string path = scratchFile();
    // Remover is constructed after path and so destroyed before it. Its destructor can therefore
    // still read path to delete the scratch file at exit.
    static const struct Remover {
        ~Remover() { std::filesystem::remove(path); }
    } remover;
    // If the file cannot be opened, the checks below run on whatever the file held before.
    if (std::FILE* f = std::fopen(path.c_str(), "wb")) {
        if (size > 0)
            std::fwrite(data, 1, size, f);
        std::fclose(f);
    }
    static const size_t capacities[] = { 0, 1, 5000, 1u << 20 };
    // Bits 2–3 of the selector choose the capacity. For example, selector 0x0A gives (0x0A >> 2) %
    // 4 = 2, which is 5000.
    size_t capacity = capacities[(selector >> 2) % 4];
    // The 16 extra bytes set to 0xCC act as a guard. Any byte changed there means readBlockFile
    // wrote beyond length.
    std::vector<uint8_t> dest(capacity + 16, 0xCC);
    size_t length = capacity;
    bool ok = readBlockFile(path, dest.data(), length);
    if (ok && length > capacity)
        fail("readBlockFile produced more than the capacity");
    for (size_t i = capacity; i < dest.size(); ++i) {
        if (dest[i] != 0xCC)
            fail("readBlockFile wrote past the capacity");
    }
    // These results are ignored. Only crashes or sanitizer reports from these calls matter.
    isCompressedImage(path);
    probeBlockFile(std::u16string(path.begin(), path.end()));
}

void fuzzRoundTrip(const uint8_t* data, size_t size, uint8_t selector)
{
    static const unsigned int dicts[] = { 1024, 2048, 4096 };
    // For example, selector 0x1F gives mode 7 & 1 = 1 and dictionary index 3 % 3 = 0, which is
    // 1024.
    unsigned int mode = (selector >> 2) & 1;
    unsigned int dict = dicts[(selector >> 3) % 3];
    std::vector<char> work(kImplodeWorkSize);
    std::vector<uint8_t> packed;
    // selector >> 5 is 0..7, so implode reads in pieces of 1 to 6980 bytes.
    Source in { data, size, 0, 1 + static_cast<size_t>(selector >> 5) * 997, &packed, 0 };
    if (implode(&Source::read, &Source::write, work.data(), &in, mode, dict) != ImplodeNoError)
        fail("implode refused valid parameters");
    std::vector<uint8_t> back;
    // SIZE_MAX leaves reads limited only by the request and the bytes left.
    Source again { packed.data(), packed.size(), 0, SIZE_MAX, &back, 0 };
    if (explode(&Source::read, &Source::write, work.data(), &again) != ImplodeNoError)
        fail("explode refused an implode stream");
    // The size check keeps memcmp away from the data pointer of an empty vector.
    if (back.size() != size || (size > 0 && std::memcmp(back.data(), data, size) != 0))
        fail("round trip changed the data");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Byte 0 is the selector. Its low two bits pick the test and its higher bits tune it.
    if (size == 0)
        return 0;
    uint8_t selector = data[0];
    const uint8_t* body = data + 1;
    size_t n = size - 1;
    switch (selector & 3) {
    case 0:
        fuzzExplode(body, n, 2048);
        break;
    case 1:
        // Chunks of 5 to 68 bytes force explode to resume across many short reads.
        fuzzExplode(body, n, 5 + (selector >> 2));
        break;
    case 2:
        fuzzBlockFile(body, n, selector);
        break;
    default:
        fuzzRoundTrip(body, n, selector);
        break;
    }
    return 0;
}
