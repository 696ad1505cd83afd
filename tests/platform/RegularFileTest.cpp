// A pipe, a device or a folder where a file is expected: the version reader, the INF reader and the file
// copy refuse it at once instead of waiting on it.
#include "TempDir.h"
#include "WaitingPipe.h"

#include "platform/FileOperations.h"
#include "platform/InfFile.h"
#include "platform/RegularFile.h"
#include "platform/VersionResource.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sys/resource.h>

namespace {

const char* const validInf = "[Version]\nSignature=$Chicago$\n";

long peakResidentKiB()
{
    struct rusage usage { };
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// Bytes this process has read so far (through read and its kind, whatever the file); -1 when unknown.
long long bytesRead()
{
    std::ifstream io("/proc/self/io");
    std::string name;
    long long value = 0;
    while (io >> name >> value) {
        if (name == "rchar:")
            return value;
    }
    return -1;
}

struct Reader {
    const char* name;
    // Reads the file at path (the other file of a copy is a regular one); true when it was refused.
    std::function<bool(const kvotest::TempDir& dir, const std::string& path)> refuses;
};

const Reader readers[] = {
    { "version reader",
        [](const kvotest::TempDir&, const std::string& path) {
            platform::VersionResource resource;
            return !platform::readVersionResource(path, resource);
        } },
    { "INF reader",
        [](const kvotest::TempDir&, const std::string& path) {
            platform::InfFile inf;
            std::string error;
            return !inf.load(path, error) && error == path + " is not a regular file";
        } },
    { "copy from it",
        [](const kvotest::TempDir& dir, const std::string& path) {
            return platform::copyFile(path, dir.file("copy.out"), false) == 5
                && !std::filesystem::exists(dir.file("copy.out"));
        } },
    { "copy onto it",
        [](const kvotest::TempDir& dir, const std::string& path) {
            dir.write("copy.in", "data");
            return platform::copyFile(dir.file("copy.in"), path, false) == 5;
        } },
    { "whole-file read",
        [](const kvotest::TempDir&, const std::string& path) {
            std::string bytes = "unchanged";
            return platform::readRegularFile(path, 1024, bytes) == platform::FileRefusal::notRegular
                && bytes.empty();
        } },
};

} // namespace

TEST(RegularFile, APipeWhereAFileIsExpectedIsRefusedAtOnce)
{
    for (const Reader& reader : readers) {
        kvotest::TempDir dir;
        kvotest::WaitingPipe pipe(dir.file("kvodrv.inf"));
        ASSERT_TRUE(pipe.made());
        EXPECT_TRUE(reader.refuses(dir, pipe.path())) << reader.name;
        EXPECT_FALSE(pipe.waitedOn()) << reader.name << " waited on the pipe";
    }
}

TEST(RegularFile, FoldersAndDevicesAreRefusedAndRegularFilesRead)
{
    for (const Reader& reader : readers) {
        kvotest::TempDir dir;
        std::filesystem::create_directory(dir.file("folder.inf"));
        EXPECT_TRUE(reader.refuses(dir, dir.file("folder.inf"))) << reader.name << ": a folder";
        EXPECT_TRUE(reader.refuses(dir, "/dev/zero")) << reader.name << ": a device";
    }
    kvotest::TempDir dir;
    dir.write("kvodrv.inf", validInf);
    std::string bytes;
    EXPECT_EQ(platform::readRegularFile(dir.file("kvodrv.inf"), 1024, bytes), platform::FileRefusal::none);
    EXPECT_EQ(bytes, validInf);
    const std::size_t size = std::string(validInf).size();
    EXPECT_EQ(platform::readRegularFile(dir.file("kvodrv.inf"), size, bytes), platform::FileRefusal::none);
    EXPECT_EQ(platform::readRegularFile(dir.file("kvodrv.inf"), size - 1, bytes),
        platform::FileRefusal::tooLarge);
    EXPECT_TRUE(bytes.empty());
    EXPECT_EQ(platform::readRegularFile(dir.file("missing.inf"), 1024, bytes), platform::FileRefusal::cannotOpen);
    platform::InfFile inf;
    std::string error;
    EXPECT_TRUE(inf.load(dir.file("kvodrv.inf"), error)) << error;
}

TEST(RegularFile, AFileOverTheLimitIsRefusedWithoutBeingRead)
{
    kvotest::TempDir dir;
    const std::string path = dir.file("huge.sys");
    std::ofstream { path };
    std::filesystem::resize_file(path, 1ull << 30); // a gigabyte without data blocks
    const long before = peakResidentKiB();
    const long long readBefore = bytesRead();
    ASSERT_GE(readBefore, 0) << "no read count in /proc/self/io";
    std::string bytes;
    EXPECT_EQ(platform::readRegularFile(path, 64u << 20, bytes), platform::FileRefusal::tooLarge);
    EXPECT_TRUE(bytes.empty());
    platform::VersionResource resource;
    EXPECT_FALSE(platform::readVersionResource(path, resource));
    EXPECT_LT(peakResidentKiB() - before, 16 * 1024) << "KiB taken to refuse the file";
    EXPECT_LT(bytesRead() - readBefore, 1 << 20) << "bytes read to refuse the file";
}
