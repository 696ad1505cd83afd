// The plug-in's option parse: every switch, joined values, the environment, password masking, the usage text,
// the required-option messages, and host command lines read through the plug-in's parse.
#include "PluginTestSupport.h"

#include "flash/CComponent.h"
#include "flash/FlashWorkflow.h"

#include <functional>

using plugintest::ArgumentVector;

namespace {

// A fresh run state with the workflow's presets (upgrade on), as init leaves it before the parse.
TarqVantorComponent* presetRunState()
{
    // Setting upgrade here mirrors init's preset, so rows can check whether the switches keep it
    // or clear it.
    TarqVantorComponent* state = plugintest::freshRunState();
    state->upgrade = true;
    return state;
}

// One command line per row: accepted is what parseOptions must return, runStatus is what the run
// state must hold afterwards, and check, when not null, inspects the state further.
struct ParseRow {
    const char* name;
    std::vector<std::string> arguments;
    // These variables are set only for this row's parse; TearDown removes them so that no later
    // row sees them.
    std::map<std::string, std::string> environment;
    bool accepted;
    int runStatus;
    std::function<void(const TarqVantorComponent&)> check;
};

class OptionParse : public ::testing::TestWithParam<ParseRow> {
protected:
    // Each row starts from a new preset state, so values left by an earlier row never reach the
    // fields checked.
    void SetUp() override { state_ = presetRunState(); }
    void TearDown() override
    {
        // TearDown runs even after a failed expectation, so the row's variables are removed
        // whatever the row's outcome.
        for (const auto& [name, value] : GetParam().environment)
            ::unsetenv(name.c_str());
    }
    TarqVantorComponent* state_ = nullptr;
};

// The address, user and password switches. Rows about other switches append these so that the
// credential check does not fail them.
const std::vector<std::string> credentials { "/n", "127.0.40.1", "/l", "manage", "/p", "!manage" };

// arguments is taken by value, so the braced list can be extended in place and returned.
std::vector<std::string> with(std::vector<std::string> arguments, const std::vector<std::string>& more)
{
    arguments.insert(arguments.end(), more.begin(), more.end());
    return arguments;
}

// Status numbers as the rows show them: 0 for an accepted flash line, 3 with /d and 5 with /q. A
// missing image, target, ROM version or CPLD version gives 6, and a missing address, user or
// password gives 4.
const ParseRow parseRows[] = {
    { "EveryValueSwitchSeparate",
        { "kvosetup", "/i", "img", "/t", "XR1", "/t", "XR2", "/v", "N004", "/n", "127.0.40.1", "/l", "manage",
            "/p", "pw", "/w", "SEAGATE", "/y", "K1", "/z", "C5" },
        {}, true, 0,
        [](const TarqVantorComponent& s) {
            // In the separate form each value switch takes the next token, and the repeated /t
            // appends XR1 and then XR2 in that order.
            EXPECT_EQ(s.romImage, "img");
            EXPECT_EQ(s.targets, (std::vector<std::string> { "XR1", "XR2" }));
            EXPECT_EQ(s.romVersion, "N004");
            EXPECT_EQ(s.address, "127.0.40.1");
            EXPECT_EQ(s.userName, "manage");
            EXPECT_EQ(s.password, "pw");
            EXPECT_EQ(s.vendor, "SEAGATE");
            EXPECT_EQ(s.versionKeySuffix, "K1");
            EXPECT_EQ(s.cpldVersion, "C5");
            // Without flag switches the preset upgrade stays on, and reflash and downgrade stay
            // off.
            EXPECT_TRUE(s.upgrade);
            EXPECT_FALSE(s.reflash);
            EXPECT_FALSE(s.downgrade);
        } },
    { "EveryValueSwitchJoined",
        { "kvosetup", "/iimg", "/tXR1", "/vN004", "/n127.0.40.1", "/lmanage", "/ppw", "/wHITACHI", "/yK1",
            "/zC5", "/dout.xml" },
        {}, true, 3,
        [](const TarqVantorComponent& s) {
            // In the joined form the value is the rest of the token after the two-character
            // switch, so /iimg gives img. /d makes the status 3 even when every flash switch is
            // present.
            EXPECT_EQ(s.romImage, "img");
            EXPECT_EQ(s.targets, std::vector<std::string> { "XR1" });
            EXPECT_EQ(s.romVersion, "N004");
            EXPECT_EQ(s.address, "127.0.40.1");
            EXPECT_EQ(s.userName, "manage");
            EXPECT_EQ(s.password, "pw");
            EXPECT_EQ(s.vendor, "HITACHI");
            EXPECT_EQ(s.versionKeySuffix, "K1");
            EXPECT_EQ(s.cpldVersion, "C5");
            EXPECT_EQ(s.discoveryFile, "out.xml");
        } },
    { "LongOptions",
        { "kvosetup", "/target", "127.0.40.2", "/user", "admin", "/passwd", "secret", "/vendor", "MAXTOR",
            "/i", "x", "/t", "M", "/v", "1" },
        {}, true, 0,
        [](const TarqVantorComponent& s) {
            // Long switches take their value from the next token and fill the same fields as /n,
            // /l, /p and /w.
            EXPECT_EQ(s.address, "127.0.40.2");
            EXPECT_EQ(s.userName, "admin");
            EXPECT_EQ(s.password, "secret");
            EXPECT_EQ(s.vendor, "MAXTOR");
        } },
    { "FlagSwitches",
        with({ "kvosetup", "/i", "x", "/t", "M", "/v", "1", "/f", "/m", "/s", "/c" }, credentials), {}, true,
        0,
        [](const TarqVantorComponent& s) {
            // /f turns on all three flash modes. Between them, /m, /s and /c set shared devices
            // and silent mode and turn uncompression off.
            EXPECT_TRUE(s.upgrade && s.reflash && s.downgrade);
            EXPECT_TRUE(s.sharedDevices);
            EXPECT_TRUE(s.silent);
            EXPECT_FALSE(FlashWorkflow::uncompressWanted());
        } },
    { "ForceEqualAndDowngradeOnly",
        with({ "kvosetup", "/i", "x", "/t", "M", "/v", "1", "/e", "/g" }, credentials), {}, true, 0,
        [](const TarqVantorComponent& s) {
            // Together /e and /g replace the preset upgrade, leaving only reflash and downgrade.
            EXPECT_FALSE(s.upgrade);
            EXPECT_TRUE(s.reflash);
            EXPECT_TRUE(s.downgrade);
        } },
    { "DiscoveryFileAloneNeedsNothingElse", { "kvosetup", "/d", "found.xml" }, {}, true, 3,
        [](const TarqVantorComponent& s) {
            // /d alone is accepted without an image, target or credentials. It also turns on
            // silent mode and verbose logging, and it requests no flash.
            EXPECT_EQ(s.discoveryFile, "found.xml");
            EXPECT_TRUE(s.silent);
            EXPECT_FALSE(s.isFlashRequested());
            EXPECT_TRUE(util::Logging::instance()->isVerbose());
        } },
    { "ListOnly", { "kvosetup", "/q" }, {}, true, 5,
        [](const TarqVantorComponent& s) {
            // /q alone is accepted with status 5 and requests no flash.
            EXPECT_TRUE(s.listOnly);
            EXPECT_FALSE(s.isFlashRequested());
        } },
    { "VerboseSwitchAndLongForm", { "kvosetup", "/xyz", "/q" }, {}, true, 5,
        [](const TarqVantorComponent&) { EXPECT_TRUE(util::Logging::instance()->isVerbose()); } },
    { "UnknownArgumentsIgnored",
        with({ "kvosetup", "/i", "x", "/t", "M", "/v", "1", "/E", "/k", "-q", "plain", "/silent" },
            credentials),
        {}, true, 0,
        [](const TarqVantorComponent& s) {
            // Only exact lower-case switches count here. /E, /k, the dash form -q, a bare word and
            // the long /silent are all skipped, so reflash and silent stay off and the line is
            // still accepted.
            EXPECT_FALSE(s.reflash);
            EXPECT_FALSE(s.silent);
        } },
    { "EnvironmentSuppliesCredentials", { "kvosetup", "/i", "x", "/t", "M", "/v", "1" },
        { { "RV_ADDRESS", "127.0.40.3" }, { "RV_USERNAME", "envuser" }, { "RV_PASSWORD", "envpw" } }, true, 0,
        [](const TarqVantorComponent& s) {
            // With no credential switches, the RV_ variables fill the address, user and password.
            EXPECT_EQ(s.address, "127.0.40.3");
            EXPECT_EQ(s.userName, "envuser");
            EXPECT_EQ(s.password, "envpw");
        } },
    { "OptionsOverrideEnvironment",
        { "kvosetup", "/i", "x", "/t", "M", "/v", "1", "/n", "127.0.40.4", "/user", "u2", "/p", "p2" },
        { { "RV_ADDRESS", "127.0.40.3" }, { "RV_USERNAME", "envuser" }, { "RV_PASSWORD", "envpw" } }, true, 0,
        [](const TarqVantorComponent& s) {
            // A switch wins over its variable, in short form (/n, /p) and in long form (/user)
            // alike.
            EXPECT_EQ(s.address, "127.0.40.4");
            EXPECT_EQ(s.userName, "u2");
            EXPECT_EQ(s.password, "p2");
        } },
    { "ValueSwitchGivenLastIsIgnored", { "kvosetup", "/q", "/n" }, {}, true, 5,
        [](const TarqVantorComponent& s) { EXPECT_EQ(s.address, ""); } },
    { "ForceAloneWantsTheImage", { "kvosetup", "/e" }, {}, false, 6, nullptr },
    { "TargetMissing", with({ "kvosetup", "/i", "x", "/v", "1" }, credentials), {}, false, 6, nullptr },
    { "RomVersionMissing", with({ "kvosetup", "/i", "x", "/t", "M" }, credentials), {}, false, 6, nullptr },
    { "CpldVersionMissing", with({ "kvosetup", "/i", "x", "/t", "M", "/v", "QR240R001" }, credentials), {},
        false, 6, nullptr },
    { "CpldVersionGiven",
        with({ "kvosetup", "/i", "x", "/t", "M", "/v", "QR250R001", "/z", "7" }, credentials), {}, true, 0,
        nullptr },
    { "AddressMissing", { "kvosetup", "/i", "x", "/t", "M", "/v", "1", "/l", "u", "/p", "p" }, {}, false, 4,
        nullptr },
    { "UserMissing", { "kvosetup", "/i", "x", "/t", "M", "/v", "1", "/n", "127.0.40.1", "/p", "p" }, {},
        false, 4, nullptr },
    { "PasswordMissing", { "kvosetup", "/i", "x", "/t", "M", "/v", "1", "/n", "127.0.40.1", "/l", "u" }, {},
        false, 4, nullptr },
};

// The row's variables are set with overwrite on before the parse. A new FlashWorkflow for each row
// keeps one row's workflow away from the next.
TEST_P(OptionParse, SetsTheRunState)
{
    const ParseRow& row = GetParam();
    for (const auto& [name, value] : row.environment)
        ::setenv(name.c_str(), value.c_str(), 1);
    // ArgumentVector holds writable copies of the strings, because the parse may overwrite
    // password bytes in place.
    ArgumentVector args(row.arguments);
    FlashWorkflow workflow;
    EXPECT_EQ(workflow.parseOptions(args.argc(), args.argv()), row.accepted);
    // The parse reports through the shared run state as well as through its return value, so both
    // are checked.
    EXPECT_EQ(state_->runStatus, row.runStatus);
    if (row.check)
        row.check(*state_);
}

// The row name becomes the test name, so names must stay unique and be valid as identifiers.
INSTANTIATE_TEST_SUITE_P(Rows, OptionParse, ::testing::ValuesIn(parseRows),
    [](const ::testing::TestParamInfo<ParseRow>& info) { return std::string(info.param.name); });

class Options : public ::testing::Test {
protected:
    // This starts from the helper's state without the upgrade preset; the tests reset the state
    // again for each row.
    void SetUp() override { state_ = plugintest::freshRunState(); }
    TarqVantorComponent* state_ = nullptr;
};

TEST_F(Options, RequiredOptionMessagesGoToStandardError)
{
    struct Row {
        std::vector<std::string> arguments;
        const char* message;
    };
    // Each row supplies one more required option than the row before. The messages therefore show
    // the order of the checks: image, target, ROM version, then CPLD version (needed for QR250A
    // but not for 1), then address, user and password. The credential rows assume that no RV_
    // variable is set in the test's environment.
    const Row rows[] = {
        { { "k", "/e" }, "/iROMFILE is required for flashing\n" },
        { { "k", "/i", "x" }, "/tDEVICEID is required for flashing\n" },
        { { "k", "/i", "x", "/t", "M" }, "/vROMVERSION is required for flashing\n" },
        { { "k", "/i", "x", "/t", "M", "/v", "QR250A" }, "/zCPLDVERSION is required for flashing\n" },
        { { "k", "/i", "x", "/t", "M", "/v", "1" },
            "/target IPADDR is required for flashing or set env variable RV_ADDRESS\n" },
        { { "k", "/i", "x", "/t", "M", "/v", "1", "/n", "127.0.40.1" },
            "/user username is required for flashing or set env variable RV_USERNAME\n" },
        { { "k", "/i", "x", "/t", "M", "/v", "1", "/n", "127.0.40.1", "/l", "u" },
            "/passwd password is required for flashing or set env variable RV_PASSWORD\n" },
    };
    for (const Row& row : rows) {
        // This resets the shared run state for each row. The returned pointer is not needed,
        // because only standard error is checked.
        presetRunState();
        ArgumentVector args(row.arguments);
        FlashWorkflow workflow;
        ::testing::internal::CaptureStderr();
        EXPECT_FALSE(workflow.parseOptions(args.argc(), args.argv()));
        // The whole captured text must equal the single message, so the parse stops at the first
        // missing option and prints nothing else.
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), row.message);
    }
}

TEST_F(Options, UsageTextIsPrintedAndStopsTheParse)
{
    // Both help switches are tried. The /e before them would otherwise demand an image.
    for (const char* help : { "/h", "/?" }) {
        plugintest::freshRunState();
        ArgumentVector args({ "kvosetup", "/e", help, "/n", "127.0.40.1" });
        FlashWorkflow workflow;
        ::testing::internal::CaptureStdout();
        // init returns 5 and starts no session when usage is asked for.
        EXPECT_EQ(workflow.init(args.argc(), args.argv()), 5);
        const std::string out = ::testing::internal::GetCapturedStdout();
        EXPECT_EQ(out, FlashWorkflow::usageText());
        EXPECT_FALSE(workflow.isSessionStarted());
        EXPECT_EQ(VantorComponent::instance()->runStatus, 5);
        // The /n after the help switch is never read, which shows that the parse stops at the help
        // switch instead of finishing the line.
        EXPECT_EQ(dynamic_cast<TarqVantorComponent*>(VantorComponent::instance())->address, "")
            << "the parse stops at the usage switch";
    }
    const std::string usage = FlashWorkflow::usageText();
    // rfind from position 0 can match only at the start, so this checks that the usage begins with
    // OPTIONS.
    EXPECT_EQ(usage.rfind("OPTIONS:\n", 0), 0u);
    EXPECT_NE(usage.find("the disk payload       /t DEVICEID  Add a device"), std::string::npos);
    EXPECT_NE(usage.find("/l UNAME\t   Set username (*)\n"), std::string::npos);
    EXPECT_NE(usage.find("/w VNAME\t   Set vendor name for Non NK HDD \n"), std::string::npos);
}

TEST_F(Options, PasswordValuesAreMaskedInTheArgumentVector)
{
    struct Row {
        std::vector<std::string> arguments;
        std::size_t index;
        std::string masked;
    };
    // Each row traces the mask. The first min(value length, 6) bytes become asterisks, the rest
    // become zero bytes, and the length is unchanged. longsecret (10 bytes) gives six asterisks
    // and four zeros, and abc gives three asterisks. For a joined /p the whole argument is
    // overwritten: /psecret (8 bytes, value 6) gives six asterisks and two zeros, and /pab (4
    // bytes, value 2) gives two asterisks and two zeros.
    const Row rows[] = {
        { { "k", "/passwd", "longsecret" }, 2, std::string("******\0\0\0\0", 10) },
        { { "k", "/passwd", "abc" }, 2, "***" },
        { { "k", "/p", "secret12" }, 2, std::string("******\0\0", 8) },
        { { "k", "/psecret" }, 1, std::string("******\0\0", 8) },
        { { "k", "/pab" }, 1, std::string("**\0\0", 4) },
    };
    for (const Row& row : rows) {
        plugintest::freshRunState();
        ArgumentVector args(row.arguments);
        FlashWorkflow workflow;
        workflow.parseOptions(args.argc(), args.argv());
        EXPECT_EQ(args.bytes(row.index), row.masked) << row.arguments[row.index];
        // The program name is left as it was.
        EXPECT_EQ(args.bytes(0), "k");
        // The masking alone, as start-up applies it to the process's arguments, gives the same bytes.
        ArgumentVector raw(row.arguments);
        // maskPasswords alone, run on a fresh copy, gives the same bytes, so the masking does not
        // depend on the rest of the parse.
        FlashWorkflow::maskPasswords(raw.argc(), raw.argv());
        EXPECT_EQ(raw.bytes(row.index), row.masked) << row.arguments[row.index];
    }
}

TEST_F(Options, InitStartsTheSessionOnlyForAcceptedOptions)
{
    // An accepted line with a Windows-style program path and silent mode.
    ArgumentVector accepted({ "C:\\tools\\kvosetup.exe", "/i", "x", "/t", "XR1", "/v", "N004", "/n",
        "127.0.40.9", "/l", "u", "/p", "p", "/s" });
    FlashWorkflow workflow;
    EXPECT_EQ(workflow.init(accepted.argc(), accepted.argv()), 0);
    EXPECT_TRUE(workflow.isSessionStarted());
    EXPECT_EQ(state_->description, "HVX HDD Firmware Flash");
    // The engine log name takes the address with its dots changed to underscores.
    EXPECT_EQ(state_->engineLogName, "HVX-C_127_0_40_9.log");
    // The program name drops both the folder and the .exe extension.
    EXPECT_EQ(state_->programName, "kvosetup");

    plugintest::freshRunState();
    ArgumentVector missing({ "k", "/i", "x", "/t", "XR1", "/v", "N004" });
    FlashWorkflow second;
    ::testing::internal::CaptureStderr();
    // With credentials missing, init returns the parse's status 4 and never starts the session.
    // Standard error is captured only to keep the message out of the test output.
    EXPECT_EQ(second.init(missing.argc(), missing.argv()), 4);
    ::testing::internal::GetCapturedStderr();
    EXPECT_FALSE(second.isSessionStarted());

    plugintest::freshRunState();
    ArgumentVector badAddress(
        { "k", "/i", "x", "/t", "XR1", "/v", "N004", "/n", "a.b", "/l", "u", "/p", "p" });
    FlashWorkflow third;
    // An address that the run state refuses throws std::out_of_range out of init, before any
    // session starts.
    EXPECT_THROW(third.init(badAddress.argc(), badAddress.argv()), std::out_of_range);
    EXPECT_FALSE(third.isSessionStarted());
}

// The host's own tokens never become plug-in values: "/nui" would be /n "ui", "/lib:x" /l "ib:x".
TEST_F(Options, HostCommandLinesThroughThePluginParse)
{
    struct Row {
        std::vector<std::string> commandLine;
        const char* address;
        const char* user;
        bool silent;
    };
    // pluginArguments removes the host's /nui and /lib tokens in either case, with or without a
    // value after the colon, and keeps the rest in order. Silent comes only from the plug-in's own
    // /s and never from the host's /silent.
    const Row rows[] = {
        { { "kvosetup", "/nui", "/n", "127.0.40.5" }, "127.0.40.5", "", false },
        { { "kvosetup", "/NUI", "/lib:./Vorpane.so" }, "", "", false },
        { { "kvosetup", "/lib:/opt/kvo/Vorpane.so", "/user", "manage" }, "", "manage", false },
        { { "kvosetup", "/LIB:x.so", "/nui", "/s", "/target", "127.0.40.6" }, "127.0.40.6", "", true },
        { { "kvosetup", "/silent", "/force", "/reboot", "/hwdbypass", "/n", "127.0.40.7" }, "127.0.40.7", "",
            false },
        { { "kvosetup", "/lib", "/l", "admin" }, "", "admin", false },
    };
    for (const Row& row : rows) {
        plugintest::freshRunState();
        // The host's filtering runs first, and the plug-in's parse sees only what it returns.
        std::vector<std::string> arguments = CComponent::pluginArguments(row.commandLine);
        ArgumentVector args(arguments);
        FlashWorkflow workflow;
        workflow.parseOptions(args.argc(), args.argv());
        // The parse wrote into the shared instance, which is read back through a cast to the
        // plug-in's run state.
        const auto* state = dynamic_cast<TarqVantorComponent*>(VantorComponent::instance());
        EXPECT_EQ(state->address, row.address) << row.commandLine[1];
        EXPECT_EQ(state->userName, row.user) << row.commandLine[1];
        EXPECT_EQ(state->silent, row.silent) << row.commandLine[1];
    }
    // Element 0 survives even though it matches a host token, while the same token later in the
    // list is removed.
    EXPECT_EQ(CComponent::pluginArguments({ "/nui", "/nui", "/lib:a" }), std::vector<std::string> { "/nui" })
        << "the program name is kept whatever it is";
}

} // namespace
