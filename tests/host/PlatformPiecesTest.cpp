// The platform pieces the host relies on: registry stand-in, removable media, library paths, shutdown
// arguments, the exclusive log lock, the held-back standard error and the process's command line.
#include "TempDir.h"

#include "platform/CommandLine.h"
#include "platform/ExclusiveFile.h"
#include "platform/Library.h"
#include "platform/Registry.h"
#include "platform/RemovableMedia.h"
#include "platform/Shutdown.h"
#include "platform/StandardErrorHold.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <fcntl.h>
#include <unistd.h>

// Registry-export text: a line starting with a semicolon is a comment, a backslash-escaped quote
// inside a string is a quote, dword values are hex (0000001e reads as 30), a key may end in a
// backslash or CRLF, and @ is the default value, read with an empty name.
TEST(Registry, KeysValuesAndAliases)
{
    platform::Registry registry;
    registry.loadText("; comment\n"
                      "[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Control\\MiniNT]\n"
                      "\"Mode\"=\"pe \\\"x\\\"\"\n"
                      "\"Count\"=dword:0000001e\n"
                      "[HKCU\\Software\\Vendor\\]\r\n"
                      "@=\"default\"\r\n");
    EXPECT_TRUE(registry.keyExists("HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Control\\MiniNT"));
    // Key paths match whatever their case, and HKLM and HKCU stand for the full root names.
    EXPECT_TRUE(registry.keyExists("hklm\\system\\currentcontrolset\\control\\minint"));
    EXPECT_TRUE(registry.keyExists("HKLM\\SYSTEM\\CurrentControlSet")) << "a parent of a listed key exists";
    // The parents of a listed key exist, but neither a shortened last name nor a longer one does.
    EXPECT_FALSE(registry.keyExists("HKLM\\SYSTEM\\CurrentControlSet\\Control\\MiniN"));
    EXPECT_FALSE(registry.keyExists("HKLM\\SYSTEM\\CurrentControlSet\\Control\\MiniNT2"));
    EXPECT_FALSE(registry.keyExists(""));
    std::string text;
    EXPECT_TRUE(registry.readString("HKLM\\SYSTEM\\CurrentControlSet\\Control\\MiniNT", "mode", text));
    EXPECT_EQ(text, "pe \"x\"");
    std::uint32_t number = 0;
    EXPECT_TRUE(registry.readDword("HKLM\\SYSTEM\\CurrentControlSet\\Control\\MiniNT", "Count", number));
    EXPECT_EQ(number, 30u);
    // A value is read only through its own type: the dword is not a string.
    EXPECT_FALSE(registry.readString("HKLM\\SYSTEM\\CurrentControlSet\\Control\\MiniNT", "Count", text));
    EXPECT_TRUE(registry.readString("HKEY_CURRENT_USER\\Software\\Vendor", "", text));
    EXPECT_EQ(text, "default");
}

TEST(Registry, MultiStringValues)
{
    platform::Registry registry;
    // "Terminal Server", "Blade" and an empty string that ends the list; the second line continues the first.
    registry.loadText(
        "[HKLM\\System\\CurrentControlSet\\Control\\ProductOptions]\n"
        "\"ProductSuite\"=hex(7):54,00,65,00,72,00,6d,00,69,00,6e,00,61,00,6c,00,20,00,53,00,\\\n"
        "  65,00,72,00,76,00,65,00,72,00,00,00,42,00,6c,00,61,00,64,00,65,00,00,00,00,00\n"
        "\"Broken\"=hex(7):zz\n"
        "\"Text\"=\"x\"\n");
    // The key here differs in case from the loaded one, and value names match whatever their case
    // too.
    const std::string key = "HKLM\\SYSTEM\\CurrentControlSet\\Control\\ProductOptions";
    std::vector<std::string> suites;
    ASSERT_TRUE(registry.readMultiString(key, "productsuite", suites));
    EXPECT_EQ(suites, (std::vector<std::string> { "Terminal Server", "Blade" }));
    EXPECT_FALSE(registry.readMultiString(key, "Broken", suites)) << "an unreadable list is left out";
    EXPECT_FALSE(registry.readMultiString(key, "Text", suites)) << "a string is not a multi-string";
    std::string text;
    // A multi-string cannot be read as a plain string.
    EXPECT_FALSE(registry.readString(key, "ProductSuite", text));
}

TEST(Registry, SystemStoreLivesOnTheSystemDrive)
{
    kvotest::TempDir drive;
    std::string saved = std::getenv("SYSTEMDRIVE");
    ::setenv("SYSTEMDRIVE", drive.path().c_str(), 1);
    // The store path joins SYSTEMDRIVE and the fixed name with a backslash.
    EXPECT_EQ(platform::Registry::systemStorePath(), drive.path() + "\\KVOSYSTEM\\registry.reg");
    EXPECT_FALSE(platform::Registry::system().keyExists("HKLM\\SYSTEM")) << "no store: an empty registry";
    // Written in other letter case than systemStorePath gives; it is still found, and system()
    // called again sees it after the earlier call found no file.
    drive.write("kvosystem/Registry.REG", "[HKLM\\SYSTEM\\Setup]\n");
    EXPECT_TRUE(platform::Registry::system().keyExists("HKLM\\SYSTEM\\Setup"));
    ::setenv("SYSTEMDRIVE", saved.c_str(), 1);
}

TEST(RemovableMedia, FloppyOrOpticalDrivesWithMedia)
{
    struct Device {
        const char* name;
        const char* removable;
        const char* type;
        const char* size;
    };
    struct Row {
        const char* case_;
        std::vector<Device> devices;
        bool expected;
    };
    // Each row builds a folder laid out like /sys/block, one subfolder per device holding
    // removable, size and sometimes device/type. As the rows expect, only floppy (fd) and optical
    // (sr, or device type 5) drives count, and only with a nonzero size; the removable flag alone,
    // as for a USB stick or card, is not enough, and an optical drive counts even when marked not
    // removable.
    const Row rows[] = {
        { "fixed disks only", { { "sda", "0", "0", "1000" }, { "nvme0n1", "0", nullptr, "5000" } }, false },
        { "empty card reader", { { "sdb", "1", "0", "0" } }, false },
        { "card in the reader", { { "sda", "0", "0", "1000" }, { "sdb", "1", "0", "2048" } }, false },
        { "USB stick", { { "sdc", "1", "0", "15728640" } }, false },
        { "MMC card", { { "mmcblk0", "1", nullptr, "31116288" } }, false },
        { "disk in the floppy drive", { { "fd0", "1", nullptr, "2880" } }, true },
        { "empty floppy drive", { { "fd0", "1", nullptr, "0" } }, false },
        { "disc beside a USB stick", { { "sdb", "1", "0", "2048" }, { "sr0", "1", "5", "700" } }, true },
        { "empty optical drive", { { "sr0", "1", "5", "0" } }, false },
        { "disc in the optical drive", { { "sr0", "0", "5", "1400" } }, true },
        { "optical by device type", { { "vdx", "0", "5", "10" } }, true },
    };
    for (const Row& row : rows) {
        // A fresh folder per row keeps one row's devices out of the next.
        kvotest::TempDir sys;
        for (const Device& d : row.devices) {
            std::string base = std::string(d.name) + "/";
            sys.write(base + "removable", std::string(d.removable) + "\n");
            sys.write(base + "size", std::string(d.size) + "\n");
            if (d.type != nullptr)
                sys.write(base + "device/type", std::string(d.type) + "\n");
        }
        EXPECT_EQ(platform::hasMediaInRemovableDrive(sys.path()), row.expected) << row.case_;
    }
    // A missing folder means no media rather than an error.
    EXPECT_FALSE(platform::hasMediaInRemovableDrive("/nonexistent/sys/block"));
}

TEST(Library, BareAndRelativeNamesGetTheCurrentFolder)
{
    // Absolute paths and names starting with ./ or ../ are kept; any other name is put under ./
    // with its backslashes turned into slashes.
    EXPECT_EQ(platform::libraryLoadPath("/opt/kvo/Vorpane.so"), "/opt/kvo/Vorpane.so");
    EXPECT_EQ(platform::libraryLoadPath("./Vorpane.so"), "./Vorpane.so");
    EXPECT_EQ(platform::libraryLoadPath("../lib/Vorpane.so"), "../lib/Vorpane.so");
    EXPECT_EQ(platform::libraryLoadPath("nosuchfolder\\Vorpane.so"), "./nosuchfolder/Vorpane.so");
    EXPECT_EQ(platform::libraryLoadPath("NoSuchLibrary.so"), "./NoSuchLibrary.so");
    // An empty name stays empty, without the ./ prefix.
    EXPECT_EQ(platform::libraryLoadPath(""), "");
    std::string error;
    // A failed load returns null and writes an error that names the library.
    EXPECT_EQ(platform::loadLibrary("NoSuchLibrary.so", &error), nullptr);
    EXPECT_NE(error.find("NoSuchLibrary.so"), std::string::npos);
    // A null handle yields a null symbol.
    EXPECT_EQ(platform::librarySymbol(nullptr, "x"), nullptr);
}

TEST(Shutdown, ArgumentsRoundTheSecondsUpToMinutes)
{
    struct Row {
        unsigned seconds;
        const char* when;
    };
    // Seconds round up to whole minutes: 61 gives +2, 60 gives +1, 0 gives now, and the largest
    // unsigned value gives 71582789, the ceiling of 4294967295 / 60.
    const Row rows[] = { { 0, "now" }, { 1, "+1" }, { 59, "+1" }, { 60, "+1" }, { 61, "+2" }, { 3600, "+60" },
        { 4294967295u, "+71582789" } };
    for (const Row& row : rows) {
        std::vector<std::string> expected { "/sbin/shutdown", "-r", "--", row.when, "bye" };
        EXPECT_EQ(platform::shutdownCommand("bye", row.seconds), expected) << row.seconds;
    }
    std::vector<std::string> noMessage { "/sbin/shutdown", "-r", "--", "now" };
    // An empty message adds no argument after the time.
    EXPECT_EQ(platform::shutdownCommand("", 0), noMessage);
    // A message that looks like an option (power off, cancel) stays an argument after "--".
    std::vector<std::string> optionLike { "/sbin/shutdown", "-r", "--", "+1", "-h" };
    EXPECT_EQ(platform::shutdownCommand("-h", 30), optionLike);
}

TEST(ExclusiveFile, SharedWithNobodyWhileOpen)
{
    kvotest::TempDir dir;
    std::string path = dir.path() + "/Log.txt";
    // While first holds the file, another open of it fails.
    platform::ExclusiveFile first;
    ASSERT_TRUE(first.open(path));
    platform::ExclusiveFile second;
    EXPECT_FALSE(second.open(path));
    EXPECT_TRUE(first.append("ab", 2));
    first.close();
    // Reopening after close appends rather than truncating, so both writes end up in one file as
    // abcd.
    ASSERT_TRUE(second.open(dir.path() + "/LOG.TXT")) << "the existing name is found whatever its case";
    EXPECT_TRUE(second.append("cd", 2));
    second.close();
    EXPECT_EQ(kvotest::readFile(path), "abcd");
    // After close, append fails, and open does not create missing folders.
    EXPECT_FALSE(second.append("x", 1));
    EXPECT_FALSE(second.open(dir.path() + "/missing/folder/file"));
}

TEST(CommandLine, ArgumentsOfThisProcess)
{
    // The first argument is the test program, named test_host, and commandLineAfterProgram leaves
    // that name out.
    std::vector<std::string> args = platform::processArguments();
    ASSERT_FALSE(args.empty());
    EXPECT_NE(args[0].find("test_host"), std::string::npos);
    std::u16string after = platform::commandLineAfterProgram();
    EXPECT_EQ(after.find(u"test_host"), std::u16string::npos);
}

TEST(StandardErrorHold, DropsOrShowsWhatWasWrittenWhileHeld)
{
    struct Row {
        int mode; // 0 released without showing, 1 released showing, 2 ended by the destructor
        const char* expected;
    };
    // Mode 0 drops both the stdio line and the raw write made while held; modes 1 and 2 put them
    // back in order before after, so a hold that is never released shows what it held when it is
    // destroyed.
    const Row rows[] = { { 0, "before\nafter\n" }, { 1, "before\nheld\ndirect\nafter\n" },
        { 2, "before\nheld\ndirect\nafter\n" } };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.mode);
        kvotest::TempDir dir;
        const std::string path = dir.path() + "/stderr.txt";
        // Standard error goes to this file for the row and is put back from saved at the end, so
        // later tests print normally.
        const int file = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ASSERT_GE(file, 0);
        // Flushing before the swap keeps earlier buffered output out of the file.
        std::fflush(stderr);
        const int saved = ::dup(STDERR_FILENO);
        ASSERT_GE(saved, 0);
        ASSERT_GE(::dup2(file, STDERR_FILENO), 0);
        std::fputs("before\n", stderr);
        {
            platform::StandardErrorHold hold;
            std::fputs("held\n", stderr);
            // A library's own write to the descriptor is held back too.
            EXPECT_EQ(::write(STDERR_FILENO, "direct\n", 7), 7);
            if (row.mode != 2)
                hold.release(row.mode == 1);
        }
        std::fputs("after\n", stderr);
        // Flush so that after reaches the file before the descriptor is put back.
        std::fflush(stderr);
        ::dup2(saved, STDERR_FILENO);
        ::close(saved);
        ::close(file);
        std::ifstream in(path);
        std::stringstream text;
        text << in.rdbuf();
        EXPECT_EQ(text.str(), row.expected);
    }
}
