// The FTP-only uploader against the simulated array's FTP server: each code-load reply, refusals, cuts.
#include "../UploadTestSupport.h"

#include "array/QT_FTP.h"
#include "array/Tarq_Info.h"

#include <QElapsedTimer>

#include <fstream>

namespace {

using namespace uploadtest;

// A file the controller takes for its own firmware ("flash"): it is loaded without a bundle check.
std::string controllerImage(const kvotest::TempDir& dir, size_t size)
{
    // Fills the image from a 32-bit linear congruential sequence seeded with 99, so a given size
    // always gives the same bytes. Each byte is bits 16 to 23 of the state: the first step gives
    // 1873839200, shifted to 28592, kept as 176.
    std::string bytes(size, '\0');
    unsigned value = 99;
    for (char& c : bytes) {
        value = value * 1103515245u + 12345u;
        c = static_cast<char>(value >> 16);
    }
    // Every call rewrites the same file name, so a later call with another size replaces the
    // earlier image; the array then logs the new size.
    dir.write("controller.bin", bytes);
    return dir.file("controller.bin");
}

// The default array without SFTP, FTP on, no HTTPS, short code-load steps.
std::string ftpOnly(const std::string& fileTransfer, const std::string& more = "")
{
    // Only a non-empty extra fragment adds a comma, so the object never ends in a stray separator.
    // For example, ftpOnly("\"ftp_reply\": \"complete\"") ends in "file_transfer": {"ftp_reply":
    // "complete"}.
    return "\"https\": {\"listen\": false}, \"protocols\": {\"ftp\": \"Enabled\", \"sftp\": null, "
           "\"sftp-port\": null}, "
           "\"codeload\": {\"line_ms\": 400}, \"file_transfer\": {"
        + fileTransfer + "}" + (more.empty() ? "" : ", " + more);
}

// One case of the reply table. Each row has its own loopback address and overlay, so each case
// starts its own simulated array.
struct ReplyRow {
    const char* name;
    const char* address;
    std::string overlay;
    // A drive bundle for slot 1.5 ("disk:1:5"), or the controller's own image ("flash").
    bool driveBundle;
    // Read only when driveBundle is true: it picks a matching KS800SSD bundle or a KV4000S7 one
    // that the check rejects.
    bool bundleMatches;
    // The value upload() must return for this reply.
    int returned;
    bool codeLoadFinished;
    // Substrings that must, or must not, appear in the captured log.
    std::vector<const char*> logged;
    std::vector<const char*> notLogged;
    // An empty string means no UPLOAD request may reach the array. Otherwise the single request
    // must contain this text.
    const char* uploadOutcome;
};

class QtFtpArrayReply : public ::testing::TestWithParam<ReplyRow> { };

TEST_P(QtFtpArrayReply, OutcomeFollowsTheControllersReply)
{
    const ReplyRow& row = GetParam();
    SettingsGuard settings;
    // With this off, the run must build a QT_FTP uploader, which the dynamic_cast below checks.
    useCurlUploader = false;
    kvotest::TempDir dir;
    arraytest::LogCapture log(dir);
    arraytest::SimulatedArray array(dir, row.address, row.overlay);
    ASSERT_TRUE(array.start()) << array.errors();
    // A non-drive row sends a 100000-byte controller image to "flash". Drive rows send a bundle
    // whose model either passes or fails the check.
    const std::string image = !row.driveBundle ? controllerImage(dir, 100000)
        : row.bundleMatches                    ? makeBundle(dir, "NKDRIVE", "KS800SSD", "S2C0")
                                               : makeBundle(dir, "NKDRIVE", "KV4000S7", "K3A0");
    const std::string target = row.driveBundle ? "disk:1:5" : "flash";
    UploadRun run(dir, row.address, image);
    ASSERT_NE(dynamic_cast<QT_FTP*>(run.uploader), nullptr);

    QElapsedTimer clock;
    clock.start();
    EXPECT_EQ(run.uploader->upload(target), row.returned);
    // Every reply, including refusals and login failures, must end the upload within 15 s.
    EXPECT_LT(clock.elapsed(), 15000);
    EXPECT_EQ(run.uploader->codeLoadFinished, row.codeLoadFinished);

    const std::string text = log.text();
    for (const char* part : row.logged)
        EXPECT_TRUE(contains(text, part)) << part << "\n" << text;
    for (const char* part : row.notLogged)
        EXPECT_FALSE(contains(text, part)) << part << "\n" << text;
    const auto uploads = requests(array, "UPLOAD");
    if (*row.uploadOutcome == '\0') {
        EXPECT_TRUE(uploads.empty());
    } else {
        ASSERT_EQ(uploads.size(), 1u);
        // The trailing space after the target keeps "flash" from also matching a request for
        // "flash:sys".
        EXPECT_TRUE(contains(uploads[0], "ftp UPLOAD manage " + target + " "));
        EXPECT_TRUE(contains(uploads[0], row.uploadOutcome)) << uploads[0];
    }
}

// Shared prefix that some rows require in the log and others forbid.
const char* const Uploaded = "File uploaded, bytes written: ";

// Each instance takes its row's name, for example Replies/QtFtpArrayReply.Success.
INSTANTIATE_TEST_SUITE_P(Replies, QtFtpArrayReply,
    ::testing::Values(
        // The reply carries "Transfer complete": the uploader closes, and the closed connection sets 7.
        ReplyRow { "Success", "127.0.70.100", ftpOnly(""), true, true, 7, true,
            { Uploaded, "FTP >> Transfer complete.", "FTP >>  Code load started: disk:1:5",
                "FTP >> Code load completed successfully", "Connected to the controller.",
                "Logged into the controller." },
            {}, "checked" },
        ReplyRow { "BundleThatFailsTheCheck", "127.0.70.101", ftpOnly(""), true, false, 6, false,
            { "FTP >> Code Load Fail. RETURN_CODE: 11", "Code Load Fail. RETURN_CODE: 11\r\n" }, {},
            "rejected: bundle for NKDRIVE KV4000S7" },
        ReplyRow { "CodeLoadComplete", "127.0.70.102", ftpOnly("\"ftp_reply\": \"complete\""), false, false,
            7, true, { "FTP >> Code load complete RETURN_CODE: 8" }, {}, "checked" },
        ReplyRow { "CpldFailed", "127.0.70.103", ftpOnly("\"ftp_reply\": \"cpld-failed\""), false, false, 15,
            true, { "FTP >> CPLD code load failed." }, {}, "checked" },
        ReplyRow { "Restarting", "127.0.70.104", ftpOnly("\"ftp_reply\": \"restarting\""), false, false, 0,
            true, { "Forcefully Closin the current FTP session after flash" }, {}, "checked" },
        ReplyRow { "RetryLater", "127.0.70.105", ftpOnly("\"ftp_reply\": \"retry-later\""), false, false, 16,
            false, { "next 60 minutes to perform the update." }, {}, "checked" },
        // A 550 is not read at all, whatever it says: the upload ends without a code load.
        ReplyRow { "Refused550", "127.0.70.106", ftpOnly("\"ftp_reply\": \"refused-550\""), false, false, 0,
            false,
            { Uploaded,
                "ftp: STOR flash refused: 550 Code Load Fail. The controller refused the firmware file.\n" },
            { "FTP >>" }, "refused" },
        ReplyRow { "WrongPassword530", "127.0.70.107",
            ftpOnly("", "\"users\": {\"manage\": {\"password\": \"other\"}}"), false, false, 7, false,
            { "Login credential is incorrect - exiting" }, { Uploaded }, "" },
        ReplyRow { "RefusedDataConnection", "127.0.70.108", ftpOnly("\"ftp_data\": \"refused\""), false,
            false, 7, false, { "ftp: socket error - " }, { Uploaded }, "" }),
    [](const auto& info) { return std::string(info.param.name); });

// Mended: a data connection cut mid-file is a failed upload at once, never "File uploaded" and a wait.
TEST(QtFtpArray, DataConnectionCutMidFileFailsTheUpload)
{
    SettingsGuard settings;
    useCurlUploader = false;
    kvotest::TempDir dir;
    arraytest::LogCapture log(dir);
    const char* address = "127.0.70.110";
    // The array cuts the data connection after 65536 bytes of a 16777216-byte image.
    arraytest::SimulatedArray array(dir, address, ftpOnly("\"cut_after\": 65536"));
    ASSERT_TRUE(array.start()) << array.errors();
    UploadRun run(dir, address, controllerImage(dir, 16 * 1024 * 1024));
    QElapsedTimer clock;
    clock.start();
    // A cut transfer returns 7 within 10 s instead of waiting for a code-load reply.
    EXPECT_EQ(run.uploader->upload("flash"), 7);
    EXPECT_LT(clock.elapsed(), 10000);
    EXPECT_FALSE(run.uploader->codeLoadFinished);
    const std::string text = log.text();
    EXPECT_TRUE(contains(text, "File upload failed, bytes written: ")) << text;
    EXPECT_TRUE(contains(text, " of 16777216")) << text;
    EXPECT_FALSE(contains(text, Uploaded)) << text;
    QElapsedTimer wait;
    wait.start();
    // The UPLOAD record may arrive after upload() returns. The loop therefore keeps dispatching
    // events for up to 30 s until the array has logged it.
    while (requests(array, "UPLOAD").empty() && wait.elapsed() < 30000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    const auto uploads = requests(array, "UPLOAD");
    ASSERT_EQ(uploads.size(), 1u);
    // The array records how many bytes arrived before the cut, and marks the upload as cut.
    EXPECT_TRUE(contains(uploads[0], "ftp UPLOAD manage flash 65536 cut")) << uploads[0];
}

// Global so that the plain-function handler can reach it. The test compares it with exactly the
// two messages it sends.
std::vector<std::string> handled;

void recordingHandler(QtMsgType, const QMessageLogContext&, const QString& message)
{
    handled.push_back(message.toStdString());
}

// Two drives of one run: the flash step makes a fresh uploader for each.
TEST(QtFtpArray, SecondUploadAfterTheFirstInOneProcess)
{
    SettingsGuard settings;
    useCurlUploader = false;
    kvotest::TempDir dir;
    arraytest::LogCapture log(dir);
    const char* address = "127.0.70.111";
    arraytest::SimulatedArray array(dir, address, ftpOnly("\"ftp_reply\": \"restarting\""));
    ASSERT_TRUE(array.start()) << array.errors();
    // Keeps the previous handler so that it can be reinstalled at the end.
    const QtMessageHandler before = qInstallMessageHandler(recordingHandler);
    handled.clear();
    for (int drive = 0; drive < 2; ++drive) {
        releaseUploader();
        // Sizes 50000 and 50001 let the two UPLOAD records be told apart in order.
        UploadRun run(dir, address, controllerImage(dir, 50000 + drive));
        ASSERT_NE(dynamic_cast<QT_FTP*>(run.uploader), nullptr);
        EXPECT_EQ(run.uploader->upload("flash"), 0) << drive;
        EXPECT_TRUE(run.uploader->codeLoadFinished) << drive;
        // The host's handler is back after each upload.
        qWarning("after upload %d", drive);
    }
    // Reinstalling the old handler returns the one active now. Matching recordingHandler shows
    // that neither upload left its own handler installed.
    EXPECT_EQ(qInstallMessageHandler(before), recordingHandler);
    // Exact equality also shows that no other message reached the recording handler between the
    // two uploads.
    EXPECT_EQ(handled, (std::vector<std::string> { "after upload 0", "after upload 1" }));
    const auto uploads = requests(array, "UPLOAD");
    ASSERT_EQ(uploads.size(), 2u);
    EXPECT_TRUE(contains(uploads[0], "ftp UPLOAD manage flash 50000 checked")) << uploads[0];
    EXPECT_TRUE(contains(uploads[1], "ftp UPLOAD manage flash 50001 checked")) << uploads[1];
}

// The scenario of an array without SFTP: discovery sees no SFTP and a generation the flash gates take.
TEST(QtFtpArray, ArrayWithoutSftpScenarioOffersFtpOnly)
{
    kvotest::TempDir dir;
    const char* address = "127.0.70.112";
    // The overlay is empty; the array's configuration comes from the named scenario file instead.
    arraytest::SimulatedArray array(dir, address, "", "no-sftp.json");
    ASSERT_TRUE(array.start()) << array.errors();
    arraytest::ReaderProbe client;
    client.setCredentials(address, "manage", "!manage");
    arraytest::discover(client);
    // Inventory and the protocol queries below rely on a successful log-in, so the test stops here
    // when it fails.
    ASSERT_EQ(client.getLoginState(), 1);
    EXPECT_EQ(client.runInventory(), 0);
    EXPECT_FALSE(client.isSftpAvailable());
    EXPECT_TRUE(client.isFtpEnabled());
    const std::string generation = client.getGeneration();
    // The scenario may report either generation; both are accepted.
    EXPECT_TRUE(generation == "Mk4" || generation == "Mk5") << generation;
}

} // namespace
