// Choosing and binding the plug-in: the interface-version rule, the install entry points, the exports.
#include "HostTestSupport.h"

#include "CurrentFolder.h"
#include "PeImage.h"
#include "SetupDll.h"
#include "SetupDllFile.h"

#include <filesystem>

using kvotest::HostTest;

namespace {

// Exact string comparison, so a recorded call only matches when its arguments match too.
bool contains(const std::vector<std::string>& calls, const std::string& call)
{
    return std::find(calls.begin(), calls.end(), call) != calls.end();
}

// Returns the first recorded call that starts with "Install", which also catches "Install2 ..."
// and "Install3 ...". An empty string means no install entry point was called, and rows with a
// refused version expect exactly that.
std::string installCall(const std::vector<std::string>& calls)
{
    for (const std::string& c : calls) {
        if (c.rfind("Install", 0) == 0)
            return c;
    }
    return std::string();
}

using kvotest::CurrentFolder;

} // namespace

// Each row scripts the interface version the plug-in reports. Versions 100, 200 and 300 pick
// Install, Install2 and Install3, each later one passing more arguments. Versions 150 and -1 pick
// none and end the run with 0, yet WrapUp is still expected.
TEST_F(HostTest, InterfaceVersionSelectsTheInstallEntryPoint)
{
    struct Row {
        const char* version;
        const char* commandLine;
        std::string expectedCall;
        int result;
    };
    const Row rows[] = {
        { "100", "/s", "Install silent=1 size=32768 lang=en", 1 },
        { "200", "/s", "Install2 silent=1 size=32768 lang=en force=0", 1 },
        { "200", "/s /f", "Install2 silent=1 size=32768 lang=en force=1", 1 },
        { "300", "/s /e", "Install3 silent=1 size=32768 lang=en force=1 owner=0", 1 },
        { "150", "/s", "", 0 },
        { "-1", "/s", "", 0 },
    };
    for (const Row& row : rows) {
        // Calls pile up across runs in the fixture, so without clearing them installCall would
        // find the previous row's entry point.
        clearCalls();
        script(std::string("version=") + row.version + "\nstate=5\ninstallResult=1\n");
        EXPECT_EQ(runHost(row.commandLine), row.result) << row.version;
        std::vector<std::string> c = calls();
        EXPECT_EQ(installCall(c), row.expectedCall) << row.version;
        EXPECT_TRUE(contains(c, "WrapUp")) << row.version;
    }
}

// A version under 100, or versionResult=0, stops before the property and WrapUp calls. The run
// ends with 0, but the two-line message and the log's closing line are still written.
TEST_F(HostTest, VersionBelow100FailsTheRunWithoutWrapUp)
{
    for (const char* text : { "version=99\n", "version=0\n", "versionResult=0\n" }) {
        clearCalls();
        script(text);
        EXPECT_EQ(runHost("/s"), 0) << text;
        EXPECT_NE(logText_.find(u"The setup DLL version is incorrect for this version of Setup.\r\n"
                                u"Setup is unable to load a setup DLL\r\n"),
            std::u16string::npos)
            << text;
        EXPECT_FALSE(contains(calls(), "WrapUp")) << text;
        EXPECT_FALSE(contains(calls(), "GetProperty 5 en 2052")) << text;
        EXPECT_NE(logFile().find("Session Ended on"), std::string::npos) << "the log is still written";
    }
}

// Three unusable libraries: a path with no file, the real plug-in cut to its first 3000 bytes, and
// plain text. Each ends the run with 0 and the load message before any plug-in call is recorded.
TEST_F(HostTest, MissingOrUnusableLibraryFailsWith714)
{
    kvotest::TempDir dir;
    dir.write("truncated.so", kvotest::readFile(kvotest::pluginPath("TestSetup")).substr(0, 3000));
    dir.write("text.so", "this is not a library");
    for (const std::string& lib :
        { dir.path() + "/absent.so", dir.file("truncated.so"), dir.file("text.so") }) {
        clearCalls();
        EXPECT_EQ(runHost("/nui /lib:" + lib, nullptr), 0) << lib;
        EXPECT_NE(logText_.find(u"Setup is unable to load a setup DLL\r\n"), std::u16string::npos) << lib;
        EXPECT_TRUE(calls().empty()) << lib;
    }
}

// isSetupDllFile accepts the default PE layout but refuses a different machine field and a bare
// "MZ" stub. Even the accepted file cannot be loaded as a plug-in, so every row ends with 0, the
// load message and a closed log.
TEST_F(HostTest, APeFilePassesTheTestButCannotBeLoaded)
{
    kvotest::TempDir dir;
    kvotest::PeLayout x64;
    x64.machine = 0x8664;
    struct Row {
        const char* name;
        std::string bytes;
        bool passesTheTest;
    };
    const Row rows[] = {
        { "win32.so", kvotest::peFile(), true },
        { "win64.so", kvotest::peFile(x64), false },
        { "stub.so", std::string("MZ") + std::string(200, '\0'), false },
    };
    for (const Row& row : rows) {
        dir.write(row.name, row.bytes);
        EXPECT_EQ(isSetupDllFile(kvotest::u16(dir.file(row.name))), row.passesTheTest) << row.name;
        clearCalls();
        EXPECT_EQ(runHost("/s /lib:" + dir.file(row.name), nullptr), 0) << row.name;
        EXPECT_NE(logText_.find(u"Setup is unable to load a setup DLL\r\n"), std::u16string::npos)
            << row.name;
        EXPECT_NE(logFile().find("Session Ended on"), std::string::npos) << row.name;
    }
}

// Sorted without regard to case, the folder holds a file cut to 64 bytes, a directory with a
// library name, the full plug-in under upper-case letters, then a text file. The run only returns
// 1 if the first two are passed over and B_Plugin.SO is taken before c_plugin.so.
TEST_F(HostTest, SearchTakesTheFirstSetupLibraryInCaseInsensitiveOrder)
{
    kvotest::TempDir dir;
    std::string plugin = kvotest::readFile(kvotest::pluginPath("TestSetup"));
    dir.write("a_helper.so", kvotest::readFile(kvotest::pluginPath("TestSetup")).substr(0, 64));
    dir.write("B_Plugin.SO", plugin);
    dir.write("c_plugin.so", "unused");
    std::filesystem::create_directory(dir.file("a_folder.so"));
    script("state=5\n");
    CurrentFolder folder(dir.path());
    EXPECT_EQ(runHost("/s", nullptr), 1);
    EXPECT_TRUE(contains(calls(), "WrapUp"));
}

// With /user the host takes vorpane.so from the current folder. Once that file is removed, the
// equally valid another.so is not tried, so the second run records no call.
TEST_F(HostTest, UserSwitchTakesVorpaneFromTheCurrentFolder)
{
    kvotest::TempDir dir;
    std::string plugin = kvotest::readFile(kvotest::pluginPath("TestSetup"));
    dir.write("vorpane.so", plugin);
    dir.write("another.so", plugin);
    script("state=5\n");
    {
        CurrentFolder folder(dir.path());
        EXPECT_EQ(runHost("/s /user /target 127.0.10.5", nullptr), 1);
    }
    std::filesystem::remove(dir.file("vorpane.so"));
    clearCalls();
    {
        CurrentFolder folder(dir.path());
        EXPECT_EQ(runHost("/s /user", nullptr), 0) << "with /user no other library is taken";
    }
    EXPECT_TRUE(calls().empty());
}

// TestSetupBare exports neither entry point, so no install call is made, the run reports failure
// and WrapUp is skipped as well.
TEST_F(HostTest, LibraryWithoutInstallOrWrapUpExports)
{
    script("state=5\n");
    EXPECT_EQ(runHost("/s", "TestSetupBare"), 0);
    EXPECT_NE(logText_.find(u"The operation was not successful."), std::u16string::npos);
    std::vector<std::string> c = calls();
    EXPECT_EQ(installCall(c), "");
    EXPECT_FALSE(contains(c, "WrapUp"));
}

// TestSetupNoData lacks the data exports, yet with no version line in the script it still reaches
// the plain Install entry point and WrapUp.
TEST_F(HostTest, LibraryWithoutDataExportsStillInstalls)
{
    script("state=5\ninstallMs=50\nliveLines=2\n");
    EXPECT_EQ(runHost("/s", "TestSetupNoData"), 1);
    EXPECT_NE(logText_.find(u"The operation was successful."), std::u16string::npos);
    std::vector<std::string> c = calls();
    EXPECT_EQ(installCall(c), "Install silent=1 size=32768 lang=en");
    EXPECT_TRUE(contains(c, "WrapUp"));
}

// An exception thrown inside Install becomes result 0, and WrapUp still runs afterwards.
TEST_F(HostTest, AnExceptionFromInstallGivesResult0)
{
    script("state=5\ninstallThrow=1\n");
    EXPECT_EQ(runHost("/s"), 0);
    EXPECT_NE(logText_.find(u"The operation was not successful."), std::u16string::npos);
    EXPECT_TRUE(contains(calls(), "WrapUp"));
}

// The script holds backslash escapes, which reach the log as real line ends. The UTF-8 bytes
// arrive as U+00E9, a text with no line end runs straight into the next one, and callbackFormat=1
// adds one line formatted from wide and narrow arguments.
TEST_F(HostTest, LogCallbackFormatsWideAndNarrowArguments)
{
    script("state=5\ncallback=Flashing disk \xC3\xA9 1\\r\\n\ncallback=no line end\ncallbackFormat=1\n"
           "callbackWide=wide text\\n\n");
    EXPECT_EQ(runHost("/s"), 1);
    EXPECT_NE(
        logText_.find(u"Flashing disk \u00e9 1\r\nno line endwide text\nDrive 1 of 2: wide narrow (x)\r\n"),
        std::u16string::npos);
}

// getName uses the language set on the object (en at first, ja after setLanguage) unless one is
// passed. Passing one leaves the set language alone, so the state query still goes out in ja.
// Recorded calls carry id, language and buffer size: 256 for the name, 2052 for the state record,
// 4 for the integer.
TEST_F(HostTest, PropertyWrappersAndLanguages)
{
    script("prop1=Name {lang}\nprop4=QR230R044\nprop3=QR230R040\nstate=2\nstateText=Text {lang}\n");
    SetupDll dll(kvotest::u16(kvotest::pluginPath("TestSetup")));
    ASSERT_TRUE(dll.isValid());
    std::u16string text;
    EXPECT_EQ(dll.getName(text), 1);
    EXPECT_EQ(text, u"Name en");
    dll.setLanguage(u"ja");
    EXPECT_EQ(dll.getName(text), 1);
    EXPECT_EQ(text, u"Name ja");
    EXPECT_EQ(dll.getName(text, u"en"), 1);
    EXPECT_EQ(text, u"Name en");
    InstallStateRecord record {};
    EXPECT_EQ(dll.getInstallState(record), 1);
    EXPECT_EQ(record.state, 2);
    EXPECT_EQ(std::u16string(record.text), u"Text ja");
    std::int32_t value = -1;
    EXPECT_EQ(dll.getIntProperty(8, value), 1);
    EXPECT_EQ(value, 1);
    EXPECT_EQ(dll.messageBuffer(), nullptr) << "allocated by the first install or wrap-up call";
    EXPECT_EQ(dll.wrapUp(), 1);
    ASSERT_NE(dll.messageBuffer(), nullptr);
    std::vector<std::string> c = calls();
    EXPECT_TRUE(contains(c, "GetProperty 1 en 256"));
    EXPECT_TRUE(contains(c, "GetProperty 1 ja 256"));
    EXPECT_TRUE(contains(c, "GetProperty 5 ja 2052"));
    EXPECT_TRUE(contains(c, "GetProperty 8 ja 4"));
}

// bindMessages returns 1 whether or not the library has the data exports. statusMessage and
// liveMessage are static, so they reflect the last bound library: set after TestSetup, null after
// TestSetupNoData. A library that fails to load returns 0 from every wrapper.
TEST_F(HostTest, DataExportsAreBoundInPlace)
{
    SetupDll dll(kvotest::u16(kvotest::pluginPath("TestSetup")));
    EXPECT_EQ(dll.bindMessages(), 1);
    EXPECT_NE(SetupDll::statusMessage(), nullptr);
    EXPECT_NE(SetupDll::liveMessage(), nullptr);
    SetupDll bare(kvotest::u16(kvotest::pluginPath("TestSetupNoData")));
    EXPECT_EQ(bare.bindMessages(), 1);
    EXPECT_EQ(SetupDll::statusMessage(), nullptr);
    EXPECT_EQ(SetupDll::liveMessage(), nullptr);
    SetupDll missing(u"/nonexistent.so");
    EXPECT_EQ(missing.bindMessages(), 0);
    EXPECT_FALSE(missing.isValid());
    EXPECT_FALSE(missing.loadError().empty());
    std::int32_t version = 0;
    EXPECT_EQ(missing.getInterfaceVersion(version), 0);
    EXPECT_EQ(missing.install(1, 0, logCallback), 0);
    EXPECT_EQ(missing.wrapUp(), 0);
}
