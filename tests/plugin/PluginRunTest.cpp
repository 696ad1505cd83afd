// The real Vorpane.so, loaded by the export driver (and by the real kvosetup), against the simulated array:
// properties in dialog and silent order, discovery once per load, outcome states with their texts, the
// install-state gates, the discovery document, /q and /h, and the restore of the array's protocols.
#include "PluginTestSupport.h"

#include <Occurrences.h>

#include <filesystem>
#include <memory>

using plugintest::ArraySimulator;
using plugintest::ChildResult;
using plugintest::lineStartingWith;

namespace {

// This suite's addresses: 127.0.40.10 and up (and 127.0.42.x for gate rows that say so), one set per test
// (ctest runs the tests side by side); a table row's controller B is its A address plus 100.
std::string address(int n)
{
    // n is the last part of the address. Rows keep both A and B (n + 100) inside the suite's
    // range: for example, row 70 uses 70 and 170.
    return "127.0.40." + std::to_string(n);
}

// The controllers' addresses in the scenario: A on the first, B on the second.
std::string controllerAddresses(const std::string& a, const std::string& b)
{
    // This is a JSON fragment without outer braces, so callers can append further members after a
    // comma.
    return "\"controllers\": {\"A\": {\"properties\": {\"ip-address\": \"" + a
        + "\"}}, \"B\": {\"properties\": {\"ip-address\": \"" + b + "\"}}}";
}

std::vector<std::string> flashSwitches(const std::string& target, const std::string& user = "manage",
    const std::string& password = "!manage", const std::string& model = "XR1200MM0009",
    const std::string& rom = "N004")
{
    // A silent flash line with target model, ROM version, image, address and the long credential
    // switches. The defaults are the credentials the default scenario accepts.
    return { "/s", "/t", model, "/v", rom, "/i", "hvxdrive.img", "/n", target, "/user", user, "/passwd",
        password };
}

class PluginRun : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Each test gets its own folder with a sample package, so tests running side by side share
        // no files.
        dir_ = std::make_unique<kvotest::TempDir>();
        ASSERT_TRUE(plugintest::makeSamplePackage(dir_->path()));
        // The drive folder is passed as SYSTEMDRIVE, so the kvosystem/log folder is created under
        // the test's folder.
        std::filesystem::create_directories(dir_->file("drive"));
    }

    // The driver in the package folder with the plug-in's switches and the calls to make.
    ChildResult driver(const std::vector<std::string>& switches, const std::string& calls,
        std::map<std::string, std::string> env = {})
    {
        // The plug-in's path goes first, joined to /lib:, and the plug-in's switches follow it.
        std::vector<std::string> argv { PLUGIN_DRIVER_PATH, std::string("/lib:") + VORPANE_PATH };
        argv.insert(argv.end(), switches.begin(), switches.end());
        // KVO_DRIVER_CALLS lists the calls in order, separated by commas. env is a copy, so the
        // caller's map is not changed.
        env["KVO_DRIVER_CALLS"] = calls;
        env["SYSTEMDRIVE"] = dir_->file("drive");
        env["LC_ALL"] = "C";
        // The child runs in the package folder, so a relative path such as found.xml resolves
        // there.
        return plugintest::runChild(argv, env, dir_->path());
    }

    std::string engineLog(const std::string& target) const
    {
        // Dots become underscores as in the engine log's name, so a target a.b.c.d reads as a log
        // ending in _a_b_c_d.log.
        std::string name = target;
        for (char& c : name)
            if (c == '.')
                c = '_';
        return kvotest::readFile(dir_->file("drive/kvosystem/log/HVX-C_" + name + ".log"));
    }

    std::unique_ptr<kvotest::TempDir> dir_;
};

// In a sanitizer build: initialisation order checked strictly, leaks reported, and both with exit codes of
// their own, so that a load or an exit that is not clean fails the test. Other builds ignore them.
const std::map<std::string, std::string> sanitizerChecks {
    { "ASAN_OPTIONS",
        "check_initialization_order=1:strict_init_order=1:"
        "detect_leaks=1:exitcode=99" },
    { "LSAN_OPTIONS", "exitcode=98" }
};

// The calls are made as the dialog makes them: the version, then properties 1, 4 and 3, then
// property 5 twice and property 8, then Install, WrapUp and the live text.
TEST_F(PluginRun, DialogOrderDiscoversOnce)
{
    ArraySimulator array(*dir_, address(10), "default.json", controllerAddresses(address(10), address(11)));
    ASSERT_TRUE(array.start()) << array.errors();
    ChildResult run
        = driver(flashSwitches(address(10)), "version,1,4,3,5,5,8,install,wrapup,live", sanitizerChecks);
    ASSERT_EQ(run.exitCode, 0) << run.output;
    EXPECT_EQ(lineStartingWith(run.output, "version "), "version 1 100");
    EXPECT_EQ(
        lineStartingWith(run.output, "property 1 "), "property 1 1 HVX Drive Firmware XR1200MM0009 N004");
    EXPECT_EQ(lineStartingWith(run.output, "property 4 "), "property 4 1 N004");
    // Property 3 reports the lowest version among the targeted drives.
    EXPECT_EQ(lineStartingWith(run.output, "property 3 "), "property 3 1 N002") << "the lowest version";
    // Asked twice, property 5 gives the same record both times.
    EXPECT_EQ(kvotest::count(run.output, "property 5 1 state=2 text=\n"), 2) << run.output;
    EXPECT_EQ(lineStartingWith(run.output, "property 8 "), "property 8 1 value=1");
    EXPECT_EQ(lineStartingWith(run.output, "wrapup "), "wrapup 1");
    // The driver prints line ends in the live text as escaped backslash sequences, so \r\n appears
    // as four characters.
    EXPECT_NE(run.output.find("live Starting discovery...\\r\\nController A Found - " + address(10)),
        std::string::npos);
    EXPECT_NE(run.output.find("Found SAS disk: XR1200MM0009 : 1:1 :N003"), std::string::npos);

    // Discovery once per load; the second is the flash run's verification after the uploads.
    EXPECT_EQ(array.count("/api/show/configuration"), 2u) << "discovery runs once per load";
    const std::string log = engineLog(address(10));
    EXPECT_EQ(kvotest::count(log, "DISCOVERY...\n"), 1);
    EXPECT_NE(log.find("Flash Engine Version :  1.0.1.5\n"), std::string::npos);
    EXPECT_EQ(array.count("/api/set/protocols"), 0u) << "nothing was changed, so nothing is given back";
}

TEST_F(PluginRun, SilentOrderWithTheRealHost)
{
    ArraySimulator array(*dir_, address(12), "default.json", controllerAddresses(address(12), address(13)));
    ASSERT_TRUE(array.start()) << array.errors();
    // /nui and /lib: are the host's own switches; the host sees them and the plug-in's parse does
    // not.
    std::vector<std::string> argv { KVOSETUP_PATH, "/nui", std::string("/lib:") + VORPANE_PATH };
    // Without /s: the host's /nui echoes its log block (its /s would silence it).
    for (const std::string& s : flashSwitches(address(12)))
        if (s != "/s")
            argv.push_back(s);
    std::map<std::string, std::string> env = sanitizerChecks;
    env["SYSTEMDRIVE"] = dir_->file("drive");
    env["LC_ALL"] = "C";
    ChildResult run = plugintest::runChild(argv, env, dir_->path());
    EXPECT_NE(run.output.find("HVX Drive Firmware XR1200MM0009 N004"), std::string::npos) << run.output;
    // Discovery and the verification after the uploads.
    EXPECT_EQ(array.count("/api/show/configuration"), 2u);
    // Drives 1.1 and 1.2 are flashed; 1.6 is LeftOver: partly successful.
    EXPECT_EQ(run.exitCode, 4) << run.output;
    // One log folder for both programs: the plug-in made it first, as "kvosystem".
    const std::string activity = kvotest::readFile(dir_->file("drive/kvosystem/log/kvosetup.log"));
    // The host's activity log also carries the package's name for the flash.
    EXPECT_NE(activity.find("HVX Drive Firmware XR1200MM0009 N004"), std::string::npos);
    EXPECT_EQ(kvotest::count(engineLog(address(12)), "DISCOVERY...\n"), 1);
}

TEST_F(PluginRun, DiscoveryDocumentMatchesTheExpectedFile)
{
    ArraySimulator array(*dir_, address(14), "default.json", controllerAddresses(address(14), address(15)));
    ASSERT_TRUE(array.start()) << array.errors();
    // Only properties 3 and 5, Install and WrapUp are called. The /d switch makes this a discovery
    // run.
    ChildResult run
        = driver({ "/d", "found.xml", "/n", address(14), "/user", "manage", "/passwd", "!manage" },
            "3,5,install,wrapup");
    ASSERT_EQ(run.exitCode, 0) << run.output;
    EXPECT_EQ(lineStartingWith(run.output, "install "), "install 0 message=");
    const std::string expected
        = kvotest::readFile(plugintest::sourceDir() + "/tests/plugin/data/discovery-default.xml");
    ASSERT_FALSE(expected.empty());
    // The document must match the checked-in file byte for byte. The assertion above keeps an
    // unreadable data file from matching an empty output.
    EXPECT_EQ(kvotest::readFile(dir_->file("found.xml")), expected);
    // There is one configuration request only, because a discovery run has no verification pass.
    EXPECT_EQ(array.count("/api/show/configuration"), 1u);
}

TEST_F(PluginRun, DiscoveryDocumentWithoutTheAbsentController)
{
    ArraySimulator array(
        *dir_, address(16), "plugin-b-absent.json", controllerAddresses(address(16), address(17)));
    ASSERT_TRUE(array.start()) << array.errors();
    // The joined /dfound.xml form, with Install and WrapUp alone and no property calls before
    // them.
    ChildResult run = driver(
        { "/dfound.xml", "/n", address(16), "/user", "manage", "/passwd", "!manage" }, "install,wrapup");
    ASSERT_EQ(run.exitCode, 0) << run.output;
    const std::string document = kvotest::readFile(dir_->file("found.xml"));
    // The absent controller leaves seven devices in the document. Of the two serials checked, one
    // stays and the other is gone.
    EXPECT_EQ(kvotest::count(document, "<device>"), 7) << document;
    EXPECT_NE(document.find("DHSI1234A567"), std::string::npos);
    EXPECT_EQ(document.find("DHSI1234B890"), std::string::npos);
}

TEST_F(PluginRun, DiscoveryFileThatCannotBeWritten)
{
    ArraySimulator array(*dir_, address(18), "default.json", controllerAddresses(address(18), address(19)));
    ASSERT_TRUE(array.start()) << array.errors();
    // The folder does not exist, so the document cannot be written. The run still exits with 0,
    // and Install returns 0 with an empty message.
    ChildResult run = driver(
        { "/d", "no-such-folder/found.xml", "/n", address(18), "/user", "manage", "/passwd", "!manage" },
        "install,wrapup");
    ASSERT_EQ(run.exitCode, 0) << run.output;
    EXPECT_EQ(lineStartingWith(run.output, "install "), "install 0 message=");
    EXPECT_FALSE(std::filesystem::exists(dir_->file("no-such-folder/found.xml")));
}

TEST_F(PluginRun, UsageTextContactsNothing)
{
    ArraySimulator array(*dir_, address(50), "default.json", controllerAddresses(address(50), address(51)));
    ASSERT_TRUE(array.start()) << array.errors();
    // /h is given with the credentials still present. The usage goes first on standard output, yet
    // property 1 still answers from the package.
    ChildResult run = driver(
        { "/h", "/n", address(50), "/user", "manage", "/passwd", "!manage" }, "1,3,5,install,wrapup");
    ASSERT_EQ(run.exitCode, 0) << run.output;
    EXPECT_EQ(run.output.rfind("OPTIONS:\n", 0), 0u) << run.output;
    EXPECT_EQ(
        lineStartingWith(run.output, "property 1 "), "property 1 1 HVX Drive Firmware XR1200MM0009 N004");
    // Property 3 fails with an empty value, and property 5 returns state 6.
    EXPECT_EQ(lineStartingWith(run.output, "property 3 "), "property 3 0 ");
    EXPECT_EQ(lineStartingWith(run.output, "property 5 "), "property 5 0 state=6 text=");
    EXPECT_EQ(lineStartingWith(run.output, "install "), "install 0 message=");
    EXPECT_EQ(lineStartingWith(run.output, "wrapup "), "wrapup 1");
    // paths() lists every request the simulator saw, so an empty list means no contact at all.
    EXPECT_TRUE(array.paths().empty()) << "usage shown: nothing is sent to the array";
}

TEST_F(PluginRun, ListOnlyDiscoversAndFlashesNothing)
{
    ArraySimulator array(*dir_, address(52), "default.json", controllerAddresses(address(52), address(53)));
    ASSERT_TRUE(array.start()) << array.errors();
    // /q alone gives one discovery, state 6, and the no-match text through both the callback and
    // the live output.
    ChildResult run = driver(
        { "/q", "/n", address(52), "/user", "manage", "/passwd", "!manage" }, "3,5,install,wrapup,live");
    ASSERT_EQ(run.exitCode, 0) << run.output;
    EXPECT_EQ(lineStartingWith(run.output, "property 5 "), "property 5 0 state=6 text=");
    EXPECT_EQ(
        lineStartingWith(run.output, "callback "), "callback No matching product found for flashing.\\n");
    EXPECT_EQ(lineStartingWith(run.output, "install "), "install 0 message=");
    EXPECT_NE(run.output.find("No matching product found.\\r\\n"), std::string::npos);
    EXPECT_EQ(array.count("/api/show/configuration"), 1u);
}

TEST_F(PluginRun, StartUpFailuresAreReportedAndSendNothing)
{
    ArraySimulator array(*dir_, address(54), "default.json", controllerAddresses(address(54), address(55)));
    ASSERT_TRUE(array.start()) << array.errors();
    // An address with fewer than three dots: the run state refuses it before the engine log opens.
    ChildResult badAddress = driver(flashSwitches("localhost"), "3,5,install,wrapup");
    ASSERT_EQ(badAddress.exitCode, 0) << badAddress.output;
    EXPECT_EQ(lineStartingWith(badAddress.output, "property 5 "),
        "property 5 1 state=7 text=The array address localhost is not a valid IP address - Please use the "
        "/target "
        "option to set the controller's IP address.");
    // Install still returns 0; the failure is reported only through property 5's state 7 and its
    // text.
    EXPECT_EQ(lineStartingWith(badAddress.output, "install "), "install 0 message=");

    // A command line that is not valid text.
    std::vector<std::string> switches = flashSwitches(address(54));
    // These two bytes make the /w value invalid as text, and that refuses the whole command line.
    switches.push_back("/w\xff\xfe");
    ChildResult badText = driver(switches, "3,5,install,wrapup");
    ASSERT_EQ(badText.exitCode, 0) << badText.output;
    EXPECT_EQ(lineStartingWith(badText.output, "property 5 "),
        "property 5 1 state=7 text=The command line is not valid text - Please run the vantor component "
        "again with "
        "a valid command line.");
    EXPECT_EQ(lineStartingWith(badText.output, "install "), "install 0 message=");
    EXPECT_TRUE(array.paths().empty()) << "nothing reaches the array";
}

TEST_F(PluginRun, PasswordIsMaskedInTheProcessArguments)
{
    ArraySimulator array(*dir_, address(56), "default.json", controllerAddresses(address(56), address(57)));
    ASSERT_TRUE(array.start()) << array.errors();
    // The driver prints its own /proc/self/cmdline after the load when asked for "cmdline".
    ChildResult run
        = driver({ "/s", "/n", address(56), "/l", "manage", "/p", "!manage", "/psecret99", "/q" }, "cmdline");
    ASSERT_EQ(run.exitCode, 0) << run.output;
    const std::string line = lineStartingWith(run.output, "cmdline ");
    EXPECT_EQ(line.find("!manage"), std::string::npos) << line;
    EXPECT_EQ(line.find("secret99"), std::string::npos) << line;
    // "!manage" becomes six asterisks and a zero byte, "/psecret99" six asterisks and four zero bytes.
    EXPECT_NE(line.find("|/l|manage|/p|******||******|||||/q|"), std::string::npos) << line;
}

// Mended: a start-up that refuses the command line (not text, or a package file that does not read) leaves
// no password in the process's arguments: the masking needs only the bytes and comes first.
TEST_F(PluginRun, PasswordIsMaskedWhateverStartUpRefuses)
{
    // The rows refuse start-up in different ways; brokenPackage rows first replace install.xml
    // with one that cannot be read.
    struct Row {
        const char* name;
        std::vector<std::string> switches;
        // The masked arguments as the driver shows them (NUL bytes as "|"), and what must not be seen.
        std::string masked;
        std::vector<std::string> hidden;
        bool brokenPackage = false;
    };
    const std::string target = address(64);
    const std::string notText = "property 5 1 state=7 text=The command line is not valid text";
    // The é byte in the reboot message makes the line invalid text. The second row's password is
    // itself invalid text and still becomes six asterisks. /pab\xff (5 bytes, value 3) becomes
    // three asterisks and two zero bytes.
    const Row rows[] = {
        { "Latin-1 reboot message",
            { "/s", "/n", target, "/l", "manage", "/p", "!manage", "/psecret99", "/reboot_message",
                "Red\xe9marrage" },
            "|/p|******||******|||||/reboot_message|", { "!manage", "secret99" } },
        { "password not text",
            { "/s", "/n", target, "/user", "manage", "/passwd",
                "s\xe9"
                "cret\xff" },
            "|/passwd|******||", { "cret" } },
        { "joined password not text", { "/s", "/n", target, "/l", "manage", "/pab\xff" }, "|/l|manage|***|||",
            { "ab\xff" } },
        { "package file that does not read", { "/s", "/n", target, "/l", "manage", "/passwd", "!manage" },
            "|/passwd|******||", { "!manage" }, true },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // An unterminated root element makes the package file unreadable.
        if (row.brokenPackage)
            dir_->write("install.xml", "<install");
        ChildResult run = driver(row.switches, "5,cmdline");
        // The file is removed after every run, whether or not it was written, so later rows and
        // tests see the intact package.
        std::filesystem::remove(dir_->file("install.xml"));
        ASSERT_EQ(run.exitCode, 0) << run.output;
        // The broken package is refused for another reason, so the not-text record is checked only
        // for the other rows.
        if (!row.brokenPackage) {
            EXPECT_EQ(lineStartingWith(run.output, "property 5 ").rfind(notText, 0), 0u) << run.output;
        }
        const std::string line = lineStartingWith(run.output, "cmdline ");
        EXPECT_NE(line.find(row.masked), std::string::npos) << line;
        for (const std::string& secret : row.hidden)
            EXPECT_EQ(line.find(secret), std::string::npos) << secret << " in " << line;
    }
}

// The settings check switches SFTP on when it is off; the finish step gives it back once, after Install or,
// without Install, from WrapUp.
TEST_F(PluginRun, ProtocolsRestoredOnlyWhereThisProgramChangedThem)
{
    // The scenario starts with SFTP disabled, so the settings check must enable it and the finish
    // step must disable it again.
    ArraySimulator array(*dir_, address(58), "default.json",
        controllerAddresses(address(58), address(59)) + ", \"protocols\": {\"sftp\": \"Disabled\"}");
    ASSERT_TRUE(array.start()) << array.errors();
    ChildResult run = driver(flashSwitches(address(58)), "3,5,install,wrapup");
    ASSERT_EQ(run.exitCode, 0) << run.output;
    EXPECT_EQ(array.count("/api/set/protocols/sftp/enabled"), 1u);
    EXPECT_EQ(array.count("/api/set/protocols/sftp/disabled"), 1u)
        << "WrapUp after Install does not restore again";

    // The simulator is the same one, so the counts add up. The second run adds one enable and one
    // restore, and its second WrapUp adds nothing.
    ChildResult noInstall = driver(flashSwitches(address(58)), "3,5,wrapup,wrapup");
    ASSERT_EQ(noInstall.exitCode, 0) << noInstall.output;
    EXPECT_EQ(array.count("/api/set/protocols/sftp/enabled"), 2u);
    EXPECT_EQ(array.count("/api/set/protocols/sftp/disabled"), 2u);
    EXPECT_EQ(array.count("/api/set/protocols/ftp"), 0u) << "FTP was never touched";
}

TEST_F(PluginRun, DialogWithTheRealPlugin)
{
    ArraySimulator array(*dir_, address(60), "default.json", controllerAddresses(address(60), address(61)));
    ASSERT_TRUE(array.start()) << array.errors();
    // This is run without /s, so the dialog path is taken instead of the silent one.
    std::vector<std::string> argv { DIALOG_DRIVER_PATH, std::string("/lib:") + VORPANE_PATH };
    for (const std::string& s : flashSwitches(address(60)))
        if (s != "/s")
            argv.push_back(s);
    ChildResult run = plugintest::runChild(argv,
        { { "SYSTEMDRIVE", dir_->file("drive") }, { "LC_ALL", "C" }, { "QT_QPA_PLATFORM", "offscreen" } },
        dir_->path());
    // The confirmation page names the lowest installed version, N002.
    EXPECT_EQ(
        lineStartingWith(run.output, "confirmation ")
            .rfind("confirmation The software is installed but is not up to date.\\n \\nCurrent Version: "
                   "N002\\n",
                0),
        0u)
        << run.output;
    EXPECT_EQ(lineStartingWith(run.output, "install-enabled "), "install-enabled 1");
    // Here the live text's line ends show as \n alone, unlike the \r\n from the export driver.
    EXPECT_NE(run.output.find("live Starting discovery...\\nController A Found - " + address(60)),
        std::string::npos)
        << run.output;
    // Drives 1.1 and 1.2 are flashed, 1.6 is LeftOver: the result page reports a partial success.
    EXPECT_EQ(lineStartingWith(run.output, "result ")
                  .rfind("result The installation procedure completed  partially.", 0),
        0u)
        << run.output;
    // The dialog run ends with exit code 4, the same code the host gives for a partial result.
    EXPECT_EQ(lineStartingWith(run.output, "exit "), "exit 4");
    // The dialog's questions discover once; the second is the verification after the uploads.
    EXPECT_EQ(array.count("/api/show/configuration"), 2u) << "the dialog's questions discover once";
}

TEST_F(PluginRun, JapaneseTextsForTheJapaneseLanguageCode)
{
    ArraySimulator array(*dir_, address(62), "default.json", controllerAddresses(address(62), address(63)));
    ASSERT_TRUE(array.start()) << array.errors();
    // A wrong password with the language code ja, so the record's text comes back in Japanese.
    ChildResult run
        = driver(flashSwitches(address(62), "manage", "wrong"), "5", { { "KVO_DRIVER_LANGUAGE", "ja" } });
    EXPECT_EQ(lineStartingWith(run.output, "property 5 "),
        "property 5 1 state=7 text=ユーザー名またはパスワードが正しくないか、ユーザーに管理 (manage) "
        "権限がありません - "
        "管理権限を持つ正しいユーザー名とパスワードで再試行してください");
}

// addressNumber gives controller A, and adding 100 gives B. overlay is added to the scenario when
// it is not empty. state and text together are the whole property 5 record expected.
struct PlanRow {
    const char* name;
    int addressNumber;
    const char* overlay;
    std::vector<std::string> targets;
    const char* rom;
    int state;
    const char* text;
};

class PluginPlan : public PluginRun, public ::testing::WithParamInterface<PlanRow> { };

// One enclosure drive at version 2.27 is added to the scenario. Rows asking for 2.30, 2.27 and
// 2.26 therefore plan an upgrade, a reflash and a downgrade.
const char* const enclosureDrive
    = "\"drives\": [{\"enclosure-id\": \"1\", \"slot\": \"7\", \"serial-number\": "
      "\"ENC0001\", \"vendor\": \"NK\", \"model\": \"HVX-B\", \"revision\": \"2.27\", "
      "\"type\": \"SAS\", \"dual-port\": \"1\", \"attributes\": \"A\", \"job-running\": "
      "\"\", \"virtual-disk-serial\": \"\", \"state\": \"AVAIL\", \"status\": \"Up\"}]";

const char* const hvxNotice
    = "While the install is in progress, it may appear as if the application is hung - please "
      "do not terminate the process. The installation can take up to 25 minutes.";

// Each device the targets name is planned by its version against the package's; the record tells the
// host what Install will do.
const PlanRow planRows[] = {
    { "OlderDrivesUpgrade", 70, "", { "/t", "XR1200MM0009" }, "N004", 2, "" },
    { "EqualAndOlderDrivesUpgrade", 71, "", { "/t", "XR1200MM0009" }, "N003", 2, "" },
    { "NewerDrivesDowngrade", 72, "", { "/t", "XR1200MM0009" }, "N002", 3, "" },
    { "EqualDrivesReflash", 73, "", { "/t", "KV4000S7" }, "K2A1", 1, "" },
    { "HvxProductGetsTheNotice", 74, "", { "/t", "HVX-D4" }, "GT280R011", 2, hvxNotice },
    { "EnclosureTargetSeparate", 75, enclosureDrive, { "/t", "HVX-B" }, "2.30", 2,
        "As part of the updating process, please power cycle the upgraded HVX-B after successful "
        "installation" },
    { "EnclosureTargetJoined", 76, enclosureDrive, { "/tHVX-B" }, "2.30", 2,
        "As part of the updating process, please power cycle the upgraded HVX-B after successful "
        "installation" },
    { "EnclosureReflash", 77, enclosureDrive, { "/tHVX-B" }, "2.27", 1,
        "As part of the updating process, please power cycle the reflashed HVX-B after successful "
        "installation" },
    { "EnclosureDowngrade", 78, enclosureDrive, { "/t", "HVX-B" }, "2.26", 3,
        "As part of the updating process, please power cycle the downgraded HVX-B after successful "
        "installation" },
    { "NoTargetedDevice", 79, "", { "/t", "NOSUCHDRIVE" }, "N004", 6,
        "There is no applicable hardware in the system." },
};

TEST_P(PluginPlan, InstallState)
{
    const PlanRow& row = GetParam();
    const std::string a = address(row.addressNumber);
    std::string overlay = controllerAddresses(a, address(row.addressNumber + 100));
    // An empty overlay adds nothing, so the JSON never gets a trailing comma.
    if (*row.overlay != '\0')
        overlay += std::string(", ") + row.overlay;
    ArraySimulator array(*dir_, a, "default.json", overlay);
    ASSERT_TRUE(array.start()) << array.errors();
    std::vector<std::string> switches { "/s", "/v", row.rom, "/i", "hvxdrive.img", "/n", a, "/user", "manage",
        "/passwd", "!manage" };
    // The targets go last, in separate or joined form as the row gives them.
    switches.insert(switches.end(), row.targets.begin(), row.targets.end());
    ChildResult run = driver(switches, "3,5");
    ASSERT_EQ(run.exitCode, 0) << run.output;
    // The whole record must match: state 2 comes with the upgraded text, 1 with reflashed, 3 with
    // downgraded, and 6 with the no-hardware text.
    EXPECT_EQ(lineStartingWith(run.output, "property 5 "),
        "property 5 1 state=" + std::to_string(row.state) + " text=" + row.text);
}

INSTANTIATE_TEST_SUITE_P(Rows, PluginPlan, ::testing::ValuesIn(planRows),
    [](const ::testing::TestParamInfo<PlanRow>& info) { return std::string(info.param.name); });

// The answers that need no array: interface version, the package's texts, the support flags, the record
// size, unknown ids.
TEST_F(PluginRun, PropertyAnswersAtTheBoundary)
{
    // /h keeps the array out of the run, so each answer comes from the package or the interface.
    // 5:2051 and 5:2052 ask for property 5 with those buffer sizes, and 1:10 asks for the name in
    // ten bytes.
    ChildResult run = driver({ "/h" }, "version,0,9,1,2,6,7,8,5:2051,5:2052,1:10");
    ASSERT_EQ(run.exitCode, 0) << run.output;
    EXPECT_EQ(lineStartingWith(run.output, "version "), "version 1 100");
    // Properties 0 and 9 fail with an empty value.
    EXPECT_EQ(lineStartingWith(run.output, "property 0 "), "property 0 0 ");
    EXPECT_EQ(lineStartingWith(run.output, "property 9 "), "property 9 0 ");
    EXPECT_EQ(lineStartingWith(run.output, "property 2 "),
        "property 2 1 Firmware N004 for the XR1200MM0009 drives of HVX storage arrays");
    EXPECT_EQ(lineStartingWith(run.output, "property 6 "), "property 6 1 value=1");
    EXPECT_EQ(lineStartingWith(run.output, "property 7 "), "property 7 1 value=1");
    EXPECT_EQ(lineStartingWith(run.output, "property 8 "), "property 8 1 value=1");
    // A 2051-byte buffer is refused and left as the driver filled it, while 2052 bytes take the
    // record.
    EXPECT_NE(run.output.find("property 5 0 untouched\n"), std::string::npos) << "2051 bytes are too few";
    EXPECT_NE(run.output.find("property 5 0 state=6 text=\n"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("property 1 0 \n"), std::string::npos) << "a name longer than the buffer";
}

// When arrayRuns is false the simulator is never started. text is a prefix of property 5's text,
// and engineLogLine must appear in the engine log.
struct OutcomeRow {
    const char* name;
    int addressNumber;
    bool arrayRuns;
    const char* overlay;
    const char* user;
    const char* password;
    const char* text;
    const char* engineLogLine;
};

class PluginOutcome : public PluginRun, public ::testing::WithParamInterface<OutcomeRow> { };

// A directory group that holds the manage role but has empty FTP interface access, with one user
// in it.
const char* const ldapOverlay
    = "\"ldap\": {\"user_groups\": {\"NoFtp Admins\": {\"roles\": \"manage,monitor\", "
      "\"interface-access-wbi\": \"x\", \"interface-access-ftp\": \"\"}}, \"users\": "
      "{\"carol@corp.example\": {\"password\": \"Carol#1\", \"group\": \"NoFtp Admins\"}}}";

const OutcomeRow outcomeRows[] = {
    // Nothing listens: HTTPS fails, the TELNET connection is refused.
    { "ConnectionRefused", 20, false, "", "manage", "!manage",
        "Please check if HTTPS or TELNET services are enabled or controller IP address is reachable.Ensure "
        "HTTPS or "
        "TELNET is enabled and re-run the Vantor Component with reachable IP address. \\r\\n",
        "Exiting - telnet connection error" },
    // HTTPS off and a TELNET port that never speaks: the controller counts as unreachable.
    { "UnreachableController", 26, true,
        "\"https\": {\"listen\": false}, \"telnet\": {\"listen\": true}, \"faults\": {\"connect\": \"hang\"}",
        "manage", "!manage",
        "Please check if HTTPS or TELNET services are enabled or controller IP address is reachable.Ensure "
        "HTTPS or "
        "TELNET is enabled and re-run the Vantor Component with reachable IP address. \\r\\n",
        "Please retry with the correct IP address\n" },
    { "WrongPassword", 21, true, "", "manage", "wrong",
        "Invalid username or password or User doesn't have manage access - Please retry with the correct "
        "username/password having manage access",
        "Please retry with the correct username/password having Manage access rights\n" },
    { "NoManageRole", 22, true, "", "monitor", "!monitor",
        "User does not have Manage access rights  - Please run the vantor component again with Manage access "
        "rights",
        "Please retry with user having Manage access rights\n" },
    { "NoFtpAccess", 23, true, "", "noftp", "!noftp",
        "User has manage access but does not have FTP access ,Please re-run vantor component with user which "
        "has FTP "
        "access",
        "Please re-run the Vantor component with user having FTP access\n" },
    { "DirectoryUserWithoutManageRole", 24, true, "", "CORP\\bob", "Bob#1",
        "User-Group Viewers to which the user CORP\\bob belongs does not have the manage role.",
        "User-Group Viewers to which the user CORP\\bob belongs does not have the manage role.\nPlease "
        "ensure the "
        "user belongs to the User-Group with the manage role." },
    { "DirectoryUserWithoutFtpAccess", 25, true, ldapOverlay, "carol@corp.example", "Carol#1",
        "User-Group NoFtp Admins to which the user carol@corp.example belongs does not have FTP/SFTP "
        "interface "
        "access.",
        "User-Group NoFtp Admins to which the user carol@corp.example belongs does not have FTP/SFTP "
        "interface "
        "access.\nPlease ensure" },
};

// Property 5 asked first maps discovery's outcome as property 3 would: a wrong password never reads as "no
// applicable hardware".
TEST_P(PluginOutcome, StateSevenWithItsText)
{
    const OutcomeRow& row = GetParam();
    const std::string target = address(row.addressNumber);
    std::string overlay = controllerAddresses(target, address(row.addressNumber + 100));
    if (*row.overlay != '\0')
        overlay += std::string(", ") + row.overlay;
    ArraySimulator array(*dir_, target, "default.json", overlay);
    // When arrayRuns is false, nothing listens at the address.
    if (row.arrayRuns) {
        ASSERT_TRUE(array.start()) << array.errors();
    }
    // Property 5 is asked before property 3 and again after it, so the mapping is shown to be the
    // same either way.
    ChildResult run = driver(flashSwitches(target, row.user, row.password), "5,3,5,install,wrapup");
    ASSERT_EQ(run.exitCode, 0) << run.output;
    const std::string first = lineStartingWith(run.output, "property 5 ");
    EXPECT_EQ(first.rfind(std::string("property 5 1 state=7 text=") + row.text, 0), 0u) << first;
    // Counting the full line with its newline shows that both answers are identical.
    EXPECT_EQ(kvotest::count(run.output, first + "\n"), 2) << "the same answer when asked again";
    EXPECT_EQ(lineStartingWith(run.output, "property 3 "), "property 3 0 ");
    EXPECT_EQ(lineStartingWith(run.output, "install "), "install 0 message=");
    if (row.arrayRuns) {
        // A refused login never reaches the configuration request.
        EXPECT_EQ(array.count("/api/show/configuration"), 0u);
    }
    const std::string log = engineLog(target);
    EXPECT_NE(log.find(row.engineLogLine), std::string::npos) << log;
    // Discovery runs once even though properties 5 and 3 both need it.
    EXPECT_EQ(kvotest::count(log, "DISCOVERY...\n"), 1);
}

INSTANTIATE_TEST_SUITE_P(Rows, PluginOutcome, ::testing::ValuesIn(outcomeRows),
    [](const ::testing::TestParamInfo<OutcomeRow>& info) { return std::string(info.param.name); });

// scenario names the simulator's data file, addressB flashes through B's address, and extra is
// appended to the switches. subnet lets a row reuse a number that address(n) tests already hold,
// as the last row's 10 does.
struct GateRow {
    const char* name;
    int addressNumber;
    const char* scenario;
    bool addressB;
    const char* model;
    const char* rom;
    std::vector<std::string> extra;
    int state;
    const char* text;
    const char* subnet = "127.0.40.";
};

class PluginGate : public PluginRun, public ::testing::WithParamInterface<GateRow> { };

const GateRow gateRows[] = {
    { "GenerationMk1", 30, "plugin-mk1.json", false, "XR1200MM0009", "N004", {}, 7,
        "The Version of firmware on the system is not supported with this vantor component. Use the FLA "
        "component "
        "and the Pellum or FTP interface to manually upgrade drive firmware.\\r\\n" },
    { "GenerationMk2", 31, "plugin-mk2.json", false, "XR1200MM0009", "N004", {}, 7,
        "The Version of firmware on the system is not supported with this vantor component. Use the FLA" },
    { "GenerationMk3", 32, "plugin-mk3.json", false, "XR1200MM0009", "N004", {}, 7,
        "The Version of firmware on the system is not supported with this vantor component. Use the FLA" },
    { "GenerationMk4WithVn10", 33, "plugin-mk4-vn10.json", false, "XR1200MM0009", "N004", {}, 7,
        "The Version of firmware on the system is not supported with this vantor component. Check for a more "
        "recent "
        "version of array firmware" },
    { "VersionQr200r013", 34, "plugin-qr200r013.json", false, "XR1200MM0009", "N004", {}, 7,
        "The firmware upgrade cannot continue because the current HVX-E3 controller version (QR200R013) is "
        "not "
        "supported by the Vantor Component.\\r\\n\\r\\nPlease Upgrade the Controller firmware to the version "
        "QR200R021 and re-run the Vantor Component\\r\\n" },
    { "AddressedControllerQr100r011", 35, "plugin-qr100r011.json", false, "XR1200MM0009", "N004", {}, 7,
        "The firmware upgrade cannot continue because the current HVX-E3 controller version (QR100R011) is "
        "not "
        "supported by the Vantor Component.\\r\\n\\r\\nThis vantor component supports HVX-E3 controller "
        "version "
        "higher than QR100R011.\\r\\nTo upgrade through the current HVX-E3 controller version, please use "
        "the "
        "manual FTP method.\\r\\n" },
    { "OtherControllerAddressedPasses", 36, "plugin-qr100r011.json", true, "XR1200MM0009", "N004", {}, 2,
        "" },
    { "PatchNeedsItsBase", 37, "plugin-qr100.json", false, "XR1200MM0009", "QR100P002", {}, 7,
        "The firmware patch update cannot continue.\\r\\n\\r\\nThe current controller version is "
        "QR100R020.\\r\\n"
        "This patch is applicable only for controller with Bundled version QR100R023 or QR100R025.\\r\\n" },
    { "NoDirectUpgradeToQr240", 38, "plugin-qr100.json", false, "XR1200MM0009", "QR240R001", { "/z", "C1" },
        7,
        "Upgrade from QR100R020 to QR240R001 is not supported.\\r\\nPlease upgrade to QR230 version and "
        "re-run this "
        "Vantor Component.\\r\\n" },
    { "EnclosureBehindHvxD2", 39, "plugin-enclosure-d2.json", false, "HVX-B", "2.28.0", {}, 7,
        "The firmware update process cannot continue.\\r\\nThis version of firmware can only be installed on "
        "HVX-B "
        "connected behind an HVX-E Mk3 storage array running the array firmware version QR230R044 or "
        "above.\\r\\n" },
    { "EnclosureBehindHvxArray", 40, "plugin-enclosure-k112.json", false, "HVX-B", "2.28.0", {}, 7,
        "The firmware update process cannot continue.\\r\\nThis version of firmware can only be installed on "
        "HVX-B "
        "connected behind an HVX-C Mk2 storage array running the array firmware version K112R14 or "
        "above.\\r\\n" },
    { "EnclosureOtherRomVersionPasses", 41, "plugin-enclosure-k112.json", false, "HVX-B", "2.29.0", {}, 6,
        "There is no applicable hardware in the system." },
    { "NotPresentControllerPasses", 42, "plugin-b-absent.json", false, "XR1200MM0009", "N004", {}, 2, "" },
    // HVX-E controllers named by the controllers' description keep the generation of the model string, so
    // the generation gate lets them through to their enclosure threshold.
    { "EnclosureBehindHvxE", 10, "plugin-enclosure-e.json", false, "HVX-B", "2.28.0", {}, 7,
        "The firmware update process cannot continue.\\r\\nThis version of firmware can only be installed on "
        "HVX-B connected behind an HVX-E Mk3 storage array running the array firmware version QR230R044 or "
        "above.\\r\\n",
        "127.0.42." },
};

TEST_P(PluginGate, InstallState)
{
    const GateRow& row = GetParam();
    const std::string a = row.subnet + std::to_string(row.addressNumber);
    const std::string b = row.subnet + std::to_string(row.addressNumber + 100);
    ArraySimulator array(*dir_, a, row.scenario, controllerAddresses(a, b), { b });
    ASSERT_TRUE(array.start()) << array.errors();
    // addressB chooses which controller the plug-in talks to, so a version refused on one
    // controller can pass when the other is addressed.
    std::vector<std::string> switches
        = flashSwitches(row.addressB ? b : a, "manage", "!manage", row.model, row.rom);
    switches.insert(switches.end(), row.extra.begin(), row.extra.end());
    // The gates answer property 5; the flash run itself is the flash-run tests' concern.
    ChildResult run = driver(switches, "3,5,5,wrapup,live");
    ASSERT_EQ(run.exitCode, 0) << run.output;
    const std::string answer = lineStartingWith(run.output, "property 5 ");
    const std::string expected
        = "property 5 1 state=" + std::to_string(row.state) + " text=" + std::string(row.text);
    // This is a prefix match, so gate texts given only in part still pass.
    EXPECT_EQ(answer.rfind(expected, 0), 0u) << answer;
    EXPECT_EQ(kvotest::count(run.output, answer + "\n"), 2) << "a gate refuses every time it is asked";
}

INSTANTIATE_TEST_SUITE_P(Rows, PluginGate, ::testing::ValuesIn(gateRows),
    [](const ::testing::TestParamInfo<GateRow>& info) { return std::string(info.param.name); });

} // namespace
