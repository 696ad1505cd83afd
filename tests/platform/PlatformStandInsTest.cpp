// The registry store written back, the folders under the system drive and the containment rules.
#include "OwnDrive.h"

#include "platform/FileOperations.h"
#include "platform/Registry.h"
#include "platform/RegistryUpdate.h"
#include "platform/SystemFolders.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using kvotest::OwnDrive;

// The values are chosen so they need escaping in the text store: quotes and backslashes, a CR-LF
// inside a string, an empty entry in a multi-string, and the bytes 0 and 0xFF in binary data.
TEST(RegistryStore, WritesAndReadsBackEveryKind)
{
    OwnDrive drive;
    const std::string key = "HKLM\\SYSTEM\\CurrentControlSet\\Services\\KvoDrv";
    // The && chain stops at the first write that fails. The lambda then returns false, and
    // updateSystem writes nothing back for the whole change.
    ASSERT_TRUE(platform::Registry::updateSystem([&](platform::Registry& r) {
        return r.writeString(key, "DisplayName", "Kvo \"driver\" \\ one")
            && r.writeString(key, "ImagePath", "%SystemRoot%\\x.sys", platform::Registry::Kind::ExpandString)
            && r.writeString(key, "Lines", "a\r\nb") && r.writeDword(key, "Start", 3)
            && r.writeMultiString(key, "List", { "one", "", "two" })
            && r.writeBinary(key, "Raw", { 0, 0xFF, 7 }) && r.createKey(key + "\\Enum\\Empty");
    }));
    const platform::Registry r = platform::Registry::system();
    std::string text;
    // Value names are looked up ignoring case, so "displayname" finds DisplayName.
    ASSERT_TRUE(r.readString(key, "displayname", text));
    EXPECT_EQ(text, "Kvo \"driver\" \\ one");
    // readString accepts only the plain string kind. readAnyString also takes the expandable kind
    // and returns its text unexpanded.
    EXPECT_FALSE(r.readString(key, "ImagePath", text)) << "an expandable string is not a plain one";
    ASSERT_TRUE(r.readAnyString(key, "ImagePath", text));
    EXPECT_EQ(text, "%SystemRoot%\\x.sys");
    ASSERT_TRUE(r.readString(key, "Lines", text));
    EXPECT_EQ(text, "a\r\nb");
    std::uint32_t number = 0;
    ASSERT_TRUE(r.readDword(key, "START", number));
    EXPECT_EQ(number, 3u);
    std::vector<std::string> list;
    ASSERT_TRUE(r.readMultiString(key, "List", list));
    // The empty entry written between "one" and "two" does not come back: the list read has two
    // members.
    EXPECT_EQ(list, (std::vector<std::string> { "one", "two" }));
    // Key lookups ignore case, and a key with no values is still present after the store has been
    // written and read back.
    EXPECT_TRUE(r.keyExists(key + "\\enum\\empty")) << "an empty key survives the file";
    // HKEY_LOCAL_MACHINE and HKLM address the same root, and sub-key names come back spelled as
    // written.
    EXPECT_EQ(r.subKeys("HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services"),
        (std::vector<std::string> { "KvoDrv" }))
        << "names keep their case";
    // text() renders the store with section headers that use the long root name.
    EXPECT_NE(r.text().find("[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\KvoDrv]"),
        std::string::npos);
}

TEST(RegistryStore, DeletesAndRefusedChanges)
{
    OwnDrive drive;
    ASSERT_TRUE(platform::Registry::updateSystem([](platform::Registry& r) {
        // A\B\C, A\B and AB are set up so that deleting A\B must not touch AB, whose name begins
        // with the same letters.
        return r.writeDword("HKLM\\A\\B\\C", "x", 1) && r.writeDword("HKLM\\A\\B", "y", 2)
            && r.writeDword("HKLM\\AB", "z", 3);
    }));
    // The store lives at KVOSYSTEM/registry.reg under the drive. Its bytes are kept here to
    // compare after a refused change.
    const std::string before = kvotest::readFile(drive.file("KVOSYSTEM/registry.reg"));
    // deleteTree runs, but the lambda returns false, so the whole change is dropped and the file
    // stays byte for byte as before.
    EXPECT_FALSE(platform::Registry::updateSystem([](platform::Registry& r) {
        r.deleteTree("HKLM\\A");
        return false;
    }));
    EXPECT_EQ(kvotest::readFile(drive.file("KVOSYSTEM/registry.reg")), before)
        << "a refused change is not written";
    // deleteTree matches "hklm\a\b" ignoring case and removes the key together with every key
    // below it.
    ASSERT_TRUE(
        platform::Registry::updateSystem([](platform::Registry& r) { return r.deleteTree("hklm\\a\\b"); }));
    const platform::Registry r = platform::Registry::system();
    EXPECT_FALSE(r.keyExists("HKLM\\A\\B\\C"));
    EXPECT_FALSE(r.keyExists("HKLM\\A\\B"));
    EXPECT_TRUE(r.keyExists("HKLM\\AB")) << "a sibling with the same prefix stays";
    platform::Registry copy = r;
    // deleteValue matches names ignoring case, so "Z" removes z and the second call finds nothing
    // and returns false. Deleting an absent key also returns false.
    EXPECT_TRUE(copy.deleteValue("HKLM\\AB", "Z"));
    EXPECT_FALSE(copy.deleteValue("HKLM\\AB", "z"));
    EXPECT_FALSE(copy.deleteTree("HKLM\\Nothing"));
}

TEST(RegistryStore, AnUpdateIsReadOnceAndWrittenOnceUnderTheLock)
{
    OwnDrive drive;
    ASSERT_TRUE(platform::Registry::updateSystem(
        [](platform::Registry& r) { return r.writeDword("HKLM\\Kvo", "Old", 1); }));
    const std::string store = drive.file("KVOSYSTEM/registry.reg");
    const std::string before = kvotest::readFile(store);
    // Returns the store's inode, or 0 when it cannot be stat'd. A different inode after commit
    // shows the file was replaced rather than rewritten in place.
    auto inode = [&] {
        struct stat st { };
        return ::stat(store.c_str(), &st) == 0 ? st.st_ino : 0;
    };
    const ino_t first = inode();
    // The probe opens the lock file on a new descriptor and tries a non-blocking exclusive flock.
    // flock locks belong to open file descriptions, so the probe is refused even though the update
    // in this same process holds the lock. A lock file that cannot be opened counts as not taken.
    auto lockTaken = [&] {
        const int fd = ::open(drive.file("KVOSYSTEM/registry.reg.lock").c_str(), O_RDWR | O_CLOEXEC);
        const bool taken = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) != 0;
        if (fd >= 0)
            ::close(fd);
        return taken;
    };
    {
        platform::RegistryUpdate update;
        // Constructing a RegistryUpdate takes no lock; the lock is taken by the first apply.
        EXPECT_FALSE(lockTaken()) << "nothing is locked before the first change";
        EXPECT_TRUE(update.apply([](platform::Registry& r) { return r.writeDword("HKLM\\Kvo", "A", 2); }));
        // A change that returns false is dropped alone. The update stays open, and the first
        // change is kept.
        EXPECT_FALSE(update.apply([](platform::Registry&) { return false; }));
        // Traced: Old=1 comes from the store and A=2 from the first change, so B is written as
        // 2+1=3.
        EXPECT_TRUE(update.apply([](platform::Registry& r) {
            std::uint32_t a = 0;
            return r.readDword("HKLM\\Kvo", "Old", a) && r.readDword("HKLM\\Kvo", "A", a)
                && r.writeDword("HKLM\\Kvo", "B", a + 1);
        })) << "a change sees the store and the changes before it";
        EXPECT_TRUE(lockTaken()) << "the lock is held from the first change to the commit";
        // While the update is open, the store's bytes and inode stay as they were.
        EXPECT_EQ(kvotest::readFile(store), before) << "nothing is written before the commit";
        EXPECT_EQ(inode(), first);
        EXPECT_TRUE(update.commit());
        EXPECT_FALSE(lockTaken());
    }
    std::uint32_t number = 0;
    platform::Registry r = platform::Registry::system();
    EXPECT_TRUE(r.readDword("HKLM\\Kvo", "Old", number));
    EXPECT_TRUE(r.readDword("HKLM\\Kvo", "B", number));
    EXPECT_EQ(number, 3u);
    const ino_t written = inode();
    EXPECT_NE(written, first) << "the store is replaced by a new file";
    {
        // An update whose only change was refused still commits successfully, with nothing to
        // write. The update named dropped is destroyed without a commit, which discards value C
        // and releases the lock.
        platform::RegistryUpdate refused;
        EXPECT_FALSE(refused.apply([](platform::Registry&) { return false; }));
        EXPECT_TRUE(refused.commit());
        platform::RegistryUpdate dropped;
        EXPECT_TRUE(dropped.apply([](platform::Registry& r) { return r.writeDword("HKLM\\Kvo", "C", 4); }));
    }
    // An exception thrown by a change passes out of apply. The update's destructor then discards
    // value D and releases the lock.
    EXPECT_THROW(
        {
            platform::RegistryUpdate throwing;
            throwing.apply([](platform::Registry& r) {
                r.writeDword("HKLM\\Kvo", "D", 5);
                throw std::runtime_error("change failed");
                return true;
            });
        },
        std::runtime_error);
    EXPECT_EQ(inode(), written) << "an update without a change, never committed or left by an exception, "
                                   "writes nothing";
    EXPECT_FALSE(platform::Registry::system().valueExists("HKLM\\Kvo", "C"));
    EXPECT_FALSE(platform::Registry::system().valueExists("HKLM\\Kvo", "D"));
    EXPECT_FALSE(lockTaken());

    // A new file that cannot be made leaves the store as it was.
    const std::string kept = kvotest::readFile(store);
    // A folder at the ".new" path stands where commit must create its new file. commit returns
    // false, the store keeps its content, and the lock is still released.
    ASSERT_TRUE(std::filesystem::create_directory(store + ".new"));
    platform::RegistryUpdate failing;
    EXPECT_TRUE(failing.apply([](platform::Registry& r) { return r.deleteTree("HKLM\\Kvo"); }));
    EXPECT_FALSE(failing.commit());
    EXPECT_EQ(kvotest::readFile(store), kept);
    EXPECT_FALSE(lockTaken());
}

TEST(RegistryStore, AStoreThatCannotBeReadWholeIsNotReplaced)
{
    // Taken for an empty store, it would be written back with the new values alone. The update fails at
    // once, as when the store cannot be locked, and leaves it as it is; a reader finds it empty, without
    // waiting on a pipe or meeting a failed read.
    const struct {
        const char* name;
        // make turns the store path into something that is not a readable regular file.
        std::function<void(const std::string&)> make;
    } cases[] = {
        { "Folder", [](const std::string& store) { std::filesystem::create_directory(store); } },
        { "Pipe", [](const std::string& store) { ASSERT_EQ(0, ::mkfifo(store.c_str(), 0600)); } },
        // A file whose reads from its start fail (EIO: page 0 is never mapped).
        { "ReadFails",
            [](const std::string& store) { std::filesystem::create_symlink("/proc/self/mem", store); } },
        { "LinkLoop",
            [](const std::string& store) { std::filesystem::create_symlink("registry.reg", store); } },
    };
    for (const auto& row : cases) {
        // Each row gets its own drive, so the odd store of one row never meets another row.
        OwnDrive drive;
        const std::string store = drive.file("KVOSYSTEM/registry.reg");
        std::filesystem::create_directories(drive.file("KVOSYSTEM"));
        row.make(store);
        // symlink_status compares the entry itself, so a link is not followed into a loop or into
        // /proc.
        const auto before = std::filesystem::symlink_status(store).type();
        // A store that cannot be read whole is seen as empty, with no HKLM key.
        EXPECT_FALSE(platform::Registry::system().keyExists("HKLM")) << row.name;
        bool called = false;
        EXPECT_FALSE(platform::Registry::updateSystem([&](platform::Registry& r) {
            called = true;
            return r.writeDword("HKLM\\Kvo", "New", 1);
        })) << row.name;
        // The change must never run: the update fails before anything is loaded.
        EXPECT_FALSE(called) << row.name;
        EXPECT_EQ(std::filesystem::symlink_status(store).type(), before) << row.name;
        EXPECT_FALSE(std::filesystem::exists(store + ".new")) << row.name;
        // With the odd entry removed, an ordinary update has to succeed. That shows the failed
        // attempt did not keep the lock.
        std::filesystem::remove(store);
        const bool again = platform::Registry::updateSystem(
            [](platform::Registry& r) { return r.writeDword("HKLM\\Kvo", "New", 1); });
        EXPECT_TRUE(again) << row.name << ": the lock was dropped";
    }
}

TEST(RegistryStore, AnUpdateBegunWhileTheThreadHoldsTheStoreFailsAtOnce)
{
    // A change whose work makes another update of the store (or one made between the changes of an open
    // update) would wait on the lock its own thread holds; it fails instead, and the open update goes on.
    OwnDrive drive;
    platform::RegistryUpdate update;
    // nested runs a complete updateSystem on the calling thread.
    auto nested = [](const char* name) {
        return platform::Registry::updateSystem(
            [&](platform::Registry& r) { return r.writeDword("HKLM\\Kvo", name, 1); });
    };
    EXPECT_TRUE(update.apply([&](platform::Registry& r) {
        // Inside a change this thread holds the lock, so nested returns false at once and writes
        // nothing. The outer change still goes in.
        EXPECT_FALSE(nested("Inside"));
        return r.writeDword("HKLM\\Kvo", "Outer", 1);
    }));
    EXPECT_FALSE(nested("Between"));
    // The other thread blocks on the lock until the commit. It is joined only after commit,
    // because joining earlier would wait forever on a thread that is itself waiting for the
    // commit.
    std::thread other([&] { EXPECT_TRUE(nested("Other")) << "another thread waits for the commit"; });
    EXPECT_TRUE(update.apply([](platform::Registry& r) { return r.writeDword("HKLM\\Kvo", "Last", 2); }));
    EXPECT_TRUE(update.commit());
    other.join();
    EXPECT_TRUE(nested("After"));
    const platform::Registry r = platform::Registry::system();
    for (const char* name : { "Outer", "Last", "Other", "After" })
        EXPECT_TRUE(r.valueExists("HKLM\\Kvo", name)) << name;
    // Neither attempt made while this thread held the store left a value behind.
    EXPECT_FALSE(r.valueExists("HKLM\\Kvo", "Inside"));
    EXPECT_FALSE(r.valueExists("HKLM\\Kvo", "Between"));
}

TEST(RegistryStore, PendingRenameIsRecordedAsWindowsDoes)
{
    OwnDrive drive;
    ASSERT_TRUE(platform::moveFileAtRestart("C:\\WINDOWS\\KVO1.tmp", "C:\\WINDOWS\\kvodrv.sys"));
    ASSERT_TRUE(platform::moveFileAtRestart("C:\\a", "C:\\b"));
    // An empty destination is refused and adds nothing, so exactly four entries remain.
    EXPECT_FALSE(platform::moveFileAtRestart("C:\\a", ""));
    std::vector<std::string> pairs;
    ASSERT_TRUE(platform::Registry::system().readMultiString(
        "HKLM\\SYSTEM\\CurrentControlSet\\Control\\Session Manager", "PendingFileRenameOperations", pairs));
    EXPECT_EQ(pairs,
        (std::vector<std::string> { "\\??\\C:\\WINDOWS\\KVO1.tmp", "!\\??\\C:\\WINDOWS\\kvodrv.sys",
            "\\??\\C:\\a", "!\\??\\C:\\b" }));
}

TEST(SystemFolders, PathsStayInsideTheirFolder)
{
    const struct {
        const char* path;
        bool relative;
    } relatives[] = {
        { "kvodrv.sys", true },
        { "sub\\kvodrv.sys", true },
        { ".\\a.sys", true },
        { "..\\a.sys", false },
        { "sub\\..\\..\\a.sys", false },
        { "sub/../a.sys", false },
        { "\\WINDOWS\\a.sys", false },
        { "/etc/passwd", false },
        { "C:a.sys", false },
        { "C:\\a.sys", false },
        { "", false },
        { ".", false },
    };
    // The rows accept plain names, sub-paths and a leading ".\". They refuse a leading "..", a
    // climb past the start, the slash form containing "..", rooted paths, both drive forms, an
    // empty path and ".".
    for (const auto& row : relatives)
        EXPECT_EQ(row.relative, platform::isContainedRelativePath(row.path)) << row.path;

    // Separators "/" and "\" count alike, case is ignored, and a trailing separator on the folder
    // does not matter. The match must end at a component boundary, so /drive2 is not inside
    // /drive, and a path containing ".." is refused.
    EXPECT_TRUE(platform::isInsideFolder("/drive/WINDOWS/x", "/drive"));
    EXPECT_TRUE(platform::isInsideFolder("/Drive\\windows", "/drive/")) << "compared without regard to case";
    EXPECT_TRUE(platform::isInsideFolder("C:\\WINDOWS", "C:"));
    EXPECT_FALSE(platform::isInsideFolder("/drive2/x", "/drive"));
    EXPECT_FALSE(platform::isInsideFolder("/drive/../etc", "/drive"));
    EXPECT_FALSE(platform::isInsideFolder("drive/x", "/drive"))
        << "a relative path is not inside an absolute folder";

    OwnDrive drive;
    // With the drive in place, the system folders are built from drive.path() with backslashes.
    EXPECT_EQ(platform::systemRootFolder(), drive.path() + "\\WINDOWS");
    EXPECT_EQ(platform::systemFolder(), drive.path() + "\\WINDOWS\\system32");
    EXPECT_TRUE(platform::isInsideFolder(platform::programFilesFolder(), platform::systemDrive()));
    EXPECT_TRUE(platform::isInsideFolder(platform::allUsersProfileFolder(), platform::systemDrive()));
}

// Two threads each make 40 separate updates, and all 80 values must be present. Each
// read-modify-write has to happen under the lock, so that neither writer saves a stale copy over
// the other's values.
TEST(RegistryStore, ConcurrentUpdatesAreNotLost)
{
    OwnDrive drive;
    auto writer = [](const char* name) {
        for (std::uint32_t i = 0; i < 40; ++i)
            platform::Registry::updateSystem([&](platform::Registry& r) {
                return r.writeDword("HKLM\\Kvo", name + std::to_string(i), i);
            });
    };
    std::thread first(writer, "a");
    std::thread second(writer, "b");
    first.join();
    second.join();
    const platform::Registry r = platform::Registry::system();
    for (std::uint32_t i = 0; i < 40; ++i) {
        std::uint32_t value = 0;
        EXPECT_TRUE(r.readDword("HKLM\\Kvo", "a" + std::to_string(i), value)) << i;
        EXPECT_TRUE(r.readDword("HKLM\\Kvo", "b" + std::to_string(i), value)) << i;
    }
}

TEST(RegistryStore, NamesWithLineBreaksStayNamesThroughTheFile)
{
    OwnDrive drive;
    const std::string key = "HKLM\\SOFTWARE\\Kvo";
    // If written out raw, this value name would read as a section header followed by a value line.
    // It must stay a single name.
    const std::string injected = "x\r\n[HKEY_LOCAL_MACHINE]\r\n\"Moved\"=dword:00000001";
    // The key name holds a bare LF, a CR-LF and header-like text. Reading it back must not produce
    // an Evil key.
    const std::string oddKey = key + "\\line\nbreak\r\n[HKEY_LOCAL_MACHINE\\Evil]";
    const std::string quotedKey = "\"HKLM\\Quoted\"";
    ASSERT_TRUE(platform::Registry::updateSystem([&](platform::Registry& r) {
        return r.writeDword(key, injected, 7) && r.writeDword(key, "Moved", 2)
            && r.writeString(key, "a\rb\nc", "text") && r.writeDword(oddKey, "n\r", 3)
            && r.writeDword(quotedKey, "q", 4);
    }));
    platform::Registry r = platform::Registry::system();
    std::uint32_t number = 0;
    ASSERT_TRUE(r.readDword(key, injected, number));
    EXPECT_EQ(number, 7u);
    ASSERT_TRUE(r.readDword(key, "Moved", number));
    EXPECT_EQ(number, 2u) << "no value lands under another key";
    std::string text;
    ASSERT_TRUE(r.readString(key, "a\rb\nc", text));
    EXPECT_EQ(text, "text");
    ASSERT_TRUE(r.readDword(oddKey, "n\r", number));
    EXPECT_EQ(number, 3u);
    ASSERT_TRUE(r.readDword(quotedKey, "q", number)) << "a key name that begins with a quote";
    EXPECT_EQ(number, 4u);
    // None of the crafted text became a key or a value of its own.
    EXPECT_FALSE(r.keyExists("HKLM\\Evil"));
    EXPECT_EQ(r.subKeys("HKLM\\SOFTWARE"), (std::vector<std::string> { "Kvo" }));
    EXPECT_FALSE(r.valueExists("HKEY_LOCAL_MACHINE", "Moved"));
    // Deleting the key takes every value and key below it along.
    ASSERT_TRUE(platform::Registry::updateSystem([&](platform::Registry& store) {
        return store.deleteTree(key) && store.deleteTree(quotedKey);
    }));
    r = platform::Registry::system();
    // SOFTWARE, which held only Kvo, is not reported once Kvo is gone. HKLM has no sub-keys left,
    // because the quoted key was deleted too.
    EXPECT_FALSE(r.keyExists("HKLM\\SOFTWARE"));
    EXPECT_FALSE(r.valueExists("HKEY_LOCAL_MACHINE", "Moved"));
    EXPECT_TRUE(r.subKeys("HKLM").empty());
}

TEST(RegistryStore, StoreFilesOfTheEarlierFormReadAsBefore)
{
    // loadText parses store text in memory only.
    platform::Registry r;
    r.loadText("Windows Registry Editor Version 5.00\r\n"
               "\r\n"
               "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Kvo\\run\\new]\r\n"
               "\"a\\\\rb\"=\"C:\\\\run\\\\new \\\"x\\\"\"\r\n"
               "@=dword:00000001\r\n");
    std::string text;
    // Traced: the file text a\\rb decodes to the name a\rb, a backslash followed by r, not a
    // carriage return. The value decodes to C:\run\new "x".
    ASSERT_TRUE(r.readString("HKLM\\SOFTWARE\\Kvo\\run\\new", "a\\rb", text));
    EXPECT_EQ(text, "C:\\run\\new \"x\"");
    // "@" stands for the default value, which is found under the empty name.
    EXPECT_TRUE(r.valueExists("HKLM\\SOFTWARE\\Kvo\\run\\new", ""));
    EXPECT_EQ(r.subKeys("HKLM\\SOFTWARE\\Kvo\\run"), (std::vector<std::string> { "new" }));
}
