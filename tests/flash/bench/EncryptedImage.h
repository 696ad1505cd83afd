// Large encrypted drive images for the bundle benchmark and the peak-memory check.
#pragma once

#include "flash/imgBundle.h"

#include <openssl/evp.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace kvobench {

// The largest image whose bundle still fits a flash file, rounded down: 18 MiB less 1 KiB.
constexpr size_t kLargeImageSize = 18u * 1024 * 1024 - 1024;

// Peak resident size of this process in KiB.
inline long peakKiB()
{
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// Writes an encrypted image of size bytes (a multiple of 16) in pieces, as a package would carry it:
// AES-128-CBC with the image key, then the pad count 0 in clear.
inline bool writeEncryptedImage(const std::string& path, size_t size)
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

} // namespace kvobench
