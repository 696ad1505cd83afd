// Uploads that end by a limit rather than by the controller: the ten-minute budget, the 960 polls and
// libcurl's own limits. They run with a time factor of 0.002, so ten minutes take 1.2 s.
#include "../ScriptedFtpServer.h"
#include "../UploadTestSupport.h"

#include "array/getXML.h"
#include "array/pushFTP.h"
#include "platform/Clock.h"

namespace {

using namespace uploadtest;

class LongWait : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (platform::timeScale() > 0.01)
            GTEST_SKIP() << "needs KVO_TIME_SCALE 0.01 or less (ctest sets 0.002)";
    }
};

struct BudgetRow {
    const char* name;
    const char* codeload;
    const char* address;
};

class BudgetEnd : public LongWait, public ::testing::WithParamInterface<BudgetRow> { };

TEST_P(BudgetEnd, StopsTheProgressWorkerAfterTenMinutes)
{
    const BudgetRow& row = GetParam();
    SettingsGuard settings;
    useProtocol("ftp");
    kvotest::TempDir dir;
    arraytest::LogCapture log(dir);
    arraytest::SimulatedArray array(dir, row.address, overlay(std::string("\"codeload\": ") + row.codeload));
    ASSERT_TRUE(startArray(array)) << array.errors();
    UploadRun run(dir, row.address, makeBundle(dir, "NKDRIVE", "KS800SSD", "S2C0"));
    const auto started = std::chrono::steady_clock::now();
    run.uploader->upload("disk:1:5");
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_FALSE(run.uploader->codeLoadFinished);
    const std::string text = log.text();
    EXPECT_TRUE(contains(text, "Forcefully terminating the getxml thread...\n")) << text;
    // The 15 s pause is 30 ms here: a loaded machine may not have ended the worker by then.
    EXPECT_TRUE(contains(text, "\t - getxml thread is terminated\n")
        || contains(text, "\t - Cannot terminate getxml thread\n"));
    EXPECT_FALSE(contains(text, "pushftp"));
    EXPECT_TRUE(contains(text, "Firmware Binary Flash Completed\n"));
    // 2400 slices of 250 ms scaled (at least 1 ms each), plus the 15 s pause scaled: about 3 s, 5 s in the
    // sanitizer build; a loaded machine stretches each slice. An unscaled budget would take ten minutes.
    EXPECT_GE(took, std::chrono::milliseconds(1200));
    EXPECT_LT(took, std::chrono::seconds(50));
}

INSTANTIATE_TEST_SUITE_P(Upload, BudgetEnd,
    ::testing::Values(BudgetRow { "NoEndLine", "{\"ending\": \"none\"}", "127.0.30.50" },
        BudgetRow { "WrongController", "{\"controller\": \"C\"}", "127.0.30.51" },
        BudgetRow { "WrongActivity", "{\"activity\": \"CodeLoad\"}", "127.0.30.52" }),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(LongWait, ProgressWorkerGivesUpAfter960PollsWithoutAnEnd)
{
    kvotest::TempDir dir;
    arraytest::LogCapture log(dir);
    arraytest::CurrentFolder here(dir.path());
    const char* address = "127.0.30.53";
    arraytest::SimulatedArray array(dir, address, overlay("\"codeload\": {\"ending\": \"none\"}"));
    ASSERT_TRUE(startArray(array)) << array.errors();
    dir.write("image.bin", std::string(2000, 'c'));
    PushBody push("manage", "!manage", "image.bin", "flash", "ftp", address, 21);
    push.run();
    PollBody poll("manage", "!manage", "progress.xml", "progress:xml", "ftp", address, 21);
    poll.run();
    EXPECT_FALSE(poll.done);
    const std::string text = log.text();
    EXPECT_TRUE(contains(text, "DOWNLOAD: Progress XML is fetched total 960 times*****\n")) << text;
    EXPECT_TRUE(contains(text, "DOWNLOAD: Total number lines read during codeload : 4 *****\n"));
    EXPECT_FALSE(contains(text, "no codeload data present"));
    EXPECT_EQ(count(text, "Line Number : "), 4);
}

TEST_F(LongWait, RefusedConnectionsAreCountedSilentlyAndSummed)
{
    kvotest::TempDir dir;
    arraytest::LogCapture log(dir);
    arraytest::CurrentFolder here(dir.path());
    // Nothing listens on this address: every fetch is refused (code 7).
    PollBody poll("manage", "!manage", "progress.xml", "progress:xml", "ftp", "127.0.30.54", 21);
    poll.run();
    EXPECT_FALSE(poll.done);
    const std::string text = log.text();
    EXPECT_TRUE(
        contains(text, "Curl API responded with return code-7 for last 960 calls to download Progress XML\n"))
        << text;
    EXPECT_FALSE(contains(text, "VC will try again"));
    EXPECT_TRUE(contains(text, "DOWNLOAD: Total number lines read during codeload : -1 *****\n"));
}

struct SilentRow {
    const char* name;
    const char* protocol;
    int port;
    const char* expected;
    const char* address;
};

class SilentServer : public LongWait, public ::testing::WithParamInterface<SilentRow> { };

TEST_P(SilentServer, UploadTimesOutAndIsLoggedByProtocol)
{
    const SilentRow& row = GetParam();
    kvotest::TempDir dir;
    arraytest::LogCapture log(dir);
    arraytest::CurrentFolder here(dir.path());
    arraytest::SimulatedArray array(
        dir, row.address, overlay("\"file_transfer\": {\"silent\": [\"sftp\", \"ftp\"]}"));
    ASSERT_TRUE(startArray(array)) << array.errors();
    dir.write("image.bin", std::string(2000, 's'));
    PushBody push("manage", "!manage", "image.bin", "flash", row.protocol, row.address, row.port);
    push.run();
    EXPECT_TRUE(contains(log.text(), row.expected)) << log.text();
}

INSTANTIATE_TEST_SUITE_P(Upload, SilentServer,
    ::testing::Values(SilentRow { "Sftp", "sftp", 1022, "ERROR:UPLOAD: Curl API returned with  : 28 *****\n",
                          "127.0.30.55" },
        SilentRow { "Ftp", "ftp", 21, "UPLOAD: Speed: ", "127.0.30.56" }),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(LongWait, SilentSftpServerFailsTheLoginProbeAndSwitchesToFtp)
{
    SettingsGuard settings;
    useProtocol("sftp");
    kvotest::TempDir dir;
    arraytest::LogCapture log(dir);
    const char* address = "127.0.30.57";
    arraytest::SimulatedArray array(dir, address, overlay("\"file_transfer\": {\"silent\": [\"sftp\"]}"));
    ASSERT_TRUE(startArray(array)) << array.errors();
    Curl_SFTP uploader;
    uploader.setParams(address, "manage", "!manage", "image.bin");
    EXPECT_EQ(uploader.login(), 28);
    EXPECT_EQ(uploadProtocol, "ftp");
    EXPECT_EQ(uploadPort, 21);
    EXPECT_EQ(uploader.login(), 0);
}

// Mended: an FTP reply is waited for 1800 s (scaled: 3.6 s, which libcurl counts as 4), not 120 s (1 s):
// a reply that comes after 2 s still carries the upload on.
TEST_F(LongWait, FtpReplyIsWaitedForHalfAnHour)
{
    kvotest::TempDir dir;
    arraytest::LogCapture log(dir);
    arraytest::CurrentFolder here(dir.path());
    const std::string image(2000, 'r');
    dir.write("image.bin", image);
    const char* address = "127.0.30.59";
    // Empty chunks 20 ms apart hold the reply to TYPE back for 2 s.
    const std::string held = std::string(100, '|') + "200 Type set to I.\r\n";
    arraytest::ScriptedFtpServer server(address, 21,
        { { "", "220 FTP server ready.\r\n" }, { "USER manage", "331 Password required.\r\n" },
            { "PASS !manage", "230 Login successful.\r\n" }, { "PWD", "257 \"/\"\r\n" },
            { "EPSV", "500 Not understood.\r\n" }, { "PASV", "227 Entering Passive Mode ({PASV})\r\n" },
            { "TYPE I", held },
            { "STOR flash", "150 Opening data connection.\r\n|<data>|226 Transfer complete.\r\n" },
            { "QUIT", "221 Goodbye.\r\n" } });
    ASSERT_TRUE(server.listening());
    const auto started = std::chrono::steady_clock::now();
    runServingEvents([&] {
        PushBody push("manage", "!manage", "image.bin", "flash", "ftp", address, 21);
        push.run();
    });
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
    EXPECT_TRUE(server.dataReceived() == QByteArray::fromStdString(image)) << log.text();
    EXPECT_TRUE(contains(log.text(), "UPLOAD: Speed: ")) << log.text();
}

// The whole image was sent before the push's error (the controller answers it 550): a code load may have
// begun, so the progress worker goes on until its budget.
TEST_F(LongWait, PushErrorAfterTheImageWasSentKeepsFollowingTheLoad)
{
    SettingsGuard settings;
    useProtocol("ftp");
    kvotest::TempDir dir;
    arraytest::LogCapture log(dir);
    const char* address = "127.0.30.60";
    arraytest::SimulatedArray array(
        dir, address, overlay("\"file_transfer\": {\"ftp_reply\": \"refused-550\"}"));
    ASSERT_TRUE(startArray(array)) << array.errors();
    dir.write("image.bin", std::string(3000, 'a'));
    UploadRun run(dir, address, dir.file("image.bin"));
    run.uploader->upload("flash");
    EXPECT_FALSE(run.uploader->codeLoadFinished);
    const std::string text = log.text();
    EXPECT_TRUE(contains(text, "ERROR:UPLOAD: Curl API returned with  : ")) << text;
    EXPECT_TRUE(contains(text, "Forcefully terminating the getxml thread...\n")) << text;
    EXPECT_FALSE(contains(text, "before the firmware image was sent: no code load follows")) << text;
    const auto uploads = requests(array, "UPLOAD");
    ASSERT_EQ(uploads.size(), 1u);
    EXPECT_TRUE(contains(uploads[0], "ftp UPLOAD manage flash 3000 refused")) << uploads[0];
}

TEST_F(LongWait, TransferCutAfterSomeBytesStartsNoCodeLoad)
{
    SettingsGuard settings;
    useProtocol("ftp");
    kvotest::TempDir dir;
    arraytest::LogCapture log(dir);
    const char* address = "127.0.30.58";
    arraytest::SimulatedArray array(dir, address, overlay("\"file_transfer\": {\"cut_after\": 5000}"));
    ASSERT_TRUE(startArray(array)) << array.errors();
    UploadRun run(dir, address, makeBundle(dir, "NKDRIVE", "KS800SSD", "S2C0", 200000));
    run.uploader->upload("disk:1:5");
    EXPECT_FALSE(run.uploader->codeLoadFinished);
    const std::string text = log.text();
    // The cut ends in an error, or over FTP in a wait for the server's reply that runs out (28), which is
    // logged as a speed line.
    EXPECT_TRUE(
        contains(text, "ERROR:UPLOAD: Curl API returned with  : ") || contains(text, "UPLOAD: Speed: "))
        << text;
    EXPECT_FALSE(contains(text, "Line Number : "));
    const auto uploads = requests(array, "UPLOAD");
    ASSERT_EQ(uploads.size(), 1u);
    EXPECT_TRUE(contains(uploads[0], "ftp UPLOAD manage disk:1:5 5000 cut")) << uploads[0];
}

} // namespace
