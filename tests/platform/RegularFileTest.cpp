// A pipe, a device or a folder where a file is expected: the version reader, the INF reader and the file
// copy refuse it at once instead of waiting on it.
#include "TempDir.h"
#include "WaitingPipe.h"

#include "platform/FileOperations.h"
#include "platform/InfFile.h"
#include "platform/RegularFile.h"
#include "platform/VersionResource.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// This is the smallest INF text the reader accepts. It serves as the regular file that must load.
const char* const validInf = "[Version]\nSignature=$Chicago$\n";

// ru_maxrss is a peak that never drops, so the difference between two readings bounds what a call
// added above the earlier peak.
long peakResidentKiB()
{
    struct rusage usage { };
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// Bytes this process has read so far (through read and its kind, whatever the file); -1 when unknown.
long long bytesRead()
{
    // Scans the name/value pairs for the rchar line. A missing or unreadable /proc file gives -1.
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

// Each reader reports true only for a refusal of the expected kind. Both copies expect the return
// 5, and the copy from the odd file must also leave no output file behind.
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
            // The source is a regular file, so only the destination is out of the ordinary.
            dir.write("copy.in", "data");
            return platform::copyFile(dir.file("copy.in"), path, false) == 5;
        } },
    { "open in its folder",
        [](const kvotest::TempDir& dir, const std::string& path) {
            platform::FileRefusal refusal = platform::FileRefusal::none;
            int error = 0;
            // A path under dir is cut to its part after "dir/", to be opened relative to dir. Any
            // other path, such as /dev/zero, is passed as it stands and must be refused too.
            const std::string name
                = path.rfind(dir.path() + "/", 0) == 0 ? path.substr(dir.path().size() + 1) : path;
            return !platform::openRegularFileInFolder(dir.path(), name, refusal, error).isOpen()
                && refusal != platform::FileRefusal::none && error == 5;
        } },
    { "whole-file read",
        [](const kvotest::TempDir&, const std::string& path) {
            // bytes starts non-empty, so the check sees readRegularFile clear it on a refusal.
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
        // The FIFO sits where an INF is expected. Opening a FIFO for reading blocks until a writer
        // appears, so a reader must judge the entry's type without waiting on it.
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
        // /dev/zero is a character device that would yield zeros without end if it were read.
        EXPECT_TRUE(reader.refuses(dir, "/dev/zero")) << reader.name << ": a device";
    }
    kvotest::TempDir dir;
    dir.write("kvodrv.inf", validInf);
    std::string bytes;
    EXPECT_EQ(platform::readRegularFile(dir.file("kvodrv.inf"), 1024, bytes), platform::FileRefusal::none);
    EXPECT_EQ(bytes, validInf);
    const std::size_t size = std::string(validInf).size();
    // The limit is inclusive: a limit equal to the size is accepted, while one byte less gives
    // tooLarge and leaves bytes empty.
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
    // The file is 1 GiB, far above the 64 MiB limit below.
    std::filesystem::resize_file(path, 1ull << 30); // a gigabyte without data blocks
    const long before = peakResidentKiB();
    const long long readBefore = bytesRead();
    ASSERT_GE(readBefore, 0) << "no read count in /proc/self/io";
    std::string bytes;
    // The size is judged before reading. Peak memory must grow by less than 16 MiB and fewer than
    // 1 MiB must be read while refusing the file.
    EXPECT_EQ(platform::readRegularFile(path, 64u << 20, bytes), platform::FileRefusal::tooLarge);
    EXPECT_TRUE(bytes.empty());
    platform::VersionResource resource;
    EXPECT_FALSE(platform::readVersionResource(path, resource));
    EXPECT_LT(peakResidentKiB() - before, 16 * 1024) << "KiB taken to refuse the file";
    EXPECT_LT(bytesRead() - readBefore, 1 << 20) << "bytes read to refuse the file";
}

TEST(RegularFile, AFileOpenedInItsFolderIsJudgedAndReadAsOpened)
{
    kvotest::TempDir dir;
    const std::string package = dir.file("pkg");
    dir.write("pkg/sub.inf", "inside");
    dir.write("pkg/d/deep.inf", "deep");
    dir.write("out/x.inf", "outside");
    // esc.inf leads out to out/x.inf. back.inf leaves pkg by name and returns into it. alike.inf
    // leads to pkgx, whose name begins like pkg but is another folder.
    std::filesystem::create_symlink("../out/x.inf", dir.file("pkg/esc.inf"));
    std::filesystem::create_symlink("../pkg/d/deep.inf", dir.file("pkg/back.inf"));
    std::filesystem::create_symlink("../pkgx/y.inf", dir.file("pkg/alike.inf"));
    dir.write("pkgx/y.inf", "beside");
    dir.write("pkg/d/e/f.inf", "further");
    std::filesystem::create_symlink("d/e", dir.file("pkg/inner")); // "inner\.." is the package folder
    using platform::FileRefusal;
    const struct {
        std::string name;
        FileRefusal refusal;
        std::string bytes; // read through the handle
    } cases[] = {
        { "sub.inf", FileRefusal::none, "inside" },
        { "SUB.INF", FileRefusal::none, "inside" },
        { "d\\..\\sub.inf", FileRefusal::none, "inside" },
        { "back.inf", FileRefusal::none, "deep" },
        { "..\\pkg\\d\\deep.inf", FileRefusal::none, "deep" },
        { "inner\\..\\sub.inf", FileRefusal::none, "inside" },
        { "missing\\..\\sub.inf", FileRefusal::none, "inside" },
        { "inner\\f.inf", FileRefusal::none, "further" },
        { "esc.inf", FileRefusal::outsideFolder, "" },
        { "alike.inf", FileRefusal::outsideFolder, "" },
        { "..\\out\\x.inf", FileRefusal::outsideFolder, "" },
        { "..\\missing.inf", FileRefusal::outsideFolder, "" },
        { dir.file("out/x.inf"), FileRefusal::outsideFolder, "" },
        { "C:\\x.inf", FileRefusal::outsideFolder, "" },
        { "", FileRefusal::outsideFolder, "" },
        { "missing.inf", FileRefusal::cannotOpen, "" },
        { "d", FileRefusal::notRegular, "" },
    };
    // Traced rows: "missing\..\sub.inf" opens because ".." is resolved in the text before any
    // lookup. "..\missing.inf" is refused as outside before its existence matters. "d" is a
    // folder, so it is notRegular. Expected error: 0 on success, 2 for cannotOpen, 5 for every
    // other refusal.
    for (const auto& row : cases) {
        FileRefusal refusal = FileRefusal::none;
        int error = 0;
        const platform::FileHandle file
            = platform::openRegularFileInFolder(package, row.name, refusal, error);
        EXPECT_EQ(refusal, row.refusal) << row.name;
        EXPECT_EQ(file.isOpen(), row.refusal == FileRefusal::none) << row.name;
        EXPECT_EQ(error,
            row.refusal == FileRefusal::none             ? 0
                : row.refusal == FileRefusal::cannotOpen ? 2
                                                         : 5)
            << row.name;
        std::string bytes;
        if (file.isOpen()) {
            // readOpenFile reads through the handle itself, never by the name again.
            EXPECT_EQ(platform::readOpenFile(file, 1024, bytes), FileRefusal::none) << row.name;
        }
        EXPECT_EQ(bytes, row.bytes) << row.name;
    }

    // The package folder reached through a link elsewhere: ".." is taken by the text of the path, so a name
    // that climbs out by the link's name and back in finds the package file.
    std::filesystem::create_directory(dir.file("links"));
    std::filesystem::create_symlink("../pkg", dir.file("links/alias"));
    // "..\alias" climbs to links by the text and comes back in through the link, and "inner\.."
    // collapses in the text to the alias folder, not to d.
    for (const char* name : { "sub.inf", "..\\alias\\sub.inf", "..\\alias\\inner\\..\\sub.inf" }) {
        FileRefusal refusal = FileRefusal::none;
        int error = 0;
        const platform::FileHandle file
            = platform::openRegularFileInFolder(dir.file("links/alias"), name, refusal, error);
        std::string bytes;
        EXPECT_EQ(refusal, FileRefusal::none) << "through a link: " << name;
        if (file.isOpen()) {
            EXPECT_EQ(platform::readOpenFile(file, 1024, bytes), FileRefusal::none) << name;
        }
        EXPECT_EQ(bytes, "inside") << "through a link: " << name;
    }

    // A name that leads outside once the file is open changes nothing: the handle reads and copies the
    // file that was judged, again and again from its start.
    FileRefusal refusal = FileRefusal::none;
    int error = 0;
    const platform::FileHandle file = platform::openRegularFileInFolder(package, "sub.inf", refusal, error);
    ASSERT_TRUE(file.isOpen());
    // sub.inf is now the link that leads outside, but the handle keeps the file that was judged.
    std::filesystem::rename(dir.file("pkg/esc.inf"), dir.file("pkg/sub.inf"));
    std::string bytes;
    for (int round = 0; round < 2; ++round) {
        // Each round reads and copies from offset 0, so the second round sees the whole content
        // again. copyFile from a handle returns 0 on success.
        EXPECT_EQ(platform::readOpenFile(file, 1024, bytes), FileRefusal::none);
        EXPECT_EQ(bytes, "inside");
        ASSERT_EQ(platform::copyFile(file, dir.file("copy.sys"), false), 0);
        EXPECT_EQ(kvotest::readFile(dir.file("copy.sys")), "inside");
    }
    // A new open by the same name now meets the link and is refused as outside.
    EXPECT_FALSE(platform::openRegularFileInFolder(package, "sub.inf", refusal, error).isOpen());
    EXPECT_EQ(refusal, FileRefusal::outsideFolder);
}

namespace {

// Another process's write lease on a file: an open of it by anyone else waits until the lease is given up
// (or the system's lease-break time, 45 s by default, has passed), unless it is made without waiting.
class LeaseHolder {
public:
    // The forked child tries to take a write lease and sends one byte on ready saying whether it
    // succeeded. It then blocks reading release until the parent closes its end and the read
    // returns. If either pipe or the fork fails, m_taken stays false.
    explicit LeaseHolder(const std::string& path)
    {
        int ready[2];
        int release[2];
        if (::pipe(ready) != 0)
            return;
        if (::pipe(release) != 0) {
            ::close(ready[0]);
            ::close(ready[1]);
            return;
        }
        m_pid = ::fork();
        if (m_pid == 0) {
            ::signal(SIGIO, SIG_IGN); // the holder keeps its lease when told to give it up
            ::close(ready[0]);
            ::close(release[1]);
            const int file = ::open(path.c_str(), O_RDONLY);
            // The byte is 1 only when both the open and the lease succeed.
            const char taken = file >= 0 && ::fcntl(file, F_SETLEASE, F_WRLCK) == 0 ? 1 : 0;
            (void)!::write(ready[1], &taken, 1);
            char end = 0;
            (void)!::read(release[0], &end, 1); // until the test closes its end
            ::_exit(0);
        }
        ::close(ready[1]);
        ::close(release[0]);
        m_release = release[1];
        char taken = 0;
        // If the child dies before writing, the read returns 0 and the lease counts as not taken.
        m_taken = m_pid > 0 && ::read(ready[0], &taken, 1) == 1 && taken == 1;
        ::close(ready[0]);
    }
    // Closing release ends the child's read, so it exits and gives up the lease; only then is it
    // reaped. Waiting first would hang forever.
    ~LeaseHolder()
    {
        if (m_release >= 0)
            ::close(m_release);
        if (m_pid > 0)
            ::waitpid(m_pid, nullptr, 0);
    }
    // A copy would close the same pipe end and reap the same child twice.
    LeaseHolder(const LeaseHolder&) = delete;
    LeaseHolder& operator=(const LeaseHolder&) = delete;
    bool taken() const { return m_taken; }

private:
    pid_t m_pid = -1;
    int m_release = -1;
    bool m_taken = false;
};

} // namespace

// The holder ignores SIGIO, so an open that waits would stall until the lease-break time. Each
// opener must refuse with cannotOpen within 20 s.
TEST(RegularFile, AFileUnderAnotherProcesssLeaseIsRefusedAtOnce)
{
    using Opener = std::function<platform::FileHandle(const kvotest::TempDir&, platform::FileRefusal&, int&)>;
    const struct {
        const char* name;
        Opener open;
    } cases[] = {
        { "by its path",
            [](const kvotest::TempDir& dir, platform::FileRefusal& refusal, int& error) {
                return platform::openRegularFile(dir.file("leased.sys"), refusal, error);
            } },
        { "in its folder",
            [](const kvotest::TempDir& dir, platform::FileRefusal& refusal, int& error) {
                return platform::openRegularFileInFolder(dir.path(), "leased.sys", refusal, error);
            } },
    };
    for (const auto& row : cases) {
        kvotest::TempDir dir;
        dir.write("leased.sys", "data");
        LeaseHolder lease(dir.file("leased.sys"));
        ASSERT_TRUE(lease.taken()) << row.name << ": no lease on the test's own file";
        platform::FileRefusal refusal = platform::FileRefusal::none;
        int error = 0;
        const auto start = std::chrono::steady_clock::now();
        const platform::FileHandle file = row.open(dir, refusal, error);
        const double seconds
            = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        EXPECT_FALSE(file.isOpen()) << row.name;
        EXPECT_EQ(refusal, platform::FileRefusal::cannotOpen) << row.name;
        EXPECT_LT(seconds, 20.0) << row.name << ": waited on the lease";
    }
}
