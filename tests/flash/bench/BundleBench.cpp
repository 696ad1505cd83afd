// Benchmark (not a test): bundling a large drive image against its limit, decrypting the same ".fw" file
// through OpenSSL's EVP interface plus a plain copy of the result (what "openssl enc -d" and "cp" do).
// Each round times both, in alternating order; the medians of the times and of the per-round ratios are
// printed, and the peak resident size against the image size.
//
//   bench_bundle [rounds [image bytes [folder]]]
#include "EncryptedImage.h"
#include "flash/imgBundle.h"
#include "framework/Logging.h"

#include <openssl/evp.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

const char kEncrypted[] = "drive.img.fw";
const char kPlain[] = "limit.img";
const char kCopy[] = "limit-copy.img";

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// The limit: decrypts the ".fw" file (AES-128-CBC, zero IV, pad count as the last byte) in 64 KiB blocks
// into kPlain, then copies kPlain to kCopy.
bool decryptAndCopy()
{
    std::error_code ec;
    uintmax_t size = fs::file_size(kEncrypted, ec);
    File in(std::fopen(kEncrypted, "rb"));
    File out(std::fopen(kPlain, "wb"));
    if (ec || size == 0 || !in || !out)
        return false;
    size_t cipherLength = static_cast<size_t>(size) - 1;
    unsigned char pad = 0;
    if (std::fseek(in.get(), -1, SEEK_END) != 0 || std::fread(&pad, 1, 1, in.get()) != 1
        || std::fseek(in.get(), 0, SEEK_SET) != 0 || pad > cipherLength)
        return false;

    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(
        EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    const unsigned char iv[16] = {};
    if (!ctx
        || EVP_DecryptInit_ex(ctx.get(), EVP_aes_128_cbc(), nullptr,
               reinterpret_cast<const unsigned char*>(kImageKeyText), iv)
            != 1
        || EVP_CIPHER_CTX_set_padding(ctx.get(), 0) != 1)
        return false;
    std::vector<unsigned char> cipher(64 * 1024);
    std::vector<unsigned char> plain(cipher.size() + 16);
    size_t keepTotal = cipherLength - pad;
    size_t written = 0;
    for (size_t done = 0; done < cipherLength;) {
        size_t n = std::min(cipher.size(), cipherLength - done);
        int plainLength = 0;
        if (std::fread(cipher.data(), 1, n, in.get()) != n
            || EVP_DecryptUpdate(ctx.get(), plain.data(), &plainLength, cipher.data(), static_cast<int>(n))
                != 1)
            return false;
        size_t keep = std::min(static_cast<size_t>(plainLength), keepTotal - written);
        if (std::fwrite(plain.data(), 1, keep, out.get()) != keep)
            return false;
        written += keep;
        done += n;
    }
    if (std::fclose(out.release()) != 0)
        return false;
    return fs::copy_file(kPlain, kCopy, fs::copy_options::overwrite_existing, ec) && !ec;
}

std::string bundledName;

bool bundle()
{
    bundledName = bundleDriveImage("SEAGATE", "ST900MM0006", "N003", "drive.img", "SEAGATE_SATA");
    return bundledName != kNoFile;
}

// Seconds one call takes; negative when it failed.
double timed(const std::function<bool()>& work)
{
    auto start = std::chrono::steady_clock::now();
    bool ok = work();
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return ok ? seconds : -1.0;
}

void removeOutputs()
{
    std::error_code ec;
    for (const std::string& name : { std::string(kPlain), std::string(kCopy), bundledName })
        if (!name.empty())
            fs::remove(name, ec);
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

} // namespace

int main(int argc, char** argv)
{
    int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    size_t imageSize = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : kvobench::kLargeImageSize;
    imageSize -= imageSize % 16;
    fs::path base = argc > 3 ? fs::path(argv[3]) : fs::temp_directory_path();
    fs::path dir = base / ("bench-bundle-" + std::to_string(std::random_device()()));
    fs::create_directories(dir);
    fs::path previous = fs::current_path();
    fs::current_path(dir);
    util::Logging::instance()->setFd(-1); // the engine log would only add its own writes

    int status = 1;
    if (kvobench::writeEncryptedImage(kEncrypted, imageSize)) {
        // one unmeasured pair warms the page cache and the libraries
        bool ok = decryptAndCopy() && bundle();
        removeOutputs();
        std::vector<double> limits, bundles, ratios;
        for (int round = 0; ok && round < rounds; ++round) {
            double limit, bundling;
            if (round % 2 == 0) {
                limit = timed(decryptAndCopy);
                bundling = timed(bundle);
            } else {
                bundling = timed(bundle);
                limit = timed(decryptAndCopy);
            }
            removeOutputs();
            ok = limit > 0 && bundling > 0;
            if (!ok)
                break;
            limits.push_back(limit);
            bundles.push_back(bundling);
            ratios.push_back(bundling / limit);
            std::printf("round %d: limit %.1f ms, bundle %.1f ms, ratio %.2f\n", round + 1, limit * 1e3,
                bundling * 1e3, bundling / limit);
        }
        if (ok) {
            double imageMiB = static_cast<double>(imageSize) / (1024.0 * 1024.0);
            std::printf("image %zu bytes (%.2f MiB), %d rounds\n", imageSize, imageMiB, rounds);
            std::printf("median: limit (EVP decryption + copy) %.1f ms, bundle %.1f ms, ratio %.2f\n",
                median(limits) * 1e3, median(bundles) * 1e3, median(ratios));
            std::printf("peak resident memory %.1f MiB: %.2f times the image size\n",
                static_cast<double>(kvobench::peakKiB()) / 1024.0,
                static_cast<double>(kvobench::peakKiB()) / 1024.0 / imageMiB);
            status = 0;
        } else {
            std::printf("the bundle or the limit failed\n");
        }
    } else {
        std::printf("cannot write the encrypted image\n");
    }
    fs::current_path(previous);
    fs::remove_all(dir);
    return status;
}
