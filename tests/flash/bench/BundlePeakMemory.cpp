// Bundles a large encrypted image and reports the process's peak memory against the image size.
#include "EncryptedImage.h"
#include "flash/imgBundle.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

using kvobench::peakKiB;

// Peak resident size allowed, in image sizes: the one flash buffer plus the program itself. AddressSanitizer
// keeps freed memory in quarantine and adds its shadow.
#if defined(__SANITIZE_ADDRESS__)
constexpr double kPeakLimit = 10;
#else
// Peak allowed without the sanitizer: 1.5 image sizes.
constexpr double kPeakLimit = 1.5;
#endif

int main(int argc, char** argv)
{
    // The size is rounded down to a multiple of 16, as writeEncryptedImage needs; for example,
    // 1000 becomes 992.
    size_t imageSize = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : kvobench::kLargeImageSize;
    imageSize -= imageSize % 16;
    // A non-empty SYSTEMDRIVE sets the base directory; otherwise the temp directory is used. A
    // random suffix keeps the directory unique. Working inside it makes the relative file names
    // land there until it is restored and removed at the end.
    const char* drive = std::getenv("SYSTEMDRIVE");
    std::filesystem::path base = drive && *drive ? drive : std::filesystem::temp_directory_path().string();
    std::filesystem::path dir = base / ("bundle-peak-" + std::to_string(std::random_device()()));
    std::filesystem::create_directories(dir);
    std::filesystem::path previous = std::filesystem::current_path();
    std::filesystem::current_path(dir);

    int status = 1;
    if (kvobench::writeEncryptedImage("drive.img.fw", imageSize)) {
        // before already includes writing the encrypted image.
        long before = peakKiB();
        auto start = std::chrono::steady_clock::now();
        std::string name = bundleDriveImage("SEAGATE", "ST900MM0006", "N003", "drive.img", "SEAGATE_SATA");
        double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        long after = peakKiB();
        std::error_code ec;
        // When no file exists, for example when the name is kNoFile, ec is set and the size prints
        // as 0.
        uintmax_t flashSize = std::filesystem::file_size(name, ec);
        double imageMiB = static_cast<double>(imageSize) / (1024.0 * 1024.0);
        double peakMiB = static_cast<double>(after) / 1024.0;
        std::printf("image %zu bytes (%.2f MiB) bundled into %s (%ju bytes) in %.2f s\n", imageSize, imageMiB,
            name.c_str(), ec ? 0 : flashSize, seconds);
        std::printf("peak resident memory %.1f MiB (%.1f MiB before bundling): %.2f times the image size\n",
            peakMiB, static_cast<double>(before) / 1024.0, peakMiB / imageMiB);
        // Passes only if the flash file is exactly 532 bytes larger than the image and the peak
        // stays under the limit. For the default image of about 18 MiB, the limit is about 27 MiB.
        bool bundled = name != kNoFile && !ec && flashSize == imageSize + 532;
        status = bundled && peakMiB < kPeakLimit * imageMiB ? 0 : 1;
    } else {
        std::printf("cannot write the encrypted image\n");
    }
    std::filesystem::current_path(previous);
    std::filesystem::remove_all(dir);
    return status;
}
