// Makes a complete sample package folder: the committed description files and lookup lists, and an
// encrypted drive image made with the image code's own key.
//
// Use: make_sample_package FOLDER [IMAGE_NAME [SIZE]]
// Copies kvHVXDrive.xml, install.xml, ver_map, HDDWithIssuesSNs and ControllersWithIsuuesSNs from this
// source folder into FOLDER and writes IMAGE_NAME.fw (default "hvxdrive.img.fw", SIZE bytes of image, default
// 65536): AES-128-CBC under the image key, pad bytes to whole blocks, then the pad count. A run of the
// plug-in in FOLDER then takes "/i IMAGE_NAME /v N004 /t XR1200MM0009" (the version in the description file).
#include "flash/imgBundle.h"

#include <openssl/evp.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

const char* const packageFiles[]
    = { "kvHVXDrive.xml", "install.xml", "ver_map", "HDDWithIssuesSNs", "ControllersWithIsuuesSNs" };

std::vector<std::uint8_t> driveImage(std::size_t size)
{
    // A recognisable, deterministic image: a header text, then a simple counter pattern.
    std::vector<std::uint8_t> image(size);
    std::uint32_t x = 0x2545F491u;
    for (std::size_t i = 0; i < size; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        image[i] = static_cast<std::uint8_t>(x);
    }
    const std::string header = "HVX sample drive firmware N004";
    for (std::size_t i = 0; i < header.size() && i < size; ++i)
        image[i] = static_cast<std::uint8_t>(header[i]);
    return image;
}

bool encrypt(const std::vector<std::uint8_t>& plain, std::vector<std::uint8_t>& out)
{
    const unsigned pad = static_cast<unsigned>((16 - plain.size() % 16) % 16);
    std::vector<std::uint8_t> padded = plain;
    padded.resize(plain.size() + pad, 0);
    const std::uint8_t iv[16] = {};
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    if (ctx == nullptr)
        return false;
    bool ok = EVP_EncryptInit_ex(
                  ctx, EVP_aes_128_cbc(), nullptr, reinterpret_cast<const unsigned char*>(kImageKeyText), iv)
        == 1;
    ok = ok && EVP_CIPHER_CTX_set_padding(ctx, 0) == 1;
    out.assign(padded.size() + 16, 0);
    int n = 0;
    ok = ok && EVP_EncryptUpdate(ctx, out.data(), &n, padded.data(), static_cast<int>(padded.size())) == 1;
    EVP_CIPHER_CTX_free(ctx);
    if (!ok)
        return false;
    out.resize(static_cast<std::size_t>(n));
    out.push_back(static_cast<std::uint8_t>(pad));
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "use: make_sample_package FOLDER [IMAGE_NAME [SIZE]]\n");
        return 2;
    }
    const std::filesystem::path folder = argv[1];
    const std::string imageName = argc > 2 ? argv[2] : "hvxdrive.img";
    const std::size_t size = argc > 3 ? std::strtoull(argv[3], nullptr, 10) : 65536;
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    for (const char* name : packageFiles) {
        std::filesystem::copy_file(std::filesystem::path(KVO_SAMPLE_PACKAGE_SOURCE) / name, folder / name,
            std::filesystem::copy_options::overwrite_existing, error);
        if (error) {
            std::fprintf(stderr, "make_sample_package: %s: %s\n", name, error.message().c_str());
            return 1;
        }
    }
    std::vector<std::uint8_t> encrypted;
    if (!encrypt(driveImage(size), encrypted)) {
        std::fprintf(stderr, "make_sample_package: encryption failed\n");
        return 1;
    }
    std::ofstream out(folder / (imageName + ".fw"), std::ios::binary | std::ios::trunc);
    out.write(
        reinterpret_cast<const char*>(encrypted.data()), static_cast<std::streamsize>(encrypted.size()));
    if (!out) {
        std::fprintf(stderr, "make_sample_package: cannot write %s.fw\n", imageName.c_str());
        return 1;
    }
    return 0;
}
