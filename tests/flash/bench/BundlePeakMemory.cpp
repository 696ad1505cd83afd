// Bundles a large encrypted image and reports the process's peak memory against the image size.
#include "flash/imgBundle.h"

#include <openssl/evp.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

namespace {

long peakKiB()
{
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// Writes an encrypted image of size bytes (a multiple of 16) in pieces, as a package would carry it.
bool writeEncryptedImage(const std::string& path, size_t size)
{
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr)
        return false;
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    const unsigned char iv[16] = {};
    EVP_EncryptInit_ex(
        ctx, EVP_aes_128_cbc(), nullptr, reinterpret_cast<const unsigned char*>(kImageKeyText), iv);
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    std::mt19937 rng(5);
    std::vector<unsigned char> plain(64 * 1024);
    std::vector<unsigned char> cipher(plain.size() + 16);
    bool ok = true;
    for (size_t done = 0; done < size && ok;) {
        size_t n = std::min(plain.size(), size - done);
        for (size_t i = 0; i < n; ++i)
            plain[i] = static_cast<unsigned char>(i % 512 < 384 ? rng() : 0xFF);
        int out = 0;
        EVP_EncryptUpdate(ctx, cipher.data(), &out, plain.data(), static_cast<int>(n));
        ok = std::fwrite(cipher.data(), 1, static_cast<size_t>(out), f) == static_cast<size_t>(out);
        done += n;
    }
    EVP_CIPHER_CTX_free(ctx);
    const unsigned char pad = 0;
    ok = ok && std::fwrite(&pad, 1, 1, f) == 1;
    return std::fclose(f) == 0 && ok;
}

} // namespace

int main(int argc, char** argv)
{
    // The largest image whose bundle still fits a flash file: 18 MiB less 1 KiB.
    size_t imageSize = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 18u * 1024 * 1024 - 1024;
    imageSize -= imageSize % 16;
    const char* drive = std::getenv("SYSTEMDRIVE");
    std::filesystem::path base = drive && *drive ? drive : std::filesystem::temp_directory_path().string();
    std::filesystem::path dir = base / ("bundle-peak-" + std::to_string(std::random_device()()));
    std::filesystem::create_directories(dir);
    std::filesystem::path previous = std::filesystem::current_path();
    std::filesystem::current_path(dir);

    int status = 1;
    if (writeEncryptedImage("drive.img.fw", imageSize)) {
        long before = peakKiB();
        auto start = std::chrono::steady_clock::now();
        std::string name = bundleDriveImage("SEAGATE", "ST900MM0006", "N003", "drive.img", "SEAGATE_SATA");
        double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        long after = peakKiB();
        std::error_code ec;
        uintmax_t flashSize = std::filesystem::file_size(name, ec);
        double imageMiB = static_cast<double>(imageSize) / (1024.0 * 1024.0);
        double peakMiB = static_cast<double>(after) / 1024.0;
        std::printf("image %zu bytes (%.2f MiB) bundled into %s (%ju bytes) in %.2f s\n", imageSize, imageMiB,
            name.c_str(), ec ? 0 : flashSize, seconds);
        std::printf("peak resident memory %.1f MiB (%.1f MiB before bundling): %.2f times the image size\n",
            peakMiB, static_cast<double>(before) / 1024.0, peakMiB / imageMiB);
        bool bundled = name != kNoFile && !ec && flashSize == imageSize + 532;
        status = bundled && peakMiB < 10 * imageMiB ? 0 : 1;
    } else {
        std::printf("cannot write the encrypted image\n");
    }
    std::filesystem::current_path(previous);
    std::filesystem::remove_all(dir);
    return status;
}
